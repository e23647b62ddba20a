#pragma once
// The read model: a read-only listing of boxes, sections and groups, the box-folder lookup by
// id, and the cache that remembers which folder holds which box.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/fsx.hpp"
#include "base/json.hpp"
#include "base/poison_mutex.hpp"
#include "base/result.hpp"

namespace pelloria::workspace {

namespace fs = std::filesystem;

struct Section {
  std::optional<double> created_at;  // seconds since 2001-01-01 UTC
  std::string id;
  std::string name;
  std::string kind;  // "tasks", "notes", "links" or "drop"
  bool hidden = false;
};

struct BoxMeta {
  std::string id;
  std::string name;
  std::vector<Section> sections;
  std::optional<std::string> group;
  std::map<std::string, std::string> default_keys;  // kind -> section id
  bool archived = false;
  bool damaged = false;
};

struct Outline {
  std::vector<BoxMeta> boxes;       // in byte order of their folder names
  std::vector<std::string> groups;  // display order
};

// A box document as the read model and the section lookups use it: the members they read, each
// as the last of its key in the text (the one a parsed value keeps); a member that is missing or
// of another type is none (false for the flags).
struct SectionEntry {  // an element of "sections" that is an object
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> type;
  bool hidden = false;               // "hidden" is true
  std::optional<double> created_at;  // "createdAt" is a number

  bool operator==(const SectionEntry&) const = default;
};
struct BoxDocumentView {
  bool object = false;  // the document is an object; nothing below is set otherwise
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> group;
  bool archived = false;                            // "archived" is true
  bool sections_array = false;                      // "sections" is an array
  std::vector<SectionEntry> sections;               // its elements that are objects, in order
  std::map<std::string, std::string> default_keys;  // as default_section_ids reads them

  bool operator==(const BoxDocumentView&) const = default;
};

// The view of a parsed document.
BoxDocumentView view_of(const json::Value& document);
// The view of a document's text; none when json::parse refuses the text. Only the members above
// are kept, so a listing of many documents builds no tree of each.
std::optional<BoxDocumentView> view_of_text(std::string_view text);

// The valid section entries of a box document (those with a text name), in stored order.
std::vector<Section> parse_sections(const json::Value& document);
std::vector<Section> parse_sections(const BoxDocumentView& document);

// Lists the workspace without changing it, the box documents read on several threads; records
// box-folder hints.
Result<Outline> outline_readonly(const fs::path& root);

// What one listing found in an entry's box.json.
struct ListedDocument {
  bool read = false;                    // the listing looked at it (a folder other than "Inbox")
  bool regular = false;                 // a regular file, not a link: the folder is a box folder
  std::optional<std::string> bytes;     // its bytes; none when it could not be read
  std::optional<BoxDocumentView> view;  // none when the bytes are not JSON
};

// The root's entries as one listing saw them, kept for the section reads of the same call so that
// each need not list the root again (a workspace of B boxes would otherwise cost B listings of B
// entries per call), nor read and parse a box.json the listing has already read.
struct RootListing {
  std::vector<fsx::DirEntry> entries;                         // byte order of their names
  std::unordered_map<std::string, std::size_t> first_folder;  // box id -> its first folder
  std::vector<ListedDocument> documents;                      // one per entry
  // The root's canonical path when the call has checked the root (a real folder) and resolved
  // it; the stores then skip doing so for each section.
  std::optional<fs::path> canonical_root;
};

// Sets `listing.canonical_root` when the root is a real folder that resolves; leaves it unset
// otherwise, so that each store call fails with its own message as it would without a listing.
void resolve_listed_root(const fs::path& root, RootListing& listing);

// The same listing, also handing out the root's entries.
Result<Outline> outline_readonly(const fs::path& root, RootListing& listing);

// Runs work(i) for each i below count, in any order and on any threads, and returns when all have
// run.
using ForEach =
    std::function<void(std::size_t count, const std::function<void(std::size_t)>& work)>;

// The same, with the box documents read through `for_each` (the read tools spread them over
// several threads); the result does not depend on how.
Result<Outline> outline_readonly(const fs::path& root, RootListing& listing,
                                 const ForEach& for_each);

// Calls `visit` on the root's entries in root_entries order for this box id until it returns
// true. With a listing the root is not listed again, and the listing's first folder of the id
// stands first: after the listing of the same call, that is the folder the hint names. `visit`
// also gets what the listing read of the entry's box.json (null without a listing). Returns the
// errno of listing the root, or 0.
int visit_root_entries(
    const fs::path& root, std::string_view box_id, const RootListing* listing,
    const std::function<bool(const fsx::DirEntry&, const ListedDocument*)>& visit);

// The root's entries in byte order of their names, with the folder last seen holding this box id
// moved to the front. The error is the errno of listing the root.
std::expected<std::vector<fsx::DirEntry>, int> root_entries(const fs::path& root,
                                                            std::string_view box_id);

// The folder whose box document names this id (the first one, in root_entries order).
Result<fs::path> resolve_box_dir(const fs::path& root, std::string_view box_id);

// The root as an absolute path without links; the root itself must be a real folder.
Result<fs::path> canonical_workspace_root(const fs::path& root);

// Box id -> folder name of the last listing that saw it. Only ever a hint: a wrong or missing
// entry changes the order folders are tried in, never a result.
class BoxDirHints {
 public:
  static constexpr std::size_t LIMIT = 10000;

  // Skipped when the lock is poisoned. Empties the map first when it is full and `id` is new.
  void record(const std::string& id, const std::string& folder);
  // None when nothing is known or the lock is poisoned.
  std::optional<std::string> lookup(std::string_view id);
  // None before the first hint is recorded.
  std::optional<std::size_t> size_for_testing();
  void poison_for_testing() { mutex_.poison_for_testing(); }

 private:
  PoisonMutex mutex_;
  std::optional<std::unordered_map<std::string, std::string>> map_;
};

extern BoxDirHints BOX_DIR_HINTS;

}  // namespace pelloria::workspace
