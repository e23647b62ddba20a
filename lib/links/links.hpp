#pragma once
// The links store: one JSON array per links section, validated strictly on every read and never
// rewritten when invalid. Link objects keep every key this program does not know.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/poison_mutex.hpp"
#include "base/result.hpp"

namespace pelloria::workspace {
struct RootListing;
}

namespace pelloria::links {

namespace fs = std::filesystem;

struct LinkItem {
  std::string id;
  std::string url;
  std::string title;  // "" when the stored title is not a string
  bool operator==(const LinkItem&) const = default;
};

// The undo data of a deleted link: its position and the whole stored object.
struct LinkDeleteUndo {
  std::uint64_t index = 0;
  json::Value document;

  // {"index", "document"} in this order, pretty-printed at nesting level `depth`.
  void serialize(std::string& out, int depth = 0) const;
  std::string serialize() const;
  // Both keys required, each once; the two-element array form is accepted.
  static Result<LinkDeleteUndo> deserialize(const json::Node& node);
};

struct LinkDelete {
  std::vector<LinkItem> links;
  LinkDeleteUndo undo;
};

inline PoisonMutex LINK_MUTATION_LOCK;
Result<PoisonMutex::Guard> mutation_lock();

// The section primitives with the links store's words.
Status ensure_component(std::string_view value, std::string_view label);
Result<fs::path> canonical_directory(const fs::path& path, std::string_view label);
Status validate_optional_regular_file(const fs::path& path, std::string_view label);

// The links file of the section (absent or a regular file); nothing is created.
Result<fs::path> resolve_links_section(const fs::path& root, std::string_view box_id,
                                       std::string_view section_id,
                                       const workspace::RootListing* listing = nullptr);

// Reads and validates the file; an absent file is an empty list.
Result<std::vector<json::Value>> read_documents(const fs::path& path);
// The file's bytes for these objects (pretty, keys in byte order, no final newline).
std::string encode_documents(const std::vector<json::Value>& documents);
Status write_documents(const fs::path& path, const std::vector<json::Value>& documents);
std::vector<LinkItem> view(const std::vector<json::Value>& documents);
Result<std::vector<LinkItem>> reload(const fs::path& path);

// With a listing of the root taken earlier in the same call, the root is not listed again.
Result<std::vector<LinkItem>> load_section_links(const fs::path& root, std::string_view box_id,
                                                 std::string_view section_id,
                                                 const workspace::RootListing* listing = nullptr);
Result<std::vector<LinkItem>> add_section_link(const fs::path& root, std::string_view box_id,
                                               std::string_view section_id,
                                               std::string_view link_id, std::string_view url,
                                               std::string_view title);
Result<std::vector<LinkItem>> update_section_link(const fs::path& root, std::string_view box_id,
                                                  std::string_view section_id,
                                                  std::string_view link_id,
                                                  std::optional<std::string_view> url,
                                                  std::optional<std::string_view> title);
Result<LinkDelete> delete_section_link(const fs::path& root, std::string_view box_id,
                                       std::string_view section_id, std::string_view link_id);
Result<std::vector<LinkItem>> restore_section_link(const fs::path& root, std::string_view box_id,
                                                   std::string_view section_id,
                                                   const LinkDeleteUndo& undo);

}  // namespace pelloria::links
