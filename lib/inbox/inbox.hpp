#pragma once
// The Inbox, read only: the desktop app owns every file of it. The reader is lenient about the
// items (defaults, position-based legacy ids) and strict only about unsafe or unreadable files.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace pelloria::inbox {

namespace fs = std::filesystem;

struct TaskItem {
  std::string id;
  std::string text;
  bool done = false;
  std::string note;
  std::vector<std::string> photo_names;
  std::vector<TaskItem> subtasks;

  bool operator==(const TaskItem&) const = default;
};

struct InboxAttachment {
  std::string id;
  std::string kind;  // "image", "file" or "link"
  std::optional<std::string> file_name;
  std::optional<std::string> original_name;
  std::optional<std::string> link;
  std::optional<std::uint64_t> size;

  bool operator==(const InboxAttachment&) const = default;
};

struct InboxItem {
  std::string id;
  std::string kind;  // "note", "task", "link" or "files"
  std::string caption;
  std::string note;
  std::vector<TaskItem> subtasks;
  std::vector<std::string> tags;
  std::vector<InboxAttachment> attachments;
  std::string created_at;
  std::optional<std::string> source;
  bool done = false;

  bool operator==(const InboxItem&) const = default;
};

struct InboxAsset {
  std::string file_name;
  std::string path;                          // canonical path of the file
  std::optional<std::string> attachment_id;  // absent for a task photo

  bool operator==(const InboxAsset&) const = default;
};

struct InboxReadout {
  std::vector<InboxItem> items;
  std::vector<InboxAsset> assets;
  bool capture_pending = false;
  bool move_pending = false;
};

// A capture the desktop app has begun (a file in Inbox/.staging).
struct CaptureReceipt {
  std::string operation_id;
  std::string item_id;
  std::vector<std::string> file_names;
};

// Reads the Inbox of the workspace at `root`; takes no lock and writes nothing.
Result<InboxReadout> read_inbox_readonly(const fs::path& root);

// Decodes every element in array order, then sorts by creation time (ties: later position first).
Result<std::vector<InboxItem>> snapshot_from_array(const json::Value& array);
Result<InboxItem> decode_item(const json::Value& element, std::size_t index);
Result<std::vector<TaskItem>> decode_tasks(const json::Value& array, std::string_view scope);

// The key's value when it is a string that parses as a UUID, else `fallback`.
std::string uuid_string(const json::Value& object, std::string_view key, std::string fallback);
// The key's value when it is a string.
std::optional<std::string> string(const json::Value& object, std::string_view key);
std::string effective_item_id(const json::Value& element, std::size_t index);
std::unordered_set<std::string> committed_item_ids(const json::Value& array);
Result<CaptureReceipt> decode_capture_receipt(std::string_view bytes);

// Not empty, not hidden, no '/', backslash or NUL.
bool safe_file_name(std::string_view name);
// The canonical path of a regular file `name` in the files folder, or nothing.
std::optional<std::string> resolved_inbox_file(const fs::path& files_dir, std::string_view name);
// Absent is fine; anything but a real folder is refused.
Status validate_optional_directory(const fs::path& path, std::string_view label);
// Photo names of the tasks and their subtasks, pre-order.
void collect_task_photo_names_into(const std::vector<TaskItem>& tasks,
                                   std::vector<std::string>& out);

}  // namespace pelloria::inbox
