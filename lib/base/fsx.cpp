#include "base/fsx.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/uuid.hpp"

namespace pelloria::fsx {

namespace {

// strerror_r comes in a GNU form (returns the text) and an XSI form (fills the buffer).
[[maybe_unused]] const char* strerror_text(int result, const char* buf) {
  return result == 0 ? buf : nullptr;
}
[[maybe_unused]] const char* strerror_text(const char* result, const char*) {
  return result;
}

thread_local AtomicFault atomic_fault;

int injected(AtomicStep step) {
  return atomic_fault ? atomic_fault(step) : 0;
}

}  // namespace

std::string os_error(int err) {
  char buf[256] = {};
  const char* text = strerror_text(::strerror_r(err, buf, sizeof buf), buf);
  if (text == nullptr || *text == '\0')
    return fmt::format("Unknown error {} (os error {})", err, err);
  return fmt::format("{} (os error {})", text, err);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  close();
}

int Fd::close() {
  if (fd_ < 0) return 0;
  const int fd = std::exchange(fd_, -1);
  // On Linux the descriptor is gone even when close reports EINTR; retrying could close another.
  if (::close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

std::expected<Fd, int> open(const fs::path& path, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return Fd(fd);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::expected<Fd, int> open_at(int dir_fd, const std::string& name, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::openat(dir_fd, name.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return Fd(fd);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::expected<Fd, int> open_dir_at(int parent_fd, const std::string& name, bool create,
                                   mode_t mode) {
  if (create && ::mkdirat(parent_fd, name.c_str(), mode) != 0 && errno != EEXIST) {
    return std::unexpected(errno);
  }
  // O_NOFOLLOW refuses a link at the name (ELOOP), O_DIRECTORY anything else (ENOTDIR); both
  // read as "not a folder" to the caller.
  auto fd = open_at(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!fd && fd.error() == ELOOP) return std::unexpected(ENOTDIR);
  return fd;
}

int full_sync(int fd) {
#ifdef F_FULLFSYNC
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
  return errno;
#else
  if (::fsync(fd) == 0) return 0;
  return errno;
#endif
}

int write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

std::expected<struct stat, int> lstat(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(errno);
  return st;
}

std::expected<struct stat, int> stat(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno);
  return st;
}

bool is_real_dir(const fs::path& path) {
  const auto st = lstat(path);
  return st && S_ISDIR(st->st_mode);
}

bool is_real_file(const fs::path& path) {
  const auto st = lstat(path);
  return st && S_ISREG(st->st_mode);
}

bool exists_nofollow(const fs::path& path) {
  return lstat(path).has_value();
}

std::expected<bool, int> names_open_file(const fs::path& path, int fd) {
  struct stat open_file {};
  if (::fstat(fd, &open_file) != 0) return std::unexpected(errno);
  auto named = lstat(path);
  if (!named) {
    if (named.error() == ENOENT || named.error() == ENOTDIR) return false;
    return std::unexpected(named.error());
  }
  return named->st_dev == open_file.st_dev && named->st_ino == open_file.st_ino;
}

std::expected<fs::path, int> realpath(const fs::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::unexpected(errno);
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

namespace {

// What every open of a file that must be regular adds: no link at the last component, no wait on a
// FIFO without a peer or on a device, and no terminal becoming this process's own.
constexpr int REGULAR_OPEN_FLAGS = O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;

// The open file when it is a regular file (truncated when asked), with its status in `st`.
std::expected<Fd, int> checked_regular(std::expected<Fd, int> fd, bool truncate, struct stat& st) {
  if (!fd) return fd;
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(errno);
  if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
  if (truncate) {
    while (::ftruncate(fd->get(), 0) != 0) {
      if (errno != EINTR) return std::unexpected(errno);
    }
  }
  return fd;
}

// In as few calls as the size allows: one byte more than the size is asked for, so a read that
// stops short of that with every byte the size promised has reached the end, and the read that
// would only confirm it is not needed. A file that grew, or whose size says less than it holds (as
// the kernel's own files do), is read on to its end.
std::expected<std::string, int> read_all(const Fd& fd, const struct stat& st) {
  const auto size = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
  std::string out(size + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got == out.size()) {
      out.resize(out.size() * 2);
    } else if (got >= size) {
      break;
    }
  }
  out.resize(got);
  return out;
}

std::expected<std::string, int> read_regular(std::expected<Fd, int> opened) {
  struct stat st {};
  auto fd = checked_regular(std::move(opened), false, st);
  if (!fd) return std::unexpected(fd.error());
  return read_all(*fd, st);
}

}  // namespace

std::expected<Fd, int> open_regular(const fs::path& path, int flags, mode_t mode) {
  struct stat st {};
  return checked_regular(open(path, (flags & ~O_TRUNC) | REGULAR_OPEN_FLAGS, mode),
                         (flags & O_TRUNC) != 0, st);
}

std::expected<Fd, int> open_regular_at(int dir_fd, const std::string& name, int flags,
                                       mode_t mode) {
  struct stat st {};
  return checked_regular(open_at(dir_fd, name, (flags & ~O_TRUNC) | REGULAR_OPEN_FLAGS, mode),
                         (flags & O_TRUNC) != 0, st);
}

std::expected<NewFile, int> create_new_at(int dir_fd, const std::string& name, mode_t mode) {
  constexpr int TRIES = 8;
  std::string candidate = name;
  for (int tried = 1;; ++tried) {
    // O_EXCL never opens what is there, a link included; O_NOFOLLOW only says so once more.
    auto fd = open_at(dir_fd, candidate, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (fd) return NewFile{std::move(*fd), std::move(candidate)};
    if (fd.error() != EEXIST || tried == TRIES) return std::unexpected(fd.error());
    candidate = name + "-" + uuid::new_v4().substr(0, 8);
  }
}

std::expected<std::string, int> read_file(const fs::path& path) {
  return read_regular(open(path, O_RDONLY | REGULAR_OPEN_FLAGS));
}

std::expected<std::string, int> read_file_at(int dir_fd, const std::string& name) {
  return read_regular(open_at(dir_fd, name, O_RDONLY | REGULAR_OPEN_FLAGS));
}

std::expected<std::string, int> read_small_regular_file(const fs::path& path, std::size_t limit) {
  struct stat st {};
  auto fd = checked_regular(open(path, O_RDONLY | REGULAR_OPEN_FLAGS), false, st);
  if (!fd) return std::unexpected(fd.error() == EISDIR ? EINVAL : fd.error());
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > limit) {
    return std::unexpected(EFBIG);
  }
  auto bytes = read_all(*fd, st);
  // The file may have grown after the size check.
  if (bytes && bytes->size() > limit) return std::unexpected(EFBIG);
  return bytes;
}

std::expected<std::vector<DirEntry>, int> list_dir(const fs::path& dir) {
  auto fd = open(dir, O_RDONLY | O_DIRECTORY);
  if (!fd) return std::unexpected(fd.error());
  return list_dir(std::move(*fd));
}

std::expected<std::vector<DirEntry>, int> list_dir_at(int dir_fd) {
  // A descriptor of its own: the listing's reads must not move the caller's position.
  auto fd = open_at(dir_fd, ".", O_RDONLY | O_DIRECTORY);
  if (!fd) return std::unexpected(fd.error());
  return list_dir(std::move(*fd));
}

std::expected<std::vector<DirEntry>, int> list_dir(Fd fd) {
  return scan_dir(fd.get());
}

std::expected<std::vector<DirEntry>, int> scan_dir(int dir_fd) {
  std::vector<DirEntry> out;
  alignas(dirent64) char buffer[32768];
  for (;;) {
    const ssize_t got = ::getdents64(dir_fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (got == 0) return out;
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
      at += e->d_reclen;
      const std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      EntryType type = EntryType::other;
      switch (e->d_type) {
        case DT_REG:
          type = EntryType::file;
          break;
        case DT_DIR:
          type = EntryType::dir;
          break;
        case DT_LNK:
          type = EntryType::symlink;
          break;
        case DT_UNKNOWN: {
          struct stat st {};
          if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Removed since it was listed: it is simply no longer there.
            if (errno == ENOENT) continue;
            return std::unexpected(errno);
          }
          type = S_ISREG(st.st_mode)   ? EntryType::file
                 : S_ISDIR(st.st_mode) ? EntryType::dir
                 : S_ISLNK(st.st_mode) ? EntryType::symlink
                                       : EntryType::other;
          break;
        }
        default:
          break;
      }
      out.push_back({std::string(name), type});
    }
  }
}

std::expected<void, AtomicError> atomic_replace(const fs::path& temp, const fs::path& target,
                                                std::string_view bytes, mode_t mode) {
  if (const int e = injected(AtomicStep::create))
    return std::unexpected(AtomicError{AtomicStep::create, e});
  auto fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
  if (!fd) return std::unexpected(AtomicError{AtomicStep::create, fd.error()});
  const auto failed = [&](AtomicStep step, int err) {
    fd->close();
    ::unlink(temp.c_str());
    return std::unexpected(AtomicError{step, err});
  };
  int e = injected(AtomicStep::write);
  if (e == 0) e = write_all(fd->get(), bytes);
  if (e != 0) return failed(AtomicStep::write, e);
  e = injected(AtomicStep::sync);
  if (e == 0) e = full_sync(fd->get());
  if (e != 0) return failed(AtomicStep::sync, e);
  e = injected(AtomicStep::rename);
  if (e == 0 && ::rename(temp.c_str(), target.c_str()) != 0) e = errno;
  if (e != 0) return failed(AtomicStep::rename, e);
  // The bytes are already on stable storage and published; a late close error changes nothing.
  fd->close();
  return {};
}

void set_atomic_fault_for_testing(AtomicFault fault) {
  atomic_fault = std::move(fault);
}

int rename_noreplace(const fs::path& from, const fs::path& to) {
  return rename_noreplace_at(AT_FDCWD, from, to);
}

int rename_noreplace_at(int from_dir, const fs::path& from, const fs::path& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(from_dir, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
#else
  constexpr unsigned int rename_noreplace_flag = 1;
  if (::syscall(SYS_renameat2, from_dir, from.c_str(), AT_FDCWD, to.c_str(),
                rename_noreplace_flag) == 0) {
    return 0;
  }
#endif
  return errno;
}

int sync_dir(const fs::path& dir) {
  auto fd = open(dir, O_RDONLY | O_DIRECTORY);
  if (!fd) return fd.error();
  return full_sync(fd->get());
}

Status ensure_component(std::string_view value, std::string_view label) {
  if (value.empty() || value == "." || value == ".." ||
      value.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return fail(fmt::format("invalid {}", label));
  }
  return {};
}

}  // namespace pelloria::fsx
