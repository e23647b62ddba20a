#pragma once
// Things another process can put at a name that the code under test opens, and a guard for a
// call that might wait on one of them for good.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/fsx.hpp"

namespace pelloria::testing {

namespace fs = std::filesystem;

enum class Planted { fifo, held_fifo, folder, link, file };
inline constexpr Planted EVERY_PLANTED[] = {Planted::fifo, Planted::held_fifo, Planted::folder,
                                            Planted::link, Planted::file};
std::string planted_name(Planted kind);

// Puts `kind` at `path`, whose folder must exist: a FIFO; a FIFO that this object holds open for
// reading and writing, so that no open waits on it but a read never sees its end; a folder with a
// file in it; a link to `target`; a regular file holding "planted".
class Plant {
 public:
  Plant(Planted kind, fs::path path, fs::path target = "/nonexistent/target");
  // Whether the same thing still stands there: its type, a file's bytes, a link's target.
  bool untouched() const;

 private:
  Planted kind_;
  fs::path path_, target_;
  fsx::Fd held_;
};

// Runs `call` on a thread of its own and waits up to `limit` for it. A call still running then is
// taken to wait in an open of one of `fifos`: each is opened for reading and writing and drained
// until the call returns, which lets such an open go on, so that the test fails instead of
// hanging. Returns whether the call returned in time.
bool returns_within(std::chrono::milliseconds limit, const std::vector<fs::path>& fifos,
                    const std::function<void()>& call);

}  // namespace pelloria::testing
