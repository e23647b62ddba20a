#pragma once
// POSIX helpers: descriptors that never leak into children, full sync, listing on raw bytes,
// the one atomic-replacement core, and OS error texts.
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace pelloria::fsx {

namespace fs = std::filesystem;

// "No such file or directory (os error 2)"
std::string os_error(int err);

// Owns one file descriptor; always opened with O_CLOEXEC.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Closes now; returns 0 or the errno of close.
  int close();

 private:
  int fd_ = -1;
};

// open(2) with O_CLOEXEC added; the error is the errno.
std::expected<Fd, int> open(const fs::path& path, int flags, mode_t mode = 0);
std::expected<Fd, int> open_at(int dir_fd, const std::string& name, int flags, mode_t mode = 0);

// Opens the folder `name` inside the folder `parent_fd` for reading, never through a symbolic
// link; with `create`, makes it first (mode before umask) when it is missing. A link or anything
// but a folder at the name fails with ENOTDIR.
std::expected<Fd, int> open_dir_at(int parent_fd, const std::string& name, bool create,
                                   mode_t mode = 0777);

// F_FULLFSYNC where the platform has it, else fsync. Returns 0 or an errno.
int full_sync(int fd);
// Writes all bytes, retrying on EINTR and short writes. Returns 0 or an errno.
int write_all(int fd, std::string_view bytes);

// lstat / stat; the error is the errno.
std::expected<struct stat, int> lstat(const fs::path& path);
std::expected<struct stat, int> stat(const fs::path& path);
bool is_real_dir(const fs::path& path);   // a folder, not through a link
bool is_real_file(const fs::path& path);  // a regular file, not through a link
bool exists_nofollow(const fs::path& path);
std::expected<fs::path, int> realpath(const fs::path& path);
// Whether `path` still names the open file `fd` (same device and inode, a final link not
// followed): false once the path is gone or names another file; any other failure is its errno.
// A lock taken on a file that was deleted or replaced meanwhile keeps nobody out, so lock
// holders check this after each lock.
std::expected<bool, int> names_open_file(const fs::path& path, int fd);

// Opens a file that must be a regular file, so that nothing another process put at the name can
// hang or redirect the caller: a link at the last component is never followed (ELOOP), a FIFO or
// device is opened without waiting (O_NONBLOCK, O_NOCTTY; a FIFO without a reader then fails to
// open for writing with ENXIO) and, once open, refused like anything else that is not a regular
// file (a folder with EISDIR, the rest with EINVAL). O_TRUNC in `flags` is applied only after that
// check, so nothing but a regular file is ever truncated. O_NONBLOCK stays set; it changes nothing
// for a regular file.
std::expected<Fd, int> open_regular(const fs::path& path, int flags, mode_t mode = 0);
std::expected<Fd, int> open_regular_at(int dir_fd, const std::string& name, int flags,
                                       mode_t mode = 0);

// A file made by create_new_at and the name it got.
struct NewFile {
  Fd fd;
  std::string name;
};
// Creates a new file in the folder `dir_fd` for writing, exclusively and never through a link,
// so that nothing already standing at a name is ever opened. `name` is tried first; when it is
// taken (by a file a crash left, or by anything else put there) the name followed by "-" and 8
// random hexadecimal digits, a few times over.
std::expected<NewFile, int> create_new_at(int dir_fd, const std::string& name, mode_t mode = 0666);

// Reads a whole regular file, opened as open_regular does (a link, a FIFO, a folder or a device
// fails).
std::expected<std::string, int> read_file(const fs::path& path);
std::expected<std::string, int> read_file_at(int dir_fd, const std::string& name);
// The same for a file of at most `limit` bytes; a longer file fails with EFBIG, and anything but
// a regular file once open (a folder too) with EINVAL.
std::expected<std::string, int> read_small_regular_file(const fs::path& path, std::size_t limit);

enum class EntryType { file, dir, symlink, other };
struct DirEntry {
  std::string name;  // raw bytes
  EntryType type;
};
// Lists a folder without "." and ".."; order is unspecified (callers sort). Entry types come from
// d_type, with an lstat fallback for DT_UNKNOWN. Read with getdents64 itself: none of the checks of
// the descriptor that opening a directory stream makes (an fstat and two fcntl calls), which the
// hot listings cannot afford.
std::expected<std::vector<DirEntry>, int> list_dir(const fs::path& dir);
// The same for an open folder (the descriptor is only read) or one handed over.
std::expected<std::vector<DirEntry>, int> list_dir_at(int dir_fd);
std::expected<std::vector<DirEntry>, int> list_dir(Fd dir);
// The same for a folder opened just before: it starts at the descriptor's position, which it
// moves, and leaves the descriptor open.
std::expected<std::vector<DirEntry>, int> scan_dir(int dir_fd);

// --- Atomic replacement ----------------------------------------------------------------------

enum class AtomicStep { create, write, sync, rename };
struct AtomicError {
  AtomicStep step;
  int err;
};
// Creates `temp` exclusively (mode before umask), writes `bytes`, full-syncs, renames over
// `target`, and removes `temp` on every failure (ignoring that removal's own errors).
std::expected<void, AtomicError> atomic_replace(const fs::path& temp, const fs::path& target,
                                                std::string_view bytes, mode_t mode = 0666);

// Test seam: while set on this thread, called before each step; a non-zero errno fails that step.
using AtomicFault = std::function<int(AtomicStep)>;
void set_atomic_fault_for_testing(AtomicFault fault);

// renameat2(RENAME_NOREPLACE): fails with EEXIST instead of replacing. Returns 0 or an errno.
int rename_noreplace(const fs::path& from, const fs::path& to);
// The same with `from` taken in the open folder `from_dir` (a move through a folder already
// checked, which a link swapped in on the way afterwards cannot lead elsewhere).
int rename_noreplace_at(int from_dir, const fs::path& from, const fs::path& to);
// fsync of a folder; returns 0 or an errno.
int sync_dir(const fs::path& dir);

// One path component from outside input: fails with "invalid {label}" when the value is empty,
// "." or "..", or holds '/', '\\' or NUL.
Status ensure_component(std::string_view value, std::string_view label);

}  // namespace pelloria::fsx
