#pragma once
// Where the benchmarks keep their seeded workspaces: $PELLORIA_BENCH_DIR, default
// /tmp/pelloria-bench.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "workspace_gen.hpp"

namespace pelloria::bench {

inline std::filesystem::path bench_dir() {
  const char* base = std::getenv("PELLORIA_BENCH_DIR");
  return std::filesystem::path(base != nullptr ? base : "/tmp/pelloria-bench");
}

// A seeded workspace of `boxes` boxes generated into `dir` after removing what was there.
inline std::filesystem::path generate_into(const std::filesystem::path& dir, std::size_t boxes) {
  std::filesystem::remove_all(dir);
  auto made = generate_workspace(dir, {.boxes = boxes, .seed = 1});
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().c_str());
    std::abort();
  }
  return dir;
}

// The read-only workspace of `boxes` boxes, generated once and kept between runs.
inline std::filesystem::path kept_workspace(std::size_t boxes) {
  const std::filesystem::path dir = bench_dir() / fmt::format("ws-{}", boxes);
  if (std::filesystem::exists(dir / "groups.json")) return dir;
  return generate_into(dir, boxes);
}

// A workspace that writes change, generated afresh on every call: never one the reads use.
inline std::filesystem::path fresh_workspace(std::size_t boxes) {
  return generate_into(bench_dir() / fmt::format("write-{}", boxes), boxes);
}

// A folder to serve as the server's HOME.
inline std::filesystem::path bench_home() {
  const std::filesystem::path dir = bench_dir() / "home";
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace pelloria::bench
