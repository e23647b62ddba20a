// The section reads of one read call, with the root listing handed to every store call.
#include "reader/sections.hpp"

#include "agent_write/agent_write.hpp"
#include "base/parallel.hpp"
#include "base/text.hpp"
#include "reader/lookup.hpp"

namespace pelloria::reader::detail {

Result<workspace::Outline> outline(const fs::path& root, workspace::RootListing& listing,
                                   unsigned threads) {
  // The outline read gets a runner that spreads its per-box work over parallel::for_each.
  auto read = workspace::outline_readonly(
      root, listing, [threads](std::size_t count, const std::function<void(std::size_t)>& work) {
        parallel::for_each(count, threads, work);
      });
  // The canonical root is recorded in the listing only after a successful read.
  if (read) workspace::resolve_listed_root(root, listing);
  return read;
}

Result<Located> locate(const fs::path& root, workspace::RootListing& listing, std::string_view box,
                       std::string_view section) {
  // Reads the outline with a thread count of 0, then finds the box, then the section within it;
  // the error of any step is returned unchanged.
  auto read = outline(root, listing, 0);
  if (!read) return std::unexpected(std::move(read.error()));
  // The outline is moved in first, and box and section are set to point into out.outline, the
  // record that is returned.
  Located out{.outline = std::move(*read)};
  auto found_box = find_box(out.outline.boxes, box);
  if (!found_box) return std::unexpected(std::move(found_box.error()));
  out.box = *found_box;
  auto found_section = find_section(*out.box, section);
  if (!found_section) return std::unexpected(std::move(found_section.error()));
  out.section = *found_section;
  return out;
}

Result<std::vector<files::FileMetadata>> files_of(const Source& source,
                                                  const workspace::BoxMeta& box,
                                                  const workspace::Section& section) {
  // Each reader here passes the root, the box and section ids and the Source's listing, which is
  // null when the call shares none.
  return files::list_section_files(source.root, box.id, section.id, source.listing);
}

Result<tasks::TaskSectionReadout> tasks_of(const Source& source, const workspace::BoxMeta& box,
                                           const workspace::Section& section) {
  return tasks::read_section_tasks_readonly(source.root, box.id, section.id, source.listing);
}

Result<notes::NotesReadout> notes_of(const Source& source, const workspace::BoxMeta& box,
                                     const workspace::Section& section) {
  return notes::read_section_notes_readonly(source.root, box.id, section.id, source.listing);
}

Result<std::vector<links::LinkItem>> links_of(const Source& source, const workspace::BoxMeta& box,
                                              const workspace::Section& section) {
  return links::load_section_links(source.root, box.id, section.id, source.listing);
}

agent_version::SectionInventory inventory_of(const Source& source, const workspace::BoxMeta& box,
                                             const workspace::Section& section) {
  // Unlike the readers above, this returns an inventory directly rather than a Result.
  return agent_write::section_inventory(source.root, box, section, source.listing);
}

void quote_lines(std::string_view text, std::string_view indent, std::vector<std::string>& lines) {
  for (std::string_view line : split_lines(text)) {
    // Lines of only white space are dropped; each kept line gets the indent and "  > " in front.
    if (text::trim(line).empty()) continue;
    std::string out(indent);
    out += "  > ";
    out += line;
    lines.push_back(std::move(out));
  }
}

}  // namespace pelloria::reader::detail
