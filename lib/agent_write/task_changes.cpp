// Adding, editing and checking off tasks, and the task-tree helpers the deletes and restores
// share. Checks run on an unlocked read first and again on the list loaded for the save.
#include <fmt/format.h>

#include <algorithm>

#include "agent_write/agent_write_internal.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"

namespace pelloria::agent_write {

namespace {

// True when the text holds neither a line feed nor a carriage return; task text must pass this,
// while notes may span lines.
bool is_one_line(std::string_view text) {
  return text.find_first_of("\n\r") == std::string_view::npos;
}

std::string task_not_found(std::string_view id) {
  return fmt::format(
      "task not found: {}; pass the id of a task in this section (read_section shows it)", id);
}

constexpr std::string_view EMPTY_TASK_ID = "task_id is empty; pass the id that read_section prints";

// Depth-first and pre-order: a task is tested before its subtasks, and its whole subtree before
// its next sibling, so the first match in document order wins. The same template serves const and
// mutable lists, and the pointer's constness follows the list's.
template <class List>
auto* find_in(List& tasks, std::string_view id) {
  for (auto& task : tasks) {
    if (task.id == id) return &task;
    if (auto* found = find_in(task.subtasks, id)) return found;
  }
  // The cast gives every return the same type so that `auto` can be deduced; decltype does not
  // evaluate front(), so an empty list is fine and simply yields null.
  return static_cast<decltype(&tasks.front())>(nullptr);
}

// Level by level: every task of this list is compared before any subtree is searched, and the
// result names the list's owner (nullopt for the top level) and the index within that list.
std::optional<TaskLocation> locate_in(const std::vector<tasks::TaskItem>& tasks,
                                      const std::optional<std::string>& parent,
                                      std::string_view id) {
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    if (tasks[i].id == id) return TaskLocation{parent, i};
  }
  for (const tasks::TaskItem& member : tasks) {
    if (auto found = locate_in(member.subtasks, member.id, id)) return found;
  }
  return std::nullopt;
}

// Walks `task` and its subtasks in pre-order and returns the first of their ids that already
// occurs anywhere in `tasks`, or nullopt when none does.
std::optional<std::string> first_present(const std::vector<tasks::TaskItem>& tasks,
                                         const tasks::TaskItem& task) {
  if (find_task(tasks, task.id)) return task.id;
  for (const tasks::TaskItem& sub : task.subtasks) {
    if (auto found = first_present(tasks, sub)) return found;
  }
  return std::nullopt;
}

}  // namespace

// --- Texts -------------------------------------------------------------------------------------

std::string_view trimmed_blank_lines(std::string_view text) {
  // Skips whole leading lines that hold only whitespace, so the first real line keeps its
  // indentation, and then cuts trailing whitespace. Example: "\n  \n  a\n b \n\n" skips two lines,
  // leaving "  a\n b \n\n"; the core is "a\n b", and the result is "  a\n b". Text that is all
  // whitespace gives an empty view.
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t feed = text.find('\n', start);
    const std::size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
    if (!text::trim(text.substr(start, end - start)).empty()) break;
    start = end;
  }
  const std::string_view rest = text.substr(start);
  const std::string_view core = text::trim(rest);
  if (core.empty()) return {};
  // core is a view into rest, so its length runs from the start of rest to the end of core.
  return rest.substr(0, static_cast<std::size_t>(core.data() + core.size() - rest.data()));
}

// --- Task-tree helpers -------------------------------------------------------------------------

Result<BuiltTasks> build_tasks(const std::vector<NewTask>& tasks, std::string_view base_label) {
  // Each task gets a fresh v4 id and starts not done, and its note is trimmed at both ends (absent
  // becomes empty). Labels count from 1 and nest, as in "task 2 > subtask 1: text is empty". The
  // first bad task fails the whole build. `created` mirrors the built tree with ids and texts for
  // the reply.
  BuiltTasks built;
  built.items.reserve(tasks.size());
  built.created.reserve(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const NewTask& task = tasks[i];
    const std::string label = fmt::format("{} {}", base_label, i + 1);
    const std::string_view text = text::trim(task.text);
    if (text.empty()) return fail(fmt::format("{}: text is empty", label));
    if (!is_one_line(text)) {
      return fail(fmt::format("{}: text must be one line; put the details into note", label));
    }
    const std::string note = task.note ? std::string(text::trim(*task.note)) : std::string();
    auto subtasks = build_tasks(task.subtasks, fmt::format("{} > subtask", label));
    if (!subtasks) return fail(std::move(subtasks.error()));
    tasks::TaskItem item;
    item.id = uuid::new_v4();
    item.text = std::string(text);
    item.done = false;
    item.note = note;
    item.subtasks = std::move(subtasks->items);
    built.created.push_back(CreatedTask{item.id, item.text, std::move(subtasks->created)});
    built.items.push_back(std::move(item));
  }
  return built;
}

// Counts every task at every level; a task with two subtasks counts 3.
std::size_t count_new_tasks(const std::vector<NewTask>& tasks) {
  std::size_t n = 0;
  for (const NewTask& task : tasks)
    n += 1 + count_new_tasks(task.subtasks);
  return n;
}

std::size_t count_tasks(const std::vector<tasks::TaskItem>& tasks) {
  std::size_t n = 0;
  for (const tasks::TaskItem& task : tasks)
    n += 1 + count_tasks(task.subtasks);
  return n;
}

// Levels in the deepest branch: an empty list is 0, a lone task is 1, and a task with one subtask
// is 2.
std::size_t new_tasks_depth(const std::vector<NewTask>& tasks) {
  std::size_t depth = 0;
  for (const NewTask& task : tasks)
    depth = std::max(depth, 1 + new_tasks_depth(task.subtasks));
  return depth;
}

// A top-level branch is limited by its own depth. Under a parent, the parent's level is added to
// it: a parent at level 2 with a branch 2 deep reaches 4, which must not exceed MAX_TASK_LEVEL. An
// unknown parent fails.
Status check_parent_and_depth(const std::vector<tasks::TaskItem>& tasks,
                              const std::optional<std::string>& parent_id, std::size_t depth) {
  if (!parent_id) {
    if (depth <= MAX_TASK_LEVEL) return {};
    return fail(
        fmt::format("tasks are nested {} levels deep; the most is {}", depth, MAX_TASK_LEVEL));
  }
  const auto level = find_task_depth(tasks, *parent_id, 1);
  if (!level) return fail(task_not_found(*parent_id));
  if (*level + depth <= MAX_TASK_LEVEL) return {};
  return fail(fmt::format(
      "the new tasks would reach level {}, but the most is {}: parent {} is at level {} and the "
      "new branch is {} deep",
      *level + depth, MAX_TASK_LEVEL, *parent_id, *level, depth));
}

// Top-level tasks sit at `level`, and each step down adds 1; the first match in pre-order wins.
std::optional<std::size_t> find_task_depth(const std::vector<tasks::TaskItem>& tasks,
                                           std::string_view id, std::size_t level) {
  for (const tasks::TaskItem& task : tasks) {
    if (task.id == id) return level;
    if (auto found = find_task_depth(task.subtasks, id, level + 1)) return found;
  }
  return std::nullopt;
}

std::optional<std::size_t> task_level(const std::vector<tasks::TaskItem>& tasks,
                                      std::string_view id) {
  return find_task_depth(tasks, id, 1);
}

const tasks::TaskItem* find_task(const std::vector<tasks::TaskItem>& tasks, std::string_view id) {
  return find_in(tasks, id);
}

tasks::TaskItem* find_task_mut(std::vector<tasks::TaskItem>& tasks, std::string_view id) {
  return find_in(tasks, id);
}

std::optional<std::string> clashing_task_id(const std::vector<tasks::TaskItem>& tasks,
                                            const tasks::TaskItem& task) {
  return first_present(tasks, task);
}

// Counts the open tasks below `task` at any depth, not `task` itself; a done child with an open
// grandchild counts 1.
std::size_t open_descendants(const tasks::TaskItem& task) {
  std::size_t n = 0;
  for (const tasks::TaskItem& sub : task.subtasks)
    n += (sub.done ? 0 : 1) + open_descendants(sub);
  return n;
}

// Counts the task itself, so a leaf is 1, whereas new_tasks_depth measures a list and gives 0 for
// an empty one.
std::size_t task_height(const tasks::TaskItem& task) {
  std::size_t height = 0;
  for (const tasks::TaskItem& sub : task.subtasks)
    height = std::max(height, task_height(sub));
  return height + 1;
}

std::optional<TaskLocation> locate_task(const std::vector<tasks::TaskItem>& tasks,
                                        std::string_view id) {
  return locate_in(tasks, std::nullopt, id);
}

// Searches in the same level-by-level order as locate_in, so it takes out the task that
// locate_task reports, with its whole subtree. On a miss the list is left unchanged.
std::optional<tasks::TaskItem> remove_task(std::vector<tasks::TaskItem>& tasks,
                                           std::string_view id) {
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    if (tasks[i].id == id) {
      tasks::TaskItem removed = std::move(tasks[i]);
      tasks.erase(tasks.begin() + static_cast<std::ptrdiff_t>(i));
      return removed;
    }
  }
  for (tasks::TaskItem& member : tasks) {
    if (auto removed = remove_task(member.subtasks, id)) return removed;
  }
  return std::nullopt;
}

// --- Operations --------------------------------------------------------------------------------

Result<AddedTasks> add_tasks(const fs::path& root, std::string_view box, std::string_view section,
                             std::optional<std::string_view> parent_id,
                             const std::vector<NewTask>& tasks) {
  // The write lock is checked before any input is judged.
  if (auto held = require_write_lock(); !held) return fail(std::move(held.error()));
  // A parent id that is blank after trimming means the tasks go to the top level.
  std::optional<std::string> parent;
  if (parent_id) {
    const std::string_view trimmed = text::trim(*parent_id);
    if (!trimmed.empty()) parent = std::string(trimmed);
  }
  if (tasks.empty()) return fail("tasks must not be empty");
  const std::size_t count = count_new_tasks(tasks);
  if (count > MAX_NEW_TASKS) {
    return fail(fmt::format("too many tasks: {} including subtasks (at most {} per call)", count,
                            MAX_NEW_TASKS));
  }
  // Count, text and line checks all finish before the target is resolved or any file is read.
  auto built = build_tasks(tasks, "task");
  if (!built) return fail(std::move(built.error()));
  const std::size_t depth = new_tasks_depth(tasks);

  auto target = resolve_target_with(root, box, section, "tasks", NOTHING_WRITTEN);
  if (!target) return fail(std::move(target.error()));

  // The parent and depth check runs on an unlocked read first, then again on the list loaded for
  // the save, since that list is the one written back.
  auto read = tasks::read_section_tasks_readonly(root, target->box_id, target->section_id);
  if (!read) return fail(std::move(read.error()));
  if (auto ok = check_parent_and_depth(read->tasks, parent, depth); !ok) {
    return fail(std::move(ok.error()));
  }

  auto loaded = tasks::load_section_tasks(root, target->box_id, target->section_id);
  if (!loaded) return fail(std::move(loaded.error()));
  if (auto ok = check_parent_and_depth(loaded->tasks, parent, depth); !ok) {
    return fail(std::move(ok.error()));
  }

  std::vector<tasks::TaskItem> list = std::move(loaded->tasks);
  // New tasks go after the parent's existing subtasks.
  if (parent) {
    tasks::TaskItem* under = find_task_mut(list, *parent);
    if (!under) return fail(task_not_found(*parent));
    for (tasks::TaskItem& item : built->items)
      under->subtasks.push_back(std::move(item));
  } else {
    // At the top level the new tasks come first, in the given order, ahead of the existing ones.
    std::vector<tasks::TaskItem> top = std::move(built->items);
    top.reserve(top.size() + list.size());
    for (tasks::TaskItem& item : list)
      top.push_back(std::move(item));
    list = std::move(top);
  }

  auto saved =
      tasks::save_section_tasks(root, target->box_id, target->section_id, std::move(list), {}, {});
  if (!saved) return fail(std::move(saved.error()));
  // The reply carries the created tree and the parent actually used (nullopt for the top level).
  return AddedTasks{std::move(*target), std::move(built->created), std::move(parent)};
}

Result<TaskEdited> edit_task(const fs::path& root, std::string_view box, std::string_view section,
                             std::string_view task_id, std::string_view version,
                             std::optional<std::string_view> text,
                             std::optional<std::string_view> note) {
  if (auto held = require_write_lock(); !held) return fail(std::move(held.error()));
  const std::string id(text::trim(task_id));
  if (id.empty()) return fail(std::string(EMPTY_TASK_ID));
  std::optional<std::string> new_text;
  // Text is judged before the nothing-to-change check, so bad text reports its own error.
  if (text) {
    const std::string_view trimmed = text::trim(*text);
    if (trimmed.empty()) return fail("text is empty");
    if (!is_one_line(trimmed)) return fail("text must be one line; put the details into note");
    new_text = std::string(trimmed);
  }
  if (!text && !note) return fail("nothing to change: pass text, note or both");
  std::optional<std::string> new_note;
  // The note keeps its inner lines and indentation; an empty result is allowed and clears the
  // note.
  if (note) new_note = std::string(trimmed_blank_lines(*note));

  auto target = resolve_target_with(root, box, section, "tasks", NOTHING_WRITTEN);
  if (!target) return fail(std::move(target.error()));

  auto read = tasks::read_section_tasks_readonly(root, target->box_id, target->section_id);
  if (!read) return fail(std::move(read.error()));
  const tasks::TaskItem* seen = find_task(read->tasks, id);
  if (!seen) return fail(task_not_found(id));
  // The caller's version must match the task as read; a mismatch writes nothing.
  const std::string current = agent_version::task_version(*seen);
  if (auto ok = require_current_version(VersionKind::task, id, version, current, NOTHING_WRITTEN);
      !ok) {
    return fail(std::move(ok.error()));
  }

  // The stored note is compared after the same blank-line trimming, so whitespace at its edges
  // alone is not a change. When nothing changes, the reply reports the current state with every
  // flag false, and nothing is loaded or saved.
  const bool text_changes = new_text && *new_text != seen->text;
  const bool note_changes = new_note && *new_note != trimmed_blank_lines(seen->note);
  if (!text_changes && !note_changes) {
    return TaskEdited{std::move(*target), id, seen->text, seen->note, current, false, false, false};
  }

  auto loaded = tasks::load_section_tasks(root, target->box_id, target->section_id);
  if (!loaded) return fail(std::move(loaded.error()));
  tasks::TaskItem* task = find_task_mut(loaded->tasks, id);
  if (!task) return fail(task_not_found(id));
  // The version is checked again on the loaded task, since that copy is the one saved.
  if (auto ok = require_current_version(VersionKind::task, id, version,
                                        agent_version::task_version(*task), NOTHING_WRITTEN);
      !ok) {
    return fail(std::move(ok.error()));
  }
  if (text_changes) task->text = std::move(*new_text);
  if (note_changes) task->note = std::move(*new_note);
  // The version in the reply is recomputed after the edit, so it is the one to pass next time.
  TaskEdited edited{
      std::move(*target), id,           task->text, task->note, agent_version::task_version(*task),
      text_changes,       note_changes, true};

  auto saved = tasks::save_section_tasks(root, edited.target.box_id, edited.target.section_id,
                                         std::move(loaded->tasks), {}, {});
  if (!saved) return fail(std::move(saved.error()));
  return edited;
}

Result<TaskDone> set_task_done(const fs::path& root, std::string_view box, std::string_view section,
                               std::string_view task_id, bool done) {
  // Unlike edit_task, no version is asked for; only the target state matters.
  if (auto held = require_write_lock(); !held) return fail(std::move(held.error()));
  const std::string id(text::trim(task_id));
  if (id.empty()) return fail(std::string(EMPTY_TASK_ID));

  auto target = resolve_target_with(root, box, section, "tasks", NOTHING_WRITTEN);
  if (!target) return fail(std::move(target.error()));

  auto read = tasks::read_section_tasks_readonly(root, target->box_id, target->section_id);
  if (!read) return fail(std::move(read.error()));
  const tasks::TaskItem* seen = find_task(read->tasks, id);
  if (!seen) return fail(task_not_found(id));
  // Already in the asked state: a reply with changed=false and no save. Open descendants are
  // reported either way.
  if (seen->done == done) {
    return TaskDone{std::move(*target),      id,   seen->text, agent_version::task_version(*seen),
                    open_descendants(*seen), done, false};
  }

  auto loaded = tasks::load_section_tasks(root, target->box_id, target->section_id);
  if (!loaded) return fail(std::move(loaded.error()));
  tasks::TaskItem* task = find_task_mut(loaded->tasks, id);
  if (!task) return fail(task_not_found(id));
  // Only this task's flag changes; its subtasks keep their own state.
  task->done = done;
  TaskDone result{std::move(*target),      id,   task->text, agent_version::task_version(*task),
                  open_descendants(*task), done, true};

  auto saved = tasks::save_section_tasks(root, result.target.box_id, result.target.section_id,
                                         std::move(loaded->tasks), {}, {});
  if (!saved) return fail(std::move(saved.error()));
  return result;
}

}  // namespace pelloria::agent_write
