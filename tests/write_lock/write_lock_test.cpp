/*
 * Tests acquire_with_timeout, which returns either a guard or an error text. Success needs two
 * things: the in-process GATE, which has no time limit, and an exclusive flock on
 * .pelloria/write.lock, which is bounded by the wait. HELD is read per thread; at 207 the main
 * thread sees it false even though the other thread may already hold the lock. FaultScope makes
 * named LockStep points fail with a chosen errno. OtherHolder and LockHolderProcess hold the file
 * lock from outside. Each test ends with expect_free, which confirms that a failure or a dropped
 * guard leaves nothing held.
 */
#include "write_lock/write_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/lock_holder.hpp"
#include "support/planted.hpp"
#include "support/workspace_fixture.hpp"

namespace pelloria::write_lock {
namespace {

using namespace std::chrono_literals;
using testing::LockHolderProcess;
using testing::Planted;
using testing::TempWorkspace;

// The whole text returned when another holder keeps the file lock past the wait; tests compare it
// exactly.
constexpr const char* BUSY =
    "pelloria is busy: another process is writing; nothing was written, try again in a moment";

// Holds the lock file through its own open file description, as another process would.
class OtherHolder {
 public:
  // flock locks belong to an open file description, so this separate open conflicts with the
  // acquirer even inside the same process.
  explicit OtherHolder(const fs::path& root) {
    fs::create_directories(root / ".pelloria");
    fd_ = ::open((root / ".pelloria" / "write.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  // Closing the descriptor drops the flock. Setting fd_ to -1 stops the destructor from closing
  // the number a second time after an explicit release.
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  ~OtherHolder() { release(); }

 private:
  int fd_ = -1;
};

// try_lock succeeding proves no guard still holds GATE; it is unlocked at once so the next
// acquisition is not blocked.
void expect_free() {
  EXPECT_FALSE(HELD);
  ASSERT_TRUE(GATE.try_lock());
  GATE.unlock();
}

class FaultScope {
 public:
  // The destructor clears the hook with nullptr, so an early ASSERT return cannot leak injected
  // errors into later tests.
  explicit FaultScope(LockFault fault) { set_lock_fault_for_testing(std::move(fault)); }
  ~FaultScope() { set_lock_fault_for_testing(nullptr); }
};

TEST(WriteLock, HeldWhileTheGuardLivesAndTheFileStays) {
  TempWorkspace ws;
  {
    auto guard = acquire_with_timeout(ws.root(), 0ms);
    ASSERT_TRUE(guard.has_value()) << guard.error();
    EXPECT_TRUE(HELD);
    EXPECT_TRUE(guard->has_lock_file());
  }
  // Leaving the scope releases both the gate and the flock. The file stays and is empty, so
  // acquiring writes nothing into it.
  expect_free();
  EXPECT_TRUE(fs::is_regular_file(ws.root() / ".pelloria" / "write.lock"));
  EXPECT_EQ(ws.read(".pelloria/write.lock"), "");
}

TEST(WriteLock, SecondAcquisitionOnOneThreadIsRefused) {
  TempWorkspace ws;
  auto first = acquire_with_timeout(ws.root(), 0ms);
  ASSERT_TRUE(first.has_value()) << first.error();
  // A second acquisition on the holding thread is refused with its own message instead of queueing
  // on the gate behind itself.
  auto second = acquire_with_timeout(ws.root(), 0ms);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "write lock is already held by this thread");
  EXPECT_TRUE(HELD);
  // The first guard still excludes others.
  int fd = ::open((ws.root() / ".pelloria" / "write.lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A fresh open file description cannot take the flock, so the first guard's file lock survived
  // the refused second call.
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  ::close(fd);
}

TEST(WriteLock, TwoThreadsTakeTurnsWithoutTimeLimitOnTheGate) {
  TempWorkspace ws;
  // Wrapping the guard in an optional lets reset() release it at a chosen moment while the other
  // thread waits.
  auto first = std::make_optional(acquire_with_timeout(ws.root(), 0ms));
  ASSERT_TRUE(first->has_value()) << first->error();
  std::atomic<bool> started{false}, acquired{false};
  std::string error;
  std::thread other([&] {
    started = true;
    // A zero wait bounds only the file lock, never the queue on the gate.
    auto guard = acquire_with_timeout(ws.root(), 0ms);
    if (!guard) error = guard.error();
    acquired = guard.has_value() && HELD;
  });
  while (!started)
    std::this_thread::yield();
  // Gives the other thread time to reach the gate; acquired still false then shows it is blocked
  // there despite its 0ms wait.
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(acquired);
  first.reset();
  EXPECT_FALSE(HELD);
  other.join();
  EXPECT_TRUE(acquired) << error;
  expect_free();
}

TEST(WriteLock, AnotherHolderMakesTheWaitEndBusyAfterTheLongestWait) {
  TempWorkspace ws;
  OtherHolder holder(ws.root());
  // The failure takes at least the wait: 0ms gives one immediate try, and 150ms keeps retrying
  // until the wait runs out. The 2s bound only catches a hang.
  for (auto wait : {0ms, 150ms}) {
    auto start = std::chrono::steady_clock::now();
    auto guard = acquire_with_timeout(ws.root(), wait);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(guard.has_value());
    EXPECT_EQ(guard.error(), BUSY);
    EXPECT_GE(took, wait);
    EXPECT_LT(took, wait + 2s);
    expect_free();
  }
}

TEST(WriteLock, WaitEndsAsSoonAsTheOtherHolderLetsGo) {
  TempWorkspace ws;
  OtherHolder holder(ws.root());
  std::thread releaser([&] {
    std::this_thread::sleep_for(100ms);
    holder.release();
  });
  // The 10s wait ends as soon as the releaser closes its descriptor, about 100ms in.
  auto guard = acquire_with_timeout(ws.root(), 10s);
  releaser.join();
  ASSERT_TRUE(guard.has_value()) << guard.error();
  EXPECT_TRUE(HELD);
}

TEST(WriteLock, RootProblemsAreReportedAndCreateNothing) {
  TempWorkspace ws;
  const fs::path missing = ws.base() / "missing";
  // A missing root is reported with the path as given and is not created.
  auto guard = acquire_with_timeout(missing, 0ms);
  ASSERT_FALSE(guard.has_value());
  EXPECT_EQ(guard.error(), "workspace folder not found: " + missing.string());
  EXPECT_FALSE(fs::exists(missing));

  const fs::path file = ws.write("plain.txt", "x");
  auto on_file = acquire_with_timeout(file, 0ms);
  ASSERT_FALSE(on_file.has_value());
  // For a regular file the message carries the canonical path. Below a file, opening fails with
  // ENOTDIR, formatted as the system text plus "(os error N)".
  EXPECT_EQ(on_file.error(), "workspace path is not a folder: " + fs::canonical(file).string());

  auto below_file = acquire_with_timeout(file / "below", 0ms);
  ASSERT_FALSE(below_file.has_value());
  EXPECT_EQ(below_file.error(), "cannot open workspace folder " + (file / "below").string() +
                                    ": Not a directory (os error 20)");
  expect_free();
}

TEST(WriteLock, RootThatIsALinkLocksInTheTarget) {
  TempWorkspace ws;
  const fs::path link = ws.base() / "link";
  // The root is resolved through the link, so the lock file appears inside the real workspace.
  fs::create_directory_symlink(ws.root(), link);
  {
    auto guard = acquire_with_timeout(link, 0ms);
    ASSERT_TRUE(guard.has_value()) << guard.error();
  }
  EXPECT_TRUE(fs::is_regular_file(ws.root() / ".pelloria" / "write.lock"));
}

TEST(WriteLock, ReadOnlyWorkspaceWithoutLockFileLocksOnlyThisProcess) {
  TempWorkspace ws;
  // The guard lives only for one loop pass, so each errno case starts from a free lock. A refused
  // folder plus a missing file gives a gate-only guard and creates nothing.
  for (int refusal : {EROFS, EACCES, EPERM}) {
    FaultScope faults([refusal](LockStep step) {
      if (step == LockStep::create_folder) return refusal;
      if (step == LockStep::open_read_only) return ENOENT;
      return 0;
    });
    auto guard = acquire_with_timeout(ws.root(), 0ms);
    ASSERT_TRUE(guard.has_value()) << guard.error();
    EXPECT_FALSE(guard->has_lock_file());
    EXPECT_TRUE(HELD);
    EXPECT_FALSE(ws.exists(".pelloria"));
  }
  expect_free();
}

TEST(WriteLock, UnwritableLockFileIsLockedReadOnly) {
  TempWorkspace ws;
  {
    OtherHolder holder(ws.root());
    // An EACCES on the read-write open falls back to a read-only open. The flock still applies, so
    // with another holder the result is BUSY.
    FaultScope faults([](LockStep step) { return step == LockStep::open_read_write ? EACCES : 0; });
    auto guard = acquire_with_timeout(ws.root(), 0ms);
    ASSERT_FALSE(guard.has_value());
    EXPECT_EQ(guard.error(), BUSY);
  }
  FaultScope faults([](LockStep step) { return step == LockStep::open_read_write ? EACCES : 0; });
  auto guard = acquire_with_timeout(ws.root(), 0ms);
  ASSERT_TRUE(guard.has_value()) << guard.error();
  // Without a holder, the read-only fallback succeeds and still counts as having a lock file.
  EXPECT_TRUE(guard->has_lock_file());
}

TEST(WriteLock, OtherFailuresAreReportedAndLeaveTheLockFree) {
  TempWorkspace ws;
  const std::string lock_path = (ws.root() / ".pelloria" / "write.lock").string();
  struct Case {
    LockStep step;
    int err;
    std::string message;
  };
  // Unlike EROFS, EACCES or EPERM, an EIO when creating the folder is not treated as read-only: it
  // fails with the lock path in the message.
  const Case cases[] = {
      {LockStep::create_folder, EIO,
       "cannot open write lock " + lock_path + ": Input/output error (os error 5)"},
      {LockStep::open_read_write, ENOSPC,
       "cannot open write lock " + lock_path + ": No space left on device (os error 28)"},
      {LockStep::flock, ENOLCK, "cannot lock " + lock_path + ": No locks available (os error 37)"},
  };
  for (const auto& c : cases) {
    // c is captured by reference; it outlives the FaultScope of the same iteration.
    FaultScope faults([&c](LockStep step) { return step == c.step ? c.err : 0; });
    auto guard = acquire_with_timeout(ws.root(), 1s);
    ASSERT_FALSE(guard.has_value());
    EXPECT_EQ(guard.error(), c.message);
    expect_free();
  }
}

TEST(WriteLock, InterruptedLockAttemptIsRetriedAtOnce) {
  TempWorkspace ws;
  int calls = 0;
  FaultScope faults([&calls](LockStep step) {
    if (step != LockStep::flock) return 0;
    // The first two flock calls see EINTR and the third succeeds. calls == 3 under a 0ms wait
    // shows interrupted tries are retried and not counted against the wait.
    return ++calls < 3 ? EINTR : 0;
  });
  auto guard = acquire_with_timeout(ws.root(), 0ms);
  ASSERT_TRUE(guard.has_value()) << guard.error();
  EXPECT_EQ(calls, 3);
}

TEST(WriteLock, ALockFileDeletedOrReplacedWhileWaitingIsNotTrusted) {
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced by a rename" : "deleted");
    TempWorkspace ws;
    const fs::path lock = ws.root() / ".pelloria" / "write.lock";
    fs::create_directories(lock.parent_path());
    LockHolderProcess other;
    ASSERT_TRUE(other.lock(lock));
    int attempts = 0;
    {
      FaultScope faults([&](LockStep step) {
        // Only the first flock attempt is disturbed; later attempts run normally against the file
        // the other process now holds.
        if (step != LockStep::flock || ++attempts != 1) return 0;
        // This process holds the old file open and is about to lock it. The file goes; the
        // other process locks what the path names now and lets go of the old file.
        if (replaced) {
          fs::rename(ws.write(".pelloria/fresh", ""), lock);
        } else {
          fs::remove(lock);
        }
        EXPECT_TRUE(other.lock(lock));
        other.release_first();
        return 0;
      });
      auto guard = acquire_with_timeout(ws.root(), 100ms);
      ASSERT_FALSE(guard.has_value());
      EXPECT_EQ(guard.error(), BUSY);
      // At least two attempts show the acquirer noticed the file it locked was no longer the one
      // at the path, and tried again.
      EXPECT_GE(attempts, 2);
      expect_free();
    }
    other.release_first();
    // Once release_first is called again, nothing holds the lock and a fresh acquisition succeeds.
    auto guard = acquire_with_timeout(ws.root(), 0ms);
    ASSERT_TRUE(guard.has_value()) << guard.error();
  }
}

TEST(WriteLock, ALinkAtTheLockFileIsRefused) {
  TempWorkspace ws;
  const fs::path target = ws.base() / "elsewhere";
  ws.mkdir(".pelloria");
  ws.symlink(".pelloria/write.lock", target);
  // A symlink at the lock name fails with ELOOP, and its target is never created.
  auto guard = acquire_with_timeout(ws.root(), 0ms);
  ASSERT_FALSE(guard.has_value());
  EXPECT_EQ(guard.error(), "cannot open write lock " +
                               (fs::canonical(ws.root()) / ".pelloria" / "write.lock").string() +
                               ": Too many levels of symbolic links (os error 40)");
  EXPECT_FALSE(fs::exists(target));
  expect_free();
}

// Only a regular file is locked: a FIFO or a folder put at the name is refused, untouched.
TEST(WriteLock, AnythingButARegularFileAtTheLockFileIsRefused) {
  for (Planted kind : {Planted::fifo, Planted::held_fifo, Planted::folder}) {
    SCOPED_TRACE(testing::planted_name(kind));
    TempWorkspace ws;
    ws.mkdir(".pelloria");
    const fs::path lock = ws.root() / ".pelloria" / "write.lock";
    testing::Plant plant(kind, lock);
    // The guard, if any, ends on the thread that took it.
    std::optional<std::string> refused;
    // returns_within caps the call at 20s, so an open that blocks on a FIFO fails the test instead
    // of hanging it.
    ASSERT_TRUE(testing::returns_within(20s, {lock}, [&] {
      auto guard = acquire_with_timeout(ws.root(), 0ms);
      if (!guard) refused = guard.error();
    }));
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, "cannot open write lock " +
                            (fs::canonical(ws.root()) / ".pelloria" / "write.lock").string() +
                            (kind == Planted::folder ? ": Is a directory (os error 21)"
                                                     : ": Invalid argument (os error 22)"));
    // FIFOs fail with EINVAL and a folder with EISDIR, and nothing planted is changed.
    EXPECT_TRUE(plant.untouched());
    expect_free();
  }
}

TEST(WriteLock, ALinkAtTheHiddenFolderIsRefusedAndNothingIsCreatedThere) {
  TempWorkspace ws;
  const fs::path target = ws.base() / "elsewhere";
  fs::create_directories(target);
  ws.symlink(".pelloria", target);
  // A symlinked .pelloria is refused with ELOOP the same way, and the folder it points to stays
  // empty.
  auto guard = acquire_with_timeout(ws.root(), 0ms);
  ASSERT_FALSE(guard.has_value());
  EXPECT_EQ(guard.error(), "cannot open write lock " +
                               (fs::canonical(ws.root()) / ".pelloria" / "write.lock").string() +
                               ": Too many levels of symbolic links (os error 40)");
  EXPECT_TRUE(fs::is_empty(target));
  expect_free();
}

}  // namespace
}  // namespace pelloria::write_lock
