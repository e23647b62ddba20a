// Finding a tasks section, the unlocked read, and the locked load and save with photos.
#include <algorithm>

#include <fmt/core.h>

#include "base/fsx.hpp"
#include "base/text.hpp"
#include "section_file/section_file.hpp"
#include "tasks/tasks.hpp"
#include "workspace/listing.hpp"

namespace pelloria::tasks {

// The section's stored name gives three sibling paths in the box folder; for a name "Groceries"
// these are Groceries.json, Groceries.md and Groceries.photos. Each may be absent, but one that
// exists must be a regular file or a real folder, not a link.
Result<TaskSectionRef> resolve_task_section(const fs::path& root, std::string_view box_id,
                                            std::string_view section_id,
                                            const workspace::RootListing* listing) {
  auto found =
      section_file::resolve_section(section_file::TASKS, root, box_id, section_id, listing);
  if (!found) return fail(found.error());
  TaskSectionRef section{
      found->box_dir,
      found->box_dir / (found->name + ".json"),
      found->box_dir / (found->name + ".md"),
      found->box_dir / (found->name + ".photos"),
  };
  if (auto ok = validate_optional_regular_file(section.json_path, "task JSON"); !ok) {
    return fail(ok.error());
  }
  if (auto ok = validate_optional_regular_file(section.legacy_path, "legacy task Markdown"); !ok) {
    return fail(ok.error());
  }
  if (auto ok = validate_optional_directory(section.photos_dir); !ok) return fail(ok.error());
  return section;
}

// Takes no lock and completes no moves, so the list may predate a pending move. `move_pending`
// reports whether any receipt-named entry exists in the box, whichever sections that receipt
// concerns and whatever kind of entry it is.
Result<TaskSectionReadout> read_section_tasks_readonly(const fs::path& root,
                                                       std::string_view box_id,
                                                       std::string_view section_id,
                                                       const workspace::RootListing* listing) {
  auto section = resolve_task_section(root, box_id, section_id, listing);
  if (!section) return fail(section.error());
  auto tasks = read_tasks(*section);
  if (!tasks) return fail(tasks.error());
  auto entries = fsx::list_dir(section->box_dir);
  if (!entries) {
    return fail(workspace::detail::listing_error(
        section->box_dir, entries.error(),
        "cannot inspect task move receipts: ", "cannot inspect task move receipt: "));
  }
  TaskSectionReadout readout{std::move(*tasks), false};
  readout.move_pending = std::any_of(entries->begin(), entries->end(), [](const auto& entry) {
    return is_task_move_receipt_name(entry.name);
  });
  return readout;
}

Result<PoisonMutex::Guard> mutation_lock() {
  // The error message is returned when the lock reports it is poisoned. The guard is held until
  // the calling function returns.
  return TASK_MUTATION_LOCK.lock("task mutation lock is poisoned");
}

// Photos whose names fail the name rule, start with '.', or are not real files are left out
// without error. Only a failure to resolve an existing photo's real path fails the snapshot.
Result<TaskSectionSnapshot> snapshot_with_tasks(const fs::path& photos_dir,
                                                std::vector<TaskItem> tasks) {
  TaskSectionSnapshot snapshot;
  // The set is ordered, so the photos come out sorted by name.
  for (const auto& name : collect_photo_names(tasks)) {
    if (!ensure_component(name, "task photo name") || name.starts_with('.')) continue;
    fs::path path = photos_dir / name;
    if (!fsx::is_real_file(path)) continue;
    auto real = fsx::realpath(path);
    if (!real) {
      return fail(fmt::format("cannot resolve task photo {}: {}", section_file::display(path),
                              fsx::os_error(real.error())));
    }
    snapshot.photos.push_back({name, text::lossy(real->native())});
  }
  snapshot.tasks = std::move(tasks);
  return snapshot;
}

namespace {

// The section found after pending moves ran, and whether they touched its list.
struct AfterMoves {
  TaskSectionRef section;
  bool rewritten = false;  // a completed move rewrote this very section
};

// Finds the section, completes the box's pending task moves, and finds the section again.
Result<AfterMoves> resolve_after_moves(const fs::path& root, std::string_view box_id,
                                       std::string_view section_id) {
  // The first lookup is needed only to learn the box folder. The second runs the file checks again
  // on what recovery left behind.
  auto first = resolve_task_section(root, box_id, section_id);
  if (!first) return fail(first.error());
  auto written = recover_pending_moves(root, box_id, first->box_dir);
  if (!written) return fail(written.error());
  auto section = resolve_task_section(root, box_id, section_id);
  if (!section) return fail(section.error());
  // This is exact path equality. Both lookups build the JSON path from the same canonical box
  // folder and the stored name, so a receipt that wrote this section compares equal.
  bool rewritten =
      std::find(written->begin(), written->end(), section->json_path) != written->end();
  return AfterMoves{std::move(*section), rewritten};
}

// The same rule that validate_task_nodes applies to names inside a task list.
Status check_photo_name(const std::string& name) {
  if (auto ok = ensure_component(name, "task photo name"); !ok) return ok;
  if (name.starts_with('.'))
    return fail(fmt::format("hidden task photo name is reserved: {}", name));
  return {};
}

}  // namespace

Result<TaskSectionSnapshot> load_section_tasks(const fs::path& root, std::string_view box_id,
                                               std::string_view section_id) {
  // Recovery and the read both happen under the lock. A load that follows a recovery simply
  // returns the new state, so `rewritten` is not consulted here.
  auto guard = mutation_lock();
  if (!guard) return fail(guard.error());
  auto moved = resolve_after_moves(root, box_id, section_id);
  if (!moved) return fail(moved.error());
  const TaskSectionRef& section = moved->section;
  auto tasks = read_tasks(section);
  if (!tasks) return fail(tasks.error());
  return snapshot_with_tasks(section.photos_dir, std::move(*tasks));
}

Result<TaskSectionSnapshot> save_section_tasks(const fs::path& root, std::string_view box_id,
                                               std::string_view section_id,
                                               std::vector<TaskItem> tasks,
                                               const std::vector<PendingTaskPhoto>& photos,
                                               const std::vector<std::string>& remove_photos) {
  // All checks, on the list and on the names to add and remove, finish before any file is written,
  // so a rejected save changes nothing on disk.
  auto guard = mutation_lock();
  if (!guard) return fail(guard.error());
  auto moved = resolve_after_moves(root, box_id, section_id);
  if (!moved) return fail(moved.error());
  // The caller built its list from a load made before the desktop app finished moving tasks
  // into or out of this section: writing it would drop what the move just wrote.
  if (moved->rewritten) return fail(std::string(SAVE_RACED_MOVE));
  const TaskSectionRef& section = moved->section;
  IdSet seen;
  if (auto ok = validate_task_nodes(tasks, seen); !ok) return fail(ok.error());
  for (const auto& photo : photos) {
    if (auto ok = check_photo_name(photo.name); !ok) return fail(ok.error());
  }
  for (const auto& name : remove_photos) {
    if (auto ok = check_photo_name(name); !ok) return fail(ok.error());
  }
  // Photos go in before the list that names them, so a reader never sees a missing photo that
  // the list promises.
  if (!photos.empty()) {
    // Only the photos folder itself is created; its parent, the box folder, already exists.
    if (auto ok = ensure_directory(section.photos_dir); !ok) return fail(ok.error());
    for (const auto& photo : photos) {
      if (auto ok = atomic_write(section.photos_dir / photo.name, photo.bytes); !ok) {
        return fail(ok.error());
      }
    }
  }
  if (auto ok = write_tasks(section.json_path, tasks); !ok) return fail(ok.error());
  // Removal comes after the list is written, so the saved list never names a removed photo. A name
  // still used by the new list is kept even when it was asked to go.
  if (!remove_photos.empty()) {
    auto used = collect_photo_names(tasks);
    for (const auto& name : remove_photos) {
      if (!used.contains(name)) remove_regular_file_if_present(section.photos_dir / name);
    }
  }
  // The snapshot is built from the list just saved, not from a fresh read of the file.
  return snapshot_with_tasks(section.photos_dir, std::move(tasks));
}

}  // namespace pelloria::tasks
