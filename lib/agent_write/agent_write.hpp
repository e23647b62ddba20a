#pragma once
// The agent write engine: every change an agent may make to the workspace, with target
// resolution, version checks and limits. Each changing operation runs on a thread that holds the
// workspace write lock and refuses otherwise; failures are message texts addressed to the agent.
// The helpers behind these operations are in agent_write_internal.hpp, for the module and its
// tests only.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent_version/agent_version.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "links/links.hpp"
#include "notes/notes.hpp"
#include "tasks/tasks.hpp"
#include "workspace/delete.hpp"
#include "workspace/outline.hpp"

namespace pelloria::files {
struct FileMetadata;
}

namespace pelloria::agent_write {

namespace fs = std::filesystem;

inline constexpr std::string_view LOCK_NOT_HELD =
    "internal error: the workspace write lock is not held";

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

// A section's members as its store lists them; unreadable when the store refuses. With a listing
// of the root taken earlier in the same call, the stores do not list the root again.
agent_version::SectionInventory section_inventory(const fs::path& root,
                                                  const workspace::BoxMeta& box,
                                                  const workspace::Section& section,
                                                  const workspace::RootListing* listing = nullptr);
// The members an inventory lists, from what a store returned (tasks: agent_version::task_ids),
// for readers that show a section and its token from one read.
std::vector<std::string> file_members(const std::vector<files::FileMetadata>& files);
std::vector<std::string> page_members(const notes::NotesReadout& notes);
std::vector<std::string> link_members(const std::vector<links::LinkItem>& links);

// Totals of what a delete removes.
struct ContentCounts {
  std::size_t subtasks = 0;
  std::size_t tasks = 0;
  std::size_t note_pages = 0;
  std::size_t links = 0;
  std::size_t files = 0;
  std::size_t sections = 0;
  std::size_t unreadable_sections = 0;
  bool operator==(const ContentCounts&) const = default;
};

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
  bool name_changed = false;         // `name` differs byte for byte from `requested_name`
  bool group_created = false;
};

struct AddedSection {
  std::string box_id;
  std::string box_name;
  CreatedSection section;
};

// Makes a box with its sections (Tasks, Notes, Files and Links when none are given), puts it into
// a group when a non-blank one is given, and gives every notes section its first page. Once the
// box exists, a failure names it and its id instead of undoing it.
Result<CreatedBox> create_box(const fs::path& root, std::string_view name,
                              const std::optional<std::vector<SectionSpec>>& sections,
                              std::optional<std::string_view> group);
Result<AddedSection> add_section(const fs::path& root, std::string_view box, std::string_view name,
                                 std::string_view kind);

// --- Links -------------------------------------------------------------------------------------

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

// Saves the links one by one at the end of the section. A failure after some were saved keeps
// them and says how many.
Result<AddedLinks> add_links(const fs::path& root, std::string_view box, std::string_view section,
                             const std::vector<NewLink>& links);
// A title that was a copy of the old address follows a new address.
Result<LinkEdited> edit_link(const fs::path& root, std::string_view box, std::string_view section,
                             std::string_view link_id, std::string_view version,
                             std::optional<std::string_view> title,
                             std::optional<std::string_view> url);

// --- Notes -------------------------------------------------------------------------------------

struct NoteWritten {
  Target target;
  std::string page_id;  // the page that now holds the text
  // The page the text was meant for: the page appended to, or the blank only page when the text
  // had to go to a separate page instead.
  std::optional<std::string> planned_page_id;
  bool created = false;
  bool saved_as_new = false;
  bool filled_empty_page = false;
};

struct NoteReplaced {
  Target target;
  std::string page_id;  // the page given, or the separate new page
  std::string version;  // token of the text the page now holds
  std::string before;   // the page's text as read before the change
  bool changed = false;
  bool saved_as_new = false;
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

// --- Undo records ------------------------------------------------------------------------------

// Device and inode number of an item right after it was moved to the Trash (lstat), so that a
// later check can tell it from another file that took its name there.
struct FileId {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  bool operator==(const FileId&) const = default;
};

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

// Nesting limit of the record reader. A deleted link's stored object, which its links file may
// nest as deep as the parser allows, sits one level deeper in a record (under "link"), so the
// record reader allows one level more than a stored document gets; whoever wraps a record once
// more adds its own level on top of this one.
inline constexpr int UNDO_RECORD_MAX_DEPTH = json::MAX_DEPTH + 1;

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
  // The box the record belongs to (a section record's: its receipt's box).
  std::string_view box_id() const;
  // The section a record of kind task, note_page, link or note_text goes back into.
  std::optional<std::string_view> section_id() const;
};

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
  ContentCounts contents;
  VersionKind kind = VersionKind::task;
};

struct Deleted {
  DeletePlan plan;
  std::vector<fs::path> trashed;  // in the order the items were moved
  Undo undo;
};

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

}  // namespace pelloria::agent_write
