/*
 * Tests args::decode_arguments<R> and the schema returned by args::Record<R>::schema(). The
 * decoder turns a parsed JSON value into one of the tool argument records, or returns an error
 * text in a fixed wording. decode_error maps a tool name to its record and reduces the result to
 * an error string, with an empty string meaning success, so one table can list expected messages.
 * The tests cover which failure wins, the positional array forms, values handed on, the task
 * nesting limit, and that each schema lists exactly the decoder's fields.
 */
#include "writer/args.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelloria::writer {
namespace {

template <class R>
Result<R> decode_text(std::string_view arguments) {
  // If the text does not parse, the failure is recorded and an empty object is decoded instead, so
  // the caller still gets a Result, usually a missing-field error.
  auto value = json::parse(arguments);
  EXPECT_TRUE(value.has_value()) << arguments;
  return args::decode_arguments<R>(value.value_or(json::Value::object()));
}

std::string decode_error(std::string_view tool, std::string_view arguments) {
  // A templated lambda, called as error.operator()<R>() because its type parameter cannot be
  // deduced from arguments.
  const auto error = [&]<class R>() -> std::string {
    auto decoded = decode_text<R>(arguments);
    return decoded ? std::string() : decoded.error();
  };
  if (tool == "create_box") return error.operator()<CreateBoxArgs>();
  if (tool == "add_section") return error.operator()<AddSectionArgs>();
  if (tool == "add_tasks") return error.operator()<AddTasksArgs>();
  if (tool == "write_note") return error.operator()<WriteNoteArgs>();
  if (tool == "add_links") return error.operator()<AddLinksArgs>();
  if (tool == "set_task_done") return error.operator()<SetTaskDoneArgs>();
  if (tool == "edit_task") return error.operator()<EditTaskArgs>();
  if (tool == "replace_note") return error.operator()<ReplaceNoteArgs>();
  if (tool == "edit_link") return error.operator()<EditLinkArgs>();
  if (tool == "delete_task") return error.operator()<DeleteTaskArgs>();
  if (tool == "delete_note_page") return error.operator()<DeleteNotePageArgs>();
  if (tool == "delete_link") return error.operator()<DeleteLinkArgs>();
  if (tool == "delete_section") return error.operator()<DeleteSectionArgs>();
  if (tool == "delete_box") return error.operator()<DeleteBoxArgs>();
  if (tool == "list_undoable") return error.operator()<ListUndoableArgs>();
  if (tool == "undo") return error.operator()<UndoArgs>();
  // An unrecognised tool name is itself a test failure; the empty return then cannot match a
  // non-empty expected message.
  ADD_FAILURE() << tool;
  return {};
}

struct Case {
  std::string_view tool;
  std::string_view arguments;
  std::string_view message;  // empty: decodes
};

// The suffix every unknown-kind message ends with, listing the five accepted spellings in this
// order.
constexpr std::string_view UNKNOWN = ", expected one of `tasks`, `notes`, `links`, `drop`, `files`";

TEST(WriteArgs, MessagesAndWhichFailureWins) {
  const std::string unknown_files = "unknown variant `Files`" + std::string(UNKNOWN);
  const std::string unknown_file = "unknown variant `file`" + std::string(UNKNOWN);
  const std::string unknown_space = "unknown variant ` tasks`" + std::string(UNKNOWN);
  const std::string unknown_empty = "unknown variant ``" + std::string(UNKNOWN);
  const std::string unknown_key = "unknown variant `Notes`" + std::string(UNKNOWN);
  // A wrongly typed value that is present is reported ahead of missing required fields:
  // delete_task with only version 5 gets the type error, not "missing field `box`". In add_links
  // the misfit inside links is reported, not the integer section.
  const Case cases[] = {
      {"delete_task", R"({"version": 5})", "invalid type: integer `5`, expected a string"},
      {"add_tasks", R"({"box": "b", "section": "s", "tasks": ["one", "two"]})",
       "invalid type: string \"one\", expected struct TaskArg"},
      {"add_tasks", R"({"box": "b", "section": "s", "tasks": [{"text": "a"}, {"note": "n"}]})",
       "missing field `text`"},
      // Nested misfits are reached with their key, before any missing top-level field.
      {"add_tasks", R"({"tasks": [{"text": "a", "subtasks": [{"text": 5}]}]})",
       "invalid type: integer `5`, expected a string"},
      {"add_links", R"({"box": "b", "section": 5, "links": [1]})",
       "invalid type: integer `1`, expected struct LinkArg"},
      // Positional tasks.
      {"add_tasks", R"({"box": "b", "section": "s", "tasks": [["t"]]})", ""},
      {"add_tasks", R"({"box": "b", "section": "s", "tasks": [["t", null, []]]})", ""},
      {"add_tasks", R"({"box": "b", "section": "s", "tasks": [["t", null, null]]})",
       "invalid type: null, expected a sequence"},
      {"add_tasks", R"({"box": "b", "section": "s", "tasks": [[]]})",
       "invalid length 0, expected struct TaskArg with 3 elements"},
      {"add_tasks", R"({"box": "b", "section": "s", "tasks": [["t", null, [], 1]]})",
       "invalid length 4, expected fewer elements in array"},
      {"add_tasks", R"({"box": "b", "section": "s", "tasks": [{"text": "t", "subtasks": null}]})",
       "invalid type: null, expected a sequence"},
      {"add_tasks", R"({"box": "b", "section": "s", "tasks": {}})",
       "invalid type: map, expected a sequence"},
      {"add_tasks", R"({"box": "b", "section": "s"})", "missing field `tasks`"},
      // Positional links.
      {"add_links", R"({"box": "b", "section": "s", "links": [["example.com"]]})", ""},
      {"add_links", R"({"box": "b", "section": "s", "links": [["example.com", "T"]]})", ""},
      {"add_links", R"({"box": "b", "section": "s", "links": [[null]]})",
       "invalid type: null, expected a string"},
      {"add_links", R"({"box": "b", "section": "s", "links": [{"title": "t"}]})",
       "missing field `url`"},
      // Sections of a new box.
      {"create_box", R"({"name": "n", "sections": [["Plan"]]})",
       "invalid length 1, expected struct SectionArg with 2 elements"},
      {"create_box", R"({"name": "n", "sections": [["Plan", "tasks"]]})", ""},
      {"create_box", R"({"name": "n", "sections": [{"name": "Plan", "kind": "tasks"}]})",
       "missing field `type`"},
      {"create_box", R"({"name": "n", "sections": "Plan"})",
       "invalid type: string \"Plan\", expected a sequence"},
      {"create_box", R"({"name": "n", "sections": [true]})",
       "invalid type: boolean `true`, expected struct SectionArg"},
      {"create_box", "{}", "missing field `name`"},
      // Section kinds.
      {"add_section", R"({"box": "b", "name": "n", "type": "files"})", ""},
      {"add_section", R"({"box": "b", "name": "n", "type": "drop"})", ""},
      {"add_section", R"({"box": "b", "name": "n", "type": "Files"})", unknown_files},
      {"add_section", R"({"box": "b", "name": "n", "type": "file"})", unknown_file},
      {"add_section", R"({"box": "b", "name": "n", "type": " tasks"})", unknown_space},
      {"add_section", R"({"box": "b", "name": "n", "type": ""})", unknown_empty},
      {"add_section", R"({"box": "b", "name": "n", "type": {"links": null}})", ""},
      {"add_section", R"({"box": "b", "name": "n", "type": {"links": true}})",
       "invalid type: boolean `true`, expected unit"},
      {"add_section", R"({"box": "b", "name": "n", "type": {"Notes": 1}})", unknown_key},
      {"add_section", R"({"box": "b", "name": "n", "type": {}})",
       "invalid value: map, expected map with a single key"},
      {"add_section", R"({"box": "b", "name": "n", "type": {"notes": null, "tasks": null}})",
       "invalid value: map, expected map with a single key"},
      {"add_section", R"({"box": "b", "name": "n", "type": ["tasks"]})",
       "invalid type: sequence, expected string or map"},
      {"add_section", R"({"box": "b", "name": "n", "type": null})",
       "invalid type: null, expected string or map"},
      {"add_section", R"({"box": "b", "name": "n"})", "missing field `type`"},
      // Flags and lists of text.
      {"set_task_done", R"({"box": "b", "section": "s", "task_id": "t", "done": "true"})",
       "invalid type: string \"true\", expected a boolean"},
      {"set_task_done", R"({"box": "b", "section": "s", "task_id": "t"})", "missing field `done`"},
      {"set_task_done", R"({"box": "b", "section": "s", "task_id": "t", "done": null})",
       "invalid type: null, expected a boolean"},
      {"undo", R"({"ids": "u0000abcd"})",
       "invalid type: string \"u0000abcd\", expected a sequence"},
      {"undo", R"({"ids": []})", ""},
      {"undo", R"({"ids": ["u1", 2]})", "invalid type: integer `2`, expected a string"},
      {"undo", R"({"ids": [], "overwrite_later_edits": null})",
       "invalid type: null, expected a boolean"},
      {"undo", "{}", "missing field `ids`"},
      {"list_undoable", "{}", ""},
      {"list_undoable", R"({"offset": -3})", "invalid value: integer `-3`, expected usize"},
      // Required texts.
      {"write_note", R"({"box": "b", "section": "s", "page_id": "p", "title": "t", "text": ""})",
       ""},
      {"write_note", R"({"box": "b", "section": "s", "title": null})", "missing field `text`"},
      {"edit_task", R"({"box": "b", "section": "s", "task_id": "t"})", "missing field `version`"},
      {"replace_note", R"({"box": "b", "section": "s", "page_id": "p", "version": "v:0"})",
       "missing field `body`"},
      {"edit_link", R"({"box": "b", "section": "s", "link_id": "l", "version": "v", "url": 1})",
       "invalid type: integer `1`, expected a string"},
      {"delete_note_page", R"({"box": "b", "section": "s", "page_id": "p"})",
       "missing field `version`"},
      {"delete_link", R"({"box": "b", "section": "s", "version": "v"})", "missing field `link_id`"},
      {"delete_section", R"({"box": "b", "version": "v"})", "missing field `section`"},
      {"delete_box", R"({"Box": "b", "version": "v"})", "missing field `box`"},
      {"delete_box", R"({"box": "b", "version": "v", "extra": {"deep": [1]}})", ""},
  };
  // On failure the tool and arguments are streamed, so the failing row can be told apart in the
  // table.
  for (const Case& c : cases) {
    EXPECT_EQ(decode_error(c.tool, c.arguments), c.message) << c.tool << " " << c.arguments;
  }
}

TEST(WriteArgs, ValuesHandedOn) {
  // A null sections decodes as absent, and the name keeps its surrounding spaces.
  const auto none = decode_text<CreateBoxArgs>(R"({"name": " Box ", "sections": null})");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->name, " Box ");
  EXPECT_FALSE(none->sections.has_value());
  EXPECT_FALSE(none->group.has_value());
  // An empty array and an empty group stay present but empty, unlike null or omitted values.
  const auto empty = decode_text<CreateBoxArgs>(R"({"name": "B", "sections": [], "group": ""})");
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->sections.has_value());
  EXPECT_TRUE(empty->sections->empty());
  EXPECT_EQ(empty->group, std::optional<std::string>(""));

  // Positional and object entries can mix in one list, and object keys can come in any order.
  const auto kinds = decode_text<CreateBoxArgs>(
      R"({"name": "B", "sections": [["F", "files"], {"name": "D", "type": "drop"},
          {"type": {"notes": null}, "name": "N"}, ["L", "links"], ["T", "tasks"]]})");
  ASSERT_TRUE(kinds);
  ASSERT_EQ(kinds->sections->size(), 5u);
  const auto& s = *kinds->sections;
  // files keeps its own enum value, but stored_kind writes both files and drop as "drop".
  EXPECT_EQ(s[0].type, SectionKind::files);
  EXPECT_EQ(stored_kind(s[0].type), "drop");
  EXPECT_EQ(stored_kind(s[1].type), "drop");
  EXPECT_EQ(s[2].name, "N");
  EXPECT_EQ(stored_kind(s[2].type), "notes");
  EXPECT_EQ(stored_kind(s[3].type), "links");
  EXPECT_EQ(stored_kind(s[4].type), "tasks");

  // A positional task is [text, note, subtasks]. In object form the unknown key x is ignored and a
  // null note becomes absent.
  const auto tasks = decode_text<AddTasksArgs>(
      R"({"box": "b", "section": "s", "parent_id": null, "tasks": [
          ["one"], ["two", "n", [["2.1"], {"text": "2.2", "note": null, "x": 1}]]]})");
  ASSERT_TRUE(tasks);
  EXPECT_FALSE(tasks->parent_id.has_value());
  ASSERT_EQ(tasks->tasks.size(), 2u);
  EXPECT_EQ(tasks->tasks[0].text, "one");
  EXPECT_FALSE(tasks->tasks[0].note.has_value());
  EXPECT_TRUE(tasks->tasks[0].subtasks.empty());
  EXPECT_EQ(tasks->tasks[1].note, std::optional<std::string>("n"));
  ASSERT_EQ(tasks->tasks[1].subtasks.size(), 2u);
  EXPECT_EQ(tasks->tasks[1].subtasks[1].text, "2.2");

  const auto links = decode_text<AddLinksArgs>(
      R"({"box": "b", "section": "s", "links": [["a.example"], {"url": "u", "title": null}]})");
  ASSERT_TRUE(links);
  EXPECT_FALSE(links->links[0].title.has_value());
  EXPECT_EQ(links->links[1].url, "u");

  // An empty note is present, while a null text means leave the text unchanged.
  const auto note = decode_text<EditTaskArgs>(
      R"({"box": "b", "section": "s", "task_id": "t", "version": "v", "note": "", "text": null})");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->note, std::optional<std::string>(""));
  EXPECT_FALSE(note->text.has_value());

  // Ids are kept in order, with duplicates and spaces untouched; overwrite_later_edits defaults to
  // false when omitted.
  const auto undo = decode_text<UndoArgs>(R"({"ids": ["u2", " u1", "u2"]})");
  ASSERT_TRUE(undo);
  EXPECT_EQ(undo->ids, (std::vector<std::string>{"u2", " u1", "u2"}));
  EXPECT_FALSE(undo->overwrite_later_edits);

  const auto done =
      decode_text<SetTaskDoneArgs>(R"({"box": "b", "section": "s", "task_id": "t", "done": true})");
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->done);
}

// Builds the leaf first and wraps it levels-1 times. levels=1 gives one task with no subtasks;
// levels=3 gives t > t > leaf. The tree is then placed under box/section/tasks arguments.
json::Value nested_tasks(std::size_t levels) {
  json::Value task = json::Value::object();
  task["text"] = "leaf";
  for (std::size_t i = 1; i < levels; ++i) {
    json::Value parent = json::Value::object();
    parent["text"] = "t";
    parent["subtasks"] = json::Value::array({std::move(task)});
    task = std::move(parent);
  }
  json::Value arguments = json::Value::object();
  arguments["box"] = "b";
  arguments["section"] = "s";
  arguments["tasks"] = json::Value::array({std::move(task)});
  return arguments;
}

TEST(WriteArgs, TaskNestingIsBounded) {
  // Exactly MAX_TASK_NESTING levels decode, and one more fails; the expected text fixes the limit
  // at 128.
  EXPECT_TRUE(args::decode_arguments<AddTasksArgs>(nested_tasks(MAX_TASK_NESTING)));
  const auto deep = args::decode_arguments<AddTasksArgs>(nested_tasks(MAX_TASK_NESTING + 1));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "tasks are nested more than 128 levels deep");
  // The count starts afresh for the next call.
  EXPECT_TRUE(args::decode_arguments<AddTasksArgs>(nested_tasks(MAX_TASK_NESTING)));
}

// The announced properties and "required" list of a record are the decoder's fields.
template <class R>
void expect_schema_matches_decoder(bool root) {
  // Checks the top-level shape: type object, no title or description, and $schema only on roots.
  // Element records such as TaskArg are inlined under $defs, so they carry no $schema.
  const json::Value& schema = args::Record<R>::schema();
  const std::string name(args::Record<R>::name);
  SCOPED_TRACE(name);
  EXPECT_EQ(schema.at("type"), "object");
  EXPECT_FALSE(schema.contains("title"));
  EXPECT_FALSE(schema.contains("description"));
  EXPECT_EQ(schema.contains("$schema"), root);
  // Every announced property must carry a description, which is the text an agent reads.
  std::set<std::string> properties;
  for (const auto& [key, property] : schema.at("properties").items()) {
    properties.insert(key);
    EXPECT_TRUE(property.contains("description")) << key;
  }
  std::set<std::string> fields;
  // Built in field order and compared as an array, so the order of the required list is checked as
  // well as its contents.
  json::Value required = json::Value::array();
  for (const json::Field& field : args::Record<R>::fields) {
    fields.insert(std::string(field.name));
    const json::Value& property = schema.at("properties").at(std::string(field.name));
    if (field.required) {
      required.push_back(std::string(field.name));
      // A required field with a default would contradict itself, so required properties must have
      // none.
      EXPECT_FALSE(property.contains("default")) << field.name;
    }
  }
  EXPECT_EQ(properties, fields);
  // With no required fields, the key is omitted entirely rather than written as an empty list.
  if (required.empty()) {
    EXPECT_FALSE(schema.contains("required"));
  } else {
    EXPECT_EQ(schema.at("required"), required);
  }
  if (root) {
    const std::string text = json::write_compact(schema);
    // Every reference resolves inside the schema itself.
    for (std::string_view def : {"SectionArg", "TaskArg", "LinkArg", "SectionKind"}) {
      // A definition is present exactly when it is referenced. For example, UndoArgs refers to
      // none, so it has no $defs.
      const bool referred = text.find("\"#/$defs/" + std::string(def) + "\"") != std::string::npos;
      EXPECT_EQ(referred, schema.contains("$defs") && schema.at("$defs").contains(std::string(def)))
          << def;
    }
    // The record's own name must not appear, so a root schema never refers to itself by name.
    EXPECT_EQ(text.find(name), std::string::npos);
  }
}

// The sixteen tool records are checked as roots; the three element records used inside lists are
// checked as non-roots.
TEST(WriteArgs, SchemasMatchTheDecoders) {
  expect_schema_matches_decoder<CreateBoxArgs>(true);
  expect_schema_matches_decoder<AddSectionArgs>(true);
  expect_schema_matches_decoder<AddTasksArgs>(true);
  expect_schema_matches_decoder<WriteNoteArgs>(true);
  expect_schema_matches_decoder<AddLinksArgs>(true);
  expect_schema_matches_decoder<SetTaskDoneArgs>(true);
  expect_schema_matches_decoder<EditTaskArgs>(true);
  expect_schema_matches_decoder<ReplaceNoteArgs>(true);
  expect_schema_matches_decoder<EditLinkArgs>(true);
  expect_schema_matches_decoder<DeleteTaskArgs>(true);
  expect_schema_matches_decoder<DeleteNotePageArgs>(true);
  expect_schema_matches_decoder<DeleteLinkArgs>(true);
  expect_schema_matches_decoder<DeleteSectionArgs>(true);
  expect_schema_matches_decoder<DeleteBoxArgs>(true);
  expect_schema_matches_decoder<ListUndoableArgs>(true);
  expect_schema_matches_decoder<UndoArgs>(true);
  expect_schema_matches_decoder<SectionArg>(false);
  expect_schema_matches_decoder<TaskArg>(false);
  expect_schema_matches_decoder<LinkArg>(false);
}

// The SectionKind definition shared by the add_section and create_box schemas. The oneOf entries
// follow the same tasks, notes, links, drop, files order as the UNKNOWN suffix.
const std::string SECTION_KIND =
    R"({"description":"Kind of a section: files may be written as `files` or `drop`.","oneOf":[{"const":"tasks","description":"A checklist of tasks with notes and subtasks.","type":"string"},{"const":"notes","description":"Markdown note pages.","type":"string"},{"const":"links","description":"Saved links.","type":"string"},{"const":"drop","description":"Files the person drops in; shown as \"files\" by list_boxes. Same as files.\nAgents cannot add files.","type":"string"},{"const":"files","description":"Files the person drops in; the name list_boxes shows. Same as drop.\nAgents cannot add files.","type":"string"}]})";

TEST(WriteArgs, AnnouncedSchemasWithDefinitions) {
  // The exact compact text is compared. Object keys come out sorted ($defs, $schema, properties,
  // required, type), while required keeps the field order box, name, type.
  EXPECT_EQ(
      json::write_compact(args::Record<AddSectionArgs>::schema()),
      R"({"$defs":{"SectionKind":)" + SECTION_KIND +
          R"(},"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"box":{"description":"Box name (case-insensitive) or box id, as shown by list_boxes.","type":"string"},"name":{"description":"Name of the new section.","type":"string"},"type":{"$ref":"#/$defs/SectionKind","description":"What the section holds."}},"required":["box","name","type"],"type":"object"})");
  // Optional fields are left out of required. group has a null default and type [string, null];
  // sections allows null but has no default.
  EXPECT_EQ(
      json::write_compact(args::Record<CreateBoxArgs>::schema()),
      R"({"$defs":{"SectionArg":{"properties":{"name":{"description":"Section name, for example \"Tasks\", \"Design\" or \"Legal questions\".","type":"string"},"type":{"$ref":"#/$defs/SectionKind","description":"What the section holds."}},"required":["name","type"],"type":"object"},"SectionKind":)" +
          SECTION_KIND +
          R"(},"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"group":{"default":null,"description":"Group to put the box in. An existing group is matched by name,\ncase-insensitively; a new name creates the group. Omit for no group.","type":["string","null"]},"name":{"description":"Name of the new box: one project or area of life.","type":"string"},"sections":{"description":"Sections of the box, in order. Omit for the default four: Tasks, Notes,\nFiles, Links. At most 20.","items":{"$ref":"#/$defs/SectionArg"},"type":["array","null"]}},"required":["name"],"type":"object"})");
  EXPECT_EQ(
      json::write_compact(args::Record<AddTasksArgs>::schema()),
      R"({"$defs":{"TaskArg":{"properties":{"note":{"default":null,"description":"Optional longer description under the task.","type":["string","null"]},"subtasks":{"description":"Optional nested subtasks (the whole tree is at most 4 levels deep).","items":{"$ref":"#/$defs/TaskArg"},"type":"array"},"text":{"description":"The task, one line.","type":"string"}},"required":["text"],"type":"object"}},"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"box":{"description":"Box name (case-insensitive) or box id, as shown by list_boxes.","type":"string"},"parent_id":{"default":null,"description":"Id of an existing task (shown by read_section or by the reply of this\ntool) to add the tasks under as subtasks. Omit to add top-level tasks.","type":["string","null"]},"section":{"description":"Name or id of a tasks section.","type":"string"},"tasks":{"description":"Tasks to add, at most 200 in total including subtasks.","items":{"$ref":"#/$defs/TaskArg"},"type":"array"}},"required":["box","section","tasks"],"type":"object"})");
  EXPECT_EQ(
      json::write_compact(args::Record<AddLinksArgs>::schema()),
      R"({"$defs":{"LinkArg":{"properties":{"title":{"default":null,"description":"Optional one-line title. Defaults to the address.","type":["string","null"]},"url":{"description":"Address: http, https, mailto or tel; a bare domain like example.com\nbecomes https://example.com.","type":"string"}},"required":["url"],"type":"object"}},"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"box":{"description":"Box name (case-insensitive) or box id.","type":"string"},"links":{"description":"Links to add, at most 200.","items":{"$ref":"#/$defs/LinkArg"},"type":"array"},"section":{"description":"Name or id of a links section.","type":"string"}},"required":["box","section","links"],"type":"object"})");
  EXPECT_EQ(
      json::write_compact(args::Record<UndoArgs>::schema()),
      R"({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"ids":{"description":"Undo ids (\"u\" and 8 hex digits) from the replies of delete_task, delete_note_page, delete_link,\ndelete_section, delete_box and replace_note, or from list_undoable. Pass every step to undo in\none call: they are undone newest first, so each lands in its exact old place.","items":{"type":"string"},"type":"array"},"overwrite_later_edits":{"default":false,"description":"Only for rewritten note pages: put the earlier text back even if the page was edited after\nthe agent rewrote it. The text this replaces can then be undone too. Default false.","type":"boolean"}},"required":["ids"],"type":"object"})");
  EXPECT_EQ(
      json::write_compact(args::Record<EditLinkArgs>::schema()),
      R"({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"box":{"description":"Box name (case-insensitive) or box id.","type":"string"},"link_id":{"description":"Id of the link, printed after \"id:\" on its line in read_section.","type":"string"},"section":{"description":"Name or id of a links section.","type":"string"},"title":{"default":null,"description":"New one-line title. Omit to keep the current title.","type":["string","null"]},"url":{"default":null,"description":"New address: http, https, mailto or tel; a bare domain like example.com\nbecomes https://example.com. Omit to keep the current address.","type":["string","null"]},"version":{"description":"The version printed after the id on the same line (\"v:\" and 8 hex digits).","type":"string"}},"required":["box","section","link_id","version"],"type":"object"})");
  // ListUndoableArgs announces the same schema as ReadInboxArgs.
  EXPECT_EQ(json::write_compact(args::Record<ListUndoableArgs>::schema()),
            json::write_compact(args::Record<ReadInboxArgs>::schema()));
}

}  // namespace
}  // namespace pelloria::writer
