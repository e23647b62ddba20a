/*
 * Reads the workspace Inbox and writes nothing. It resolves the canonical root, requires Inbox and
 * Inbox/files to be absent or real folders, and loads inbox.json as a JSON array; an absent index
 * counts as empty. Items are decoded leniently: wrong-typed fields fall back to defaults, and ids
 * that are not UUIDs become position-based legacy ids. A non-object item or task still fails the
 * whole read. The pending flags come from .staging receipts whose item id is not yet committed and
 * from .moves records with no completed value. Assets are the attachment files and task photos
 * that resolve to regular files in the files folder.
 */
#include "inbox/inbox.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <initializer_list>
#include <numeric>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/fsx.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "section_file/section_file.hpp"

namespace pelloria::inbox {

namespace {

// Given to items whose createdAt is missing, not a string, or empty.
constexpr std::string_view DEFAULT_CREATED_AT = "1970-01-01T00:00:00Z";

// Gives null for a non-object, so callers can probe any value without checking its type first.
const json::Value* member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

bool one_of(std::string_view value, std::initializer_list<std::string_view> choices) {
  return std::find(choices.begin(), choices.end(), value) != choices.end();
}

// Leading Unicode white space is dropped from valid UTF-8.
std::string_view skip_white_space(std::string_view valid) {
  // next_char advances `next` past one code point, and pos moves only when that code point is
  // white space. A multi-byte space is dropped whole, and the first other code point stays.
  std::size_t pos = 0;
  while (pos < valid.size()) {
    std::size_t next = pos;
    if (!text::is_white_space(text::next_char(valid, next))) break;
    pos = next;
  }
  return valid.substr(pos);
}

// Only ASCII letters are lowered, so "[X]" matches, and an optional "- " bullet is allowed. For
// example, "  - [X] buy milk" becomes "- [x] buy milk", then "[x] buy milk", which is true.
bool caption_is_checkbox(std::string_view caption) {
  std::string lowered(skip_white_space(caption));
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string_view rest = lowered;
  if (rest.starts_with("- ")) rest = skip_white_space(rest.substr(2));
  return rest.starts_with("[]") || rest.starts_with("[ ]") || rest.starts_with("[x]");
}

// Non-string elements are skipped rather than failing, so ["a", 3, "b"] gives {"a", "b"}.
std::vector<std::string> string_elements(const json::Value& array) {
  std::vector<std::string> out;
  for (const auto& element : array)
    if (element.is_string()) out.push_back(element.get<std::string>());
  return out;
}

// `item` and `index` feed only the fallback id, so attachment 0 of item 2 without a UUID id gets
// "legacy-2-0". An unknown kind becomes "file", and a fileName that fails safe_file_name is
// dropped. A size is kept only when it is a non-negative integer, so -5 or 1.5 leave it absent.
InboxAttachment decode_attachment(const json::Value& object, std::size_t item, std::size_t index) {
  InboxAttachment attachment;
  attachment.id = uuid_string(object, "id", fmt::format("legacy-{}-{}", item, index));
  auto kind = string(object, "kind");
  attachment.kind = kind && one_of(*kind, {"image", "file", "link"}) ? *kind : "file";
  if (auto name = string(object, "fileName"); name && safe_file_name(*name))
    attachment.file_name = std::move(name);
  attachment.original_name = string(object, "originalName");
  attachment.link = string(object, "link");
  if (const auto* size = member(object, "size")) {
    if (size->is_number_unsigned()) {
      attachment.size = size->get<std::uint64_t>();
    } else if (size->is_number_integer() && size->get<std::int64_t>() >= 0) {
      attachment.size = static_cast<std::uint64_t>(size->get<std::int64_t>());
    }
  }
  return attachment;
}

// `scope` carries the nesting path into fallback ids and errors. Task 1 of item 3 without a UUID
// id gets "legacy-task-Inbox item 3 subtasks-1", and its own subtasks get the scope "Inbox item 3
// subtasks.1". Unlike an attachment, a non-object task fails the whole read.
Result<TaskItem> decode_task(const json::Value& element, std::string_view scope,
                             std::size_t index) {
  if (!element.is_object()) return fail(fmt::format("{}: task {} must be an object", scope, index));
  TaskItem task;
  task.id = uuid_string(element, "id", fmt::format("legacy-task-{}-{}", scope, index));
  task.text = string(element, "text").value_or("");
  if (const auto* done = member(element, "done"); done && done->is_boolean())
    task.done = done->get<bool>();
  task.note = string(element, "note").value_or("");
  // An array photoNames wins over a single photoName, even when the array holds no strings.
  if (const auto* names = member(element, "photoNames"); names && names->is_array()) {
    task.photo_names = string_elements(*names);
  } else if (auto name = string(element, "photoName")) {
    task.photo_names.push_back(std::move(*name));
  }
  if (const auto* subtasks = member(element, "subtasks"); subtasks && subtasks->is_array()) {
    auto decoded = decode_tasks(*subtasks, fmt::format("{}.{}", scope, index));
    if (!decoded) return fail(std::move(decoded.error()));
    task.subtasks = std::move(*decoded);
  }
  return task;
}

// Is there a ".json" file in `dir` that the predicate flags? Unreadable folders and entries, and
// entries that are not regular files, count as nothing pending.
template <class Flags>
bool any_pending(const fs::path& dir, Flags flags) {
  if (!fsx::is_real_dir(dir)) return false;
  auto entries = fsx::list_dir(dir);
  if (!entries) return false;
  for (const auto& entry : *entries) {
    // The name must be longer than the suffix, so a file named just ".json" is ignored.
    if (entry.name.size() <= 5 || !entry.name.ends_with(".json")) continue;
    fs::path path = dir / entry.name;
    if (!fsx::is_real_file(path)) continue;
    auto bytes = fsx::read_file(path);
    // A file that cannot be read counts as pending, the same as one the predicate flags. The scan
    // stops at the first such file.
    if (!bytes || flags(*bytes)) return true;
  }
  return false;
}

// Unparseable bytes count as unfinished. A move is finished only when "completed" is present and
// not null, so {"completed": false} counts as finished.
bool move_unfinished(std::string_view bytes) {
  auto value = json::parse(bytes);
  if (!value) return true;
  const auto* completed = member(*value, "completed");
  return completed == nullptr || completed->is_null();
}

}  // namespace

// Works on raw bytes: ".", ".." and every hidden name fail the leading-dot test, and an empty name
// fails outright.
bool safe_file_name(std::string_view name) {
  return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::optional<std::string> string(const json::Value& object, std::string_view key) {
  const auto* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::string uuid_string(const json::Value& object, std::string_view key, std::string fallback) {
  auto value = string(object, key);
  if (value && uuid::is_uuid(*value)) return std::move(*value);
  return fallback;
}

// `index` is the element's position in the raw array, non-objects included. This lets
// committed_item_ids and decode_item derive the same fallback id for the same element.
std::string effective_item_id(const json::Value& element, std::size_t index) {
  return uuid_string(element, "id", fmt::format("legacy-item-{}", index));
}

// Non-objects add no id but still advance the index, keeping fallback ids aligned with
// decode_item. Duplicate ids collapse into one entry.
std::unordered_set<std::string> committed_item_ids(const json::Value& array) {
  std::unordered_set<std::string> ids;
  std::size_t index = 0;
  for (const auto& element : array) {
    if (element.is_object()) ids.insert(effective_item_id(element, index));
    ++index;
  }
  return ids;
}

// Stricter than the item decoding: every field must have its exact type. The FIELDS positions map
// to the callback index: 0 is operationId, 1 is itemId, 2 is fileNames.
Result<CaptureReceipt> decode_capture_receipt(std::string_view bytes) {
  auto node = json::parse_node(bytes);
  if (!node) return fail(std::move(node.error()));
  static constexpr std::array<json::Field, 3> FIELDS{
      json::Field{"operationId"}, json::Field{"itemId"}, json::Field{"fileNames"}};
  CaptureReceipt receipt;
  auto read = json::read_record(
      *node, "CaptureReceipt", FIELDS, [&](std::size_t index, const json::Node& value) -> Status {
        if (index == 2) {
          if (!value.is_array()) return fail(json::invalid_type(value, "a sequence"));
          // Cleared so the list holds only the names of the value being read.
          receipt.file_names.clear();
          for (const auto& element : value.items) {
            auto name = json::read_string(element);
            if (!name) return fail(std::move(name.error()));
            receipt.file_names.push_back(std::move(*name));
          }
          return {};
        }
        auto text = json::read_string(value);
        if (!text) return fail(std::move(text.error()));
        (index == 0 ? receipt.operation_id : receipt.item_id) = std::move(*text);
        return {};
      });
  if (!read) return fail(std::move(read.error()));
  return receipt;
}

// Stops at the first failing task, so one bad task or subtask fails the enclosing item.
Result<std::vector<TaskItem>> decode_tasks(const json::Value& array, std::string_view scope) {
  std::vector<TaskItem> tasks;
  std::size_t index = 0;
  for (const auto& element : array) {
    auto task = decode_task(element, scope, index++);
    if (!task) return fail(std::move(task.error()));
    tasks.push_back(std::move(*task));
  }
  return tasks;
}

// The kind is read early but chosen last, because inferring it needs the decoded caption and
// attachments.
Result<InboxItem> decode_item(const json::Value& element, std::size_t index) {
  if (!element.is_object())
    return fail(fmt::format("Inbox item at index {} must be an object", index));
  InboxItem item;
  item.caption = string(element, "caption").value_or("");
  if (const auto* attachments = member(element, "attachments");
      attachments && attachments->is_array()) {
    std::size_t position = 0;
    for (const auto& attachment : *attachments) {
      if (attachment.is_object())
        item.attachments.push_back(decode_attachment(attachment, index, position));
      ++position;
    }
  }
  auto kind = string(element, "kind");
  if (const auto* subtasks = member(element, "subtasks"); subtasks && subtasks->is_array()) {
    auto decoded = decode_tasks(*subtasks, fmt::format("Inbox item {} subtasks", index));
    if (!decoded) return fail(std::move(decoded.error()));
    item.subtasks = std::move(*decoded);
  }
  item.id = effective_item_id(element, index);
  if (const auto* done = member(element, "done"); done && done->is_boolean())
    item.done = done->get<bool>();
  item.note = string(element, "note").value_or("");
  if (const auto* tags = member(element, "tags"); tags && tags->is_array())
    item.tags = string_elements(*tags);
  // An empty source stays absent rather than being stored as "".
  if (auto source = string(element, "source"); source && !source->empty())
    item.source = std::move(source);
  auto created = string(element, "createdAt");
  item.created_at = created && !created->empty() ? *created : std::string(DEFAULT_CREATED_AT);

  // Inference order: a valid stored kind, then a checkbox caption for "task", then any image or
  // file attachment for "files", then any link for "link", else "note". For example, no kind,
  // caption "hello" and attachments [link, image] give "files".
  if (kind && one_of(*kind, {"files", "note", "task", "link"})) {
    item.kind = *kind;
  } else if (caption_is_checkbox(item.caption)) {
    item.kind = "task";
  } else if (std::any_of(item.attachments.begin(), item.attachments.end(),
                         [](const auto& a) { return a.kind == "image" || a.kind == "file"; })) {
    item.kind = "files";
  } else if (std::any_of(item.attachments.begin(), item.attachments.end(),
                         [](const auto& a) { return a.kind == "link"; })) {
    item.kind = "link";
  } else {
    item.kind = "note";
  }
  return item;
}

Result<std::vector<InboxItem>> snapshot_from_array(const json::Value& array) {
  std::vector<InboxItem> decoded;
  std::size_t index = 0;
  for (const auto& element : array) {
    auto item = decode_item(element, index++);
    if (!item) return fail(std::move(item.error()));
    decoded.push_back(std::move(*item));
  }
  // Sorting indices instead of items lets ties use the original positions. created_at strings
  // compare bytewise, and equal times put the later element first. For times B, A, A at positions
  // 0, 1, 2, the order is 2, 1, 0.
  std::vector<std::size_t> order(decoded.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const auto& ta = decoded[a].created_at;
    const auto& tb = decoded[b].created_at;
    if (ta != tb) return ta < tb;
    return a > b;
  });
  std::vector<InboxItem> items;
  items.reserve(decoded.size());
  for (std::size_t i : order)
    items.push_back(std::move(decoded[i]));
  return items;
}

std::optional<std::string> resolved_inbox_file(const fs::path& files_dir, std::string_view name) {
  // Every failure gives nothing instead of an error, so an absent or odd file only drops one
  // asset.
  if (!safe_file_name(name)) return std::nullopt;
  fs::path path = files_dir / std::string(name);
  if (!fsx::is_real_file(path)) return std::nullopt;
  auto canonical = fsx::realpath(path);
  if (!canonical) return std::nullopt;
  return text::lossy(canonical->native());
}

// lstat does not follow links, so a symlink to a folder is refused. Only ENOENT counts as absent;
// any other inspection error fails.
Status validate_optional_directory(const fs::path& path, std::string_view label) {
  auto st = fsx::lstat(path);
  if (!st) {
    if (st.error() == ENOENT) return {};
    return fail(fmt::format("cannot inspect {}: {}", label, fsx::os_error(st.error())));
  }
  if (!S_ISDIR(st->st_mode)) return fail(fmt::format("{} is not a safe directory", label));
  return {};
}

// Appends without removing duplicates; the caller does the deduplication.
void collect_task_photo_names_into(const std::vector<TaskItem>& tasks,
                                   std::vector<std::string>& out) {
  for (const auto& task : tasks) {
    out.insert(out.end(), task.photo_names.begin(), task.photo_names.end());
    collect_task_photo_names_into(task.subtasks, out);
  }
}

Result<InboxReadout> read_inbox_readonly(const fs::path& root) {
  auto canonical_root = section_file::canonical_directory(root, "workspace");
  if (!canonical_root) return fail(std::move(canonical_root.error()));
  const fs::path inbox_dir = *canonical_root / "Inbox";
  if (auto ok = validate_optional_directory(inbox_dir, "Inbox directory"); !ok)
    return fail(std::move(ok.error()));

  const fs::path index_path = inbox_dir / "inbox.json";
  json::Value array = json::Value::array();
  bool index_present = true;
  // lstat refuses a symlinked index; only a missing file counts as absent.
  if (auto st = fsx::lstat(index_path); !st) {
    if (st.error() != ENOENT)
      return fail(fmt::format("cannot inspect Inbox index: {}", fsx::os_error(st.error())));
    index_present = false;
  } else if (!S_ISREG(st->st_mode)) {
    return fail("Inbox index is not a safe file");
  }
  if (index_present) {
    auto bytes = fsx::read_file(index_path);
    if (!bytes) {
      // A file that vanishes between the lstat and the read is treated as absent, which leaves the
      // empty array.
      if (bytes.error() != ENOENT)
        return fail(fmt::format("cannot read Inbox index: {}", fsx::os_error(bytes.error())));
    } else {
      auto parsed = json::parse(*bytes);
      if (!parsed) return fail(fmt::format("invalid Inbox JSON: {}", parsed.error()));
      array = std::move(*parsed);
    }
  }
  // A parsed object or scalar, such as {}, fails here.
  if (!array.is_array()) return fail("Inbox JSON must be an array");

  InboxReadout readout;
  // Taken from the raw array before decoding, so legacy ids match the ones decode_item will
  // assign.
  const auto committed = committed_item_ids(array);
  readout.capture_pending = any_pending(inbox_dir / ".staging", [&](std::string_view bytes) {
    auto receipt = decode_capture_receipt(bytes);
    // A receipt that fails to decode, or whose item is not yet in inbox.json, means a capture is
    // still in progress.
    return !receipt || !committed.contains(receipt->item_id);
  });
  readout.move_pending = any_pending(inbox_dir / ".moves", move_unfinished);

  const fs::path files_dir = inbox_dir / "files";
  if (auto ok = validate_optional_directory(files_dir, "Inbox files directory"); !ok)
    return fail(std::move(ok.error()));

  auto items = snapshot_from_array(array);
  if (!items) return fail(std::move(items.error()));
  readout.items = std::move(*items);

  // Photo names are deduplicated across all items, while attachment files are listed once per
  // attachment.
  std::unordered_set<std::string> photos_taken;
  for (const auto& item : readout.items) {
    for (const auto& attachment : item.attachments) {
      if (!attachment.file_name) continue;
      if (auto path = resolved_inbox_file(files_dir, *attachment.file_name))
        readout.assets.push_back({*attachment.file_name, std::move(*path), attachment.id});
    }
    std::vector<std::string> photos;
    collect_task_photo_names_into(item.subtasks, photos);
    for (auto& name : photos) {
      // The name is recorded before resolving, so a missing photo is not looked up again for later
      // items.
      if (!photos_taken.insert(name).second) continue;
      if (auto path = resolved_inbox_file(files_dir, name))
        readout.assets.push_back({std::move(name), std::move(*path), std::nullopt});
    }
  }
  return readout;
}

}  // namespace pelloria::inbox
