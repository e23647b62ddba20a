#pragma once
// File rules shared by the section stores that write (tasks, notes, links): name components are
// checked before any path is built, links are never followed, files are replaced atomically and
// flushed, and a section is found through the box documents of the workspace root. Each store
// passes its own profile, which holds the words of its messages.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/fsx.hpp"
#include "base/result.hpp"

namespace pelloria::workspace {
struct RootListing;
}

namespace pelloria::section_file {

namespace fs = std::filesystem;

// How a store makes sure the folder of a file it writes exists.
enum class Prepare {
  none,          // the folder must exist
  one_level,     // the one missing folder is created; its parent must exist
  with_parents,  // missing parents are created too
};

struct Profile {
  std::string_view kind;                // required section "type"
  std::string_view section_name_label;  // label of the section name
  std::string_view not_found;           // "{}" = section id
  std::string_view wrong_type;          // "{}" = section id
  std::string_view no_name;
  Prepare prepare;
  std::string_view fallback_file_name;  // when the target's name is not UTF-8
  std::string_view temp_create;         // "{}" = system error
  std::string_view temp_write;
  std::string_view temp_flush;
  std::string_view dir_flush;
};

inline constexpr Profile TASKS{
    "tasks",
    "task section name",
    "task section not found: {}",
    "section is not a task section: {}",
    "task section has no name",
    Prepare::one_level,
    "tasks",
    "cannot create task temp file: {}",
    "cannot write task temp file: {}",
    "cannot flush task temp file: {}",
    "cannot flush task directory: {}",
};

inline constexpr Profile NOTES{
    "notes",
    "notes section name",
    "notes section not found: {}",
    "section is not a notes section: {}",
    "notes section has no name",
    Prepare::with_parents,
    "notes",
    "cannot create note temp file: {}",
    "cannot write note temp file: {}",
    "cannot flush note temp file: {}",
    "cannot flush note directory: {}",
};

inline constexpr Profile LINKS{
    "links",
    "links section name",
    "links section not found: {}",
    "section is not a links section: {}",
    "links section has no name",
    Prepare::none,
    "links",
    "cannot create link temp file: {}",
    "cannot write link temp file: {}",
    "cannot flush link temp file: {}",
    "cannot flush link directory: {}",
};

// A path as it appears in messages: its bytes, with invalid UTF-8 replaced by U+FFFD.
std::string display(const fs::path& path);

using fsx::ensure_component;

// The canonical absolute path of a folder that must exist and be a real folder (not a link).
Result<fs::path> canonical_directory(const fs::path& path, std::string_view label);

// The same for the folder `name` (one entry of a listing) inside a folder already canonical: a
// real folder there is its own canonical path, so nothing needs resolving.
Result<fs::path> canonical_child_directory(const fs::path& canonical_parent,
                                           const std::string& name, std::string_view label);

// Succeed when the path is absent or is a regular file (resp. a real folder); links are refused.
Status validate_optional_regular_file(const fs::path& path, std::string_view label);
Status validate_optional_directory(const fs::path& path, std::string_view label);

// Makes sure the path is a real folder, creating it when missing: only this one folder, or
// with its missing parents.
Status ensure_directory(const fs::path& path, bool with_parents);

// Publishes `bytes` at `path`: exclusive temporary file beside it, full sync, one rename, then a
// folder flush whose failure is dropped. The target is unchanged after any failure.
Status atomic_write(const Profile& profile, const fs::path& path, std::string_view bytes);

// Opens the folder and full-syncs it.
Status sync_directory(const Profile& profile, const fs::path& path);

// Removes a regular file and reports every failure, then flushes its folder (dropping that
// failure).
Status remove_regular_file(const Profile& profile, const fs::path& path);
// Removes the path only when it is a regular file; ignores everything else.
void remove_regular_file_if_present(const fs::path& path);

// A section found through the box documents of the workspace.
struct SectionLocation {
  fs::path box_dir;  // canonical box folder
  std::string name;  // the section's "name" exactly as stored (checked as a path component)
};

// Finds the box whose id is `box_id` (the first folder in the workspace's hinted entry order)
// and in it the section `section_id` of the profile's kind. The store then checks its own
// artifacts under `box_dir`. With a listing of the root taken earlier in the same call, the root
// is not listed again.
Result<SectionLocation> resolve_section(const Profile& profile, const fs::path& root,
                                        std::string_view box_id, std::string_view section_id,
                                        const workspace::RootListing* listing = nullptr);

}  // namespace pelloria::section_file
