// Runs the real server binary as a child process and speaks the raw protocol to it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/fsx.hpp"
#include "support/workspace_fixture.hpp"

namespace pelloria {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Launch {
  std::vector<std::string> env;  // "NAME=value"
  fs::path cwd;
  bool remove_cwd = false;  // the working folder is gone by the time the server starts
  bool via_middle = false;  // started by a middle process that can be told to end
};

class Child {
 public:
  explicit Child(const Launch& launch) {
    const char* bin = std::getenv("PELLORIA_MCP_BIN");
    if (bin == nullptr) return;
    int in[2], out[2], err[2], middle[2], report[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(middle, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(report, O_CLOEXEC), 0);
    std::vector<char*> argv = {const_cast<char*>(bin), nullptr};
    std::vector<char*> envp;
    for (const std::string& e : launch.env)
      envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string cwd = launch.cwd.string();
    const auto exec_server = [&] {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      if (::chdir(cwd.c_str()) != 0) ::_exit(120);
      if (launch.remove_cwd && ::rmdir(cwd.c_str()) != 0) ::_exit(121);
      ::execve(bin, argv.data(), envp.data());
      ::_exit(122);
    };
    if (launch.via_middle) {
      // Orphans come back to this process, so that the server can still be waited for.
      ::prctl(PR_SET_CHILD_SUBREAPER, 1);
      middle_ = ::fork();
      if (middle_ == 0) {
        const pid_t server = ::fork();
        if (server == 0) exec_server();
        (void)!::write(report[1], &server, sizeof server);
        ::close(middle[1]);
        char byte;
        (void)!::read(middle[0], &byte, 1);
        ::_exit(0);
      }
      EXPECT_EQ(::read(report[0], &pid_, sizeof pid_), static_cast<ssize_t>(sizeof pid_));
    } else {
      pid_ = ::fork();
      if (pid_ == 0) exec_server();
    }
    for (int fd : {in[0], out[1], err[1], middle[0], report[0], report[1]})
      ::close(fd);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    middle_pipe_ = middle[1];
  }

  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (middle_ > 0) {
      ::close(middle_pipe_);
      ::waitpid(middle_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  void send(const std::string& line) { EXPECT_EQ(fsx::write_all(in_, line + "\n"), 0); }
  void close_input() {
    ::close(in_);
    in_ = -1;
  }
  // Ends the middle process: the server's parent is gone.
  void end_parent() {
    ::close(middle_pipe_);
    middle_pipe_ = -1;
    ::waitpid(middle_, nullptr, 0);
    middle_ = -1;
  }

  std::optional<std::string> line(std::chrono::milliseconds timeout = 10s) {
    return read_line(out_, out_buffer_, timeout);
  }
  // Everything left on the stream once the process has ended.
  std::string rest_of_stdout() { return drain(out_, out_buffer_); }
  std::string all_stderr() { return drain(err_, err_buffer_); }

  // The exit status (128 + signal when killed), or nothing when it did not end in time.
  std::optional<int> wait(std::chrono::milliseconds timeout = 10s) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      int status = 0;
      const pid_t got = ::waitpid(pid_, &status, WNOHANG);
      if (got == pid_) {
        reaped_ = true;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return 128 + WTERMSIG(status);
      }
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
  }

 private:
  static std::optional<std::string> read_line(int fd, std::string& buffer,
                                              std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      const auto end = buffer.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  static std::string drain(int fd, std::string& buffer) {
    char chunk[65536];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    return std::exchange(buffer, {});
  }

  pid_t pid_ = -1;
  pid_t middle_ = -1;
  int in_ = -1, out_ = -1, err_ = -1, middle_pipe_ = -1;
  bool reaped_ = false;
  std::string out_buffer_, err_buffer_;
};

#define REQUIRE_SERVER(child) \
  if (!(child).started()) GTEST_SKIP() << "PELLORIA_MCP_BIN is not set"

const std::string INITIALIZE =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"raw","version":"0"}}})";
const std::string INITIALIZED = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
const std::string NOT_INITIALIZED =
    "Error: the input ended before the initialize request (connection closed)\n";

struct ServerCase {
  testing::TempWorkspace ws;
  Launch launch() const {
    return Launch{{"PL_WORKSPACE=" + ws.root().string(), "HOME=" + ws.home().string()},
                  ws.base(),
                  false,
                  false};
  }
  void handshake(Child& child) const {
    child.send(INITIALIZE);
    const auto reply = child.line();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(
        reply->starts_with(R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18",)"))
        << *reply;
    child.send(INITIALIZED);
  }
};

TEST(Process, InputEndingBeforeInitializeIsAnError) {
  ServerCase c;
  Child child(c.launch());
  REQUIRE_SERVER(child);
  child.close_input();
  EXPECT_EQ(child.wait(), 1);
  EXPECT_EQ(child.all_stderr(),
            "pelloria-mcp: reading " + c.ws.root().string() + "\n" + NOT_INITIALIZED);
  EXPECT_EQ(child.rest_of_stdout(), "");
}

TEST(Process, ClosingInputAfterTheHandshakeEndsWithZero) {
  ServerCase c;
  Child child(c.launch());
  REQUIRE_SERVER(child);
  c.handshake(child);
  child.close_input();
  const auto start = Clock::now();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_EQ(child.all_stderr(), "pelloria-mcp: reading " + c.ws.root().string() + "\n");
  EXPECT_EQ(child.rest_of_stdout(), "");
}

TEST(Process, AParseErrorThenAValidRequest) {
  ServerCase c;
  Child child(c.launch());
  REQUIRE_SERVER(child);
  child.send("{\"jsonrpc\":\"2.0\",\"id\":");
  const auto error = child.line();
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with(
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: )"))
      << *error;
  child.send(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
  EXPECT_EQ(child.line(), R"({"jsonrpc":"2.0","id":"p","result":{}})");
  c.handshake(child);
  child.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"nope"}})");
  EXPECT_EQ(child.line(),
            R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"tool not found"}})");
  child.close_input();
  EXPECT_EQ(child.wait(), 0);
}

TEST(Process, AWriteStillAnswersAfterTheInputEnds) {
  ServerCase c;
  Child child(c.launch());
  REQUIRE_SERVER(child);
  c.handshake(child);
  child.send(
      R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"create_box","arguments":{"name":"Plan"}}})");
  child.close_input();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(
      child.rest_of_stdout(),
      R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":"the create_box tool is not available yet"}],"isError":true}})"
      "\n");
}

TEST(Process, SignalsEndTheProcessAtOnceWhenNoWriteRuns) {
  struct SignalCase {
    int signal;
    int status;
    bool handshake;
  };
  for (const SignalCase s : {SignalCase{SIGTERM, 143, true}, SignalCase{SIGINT, 130, true},
                             SignalCase{SIGTERM, 143, false}}) {
    ServerCase c;
    Child child(c.launch());
    REQUIRE_SERVER(child);
    if (s.handshake) {
      c.handshake(child);
    } else {
      // Wait until the listener is certainly up: the root line comes before it.
      child.send(R"({"jsonrpc":"2.0","id":0,"method":"ping"})");
      ASSERT_TRUE(child.line());
    }
    const auto start = Clock::now();
    ::kill(child.pid(), s.signal);
    EXPECT_EQ(child.wait(), s.status) << s.signal;
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_EQ(child.all_stderr(), "pelloria-mcp: reading " + c.ws.root().string() + "\n");
  }
}

TEST(Process, TheParentsEndEndsTheProcessWithZero) {
  ServerCase c;
  Launch launch = c.launch();
  launch.via_middle = true;
  Child child(launch);
  REQUIRE_SERVER(child);
  c.handshake(child);
  child.end_parent();
  const auto start = Clock::now();
  EXPECT_EQ(child.wait(6s), 0);
  EXPECT_LT(Clock::now() - start, 4s);
  EXPECT_EQ(child.all_stderr(), "pelloria-mcp: reading " + c.ws.root().string() + "\n");
}

struct RootCase {
  std::string name;
  std::vector<std::string> env;
  fs::path cwd;
  std::string line;  // the first line on standard error
  bool starts = false;
  bool remove_cwd = false;
};

TEST(Process, RootResolution) {
  testing::TempWorkspace ws;
  const fs::path base = ws.base();
  const std::string home = ws.home().string();
  fs::create_directories(base / "work/a/b");
  fs::create_directories(base / "work/pelloria");
  fs::create_directories(base / "gone");
  ws.write("../../plain-file", "x");
  fs::create_directory_symlink(ws.root(), base / "link");
  const std::string work = (base / "work").string();
  const std::string no_such = " No such file or directory (os error 2)";
  const std::vector<RootCase> cases = {
      {"absolute",
       {"PL_WORKSPACE=" + ws.root().string(), "HOME=/nowhere"},
       base,
       "pelloria-mcp: reading " + ws.root().string(),
       true},
      {"empty value is the current folder",
       {"PL_WORKSPACE="},
       work,
       "pelloria-mcp: reading " + work + "/",
       true},
      {"relative, HOME not consulted",
       {"PL_WORKSPACE=a/b"},
       work,
       "pelloria-mcp: reading " + work + "/a/b",
       true},
      {"HOME", {"HOME=" + home}, base, "pelloria-mcp: reading " + home + "/pelloria", true},
      {"HOME with a final slash",
       {"HOME=" + home + "/"},
       base,
       "pelloria-mcp: reading " + home + "/pelloria",
       true},
      {"empty HOME is relative", {"HOME="}, work, "pelloria-mcp: reading pelloria", true},
      {"neither", {}, base, "pelloria-mcp: cannot resolve home directory: HOME is not set"},
      {"symbolic link to a folder",
       {"PL_WORKSPACE=" + (base / "link").string()},
       base,
       "pelloria-mcp: " + (base / "link").string() +
           " is not a regular folder; pelloria data must be a real directory"},
      {"regular file",
       {"PL_WORKSPACE=" + (base / "plain-file").string()},
       base,
       "pelloria-mcp: " + (base / "plain-file").string() +
           " is not a regular folder; pelloria data must be a real directory"},
      {"missing",
       {"PL_WORKSPACE=" + (base / "missing").string()},
       base,
       "pelloria-mcp: no pelloria folder at " + (base / "missing").string() + ":" + no_such},
      {"missing, not UTF-8",
       {"PL_WORKSPACE=" + (base / "x\xff").string()},
       base,
       "pelloria-mcp: no pelloria folder at " + (base / "x\xEF\xBF\xBD").string() + ":" + no_such},
      {"relative with the current folder gone",
       {"PL_WORKSPACE=w", "HOME=" + home},
       base / "gone",
       "pelloria-mcp: cannot resolve workspace path:" + no_such,
       false,
       true},
  };
  for (const RootCase& rc : cases) {
    Child child(Launch{rc.env, rc.cwd, rc.remove_cwd, false});
    REQUIRE_SERVER(child);
    child.close_input();
    EXPECT_EQ(child.wait(), 1) << rc.name;
    const std::string err = child.all_stderr();
    EXPECT_EQ(err, rc.line + "\n" + (rc.starts ? NOT_INITIALIZED : "")) << rc.name;
    EXPECT_EQ(child.rest_of_stdout(), "") << rc.name;
  }
  EXPECT_FALSE(fs::exists(base / "missing"));
}

}  // namespace
}  // namespace pelloria
