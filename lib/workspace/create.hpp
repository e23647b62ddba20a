#pragma once
// Making boxes and sections: free names, creation times, the folders they need, and undoing
// those folders when a later step fails.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "workspace/outline.hpp"

namespace pelloria::workspace {

namespace fs = std::filesystem;

struct CreatedBox {
  std::string id;
  std::string name;               // as allocated, may carry " 2" and so on
  std::vector<Section> sections;  // in the order given
};

// (kind, wanted name) pairs, kinds as stored.
using SectionRequest = std::pair<std::string, std::string>;

Result<CreatedBox> create_box_with_sections(const fs::path& root, std::string_view wanted_name,
                                            const std::vector<SectionRequest>& sections);
Result<Section> create_section(const fs::path& root, std::string_view box_id, std::string_view kind,
                               std::string_view wanted_name);

// Makes sure `path` is a real folder; true when it was created by this call.
Result<bool> prepare_section_directory(const fs::path& path);
// Removes the section folders (newest first) and the box folder when they are empty.
void rollback_new_box(const fs::path& box_dir, const std::vector<fs::path>& created_dirs);
// Removes `path` when `created_now` and it is empty.
void rollback_empty_directory(const fs::path& path, bool created_now);

}  // namespace pelloria::workspace
