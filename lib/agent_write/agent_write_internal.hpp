#pragma once
// The helpers behind the agent write engine's operations: the write-lock guard, target lookup and
// version checks, section tokens and counts, the task-tree helpers, the first note page, the
// page label and the trust test of restores. Only the engine and its tests include this header.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_write/agent_write.hpp"
#include "agent_write/link_address.hpp"
#include "base/result.hpp"
#include "tasks/tasks.hpp"
#include "workspace/outline.hpp"

namespace pelloria::agent_write {

// --- Write-lock guard ------------------------------------------------------------------------

// The first step of every changing operation: refuses when this thread does not hold the
// workspace write lock.
Status require_write_lock();

// --- Targets, names and version checks ---------------------------------------------------------

// "task", "note page", "link", "section", "box".
std::string_view version_word(VersionKind kind);
// The read tool that prints the kind's token.
std::string_view version_read_tool(VersionKind kind);

// Name comparison key: white-space runs collapsed and trimmed, NFKC, full lowercase.
std::string fold(std::string_view text);
bool same_name(std::string_view a, std::string_view b);

// The box whose id is the trimmed argument (the first in outline order), else the one box whose
// name folds the same. The result points into `boxes`.
Result<const workspace::BoxMeta*> find_box_unchecked(const std::vector<workspace::BoxMeta>& boxes,
                                                     std::string_view box);
// As find_box_unchecked, then refuses a box whose id another listed box folder shares.
Result<const workspace::BoxMeta*> find_box_with(const std::vector<workspace::BoxMeta>& boxes,
                                                std::string_view box, std::string_view tail);

// The section whose id is the trimmed argument (first in box order, hidden ones included), else
// the one section whose name folds the same. The result points into `box.sections`.
Result<const workspace::Section*> find_section_any(const workspace::BoxMeta& box,
                                                   std::string_view section);
// As find_section_any, and refuses a section whose kind is not `kind`.
Result<const workspace::Section*> find_section(const workspace::BoxMeta& box,
                                               std::string_view section, std::string_view kind);
// "Name (type), ..." with the files kind shown as "files"; empty for a box without sections.
std::string section_list_text(const workspace::BoxMeta& box);
// A section kind as agents see it ("drop" is "files").
std::string_view shown_kind(std::string_view kind);

// Refuses a damaged box, then an archived one.
Status writable_box(const workspace::BoxMeta& box);
// Refuses a damaged box only (deletes of whole boxes and restores).
Status readable_box(const workspace::BoxMeta& box);

Target target_of(const workspace::BoxMeta& box, const workspace::Section& section);

// Lists the workspace and resolves a writable box's section of type `kind`.
Result<Target> resolve_target_with(const fs::path& root, std::string_view box,
                                   std::string_view section, std::string_view kind,
                                   std::string_view tail);

struct NotesTarget {
  Target target;
  std::string box_id;
  std::string section_id;
};
Result<NotesTarget> resolve_notes_target_with(const fs::path& root, std::string_view box,
                                              std::string_view section, std::string_view tail);

// Passes when `given` names the current token; else says what to read again, or what a token
// looks like.
Status require_current_version(VersionKind kind, std::string_view id, std::string_view given,
                               std::string_view current, std::string_view tail);

// --- Section tokens and counts -----------------------------------------------------------------

std::string section_token(const fs::path& root, const workspace::BoxMeta& box,
                          const workspace::Section& section);
std::string box_token(const fs::path& root, const workspace::BoxMeta& box);

// Adds a section's members to the count of its kind, or one unreadable section.
void count_section(ContentCounts& contents, const agent_version::SectionInventory& section);

// --- Task trees --------------------------------------------------------------------------------

// Drops the leading blank lines and the trailing white space; the first kept line keeps its
// indentation. All white space gives the empty text.
std::string_view trimmed_blank_lines(std::string_view text);

struct BuiltTasks {
  std::vector<tasks::TaskItem> items;
  std::vector<CreatedTask> created;
};
// New tasks with fresh ids, trimmed texts and notes; refusals name the task by its label
// ("task 3 > subtask 2").
Result<BuiltTasks> build_tasks(const std::vector<NewTask>& tasks, std::string_view base_label);

std::size_t count_new_tasks(const std::vector<NewTask>& tasks);
std::size_t count_tasks(const std::vector<tasks::TaskItem>& tasks);
// 0 for an empty list, else the largest 1 + depth of a member's subtasks.
std::size_t new_tasks_depth(const std::vector<NewTask>& tasks);
Status check_parent_and_depth(const std::vector<tasks::TaskItem>& tasks,
                              const std::optional<std::string>& parent_id, std::size_t depth);

// Pre-order searches (a task before its subtasks, its subtasks before its next sibling); ids are
// compared byte for byte and the first match wins.
std::optional<std::size_t> find_task_depth(const std::vector<tasks::TaskItem>& tasks,
                                           std::string_view id, std::size_t level);
std::optional<std::size_t> task_level(const std::vector<tasks::TaskItem>& tasks,
                                      std::string_view id);
const tasks::TaskItem* find_task(const std::vector<tasks::TaskItem>& tasks, std::string_view id);
tasks::TaskItem* find_task_mut(std::vector<tasks::TaskItem>& tasks, std::string_view id);
// The first id of the task's subtree (the task first, pre-order) that is already in `tasks`.
std::optional<std::string> clashing_task_id(const std::vector<tasks::TaskItem>& tasks,
                                            const tasks::TaskItem& task);

// Descendants at every depth whose done flag is false.
std::size_t open_descendants(const tasks::TaskItem& task);
// 1 without subtasks, else 1 + the largest height among them.
std::size_t task_height(const tasks::TaskItem& task);

// List-first searches: every member of a list is compared before any subtasks are searched.
struct TaskLocation {
  std::optional<std::string> parent_id;  // none in the top list
  std::size_t index = 0;
  bool operator==(const TaskLocation&) const = default;
};
std::optional<TaskLocation> locate_task(const std::vector<tasks::TaskItem>& tasks,
                                        std::string_view id);
// Takes the task with its subtasks out of its list.
std::optional<tasks::TaskItem> remove_task(std::vector<tasks::TaskItem>& tasks,
                                           std::string_view id);

// --- Boxes, links and notes --------------------------------------------------------------------

// Tasks, Notes, Files and Links, in this order.
std::vector<SectionSpec> default_box_sections();

// The id of the notes section's first page, adding an empty one when it has none.
Result<std::string> first_page_of(const fs::path& root, std::string_view box_id,
                                  std::string_view section_id);

// The refusal of an address, for the agent: which kinds of address work.
std::string unusable_address_message(std::string_view trimmed_address);

// Appends `text` after one empty line; `page_text` is the page as read, handed to the store as
// the text it must still hold.
Result<NoteWritten> append_to_page(const fs::path& root, const Target& target,
                                   std::string_view box_id, std::string_view section_id,
                                   std::string_view page_id, std::string_view page_text,
                                   std::string_view text);

// --- Deletes and restore -----------------------------------------------------------------------

// What the item at `path` is, without following a final link; none when lstat fails.
std::optional<FileId> file_id_of(const fs::path& path);

// True only when lstat finds nothing at the path; any other failure counts as present.
bool missing(const fs::path& path);

inline constexpr std::size_t MAX_LABEL_CHARS = 300;

// A note page's label: its first line that is not blank, trimmed, cut to 300 characters.
std::string page_label(std::string_view body);

// Nothing when the box and section exist, are readable and the section has this kind.
Status restore_place(const fs::path& root, std::string_view box_id, std::string_view section_id,
                     std::string_view kind);

// The path with every link resolved (its parent's, when it does not exist); none for a relative
// path or one with a ".." component.
std::optional<fs::path> real_path(const fs::path& path);

// Whether an item may be moved from `source` to `destination`: the destination inside the
// workspace whose canonical root is given, the source outside it and below a Trash's files
// folder with no link on the way from that folder (trash::find_in_trash).
bool trusted_move(const fs::path& canonical_root, const fs::path& destination,
                  const fs::path& source);

}  // namespace pelloria::agent_write
