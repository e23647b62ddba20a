// Making boxes and sections for an agent. Once the workspace store has made the box or section it
// stays, whatever fails later: the agent is told what exists so that it does not make it twice.
#include <fmt/format.h>

#include "agent_write/agent_write_internal.hpp"
#include "base/text.hpp"
#include "notes/notes.hpp"
#include "workspace/create.hpp"
#include "workspace/groups.hpp"

namespace pelloria::agent_write {

namespace {

// Builds the refusal used once the box already exists. It names the box's id so that the agent
// goes on with add_section instead of making a duplicate; `what` is the step that failed.
std::string box_created_but(const workspace::CreatedBox& box, std::string_view what) {
  return fmt::format(
      "the box \"{}\" (id {}) was created, but {}; do not call create_box again \xE2\x80\x94 use "
      "add_section or the box id",
      box.name, box.id, what);
}

}  // namespace

// These are the sections used when create_box gets no list. The Files section is stored under the
// kind "drop", which shown_kind presents to agents as "files".
std::vector<SectionSpec> default_box_sections() {
  return {{"Tasks", "tasks"}, {"Notes", "notes"}, {"Files", "drop"}, {"Links", "links"}};
}

// Asks the notes store to make sure the section has a page, then returns the id of the front page
// of the snapshot it hands back. A snapshot that still has no page is reported as a failure, so
// the caller never gets an empty id.
Result<std::string> first_page_of(const fs::path& root, std::string_view box_id,
                                  std::string_view section_id) {
  auto snapshot = notes::ensure_first_note_page(root, box_id, section_id);
  if (!snapshot) return fail(std::move(snapshot.error()));
  if (snapshot->pages.empty()) return fail("the notes section has no page after it was created");
  return snapshot->pages.front().id;
}

Result<CreatedBox> create_box(const fs::path& root, std::string_view name,
                              const std::optional<std::vector<SectionSpec>>& sections,
                              std::optional<std::string_view> group) {
  if (auto held = require_write_lock(); !held) return fail(std::move(held.error()));

  // The trimmed name is sent to the store and later compared with the name the store returns. For
  // example, if "  Trip  " is passed and the store keeps "Trip", name_changed stays false.
  const std::string_view requested = text::trim(name);
  if (requested.empty()) return fail("box name is empty");

  // An absent list means the defaults. A list that is given but empty is refused rather than
  // replaced by the defaults.
  const std::vector<SectionSpec> specs = sections ? *sections : default_box_sections();
  if (specs.empty()) {
    return fail(
        "sections must not be empty: omit it for the default Tasks, Notes, Files and Links, or "
        "list at least one");
  }
  if (specs.size() > MAX_NEW_SECTIONS) {
    return fail(
        fmt::format("too many sections: {} (at most {} per call)", specs.size(), MAX_NEW_SECTIONS));
  }

  // The group is matched before anything is made, so that a bad group name makes nothing.
  std::optional<workspace::GroupMatch> wanted_group;
  // A group that is blank after trimming counts as no group at all.
  if (group && !text::trim(*group).empty()) {
    auto outline = workspace::outline_readonly(root);
    if (!outline) return fail(std::move(outline.error()));
    // The match either names an existing group or carries a name for a new one. A new group is
    // only created after the box exists.
    auto match = workspace::match_existing_group(outline->groups, *group);
    if (!match) return fail(std::move(match.error()));
    wanted_group = std::move(*match);
  }

  std::vector<workspace::SectionRequest> requests;
  requests.reserve(specs.size());
  for (const SectionSpec& spec : specs)
    requests.emplace_back(spec.kind, spec.name);
  // From this call on, the box exists, so every later failure is reported through box_created_but.
  auto made = workspace::create_box_with_sections(root, requested, requests);
  if (!made) return fail(std::move(made.error()));

  CreatedBox result;
  result.id = made->id;
  result.name = made->name;
  result.requested_name = std::string(requested);
  result.name_changed = made->name != requested;

  if (wanted_group) {
    std::string group_name;
    // An existing group is used under its stored name. Otherwise the group is created here, and
    // group_created tells the agent it is new.
    if (wanted_group->existing) {
      group_name = *wanted_group->existing;
    } else {
      auto created = workspace::create_group(root, wanted_group->name);
      if (!created) {
        return fail(box_created_but(
            *made, fmt::format("its group could not be created: {}", created.error())));
      }
      group_name = std::move(*created);
      result.group_created = true;
    }
    if (auto set = workspace::set_box_group(root, made->id, group_name); !set) {
      return fail(box_created_but(
          *made, fmt::format("it could not be put into the group: {}", set.error())));
    }
    result.group = std::move(group_name);
  }

  // Sections are reported in the order the store returns them. Each notes section gets a first
  // page id, so the agent can write to it at once.
  for (const workspace::Section& section : made->sections) {
    CreatedSection created{section.id, section.name, section.kind, std::nullopt};
    if (section.kind == "notes") {
      auto page = first_page_of(root, made->id, section.id);
      if (!page) {
        return fail(box_created_but(
            *made, fmt::format("a first note page could not be added: {}", page.error())));
      }
      created.first_page_id = std::move(*page);
    }
    result.sections.push_back(std::move(created));
  }
  return result;
}

// Looks the box up by id or folded name, refuses a damaged or archived box, and only then asks the
// store for the section. Refusals up to that point carry NOTHING_WRITTEN.
Result<AddedSection> add_section(const fs::path& root, std::string_view box, std::string_view name,
                                 std::string_view kind) {
  if (auto held = require_write_lock(); !held) return fail(std::move(held.error()));

  auto outline = workspace::outline_readonly(root);
  if (!outline) return fail(std::move(outline.error()));
  auto found = find_box_with(outline->boxes, box, NOTHING_WRITTEN);
  if (!found) return fail(std::move(found.error()));
  const workspace::BoxMeta& meta = **found;
  if (auto writable = writable_box(meta); !writable) return fail(std::move(writable.error()));

  auto section = workspace::create_section(root, meta.id, kind, name);
  if (!section) return fail(std::move(section.error()));

  AddedSection result{meta.id, meta.name,
                      CreatedSection{section->id, section->name, section->kind, std::nullopt}};
  // As in create_box, a failed first page does not undo the section; the message names the
  // section's id so it is not made again.
  if (section->kind == "notes") {
    auto page = first_page_of(root, meta.id, section->id);
    if (!page) {
      return fail(fmt::format(
          "the section \"{}\" (id {}) was created, but a first note page could not be added: {}",
          section->name, section->id, page.error()));
    }
    result.section.first_page_id = std::move(*page);
  }
  return result;
}

}  // namespace pelloria::agent_write
