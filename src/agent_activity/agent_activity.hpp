#pragma once
// The agent activity marker: where it lives, what it holds, and how its texts are tidied.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace pelloria::agent_activity {

namespace fs = std::filesystem;

// Limits in characters of the marker's texts.
inline constexpr std::size_t CLIENT_LIMIT = 64;
inline constexpr std::size_t CLIENT_VERSION_LIMIT = 32;
inline constexpr std::size_t ACTION_LIMIT = 80;
inline constexpr std::size_t BOX_ID_LIMIT = 120;
inline constexpr std::size_t BOX_NAME_LIMIT = 120;

// root/.pelloria/agents/{pid}.json
fs::path marker_path(const fs::path& root, std::uint32_t pid);

// Control characters become spaces, white-space runs collapse to one space with none at the ends,
// and a text longer than `limit` characters keeps `limit` - 1 of them followed by "…".
std::string tidy(std::string_view text, std::size_t limit);

struct Marker {
  std::uint32_t pid = 0;
  std::string client;
  std::string client_version;
  std::string last_activity_at;
  std::string action;
  std::string box_id;
  std::string box_name;
};

// The marker's compact JSON, keys in their fixed order, each limited text tidied.
std::string encode(const Marker& marker);

}  // namespace pelloria::agent_activity
