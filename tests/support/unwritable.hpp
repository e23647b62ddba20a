#pragma once
// Makes a folder refuse new files for the length of a scope, also for root (which ignores
// permission bits): the immutable flag where the process may set it, else mode 0555.
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace pelloria::testing {

class Unwritable {
 public:
  explicit Unwritable(std::filesystem::path dir) : dir_(std::move(dir)) {
    if (::geteuid() != 0) {
      struct stat st {};
      if (::stat(dir_.c_str(), &st) == 0 && ::chmod(dir_.c_str(), 0555) == 0) {
        mode_ = st.st_mode & 07777;
        active_ = true;
      }
      return;
    }
    const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      active_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
      immutable_ = active_;
    }
    ::close(fd);
  }
  ~Unwritable() {
    if (!active_) return;
    if (!immutable_) {
      ::chmod(dir_.c_str(), mode_);
      return;
    }
    const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    ::close(fd);
  }
  Unwritable(const Unwritable&) = delete;
  Unwritable& operator=(const Unwritable&) = delete;

  // False when neither way works here; the test should be skipped then.
  bool active() const { return active_; }
  // What creating a file in the folder fails with.
  int error() const { return immutable_ ? EPERM : EACCES; }

 private:
  std::filesystem::path dir_;
  mode_t mode_ = 0;
  bool active_ = false;
  bool immutable_ = false;
};

}  // namespace pelloria::testing
