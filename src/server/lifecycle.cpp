#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
// unistd.h tells whether this is glibc, whose allocator is tuned below.
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/fsx.hpp"
#include "base/text.hpp"
#include "server/server.hpp"

namespace pelloria {

namespace {

namespace fs = std::filesystem;

// Set once a stop step has begun; the end of input then leaves the exit to that step.
std::atomic<bool> STOPPING{false};

std::string join(const std::string& base, const std::string& value) {
  if (base.empty() || base.back() == '/') return base + value;
  return base + "/" + value;
}

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void diagnose(std::string_view line) {
  std::string bytes(line);
  bytes.push_back('\n');
  (void)fsx::write_all(STDERR_FILENO, bytes);
}

Result<fs::path> resolve_root() {
  std::string candidate;
  if (const char* workspace = std::getenv("PL_WORKSPACE")) {
    const std::string value = workspace;
    if (value.starts_with('/')) {
      candidate = value;
    } else {
      std::error_code error;
      const fs::path current = fs::current_path(error);
      if (error) {
        return fail(fmt::format("cannot resolve workspace path: {}", fsx::os_error(error.value())));
      }
      candidate = join(current.native(), value);
    }
  } else if (const char* home = std::getenv("HOME")) {
    candidate = join(home, "pelloria");
  } else {
    return fail("cannot resolve home directory: HOME is not set");
  }
  const auto status = fsx::lstat(candidate);
  if (!status) {
    return fail(fmt::format("no pelloria folder at {}: {}", text::lossy(candidate),
                            fsx::os_error(status.error())));
  }
  if (!S_ISDIR(status->st_mode)) {
    return fail(fmt::format("{} is not a regular folder; pelloria data must be a real directory",
                            text::lossy(candidate)));
  }
  return fs::path(candidate);
}

bool wait_for_writes(const StopHandles& handles, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (!handles.in_flight->close_and_wait(limit)) return false;
  return handles.writes->wait_until(deadline);
}

void stop(const StopHandles& handles, int status) {
  STOPPING.store(true);
  if (!wait_for_writes(handles, STOP_WAIT)) {
    diagnose(fmt::format("pelloria-mcp: a write is still running after {}s, exiting anyway",
                         STOP_WAIT.count()));
  }
  if (handles.activity) handles.activity->clear();
  ::_exit(status);
}

void exit_when_parent_dies(StopHandles handles) {
  const pid_t parent = ::getppid();
  if (parent < 2) return;
  try {
    std::thread([handles = std::move(handles), parent] {
      for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        if (::getppid() != parent) stop(handles, 0);
      }
    }).detach();
  } catch (const std::system_error& e) {
    diagnose(fmt::format("pelloria-mcp: cannot start the parent watcher thread: {}",
                         fsx::os_error(e.code().value())));
    ::_exit(101);
  }
}

void exit_on_signal(StopHandles handles) {
  const sigset_t signals = stop_signals();
  try {
    std::thread([handles = std::move(handles), signals] {
      int signal = 0;
      while (::sigwait(&signals, &signal) != 0) {
      }
      // A second signal stays blocked and pending: it changes nothing.
      stop(handles, signal == SIGINT ? 130 : 143);
    }).detach();
  } catch (const std::system_error&) {
    diagnose(
        "pelloria-mcp: cannot listen for SIGTERM/SIGINT; the marker stays until the pid is gone");
    // Without a listener the signals keep their default action.
    ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  }
}

namespace {

// Every call lists the workspace into fresh memory and frees it when it is done. By default the
// allocator gives freed memory back to the system as soon as the top of a heap is free, so the
// next call (a write runs on a new thread, which reuses the heap) faults every page in again:
// on a 1,000-box workspace that was about a third of a write's time. Freed memory up to 64 MiB is
// kept for the next call, and blocks up to 32 MiB come from the heap rather than from mappings
// of their own.
void keep_freed_memory() {
#if defined(__GLIBC__)
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
}

}  // namespace

void main() {
  keep_freed_memory();
  ::signal(SIGPIPE, SIG_IGN);
  // Blocked before any thread starts, so that every thread inherits the mask and only the
  // listener takes them.
  const sigset_t signals = stop_signals();
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto root = resolve_root();
  if (!root) {
    diagnose(fmt::format("pelloria-mcp: {}", root.error()));
    ::_exit(1);
  }
  diagnose(fmt::format("pelloria-mcp: reading {}", text::lossy(root->native())));

  PelloriaServer server(*root, writer::Writer::for_process(*root));
  const StopHandles handles = server.stop_handles();
  exit_when_parent_dies(handles);
  exit_on_signal(handles);

  const auto out = std::make_shared<mcp::Output>(STDOUT_FILENO);
  const Status served = mcp::serve(server, STDIN_FILENO, out);

  handles.activity->clear();
  handles.writes->wait();
  if (STOPPING.load()) {
    for (;;)
      ::pause();
  }
  if (!served) {
    diagnose(fmt::format("Error: {}", served.error()));
    ::_exit(1);
  }
  ::_exit(0);
}

}  // namespace pelloria
