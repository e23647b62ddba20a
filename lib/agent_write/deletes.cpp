/*
 * Deletes tasks, links, note pages, sections and whole boxes for an agent. Each operation first
 * requires the write lock, resolves its target and builds a DeletePlan that describes what goes
 * away, with a version token computed from the current state. It refuses unless the caller's
 * version names that token, and refusals up to this point carry NOTHING_DELETED. Only then does it
 * change storage, through the store and the caller's Mover. It returns the plan, the Trash paths
 * of anything moved, and an Undo record with what is needed to bring the item back.
 */
#include <utility>

#include <fmt/format.h>

#include "agent_write/agent_write_internal.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"

namespace pelloria::agent_write {

namespace {

// The refusal for the id the notes store uses for a section still in the single-file format; such
// a page is not deleted here.
constexpr std::string_view LEGACY_SECTION =
    "this notes section is still in the old one-file format; the app converts it when the "
    "section is opened, so open the section in the app first";

// Only valid UTF-8 is trimmed; other input is kept byte for byte, so messages show the id as it
// was passed.
std::string trimmed(std::string_view text) {
  if (!text::is_valid_utf8(text)) return std::string(text);
  return std::string(text::trim(text));
}

// The not-found refusal shared by every lookup step in delete_task.
std::string task_not_found(std::string_view id) {
  return fmt::format(
      "task not found: {}; pass the id of a task in this section (read_section shows it)", id);
}

// Copies the target's box and section fields into a plan. The content counts are left to the
// caller.
DeletePlan plan_in(const Target& target, std::string id, std::string label, std::string version,
                   std::string_view section_kind, VersionKind kind) {
  DeletePlan plan;
  plan.id = std::move(id);
  plan.label = std::move(label);
  plan.box_id = target.box_id;
  plan.box_name = target.box_name;
  plan.version = std::move(version);
  plan.section_id = target.section_id;
  plan.section_name = target.section_name;
  plan.section_kind = std::string(section_kind);
  plan.kind = kind;
  return plan;
}

}  // namespace

// Works on a lossy UTF-8 copy and scans one line at a time. For example, "\n  \n  Shopping list
// \nmilk" gives "Shopping list". An empty body, or one made only of blank lines, gives the empty
// label.
std::string page_label(std::string_view body) {
  const std::string valid = text::lossy(body);
  std::string_view rest = valid;
  while (true) {
    const auto end = rest.find('\n');
    const std::string_view line = text::trim(rest.substr(0, end));
    if (!line.empty()) return std::string(text::first_chars(line, MAX_LABEL_CHARS));
    if (end == std::string_view::npos) return {};
    rest.remove_prefix(end + 1);
  }
}

Result<Deleted> delete_task(const fs::path& root, std::string_view box, std::string_view section,
                            std::string_view task_id, std::string_view version) {
  if (auto held = require_write_lock(); !held) return fail(held.error());
  // The empty check runs after trimming, so an id made only of white space is refused as empty.
  const std::string id = trimmed(task_id);
  if (id.empty())
    return fail(std::string("task_id is empty; pass the id that read_section prints"));
  auto target = resolve_target_with(root, box, section, "tasks", NOTHING_DELETED);
  if (!target) return fail(target.error());
  auto read = tasks::read_section_tasks_readonly(root, target->box_id, target->section_id);
  if (!read) return fail(read.error());
  // This first read is read-only: it only builds the plan and checks the caller's version before
  // the locked load.
  const tasks::TaskItem* seen = find_task(read->tasks, id);
  if (!seen) return fail(task_not_found(id));
  DeletePlan plan = plan_in(*target, id, seen->text, agent_version::task_version(*seen), "tasks",
                            VersionKind::task);
  // Counts subtasks at every depth below the task, so the plan shows everything the delete
  // removes.
  plan.contents.subtasks = count_tasks(seen->subtasks);
  if (auto current =
          require_current_version(VersionKind::task, id, version, plan.version, NOTHING_DELETED);
      !current) {
    return fail(current.error());
  }

  // The locked load is the list that gets saved, so the task is looked up and its version checked
  // again in it.
  auto loaded = tasks::load_section_tasks(root, target->box_id, target->section_id);
  if (!loaded) return fail(loaded.error());
  auto list = std::move(loaded->tasks);
  const tasks::TaskItem* now = find_task(list, id);
  if (!now) return fail(task_not_found(id));
  // The desktop app may have changed the task between the read and the locked load.
  if (auto current = require_current_version(VersionKind::task, id, version,
                                             agent_version::task_version(*now), NOTHING_DELETED);
      !current) {
    return fail(current.error());
  }
  // The location is taken before the removal so the undo record can put the subtree back at the
  // same index of the same list; parent_id is none for a top-level task.
  auto place = locate_task(list, id);
  if (!place) return fail(task_not_found(id));
  auto removed = remove_task(list, id);
  if (!removed) return fail(task_not_found(id));
  // The removed tasks' photos stay: the undo record can bring the tasks back.
  auto saved = tasks::save_section_tasks(root, target->box_id, target->section_id, std::move(list));
  if (!saved) return fail(saved.error());
  Undo undo{Undo::Task{target->box_id, target->section_id, place->parent_id, place->index,
                       std::move(*removed)}};
  return Deleted{std::move(plan), {}, std::move(undo)};
}

Result<Deleted> delete_link(const fs::path& root, std::string_view box, std::string_view section,
                            std::string_view link_id, std::string_view version) {
  if (auto held = require_write_lock(); !held) return fail(held.error());
  const std::string id = trimmed(link_id);
  // A link id must be a UUID. This is checked before the workspace is read.
  if (!uuid::is_uuid(id)) return fail(fmt::format("invalid link id: {}", id));
  auto target = resolve_target_with(root, box, section, "links", NOTHING_DELETED);
  if (!target) return fail(target.error());
  auto listed = links::load_section_links(root, target->box_id, target->section_id);
  if (!listed) return fail(listed.error());
  const links::LinkItem* link = nullptr;
  // The first link with the id byte for byte is the one deleted and described.
  for (const auto& item : *listed) {
    if (item.id == id) {
      link = &item;
      break;
    }
  }
  if (!link) {
    return fail(fmt::format(
        "link not found: {}; pass the id of a link in this section (read_section shows it)", id));
  }
  // The label is the title unless it is blank after trimming; then the URL stands for the link.
  const bool titled = !trimmed(link->title).empty();
  DeletePlan plan = plan_in(*target, id, titled ? link->title : link->url,
                            agent_version::link_version(link->id, link->url, link->title), "links",
                            VersionKind::link);
  if (auto current =
          require_current_version(VersionKind::link, id, version, plan.version, NOTHING_DELETED);
      !current) {
    return fail(current.error());
  }
  // The link store's own undo data is kept inside the Undo record.
  auto removed = links::delete_section_link(root, target->box_id, target->section_id, id);
  if (!removed) return fail(removed.error());
  Undo undo{Undo::Link{target->box_id, target->section_id, std::move(removed->undo)}};
  return Deleted{std::move(plan), {}, std::move(undo)};
}

Result<Deleted> delete_note_page(const fs::path& root, std::string_view box,
                                 std::string_view section, std::string_view page_id,
                                 std::string_view version, const Mover& mover) {
  if (auto held = require_write_lock(); !held) return fail(held.error());
  const std::string id = trimmed(page_id);
  // The single-file id is tested before the UUID check, so it gets its own explanation instead of
  // "invalid note page id".
  if (id == notes::LEGACY_PAGE_ID) return fail(std::string(LEGACY_SECTION));
  if (!uuid::is_uuid(id)) return fail(fmt::format("invalid note page id: {}", id));
  auto target = resolve_notes_target_with(root, box, section, NOTHING_DELETED);
  if (!target) return fail(target.error());
  auto read = notes::read_section_notes_readonly(root, target->box_id, target->section_id);
  if (!read) return fail(read.error());
  const notes::NotePageReadout* page = nullptr;
  std::string ids;
  // Keeps the first page whose id matches, and collects every page id so the not-found refusal can
  // list them.
  for (const auto& p : read->pages) {
    if (!page && p.id == id) page = &p;
    if (!ids.empty()) ids += ", ";
    ids += p.id;
  }
  if (!page) return fail(fmt::format("note page not found: {}; pages: {}", id, ids));
  DeletePlan plan =
      plan_in(target->target, id, page_label(page->body), agent_version::page_version(page->body),
              "notes", VersionKind::note_page);
  if (auto current = require_current_version(VersionKind::note_page, id, version, plan.version,
                                             NOTHING_DELETED);
      !current) {
    return fail(current.error());
  }
  std::vector<fs::path> trashed;
  // Hands each path the store removes to the caller's Mover and records where it landed in the
  // Trash. A Mover failure goes back to the store as a failed Status.
  const notes::PageRemover remover = [&](const fs::path& path) -> Status {
    auto landed = mover(path);
    if (!landed) return fail(landed.error());
    trashed.push_back(std::move(*landed));
    return {};
  };
  // The store compares the stored body with the one read, so a later edit is never thrown away.
  auto removed = notes::delete_note_page_with(root, target->box_id, target->section_id, id,
                                              std::string_view(page->body), remover);
  if (!removed) return fail(removed.error());
  Undo undo{Undo::NotePage{target->box_id, target->section_id, std::move(removed->token)}};
  return Deleted{std::move(plan), std::move(trashed), std::move(undo)};
}

Result<Deleted> delete_section(const fs::path& root, std::string_view box, std::string_view section,
                               std::string_view version, const Mover& mover) {
  if (auto held = require_write_lock(); !held) return fail(held.error());
  auto outline = workspace::outline_readonly(root);
  if (!outline) return fail(outline.error());
  auto found_box = find_box_with(outline->boxes, box, NOTHING_DELETED);
  if (!found_box) return fail(found_box.error());
  const workspace::BoxMeta& meta = **found_box;
  if (auto writable = writable_box(meta); !writable) return fail(writable.error());
  auto found_section = find_section_any(meta, section);
  if (!found_section) return fail(found_section.error());
  const workspace::Section& entry = **found_section;
  // A box must keep at least one section. Hidden sections count here as well, since
  // find_section_any can return them.
  if (meta.sections.size() == 1) {
    return fail(fmt::format(
        "the last section cannot be deleted: box \"{}\" needs at least one section (delete the "
        "whole box instead)",
        meta.name));
  }
  // The section's version is its section_token, and its inventory is counted into the plan, so the
  // agent sees what goes with it.
  DeletePlan plan = plan_in(target_of(meta, entry), entry.id, entry.name,
                            section_token(root, meta, entry), entry.kind, VersionKind::section);
  count_section(plan.contents, section_inventory(root, meta, entry));
  if (auto current = require_current_version(VersionKind::section, entry.id, version, plan.version,
                                             NOTHING_DELETED);
      !current) {
    return fail(current.error());
  }
  auto receipt = workspace::delete_section_with(root, meta.id, entry.id, mover);
  if (!receipt) return fail(receipt.error());
  std::vector<fs::path> trashed;
  std::vector<std::optional<FileId>> ids;
  // Each moved artifact gives its Trash path and the file id found there by lstat without
  // following a final link. That id is none when lstat fails, and the ids are stored in the Undo
  // record next to the receipt.
  for (const auto& artifact : receipt->artifacts) {
    trashed.emplace_back(artifact.trashed);
    ids.push_back(file_id_of(trashed.back()));
  }
  Undo undo{Undo::Section{std::move(*receipt), std::move(ids)}};
  return Deleted{std::move(plan), std::move(trashed), std::move(undo)};
}

Result<Deleted> delete_box(const fs::path& root, std::string_view box, std::string_view version,
                           const Mover& mover) {
  if (auto held = require_write_lock(); !held) return fail(held.error());
  auto outline = workspace::outline_readonly(root);
  if (!outline) return fail(outline.error());
  auto found = find_box_with(outline->boxes, box, NOTHING_DELETED);
  if (!found) return fail(found.error());
  const workspace::BoxMeta& meta = **found;
  // A whole box is refused only when damaged, so an archived box can still be deleted.
  if (auto readable = readable_box(meta); !readable) return fail(readable.error());
  DeletePlan plan;
  plan.id = meta.id;
  plan.label = meta.name;
  plan.box_id = meta.id;
  plan.box_name = meta.name;
  plan.kind = VersionKind::box;
  // The plan gives the number of sections, then adds the members of each section to the counts of
  // its kind.
  plan.contents.sections = meta.sections.size();
  for (const auto& entry : meta.sections) {
    count_section(plan.contents, section_inventory(root, meta, entry));
  }
  plan.version = box_token(root, meta);
  if (auto current = require_current_version(VersionKind::box, meta.id, version, plan.version,
                                             NOTHING_DELETED);
      !current) {
    return fail(current.error());
  }
  std::optional<std::pair<fs::path, fs::path>> moved;
  // Records the path the store moved and where it landed. A later call would replace the earlier
  // pair, since emplace overwrites.
  const workspace::BoxMover box_mover = [&](const fs::path& path) -> Status {
    auto landed = mover(path);
    if (!landed) return fail(landed.error());
    moved.emplace(path, std::move(*landed));
    return {};
  };
  if (auto removed = workspace::delete_box_with(root, meta.id, box_mover); !removed) {
    return fail(removed.error());
  }
  // A delete the store reports as done without ever calling the mover is still a failure, because
  // undo needs the Trash location.
  if (!moved) {
    return fail(
        fmt::format("box \"{}\" was removed, but its place in the Trash is unknown", meta.name));
  }
  // Both paths are kept as lossy UTF-8 text of their native form.
  Undo undo{
      Undo::Box{meta.id, text::lossy(moved->first.native()), text::lossy(moved->second.native())}};
  return Deleted{std::move(plan), {moved->second}, std::move(undo)};
}

}  // namespace pelloria::agent_write
