/*
 * Starts the server binary named by PELLORIA_MCP_BIN as a forked child whose stdin, stdout and
 * stderr are pipes held by a Child. The server is either forked directly or as the grandchild of a
 * middle process that stays alive until end_parent or the destructor closes its pipe. send writes
 * one newline-ended line, line reads one stdout line through a buffer with a deadline, wait polls
 * for the exit status, and rest_of_stdout and all_stderr read to end of stream. When the variable
 * is unset nothing is started and REQUIRE_SERVER skips the test.
 */
#pragma once
// Runs the real server binary (PELLORIA_MCP_BIN) as a child process and speaks the raw protocol
// to it, one line at a time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/fsx.hpp"

namespace pelloria::testing {

namespace fs = std::filesystem;

// How to start the server: the whole environment handed to execve, the folder it runs in, and two
// ways to make that start unusual.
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
    // All five pipes are made in both modes; middle carries only the end-of-file that lets the
    // middle process exit, and report carries the server's pid up to this process.
    int in[2], out[2], err[2], middle[2], report[2];
    // O_CLOEXEC keeps these descriptors out of the exec'd server; dup2 clears the flag on 0, 1 and
    // 2, so only those three reach it.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(middle, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(report, O_CLOEXEC), 0);
    std::vector<char*> argv = {const_cast<char*>(bin), nullptr};
    // The server inherits nothing: envp points into the strings of launch.env and ends with the
    // null execve requires.
    std::vector<char*> envp;
    for (const std::string& e : launch.env)
      envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string cwd = launch.cwd.string();
    const auto exec_server = [&] {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      // Failures in the forked child end it with statuses wait reports: 120 for chdir, 121 for
      // rmdir, 122 when execve itself returns.
      if (::chdir(cwd.c_str()) != 0) ::_exit(120);
      // The folder is removed after chdir, so the server starts inside a deleted working folder;
      // rmdir fails unless the folder is empty.
      if (launch.remove_cwd && ::rmdir(cwd.c_str()) != 0) ::_exit(121);
      ::execve(bin, argv.data(), envp.data());
      ::_exit(122);
    };
    if (launch.via_middle) {
      // Orphans come back to this process, so that the server can still be waited for.
      ::prctl(PR_SET_CHILD_SUBREAPER, 1);
      // The middle process forks the server, reports its pid through report, then blocks on
      // middle[0]; the server never returns from exec_server.
      middle_ = ::fork();
      if (middle_ == 0) {
        const pid_t server = ::fork();
        if (server == 0) exec_server();
        (void)!::write(report[1], &server, sizeof server);
        ::close(middle[1]);
        // The middle process closes its own write end, so this read returns once the parent closes
        // middle_pipe_; it then exits and the server is orphaned to this process.
        char byte;
        (void)!::read(middle[0], &byte, 1);
        ::_exit(0);
      }
      // pid_ must be the grandchild's pid, which only the middle process knows, because fork here
      // returned the middle process.
      EXPECT_EQ(::read(report[0], &pid_, sizeof pid_), static_cast<ssize_t>(sizeof pid_));
    } else {
      pid_ = ::fork();
      if (pid_ == 0) exec_server();
    }
    // The middle process also holds copies of out[1] and err[1], so reads on out_ and err_ see
    // end-of-file only after both it and the server have exited.
    for (int fd : {in[0], out[1], err[1], middle[0], report[0], report[1]})
      ::close(fd);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    middle_pipe_ = middle[1];
  }

  // Only a server that wait has not reaped is killed, so a recycled pid is not signalled; closing
  // middle_pipe_ lets the middle process exit before it is reaped.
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

  // False when PELLORIA_MCP_BIN was unset, since pid_ then keeps -1, or when fork failed.
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Adds the newline that ends a message; a failed write_all fails the current test without
  // stopping it.
  void send(const std::string& line) { EXPECT_EQ(fsx::write_all(in_, line + "\n"), 0); }
  void close_input() {
    ::close(in_);
    // -1 keeps the destructor from closing this descriptor a second time.
    in_ = -1;
  }
  // Ends the middle process: the server's parent is gone.
  void end_parent() {
    ::close(middle_pipe_);
    middle_pipe_ = -1;
    ::waitpid(middle_, nullptr, 0);
    middle_ = -1;
  }

  // Bytes read past one newline stay in out_buffer_ for the next call.
  std::optional<std::string> line(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return read_line(out_, out_buffer_, timeout);
  }
  // Everything left on the stream once the process has ended.
  std::string rest_of_stdout() { return drain(out_, out_buffer_); }
  std::string all_stderr() { return drain(err_, err_buffer_); }

  // The exit status (128 + signal when killed), or nothing when it did not end in time.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      // WNOHANG makes each check return at once; checks repeat every 5 ms until the deadline, so a
      // timeout of 0 checks once.
      const pid_t got = ::waitpid(pid_, &status, WNOHANG);
      if (got == pid_) {
        reaped_ = true;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        // Without WUNTRACED a status that is not a normal exit comes from a signal: SIGKILL (9)
        // gives 128 + 9 = 137.
        return 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  static std::optional<std::string> read_line(int fd, std::string& buffer,
                                              std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // A whole line left from an earlier read is returned before the pipe is touched: a buffer of
      // "a\nb" yields "a" and keeps "b".
      const auto end = buffer.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        return line;
      }
      // Past the deadline, what is already waiting in the pipe is still taken.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      // A poll that fails or times out before the deadline is retried with the time left; once
      // past it, poll waits 0 ms and an empty pipe ends the call.
      if (::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) {
        if (left.count() <= 0) return std::nullopt;
        continue;
      }
      char chunk[65536];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      // End of stream or a read error returns nothing; a partial line without a newline stays in
      // the buffer, where only drain returns it.
      if (n <= 0) return std::nullopt;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Blocks until every writer of fd has closed it, then returns the buffered bytes plus the rest
  // and leaves the buffer empty.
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
  // Set by wait once the server's status has been collected.
  bool reaped_ = false;
  std::string out_buffer_, err_buffer_;
};

// Used at the top of a test: skips it with this message when no server was started.
#define REQUIRE_SERVER(child) \
  if (!(child).started()) GTEST_SKIP() << "PELLORIA_MCP_BIN is not set"

// Uses request id 1, which ServerProcess reserves by starting its own ids at 2.
inline const std::string INITIALIZE =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"raw","version":"0"}}})";
inline const std::string INITIALIZED = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

}  // namespace pelloria::testing
