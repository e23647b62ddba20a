#pragma once
// Inside the reader: the section reads of one call, all through the stores' read-only calls, and
// the small renderings that several read tools share.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_version/agent_version.hpp"
#include "base/result.hpp"
#include "files/files.hpp"
#include "links/links.hpp"
#include "notes/notes.hpp"
#include "tasks/tasks.hpp"
#include "workspace/outline.hpp"

namespace pelloria::reader::detail {

namespace fs = std::filesystem;

// The workspace of one read call: its root and the root listing taken once for the call, which
// every section read reuses instead of listing the root again.
struct Source {
  const fs::path& root;
  const workspace::RootListing* listing = nullptr;
};

// Lists the workspace for one call, its box documents read on up to `threads` threads (see
// parallel::for_each); `listing` receives the root listing, the box documents it read and the
// canonical root, which the section reads of the call reuse.
Result<workspace::Outline> outline(const fs::path& root, workspace::RootListing& listing,
                                   unsigned threads);

// The box and section that one read names, by id or folded name. `box` and `section` point into
// `outline`, whose vectors keep their elements in place when the record is moved.
struct Located {
  workspace::Outline outline;
  const workspace::BoxMeta* box = nullptr;
  const workspace::Section* section = nullptr;
};
Result<Located> locate(const fs::path& root, workspace::RootListing& listing, std::string_view box,
                       std::string_view section);

Result<std::vector<files::FileMetadata>> files_of(const Source& source,
                                                  const workspace::BoxMeta& box,
                                                  const workspace::Section& section);
Result<tasks::TaskSectionReadout> tasks_of(const Source& source, const workspace::BoxMeta& box,
                                           const workspace::Section& section);
Result<notes::NotesReadout> notes_of(const Source& source, const workspace::BoxMeta& box,
                                     const workspace::Section& section);
Result<std::vector<links::LinkItem>> links_of(const Source& source, const workspace::BoxMeta& box,
                                              const workspace::Section& section);
agent_version::SectionInventory inventory_of(const Source& source, const workspace::BoxMeta& box,
                                             const workspace::Section& section);

// Lines of a text that hold more than white space: "{prefix}  > {line}" each.
void quote_lines(std::string_view text, std::string_view indent, std::vector<std::string>& lines);

}  // namespace pelloria::reader::detail
