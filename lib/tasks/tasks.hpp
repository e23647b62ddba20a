#pragma once
// The task store: the tasks section file and its legacy checklist, the locked load and save with
// the section's photos, and the completion of task moves the desktop app left unfinished.
#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/json.hpp"
#include "base/poison_mutex.hpp"
#include "base/result.hpp"

namespace pelloria::workspace {
struct RootListing;
}

namespace pelloria::tasks {

namespace fs = std::filesystem;

// --- Section file primitives, in the task store's words ------------------------------------

struct TaskSectionRef {
  fs::path box_dir;      // canonical box folder
  fs::path json_path;    // N.json, the task list
  fs::path legacy_path;  // N.md, the legacy checklist
  fs::path photos_dir;   // N.photos
};

Status ensure_component(std::string_view value, std::string_view label);
Result<fs::path> canonical_directory(const fs::path& path, std::string_view label);
Status validate_optional_regular_file(const fs::path& path, std::string_view label);
// Always with the label "task photos".
Status validate_optional_directory(const fs::path& path);
// Creates the one missing folder; its parent must exist.
Status ensure_directory(const fs::path& path);
Status atomic_write(const fs::path& path, std::string_view bytes);
Status sync_directory(const fs::path& path);
Status remove_regular_file(const fs::path& path);
void remove_regular_file_if_present(const fs::path& path);

Result<TaskSectionRef> resolve_task_section(const fs::path& root, std::string_view box_id,
                                            std::string_view section_id,
                                            const workspace::RootListing* listing = nullptr);

// --- Task list format ------------------------------------------------------------------------

struct TaskItem {
  std::string id;
  std::string text;
  bool done = false;
  std::string note;
  std::vector<std::string> photo_names;
  std::vector<TaskItem> subtasks;

  TaskItem clone() const { return *this; }

  // The task object with the keys "id", "text", "done", "note", "photoNames", "subtasks" in this
  // order, pretty-printed (two-space indent). `depth` is the nesting level at which the object
  // stands in its container, so that it can be embedded in a larger pretty document.
  void serialize(std::string& out, int depth = 0) const;
  std::string serialize() const;
  // The same object as a generic value (keys then come in byte order).
  json::Value to_value() const;
  // Strict: all six keys, each once and of its type; the positional array form is accepted.
  static Result<TaskItem> deserialize(const json::Node& node);

  bool operator==(const TaskItem&) const = default;
};

using IdSet = std::unordered_set<std::string>;

// Gives ids to tasks whose own id cannot be kept. The ids are derived from the section, the
// file's bytes and the task's position, so an unchanged file always reads with the same ids.
class FreshIds {
 public:
  FreshIds(std::string_view section, std::string_view file_bytes);
  // The next id (a lowercase version-4-shaped UUID) that `seen` does not hold yet.
  std::string next(const IdSet& seen);

 private:
  std::string seed_;
  std::size_t position_ = 0;
};

// Lenient decoding of one task object (and its subtasks, pre-order), adding ids to `seen`.
Result<TaskItem> decode_task(const json::Value& object, IdSet& seen, FreshIds& fresh);
// Decodes the section file's bytes (the path is for messages and the derived ids).
Result<std::vector<TaskItem>> decode_tasks(const fs::path& json_path, std::string_view bytes);
// The tasks of a legacy Markdown checklist; `section` feeds the derived ids.
std::vector<TaskItem> read_legacy_markdown(std::string_view text, std::string_view section = {});

// The section's list: its JSON file, else its legacy checklist, else empty.
Result<std::vector<TaskItem>> read_tasks(const TaskSectionRef& section);

// Checks a list before it is written, adding its ids to `seen`.
Status validate_task_nodes(const std::vector<TaskItem>& tasks, IdSet& seen);
// The section file's bytes for a list (pretty array, no final newline).
std::string encode_tasks(const std::vector<TaskItem>& tasks);
// Checks, encodes and atomically writes one list.
Status write_tasks(const fs::path& path, const std::vector<TaskItem>& tasks);

std::set<std::string> collect_photo_names(const std::vector<TaskItem>& tasks);
void collect_photo_names_into(const std::vector<TaskItem>& tasks, std::set<std::string>& names);

// A task move receipt name: ".task-move-" ... ".json" (invalid UTF-8 read as U+FFFD).
bool is_task_move_receipt_name(std::string_view raw_name);

struct TaskSectionReadout {
  std::vector<TaskItem> tasks;
  bool move_pending = false;
};

// No lock, no receipt replay, nothing written.
// With a listing of the root taken earlier in the same call, the root is not listed again.
Result<TaskSectionReadout> read_section_tasks_readonly(
    const fs::path& root, std::string_view box_id, std::string_view section_id,
    const workspace::RootListing* listing = nullptr);

// --- Locked load and save ----------------------------------------------------------------------

inline PoisonMutex TASK_MUTATION_LOCK;
Result<PoisonMutex::Guard> mutation_lock();

struct TaskPhoto {
  std::string name;
  std::string path;  // canonical absolute path
  bool operator==(const TaskPhoto&) const = default;
};

struct TaskSectionSnapshot {
  std::vector<TaskItem> tasks;
  std::vector<TaskPhoto> photos;  // by name, byte order
};

struct PendingTaskPhoto {
  std::string name;
  std::string bytes;
};

Result<TaskSectionSnapshot> snapshot_with_tasks(const fs::path& photos_dir,
                                                std::vector<TaskItem> tasks);

Result<TaskSectionSnapshot> load_section_tasks(const fs::path& root, std::string_view box_id,
                                               std::string_view section_id);

// A save refused because completing a pending task move rewrote the section being saved: the
// list the caller built from its earlier load is out of date.
inline constexpr std::string_view SAVE_RACED_MOVE =
    "the task section changed while it was being saved; nothing of the change was written, read "
    "the section again and retry";

// Writes the whole list as the section's content. `photos` are stored in the photo folder and
// `remove_photos` are removed from it unless the list still uses them; both are checked before
// anything is written. Fails with SAVE_RACED_MOVE, writing nothing of the list, when a pending
// task move of the box rewrote this section first (the move itself is completed).
Result<TaskSectionSnapshot> save_section_tasks(const fs::path& root, std::string_view box_id,
                                               std::string_view section_id,
                                               std::vector<TaskItem> tasks,
                                               const std::vector<PendingTaskPhoto>& photos = {},
                                               const std::vector<std::string>& remove_photos = {});

// --- Task move receipts ----------------------------------------------------------------------

struct TaskMoveReceipt {
  std::string source_section_id;
  std::string destination_section_id;
  std::vector<TaskItem> source_tasks;
  std::vector<TaskItem> destination_tasks;
  std::vector<std::string> source_photo_names_to_remove;

  static Result<TaskMoveReceipt> read(std::string_view bytes);
};

// Completes every receipt waiting in the box folder, in name order; the first failure stops.
// Gives the task files the replays rewrote, in the order written.
Result<std::vector<fs::path>> recover_pending_moves(const fs::path& root, std::string_view box_id,
                                                    const fs::path& box_dir);

}  // namespace pelloria::tasks
