#pragma once
// What the fuzz targets share: the input as text, a property check that stops the run with a
// readable reason, and a scratch file for readers that only take a path.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/fsx.hpp"

namespace pelloria::fuzz {

namespace fs = std::filesystem;

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A property that failed is a finding: say which, and crash so that libFuzzer keeps the input.
inline void check(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property failed: %s\n", property);
  std::abort();
}

// A folder of this process's own under the temporary folder, made on first use and reused.
inline const fs::path& scratch_dir() {
  static const fs::path dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    fs::path base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    fs::path made = base / ("pelloria-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(made);
    return made;
  }();
  return dir;
}

// Writes the bytes at scratch_dir()/name and returns that path.
inline fs::path scratch_file(const std::string& name, std::string_view bytes) {
  fs::path path = scratch_dir() / name;
  auto fd = fsx::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  check(fd.has_value() && fsx::write_all(fd->get(), bytes) == 0, "scratch file written");
  return path;
}

}  // namespace pelloria::fuzz
