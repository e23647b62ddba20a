#pragma once
// Deleting a section or a whole box by handing its items to a mover (the Trash in the running
// program), undoing a half-done section delete, and putting a deleted section back.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/result.hpp"

namespace pelloria::workspace {

namespace fs = std::filesystem;

// Moves one item away and returns where it landed; on failure the item stays in place.
using SectionMover = std::function<Result<fs::path>(const fs::path&)>;
// Moves a box folder away; on failure the folder stays in place.
using BoxMover = std::function<Status(const fs::path&)>;

// One item a section delete moved away. Paths are kept as text (invalid UTF-8 as U+FFFD).
struct TrashedArtifact {
  std::string original;
  std::string trashed;

  // {"original", "trashed"} in this order.
  json::Node to_node() const;
  // Pretty-printed at nesting level `depth` of an enclosing document.
  void serialize(std::string& out, int depth = 0) const;
  std::string serialize() const;
  // Both keys required, each once; the two-element array form is accepted.
  static Result<TrashedArtifact> deserialize(const json::Node& node);

  bool operator==(const TrashedArtifact&) const = default;
};

// What a successful section delete removed and where each item went.
struct SectionDeleteReceipt {
  std::string box_id;
  json::Value section;  // the entry exactly as it stood in "sections"
  std::uint64_t index = 0;
  std::vector<std::string> default_keys;
  std::vector<TrashedArtifact> artifacts;  // in the order they were moved

  // {"boxId", "section", "index", "defaultKeys", "artifacts"} in this order.
  json::Node to_node() const;
  void serialize(std::string& out, int depth = 0) const;
  std::string serialize() const;
  // All five keys required, each once; the five-element array form is accepted.
  static Result<SectionDeleteReceipt> deserialize(const json::Node& node);

  bool operator==(const SectionDeleteReceipt&) const = default;
};

// Takes the section out of box.json and its defaults, then moves its items away one by one. Any
// failure after box.json was written moves the items back and restores box.json byte for byte.
// The caller holds the workspace write lock.
Result<SectionDeleteReceipt> delete_section_with(const fs::path& root, std::string_view box_id,
                                                 std::string_view section_id,
                                                 const SectionMover& mover);

// Moves the items back (never over anything) and reinserts the entry and its defaults. A
// section that is already back makes this a no-op. Every item it moves must lie below a Trash's
// files folder with no link on the way (trash::find_in_trash); else nothing is moved and the
// refusal is "cannot restore {original}: {error}". The caller holds the workspace write lock
// and has checked the receipt's paths.
Status restore_section(const fs::path& root, const SectionDeleteReceipt& receipt);

// Hands the box folder, a real folder directly inside the root, to the mover and checks that it
// is gone afterwards. The caller holds the workspace write lock.
Status delete_box_with(const fs::path& root, std::string_view box_id, const BoxMover& mover);

// Changes of "defaultSectionIDs" in a box document held in memory (object or flat pair array).
void remove_section_from_defaults(json::Value& document, std::string_view section_id);
void restore_section_in_defaults(json::Value& document, std::string_view section_id,
                                 const std::vector<std::string>& keys);

}  // namespace pelloria::workspace
