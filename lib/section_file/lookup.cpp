// Finding a section through the box documents, in the workspace's hinted entry order.
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/fsx.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "section_file/section_file.hpp"
#include "workspace/listing.hpp"
#include "workspace/outline.hpp"

namespace pelloria::section_file {

namespace {

// The box document of a folder, or nothing when the folder is not a readable box.
std::optional<workspace::BoxDocumentView> read_box_document(const fs::path& dir) {
  // Any failure, whether not a real file, unreadable or not JSON, yields nothing, so the caller
  // skips that folder instead of failing the whole search.
  fs::path doc = dir / "box.json";
  if (!fsx::is_real_file(doc)) return std::nullopt;
  auto bytes = fsx::read_file(doc);
  if (!bytes) return std::nullopt;
  auto value = json::parse(*bytes);
  if (!value) return std::nullopt;
  return workspace::view_of(*value);
}

Result<SectionLocation> section_in_box(const Profile& profile, const fs::path& root,
                                       const std::string& entry_name,
                                       const workspace::BoxDocumentView& document,
                                       std::string_view section_id) {
  // Both checks cover a document that is not an object or has a sections value that is not an
  // array, which rules out looking inside a malformed box.
  if (!document.object || !document.sections_array) {
    return fail("box metadata sections must be an array");
  }
  const workspace::SectionEntry* found = nullptr;
  for (const workspace::SectionEntry& entry : document.sections) {
    // An entry's id takes precedence over its name: an entry with id "x" and name "y" matches only
    // "x". The first match wins.
    const std::optional<std::string>& key = entry.id ? entry.id : entry.name;
    if (key && *key == section_id) {
      found = &entry;
      break;
    }
  }
  // The profile's message patterns are formatted at run time with the section id as their one
  // argument.
  if (found == nullptr) return fail(fmt::format(fmt::runtime(profile.not_found), section_id));
  if (!found->type || *found->type != profile.kind) {
    return fail(fmt::format(fmt::runtime(profile.wrong_type), section_id));
  }
  if (!found->name) return fail(std::string(profile.no_name));
  const std::string& section_name = *found->name;
  // The section name becomes a folder name under the box, so it must pass the same component check
  // as the ids.
  if (auto ok = ensure_component(section_name, profile.section_name_label); !ok) {
    return fail(ok.error());
  }
  auto box_dir = canonical_child_directory(root, entry_name, "box");
  if (!box_dir) return fail(box_dir.error());
  return SectionLocation{std::move(*box_dir), section_name};
}

}  // namespace

Result<SectionLocation> resolve_section(const Profile& profile, const fs::path& root,
                                        std::string_view box_id, std::string_view section_id,
                                        const workspace::RootListing* listing) {
  // Both ids are checked as single path components before anything touches the filesystem.
  if (auto ok = ensure_component(box_id, "box id"); !ok) return fail(ok.error());
  if (auto ok = ensure_component(section_id, "section id"); !ok) return fail(ok.error());
  // A listing that already resolved the canonical root is reused, which saves a second lstat and
  // realpath.
  auto canonical_root = listing != nullptr && listing->canonical_root
                            ? Result<fs::path>(*listing->canonical_root)
                            : canonical_directory(root, "workspace");
  if (!canonical_root) return fail(canonical_root.error());

  std::optional<Result<SectionLocation>> found;
  const int err = workspace::visit_root_entries(
      *canonical_root, box_id, listing,
      [&](const fsx::DirEntry& entry, const workspace::ListedDocument* listed) {
        // The entry's own type: a link to a folder is not a box folder.
        if (entry.type != fsx::EntryType::dir) return false;
        // The listing of the same call read this box.json already, with the same checks.
        std::optional<workspace::BoxDocumentView> read;
        if (listed == nullptr) read = read_box_document(*canonical_root / entry.name);
        const workspace::BoxDocumentView* document =
            listed != nullptr ? (listed->regular && listed->view ? &*listed->view : nullptr)
                              : (read ? &*read : nullptr);
        if (document == nullptr) return false;
        // A box matches on its document id; only a document with no id falls back to the folder
        // name. Example: folder "work" whose document id is "b1" matches "b1" but not "work".
        if (document->id ? *document->id != box_id : text::lossy(entry.name) != box_id) {
          return false;
        }
        // The first matching box ends the search even if its section lookup fails; that failure is
        // the result.
        found = section_in_box(profile, *canonical_root, entry.name, *document, section_id);
        return true;
      });
  if (err != 0) {
    return fail(workspace::detail::listing_error(
        *canonical_root, err, "cannot read workspace: ", "cannot inspect workspace entry: "));
  }
  // Every entry was visited without a match, so the box is reported missing.
  if (found) return std::move(*found);
  return fail(fmt::format("box not found: {}", box_id));
}

}  // namespace pelloria::section_file
