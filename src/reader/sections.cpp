// The section reads of one read call, with the root listing handed to every store call.
#include "reader/sections.hpp"

#include "agent_write/agent_write.hpp"
#include "base/text.hpp"
#include "reader/lookup.hpp"

namespace pelloria::reader::detail {

Result<workspace::Outline> outline(const fs::path& root, workspace::RootListing& listing) {
  return workspace::outline_readonly(root, listing);
}

Result<std::vector<files::FileMetadata>> files_of(const Source& source,
                                                  const workspace::BoxMeta& box,
                                                  const workspace::Section& section) {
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
  return agent_write::section_inventory(source.root, box, section, source.listing);
}

void quote_lines(std::string_view text, std::string_view indent, std::vector<std::string>& lines) {
  for (std::string_view line : split_lines(text)) {
    if (text::trim(line).empty()) continue;
    std::string out(indent);
    out += "  > ";
    out += line;
    lines.push_back(std::move(out));
  }
}

}  // namespace pelloria::reader::detail
