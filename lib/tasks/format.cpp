// The task object, its three readers, the list checks and the section file writer.
#include <array>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/fsx.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "section_file/section_file.hpp"
#include "tasks/tasks.hpp"

namespace pelloria::tasks {

namespace {

// Adds two spaces per nesting level, so depth 3 gives six spaces.
void indent(std::string& out, int depth) {
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// Starts a new line at `depth` and writes the quoted key and ": "; the caller writes the comma
// that ends the previous value before calling this.
void write_key(std::string& out, int depth, std::string_view key) {
  out += '\n';
  indent(out, depth);
  json::write_string(out, key);
  out += ": ";
}

}  // namespace

// Writes the six fields in a fixed order, one key per line at depth + 1, with the closing brace at
// `depth`. The opening brace goes wherever the caller left the output, so the caller does any
// indenting before it. An empty photo or subtask list stays on its key's line as "[]". Otherwise
// each element gets its own line at depth + 2, and each subtask recurses with depth + 2 so its own
// keys land one level further in.
void TaskItem::serialize(std::string& out, int depth) const {
  out += '{';
  write_key(out, depth + 1, "id");
  json::write_string(out, id);
  out += ',';
  write_key(out, depth + 1, "text");
  json::write_string(out, text);
  out += ',';
  write_key(out, depth + 1, "done");
  out += done ? "true" : "false";
  out += ',';
  write_key(out, depth + 1, "note");
  json::write_string(out, note);
  out += ',';
  write_key(out, depth + 1, "photoNames");
  if (photo_names.empty()) {
    out += "[]";
  } else {
    out += '[';
    for (std::size_t i = 0; i < photo_names.size(); ++i) {
      out += i == 0 ? "\n" : ",\n";
      indent(out, depth + 2);
      json::write_string(out, photo_names[i]);
    }
    out += '\n';
    indent(out, depth + 1);
    out += ']';
  }
  out += ',';
  write_key(out, depth + 1, "subtasks");
  if (subtasks.empty()) {
    out += "[]";
  } else {
    out += '[';
    for (std::size_t i = 0; i < subtasks.size(); ++i) {
      out += i == 0 ? "\n" : ",\n";
      indent(out, depth + 2);
      subtasks[i].serialize(out, depth + 2);
    }
    out += '\n';
    indent(out, depth + 1);
    out += ']';
  }
  out += '\n';
  indent(out, depth);
  out += '}';
}

// Depth 0 puts the outer braces at column 0 and the keys two spaces in.
std::string TaskItem::serialize() const {
  std::string out;
  serialize(out, 0);
  return out;
}

// Builds the same six keys as a tree value, recursing through the subtasks; unlike deserialize, it
// does no checking.
json::Value TaskItem::to_value() const {
  json::Value subs = json::Value::array();
  for (const auto& sub : subtasks)
    subs.push_back(sub.to_value());
  json::Value photos = json::Value::array();
  for (const auto& name : photo_names)
    photos.push_back(name);
  json::Value v = json::Value::object();
  v["id"] = id;
  v["text"] = text;
  v["done"] = done;
  v["note"] = note;
  v["photoNames"] = std::move(photos);
  v["subtasks"] = std::move(subs);
  return v;
}

namespace {

// The position of each name is the index that the switch in deserialize receives, so reordering
// this table changes which field each case fills.
constexpr std::array<json::Field, 6> TASK_FIELDS{{
    {"id"},
    {"text"},
    {"done"},
    {"note"},
    {"photoNames"},
    {"subtasks"},
}};

}  // namespace

// Strict reader: a field of the wrong type, or a bad element in either list, fails the whole
// record, and a failure in a nested subtask fails its parent too. No id is checked or repaired
// here.
Result<TaskItem> TaskItem::deserialize(const json::Node& node) {
  TaskItem task;
  auto read = json::read_record(
      node, "TaskItem", TASK_FIELDS, [&](std::size_t index, const json::Node& value) -> Status {
        switch (index) {
          case 0:
          case 1:
          case 3: {
            auto s = json::read_string(value);
            if (!s) return fail(s.error());
            (index == 0 ? task.id : index == 1 ? task.text : task.note) = std::move(*s);
            return {};
          }
          case 2: {
            auto b = json::read_bool(value);
            if (!b) return fail(b.error());
            task.done = *b;
            return {};
          }
          case 4: {
            if (!value.is_array()) return fail(json::invalid_type(value, "a sequence"));
            task.photo_names.clear();
            for (const auto& item : value.items) {
              auto s = json::read_string(item);
              if (!s) return fail(s.error());
              task.photo_names.push_back(std::move(*s));
            }
            return {};
          }
          default: {
            if (!value.is_array()) return fail(json::invalid_type(value, "a sequence"));
            task.subtasks.clear();
            for (const auto& item : value.items) {
              auto sub = TaskItem::deserialize(item);
              if (!sub) return fail(sub.error());
              task.subtasks.push_back(std::move(*sub));
            }
            return {};
          }
        }
      });
  if (!read) return fail(read.error());
  return task;
}

// --- Lenient reading -------------------------------------------------------------------------

FreshIds::FreshIds(std::string_view section, std::string_view file_bytes) {
  // The NUL bytes separate the parts, so a section name cannot run into the hash. Because the seed
  // depends only on the section and the file's bytes, reading the same unchanged file again
  // produces the same generated ids.
  seed_.append(section);
  seed_ += '\0';
  seed_ += sha256::hex(file_bytes);
  seed_ += '\0';
}

// Tries seed + position for successive positions until it gets an id not yet in `seen`.
// `position_` keeps advancing across calls, so two calls never return the same id. The id is not
// added to `seen`; the caller must do that.
std::string FreshIds::next(const IdSet& seen) {
  for (;;) {
    std::string id = uuid::v4_from_seed(seed_ + std::to_string(position_++));
    if (!seen.contains(id)) return id;
  }
}

// Lenient reader. A kept id must be a string, a UUID, and not already in `seen`; anything else
// gets a fresh id. The parent's id is recorded before its subtasks are read, so a subtask that
// repeats its parent's id is the one that gets a new id. Wrong-typed text, done or note fields
// leave their defaults. Non-string photo names are dropped.
Result<TaskItem> decode_task(const json::Value& object, IdSet& seen, FreshIds& fresh) {
  TaskItem task;
  auto id = object.find("id");
  if (id != object.end() && id->is_string() && uuid::is_uuid(id->get_ref<const std::string&>()) &&
      !seen.contains(id->get_ref<const std::string&>())) {
    task.id = id->get<std::string>();
  } else {
    task.id = fresh.next(seen);
  }
  seen.insert(task.id);

  auto photos = object.find("photoNames");
  if (photos != object.end() && photos->is_array()) {
    for (const auto& name : *photos) {
      if (name.is_string()) task.photo_names.push_back(name.get<std::string>());
    }
  } else if (auto one = object.find("photoName"); one != object.end() && one->is_string()) {
    task.photo_names.push_back(one->get<std::string>());
  }

  auto subtasks = object.find("subtasks");
  if (subtasks != object.end() && subtasks->is_array()) {
    std::size_t index = 0;
    for (const auto& element : *subtasks) {
      if (!element.is_object()) {
        // The index counts within this subtask list only. A subtask that is not an object fails
        // the whole file rather than being skipped.
        return fail(fmt::format("subtask at index {} must be an object", index));
      }
      auto sub = decode_task(element, seen, fresh);
      // The nested error is passed up unchanged, so it names the index inside the deepest list.
      if (!sub) return sub;
      task.subtasks.push_back(std::move(*sub));
      ++index;
    }
  }

  if (auto t = object.find("text"); t != object.end() && t->is_string())
    task.text = t->get<std::string>();
  if (auto d = object.find("done"); d != object.end() && d->is_boolean())
    task.done = d->get<bool>();
  if (auto n = object.find("note"); n != object.end() && n->is_string())
    task.note = n->get<std::string>();
  return task;
}

// A single `seen` set covers the whole file, so an id that repeats anywhere in the tree, even
// under a different top-level task, is replaced from its second occurrence on. Fresh ids are
// seeded from the displayed path and the file bytes.
Result<std::vector<TaskItem>> decode_tasks(const fs::path& json_path, std::string_view bytes) {
  std::string where = section_file::display(json_path);
  auto value = json::parse(bytes);
  if (!value) return fail(fmt::format("invalid task JSON {}: {}", where, value.error()));
  if (!value->is_array()) return fail(fmt::format("task JSON must be an array: {}", where));
  IdSet seen;
  FreshIds fresh(where, bytes);
  std::vector<TaskItem> tasks;
  tasks.reserve(value->size());
  std::size_t index = 0;
  for (const auto& element : *value) {
    if (!element.is_object()) return fail(fmt::format("task at index {} must be an object", index));
    auto task = decode_task(element, seen, fresh);
    if (!task) return fail(task.error());
    tasks.push_back(std::move(*task));
    ++index;
  }
  return tasks;
}

// Only lines that, after trimming, begin with "- [ ]", "- [x]" or "- [X]" become tasks. Every
// other line is skipped, and every task gets a fresh id and no subtasks. For example, "  - [X] buy
// milk\r" becomes done = true with text "buy milk"; "- [ ]" alone gives an empty text.
std::vector<TaskItem> read_legacy_markdown(std::string_view text, std::string_view section) {
  FreshIds fresh(section, text);
  IdSet seen;
  std::vector<TaskItem> tasks;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // When the last line has no newline, `start` jumps to the end so the loop stops after it.
    start = end == std::string_view::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view trimmed = text::trim(line);
    // The length check makes the indexing of trimmed[3] and trimmed[4] below stay in range.
    if (trimmed.size() < 5) continue;
    bool done =
        trimmed.starts_with("- [") && (trimmed[3] == 'x' || trimmed[3] == 'X') && trimmed[4] == ']';
    if (!done && !trimmed.starts_with("- [ ]")) continue;
    TaskItem task;
    task.id = fresh.next(seen);
    seen.insert(task.id);
    task.text = std::string(text::trim(trimmed.substr(5)));
    task.done = done;
    tasks.push_back(std::move(task));
  }
  return tasks;
}

// The JSON file wins whenever it can be read. Only its absence (ENOENT) falls back to the Markdown
// file, and any other read error fails. When both files are absent, the section is an empty list.
Result<std::vector<TaskItem>> read_tasks(const TaskSectionRef& section) {
  auto bytes = fsx::read_file(section.json_path);
  if (bytes) return decode_tasks(section.json_path, *bytes);
  if (bytes.error() != ENOENT) {
    return fail(fmt::format("cannot read task section {}: {}",
                            section_file::display(section.json_path),
                            fsx::os_error(bytes.error())));
  }
  std::string legacy_where = section_file::display(section.legacy_path);
  auto legacy = fsx::read_file(section.legacy_path);
  if (!legacy) {
    if (legacy.error() == ENOENT) return std::vector<TaskItem>{};
    return fail(fmt::format("cannot read legacy tasks {}: {}", legacy_where,
                            fsx::os_error(legacy.error())));
  }
  if (!text::is_valid_utf8(*legacy)) {
    return fail(fmt::format("cannot read legacy tasks {}: stream did not contain valid UTF-8",
                            legacy_where));
  }
  // The displayed legacy path, not the section id, seeds the fresh ids.
  return read_legacy_markdown(*legacy, legacy_where);
}

// --- Checks and writing ----------------------------------------------------------------------

Status validate_task_nodes(const std::vector<TaskItem>& tasks, IdSet& seen) {
  // Checks made before any write: each id is a UUID and unique across the whole tree (through the
  // shared `seen`), and each photo name is a single path component that does not start with '.'.
  // Subtasks recurse with the same set, and the first failure stops the check.
  for (const auto& task : tasks) {
    if (!uuid::is_uuid(task.id)) return fail(fmt::format("invalid task id: {}", task.id));
    if (!seen.insert(task.id).second) return fail(fmt::format("duplicate task id: {}", task.id));
    for (const auto& name : task.photo_names) {
      if (auto ok = section_file::ensure_component(name, "task photo name"); !ok) return ok;
      if (name.starts_with('.')) {
        return fail(fmt::format("hidden task photo name is reserved: {}", name));
      }
    }
    if (auto ok = validate_task_nodes(task.subtasks, seen); !ok) return ok;
  }
  return {};
}

std::string encode_tasks(const std::vector<TaskItem>& tasks) {
  // No tasks gives "[]". Otherwise each task starts on its own line two spaces in and is
  // serialized at depth 1; the output has no final newline.
  if (tasks.empty()) return "[]";
  std::string out = "[";
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    out += i == 0 ? "\n  " : ",\n  ";
    tasks[i].serialize(out, 1);
  }
  out += "\n]";
  return out;
}

Status write_tasks(const fs::path& path, const std::vector<TaskItem>& tasks) {
  IdSet seen;
  // The check runs before anything touches the disk, so a rejected list leaves the file as it was.
  if (auto ok = validate_task_nodes(tasks, seen); !ok) return ok;
  return atomic_write(path, encode_tasks(tasks));
}

// Walks the whole tree; the set drops repeated names.
void collect_photo_names_into(const std::vector<TaskItem>& tasks, std::set<std::string>& names) {
  for (const auto& task : tasks) {
    names.insert(task.photo_names.begin(), task.photo_names.end());
    collect_photo_names_into(task.subtasks, names);
  }
}

// The result is sorted and unique, and it includes names used only by subtasks.
std::set<std::string> collect_photo_names(const std::vector<TaskItem>& tasks) {
  std::set<std::string> names;
  collect_photo_names_into(tasks, names);
  return names;
}

bool is_task_move_receipt_name(std::string_view raw_name) {
  // Both ends are ASCII, which U+FFFD replacement of invalid bytes never touches.
  return raw_name.size() >= 11 && raw_name.starts_with(".task-move-") &&
         raw_name.ends_with(".json");
}

}  // namespace pelloria::tasks
