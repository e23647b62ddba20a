#pragma once
// The files section listing: the visible regular files of a files section folder, in the
// person's order (.order.json) or by name, with kinds, sizes, times and captions. Read-only.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fsx.hpp"
#include "base/result.hpp"

namespace pelloria::workspace {
struct RootListing;
}

namespace pelloria::files {

namespace fs = std::filesystem;

struct FileMetadata {
  std::string name;       // last component of the canonical path
  std::string path;       // canonical absolute path
  std::string extension;  // after the last dot, lowercase; empty without one
  std::string kind;  // "markdown", "image", "video", "audio", "archive", "pdf", "document", "file"
  std::optional<std::string> caption;  // never empty
  std::uint64_t size = 0;
  std::uint64_t modified_ms = 0;  // 0 when unknown or before 1970
};

// Typed views of box.json: unknown keys ignored, null counts as absent, a field of another type
// fails the read, a repeated field is refused, and the positional array form is accepted.
struct SectionDocument {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> type;
};
struct BoxDocument {
  std::optional<std::string> id;
  std::optional<std::vector<SectionDocument>> sections;
};

// With a listing of the root taken earlier in the same call, the root is not listed again and
// the box documents it read are not read again.
Result<std::vector<FileMetadata>> list_section_files(
    const fs::path& root, std::string_view box_id, std::string_view section_ref,
    const workspace::RootListing* listing = nullptr);

using fsx::ensure_component;
// `canonical_folder`: the path's folder is known to be canonical, so a regular file there needs
// no resolving.
Result<FileMetadata> file_metadata(const fs::path& path, std::optional<std::string> caption,
                                   bool canonical_folder = false);
// Reads and parses a box.json as BoxDocument.
Result<BoxDocument> read_json(const fs::path& path);
// The typed view alone; the message is the JSON reader's.
Result<BoxDocument> parse_box_document(std::string_view text);

// The kind of a lowercase extension ("" for none).
std::string_view kind_of_extension(std::string_view extension);
// The names of the section folder's .order.json, and the captions of .captions.json, with the
// names that are not plain visible file names left out.
Result<std::vector<std::string>> load_order(const fs::path& section_dir);
Result<std::map<std::string, std::string>> load_captions(const fs::path& section_dir);
// Order-file names present in `listed` (first occurrence), then the rest by sort_file_names.
std::vector<std::string> ordered_file_names(const std::vector<std::string>& listed,
                                            const std::vector<std::string>& order);
// By the lowercase of the name as UTF-8 bytes, equal lowercase forms by their own bytes.
void sort_file_names(std::vector<std::string>& names);

}  // namespace pelloria::files
