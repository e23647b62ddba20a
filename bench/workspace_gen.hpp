#pragma once
// A seeded workspace generator for benchmarks: boxes of about eleven sections (tasks, notes,
// links, files) with ASCII and non-ASCII text, laid out as the desktop app keeps them. The same
// seed and size always give the same bytes.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace pelloria::bench {

// A word that the generator puts into a few places only, for "rare word" searches.
inline constexpr std::string_view RARE_WORD = "zanzibarquux";

struct GenOptions {
  std::size_t boxes = 100;
  std::uint64_t seed = 1;
  // Every n-th box gets the rare word in one task note (0: nowhere).
  std::size_t rare_every = 97;
};

// Fills `root` (created when missing; must be empty otherwise) with the workspace: box folders,
// groups.json and an Inbox.
Status generate_workspace(const std::filesystem::path& root, const GenOptions& options);

}  // namespace pelloria::bench
