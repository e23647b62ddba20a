// The links store's operations; each runs whole under the store's mutex.
#include <algorithm>

#include <fmt/core.h>

#include "base/text.hpp"
#include "base/uuid.hpp"
#include "links/links.hpp"
#include "section_file/section_file.hpp"

namespace pelloria::links {

// Every public operation below takes this guard first and keeps it until it returns, so no two of
// them run over a links file at the same time in this process. A poisoned mutex comes back as an
// error, not as a lock.
Result<PoisonMutex::Guard> mutation_lock() {
  return LINK_MUTATION_LOCK.lock("link mutation lock is poisoned");
}

Status ensure_component(std::string_view value, std::string_view label) {
  return section_file::ensure_component(value, label);
}

Result<fs::path> canonical_directory(const fs::path& path, std::string_view label) {
  return section_file::canonical_directory(path, label);
}

Status validate_optional_regular_file(const fs::path& path, std::string_view label) {
  return section_file::validate_optional_regular_file(path, label);
}

// Asks section_file to resolve the box and section as the LINKS kind, then names the file after
// the resolved section name. For example, the name "reading" gives box_dir/reading.json.
Result<fs::path> resolve_links_section(const fs::path& root, std::string_view box_id,
                                       std::string_view section_id,
                                       const workspace::RootListing* listing) {
  auto found =
      section_file::resolve_section(section_file::LINKS, root, box_id, section_id, listing);
  if (!found) return fail(found.error());
  fs::path path = found->box_dir / (found->name + ".json");
  // The path is handed back only after validate_optional_regular_file accepts it. Both
  // open_section and every write go through this path.
  if (auto ok = validate_optional_regular_file(path, "link JSON"); !ok) return fail(ok.error());
  return path;
}

namespace {

// Bytes that are not valid UTF-8 are first replaced lossily, so the trimmed result, which is
// stored as a JSON string, is always valid text. Valid input is only trimmed.
std::string trimmed(std::string_view s) {
  if (!text::is_valid_utf8(s)) return std::string(text::trim(text::lossy(s)));
  return std::string(text::trim(s));
}

// Link ids must be UUIDs. Each operation checks this before it opens any file, so a bad id costs
// no file access.
Status check_link_id(std::string_view link_id) {
  if (!uuid::is_uuid(link_id)) return fail(fmt::format("invalid link id: {}", link_id));
  return {};
}

// Linear search in file order that returns end() when nothing matches. A document without a string
// "id" never matches, so it is passed over here rather than rejected.
std::vector<json::Value>::iterator find_link(std::vector<json::Value>& documents,
                                             std::string_view link_id) {
  return std::find_if(documents.begin(), documents.end(), [&](const json::Value& d) {
    auto id = d.find("id");
    return id != d.end() && id->is_string() && id->get_ref<const std::string&>() == link_id;
  });
}

// Resolves the section and reads its links file.
struct Section {
  // The resolved links file that write_and_reload writes back to.
  fs::path path;
  // The file's elements in file order. The undo index of a delete counts positions in this order.
  std::vector<json::Value> documents;
};

// Only load_section_links passes a root listing. The changing operations always resolve afresh.
Result<Section> open_section(const fs::path& root, std::string_view box_id,
                             std::string_view section_id,
                             const workspace::RootListing* listing = nullptr) {
  auto path = resolve_links_section(root, box_id, section_id, listing);
  if (!path) return fail(path.error());
  auto documents = read_documents(*path);
  if (!documents) return fail(documents.error());
  return Section{std::move(*path), std::move(*documents)};
}

// Returns what reload parses from the file after the write, not a view of the in-memory documents.
// A failed write returns its error and skips the reload.
Result<std::vector<LinkItem>> write_and_reload(const Section& section) {
  if (auto ok = write_documents(section.path, section.documents); !ok) return fail(ok.error());
  return reload(section.path);
}

}  // namespace

Result<std::vector<LinkItem>> load_section_links(const fs::path& root, std::string_view box_id,
                                                 std::string_view section_id,
                                                 const workspace::RootListing* listing) {
  // Even this read waits for the mutation lock, so it never runs while another operation here is
  // between reading and writing the file.
  auto guard = mutation_lock();
  if (!guard) return fail(guard.error());
  auto section = open_section(root, box_id, section_id, listing);
  if (!section) return fail(section.error());
  return view(section->documents);
}

Result<std::vector<LinkItem>> add_section_link(const fs::path& root, std::string_view box_id,
                                               std::string_view section_id,
                                               std::string_view link_id, std::string_view url,
                                               std::string_view title) {
  auto guard = mutation_lock();
  if (!guard) return fail(guard.error());
  if (auto ok = check_link_id(link_id); !ok) return fail(ok.error());
  std::string address = trimmed(url);
  // An address of only blanks, such as "   ", trims to empty and is refused before any file is
  // opened.
  if (address.empty()) return fail("a link needs an address");
  auto section = open_section(root, box_id, section_id);
  if (!section) return fail(section.error());
  // Adding an id that is already present writes nothing and returns the current links. The stored
  // url and title are not compared, so a repeated add is a no-op.
  if (find_link(section->documents, link_id) != section->documents.end()) {
    return view(section->documents);
  }
  json::Value link = json::Value::object();
  link["id"] = std::string(link_id);
  link["url"] = std::move(address);
  // The title may trim to empty; only the address is required.
  link["title"] = trimmed(title);
  section->documents.push_back(std::move(link));
  return write_and_reload(*section);
}

Result<std::vector<LinkItem>> update_section_link(const fs::path& root, std::string_view box_id,
                                                  std::string_view section_id,
                                                  std::string_view link_id,
                                                  std::optional<std::string_view> url,
                                                  std::optional<std::string_view> title) {
  auto guard = mutation_lock();
  if (!guard) return fail(guard.error());
  if (auto ok = check_link_id(link_id); !ok) return fail(ok.error());
  // An absent url keeps the stored address. A present url that trims to empty is refused before
  // the file is opened.
  std::optional<std::string> address;
  if (url) {
    address = trimmed(*url);
    if (address->empty()) return fail("a link needs an address");
  }
  auto section = open_section(root, box_id, section_id);
  if (!section) return fail(section.error());
  auto link = find_link(section->documents, link_id);
  // Unlike add, updating an id that is not present is an error.
  if (link == section->documents.end()) return fail(fmt::format("link not found: {}", link_id));
  // Only the fields given are replaced. Every other member of the stored document stays as it was.
  if (address) (*link)["url"] = std::move(*address);
  if (title) (*link)["title"] = trimmed(*title);
  return write_and_reload(*section);
}

Result<LinkDelete> delete_section_link(const fs::path& root, std::string_view box_id,
                                       std::string_view section_id, std::string_view link_id) {
  auto guard = mutation_lock();
  if (!guard) return fail(guard.error());
  if (auto ok = check_link_id(link_id); !ok) return fail(ok.error());
  auto section = open_section(root, box_id, section_id);
  if (!section) return fail(section.error());
  auto link = find_link(section->documents, link_id);
  if (link == section->documents.end()) return fail(fmt::format("link not found: {}", link_id));
  // Records the 0-based position and moves out the whole document, including members this code
  // never reads. For example, deleting the third link records index 2.
  LinkDeleteUndo undo{static_cast<std::uint64_t>(link - section->documents.begin()),
                      std::move(*link)};
  section->documents.erase(link);
  auto links = write_and_reload(*section);
  // If writing fails, the caller gets the error and no undo record.
  if (!links) return fail(links.error());
  return LinkDelete{std::move(*links), std::move(undo)};
}

Result<std::vector<LinkItem>> restore_section_link(const fs::path& root, std::string_view box_id,
                                                   std::string_view section_id,
                                                   const LinkDeleteUndo& undo) {
  auto guard = mutation_lock();
  if (!guard) return fail(guard.error());
  const json::Value& document = undo.document;
  // find is only called on an object. Any other value is refused by the check that follows.
  auto id = document.is_object() ? document.find("id") : document.end();
  if (!document.is_object() || id == document.end() || !id->is_string()) {
    return fail("the deleted link cannot be identified");
  }
  const std::string& link_id = id->get_ref<const std::string&>();
  if (auto ok = check_link_id(link_id); !ok) return fail(ok.error());
  // Written back, a link without an address would make every later read of the file fail.
  auto url = document.find("url");
  if (url == document.end() || !url->is_string()) {
    return fail(fmt::format("the deleted link {} has no address and cannot be restored", link_id));
  }
  auto section = open_section(root, box_id, section_id);
  if (!section) return fail(section.error());
  // If the id is already in the file, restoring writes nothing and returns the current links, so a
  // repeated undo is a no-op.
  if (find_link(section->documents, link_id) != section->documents.end()) {
    return view(section->documents);
  }
  // The recorded position is clamped to the current length. For example, index 5 with 3 links left
  // inserts at 3, the end, instead of past it.
  auto at = std::min<std::uint64_t>(undo.index, section->documents.size());
  section->documents.insert(section->documents.begin() + static_cast<std::ptrdiff_t>(at), document);
  return write_and_reload(*section);
}

}  // namespace pelloria::links
