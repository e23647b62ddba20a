// A section's members as tokens and delete totals see them, read through each kind's store.
#include "agent_write/agent_write_internal.hpp"
#include "files/files.hpp"
#include "links/links.hpp"
#include "notes/notes.hpp"
#include "tasks/tasks.hpp"

namespace pelloria::agent_write {

namespace {

// The store's message is dropped: an unreadable section still has a token.
agent_version::Members read_members(const fs::path& root, const workspace::BoxMeta& box,
                                    const workspace::Section& section,
                                    const workspace::RootListing* listing) {
  // The section's kind picks the store to read. A failed read and an unrecognised kind both give
  // no members, and the store's message is dropped. Members of a drop section are file names;
  // members of the other three kinds are ids.
  if (section.kind == "drop") {
    auto listed = files::list_section_files(root, box.id, section.id, listing);
    if (!listed) return std::nullopt;
    return file_members(*listed);
  }
  if (section.kind == "tasks") {
    auto read = tasks::read_section_tasks_readonly(root, box.id, section.id, listing);
    if (!read) return std::nullopt;
    return agent_version::task_ids(read->tasks);
  }
  if (section.kind == "notes") {
    auto read = notes::read_section_notes_readonly(root, box.id, section.id, listing);
    if (!read) return std::nullopt;
    return page_members(*read);
  }
  if (section.kind == "links") {
    auto loaded = links::load_section_links(root, box.id, section.id, listing);
    if (!loaded) return std::nullopt;
    return link_members(*loaded);
  }
  // A section of any other kind has no members, so count_section counts it as unreadable.
  return std::nullopt;
}

}  // namespace

// Keeps the listing's order and takes each file's name rather than an id, so two files only differ
// as members if their names differ.
std::vector<std::string> file_members(const std::vector<files::FileMetadata>& files) {
  std::vector<std::string> names;
  names.reserve(files.size());
  for (const files::FileMetadata& file : files)
    names.push_back(file.name);
  return names;
}

std::vector<std::string> page_members(const notes::NotesReadout& notes) {
  std::vector<std::string> ids;
  ids.reserve(notes.pages.size());
  for (const notes::NotePageReadout& page : notes.pages)
    ids.push_back(page.id);
  return ids;
}

std::vector<std::string> link_members(const std::vector<links::LinkItem>& links) {
  std::vector<std::string> ids;
  ids.reserve(links.size());
  for (const links::LinkItem& link : links)
    ids.push_back(link.id);
  return ids;
}

agent_version::SectionInventory section_inventory(const fs::path& root,
                                                  const workspace::BoxMeta& box,
                                                  const workspace::Section& section,
                                                  const workspace::RootListing* listing) {
  // When read_members gives nothing, the inventory still carries the section's id, kind and name,
  // so a token can be made for it.
  return agent_version::SectionInventory{section.id, section.kind, section.name,
                                         read_members(root, box, section, listing)};
}

std::string section_token(const fs::path& root, const workspace::BoxMeta& box,
                          const workspace::Section& section) {
  // Called with no listing argument, so the section's store is read on its own.
  return agent_version::section_version(section_inventory(root, box, section));
}

std::string box_token(const fs::path& root, const workspace::BoxMeta& box) {
  std::vector<agent_version::SectionInventory> sections;
  sections.reserve(box.sections.size());
  for (const workspace::Section& section : box.sections) {
    // Each section of the box is read in box order. A section that cannot be read adds an
    // inventory without members instead of failing the whole token.
    sections.push_back(section_inventory(root, box, section));
  }
  return agent_version::box_version(box.id, box.name, box.group, box.archived, sections);
}

void count_section(ContentCounts& contents, const agent_version::SectionInventory& section) {
  // An unreadable section counts once as unreadable, and none of its members are added to any
  // kind's total.
  if (!section.members) {
    ++contents.unreadable_sections;
    return;
  }
  // For example, a tasks section with three ids adds 3 to contents.tasks. A readable section whose
  // kind is outside these four adds nothing to any total.
  const std::size_t n = section.members->size();
  if (section.kind == "tasks") {
    contents.tasks += n;
  } else if (section.kind == "notes") {
    contents.note_pages += n;
  } else if (section.kind == "links") {
    contents.links += n;
  } else if (section.kind == "drop") {
    contents.files += n;
  }
}

}  // namespace pelloria::agent_write
