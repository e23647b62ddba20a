#pragma once
// Cleaning and checking box, section and group names, comparing them, and finding a free one.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace pelloria::workspace {

namespace fs = std::filesystem;

// Box, section and group names, in bytes of UTF-8.
inline constexpr std::size_t NAME_LIMIT = 200;
inline constexpr std::string_view DEFAULT_BOX_NAME = "Новая коробка";

// Trims, falls back to `default_name` when nothing is left, and refuses names over the limit,
// "." and "..", and names with characters that are unsafe in a path. `label` starts the messages.
Result<std::string> validated_component_name(std::string_view raw, std::string_view default_name,
                                             std::string_view label);
// The default of the kind is "Tasks", "Notes", "Links" or "Files".
Result<std::string> validated_section_name(std::string_view raw, std::string_view kind);
Result<std::string> validated_group_name(std::string_view raw);
// "tasks", "notes", "links" or "drop", exactly.
Result<std::string> validate_section_type(std::string_view kind);
std::string default_section_name(std::string_view kind);

// Lowercase of the NFKC form; two names are the same when their keys are equal.
std::string canonical_component_key(std::string_view text);

using KeySet = std::unordered_set<std::string>;

// The wanted name, else the name with " 2", " 3", ... (cut to stay within the limit) whose key
// is free.
std::string allocate_box_name(std::string_view name, const KeySet& box_keys,
                              const KeySet& entry_keys);
struct BoxNameSets {
  KeySet box_keys;    // names of the boxes in the root
  KeySet entry_keys;  // "Inbox" and every entry name of the root
};
// Gathers the sets from a canonical root.
Result<BoxNameSets> occupied_box_names(const fs::path& root);

struct SectionNameSets {
  KeySet section_keys;   // names of the box's sections
  KeySet path_keys;      // "box.json", entries of the box folder, the sections' primary paths
  KeySet artifact_keys;  // the five artifact names of each of the box's sections
};
// The sets of a box that does not exist yet: only "box.json" is taken.
SectionNameSets new_box_section_names();
// Marks a section as taken: its name, its primary path and its five artifact names.
void add_section_name(SectionNameSets& sets, std::string_view name, std::string_view kind);
// The wanted name, else the name with " 2", " 3", ... (cut to stay within the limit) that is
// free: its key is no section's, its primary path is not taken, and none of its five artifact
// names is an artifact name of a listed section (a section deleted later moves all five, so two
// sections must never share one).
std::string allocate_section_name(std::string_view name, std::string_view kind,
                                  const SectionNameSets& taken);
// Keys of the five artifact names of every element that is an object with a text "name".
KeySet section_artifact_keys(const std::vector<json::Value>& sections);
// The sets of an existing box, from its folder and its "sections" elements.
Result<SectionNameSets> occupied_section_names_and_paths(const fs::path& box_dir,
                                                         const std::vector<json::Value>& sections);

}  // namespace pelloria::workspace
