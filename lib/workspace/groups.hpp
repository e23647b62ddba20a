#pragma once
// Groups: names in the group index, in display order, and the "group" text of their boxes.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace pelloria::workspace {

namespace fs = std::filesystem;

// Adds a group at the end of the index. A name whose key is already there fails with
// "name-taken:" followed by the trimmed name.
Result<std::string> create_group(const fs::path& root, std::string_view wanted_name);

struct GroupMatch {
  std::string name;                     // the trimmed wanted name
  std::optional<std::string> existing;  // the first existing group with the same key
};
Result<GroupMatch> match_existing_group(const std::vector<std::string>& existing,
                                        std::string_view wanted_name);

// Sets the box's "group" (an empty name removes it), checks it on disk, and adds the group to
// the index.
Status set_box_group(const fs::path& root, std::string_view box_id, std::string_view wanted_name);

// Adds `name` at the end of the index unless exactly that text is already there.
Status append_group_to_index(const fs::path& root, const std::string& name);

}  // namespace pelloria::workspace
