#pragma once
// The workspace write lock: one writer at a time across the threads of this process (GATE) and
// across processes (an exclusive flock on .pelloria/write.lock, also taken by the desktop app).
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "base/fsx.hpp"
#include "base/result.hpp"

namespace pelloria::write_lock {

namespace fs = std::filesystem;

// Protects nothing but itself. A holder that ends by an exception releases it as usual.
extern std::mutex GATE;
// True exactly while this thread holds a WriteLockGuard.
extern thread_local bool HELD;

// Proof that the calling thread holds the workspace write lock; ending it releases the lock.
// It must end on the thread that acquired it.
class WriteLockGuard {
 public:
  WriteLockGuard(WriteLockGuard&& other) noexcept;
  WriteLockGuard& operator=(WriteLockGuard&&) = delete;
  WriteLockGuard(const WriteLockGuard&) = delete;
  WriteLockGuard& operator=(const WriteLockGuard&) = delete;
  ~WriteLockGuard();

  // False when the lock runs without a lock file (read-only workspace without one).
  bool has_lock_file() const { return file_.has_value(); }

 private:
  friend Result<WriteLockGuard> acquire_with_timeout(const fs::path&, std::chrono::milliseconds);
  WriteLockGuard(std::unique_lock<std::mutex> gate, std::optional<fsx::Fd> file);

  std::unique_lock<std::mutex> gate_;
  std::optional<fsx::Fd> file_;
};

// Waits for the gate without limit, then for the file lock at most `longest_wait` (polling every
// 20 ms; a wait of zero makes one attempt).
Result<WriteLockGuard> acquire_with_timeout(const fs::path& root,
                                            std::chrono::milliseconds longest_wait);

// Test seam: while set on this thread, called before each system call of the lock file; a
// non-zero errno makes that call fail with it (CI runs as root, where permissions never refuse).
enum class LockStep { create_folder, open_read_write, open_read_only, flock };
using LockFault = std::function<int(LockStep)>;
void set_lock_fault_for_testing(LockFault fault);

}  // namespace pelloria::write_lock
