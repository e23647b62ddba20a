#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/parallel.hpp"
#include "base/text.hpp"
#include "workspace/document.hpp"
#include "workspace/listing.hpp"
#include "workspace/outline.hpp"

namespace pelloria::workspace {

BoxDirHints BOX_DIR_HINTS;

namespace {

constexpr const char* HINTS_POISONED = "box folder hints are poisoned";

std::string shown(const fs::path& path) {
  return text::lossy(path.native());
}

const json::Value* member(const json::Value& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* text_member(const json::Value& object, const char* key) {
  const json::Value* value = member(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// A regular box.json, read without following links and parsed; none when any step fails.
std::optional<json::Value> box_document_of(const fs::path& folder) {
  fs::path path = folder / BOX_DOCUMENT;
  if (!fsx::is_real_file(path)) return std::nullopt;
  auto bytes = fsx::read_file(path);
  if (!bytes) return std::nullopt;
  auto value = json::parse(*bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// The box.json of a folder as the listing sees it, read through the listed root's descriptor.
// One open that follows no link and fails on nothing but a regular file stands for the inspection
// and the read together; only an open that fails for another reason needs the inspection to tell
// an unreadable box document (a damaged box) from no box document.
ListedDocument listed_document(int root_fd, const fs::path& root, const std::string& folder) {
  ListedDocument out;
  out.read = true;
  const std::string name = folder + "/" + std::string(BOX_DOCUMENT);
  auto bytes = fsx::read_file_at(root_fd, name);
  if (!bytes) {
    const int err = bytes.error();
    // Missing, a link, or not a regular file: not a box folder.
    if (err == ENOENT || err == ENOTDIR || err == ELOOP || err == EINVAL || err == EISDIR) {
      return out;
    }
    out.regular = fsx::is_real_file(root / name);
    return out;
  }
  out.regular = true;
  // The parser refuses invalid UTF-8 wherever it stands, as the box document's reading must.
  out.view = view_of_text(*bytes);
  out.bytes = std::move(*bytes);
  return out;
}

BoxMeta box_meta(const std::string& folder, const BoxDocumentView* document) {
  BoxMeta box;
  box.id = folder;
  box.name = folder;
  if (document == nullptr || !document->object) {
    box.damaged = true;
    return box;
  }
  const BoxDocumentView& doc = *document;
  if (doc.id) box.id = *doc.id;
  if (!doc.name) {
    box.damaged = true;
  } else if (!doc.name->empty()) {
    box.name = *doc.name;
  }
  box.sections = parse_sections(doc);
  box.group = doc.group;
  box.default_keys = doc.default_keys;
  box.archived = doc.archived;
  return box;
}

Result<std::vector<std::string>> listed_groups(const fs::path& root,
                                               const std::vector<BoxMeta>& boxes) {
  fs::path path = root / GROUP_INDEX;
  std::vector<std::string> names;
  auto bytes = fsx::read_file(path);
  if (!bytes && bytes.error() != ENOENT) {
    return fail(fmt::format("cannot read the group index at {}: {}", shown(path),
                            fsx::os_error(bytes.error())));
  }
  if (bytes) {
    if (!text::is_valid_utf8(*bytes)) {
      return fail(fmt::format("cannot read the group index at {}: {}", shown(path),
                              "stream did not contain valid UTF-8"));
    }
    auto index = json::parse(*bytes);
    if (!index) {
      return fail(
          fmt::format("cannot parse the group index at {}: {}", shown(path), index.error()));
    }
    names = group_index_names(*index);
  }
  std::unordered_set<std::string> seen(names.begin(), names.end());
  for (const auto& box : boxes) {
    if (box.group && seen.insert(*box.group).second) names.push_back(*box.group);
  }
  return names;
}

}  // namespace

void BoxDirHints::record(const std::string& id, const std::string& folder) {
  auto guard = mutex_.lock(HINTS_POISONED);
  if (!guard) return;
  if (!map_) map_.emplace();
  if (map_->size() >= LIMIT && !map_->contains(id)) map_->clear();
  (*map_)[id] = folder;
}

std::optional<std::string> BoxDirHints::lookup(std::string_view id) {
  auto guard = mutex_.lock(HINTS_POISONED);
  if (!guard || !map_) return std::nullopt;
  auto it = map_->find(std::string(id));
  if (it == map_->end()) return std::nullopt;
  return it->second;
}

std::optional<std::size_t> BoxDirHints::size_for_testing() {
  auto guard = mutex_.lock(HINTS_POISONED);
  if (!guard || !map_) return std::nullopt;
  return map_->size();
}

Result<Outline> outline_readonly(const fs::path& root) {
  // Every change lists the whole workspace to find its target, under the write lock; reading the
  // box documents on several threads keeps that listing from standing alone on a write's path.
  RootListing listing;
  return outline_readonly(root, listing, [](std::size_t count, const auto& work) {
    parallel::for_each(count, 0, work);
  });
}

Result<Outline> outline_readonly(const fs::path& root, RootListing& listing) {
  return outline_readonly(root, listing, [](std::size_t count, const auto& work) {
    for (std::size_t i = 0; i < count; ++i)
      work(i);
  });
}

Result<Outline> outline_readonly(const fs::path& root, RootListing& listing,
                                 const ForEach& for_each) {
  // The box documents are read through the descriptor the root was listed with.
  auto root_fd = fsx::open(root, O_RDONLY | O_DIRECTORY);
  auto entries =
      root_fd ? fsx::scan_dir(root_fd->get())
              : std::expected<std::vector<fsx::DirEntry>, int>(std::unexpected(root_fd.error()));
  if (!entries) {
    return fail(detail::listing_error(
        root, entries.error(), fmt::format("cannot read the workspace folder at {}: ", shown(root)),
        fmt::format("cannot list the workspace folder at {}: ", shown(root))));
  }
  std::stable_sort(entries->begin(), entries->end(),
                   [](const fsx::DirEntry& a, const fsx::DirEntry& b) { return a.name < b.name; });
  listing.first_folder.clear();
  listing.documents.assign(entries->size(), ListedDocument{});
  listing.canonical_root.reset();
  // Each folder's document is read on its own; the hints are recorded afterwards in name order,
  // so that the first folder of an id supplies its hint however the reads were spread.
  std::vector<std::optional<BoxMeta>> metas(entries->size());
  for_each(entries->size(), [&](std::size_t i) {
    const fsx::DirEntry& entry = (*entries)[i];
    if (entry.type != fsx::EntryType::dir) return;
    if (entry.name == INBOX_FOLDER) return;
    ListedDocument& document = listing.documents[i];
    document = listed_document(root_fd->get(), root, entry.name);
    if (document.regular) {
      metas[i] = box_meta(text::lossy(entry.name), document.view ? &*document.view : nullptr);
    }
  });
  Outline outline;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    if (!metas[i]) continue;
    BoxMeta& box = *metas[i];
    if (listing.first_folder.emplace(box.id, i).second) {
      BOX_DIR_HINTS.record(box.id, text::lossy((*entries)[i].name));
    }
    outline.boxes.push_back(std::move(box));
  }
  listing.entries = std::move(*entries);
  auto groups = listed_groups(root, outline.boxes);
  if (!groups) return fail(groups.error());
  outline.groups = std::move(*groups);
  return outline;
}

void resolve_listed_root(const fs::path& root, RootListing& listing) {
  listing.canonical_root.reset();
  if (auto canonical = canonical_workspace_root(root))
    listing.canonical_root = std::move(*canonical);
}

int visit_root_entries(
    const fs::path& root, std::string_view box_id, const RootListing* listing,
    const std::function<bool(const fsx::DirEntry&, const ListedDocument*)>& visit) {
  if (listing == nullptr) {
    auto entries = root_entries(root, box_id);
    if (!entries) return entries.error();
    for (const auto& entry : *entries) {
      if (visit(entry, nullptr)) break;
    }
    return 0;
  }
  const auto document = [&](std::size_t i) -> const ListedDocument* {
    if (i >= listing->documents.size() || !listing->documents[i].read) return nullptr;
    return &listing->documents[i];
  };
  const auto first = listing->first_folder.find(std::string(box_id));
  const std::size_t skip =
      first == listing->first_folder.end() ? listing->entries.size() : first->second;
  if (skip < listing->entries.size() && visit(listing->entries[skip], document(skip))) return 0;
  for (std::size_t i = 0; i < listing->entries.size(); ++i) {
    if (i != skip && visit(listing->entries[i], document(i))) break;
  }
  return 0;
}

std::expected<std::vector<fsx::DirEntry>, int> root_entries(const fs::path& root,
                                                            std::string_view box_id) {
  auto entries = fsx::list_dir(root);
  if (!entries) return std::unexpected(entries.error());
  // Byte order keeps lookups independent of the order the file system happens to list in.
  std::stable_sort(entries->begin(), entries->end(),
                   [](const fsx::DirEntry& a, const fsx::DirEntry& b) { return a.name < b.name; });
  if (auto hinted = BOX_DIR_HINTS.lookup(box_id)) {
    auto it = std::find_if(entries->begin(), entries->end(),
                           [&](const fsx::DirEntry& e) { return text::lossy(e.name) == *hinted; });
    if (it != entries->end()) std::rotate(entries->begin(), it, it + 1);
  }
  return entries;
}

Result<fs::path> resolve_box_dir(const fs::path& root, std::string_view box_id) {
  if (box_id.empty()) return fail("box id is empty");
  auto entries = root_entries(root, box_id);
  if (!entries) {
    return fail(detail::listing_error(
        root, entries.error(), "cannot read workspace: ", "cannot inspect workspace entry: "));
  }
  for (const auto& entry : *entries) {
    if (entry.type != fsx::EntryType::dir) continue;
    fs::path dir = root / entry.name;
    auto document = box_document_of(dir);
    if (!document) continue;
    const std::string* id = document->is_object() ? text_member(*document, "id") : nullptr;
    if (id != nullptr ? *id == box_id : text::lossy(entry.name) == box_id) return dir;
  }
  return fail(fmt::format("box not found: {}", box_id));
}

Result<fs::path> canonical_workspace_root(const fs::path& root) {
  auto st = fsx::lstat(root);
  if (!st) return fail(fmt::format("cannot inspect workspace: {}", fsx::os_error(st.error())));
  if (!S_ISDIR(st->st_mode)) return fail("workspace is not a safe directory");
  auto real = fsx::realpath(root);
  if (!real) return fail(fmt::format("cannot resolve workspace: {}", fsx::os_error(real.error())));
  return std::move(*real);
}

}  // namespace pelloria::workspace
