#pragma once
// On-disk shape of a workspace: box documents, the group index, section artifact names, the
// creation-time base, and the atomic replacement those documents go through.
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/poison_mutex.hpp"
#include "base/result.hpp"

namespace pelloria::workspace {

namespace fs = std::filesystem;

inline constexpr std::string_view BOX_DOCUMENT = "box.json";
inline constexpr std::string_view GROUP_INDEX = "groups.json";
inline constexpr std::string_view INBOX_FOLDER = "Inbox";
inline constexpr std::string_view WORKSPACE_FOLDER = ".pelloria";

inline constexpr std::string_view KIND_TASKS = "tasks";
inline constexpr std::string_view KIND_NOTES = "notes";
inline constexpr std::string_view KIND_LINKS = "links";
inline constexpr std::string_view KIND_DROP = "drop";

// Seconds from 1970-01-01 to 2001-01-01 00:00:00 UTC, the base of "createdAt".
inline constexpr double REFERENCE_DATE_OFFSET = 978307200.0;

// Held by every change of a box document, the group index or a box's folders. Once a holder
// ends abnormally it stays poisoned; each operation reports that with its own words.
extern PoisonMutex WORKSPACE_MUTATION_LOCK;
inline constexpr const char* GROUP_LOCK_POISONED = "group mutation lock is poisoned";
inline constexpr const char* BOX_LOCK_POISONED = "box mutation lock is poisoned";
inline constexpr const char* SECTION_LOCK_POISONED = "section mutation lock is poisoned";

// Reads box_dir/box.json (a regular file, not through a link) and returns its top-level object.
Result<json::Value> read_box_document(const fs::path& box_dir);
// Writes the document pretty-printed over box_dir/box.json. Callers hold the mutation lock.
Status write_box_document(const fs::path& box_dir, const json::Value& document);
// Replaces the file at `path` with exactly `bytes` through ".<name>.tmp-<uuid>" beside it.
Status atomic_write(const fs::path& path, std::string_view bytes);

// Seconds since 2001-01-01 00:00:00 UTC.
Result<double> reference_date_now();
Result<double> reference_date_at(clock::SystemTime t);

// The primary path of a section: "<name>.json" for tasks and links, the name itself otherwise.
std::string derived_path_name(std::string_view name, std::string_view kind);
// "<name>.md", "<name>.json", "<name>", "<name>.photos", "<name>.images", in this order.
std::array<std::string, 5> section_artifact_names(std::string_view name);

// A copy of the "sections" elements when it is an array, else empty.
std::vector<json::Value> sections_of(const json::Value& document);
// The first object element whose "id" is a text equal to `id`.
std::optional<json::Value> section_entry(const std::vector<json::Value>& sections,
                                         std::string_view id);
// The kinds (any text) whose default section in "defaultSectionIDs" is `section_id`.
std::vector<std::string> default_keys_for_section(const json::Value& document,
                                                  std::string_view section_id);
// "defaultSectionIDs" as the read model sees it: only the four kinds, text ids.
std::map<std::string, std::string> default_section_ids(const json::Value& document);

// Group names of a parsed group index: {"order": [...]}, {"groups": [...]} or a bare array;
// non-empty texts only, in file order, duplicates kept.
std::vector<std::string> group_index_names(const json::Value& index);
// Never fails: any problem gives an empty list.
std::vector<std::string> read_group_index_order(const fs::path& root);
// Writes {"order": names} to root/groups.json.
Status write_group_index_order(const fs::path& root, const std::vector<std::string>& names);

}  // namespace pelloria::workspace
