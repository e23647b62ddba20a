// Finding the box and section an agent names, refusing boxes it must not change, and judging
// the version tokens it copied from a read.
#include <fmt/format.h>

#include "agent_write/agent_write_internal.hpp"
#include "base/text.hpp"
#include "write_lock/write_lock.hpp"

namespace pelloria::agent_write {

namespace {

// Comma-joins ids for the ambiguity messages. An empty list gives an empty string.
std::string join_ids(const std::vector<std::string_view>& ids) {
  std::string out;
  for (std::string_view id : ids) {
    if (!out.empty()) out += ", ";
    out += id;
  }
  return out;
}

}  // namespace

// Reads the process-wide write_lock::HELD flag. The writing entry points call this before they
// read or change the workspace.
Status require_write_lock() {
  if (!write_lock::HELD) return fail(std::string(LOCK_NOT_HELD));
  return {};
}

// The noun used in version error messages. The final return covers a value outside the listed
// enumerators.
std::string_view version_word(VersionKind kind) {
  switch (kind) {
    case VersionKind::task:
      return "task";
    case VersionKind::note_page:
      return "note page";
    case VersionKind::link:
      return "link";
    case VersionKind::section:
      return "section";
    case VersionKind::box:
      return "box";
  }
  return "object";
}

// Names the read tool whose output carries the version token for each kind, so an error can tell
// the agent where to get a fresh token.
std::string_view version_read_tool(VersionKind kind) {
  switch (kind) {
    case VersionKind::note_page:
      return "read_note";
    case VersionKind::box:
      return "list_boxes";
    case VersionKind::task:
    case VersionKind::link:
    case VersionKind::section:
      return "read_section";
  }
  return "read_section";
}

// Folds names for comparison. Invalid UTF-8 is first made valid with text::lossy, so any byte
// string can still be compared.
std::string fold(std::string_view text) {
  if (text::is_valid_utf8(text)) return text::fold(text);
  return text::fold(text::lossy(text));
}

bool same_name(std::string_view a, std::string_view b) {
  return fold(a) == fold(b);
}

// An exact id match wins before any name matching, so a box is always reachable by its id even if
// another box is named that id. Name matching folds both sides. More than one match is refused
// with the ids listed, rather than picking one.
Result<const workspace::BoxMeta*> find_box_unchecked(const std::vector<workspace::BoxMeta>& boxes,
                                                     std::string_view box) {
  const std::string_view wanted = text::trim(box);
  for (const workspace::BoxMeta& candidate : boxes) {
    if (candidate.id == wanted) return &candidate;
  }
  const std::string key = fold(wanted);
  std::vector<const workspace::BoxMeta*> matches;
  for (const workspace::BoxMeta& candidate : boxes) {
    if (fold(candidate.name) == key) matches.push_back(&candidate);
  }
  if (matches.empty()) {
    return fail(
        fmt::format("no box named \"{}\"; call list_boxes to see the boxes (archived ones need "
                    "include_archived = true)",
                    wanted));
  }
  if (matches.size() > 1) {
    std::vector<std::string_view> ids;
    for (const workspace::BoxMeta* m : matches)
      ids.push_back(m->id);
    return fail(fmt::format("several boxes are named \"{}\"; pass an id instead: {}", wanted,
                            join_ids(ids)));
  }
  return matches.front();
}

Result<const workspace::BoxMeta*> find_box_with(const std::vector<workspace::BoxMeta>& boxes,
                                                std::string_view box, std::string_view tail) {
  auto found = find_box_unchecked(boxes, box);
  if (!found) return found;
  // Counts the boxes that carry the found id, even when the box was found by name. Two folders
  // sharing one id are refused, because that id no longer names a single box.
  std::size_t sharing = 0;
  for (const workspace::BoxMeta& candidate : boxes) {
    if (candidate.id == (*found)->id) ++sharing;
  }
  if (sharing > 1) {
    return fail(
        fmt::format("several box folders have id {}; ask the person to fix the copy in Finder. {}",
                    (*found)->id, tail));
  }
  return found;
}

// The internal kind "drop" is shown to the agent as "files". Other kinds pass through unchanged.
std::string_view shown_kind(std::string_view kind) {
  return kind == "drop" ? std::string_view("files") : kind;
}

// Lists the box's sections as "Name (kind)" for the not-found message.
std::string section_list_text(const workspace::BoxMeta& box) {
  std::string out;
  for (const workspace::Section& section : box.sections) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{} ({})", section.name, shown_kind(section.kind));
  }
  return out;
}

// Follows the same order as find_box_unchecked: exact id within this box first, then folded name.
// No match lists the box's sections, and several matches list their ids.
Result<const workspace::Section*> find_section_any(const workspace::BoxMeta& box,
                                                   std::string_view section) {
  const std::string_view wanted = text::trim(section);
  for (const workspace::Section& candidate : box.sections) {
    if (candidate.id == wanted) return &candidate;
  }
  const std::string key = fold(wanted);
  std::vector<const workspace::Section*> matches;
  for (const workspace::Section& candidate : box.sections) {
    if (fold(candidate.name) == key) matches.push_back(&candidate);
  }
  if (matches.empty()) {
    return fail(fmt::format("no section named \"{}\" in box \"{}\"; sections: {}", wanted, box.name,
                            section_list_text(box)));
  }
  if (matches.size() > 1) {
    std::vector<std::string_view> ids;
    for (const workspace::Section* m : matches)
      ids.push_back(m->id);
    return fail(
        fmt::format("several sections are named \"{}\" in box \"{}\"; pass an id instead: {}",
                    wanted, box.name, join_ids(ids)));
  }
  return matches.front();
}

Result<const workspace::Section*> find_section(const workspace::BoxMeta& box,
                                               std::string_view section, std::string_view kind) {
  auto found = find_section_any(box, section);
  if (!found) return found;
  // kind is compared raw, so callers pass the internal word, such as "notes". Only the message
  // goes through shown_kind.
  if ((*found)->kind != kind) {
    return fail(fmt::format("section \"{}\" in box \"{}\" is a {} section, not {}", (*found)->name,
                            box.name, shown_kind((*found)->kind), kind));
  }
  return found;
}

// A box whose box.json is damaged is refused for reading as well as writing.
Status readable_box(const workspace::BoxMeta& box) {
  if (box.damaged) {
    return fail(fmt::format(
        "box \"{}\" is unreadable (its box.json is damaged); fix it in the app first", box.name));
  }
  return {};
}

// Writable means readable and not archived. Damage is reported before archiving.
Status writable_box(const workspace::BoxMeta& box) {
  if (auto readable = readable_box(box); !readable) return readable;
  if (box.archived) {
    return fail(
        fmt::format("box \"{}\" is archived; restore it in the app before adding to it", box.name));
  }
  return {};
}

Target target_of(const workspace::BoxMeta& box, const workspace::Section& section) {
  return Target{box.id, box.name, section.id, section.name};
}

// Order: the outline is read without the lock, then the box is found with its duplicate-id check,
// then writability is checked, then a section of the wanted kind is found. The first failure
// returns, and only the duplicate-id message carries tail.
Result<Target> resolve_target_with(const fs::path& root, std::string_view box,
                                   std::string_view section, std::string_view kind,
                                   std::string_view tail) {
  auto outline = workspace::outline_readonly(root);
  if (!outline) return fail(std::move(outline.error()));
  auto found_box = find_box_with(outline->boxes, box, tail);
  if (!found_box) return fail(std::move(found_box.error()));
  if (auto writable = writable_box(**found_box); !writable)
    return fail(std::move(writable.error()));
  auto found_section = find_section(**found_box, section, kind);
  if (!found_section) return fail(std::move(found_section.error()));
  return target_of(**found_box, **found_section);
}

Result<NotesTarget> resolve_notes_target_with(const fs::path& root, std::string_view box,
                                              std::string_view section, std::string_view tail) {
  auto target = resolve_target_with(root, box, section, "notes", tail);
  if (!target) return fail(std::move(target.error()));
  NotesTarget out;
  // The ids are copied out before target is moved into out, because the move may leave the
  // target's strings empty.
  out.box_id = target->box_id;
  out.section_id = target->section_id;
  out.target = std::move(*target);
  return out;
}

Status require_current_version(VersionKind kind, std::string_view id, std::string_view given,
                               std::string_view current, std::string_view tail) {
  // agent_version::check sorts the given token into current, changed or malformed, and only
  // current passes.
  switch (agent_version::check(given, current)) {
    case agent_version::VersionCheck::current:
      return {};
    case agent_version::VersionCheck::changed:
      return fail(fmt::format(
          "the {} {} changed since you read it; read it again with {} and retry with its new "
          "version. {}",
          version_word(kind), id, version_read_tool(kind), tail));
    // malformed breaks out of the switch, and any value not handled falls through to the same
    // message. That message shows the trimmed token so the agent sees what it sent.
    case agent_version::VersionCheck::malformed:
      break;
  }
  return fail(fmt::format(
      "version must be the v:xxxxxxxx value that {} printed for this {} (got \"{}\"); copy it "
      "from the read. {}",
      version_read_tool(kind), version_word(kind), text::trim(given), tail));
}

}  // namespace pelloria::agent_write
