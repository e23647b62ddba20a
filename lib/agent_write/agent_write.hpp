#pragma once
// The agent write engine: every change an agent may make to the workspace, with target
// resolution, version checks and limits. Each changing operation runs on a thread that holds the
// workspace write lock and refuses otherwise; failures are message texts addressed to the agent.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent_version/agent_version.hpp"
#include "agent_write/link_address.hpp"
#include "base/result.hpp"
#include "tasks/tasks.hpp"
#include "workspace/outline.hpp"

namespace pelloria::agent_write {

namespace fs = std::filesystem;

// --- Write-lock guard ------------------------------------------------------------------------

inline constexpr std::string_view LOCK_NOT_HELD =
    "internal error: the workspace write lock is not held";

// The first step of every changing operation: refuses when this thread does not hold the
// workspace write lock.
Status require_write_lock();

// --- Targets, names and version checks ---------------------------------------------------------

// Closing sentences of messages that end an operation before it wrote or deleted anything.
inline constexpr std::string_view NOTHING_WRITTEN = "Nothing was written.";
inline constexpr std::string_view NOTHING_DELETED = "Nothing was deleted.";

// Where a write lands: copies of the listed box's and section's id and name.
struct Target {
  std::string box_id;
  std::string box_name;
  std::string section_id;
  std::string section_name;
  bool operator==(const Target&) const = default;
};

enum class VersionKind { task, note_page, link, section, box };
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

// --- Section inventories and tokens ------------------------------------------------------------

// A section's members as its store lists them; unreadable when the store refuses.
agent_version::SectionInventory section_inventory(const fs::path& root,
                                                  const workspace::BoxMeta& box,
                                                  const workspace::Section& section);
std::string section_token(const fs::path& root, const workspace::BoxMeta& box,
                          const workspace::Section& section);
std::string box_token(const fs::path& root, const workspace::BoxMeta& box);

// Totals of what a delete removes.
struct Contents {
  std::size_t subtasks = 0;
  std::size_t tasks = 0;
  std::size_t note_pages = 0;
  std::size_t links = 0;
  std::size_t files = 0;
  std::size_t sections = 0;
  std::size_t unreadable_sections = 0;
  bool operator==(const Contents&) const = default;
};

// Adds a section's members to the count of its kind, or one unreadable section.
void count_section(Contents& contents, const agent_version::SectionInventory& section);

// --- Task changes ------------------------------------------------------------------------------

inline constexpr std::size_t MAX_NEW_TASKS = 200;
inline constexpr std::size_t MAX_TASK_LEVEL = 4;

struct NewTask {
  std::string text;
  std::vector<NewTask> subtasks;
  std::optional<std::string> note;
};

struct CreatedTask {
  std::string id;
  std::string text;
  std::vector<CreatedTask> subtasks;
  bool operator==(const CreatedTask&) const = default;
};

struct AddedTasks {
  Target target;
  std::vector<CreatedTask> created;
  std::optional<std::string> parent_id;
};

struct TaskEdited {
  Target target;
  std::string task_id;
  std::string text;
  std::string note;
  std::string version;
  bool text_changed = false;
  bool note_changed = false;
  bool changed = false;
};

struct TaskDone {
  Target target;
  std::string task_id;
  std::string text;
  std::string version;
  std::size_t open_descendants = 0;
  bool done = false;
  bool changed = false;
};

// Adds new tasks at the top of the section, or after the subtasks of `parent_id`.
Result<AddedTasks> add_tasks(const fs::path& root, std::string_view box, std::string_view section,
                             std::optional<std::string_view> parent_id,
                             const std::vector<NewTask>& tasks);
Result<TaskEdited> edit_task(const fs::path& root, std::string_view box, std::string_view section,
                             std::string_view task_id, std::string_view version,
                             std::optional<std::string_view> text,
                             std::optional<std::string_view> note);
Result<TaskDone> set_task_done(const fs::path& root, std::string_view box, std::string_view section,
                               std::string_view task_id, bool done);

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

// === Boxes, sections, links and notes ==========================================================

// --- Create box and add section -----------------------------------------------------------------

inline constexpr std::size_t MAX_NEW_SECTIONS = 20;

// One section asked for: the name as the agent passed it and the stored kind ("tasks", "notes",
// "links" or "drop").
struct SectionSpec {
  std::string name;
  std::string kind;
  bool operator==(const SectionSpec&) const = default;
};

struct CreatedSection {
  std::string id;
  std::string name;  // as stored
  std::string kind;
  std::optional<std::string> first_page_id;  // notes sections only
  bool operator==(const CreatedSection&) const = default;
};

struct CreatedBox {
  std::string id;
  std::string name;            // as stored, may differ from the one asked for
  std::string requested_name;  // trimmed
  std::vector<CreatedSection> sections;
  std::optional<std::string> group;  // the stored spelling of an existing group, or the new one
  bool name_taken = false;
  bool group_created = false;
};

struct AddedSection {
  std::string box_id;
  std::string box_name;
  std::string section_id;
  std::string section_name;
  std::string kind;
  std::optional<std::string> first_page_id;
};

// Tasks, Notes, Files and Links, in this order.
std::vector<SectionSpec> default_box_sections();

// Makes a box with its sections (the defaults when none are given), puts it into a group when a
// non-blank one is given, and gives every notes section its first page. Once the box exists, a
// failure names it and its id instead of undoing it.
Result<CreatedBox> create_box(const fs::path& root, std::string_view name,
                              const std::optional<std::vector<SectionSpec>>& sections,
                              std::optional<std::string_view> group);
Result<AddedSection> add_section(const fs::path& root, std::string_view box, std::string_view name,
                                 std::string_view kind);
// The id of the notes section's first page, adding an empty one when it has none.
Result<std::string> first_page_of(const fs::path& root, std::string_view box_id,
                                  std::string_view section_id);

// --- Links
// -----------------------------------------------------------------------------------------

inline constexpr std::size_t MAX_NEW_LINKS = 200;

struct NewLink {
  std::string url;
  std::optional<std::string> title;
};

struct CreatedLink {
  std::string id;
  std::string url;    // as stored
  std::string title;  // trimmed, or the address when none was given
  bool operator==(const CreatedLink&) const = default;
};

struct AddedLinks {
  Target target;
  std::vector<CreatedLink> created;
};

struct LinkEdited {
  Target target;
  std::string link_id;
  std::string url;
  std::string title;
  std::string version;
  bool changed = false;
  bool title_followed_url = false;
};

// The refusal of an address, for the agent: which kinds of address work.
std::string unusable_address_message(std::string_view trimmed_address);

// Saves the links one by one at the end of the section. A failure after some were saved keeps
// them and says how many.
Result<AddedLinks> add_links(const fs::path& root, std::string_view box, std::string_view section,
                             const std::vector<NewLink>& links);
// A title that was a copy of the old address follows a new address.
Result<LinkEdited> edit_link(const fs::path& root, std::string_view box, std::string_view section,
                             std::string_view link_id, std::string_view version,
                             std::optional<std::string_view> title,
                             std::optional<std::string_view> url);

// --- Notes
// -----------------------------------------------------------------------------------------

struct NoteWritten {
  Target target;
  std::string page_id;  // the page that now holds the text
  // The page the text was meant for: the page appended to, or the blank only page when the text
  // had to go to a separate page instead.
  std::optional<std::string> addressed_page_id;
  bool created = false;
  bool saved_as_new_page = false;
  bool filled_empty_page = false;
};

struct NoteReplaced {
  Target target;
  std::string page_id;  // the page given, or the separate new page
  std::string after_version;
  std::string before;  // the page's text as read before the change
  bool changed = false;
  bool saved_as_new_page = false;
};

// Where write_note puts its text: a new page (with an optional title), or the end of a page.
struct NewNotePage {
  std::optional<std::string> title;
};
struct AppendToPage {
  std::string page_id;
};
using NoteRequest = std::variant<NewNotePage, AppendToPage>;

Result<NoteWritten> write_note(const fs::path& root, std::string_view box, std::string_view section,
                               const NoteRequest& request, std::string_view text);
// When the page changed since it was read, the new text goes to a separate new page. Makes no
// undo record: the caller does, from the result.
Result<NoteReplaced> replace_note(const fs::path& root, std::string_view box,
                                  std::string_view section, std::string_view page_id,
                                  std::string_view version, std::string_view body);
// Appends `text` after one empty line; `page_text` is the page as read, handed to the store as
// the text it must still hold.
Result<NoteWritten> append_to_page(const fs::path& root, const Target& target,
                                   std::string_view box_id, std::string_view section_id,
                                   std::string_view page_id, std::string_view page_text,
                                   std::string_view text);

}  // namespace pelloria::agent_write

// === Deletes, undo records and restore =========================================================

#include <cstdint>
#include <functional>
#include <variant>

#include "links/links.hpp"
#include "notes/notes.hpp"
#include "workspace/delete.hpp"

namespace pelloria::agent_write {

// --- Undo records ------------------------------------------------------------------------------

// Device and inode number of an item right after it was moved to the Trash (lstat), so that a
// later check can tell it from another file that took its name there.
struct FileId {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  bool operator==(const FileId&) const = default;
};

// What the item at `path` is, without following a final link; none when lstat fails.
std::optional<FileId> file_id_of(const fs::path& path);

inline constexpr std::string_view NOT_IN_TRASH =
    "it is no longer in the macOS Trash (the Trash was emptied or it was moved out of it)";

// The kinds of undo records; see Undo.
struct UndoTask {
  std::string box_id;
  std::string section_id;
  std::optional<std::string> parent_id;  // none: the task stood in the top list
  std::uint64_t index = 0;               // among its siblings
  tasks::TaskItem task;                  // with all its subtasks
};
struct UndoNotePage {
  std::string box_id;
  std::string section_id;
  notes::NoteDeleteUndoToken page;
};
struct UndoLink {
  std::string box_id;
  std::string section_id;
  links::LinkDeleteUndo link;
};
struct UndoSection {
  workspace::SectionDeleteReceipt receipt;
  std::vector<std::optional<FileId>> trashed_ids;  // one per artifact, in receipt order
};
struct UndoBox {
  std::string box_id;
  std::string original;  // the box folder before the delete
  std::string trashed;   // where the Trash put it
};
struct UndoNoteText {
  std::string box_id;
  std::string section_id;
  std::string page_id;
  std::string before;         // the whole body to put back
  std::string after_version;  // token of the body that replaced it
};

// The undo record of one agent change: what to put back and where. Written as a JSON object
// tagged by "kind" (written first) with snake_case keys; ids are kept exactly as listed.
struct Undo {
  using Task = UndoTask;
  using NotePage = UndoNotePage;
  using Link = UndoLink;
  using Section = UndoSection;
  using Box = UndoBox;
  using NoteText = UndoNoteText;

  // In the order of their index: task, note_page, link, section, box, note_text.
  std::variant<Task, NotePage, Link, Section, Box, NoteText> record;

  // The tag text: "task", "note_page", "link", "section", "box" or "note_text".
  std::string_view kind() const;

  // Pretty-printed at nesting level `depth` of an enclosing document, "kind" first and every key
  // of the kind written; nested records by their own writers.
  void serialize(std::string& out, int depth = 0) const;
  std::string serialize() const;
  // Strict: "kind" exactly once, anywhere; a key of the kind given twice refuses; other keys are
  // dropped. The positional array form (tag first) is accepted.
  static Result<Undo> deserialize(const json::Node& node);
  static Result<Undo> parse(std::string_view text);

  // None while the record can still be tried, else why not. Looks at the file system only.
  std::optional<std::string> unavailable() const;
  // The id of the section a section record brings back, when its entry has a string "id".
  std::optional<std::string_view> deleted_section_id() const;
};

// True only when lstat finds nothing at the path; any other failure counts as present.
bool missing(const fs::path& path);

// --- Deletes -----------------------------------------------------------------------------------

// Moves one path to the Trash and returns where it landed, or a message.
using Mover = std::function<Result<fs::path>(const fs::path&)>;

struct DeletePlan {
  std::string id;
  std::string label;
  std::string box_id;
  std::string box_name;
  std::string version;
  std::optional<std::string> section_id;
  std::optional<std::string> section_name;
  std::optional<std::string> section_kind;  // as listed ("drop" for files); none for a box
  Contents contents;
  VersionKind kind = VersionKind::task;
};

struct Deleted {
  DeletePlan plan;
  std::vector<fs::path> trashed;  // in the order the items were moved
  Undo undo;
};

inline constexpr std::size_t MAX_LABEL_CHARS = 300;

Result<Deleted> delete_task(const fs::path& root, std::string_view box, std::string_view section,
                            std::string_view task_id, std::string_view version);
Result<Deleted> delete_link(const fs::path& root, std::string_view box, std::string_view section,
                            std::string_view link_id, std::string_view version);
Result<Deleted> delete_note_page(const fs::path& root, std::string_view box,
                                 std::string_view section, std::string_view page_id,
                                 std::string_view version, const Mover& mover);
Result<Deleted> delete_section(const fs::path& root, std::string_view box, std::string_view section,
                               std::string_view version, const Mover& mover);
Result<Deleted> delete_box(const fs::path& root, std::string_view box, std::string_view version,
                           const Mover& mover);

// A note page's label: its first line that is not blank, trimmed, cut to 300 characters.
std::string page_label(std::string_view body);

// --- Restore -----------------------------------------------------------------------------------

struct RestoreOutcome {
  enum class Kind { restored, restored_with_note, already_in_place };
  Kind kind = Kind::restored;
  std::string note;  // restored_with_note only: where it went, after "undone; "

  static RestoreOutcome restored() { return {}; }
  static RestoreOutcome with_note(std::string note) {
    return {Kind::restored_with_note, std::move(note)};
  }
  static RestoreOutcome already_in_place() { return {Kind::already_in_place, {}}; }
  bool operator==(const RestoreOutcome&) const = default;
};

struct Restored {
  RestoreOutcome outcome;
  std::optional<std::string> saved_undo_id;  // the undo id of later note text saved aside
  bool operator==(const Restored&) const = default;
};

// Records a note_text record of the text about to be overwritten; returns its undo id.
using SaveForUndo = std::function<Result<std::string>(Undo)>;

// Puts back what the record describes, never over anything that is in the way. Requires the
// workspace write lock.
Result<Restored> restore(const fs::path& root, const Undo& record, bool overwrite_later_edits,
                         const SaveForUndo& save_for_undo);

// Nothing when the box and section exist, are readable and the section has this kind.
Status restore_place(const fs::path& root, std::string_view box_id, std::string_view section_id,
                     std::string_view kind);

// The path with every link resolved (its parent's, when it does not exist); none for a relative
// path or one with a ".." component.
std::optional<fs::path> real_path(const fs::path& path);

// Whether an item may be moved from `source` (in a Trash) to `destination` (inside the
// workspace whose canonical root is given).
bool trusted_move(const fs::path& canonical_root, const fs::path& destination,
                  const fs::path& source);

}  // namespace pelloria::agent_write
