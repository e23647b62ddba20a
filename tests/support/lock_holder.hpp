#pragma once
// A second process that holds exclusive flocks on command, as the desktop app or another server
// holds the workspace's lock files; and a look at which flocks a process is waiting for.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>

namespace pelloria::testing {

namespace fs = std::filesystem;

class LockHolderProcess {
 public:
  // Forks a child that waits for commands; the child only opens, locks and closes files.
  LockHolderProcess();
  ~LockHolderProcess();  // the child lets go of everything and exits
  LockHolderProcess(const LockHolderProcess&) = delete;
  LockHolderProcess& operator=(const LockHolderProcess&) = delete;

  // The child opens whatever `path` names now (creating a file when nothing is there) and takes
  // an exclusive flock on it without waiting. True when it holds it.
  bool lock(const fs::path& path);
  // The child closes the earliest file it still holds, which releases that file's flock.
  void release_first();

 private:
  char command(char code, const fs::path* path = nullptr);
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
};

// True while some process waits in a blocking flock on the file with inode `inode` (Linux:
// /proc/locks lists waiters with "->").
bool flock_waiter_on(ino_t inode);

// Polls `condition` every few milliseconds until it holds or `limit` has passed.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace pelloria::testing
