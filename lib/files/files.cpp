/*
 * Lists the files of a file section of a box in a workspace folder, with metadata for each file.
 * list_section_files resolves the workspace root, or takes the canonical root from an earlier
 * listing. It then finds the box folder whose box document gives the requested id, picks the
 * section by id or name, and lists the section folder's visible regular files. Names follow
 * .order.json first, with the rest sorted case-insensitively after them, and captions from
 * .captions.json attach by name. Missing auxiliary files or a missing section folder count as
 * empty, while any other read or parse error fails the whole call with a message naming the path.
 */
#include "files/files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <utility>

#include <fmt/core.h>

#include "base/fsx.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "workspace/workspace.hpp"

namespace pelloria::files {

namespace {

// Both files live inside the section folder. Their leading dot keeps them out of the file listing
// and out of the names they themselves accept.
constexpr std::string_view ORDER_FILE = ".order.json";
constexpr std::string_view CAPTIONS_FILE = ".captions.json";

std::string shown(const fs::path& path) {
  return text::lossy(path.native());
}

struct KindRow {
  std::string_view kind;
  std::initializer_list<std::string_view> extensions;
};

const std::array<KindRow, 7> KIND_TABLE = {{
    {"markdown", {"md", "mdown", "markdown"}},
    {"image",
     {"png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff", "ico", "svg", "webp", "avif", "heic",
      "heif"}},
    {"video", {"mp4", "mov", "m4v", "avi", "mkv", "mpg", "mpeg", "wmv", "ogv", "webm"}},
    {"audio", {"mp3", "wav", "m4a", "aac", "ogg", "oga", "wma", "aiff", "flac", "opus"}},
    {"archive", {"zip", "tar", "gz", "bz2", "xz", "7z", "rar"}},
    {"pdf", {"pdf"}},
    {"document",
     {"doc", "docx", "xls", "xlsx", "ppt", "pptx", "rtf", "txt", "csv", "json", "pages"}},
}};

// An optional text field: null counts as absent.
Status read_optional_string(const json::Node& value, std::optional<std::string>& out) {
  // Returning success without touching `out` leaves a null field the same as a left-out one. A
  // non-string value fails the record.
  if (value.is_null()) return {};
  auto s = json::read_string(value);
  if (!s) return fail(s.error());
  out = std::move(*s);
  return {};
}

// Optional fields may be left out of an object, but the positional form must hold them all.
template <std::size_t N>
std::array<json::Field, N> fields_for(const json::Node& value,
                                      const std::array<std::string_view, N>& names) {
  std::array<json::Field, N> fields;
  for (std::size_t i = 0; i < N; ++i)
    fields[i] = json::Field{names[i], value.is_array()};
  return fields;
}

Result<SectionDocument> read_section_document(const json::Node& value) {
  SectionDocument section;
  // The callback's index follows the order of these names, so the default branch handles index 2,
  // "type".
  const auto fields = fields_for<3>(value, {"id", "name", "type"});
  auto status = json::read_record(value, "SectionDocument", fields,
                                  [&](std::size_t index, const json::Node& field) -> Status {
                                    switch (index) {
                                      case 0:
                                        return read_optional_string(field, section.id);
                                      case 1:
                                        return read_optional_string(field, section.name);
                                      default:
                                        return read_optional_string(field, section.type);
                                    }
                                  });
  if (!status) return fail(status.error());
  return section;
}

Status read_sections(const json::Node& value, BoxDocument& box) {
  // A null sections value leaves box.sections absent. One bad element fails the whole document,
  // and no partial list is assigned.
  if (value.is_null()) return {};
  if (!value.is_array()) return fail(json::invalid_type(value, "a sequence"));
  std::vector<SectionDocument> sections;
  sections.reserve(value.items.size());
  for (const auto& item : value.items) {
    auto section = read_section_document(item);
    if (!section) return fail(section.error());
    sections.push_back(std::move(*section));
  }
  box.sections = std::move(sections);
  return {};
}

// Reads .order.json or .captions.json; none when the file does not exist.
Result<std::optional<json::Node>> read_auxiliary(const fs::path& path) {
  // lstat keeps a symbolic link named like an auxiliary file from being followed; it is refused as
  // not a regular file. ENOENT is checked again after the read because the file can disappear
  // between the two calls.
  auto st = fsx::lstat(path);
  if (!st) {
    if (st.error() == ENOENT) return std::nullopt;
    return fail(fmt::format("cannot read {}: {}", shown(path), fsx::os_error(st.error())));
  }
  if (!S_ISREG(st->st_mode))
    return fail(fmt::format("cannot read {}: not a regular file", shown(path)));
  auto bytes = fsx::read_file(path);
  if (!bytes) {
    if (bytes.error() == ENOENT) return std::nullopt;
    return fail(fmt::format("cannot read {}: {}", shown(path), fsx::os_error(bytes.error())));
  }
  auto node = json::parse_node(*bytes);
  if (!node) return fail(fmt::format("invalid JSON {}: {}", shown(path), node.error()));
  return std::optional<json::Node>(std::move(*node));
}

// Names in the order or captions files that fail this test are dropped silently rather than
// failing the file. Because of the short-circuit, front() is reached only after ensure_component
// has accepted the name.
bool plain_visible_name(std::string_view name) {
  return ensure_component(name, "file name").has_value() && name.front() != '.';
}

// Takes the lowercased text after the last dot. For example, "a.TAR.GZ" gives "gz", ".bashrc"
// gives "bashrc", and a name with no dot gives "".
std::string extension_of(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  return text::to_lower(name.substr(dot + 1));
}

std::uint64_t modified_ms_of(const struct stat& st) {
  // Times before the epoch clamp to 0. For example, tv_sec 2 with tv_nsec 345678901 gives 2000 +
  // 345 = 2345 ms.
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

struct FoundBox {
  fs::path dir;
  BoxDocument document;
};

// The first folder, in root-entry order, whose box document gives this box id, with that
// document.
Result<FoundBox> find_box_dir(const fs::path& root, std::string_view box_id,
                              const workspace::RootListing* listing) {
  // Returning true from the visitor stops the visit, so the first matching entry wins. `found` is
  // set only on a match.
  std::optional<FoundBox> found;
  const int err = workspace::visit_root_entries(
      root, box_id, listing,
      [&](const fsx::DirEntry& entry, const workspace::ListedDocument* listed) {
        if (entry.type != fsx::EntryType::dir) return false;
        const fs::path dir = root / entry.name;
        const fs::path document_path = dir / workspace::BOX_DOCUMENT;
        // The listing of the same call inspected and read this box.json already.
        const bool readable = listed != nullptr ? listed->regular && listed->bytes.has_value()
                                                : fsx::is_real_file(document_path);
        if (!readable) return false;
        auto document =
            listed != nullptr ? parse_box_document(*listed->bytes) : read_json(document_path);
        // An unreadable or invalid box document is skipped rather than reported, so one broken box
        // does not hide a later match.
        if (!document) return false;
        // A document without an id is matched by its folder name.
        const std::string id = document->id ? *document->id : text::lossy(entry.name);
        if (id != box_id) return false;
        found = FoundBox{dir, std::move(*document)};
        return true;
      });
  // A nonzero value is an errno from reading the root entries. It takes precedence over a box that
  // was already found.
  if (err != 0) {
    return fail(fmt::format("cannot read workspace {}: {}", shown(root), fsx::os_error(err)));
  }
  if (found) return std::move(*found);
  return fail(fmt::format("box not found: {}", box_id));
}

}  // namespace

// The comparison is exact and case-sensitive, so callers pass the lowercased extension, as
// extension_of gives. Anything unmatched is "file".
std::string_view kind_of_extension(std::string_view extension) {
  for (const auto& row : KIND_TABLE) {
    for (auto ext : row.extensions) {
      if (ext == extension) return row.kind;
    }
  }
  return "file";
}

Result<BoxDocument> parse_box_document(std::string_view text) {
  auto node = json::parse_node(text);
  if (!node) return fail(node.error());
  BoxDocument box;
  const auto fields = fields_for<2>(*node, {"id", "sections"});
  auto status = json::read_record(*node, "BoxDocument", fields,
                                  [&](std::size_t index, const json::Node& field) -> Status {
                                    if (index == 0) return read_optional_string(field, box.id);
                                    return read_sections(field, box);
                                  });
  if (!status) return fail(status.error());
  return box;
}

Result<BoxDocument> read_json(const fs::path& path) {
  auto bytes = fsx::read_file(path);
  if (!bytes)
    return fail(fmt::format("cannot read {}: {}", shown(path), fsx::os_error(bytes.error())));
  auto box = parse_box_document(*bytes);
  if (!box) return fail(fmt::format("invalid JSON {}: {}", shown(path), box.error()));
  return box;
}

// Keeps the file's order and any duplicates; ordered_file_names uses only the first occurrence of
// each. A non-array or a non-string item fails the whole file.
Result<std::vector<std::string>> load_order(const fs::path& section_dir) {
  const fs::path path = section_dir / ORDER_FILE;
  auto node = read_auxiliary(path);
  if (!node) return fail(node.error());
  std::vector<std::string> names;
  if (!*node) return names;
  const json::Node& value = **node;
  if (!value.is_array()) {
    return fail(
        fmt::format("invalid JSON {}: {}", shown(path), json::invalid_type(value, "a sequence")));
  }
  for (const auto& item : value.items) {
    auto name = json::read_string(item);
    if (!name) return fail(fmt::format("invalid JSON {}: {}", shown(path), name.error()));
    if (plain_visible_name(*name)) names.push_back(std::move(*name));
  }
  return names;
}

Result<std::map<std::string, std::string>> load_captions(const fs::path& section_dir) {
  const fs::path path = section_dir / CAPTIONS_FILE;
  auto node = read_auxiliary(path);
  if (!node) return fail(node.error());
  std::map<std::string, std::string> captions;
  if (!*node) return captions;
  const json::Node& value = **node;
  if (!value.is_object()) {
    return fail(
        fmt::format("invalid JSON {}: {}", shown(path), json::invalid_type(value, "a map")));
  }
  // A non-string caption fails the whole file, while a caption under a hidden or invalid name is
  // dropped.
  for (const auto& [name, item] : value.members) {
    auto caption = json::read_string(item);
    if (!caption) return fail(fmt::format("invalid JSON {}: {}", shown(path), caption.error()));
    if (plain_visible_name(name)) captions[name] = std::move(*caption);
  }
  return captions;
}

// Sorts by lowercased key, and ties fall back to the original name as the pair's second member.
// For example, "B.txt", "a.txt", "A.txt" gives "A.txt", "a.txt", "B.txt".
void sort_file_names(std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  for (auto& name : names)
    keyed.emplace_back(text::to_lower(text::lossy(name)), std::move(name));
  std::sort(keyed.begin(), keyed.end());
  names.clear();
  for (auto& [key, name] : keyed)
    names.push_back(std::move(name));
}

std::vector<std::string> ordered_file_names(const std::vector<std::string>& listed,
                                            const std::vector<std::string>& order) {
  // The views point into `listed`, which outlives this function's use of them. Ordered names
  // missing from the listing are skipped. For example, listed {c, a, b} with order {b, x, b} gives
  // b, then a and c.
  std::set<std::string_view> remaining(listed.begin(), listed.end());
  std::vector<std::string> result;
  for (const auto& name : order) {
    if (remaining.erase(name) > 0) result.push_back(name);
  }
  // The set's byte order is replaced here by the case-insensitive order of sort_file_names.
  std::vector<std::string> rest(remaining.begin(), remaining.end());
  sort_file_names(rest);
  result.insert(result.end(), std::make_move_iterator(rest.begin()),
                std::make_move_iterator(rest.end()));
  return result;
}

Result<FileMetadata> file_metadata(const fs::path& path, std::optional<std::string> caption,
                                   bool canonical_folder) {
  // lstat makes a symbolic link fail the regular-file test instead of being followed.
  auto st = fsx::lstat(path);
  if (!st)
    return fail(fmt::format("cannot inspect {}: {}", shown(path), fsx::os_error(st.error())));
  if (!S_ISREG(st->st_mode)) return fail(fmt::format("not a regular file: {}", shown(path)));
  // A regular file (not a link) listed in a folder whose path is canonical is its own canonical
  // path: resolving it would read every link of the path again for the same answer.
  auto canonical = canonical_folder ? std::expected<fs::path, int>(path) : fsx::realpath(path);
  if (!canonical) {
    return fail(
        fmt::format("cannot resolve {}: {}", shown(path), fsx::os_error(canonical.error())));
  }
  // The name and path come from the resolved path, so without a canonical folder they describe the
  // link's target folder.
  if (!canonical->has_filename()) return fail(fmt::format("file has no name: {}", shown(path)));
  FileMetadata file;
  file.name = text::lossy(canonical->filename().native());
  file.path = text::lossy(canonical->native());
  file.extension = extension_of(file.name);
  file.kind = std::string(kind_of_extension(file.extension));
  // An empty caption counts the same as no caption.
  if (caption && !caption->empty()) file.caption = std::move(caption);
  file.size = static_cast<std::uint64_t>(st->st_size);
  file.modified_ms = modified_ms_of(*st);
  return file;
}

Result<std::vector<FileMetadata>> list_section_files(const fs::path& root, std::string_view box_id,
                                                     std::string_view section_ref,
                                                     const workspace::RootListing* listing) {
  std::expected<fs::path, int> canonical = fs::path();
  // Reuses the canonical root from the caller's listing, which skips the lstat and realpath of the
  // root.
  if (listing != nullptr && listing->canonical_root) {
    canonical = *listing->canonical_root;
  } else {
    auto root_st = fsx::lstat(root);
    if (!root_st) {
      return fail(fmt::format("cannot inspect workspace {}: {}", shown(root),
                              fsx::os_error(root_st.error())));
    }
    if (!S_ISDIR(root_st->st_mode))
      return fail(fmt::format("workspace is not a directory: {}", shown(root)));
    canonical = fsx::realpath(root);
    if (!canonical) {
      return fail(fmt::format("cannot resolve workspace {}: {}", shown(root),
                              fsx::os_error(canonical.error())));
    }
  }
  // The empty id is checked only after the root, so a bad workspace is reported first.
  if (box_id.empty()) return fail("box id is empty");

  auto found = find_box_dir(*canonical, box_id, listing);
  if (!found) return fail(found.error());
  // These point into `found`, which lives until the function returns.
  const fs::path* box_dir = &found->dir;
  const BoxDocument* document = &found->document;

  const SectionDocument* section = nullptr;
  if (document->sections) {
    for (const auto& candidate : *document->sections) {
      // A section without a name is skipped because the name is its folder. The section is matched
      // by id when it has one, and otherwise by name.
      if (!candidate.name) continue;
      const std::string& ref = candidate.id ? *candidate.id : *candidate.name;
      if (ref == section_ref) {
        section = &candidate;
        break;
      }
    }
  }
  if (section == nullptr) return fail(fmt::format("section not found: {}", section_ref));
  // A section without a type counts as a file section.
  if (section->type && *section->type != workspace::KIND_DROP) {
    return fail(fmt::format("section is not a file section: {}", section_ref));
  }
  // The name is checked as a single path component before it is joined to the box folder.
  if (auto ok = ensure_component(*section->name, "section name"); !ok) return fail(ok.error());

  const fs::path dir = *box_dir / *section->name;
  // When lstat fails, canonical_dir is false, so each file goes through realpath. A missing folder
  // then reaches list_dir, whose ENOENT gives an empty list.
  auto dir_st = fsx::lstat(dir);
  if (dir_st && !S_ISDIR(dir_st->st_mode)) {
    return fail(fmt::format("section path is not a directory: {}", shown(dir)));
  }
  // The root is canonical, and the box folder was listed as a folder (not a link) in it, so the
  // section folder, a real folder, has a canonical path.
  const bool canonical_dir = dir_st.has_value();
  auto entries = fsx::list_dir(dir);
  if (!entries) {
    if (entries.error() == ENOENT) return std::vector<FileMetadata>{};
    return fail(
        fmt::format("cannot read section {}: {}", shown(dir), fsx::os_error(entries.error())));
  }
  std::vector<std::string> listed;
  for (const auto& entry : *entries) {
    // Dot entries, including the two auxiliary files, are skipped. Only entries typed as files are
    // kept, which leaves out folders and links.
    if (entry.name.empty() || entry.name.front() == '.') continue;
    if (entry.type == fsx::EntryType::file) listed.push_back(entry.name);
  }

  // The order file is loaded before the captions file, so a broken order file is the error
  // reported even when both are broken.
  auto order = load_order(dir);
  if (!order) return fail(order.error());
  const std::vector<std::string> names = ordered_file_names(listed, *order);
  auto captions = load_captions(dir);
  if (!captions) return fail(captions.error());

  std::vector<FileMetadata> files;
  files.reserve(names.size());
  for (const auto& name : names) {
    std::optional<std::string> caption;
    if (auto it = captions->find(name); it != captions->end()) caption = it->second;
    auto file = file_metadata(dir / name, std::move(caption), canonical_dir);
    // One file that cannot be inspected or resolved fails the whole listing.
    if (!file) return fail(file.error());
    files.push_back(std::move(*file));
  }
  return files;
}

}  // namespace pelloria::files
