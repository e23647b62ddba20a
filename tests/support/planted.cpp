/*
 * Plants a FIFO, a FIFO held open from both sides, a folder, a symlink, or a regular file at a
 * path, and later checks that it is still there as planted. returns_within runs a call on a worker
 * thread and, once a time limit passes, frees any open the call may be blocked in by opening the
 * named FIFOs itself and draining them until the call returns.
 */
#include "support/planted.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace pelloria::testing {

namespace {

constexpr std::string_view FILE_BYTES = "planted";

std::string read_plain(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::string planted_name(Planted kind) {
  // Indexed by the enum's value, so this array must follow the declaration order of Planted.
  static const char* NAMES[] = {"fifo", "held_fifo", "folder", "link", "file"};
  return NAMES[static_cast<int>(kind)];
}

Plant::Plant(Planted kind, fs::path path, fs::path target)
    : kind_(kind), path_(std::move(path)), target_(std::move(target)) {
  switch (kind_) {
    case Planted::fifo:
    case Planted::held_fifo:
      if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path_.string());
      if (kind_ == Planted::held_fifo) {
        // Opening a FIFO for both reading and writing does not wait for a peer on Linux. Holding
        // it in held_ for the Plant's lifetime means later opens of the path find a peer already
        // there.
        auto held = fsx::open(path_, O_RDWR | O_NONBLOCK);
        if (!held) throw std::runtime_error("open " + path_.string());
        held_ = std::move(*held);
      }
      break;
    case Planted::folder:
      fs::create_directory(path_);
      std::ofstream(path_ / "inner") << FILE_BYTES;
      break;
    case Planted::link:
      // The target need not exist; the default target does not.
      fs::create_symlink(target_, path_);
      break;
    case Planted::file:
      std::ofstream(path_, std::ios::binary) << FILE_BYTES;
      break;
  }
}

bool Plant::untouched() const {
  struct stat st {};
  // lstat does not follow links, so a link is judged as itself. A FIFO is checked by its type
  // alone.
  if (::lstat(path_.c_str(), &st) != 0) return false;
  switch (kind_) {
    case Planted::fifo:
    case Planted::held_fifo:
      return S_ISFIFO(st.st_mode);
    case Planted::folder:
      return S_ISDIR(st.st_mode) && read_plain(path_ / "inner") == FILE_BYTES;
    case Planted::link: {
      std::error_code ec;
      return S_ISLNK(st.st_mode) && fs::read_symlink(path_, ec) == target_;
    }
    case Planted::file:
      return S_ISREG(st.st_mode) && read_plain(path_) == FILE_BYTES;
  }
  return false;
}

bool returns_within(std::chrono::milliseconds limit, const std::vector<fs::path>& fifos,
                    const std::function<void()>& call) {
  std::atomic<bool> returned = false;
  std::thread worker([&] {
    call();
    returned = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!returned && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const bool in_time = returned;
  // The FIFOs are opened only after the deadline, so a call that does finish in time never gets a
  // peer from here.
  std::vector<fsx::Fd> peers;
  if (!in_time) {
    for (const fs::path& fifo : fifos) {
      if (auto fd = fsx::open(fifo, O_RDWR | O_NONBLOCK)) peers.push_back(std::move(*fd));
    }
  }
  char sink[4096];
  while (!returned) {
    for (const fsx::Fd& peer : peers) {
      // Draining each peer empties the FIFO, so a writer in the call does not block on a full pipe
      // before it returns.
      while (::read(peer.get(), sink, sizeof sink) > 0) {
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Joining before returning is required because the worker captures `returned` and `call` by
  // reference.
  worker.join();
  return in_time;
}

}  // namespace pelloria::testing
