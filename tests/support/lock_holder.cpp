// The lock-holding child speaks a one-byte protocol over two pipes: 'L' with a path locks, 'U'
// releases the earliest held file, 'Q' quits; it answers each with '1' or '0'. After fork it
// only makes plain system calls (no allocation), since the test process may have threads.
#include "support/lock_holder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace pelloria::testing {

namespace {

// Loops over short reads and retries on EINTR. It returns false on end of file or any other error,
// so a peer that has gone away is reported rather than waited on.
bool read_exactly(int fd, void* out, std::size_t size) {
  auto* bytes = static_cast<char*>(out);
  while (size > 0) {
    ssize_t got = ::read(fd, bytes, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// Mirrors read_exactly for writes; a write of zero bytes or an error other than EINTR gives false.
bool write_exactly(int fd, const void* in, std::size_t size) {
  const auto* bytes = static_cast<const char*>(in);
  while (size > 0) {
    ssize_t put = ::write(fd, bytes, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// Held descriptors are kept in lock order, at most 16 at a time. End of input and 'Q' both end the
// child with status 0, a malformed 'L' ends it with 2, and a failed answer ends it with 3. _exit
// skips atexit handlers and stdio flushing in the forked copy.
[[noreturn]] void serve(int in, int out) {
  constexpr int MAX_HELD = 16;
  int held[MAX_HELD];
  int count = 0;
  char path[PATH_MAX + 1];
  for (;;) {
    char code = 0;
    if (!read_exactly(in, &code, 1) || code == 'Q') ::_exit(0);
    char answer = '0';
    if (code == 'L') {
      std::uint32_t size = 0;
      // The size arrives as four bytes in host order. Refusing sizes above PATH_MAX keeps
      // path[size] inside the buffer of PATH_MAX + 1 bytes.
      if (!read_exactly(in, &size, sizeof size) || size > PATH_MAX || !read_exactly(in, path, size))
        ::_exit(2);
      path[size] = '\0';
      int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      // The answer is '1' only when the open succeeded, a slot was free, and the non-blocking
      // exclusive flock was granted; otherwise the descriptor is closed and the answer stays '0'.
      if (fd >= 0 && count < MAX_HELD && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        held[count++] = fd;
        answer = '1';
      } else if (fd >= 0) {
        ::close(fd);
      }
    } else if (code == 'U' && count > 0) {
      ::close(held[0]);
      for (int i = 1; i < count; ++i)
        held[i - 1] = held[i];
      --count;
      answer = '1';
    }
    if (!write_exactly(out, &answer, 1)) ::_exit(3);
  }
}

}  // namespace

LockHolderProcess::LockHolderProcess() {
  int down[2], up[2];
  // O_CLOEXEC keeps these pipe ends out of any program this process or the child later runs.
  if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // The child closes the parent's ends, so that its reads see end of file once the parent closes
  // to_child_. serve never returns.
  if (pid_ == 0) {
    ::close(down[1]);
    ::close(up[0]);
    serve(down[0], up[1]);
  }
  ::close(down[0]);
  ::close(up[1]);
  // The parent closes the child's ends, so a read from from_child_ gets end of file if the child
  // dies, and command then throws.
  to_child_ = down[1];
  from_child_ = up[0];
}

// 'Q' makes the child exit, and closing to_child_ alone would also end it through end of file.
// waitpid is retried on EINTR so the child is always reaped.
LockHolderProcess::~LockHolderProcess() {
  char quit = 'Q';
  (void)write_exactly(to_child_, &quit, 1);
  ::close(to_child_);
  ::close(from_child_);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

// Builds one message: the code byte, then for a path a four-byte length and its bytes. For
// example, "/tmp/a" gives 'L', the length 6 and six bytes, 11 bytes in all. One answer byte is
// then read back.
char LockHolderProcess::command(char code, const fs::path* path) {
  std::string message(1, code);
  if (path != nullptr) {
    const std::string& text = path->native();
    auto size = static_cast<std::uint32_t>(text.size());
    message.append(reinterpret_cast<const char*>(&size), sizeof size);
    message += text;
  }
  char answer = 0;
  if (!write_exactly(to_child_, message.data(), message.size()) ||
      !read_exactly(from_child_, &answer, 1))
    throw std::runtime_error("the lock holder process is gone");
  return answer;
}

bool LockHolderProcess::lock(const fs::path& path) {
  return command('L', &path) == '1';
}

// The answer is ignored; with nothing held the child answers '0' and changes nothing.
void LockHolderProcess::release_first() {
  command('U');
}

// Only lines whose second field is "->" are waiters. A field qualifies when it ends in ":<inode>",
// has something before that, and contains at least two colons, as "00:2f:123456" does for inode
// 123456.
bool flock_waiter_on(ino_t inode) {
  std::ifstream locks("/proc/locks");
  std::string line;
  const std::string wanted = ":" + std::to_string(inode);
  while (std::getline(locks, line)) {
    // "2: -> FLOCK  ADVISORY  WRITE 4242 00:2f:123456 0 EOF"
    std::istringstream fields(line);
    std::string number, arrow, kind;
    fields >> number >> arrow >> kind;
    if (arrow != "->" || kind != "FLOCK") continue;
    std::string field;
    while (fields >> field) {
      if (field.size() > wanted.size() && field.ends_with(wanted) &&
          field.find(':') != field.rfind(':'))
        return true;
    }
  }
  return false;
}

// The condition is checked before the deadline, so even a zero limit tests it once.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace pelloria::testing
