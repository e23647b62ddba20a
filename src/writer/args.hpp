/*
 * Declares the plain records that the write-side tools fill from their JSON arguments, and gives
 * each record an args::Record specialization that the shared decoder works through. Each
 * specialization carries a name, a fixed table of json::Field entries (field name and whether it
 * is required), a set function that stores one JSON value for a given field index, and a schema
 * function. SectionArg, TaskArg and LinkArg have their own Record, which lets the lists of them
 * inside CreateBoxArgs, AddTasksArgs and AddLinksArgs be described field by field too. SectionKind
 * and its two functions turn the "type" text into an enum and back.
 */
#pragma once
// Argument records of the write-side tools and the records nested in them. They decode by the
// rules of every tool's arguments (reader/args.hpp) and check JSON types only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "reader/args.hpp"

namespace pelloria::writer {

// Kind of a new section. "files" and "drop" both name the files kind.
enum class SectionKind { tasks, notes, links, drop, files };

// The kind text the new section gets in the workspace ("drop" for files).
std::string_view stored_kind(SectionKind kind);
// Returns a Result, so an unknown kind text becomes a failure that rejects the call rather than a
// silent default.
Result<SectionKind> decode_section_kind(const json::Node& value);

// One entry of create_box's optional sections list; type starts as tasks, but the Record marks
// "type" required, so that default never stands in for a missing field.
struct SectionArg {
  std::string name;
  SectionKind type = SectionKind::tasks;
};

// Recursive: each subtask is itself a TaskArg, so input depth is what MAX_TASK_NESTING caps; an
// empty subtasks vector means the task has no children.
struct TaskArg {
  std::string text;
  std::optional<std::string> note;
  std::vector<TaskArg> subtasks;
};

// Deepest nesting of tasks the decoder accepts (a top-level task is level 1); deeper input fails,
// so that hostile arguments cannot exhaust the stack.
inline constexpr std::size_t MAX_TASK_NESTING = 128;

// Only url is required; title stays nullopt when the caller leaves it out.
struct LinkArg {
  std::string url;
  std::optional<std::string> title;
};

// sections is optional as a whole, so an absent list (nullopt) stays distinct from an empty one.
struct CreateBoxArgs {
  std::string name;
  std::optional<std::string> group;
  std::optional<std::vector<SectionArg>> sections;
};

struct AddSectionArgs {
  std::string box;
  std::string name;
  SectionKind type = SectionKind::tasks;
};

// tasks is required and parent_id is optional, so a call without parent_id still has to carry its
// list of new tasks.
struct AddTasksArgs {
  std::string box;
  std::string section;
  std::optional<std::string> parent_id;
  std::vector<TaskArg> tasks;
};

struct WriteNoteArgs {
  std::string box;
  std::string section;
  std::optional<std::string> page_id;
  std::optional<std::string> title;
  std::string text;
};

struct AddLinksArgs {
  std::string box;
  std::string section;
  std::vector<LinkArg> links;
};

struct SetTaskDoneArgs {
  std::string box;
  std::string section;
  std::string task_id;
  bool done = false;
};

// text and note are each optional; editing.cpp passes an absent one to the engine as nullopt
// through optional_view, while version is always required.
struct EditTaskArgs {
  std::string box;
  std::string section;
  std::string task_id;
  std::string version;
  std::optional<std::string> text;
  std::optional<std::string> note;
};

// Every field is required here, body included, unlike WriteNoteArgs where page_id and title may be
// left out.
struct ReplaceNoteArgs {
  std::string box;
  std::string section;
  std::string page_id;
  std::string version;
  std::string body;
};

struct EditLinkArgs {
  std::string box;
  std::string section;
  std::string link_id;
  std::string version;
  std::optional<std::string> title;
  std::optional<std::string> url;
};

// Each delete record carries a required version, which the delete engine calls receive alongside
// the item's ids.
struct DeleteTaskArgs {
  std::string box;
  std::string section;
  std::string task_id;
  std::string version;
};

struct DeleteNotePageArgs {
  std::string box;
  std::string section;
  std::string page_id;
  std::string version;
};

struct DeleteLinkArgs {
  std::string box;
  std::string section;
  std::string link_id;
  std::string version;
};

struct DeleteSectionArgs {
  std::string box;
  std::string section;
  std::string version;
};

struct DeleteBoxArgs {
  std::string box;
  std::string version;
};

// offset is an optional field, so an omitted offset leaves it at 0.
struct ListUndoableArgs {
  std::uint64_t offset = 0;
};

// ids is required; overwrite_later_edits is optional and stays false when omitted.
struct UndoArgs {
  std::vector<std::string> ids;
  bool overwrite_later_edits = false;
};

}  // namespace pelloria::writer

namespace pelloria::args {

// Declares Record<T> for a write-side record: its name, its fields, and the two functions.
#define PELLORIA_WRITE_RECORD(T, N, ...)                                              \
  template <>                                                                         \
  struct Record<writer::T> {                                                          \
    static constexpr std::string_view name = #T;                                      \
    static constexpr std::array<json::Field, N> fields{{__VA_ARGS__}};                \
    static Status set(writer::T& record, std::size_t index, const json::Node& value); \
    static const json::Value& schema();                                               \
  }

// N must match the count of field entries: more initializers than N do not compile, and fewer
// leave the remaining std::array slots value-initialized.
PELLORIA_WRITE_RECORD(SectionArg, 2, {"name", true}, {"type", true});
// The "subtasks" field holds records of this same type, so describing a TaskArg leads back into
// this Record for each nested level.
PELLORIA_WRITE_RECORD(TaskArg, 3, {"text", true}, {"note", false}, {"subtasks", false});
PELLORIA_WRITE_RECORD(LinkArg, 2, {"url", true}, {"title", false});
PELLORIA_WRITE_RECORD(CreateBoxArgs, 3, {"name", true}, {"group", false}, {"sections", false});
PELLORIA_WRITE_RECORD(AddSectionArgs, 3, {"box", true}, {"name", true}, {"type", true});
PELLORIA_WRITE_RECORD(AddTasksArgs, 4, {"box", true}, {"section", true}, {"parent_id", false},
                      {"tasks", true});
PELLORIA_WRITE_RECORD(WriteNoteArgs, 5, {"box", true}, {"section", true}, {"page_id", false},
                      {"title", false}, {"text", true});
PELLORIA_WRITE_RECORD(AddLinksArgs, 3, {"box", true}, {"section", true}, {"links", true});
PELLORIA_WRITE_RECORD(SetTaskDoneArgs, 4, {"box", true}, {"section", true}, {"task_id", true},
                      {"done", true});
PELLORIA_WRITE_RECORD(EditTaskArgs, 6, {"box", true}, {"section", true}, {"task_id", true},
                      {"version", true}, {"text", false}, {"note", false});
PELLORIA_WRITE_RECORD(ReplaceNoteArgs, 5, {"box", true}, {"section", true}, {"page_id", true},
                      {"version", true}, {"body", true});
PELLORIA_WRITE_RECORD(EditLinkArgs, 6, {"box", true}, {"section", true}, {"link_id", true},
                      {"version", true}, {"title", false}, {"url", false});
PELLORIA_WRITE_RECORD(DeleteTaskArgs, 4, {"box", true}, {"section", true}, {"task_id", true},
                      {"version", true});
PELLORIA_WRITE_RECORD(DeleteNotePageArgs, 4, {"box", true}, {"section", true}, {"page_id", true},
                      {"version", true});
PELLORIA_WRITE_RECORD(DeleteLinkArgs, 4, {"box", true}, {"section", true}, {"link_id", true},
                      {"version", true});
PELLORIA_WRITE_RECORD(DeleteSectionArgs, 3, {"box", true}, {"section", true}, {"version", true});
PELLORIA_WRITE_RECORD(DeleteBoxArgs, 2, {"box", true}, {"version", true});
PELLORIA_WRITE_RECORD(ListUndoableArgs, 1, {"offset", false});
// Two fields, only "ids" required, matching UndoArgs' two members.
PELLORIA_WRITE_RECORD(UndoArgs, 2, {"ids", true}, {"overwrite_later_edits", false});

#undef PELLORIA_WRITE_RECORD

}  // namespace pelloria::args
