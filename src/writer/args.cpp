/*
 * Turns parsed JSON argument nodes into the writer's argument records and holds the JSON Schema
 * each tool publishes for them. Each Record<T>::set takes a field index and one node, converts the
 * node with a helper such as text, optional_text, flag or a list reader, and assigns it to the
 * field at that position; the last field sits in the default branch, so any index past the named
 * cases lands there. Every schema is parsed once from a literal into a function-local static, and
 * with_defs attaches copies of the shared TaskArg, SectionArg, LinkArg and SectionKind definitions
 * that a root schema refers to. Task lists are depth-limited through a thread-local counter kept
 * by task_list.
 */
#include "writer/args.hpp"

#include <cstdlib>
#include <initializer_list>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace pelloria::writer {

// Both drop and files are stored as "drop"; a value outside the named cases also falls through to
// "drop".
std::string_view stored_kind(SectionKind kind) {
  switch (kind) {
    case SectionKind::tasks:
      return "tasks";
    case SectionKind::notes:
      return "notes";
    case SectionKind::links:
      return "links";
    case SectionKind::drop:
    case SectionKind::files:
      break;
  }
  return "drop";
}

namespace {

// The match is exact and case-sensitive, so "Tasks" is rejected.
Result<SectionKind> section_kind_named(const std::string& text) {
  static constexpr std::pair<std::string_view, SectionKind> kinds[] = {
      {"tasks", SectionKind::tasks},
      {"notes", SectionKind::notes},
      {"links", SectionKind::links},
      {"drop", SectionKind::drop},
      {"files", SectionKind::files}};
  for (const auto& [name, kind] : kinds) {
    if (text == name) return kind;
  }
  // The message names every accepted spelling so the caller can correct the value.
  return fail(fmt::format(
      "unknown variant `{}`, expected one of `tasks`, `notes`, `links`, `drop`, `files`", text));
}

}  // namespace

// Accepts either a bare string such as "notes" or an object with exactly one key and a null value
// such as {"notes": null}. {"notes": 1} fails on the unit value, {} and two-key objects fail on
// the count, and numbers, arrays or null fail as the wrong type.
Result<SectionKind> decode_section_kind(const json::Node& value) {
  if (value.is_string()) return section_kind_named(value.string);
  if (value.is_object()) {
    if (value.members.size() != 1) {
      return fail(
          fmt::format("invalid value: {}, expected map with a single key", json::describe(value)));
    }
    const auto& [key, unit] = value.members.front();
    auto kind = section_kind_named(key);
    // An unknown key is reported before the value is looked at.
    if (!kind) return kind;
    if (!unit.is_null()) return fail(json::invalid_type(unit, "unit"));
    return kind;
  }
  return fail(json::invalid_type(value, "string or map"));
}

}  // namespace pelloria::writer

namespace pelloria::args {

namespace {

// Decodes every item with decode<R> and stops at the first failure, returning only that error and
// no partial list. Null and any other non-array fail here; optional_list is the reader that lets
// null through.
template <class R>
Result<std::vector<R>> list(const json::Node& value) {
  if (!value.is_array()) return fail(json::invalid_type(value, "a sequence"));
  std::vector<R> out;
  out.reserve(value.items.size());
  for (const json::Node& item : value.items) {
    auto read = decode<R>(item);
    if (!read) return fail(std::move(read.error()));
    out.push_back(std::move(*read));
  }
  return out;
}

template <class R>
Result<std::optional<std::vector<R>>> optional_list(const json::Node& value) {
  // Only null means absent; any other non-array still fails inside list.
  if (value.is_null()) return std::optional<std::vector<R>>();
  auto read = list<R>(value);
  if (!read) return fail(std::move(read.error()));
  return std::optional<std::vector<R>>(std::move(*read));
}

// Levels of task lists being decoded on this thread.
thread_local std::size_t task_nesting = 0;

// Each call raises the counter while its items decode; each task's subtasks decode inside that, so
// the counter equals the depth of the list being read. With MAX_TASK_NESTING equal to N, lists
// read at counter 0 through N-1 pass and a non-empty list at counter N fails, which allows N
// levels. Empty arrays skip the check, so an empty subtasks list is accepted at any depth.
Result<std::vector<writer::TaskArg>> task_list(const json::Node& value) {
  if (value.is_array() && !value.items.empty() && task_nesting >= writer::MAX_TASK_NESTING) {
    return fail(fmt::format("tasks are nested more than {} levels deep", writer::MAX_TASK_NESTING));
  }
  ++task_nesting;
  // The destructor lowers the counter on every return path, including a failed decode, so a
  // rejected request leaves the counter at its old value for the next call on this thread.
  struct Leave {
    ~Leave() { --task_nesting; }
  } leave;
  return list<writer::TaskArg>(value);
}

// The literals are fixed in this file, so a parse failure or a non-object aborts the process the
// first time that schema is requested.
json::Value definition(std::string_view literal) {
  auto parsed = json::parse(literal);
  if (!parsed || !parsed->is_object()) std::abort();
  return std::move(*parsed);
}

// Built on first use and shared by every root schema that lists SectionKind in its $defs.
const json::Value& section_kind_schema() {
  static const json::Value schema = definition(R"json({
 "description": "Kind of a section: files may be written as `files` or `drop`.",
 "oneOf": [
  {"const": "tasks", "type": "string",
   "description": "A checklist of tasks with notes and subtasks."},
  {"const": "notes", "type": "string",
   "description": "Markdown note pages."},
  {"const": "links", "type": "string",
   "description": "Saved links."},
  {"const": "drop", "type": "string",
   "description": "Files the person drops in; shown as \"files\" by list_boxes. Same as files.\nAgents cannot add files."},
  {"const": "files", "type": "string",
   "description": "Files the person drops in; the name list_boxes shows. Same as drop.\nAgents cannot add files."}
 ]})json");
  return schema;
}

// Any name other than the three record names yields the SectionKind schema; "SectionKind" itself
// is served by that fallback.
const json::Value& shared_definition(std::string_view name) {
  if (name == "SectionArg") return Record<writer::SectionArg>::schema();
  if (name == "TaskArg") return Record<writer::TaskArg>::schema();
  if (name == "LinkArg") return Record<writer::LinkArg>::schema();
  return section_kind_schema();
}

// A root schema that carries its own copy of each shared definition it refers to.
json::Value with_defs(std::string_view literal, std::initializer_list<std::string_view> names) {
  json::Value schema = root_schema(literal);
  // With an empty name list no "$defs" member is written at all.
  if (names.size() != 0) {
    json::Value& defs = schema["$defs"];
    for (std::string_view name : names)
      defs[std::string(name)] = shared_definition(name);
  }
  return schema;
}

}  // namespace

// Index 0 is name; every other index is the kind, read as either spelling accepted by
// decode_section_kind.
Status Record<writer::SectionArg>::set(writer::SectionArg& record, std::size_t index,
                                       const json::Node& value) {
  switch (index) {
    case 0:
      return assign(record.name, text(value));
    default:
      return assign(record.type, writer::decode_section_kind(value));
  }
}

// The $ref points at a root-level definition, so it resolves only in a root schema that also
// carries SectionKind, as the create_box schema does.
const json::Value& Record<writer::SectionArg>::schema() {
  static const json::Value schema = definition(R"json({"type": "object",
 "properties": {
  "name": {"type": "string",
   "description": "Section name, for example \"Tasks\", \"Design\" or \"Legal questions\"."},
  "type": {"$ref": "#/$defs/SectionKind",
   "description": "What the section holds."}
 },
 "required": ["name", "type"]})json");
  return schema;
}

// Subtasks go through task_list rather than list so that each nested level counts toward the depth
// limit.
Status Record<writer::TaskArg>::set(writer::TaskArg& record, std::size_t index,
                                    const json::Node& value) {
  switch (index) {
    case 0:
      return assign(record.text, text(value));
    case 1:
      return assign(record.note, optional_text(value));
    default:
      return assign(record.subtasks, task_list(value));
  }
}

// The subtasks items refer back to TaskArg, so a root schema using this record must carry TaskArg
// in its $defs. The depth stated in the description is enforced by task_list against
// MAX_TASK_NESTING, and the two need to agree.
const json::Value& Record<writer::TaskArg>::schema() {
  static const json::Value schema = definition(R"json({"type": "object",
 "properties": {
  "text": {"type": "string",
   "description": "The task, one line."},
  "note": {"default": null, "type": ["string", "null"],
   "description": "Optional longer description under the task."},
  "subtasks": {"items": {"$ref": "#/$defs/TaskArg"}, "type": "array",
   "description": "Optional nested subtasks (the whole tree is at most 4 levels deep)."}
 },
 "required": ["text"]})json");
  return schema;
}

// Index 0 is the address; everything else is the optional title, so null and an omitted title both
// leave it absent.
Status Record<writer::LinkArg>::set(writer::LinkArg& record, std::size_t index,
                                    const json::Node& value) {
  switch (index) {
    case 0:
      return assign(record.url, text(value));
    default:
      return assign(record.title, optional_text(value));
  }
}

// The bare-domain rule in the description is not applied here; this record only keeps the text.
const json::Value& Record<writer::LinkArg>::schema() {
  static const json::Value schema = definition(R"json({"type": "object",
 "properties": {
  "url": {"type": "string",
   "description": "Address: http, https, mailto or tel; a bare domain like example.com\nbecomes https://example.com."},
  "title": {"default": null, "type": ["string", "null"],
   "description": "Optional one-line title. Defaults to the address."}
 },
 "required": ["url"]})json");
  return schema;
}

// sections uses optional_list, so null leaves it absent and create_box can tell omitted from
// empty.
Status Record<writer::CreateBoxArgs>::set(writer::CreateBoxArgs& record, std::size_t index,
                                          const json::Node& value) {
  switch (index) {
    case 0:
      return assign(record.name, text(value));
    case 1:
      return assign(record.group, optional_text(value));
    default:
      return assign(record.sections, optional_list<writer::SectionArg>(value));
  }
}

// SectionKind is listed along with SectionArg because SectionArg's type property refers to it. The
// limit of 20 sections is only stated here, not checked by this decoder.
const json::Value& Record<writer::CreateBoxArgs>::schema() {
  static const json::Value schema = with_defs(R"json({"type": "object",
 "properties": {
  "name": {"type": "string",
   "description": "Name of the new box: one project or area of life."},
  "group": {"default": null, "type": ["string", "null"],
   "description": "Group to put the box in. An existing group is matched by name,\ncase-insensitively; a new name creates the group. Omit for no group."},
  "sections": {"items": {"$ref": "#/$defs/SectionArg"}, "type": ["array", "null"],
   "description": "Sections of the box, in order. Omit for the default four: Tasks, Notes,\nFiles, Links. At most 20."}
 },
 "required": ["name"]})json",
                                              {"SectionArg", "SectionKind"});
  return schema;
}

// The kind uses the same two-form decoder as section records.
Status Record<writer::AddSectionArgs>::set(writer::AddSectionArgs& record, std::size_t index,
                                           const json::Node& value) {
  switch (index) {
    case 0:
      return assign(record.box, text(value));
    case 1:
      return assign(record.name, text(value));
    default:
      return assign(record.type, writer::decode_section_kind(value));
  }
}

// Only SectionKind is needed, since this schema refers to no record definitions.
const json::Value& Record<writer::AddSectionArgs>::schema() {
  static const json::Value schema = with_defs(R"json({"type": "object",
 "properties": {
  "box": {"type": "string",
   "description": "Box name (case-insensitive) or box id, as shown by list_boxes."},
  "name": {"type": "string",
   "description": "Name of the new section."},
  "type": {"$ref": "#/$defs/SectionKind",
   "description": "What the section holds."}
 },
 "required": ["box", "name", "type"]})json",
                                              {"SectionKind"});
  return schema;
}

// The top-level tasks list is read at counter 0, so its own items count as the first level.
Status Record<writer::AddTasksArgs>::set(writer::AddTasksArgs& record, std::size_t index,
                                         const json::Node& value) {
  switch (index) {
    case 0:
      return assign(record.box, text(value));
    case 1:
      return assign(record.section, text(value));
    case 2:
      return assign(record.parent_id, optional_text(value));
    default:
      return assign(record.tasks, task_list(value));
  }
}

// Only TaskArg is attached; the 200-task total is stated here and not counted by this decoder.
const json::Value& Record<writer::AddTasksArgs>::schema() {
  static const json::Value schema = with_defs(R"json({"type": "object",
 "properties": {
  "box": {"type": "string",
   "description": "Box name (case-insensitive) or box id, as shown by list_boxes."},
  "section": {"type": "string",
   "description": "Name or id of a tasks section."},
  "parent_id": {"default": null, "type": ["string", "null"],
   "description": "Id of an existing task (shown by read_section or by the reply of this\ntool) to add the tasks under as subtasks. Omit to add top-level tasks."},
  "tasks": {"items": {"$ref": "#/$defs/TaskArg"}, "type": "array",
   "description": "Tasks to add, at most 200 in total including subtasks."}
 },
 "required": ["box", "section", "tasks"]})json",
                                              {"TaskArg"});
  return schema;
}

// page_id and title are both optional here; write_note rejects a call in which both are non-blank.
Status Record<writer::WriteNoteArgs>::set(writer::WriteNoteArgs& record, std::size_t index,
                                          const json::Node& value) {
  switch (index) {
    case 0:
      return assign(record.box, text(value));
    case 1:
      return assign(record.section, text(value));
    case 2:
      return assign(record.page_id, optional_text(value));
    case 3:
      return assign(record.title, optional_text(value));
    default:
      return assign(record.text, text(value));
  }
}

// An empty name list keeps "$defs" out of this schema; the same holds for every schema below that
// passes {}.
const json::Value& Record<writer::WriteNoteArgs>::schema() {
  static const json::Value schema = with_defs(R"json({"type": "object",
 "properties": {
  "box": {"type": "string",
   "description": "Box name (case-insensitive) or box id."},
  "section": {"type": "string",
   "description": "Name or id of a notes section."},
  "page_id": {"default": null, "type": ["string", "null"],
   "description": "Id of an existing page (from read_section) to append the text to. Omit\nto create a new page."},
  "title": {"default": null, "type": ["string", "null"],
   "description": "Title of a new page; it becomes the first line \"# title\". Not for\nappending."},
  "text": {"type": "string",
   "description": "Markdown text of the page, or the text to append."}
 },
 "required": ["box", "section", "text"]})json",
                                              {});
  return schema;
}

// links uses list, not optional_list, so a null links value fails instead of meaning none.
Status Record<writer::AddLinksArgs>::set(writer::AddLinksArgs& record, std::size_t index,
                                         const json::Node& value) {
  switch (index) {
    case 0:
      return assign(record.box, text(value));
    case 1:
      return assign(record.section, text(value));
    default:
      return assign(record.links, list<writer::LinkArg>(value));
  }
}

const json::Value& Record<writer::AddLinksArgs>::schema() {
  static const json::Value schema = with_defs(R"json({"type": "object",
 "properties": {
  "box": {"type": "string",
   "description": "Box name (case-insensitive) or box id."},
  "section": {"type": "string",
   "description": "Name or id of a links section."},
  "links": {"items": {"$ref": "#/$defs/LinkArg"}, "type": "array",
   "description": "Links to add, at most 200."}
 },
 "required": ["box", "section", "links"]})json",
                                              {"LinkArg"});
  return schema;
}

// done is read with flag, the boolean reader, unlike the text fields before it.
Status Record<writer::SetTaskDoneArgs>::set(writer::SetTaskDoneArgs& record, std::size_t index,
                                            const json::Node& value) {
  switch (index) {
    case 0:
      return assign(record.box, text(value));
    case 1:
      return assign(record.section, text(value));
    case 2:
      return assign(record.task_id, text(value));
    default:
      return assign(record.done, flag(value));
  }
}

const json::Value& Record<writer::SetTaskDoneArgs>::schema() {
  static const json::Value schema = with_defs(R"json({"type": "object",
 "properties": {
  "box": {"type": "string",
   "description": "Box name (case-insensitive) or box id."},
  "section": {"type": "string",
   "description": "Name or id of a tasks section."},
  "task_id": {"type": "string",
   "description": "Id of the task, printed after \"id:\" on its line in read_section. Works\nfor subtasks too."},
  "done": {"type": "boolean",
   "description": "true to check the task off, false to uncheck it."}
 },
 "required": ["box", "section", "task_id", "done"]})json",
                                              {});
  return schema;
}

// Text and note are optional so an absent value can mean keep the current one; an empty note
// string stays distinct from absent and, per the description, clears the note.
Status Record<writer::EditTaskArgs>::set(writer::EditTaskArgs& record, std::size_t index,
                                         const json::Node& value) {
  switch (index) {
    case 0:
      return assign(record.box, text(value));
    case 1:
      return assign(record.section, text(value));
    case 2:
      return assign(record.task_id, text(value));
    case 3:
      return assign(record.version, text(value));
    case 4:
      return assign(record.text, optional_text(value));
    default:
      return assign(record.note, optional_text(value));
  }
}

// Of the four required properties, version is copied from read_section or from a previous edit
// reply.
const json::Value& Record<writer::EditTaskArgs>::schema() {
  static const json::Value schema = with_defs(R"json({"type": "object",
 "properties": {
  "box": {"type": "string",
   "description": "Box name (case-insensitive) or box id."},
  "section": {"type": "string",
   "description": "Name or id of a tasks section."},
  "task_id": {"type": "string",
   "description": "Id of the task, printed after \"id:\" on its line in read_section."},
  "version": {"type": "string",
   "description": "The version printed after the id on the same line (\"v:\" and 8 hex\ndigits), or the one a previous edit of this task replied with."},
  "text": {"default": null, "type": ["string", "null"],
   "description": "New text of the task, one line. Omit to keep the current text."},
  "note": {"default": null, "type": ["string", "null"],
   "description": "New note under the task (the longer description). An empty string\nclears it. Omit to keep the current note."}
 },
 "required": ["box", "section", "task_id", "version"]})json",
                                              {});
  return schema;
}

// Every field is required text; the non-empty rule for body is stated in the description and not
// checked here.
Status Record<writer::ReplaceNoteArgs>::set(writer::ReplaceNoteArgs& record, std::size_t index,
                                            const json::Node& value) {
  switch (index) {
    case 0:
      return assign(record.box, text(value));
    case 1:
      return assign(record.section, text(value));
    case 2:
      return assign(record.page_id, text(value));
    case 3:
      return assign(record.version, text(value));
    default:
      return assign(record.body, text(value));
  }
}

const json::Value& Record<writer::ReplaceNoteArgs>::schema() {
  static const json::Value schema = with_defs(R"json({"type": "object",
 "properties": {
  "box": {"type": "string",
   "description": "Box name (case-insensitive) or box id."},
  "section": {"type": "string",
   "description": "Name or id of a notes section."},
  "page_id": {"type": "string",
   "description": "Id of the page, from read_note or the page list of read_section."},
  "version": {"type": "string",
   "description": "The version of the page text you read (\"v:\" and 8 hex digits), printed\nby read_note on its first line and by read_section after the page id."},
  "body": {"type": "string",
   "description": "The complete new Markdown text of the page. The title is its first\nline. Cannot be empty."}
 },
 "required": ["box", "section", "page_id", "version", "body"]})json",
                                              {});
  return schema;
}

// The title is read at index 4 and the address takes the default branch, both optional.
Status Record<writer::EditLinkArgs>::set(writer::EditLinkArgs& record, std::size_t index,
                                         const json::Node& value) {
  switch (index) {
    case 0:
      return assign(record.box, text(value));
    case 1:
      return assign(record.section, text(value));
    case 2:
      return assign(record.link_id, text(value));
    case 3:
      return assign(record.version, text(value));
    case 4:
      return assign(record.title, optional_text(value));
    default:
      return assign(record.url, optional_text(value));
  }
}

// The description repeats the address rules of LinkArg, because this schema does not refer to that
// definition.
const json::Value& Record<writer::EditLinkArgs>::schema() {
  static const json::Value schema = with_defs(R"json({"type": "object",
 "properties": {
  "box": {"type": "string",
   "description": "Box name (case-insensitive) or box id."},
  "section": {"type": "string",
   "description": "Name or id of a links section."},
  "link_id": {"type": "string",
   "description": "Id of the link, printed after \"id:\" on its line in read_section."},
  "version": {"type": "string",
   "description": "The version printed after the id on the same line (\"v:\" and 8 hex digits)."},
  "title": {"default": null, "type": ["string", "null"],
   "description": "New one-line title. Omit to keep the current title."},
  "url": {"default": null, "type": ["string", "null"],
   "description": "New address: http, https, mailto or tel; a bare domain like example.com\nbecomes https://example.com. Omit to keep the current address."}
 },
 "required": ["box", "section", "link_id", "version"]})json",
                                              {});
  return schema;
}

// The four fields are read as required text, version last.
Status Record<writer::DeleteTaskArgs>::set(writer::DeleteTaskArgs& record, std::size_t index,
                                           const json::Node& value) {
  switch (index) {
    case 0:
      return assign(record.box, text(value));
    case 1:
      return assign(record.section, text(value));
    case 2:
      return assign(record.task_id, text(value));
    default:
      return assign(record.version, text(value));
  }
}

// The description tells the caller that deleting a task also removes its subtasks.
const json::Value& Record<writer::DeleteTaskArgs>::schema() {
  static const json::Value schema = with_defs(R"json({"type": "object",
 "properties": {
  "box": {"type": "string",
   "description": "Box name (case-insensitive) or box id."},
  "section": {"type": "string",
   "description": "Name or id of a tasks section."},
  "task_id": {"type": "string",
   "description": "Id of the task, printed after \"id:\" on its line in read_section. Its subtasks go with it."},
  "version": {"type": "string",
   "description": "The version printed after the id on the same line (\"v:\" and 8 hex digits)."}
 },
 "required": ["box", "section", "task_id", "version"]})json",
                                              {});
  return schema;
}

// Same field layout as the task deletion record, with page_id in place of task_id.
Status Record<writer::DeleteNotePageArgs>::set(writer::DeleteNotePageArgs& record,
                                               std::size_t index, const json::Node& value) {
  switch (index) {
    case 0:
      return assign(record.box, text(value));
    case 1:
      return assign(record.section, text(value));
    case 2:
      return assign(record.page_id, text(value));
    default:
      return assign(record.version, text(value));
  }
}

const json::Value& Record<writer::DeleteNotePageArgs>::schema() {
  static const json::Value schema = with_defs(R"json({"type": "object",
 "properties": {
  "box": {"type": "string",
   "description": "Box name (case-insensitive) or box id."},
  "section": {"type": "string",
   "description": "Name or id of a notes section."},
  "page_id": {"type": "string",
   "description": "Id of the page, from read_note or the page list of read_section."},
  "version": {"type": "string",
   "description": "The version of the page (\"v:\" and 8 hex digits), printed by read_note on its first line and by read_section after the page id."}
 },
 "required": ["box", "section", "page_id", "version"]})json",
                                              {});
  return schema;
}

// Link deletion follows the same layout, with link_id third.
Status Record<writer::DeleteLinkArgs>::set(writer::DeleteLinkArgs& record, std::size_t index,
                                           const json::Node& value) {
  switch (index) {
    case 0:
      return assign(record.box, text(value));
    case 1:
      return assign(record.section, text(value));
    case 2:
      return assign(record.link_id, text(value));
    default:
      return assign(record.version, text(value));
  }
}

const json::Value& Record<writer::DeleteLinkArgs>::schema() {
  static const json::Value schema = with_defs(R"json({"type": "object",
 "properties": {
  "box": {"type": "string",
   "description": "Box name (case-insensitive) or box id."},
  "section": {"type": "string",
   "description": "Name or id of a links section."},
  "link_id": {"type": "string",
   "description": "Id of the link, printed after \"id:\" on its line in read_section."},
  "version": {"type": "string",
   "description": "The version printed after the id on the same line (\"v:\" and 8 hex digits)."}
 },
 "required": ["box", "section", "link_id", "version"]})json",
                                              {});
  return schema;
}

// Three fields: box, section and the version in the default branch.
Status Record<writer::DeleteSectionArgs>::set(writer::DeleteSectionArgs& record, std::size_t index,
                                              const json::Node& value) {
  switch (index) {
    case 0:
      return assign(record.box, text(value));
    case 1:
      return assign(record.section, text(value));
    default:
      return assign(record.version, text(value));
  }
}

const json::Value& Record<writer::DeleteSectionArgs>::schema() {
  static const json::Value schema = with_defs(R"json({"type": "object",
 "properties": {
  "box": {"type": "string",
   "description": "Box name (case-insensitive) or box id."},
  "section": {"type": "string",
   "description": "Name or id of the section to delete, with everything in it."},
  "version": {"type": "string",
   "description": "The section's version (\"v:\" and 8 hex digits): the one on the first line of read_section for that section."}
 },
 "required": ["box", "section", "version"]})json",
                                              {});
  return schema;
}

// Two fields, so every index other than 0 is the version.
Status Record<writer::DeleteBoxArgs>::set(writer::DeleteBoxArgs& record, std::size_t index,
                                          const json::Node& value) {
  switch (index) {
    case 0:
      return assign(record.box, text(value));
    default:
      return assign(record.version, text(value));
  }
}

// The description says archived boxes are accepted as well.
const json::Value& Record<writer::DeleteBoxArgs>::schema() {
  static const json::Value schema = with_defs(R"json({"type": "object",
 "properties": {
  "box": {"type": "string",
   "description": "Box name (case-insensitive) or box id, as shown by list_boxes. Archived boxes work too."},
  "version": {"type": "string",
   "description": "The box's version (\"v:\" and 8 hex digits): the one at the end of the box's line in list_boxes."}
 },
 "required": ["box", "version"]})json",
                                              {});
  return schema;
}

// The record has a single field, so the index is ignored and every value goes to offset through
// count.
Status Record<writer::ListUndoableArgs>::set(writer::ListUndoableArgs& record, std::size_t index,
                                             const json::Node& value) {
  (void)index;
  return assign(record.offset, count(value));
}

// No "required" list, so an empty object is valid and offset defaults to 0.
const json::Value& Record<writer::ListUndoableArgs>::schema() {
  static const json::Value schema = with_defs(R"json({"type": "object",
 "properties": {
  "offset": {"default": 0, "format": "uint", "minimum": 0, "type": "integer",
   "description": "Line to start from. Use the value given in a \"truncated\" notice."}
 }})json",
                                              {});
  return schema;
}

// ids is read with text_list, so it must be a list of strings; the overwrite flag is a plain
// boolean.
Status Record<writer::UndoArgs>::set(writer::UndoArgs& record, std::size_t index,
                                     const json::Node& value) {
  switch (index) {
    case 0:
      return assign(record.ids, text_list(value));
    default:
      return assign(record.overwrite_later_edits, flag(value));
  }
}

// The description asks for all ids in one call because the steps are undone newest first.
const json::Value& Record<writer::UndoArgs>::schema() {
  static const json::Value schema = with_defs(R"json({"type": "object",
 "properties": {
  "ids": {"items": {"type": "string"}, "type": "array",
   "description": "Undo ids (\"u\" and 8 hex digits) from the replies of delete_task, delete_note_page, delete_link,\ndelete_section, delete_box and replace_note, or from list_undoable. Pass every step to undo in\none call: they are undone newest first, so each lands in its exact old place."},
  "overwrite_later_edits": {"default": false, "type": "boolean",
   "description": "Only for rewritten note pages: put the earlier text back even if the page was edited after\nthe agent rewrote it. The text this replaces can then be undone too. Default false."}
 },
 "required": ["ids"]})json",
                                              {});
  return schema;
}
}  // namespace pelloria::args
