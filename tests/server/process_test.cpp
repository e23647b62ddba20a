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
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/fsx.hpp"
#include "support/server_child.hpp"
#include "support/workspace_fixture.hpp"
#include "tasks/tasks.hpp"

namespace pelloria {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Child;
using testing::INITIALIZE;
using testing::INITIALIZED;
using testing::Launch;

// Written when standard input closes before initialize; RootResolution expects it after the root
// line for each case whose root is accepted.
const std::string NOT_INITIALIZED =
    "Error: the input ended before the initialize request (connection closed)\n";

struct ServerCase {
  testing::TempWorkspace ws;
  // The workspace and home come through the environment, with the fixture's base folder as the
  // working folder.
  Launch launch() const {
    return Launch{{"PL_WORKSPACE=" + ws.root().string(), "HOME=" + ws.home().string()},
                  ws.base(),
                  false,
                  false};
  }
  void handshake(Child& child) const {
    // initialize must be answered with id 1 and the protocol version; initialized is a
    // notification, so no reply is read for it.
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
  // With input closed before the handshake the exit status is 1, standard error holds the root
  // line and the error, and nothing is written to standard output.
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
  // After the handshake, end of input is a clean exit with status 0 within 2 seconds.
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
  // A cut-off message gets a parse error with id null and code -32700; the server keeps reading,
  // answers ping even before the handshake, and answers an unknown tool with -32602.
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
  // Input is closed right after the request, yet the reply is still written before exit 0, and the
  // box folder is created under the box's name.
  child.close_input();
  EXPECT_EQ(child.wait(), 0);
  const std::string out = child.rest_of_stdout();
  EXPECT_TRUE(out.starts_with(
      R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":"Created box \"Plan\" (id )"))
      << out;
  EXPECT_TRUE(out.ends_with(R"("}],"isError":false}})"
                            "\n"))
      << out;
  EXPECT_TRUE(c.ws.exists("Plan/box.json"));
}

TEST(Process, TwoServersAddToOneSectionAtTheSameTime) {
  // Two server processes add 50 tasks each to one section; afterwards the section holds all 100
  // texts with 100 distinct ids, so no add was lost to the other process.
  ServerCase c;
  c.ws.box("home", "box-1", "Home", {{"s-tasks", "To do", "tasks"}});
  constexpr int PER_SERVER = 50;
  Child first(c.launch());
  REQUIRE_SERVER(first);
  Child second(c.launch());
  c.handshake(first);
  c.handshake(second);
  const auto add_all = [&](Child& child, const std::string& who, std::vector<std::string>& errors) {
    for (int i = 0; i < PER_SERVER; ++i) {
      const std::string id = std::to_string(100 + i);
      child.send(
          R"({"jsonrpc":"2.0","id":)" + id +
          R"(,"method":"tools/call","params":{"name":"add_tasks","arguments":{"box":"Home","section":"To do","tasks":[{"text":")" +
          who + " " + id + R"("}]}}})");
      // A long wait per reply leaves room for one server to wait on the other's write to the same
      // section.
      const auto reply = child.line(30s);
      if (!reply || reply->find(R"("isError":false)") == std::string::npos) {
        errors.push_back(reply.value_or("no reply to " + id));
      }
    }
  };
  std::vector<std::string> first_errors, second_errors;
  // The second server runs on a thread while the first runs here, so their requests interleave.
  std::thread other([&] { add_all(second, "second", second_errors); });
  add_all(first, "first", first_errors);
  other.join();
  EXPECT_EQ(first_errors, std::vector<std::string>{});
  EXPECT_EQ(second_errors, std::vector<std::string>{});
  first.close_input();
  second.close_input();
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(second.wait(), 0);

  auto read = tasks::read_section_tasks_readonly(c.ws.root(), "box-1", "s-tasks");
  ASSERT_TRUE(read) << read.error();
  std::set<std::string> texts, ids;
  for (const tasks::TaskItem& task : read->tasks) {
    texts.insert(task.text);
    ids.insert(task.id);
  }
  EXPECT_EQ(read->tasks.size(), 2u * PER_SERVER);
  EXPECT_EQ(ids.size(), 2u * PER_SERVER);
  for (int i = 0; i < PER_SERVER; ++i) {
    EXPECT_TRUE(texts.contains("first " + std::to_string(100 + i))) << i;
    EXPECT_TRUE(texts.contains("second " + std::to_string(100 + i))) << i;
  }
}

TEST(Process, SignalsEndTheProcessAtOnceWhenNoWriteRuns) {
  struct SignalCase {
    int signal;
    int status;
    bool handshake;
  };
  // The exit status is 128 plus the signal: 143 for SIGTERM (15), 130 for SIGINT (2). The third
  // case signals a server that was never initialized.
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
  // The child is started through a middle process; ending that parent must make the server exit
  // with 0 in under 4 seconds, and the wait is bounded at 6.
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

// A case runs with only its listed environment. starts marks cases where the root is accepted and
// the server then waits for initialize; remove_cwd removes the working folder before the start.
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
  // The root is two levels below base, so this file lands at base/plain-file, the path the
  // regular-file case uses.
  ws.write("../../plain-file", "x");
  fs::create_directory_symlink(ws.root(), base / "link");
  const std::string work = (base / "work").string();
  const std::string no_such = " No such file or directory (os error 2)";
  // An empty PL_WORKSPACE reads the working folder with a trailing slash; a relative value
  // resolves against the working folder, not HOME; HOME gains "/pelloria" without a doubled slash;
  // an empty HOME stays relative; a byte that is not UTF-8 is shown as the replacement character.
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
    // Every case exits with 1: a refused root after its error line, an accepted one after the
    // missing-initialize error.
    EXPECT_EQ(err, rc.line + "\n" + (rc.starts ? NOT_INITIALIZED : "")) << rc.name;
    EXPECT_EQ(child.rest_of_stdout(), "") << rc.name;
  }
  // A missing workspace is reported, not created.
  EXPECT_FALSE(fs::exists(base / "missing"));
}

}  // namespace
}  // namespace pelloria
