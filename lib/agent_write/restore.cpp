/*
 * Puts back what an agent removed or rewrote, as recorded in an undo record. restore takes the
 * write lock check, then sends the record to the restorer for a task, note page, link, note text,
 * section or box. Most restorers first confirm that the recorded box and section still exist and
 * have the expected kind. Each returns already_in_place when the item is already there, and only
 * then writes. Section and box restores bring folders back out of the Trash, so trusted_move and
 * the path helpers first check that each destination lies inside the canonical workspace root and
 * each source lies outside it. Text restores compare page versions so later edits are not
 * overwritten unless the caller asks for that, and in that case the current text is saved as its
 * own undo record first.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent_write/agent_write_internal.hpp"
#include "base/fsx.hpp"
#include "trash/trash.hpp"
#include "workspace/names.hpp"

namespace pelloria::agent_write {

namespace {

constexpr std::string_view BOX_GONE = "its box is no longer in pelloria";
constexpr std::string_view SECTION_GONE = "its section is no longer in its box";
constexpr std::string_view NO_LINK_ID = "the undo record has no link id";
constexpr std::string_view PAGE_GONE = "the note page is no longer in its section";
// Refusal used when the page no longer has the version the agent's rewrite left. It points the
// agent to overwrite_later_edits.
constexpr std::string_view EDITED_SINCE =
    "the page was changed after the agent rewrote it, so its earlier text was not put back. To "
    "bring the earlier text back anyway, call undo again with overwrite_later_edits = true; the "
    "current text can then be undone too";
constexpr std::string_view NO_SECTION_ID = "the undo record does not name a section";
// Returned for each failed path check in the section and box restores, so the message does not say
// which check failed.
constexpr std::string_view OUTSIDE =
    "the undo record points outside the pelloria folder; nothing "
    "was changed";
constexpr std::string_view NOT_THIS_BOX =
    "the folder in the Trash is no longer this box; nothing was changed";

// Notes attached to a restored task that could not go back under its parent.
constexpr std::string_view PARENT_GONE =
    "its parent task is gone, so it is back at the top of the list";
constexpr std::string_view PARENT_TOO_DEEP =
    "its parent task is now nested too deep to hold it, so it is back at the top of the list";

std::string cannot_open_root(int err) {
  return fmt::format("cannot open the pelloria folder: {}", fsx::os_error(err));
}

// Used for lstat or Trash errors other than ENOENT. It points the person to Finder or to Full Disk
// Access.
std::string cannot_open_trash(int err) {
  return fmt::format(
      "pelloria cannot open the macOS Trash ({}); the person can put it back with Finder (Put "
      "Back) or give the agent's app Full Disk Access",
      fsx::os_error(err));
}

// Bundles an outcome with the id of an undo record saved along the way, if any.
Result<Restored> done(RestoreOutcome outcome, std::optional<std::string> saved = std::nullopt) {
  return Restored{std::move(outcome), std::move(saved)};
}

// Component-wise: "/a/bc" does not start with "/a/b".
bool starts_with(const fs::path& path, const fs::path& prefix) {
  // p advances together with q. A prefix with more components than path makes p reach end, and the
  // check fails.
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    // The trailing separator in "/a/b/" gives an empty last component. Skipping it lets "/a/b/"
    // prefix "/a/b/c".
    if (q->empty() && std::next(q) == prefix.end()) break;  // a trailing separator
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}

// Equality is tested as a prefix both ways, so "/a/b" and "/a/b/" count as the same path.
bool same_path(const fs::path& a, const fs::path& b) {
  return starts_with(a, b) && starts_with(b, a);
}

// lstat does not follow the link, so this is true for the link itself. A failed lstat counts as
// not a link.
bool is_link_itself(const fs::path& path) {
  auto st = fsx::lstat(path);
  return st && S_ISLNK(st->st_mode);
}

// The box found by its exact id, readable; refuses as restore words it.
Result<workspace::BoxMeta> find_restore_box(const fs::path& root, std::string_view box_id) {
  auto outline = workspace::outline_readonly(root);
  if (!outline) return fail(outline.error());
  const auto& boxes = outline->boxes;
  // find_box_with would also match by name, so the exact id is checked first. This way only the
  // box whose id was recorded can be reached, and a missing one gets BOX_GONE.
  if (std::none_of(boxes.begin(), boxes.end(), [&](const auto& b) { return b.id == box_id; })) {
    return fail(std::string(BOX_GONE));
  }
  // Still run so that duplicated ids are refused.
  auto box = find_box_with(boxes, box_id, NOTHING_WRITTEN);
  if (!box) return fail(box.error());
  if (auto readable = readable_box(**box); !readable) return fail(readable.error());
  return **box;
}

Result<Restored> restore_task(const fs::path& root, const Undo::Task& r) {
  if (auto place = restore_place(root, r.box_id, r.section_id, "tasks"); !place) {
    return fail(place.error());
  }
  auto loaded = tasks::load_section_tasks(root, r.box_id, r.section_id);
  if (!loaded) return fail(loaded.error());
  auto list = std::move(loaded->tasks);
  // The task is already present, so nothing is written.
  if (find_task(list, r.task.id)) return done(RestoreOutcome::already_in_place());
  // An id from the restored task that is already used elsewhere in the section stops the restore
  // before anything changes.
  if (auto clash = clashing_task_id(list, r.task)) {
    return fail(fmt::format(
        "a task with id {} from it is already elsewhere in this section; nothing was changed",
        *clash));
  }
  auto insert = [](std::vector<tasks::TaskItem>& siblings, std::uint64_t index,
                   tasks::TaskItem task) {
    // The recorded index is clamped to the sibling count. For example, index 7 among 3 siblings
    // inserts at 3, the end.
    const auto at = static_cast<std::size_t>(std::min<std::uint64_t>(index, siblings.size()));
    siblings.insert(siblings.begin() + static_cast<std::ptrdiff_t>(at), std::move(task));
  };
  RestoreOutcome outcome = RestoreOutcome::restored();
  // With no recorded parent, the task goes back at its recorded top-level index. A missing parent,
  // or one too deep, puts it first at the top level instead, with a note.
  if (!r.parent_id) {
    insert(list, r.index, r.task.clone());
  } else if (auto level = task_level(list, *r.parent_id); !level) {
    insert(list, 0, r.task.clone());
    outcome = RestoreOutcome::with_note(std::string(PARENT_GONE));
  } else if (*level + task_height(r.task) > MAX_TASK_LEVEL) {
    insert(list, 0, r.task.clone());
    outcome = RestoreOutcome::with_note(std::string(PARENT_TOO_DEEP));
  } else {
    // find_task_mut finds the parent here, because task_level just found it in this same list.
    insert(find_task_mut(list, *r.parent_id)->subtasks, r.index, r.task.clone());
  }
  // The whole list is saved once, after the single insertion.
  auto saved = tasks::save_section_tasks(root, r.box_id, r.section_id, std::move(list));
  if (!saved) return fail(saved.error());
  return done(std::move(outcome));
}

Result<Restored> restore_page(const fs::path& root, const Undo::NotePage& r) {
  if (auto place = restore_place(root, r.box_id, r.section_id, "notes"); !place) {
    return fail(place.error());
  }
  auto read = notes::read_section_notes_readonly(root, r.box_id, r.section_id);
  if (!read) return fail(read.error());
  // Presence is checked by page id only, so a page with that id counts as in place whatever its
  // text.
  for (const auto& page : read->pages) {
    if (page.id == r.page.page_id) return done(RestoreOutcome::already_in_place());
  }
  auto restored = notes::restore_note_page(root, r.box_id, r.section_id, r.page);
  if (!restored) return fail(restored.error());
  return done(RestoreOutcome::restored());
}

Result<Restored> restore_link(const fs::path& root, const Undo::Link& r) {
  if (auto place = restore_place(root, r.box_id, r.section_id, "links"); !place) {
    return fail(place.error());
  }
  // The link id comes from the stored JSON document. A document that is not an object, or an id
  // that is missing or not a string, is refused before the section is read.
  const json::Value& document = r.link.document;
  if (!document.is_object()) return fail(std::string(NO_LINK_ID));
  auto id = document.find("id");
  if (id == document.end() || !id->is_string()) return fail(std::string(NO_LINK_ID));
  const auto& link_id = id->get_ref<const std::string&>();
  auto listed = links::load_section_links(root, r.box_id, r.section_id);
  if (!listed) return fail(listed.error());
  for (const auto& link : *listed) {
    if (link.id == link_id) return done(RestoreOutcome::already_in_place());
  }
  auto restored = links::restore_section_link(root, r.box_id, r.section_id, r.link);
  if (!restored) return fail(restored.error());
  return done(RestoreOutcome::restored());
}

Result<Restored> restore_text(const fs::path& root, const Undo::NoteText& r,
                              bool overwrite_later_edits, const SaveForUndo& save_for_undo) {
  if (auto place = restore_place(root, r.box_id, r.section_id, "notes"); !place) {
    return fail(place.error());
  }
  auto read = notes::read_section_notes_readonly(root, r.box_id, r.section_id);
  if (!read) return fail(read.error());
  auto page = std::find_if(read->pages.begin(), read->pages.end(),
                           [&](const auto& p) { return p.id == r.page_id; });
  if (page == read->pages.end()) return fail(std::string(PAGE_GONE));
  const std::string& current = page->body;
  // If the page already holds the earlier text, nothing is written, even with
  // overwrite_later_edits set.
  if (current == r.before) return done(RestoreOutcome::already_in_place());
  std::optional<std::string> saved_undo_id;
  // after_version is the version the agent's rewrite left. Any other version means the page was
  // edited since.
  if (agent_version::page_version(current) != r.after_version) {
    if (!overwrite_later_edits) return fail(std::string(EDITED_SINCE));
    // Before later edits are overwritten, the current text becomes its own undo record. Its
    // after_version is the version of the text about to be written, so undoing it later passes
    // this same check.
    Undo later{Undo::NoteText{r.box_id, r.section_id, r.page_id, current,
                              agent_version::page_version(r.before)}};
    // Without a saver, the later edits would be lost for good, so the restore is refused.
    if (!save_for_undo) {
      return fail(
          fmt::format("the current text could not be saved for undo ({}), so it was not replaced",
                      "nothing records it"));
    }
    auto id = save_for_undo(std::move(later));
    if (!id) {
      return fail(fmt::format(
          "the current text could not be saved for undo ({}), so it was not replaced", id.error()));
    }
    saved_undo_id = std::move(*id);
  }
  // current is the expected text. A change after the read makes the store fork, which is reported
  // as a note with the new page id.
  auto written =
      notes::save_note_page_body_as_is(root, r.box_id, r.section_id, r.page_id, r.before, current);
  if (!written) return fail(written.error());
  if (written->forked) {
    return done(RestoreOutcome::with_note(fmt::format(
                    "the page changed at that very moment, so the earlier text was saved as a "
                    "separate new page (id {})",
                    written->page_id)),
                std::move(saved_undo_id));
  }
  return done(RestoreOutcome::restored(), std::move(saved_undo_id));
}

// The parent folder of `original` is this box's own folder.
bool goes_into_box(const fs::path& original, std::string_view box_id) {
  // A path with no relative part, or one that is its own parent, has no box folder above it. Any
  // failure to read or parse box.json, or a different id, counts as false.
  if (!original.has_relative_path() || original.parent_path() == original) return false;
  auto bytes = fsx::read_file(original.parent_path() / "box.json");
  if (!bytes) return false;
  auto document = json::parse(*bytes);
  if (!document || !document->is_object()) return false;
  auto id = document->find("id");
  return id != document->end() && id->is_string() && id->get_ref<const std::string&>() == box_id;
}

Result<Restored> restore_section(const fs::path& root, const Undo& undo, const Undo::Section& r) {
  const auto& receipt = r.receipt;
  // The section id is taken from the whole undo record, not from the receipt.
  auto section_id = undo.deleted_section_id();
  if (!section_id) return fail(std::string(NO_SECTION_ID));
  auto box = find_restore_box(root, receipt.box_id);
  if (!box) return fail(box.error());
  for (const auto& section : box->sections) {
    if (section.id == *section_id) return done(RestoreOutcome::already_in_place());
  }
  std::string name;
  if (auto it = receipt.section.find("name"); it != receipt.section.end() && it->is_string()) {
    name = it->get<std::string>();
  }
  // A live section whose name has the same canonical component key as the deleted one blocks the
  // restore. A receipt without a string name compares as an empty name.
  const std::string name_key = workspace::canonical_component_key(name);
  for (const auto& section : box->sections) {
    if (workspace::canonical_component_key(section.name) == name_key) {
      return fail(fmt::format(
          "a section named \"{}\" is in this box again, so the deleted one cannot come back "
          "without mixing their files; ask the person to rename that section first, then undo "
          "again",
          name));
    }
  }
  // The root is resolved once, so every artifact is checked against the same canonical path.
  auto canonical_root = fsx::realpath(root);
  if (!canonical_root) return fail(cannot_open_root(canonical_root.error()));
  // Every artifact is checked before anything moves, so one bad path leaves the workspace
  // untouched. Each must return into this box's folder, come from below a Trash outside the root,
  // and not be a link itself.
  for (const auto& artifact : receipt.artifacts) {
    const fs::path original(artifact.original);
    const fs::path trashed(artifact.trashed);
    if (!goes_into_box(original, receipt.box_id) ||
        !trusted_move(*canonical_root, original, trashed) || is_link_itself(trashed)) {
      return fail(std::string(OUTSIDE));
    }
  }
  // A trashed artifact that is simply missing (ENOENT) is let through. Any other lstat error means
  // the Trash cannot be read.
  for (const auto& artifact : receipt.artifacts) {
    auto st = fsx::lstat(fs::path(artifact.trashed));
    if (!st && st.error() != ENOENT) return fail(cannot_open_trash(st.error()));
  }
  // The record's own availability check runs last, right before workspace::restore_section puts
  // the section back.
  if (auto reason = undo.unavailable()) return fail(std::move(*reason));
  if (auto put = workspace::restore_section(root, receipt); !put) return fail(put.error());
  return done(RestoreOutcome::restored());
}

Result<Restored> restore_box(const fs::path& root, const Undo::Box& r) {
  auto outline = workspace::outline_readonly(root);
  if (!outline) return fail(outline.error());
  // Matched by exact id only. A box that is already present needs nothing.
  for (const auto& box : outline->boxes) {
    if (box.id == r.box_id) return done(RestoreOutcome::already_in_place());
  }
  auto canonical_root = fsx::realpath(root);
  if (!canonical_root) return fail(cannot_open_root(canonical_root.error()));
  const fs::path original(r.original);
  const fs::path trashed(r.trashed);
  // An empty folder name, as for a path ending in a separator, is refused, and so is a name
  // starting with a dot.
  const std::string folder = original.has_filename() ? original.filename().string() : "";
  if (folder.empty() || folder.front() == '.') return fail(std::string(OUTSIDE));
  // The original's parent must resolve to the root itself, so a box can only come back as a direct
  // child. For example, "<root>/sub/Box" is refused.
  auto parent = fsx::realpath(original.parent_path());
  if (!parent || !same_path(*parent, *canonical_root)) return fail(std::string(OUTSIDE));
  auto st = fsx::lstat(trashed);
  if (!st) {
    if (st.error() == ENOENT) return fail(std::string(NOT_IN_TRASH));
    return fail(cannot_open_trash(st.error()));
  }
  // A link in the Trash would bring its target, not the box, into the workspace.
  if (S_ISLNK(st->st_mode)) return fail(std::string(OUTSIDE));
  if (!trusted_move(*canonical_root, original, trashed)) return fail(std::string(OUTSIDE));
  // The folder is read and moved through the folders opened here, so a link put on its way after
  // the check leads the move nowhere else.
  auto item = trash::find_in_trash(trashed);
  if (!item) {
    return fail(std::string(item.error() == ENOENT ? NOT_IN_TRASH : OUTSIDE));
  }
  // box.json is read through the directory handle opened from the Trash item, so the id checked
  // belongs to the folder that move_out then moves.
  auto box_dir = fsx::open_dir_at(item->dir.get(), item->name, false);
  if (!box_dir) return fail(std::string(NOT_THIS_BOX));
  auto bytes = fsx::read_file_at(box_dir->get(), "box.json");
  if (!bytes) return fail(std::string(NOT_THIS_BOX));
  auto document = json::parse(*bytes);
  if (!document || !document->is_object()) return fail(std::string(NOT_THIS_BOX));
  auto id = document->find("id");
  if (id == document->end() || !id->is_string() || id->get_ref<const std::string&>() != r.box_id) {
    return fail(std::string(NOT_THIS_BOX));
  }
  // The message is built only when a refusal needs it.
  auto occupied = [&] {
    return fmt::format(
        "a folder named \"{}\" is already in the pelloria folder, so the box cannot go back to "
        "its place; ask the person to rename that folder first",
        folder);
  };
  // Any entry at the original path blocks the move, even a dangling link, since lstat does not
  // follow it. EEXIST from move_out covers an entry that appears after this check.
  if (fsx::lstat(original)) return fail(occupied());
  if (int err = trash::move_out(*item, original); err != 0) {
    if (err == EEXIST) return fail(occupied());
    return fail(fmt::format("cannot move the box back from the Trash: {}", fsx::os_error(err)));
  }
  return done(RestoreOutcome::restored());
}

}  // namespace

// Shared by the task, page, link and text restorers. The box must match the exact id and be
// readable, the section must match the exact id, and kind is compared literally, for example
// "notes".
Status restore_place(const fs::path& root, std::string_view box_id, std::string_view section_id,
                     std::string_view kind) {
  auto box = find_restore_box(root, box_id);
  if (!box) return fail(box.error());
  const auto& sections = box->sections;
  auto section = std::find_if(sections.begin(), sections.end(),
                              [&](const auto& s) { return s.id == section_id; });
  if (section == sections.end()) return fail(std::string(SECTION_GONE));
  if (section->kind != kind) {
    return fail(fmt::format("section \"{}\" is no longer a {} section", section->name, kind));
  }
  return {};
}

// Only absolute paths with no ".." component are resolved. A full realpath is tried first, then
// the parent's realpath with the last name appended, so a destination that does not exist yet
// still resolves through its parent.
std::optional<fs::path> real_path(const fs::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  for (const auto& part : path) {
    if (part == "..") return std::nullopt;
  }
  if (auto real = fsx::realpath(path)) return *real;
  if (path.has_filename() && path.parent_path() != path) {
    if (auto parent = fsx::realpath(path.parent_path())) return *parent / path.filename();
  }
  // If neither resolves, the path is returned as given, and the prefix checks then judge it as
  // written.
  return path;
}

bool trusted_move(const fs::path& canonical_root, const fs::path& destination,
                  const fs::path& source) {
  const auto real_destination = real_path(destination);
  const auto real_source = real_path(source);
  if (!real_destination || !real_source) return false;
  // The destination must lie under the canonical root and the source must not, so a move can only
  // bring something from outside into the workspace.
  if (!starts_with(*real_destination, canonical_root) ||
      starts_with(*real_source, canonical_root)) {
    return false;
  }
  // Only from below a Trash's files folder, and with no link on the way from it: a link planted
  // there would bring whatever it leads to into the workspace. A folder missing on the way holds
  // nothing that could be moved.
  auto item = trash::find_in_trash(source);
  // A missing source (ENOENT) passes this check. restore_box then reports it as not in the Trash.
  return item || item.error() == ENOENT;
}

Result<Restored> restore(const fs::path& root, const Undo& record, bool overwrite_later_edits,
                         const SaveForUndo& save_for_undo) {
  // The lock is checked once for every record kind, before dispatch.
  if (auto held = require_write_lock(); !held) return fail(held.error());
  return std::visit(
      [&](const auto& r) -> Result<Restored> {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, Undo::Task>) {
          return restore_task(root, r);
        } else if constexpr (std::is_same_v<R, Undo::NotePage>) {
          return restore_page(root, r);
        } else if constexpr (std::is_same_v<R, Undo::Link>) {
          return restore_link(root, r);
        } else if constexpr (std::is_same_v<R, Undo::Section>) {
          // The section restorer also gets the whole record, for deleted_section_id and
          // unavailable.
          return restore_section(root, record, r);
        } else if constexpr (std::is_same_v<R, Undo::Box>) {
          return restore_box(root, r);
        } else {
          // The last branch takes the remaining alternative, note text, and is the only one that
          // uses overwrite_later_edits and save_for_undo.
          return restore_text(root, r, overwrite_later_edits, save_for_undo);
        }
      },
      record.record);
}

}  // namespace pelloria::agent_write
