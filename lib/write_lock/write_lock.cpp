#include "write_lock/write_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <thread>
#include <utility>

#include <fmt/core.h>

#include "base/text.hpp"

namespace pelloria::write_lock {

std::mutex GATE;
thread_local bool HELD = false;

namespace {

thread_local LockFault lock_fault;

int injected(LockStep step) {
  return lock_fault ? lock_fault(step) : 0;
}

std::string shown(const fs::path& path) {
  return text::lossy(path.native());
}

// The file is opened inside its folder, and the folder without following a link: a .pelloria
// that is a link to elsewhere would otherwise get a lock file created outside the workspace. Not
// blocking keeps a FIFO there from stalling the open; anything but a folder fails at the file,
// and the file itself must be a regular file (not a link, a FIFO or a device).
std::expected<fsx::Fd, int> open_step(LockStep step, const fs::path& path, int flags,
                                      mode_t mode = 0) {
  if (int err = injected(step)) return std::unexpected(err);
  auto dir = fsx::open(path.parent_path(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
  if (!dir) return std::unexpected(dir.error());
  return fsx::open_regular_at(dir->get(), path.filename().string(), flags, mode);
}

// mkdir with missing parents; an existing entry is left for the open to judge.
int create_folder(const fs::path& dir) {
  if (int err = injected(LockStep::create_folder)) return err;
  if (::mkdir(dir.c_str(), 0777) == 0) return 0;
  int err = errno;
  if (err == EEXIST) return 0;
  if (err == ENOENT && dir.has_parent_path() && dir.parent_path() != dir) {
    if (int parent_err = create_folder(dir.parent_path())) return parent_err;
    if (::mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST) return 0;
    return errno;
  }
  return err;
}

bool degrades(int err) {
  return err == EACCES || err == EPERM || err == EROFS;
}

int try_flock(int fd) {
  if (int err = injected(LockStep::flock)) return err;
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
}

constexpr std::string_view BUSY =
    "pelloria is busy: another process is writing; nothing was written, try again in a moment";

// Opens write.lock, never through a link, creating it and its folder when missing. A read-only
// workspace degrades: flock works on a read-only descriptor, and without any file (nothing) the
// lock still keeps this process's threads apart.
Result<std::optional<fsx::Fd>> open_lock_file(const fs::path& lock_path) {
  int err = create_folder(lock_path.parent_path());
  if (err == 0) {
    auto opened = open_step(LockStep::open_read_write, lock_path, O_RDWR | O_CREAT, 0666);
    if (opened) return std::optional<fsx::Fd>(std::move(*opened));
    err = opened.error();
  }
  if (!degrades(err)) {
    return fail(fmt::format("cannot open write lock {}: {}", shown(lock_path), fsx::os_error(err)));
  }
  auto opened = open_step(LockStep::open_read_only, lock_path, O_RDONLY);
  if (opened) return std::optional<fsx::Fd>(std::move(*opened));
  return std::optional<fsx::Fd>();
}

// Polls for the exclusive flock every 20 ms until the deadline; the last attempt is made at it.
Status lock_until(const fsx::Fd& file, const fs::path& lock_path,
                  std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    int lock_err = try_flock(file.get());
    if (lock_err == 0) return {};
    if (lock_err == EINTR) continue;
    if (lock_err != EWOULDBLOCK) {
      return fail(fmt::format("cannot lock {}: {}", shown(lock_path), fsx::os_error(lock_err)));
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return fail(std::string(BUSY));
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(20), deadline - now));
  }
}

}  // namespace

void set_lock_fault_for_testing(LockFault fault) {
  lock_fault = std::move(fault);
}

WriteLockGuard::WriteLockGuard(std::unique_lock<std::mutex> gate, std::optional<fsx::Fd> file)
    : gate_(std::move(gate)), file_(std::move(file)) {}

WriteLockGuard::WriteLockGuard(WriteLockGuard&& other) noexcept
    : gate_(std::move(other.gate_)), file_(std::exchange(other.file_, std::nullopt)) {}

WriteLockGuard::~WriteLockGuard() {
  if (!gate_.owns_lock()) return;  // moved from
  if (file_) ::flock(file_->get(), LOCK_UN);
  HELD = false;
  file_.reset();
  gate_.unlock();
}

Result<WriteLockGuard> acquire_with_timeout(const fs::path& root,
                                            std::chrono::milliseconds longest_wait) {
  if (HELD) return fail("write lock is already held by this thread");

  auto canonical = fsx::realpath(root);
  if (!canonical) {
    if (canonical.error() == ENOENT)
      return fail(fmt::format("workspace folder not found: {}", shown(root)));
    return fail(fmt::format("cannot open workspace folder {}: {}", shown(root),
                            fsx::os_error(canonical.error())));
  }
  auto info = fsx::stat(*canonical);
  if (!info) {
    return fail(fmt::format("cannot open workspace folder {}: {}", shown(root),
                            fsx::os_error(info.error())));
  }
  if (!S_ISDIR(info->st_mode)) {
    return fail(fmt::format("workspace path is not a folder: {}", shown(*canonical)));
  }

  std::unique_lock<std::mutex> gate(GATE);
  const auto deadline = std::chrono::steady_clock::now() + longest_wait;

  const fs::path lock_path = *canonical / ".pelloria" / "write.lock";
  std::optional<fsx::Fd> file;
  for (;;) {
    auto opened = open_lock_file(lock_path);
    if (!opened) return fail(std::move(opened.error()));
    file = std::move(*opened);
    if (!file) break;
    if (auto locked = lock_until(*file, lock_path, deadline); !locked) {
      return fail(std::move(locked.error()));
    }
    // The flock only excludes others while write.lock is still this file: one deleted or
    // replaced meanwhile locks nobody out, so take the file the path names now. That file gets
    // its first attempt even past the deadline, as the first file did.
    auto same = fsx::names_open_file(lock_path, file->get());
    if (!same) {
      return fail(fmt::format("cannot lock {}: {}", shown(lock_path), fsx::os_error(same.error())));
    }
    if (*same) break;
  }

  HELD = true;
  return WriteLockGuard(std::move(gate), std::move(file));
}

}  // namespace pelloria::write_lock
