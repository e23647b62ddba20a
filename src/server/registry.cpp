/*
 * Builds the table of MCP tools the server offers and ties each one to a handler. Every handler
 * first decodes the JSON arguments into a typed record, and a decode failure is answered as an
 * error without running the tool. Read tools then run their body at once on the request thread and
 * send the answer. Write tools pass a copy of the writer and the decoded arguments to
 * server.run_write, whose worker sends the reply. The table is a function-local static built on
 * first use and handed out as a span.
 */
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "reader/args.hpp"
#include "reader/reader.hpp"
#include "server/server.hpp"
#include "writer/args.hpp"

namespace pelloria {

namespace {

void send(const mcp::Reply& reply, const ToolResult& result) {
  // Sends a ToolResult's text and its error flag as one MCP tool result.
  reply.result(mcp::tool_result(result.text, result.is_error));
}

// Read tools run on the thread that reads the requests, one at a time.
template <class Args>
using ReadBody = ToolOutcome (*)(PelloriaServer& server, const Args& args);

// The body is a template argument rather than a runtime pointer, so &read_handler<Args, body>
// names a separate function for each tool, taken by address in the table.
template <class Args, ReadBody<Args> body>
void read_handler(PelloriaServer& server, const json::Value& arguments, mcp::Reply reply) {
  auto args = args::decode_arguments<Args>(arguments);
  // Bad arguments are answered with the error flag set, and the body never runs.
  if (!args) return send(reply, {args::deserialize_failure(args.error()), true});
  // answer turns the body's outcome, success or failure, into the text and the flag that are sent.
  send(reply, answer(body(server, *args)));
}

// Write tools decode here and run on a worker thread, on their own copy of the writer, which
// sends the reply.
template <class Args>
using WriteBody = ToolOutcome (*)(const writer::Writer& writer, const Args& args);

template <class Args, WriteBody<Args> body>
void write_handler(PelloriaServer& server, const json::Value& arguments, mcp::Reply reply) {
  // Decoding happens on the request thread, so bad arguments are answered before any write is
  // queued.
  auto args = args::decode_arguments<Args>(arguments);
  if (!args) return send(reply, {args::deserialize_failure(args.error()), true});
  // The closure owns its copy of the writer and the decoded arguments, so nothing in it refers to
  // the request that queued it; the reply is moved into run_write, which sends it.
  server.run_write(
      [writer = server.writer(), args = std::move(*args)] { return body(writer, args); },
      std::move(reply));
}

ToolOutcome search(PelloriaServer& server, const SearchArgs& args) {
  // Leaves the last two parameters of reader::search, the root-read mode and the thread count, at
  // their default values.
  return reader::search(server.root(), args.query, args.group, args.include_archived, args.offset);
}

ToolOutcome list_boxes(PelloriaServer& server, const ListBoxesArgs& args) {
  // Forwards only; a listing records nothing in the activity marker.
  return reader::list_boxes(server.root(), args.include_archived, args.offset);
}

// A successful read names the box it showed to the activity marker.
ToolOutcome seen(PelloriaServer& server, Result<reader::SeenPage> read, std::string action) {
  // A failed read is returned as its error and records nothing.
  if (!read) return fail(std::move(read.error()));
  // Activity is recorded only when the writer has an activity marker; the box id and name come
  // from the read's second member.
  if (server.writer().activity) {
    activity::record_read(*server.writer().activity, action, read->second.box_id,
                          read->second.box_name);
  }
  // The first member, the rendered page, becomes the outcome.
  return std::move(read->first);
}

ToolOutcome read_section(PelloriaServer& server, const ReadSectionArgs& args) {
  auto read = reader::read_section_seen(server.root(), args.box, args.section, args.offset);
  // The action is built from the read before the read is moved into seen; it stays empty for a
  // failed read, where seen never uses it.
  std::string action = read ? activity::reading_section(read->second.section_name) : "";
  return seen(server, std::move(read), std::move(action));
}

ToolOutcome read_note(PelloriaServer& server, const ReadNoteArgs& args) {
  auto read = reader::read_note_seen(server.root(), args.box, args.section, args.page, args.offset);
  // Same order as read_section, with the page title naming the action.
  std::string action = read ? activity::reading_note(read->second.page_title) : "";
  return seen(server, std::move(read), std::move(action));
}

ToolOutcome read_inbox(PelloriaServer& server, const ReadInboxArgs& args) {
  // Inbox reads record nothing in the activity marker.
  return reader::read_inbox(server.root(), args.offset);
}

ToolOutcome create_box(const writer::Writer& writer, const writer::CreateBoxArgs& args) {
  // Each write body from here on runs on a worker thread, with the writer copy captured in
  // write_handler.
  return writer.create_box(args);
}

ToolOutcome add_section(const writer::Writer& writer, const writer::AddSectionArgs& args) {
  return writer.add_section(args);
}

ToolOutcome add_tasks(const writer::Writer& writer, const writer::AddTasksArgs& args) {
  return writer.add_tasks(args);
}

ToolOutcome write_note(const writer::Writer& writer, const writer::WriteNoteArgs& args) {
  return writer.write_note(args);
}

ToolOutcome add_links(const writer::Writer& writer, const writer::AddLinksArgs& args) {
  return writer.add_links(args);
}

ToolOutcome set_task_done(const writer::Writer& writer, const writer::SetTaskDoneArgs& args) {
  return writer.set_task_done(args);
}

ToolOutcome edit_task(const writer::Writer& writer, const writer::EditTaskArgs& args) {
  return writer.edit_task(args);
}

ToolOutcome replace_note(const writer::Writer& writer, const writer::ReplaceNoteArgs& args) {
  return writer.replace_note(args);
}

ToolOutcome edit_link(const writer::Writer& writer, const writer::EditLinkArgs& args) {
  return writer.edit_link(args);
}

ToolOutcome delete_task(const writer::Writer& writer, const writer::DeleteTaskArgs& args) {
  // The delete tools share one writer entry point; the request alternative names what to delete
  // and carries the version the agent read.
  return writer.delete_item(
      {writer::DeleteRequest::Task{args.box, args.section, args.task_id, args.version}});
}

ToolOutcome delete_note_page(const writer::Writer& writer, const writer::DeleteNotePageArgs& args) {
  return writer.delete_item(
      {writer::DeleteRequest::NotePage{args.box, args.section, args.page_id, args.version}});
}

ToolOutcome delete_link(const writer::Writer& writer, const writer::DeleteLinkArgs& args) {
  return writer.delete_item(
      {writer::DeleteRequest::Link{args.box, args.section, args.link_id, args.version}});
}

ToolOutcome delete_section(const writer::Writer& writer, const writer::DeleteSectionArgs& args) {
  // A section is named by box and section only, with the version of the whole section.
  return writer.delete_item({writer::DeleteRequest::Section{args.box, args.section, args.version}});
}

ToolOutcome delete_box(const writer::Writer& writer, const writer::DeleteBoxArgs& args) {
  // A box is named alone, with the version from its list_boxes line.
  return writer.delete_item({writer::DeleteRequest::Box{args.box, args.version}});
}

// On the request thread, without the write lock: it only reads the journal.
ToolOutcome list_undoable(PelloriaServer& server, const writer::ListUndoableArgs& args) {
  // Reached through read_handler, so it runs at once on the request thread, not on a write worker.
  return server.writer().list_undoable(args.offset);
}

ToolOutcome undo(const writer::Writer& writer, const writer::UndoArgs& args) {
  // Goes through write_handler and runs on a worker, like the other changes.
  return writer.undo(args);
}

}  // namespace

std::span<const ToolEntry> PelloriaServer::tool_router() {
  // The array is built once, on the first call, and lives for the rest of the process. Each entry
  // holds the tool's name, the text agents read, its argument schema and a set of annotations,
  // next to the handler that answers calls to that name.
  static const ToolEntry tools[] = {
      {{"search",
        "Search everything the person keeps in pelloria — their own projects with tasks and "
        "to-dos, notes (meeting notes, plans, research, drafts), saved links, file names and the "
        "Inbox — for a word or phrase. Use this first when the person asks where they wrote about "
        "something, or asks about their own tasks, notes, meetings, plans, backlog or files "
        "without naming a box. Each hit names its group as [group: …]; pass group to search one "
        "group of boxes only.",
        &args::Record<SearchArgs>::schema(),
        {"Search all boxes", true, std::nullopt, std::nullopt, std::nullopt}},
       &read_handler<SearchArgs, search>},
      {{"list_boxes",
        "List the person's pelloria boxes — their projects and areas of life — grouped, with the "
        "sections inside each box and their types (tasks, notes, files, links). Each box ends with "
        "its version (v:<hex>). Use it to see what exists before reading a box; to find a topic, "
        "use search.",
        &args::Record<ListBoxesArgs>::schema(),
        {"List boxes", true, std::nullopt, std::nullopt, std::nullopt}},
       &read_handler<ListBoxesArgs, list_boxes>},
      {{"read_section",
        "Read one section of a box: a task list as a checklist with notes, a list of links, a list "
        "of files with their paths, or the list of pages of a notes section (titles only; read a "
        "page with read_note). Task, link and page lines end with an id and a version, \"id: "
        "<uuid> v:<hex>\": the id is parent_id for add_tasks and the id for set_task_done, "
        "edit_task, edit_link, replace_note; the version is what the edit tools ask for. The first "
        "line carries the section's version. Long answers are cut and say how to continue.",
        &args::Record<ReadSectionArgs>::schema(),
        {"Read a section", true, std::nullopt, std::nullopt, std::nullopt}},
       &read_handler<ReadSectionArgs, read_section>},
      {{"read_note",
        "Read the Markdown text of one page of a notes section. The first line gives the page id "
        "and version (\"id: <uuid> v:<hex>\"), which replace_note needs. Long pages are cut and "
        "say how to continue.",
        &args::Record<ReadNoteArgs>::schema(),
        {"Read a note page", true, std::nullopt, std::nullopt, std::nullopt}},
       &read_handler<ReadNoteArgs, read_note>},
      {{"read_inbox",
        "Read the Inbox: notes, tasks, links and files the person captured but has not sorted into "
        "a box yet, newest first.",
        &args::Record<ReadInboxArgs>::schema(),
        {"Read the Inbox", true, std::nullopt, std::nullopt, std::nullopt}},
       &read_handler<ReadInboxArgs, read_inbox>},
      {{"create_box",
        "Create a new box in the person's pelloria. A box is one project or area of life; it holds "
        "sections (tasks, notes, links, files) and can sit in a group of boxes. Optionally pass "
        "group (matched case-insensitively with existing groups, created if new) and sections: "
        "[{name, type}] with type tasks, notes, links or files (drop is the same; agents cannot "
        "add files). Without sections the box gets Tasks, Notes, Files and Links. At most 20 "
        "sections. If the name is taken a number is added; the reply gives the final name and the "
        "ids to use in add_tasks, write_note and add_links. Check list_boxes first to avoid "
        "duplicates. To delete use delete_box and the other delete tools (each can be undone); "
        "never edit pelloria files on disk. An error reply means nothing was written (unless it "
        "says the box was created: then do not repeat the call). Only if the call timed out on "
        "your side, check list_boxes before repeating it.",
        &args::Record<writer::CreateBoxArgs>::schema(),
        {"Create a box", false, false, false, std::nullopt}},
       &write_handler<writer::CreateBoxArgs, create_box>},
      {{"add_section",
        "Add a section to an existing box. type: tasks (a checklist with subtasks), notes "
        "(Markdown pages), links, or files (drop is the same; agents cannot add files). box is a "
        "box name or id from list_boxes. Refused for archived boxes. To remove a section use "
        "delete_section (it can be undone); never edit pelloria files on disk.",
        &args::Record<writer::AddSectionArgs>::schema(),
        {"Add a section", false, false, false, std::nullopt}},
       &write_handler<writer::AddSectionArgs, add_section>},
      {{"add_tasks",
        "Add tasks to a tasks section. Top-level tasks go to the top of the list, in the order "
        "given. With parent_id (a task id from read_section or from this tool's reply) they become "
        "subtasks at the end of that task. Each task may carry a note and nested subtasks: at most "
        "4 levels deep, 200 tasks per call (subtasks included). New tasks are unchecked; check off "
        "with set_task_done, change with edit_task, remove with delete_task (it can be undone). "
        "box and section are names (case-insensitive) or ids. Refused for archived boxes. An error "
        "reply means nothing was written. Only if the call timed out on your side, read_section "
        "before repeating it, or tasks will be duplicated. Never edit pelloria files on disk.",
        &args::Record<writer::AddTasksArgs>::schema(),
        {"Add tasks", false, false, false, std::nullopt}},
       &write_handler<writer::AddTasksArgs, add_tasks>},
      {{"write_note",
        "Write to a notes section. Without page_id it creates a new Markdown page at the top of "
        "the list (title, if given, becomes the first line \"# title\"); if the section has only "
        "one page and it is empty, the text goes into that page instead of a second one, and the "
        "reply says so. With page_id (from read_section) it appends text to the end of that page; "
        "existing text is never changed (to rewrite a page, use replace_note). If the person edits "
        "the same page at that moment, your text lands on a new page and the reply says so. box "
        "and section are names (case-insensitive) or ids. Refused for archived boxes. To remove a "
        "page use delete_note_page (it can be undone); never edit pelloria files on disk.",
        &args::Record<writer::WriteNoteArgs>::schema(),
        {"Write a note", false, false, false, std::nullopt}},
       &write_handler<writer::WriteNoteArgs, write_note>},
      {{"add_links",
        "Add links to a links section, at the end, in the order given. url: http, https, mailto or "
        "tel (a bare domain like example.com becomes https://); other schemes are refused. title "
        "is optional and defaults to the address. At most 200 links per call. Refused for archived "
        "boxes. An error reply means nothing was written. Only if the call timed out on your side, "
        "read_section before repeating it, or links will be duplicated. To change a link use "
        "edit_link, to remove one delete_link (it can be undone); never edit pelloria files on "
        "disk.",
        &args::Record<writer::AddLinksArgs>::schema(),
        {"Add links", false, false, false, std::nullopt}},
       &write_handler<writer::AddLinksArgs, add_links>},
      {{"set_task_done",
        "Check off or uncheck one task. task_id is the id after \"id:\" on the task's line in "
        "read_section (subtasks have ids too); no version is needed. Checking a task does not "
        "check its subtasks: the reply says how many stay open. Nothing changes if the task is "
        "already in that state. box and section are names (case-insensitive) or ids. Refused for "
        "archived boxes. An error reply means nothing was written. Never edit pelloria files on "
        "disk.",
        &args::Record<writer::SetTaskDoneArgs>::schema(),
        {"Check off a task", false, false, true, std::nullopt}},
       &write_handler<writer::SetTaskDoneArgs, set_task_done>},
      {{"edit_task",
        "Change the text and/or the note (the longer description under the task) of one existing "
        "task. Copy task_id and version from the task's line in read_section (\"id: <uuid> "
        "v:<hex>\"). The version covers the task and all its subtasks. If the person changed it "
        "since you read it, the call is refused (\"changed since you read it; read it again\") and "
        "nothing is written: read_section again and retry with the new version; a successful edit "
        "also replies with the new version. text is one line; an empty note clears it. Checked "
        "state, subtasks and photos stay as they are. Refused for archived boxes.",
        &args::Record<writer::EditTaskArgs>::schema(),
        {"Edit a task", false, true, false, std::nullopt}},
       &write_handler<writer::EditTaskArgs, edit_task>},
      {{"replace_note",
        "Replace the whole Markdown text of one existing note page. This overwrites the page: read "
        "it in full with read_note first, then send the complete new text as body; the title is "
        "just its first line (\"# Title\"). Copy page_id and version from read_note's first line "
        "(\"id: <uuid> v:<hex>\") or from read_section's page list. If the page changed since you "
        "read it, the call is refused (\"changed since you read it; read it again\") and nothing "
        "is written. To add text without rewriting, use write_note with page_id. body cannot be "
        "empty. The reply gives an undo id that brings the old text back. Refused for archived "
        "boxes.",
        &args::Record<writer::ReplaceNoteArgs>::schema(),
        {"Replace a note", false, true, false, std::nullopt}},
       &write_handler<writer::ReplaceNoteArgs, replace_note>},
      {{"edit_link",
        "Change the title and/or the address of one saved link. Copy link_id and version from the "
        "link's line in read_section (\"id: <uuid> v:<hex>\"). If the link changed since you read "
        "it, the call is refused (\"changed since you read it; read it again\") and nothing is "
        "written. url: http, https, mailto or tel (a bare domain becomes https://); other schemes "
        "are refused. If you change only the url and the title was just a copy of the old address, "
        "the title follows the new address (no page title is fetched). title is one line. Refused "
        "for archived boxes.",
        &args::Record<writer::EditLinkArgs>::schema(),
        {"Edit a link", false, true, false, std::nullopt}},
       &write_handler<writer::EditLinkArgs, edit_link>},
      {{"delete_task",
        "Delete one task together with its subtasks, right away. Copy task_id and version from the "
        "task's line in read_section (\"id: <uuid> v:<hex>\"; the version covers the subtasks "
        "too). The reply gives an undo id: if the person asks to undo, undo puts the task back in "
        "its place with its subtasks. If the task changed since you read it, nothing is deleted: "
        "read it again. Refused for archived boxes.",
        &args::Record<writer::DeleteTaskArgs>::schema(),
        {"Delete a task", false, true, false, std::nullopt}},
       &write_handler<writer::DeleteTaskArgs, delete_task>},
      {{"delete_note_page",
        "Delete one note page, right away. Copy page_id and version from read_note's first line "
        "(\"id: <uuid> v:<hex>\") or from read_section's page list. The reply gives an undo id: if "
        "the person asks to undo, undo puts the page back in its place; a copy of its text also "
        "goes to the macOS Trash. If the page changed since you read it, nothing is deleted: read "
        "it again. Refused for archived boxes.",
        &args::Record<writer::DeleteNotePageArgs>::schema(),
        {"Delete a note page", false, true, false, std::nullopt}},
       &write_handler<writer::DeleteNotePageArgs, delete_note_page>},
      {{"delete_link",
        "Delete one saved link, right away. Copy link_id and version from the link's line in "
        "read_section (\"id: <uuid> v:<hex>\"). The reply gives an undo id: if the person asks to "
        "undo, undo puts the link back in its place. If the link changed since you read it, "
        "nothing is deleted: read it again. Refused for archived boxes.",
        &args::Record<writer::DeleteLinkArgs>::schema(),
        {"Delete a link", false, true, false, std::nullopt}},
       &write_handler<writer::DeleteLinkArgs, delete_link>},
      {{"delete_section",
        "Delete a whole section of a box with everything in it, right away. version is the "
        "section's version from the first line of read_section for that section. The section's "
        "files go to the macOS Trash, and the reply gives an undo id: if the person asks to undo, "
        "undo puts the section back in its place with everything in it (while its files are still "
        "in the Trash). The last section of a box cannot be deleted. If the section's contents "
        "changed since you read it, nothing is deleted: read it again. Refused for archived boxes.",
        &args::Record<writer::DeleteSectionArgs>::schema(),
        {"Delete a section", false, true, false, std::nullopt}},
       &write_handler<writer::DeleteSectionArgs, delete_section>},
      {{"delete_box",
        "Delete a whole box with all its sections, right away. version is the box's version from "
        "the end of its line in list_boxes. The box folder goes to the macOS Trash, and the reply "
        "gives an undo id: if the person asks to undo, undo puts the box back (while it is still "
        "in the Trash). Archived boxes can be deleted. If the box's contents changed since you "
        "read it (a section, task, page, link or file added or removed), nothing is deleted: read "
        "list_boxes again.",
        &args::Record<writer::DeleteBoxArgs>::schema(),
        {"Delete a box", false, true, false, std::nullopt}},
       &write_handler<writer::DeleteBoxArgs, delete_box>},
      {{"list_undoable",
        "List recent steps that undo can reverse: deletes and note rewrites made through pelloria "
        "by any agent in the last 30 days, newest first, with their undo ids, when, which agent, "
        "and whether each can still be undone. Use it when the person asks to undo something and "
        "you no longer have the undo id from the reply.",
        &args::Record<writer::ListUndoableArgs>::schema(),
        {"List undoable changes", true, std::nullopt, std::nullopt, std::nullopt}},
       &read_handler<writer::ListUndoableArgs, list_undoable>},
      {{"undo",
        "Undo deletes and note rewrites made through pelloria: put deleted tasks (with subtasks), "
        "links, note pages, sections and boxes back in their old places, and bring back the text "
        "replace_note overwrote. Pass the undo ids from the replies of the delete tools and "
        "replace_note (or from list_undoable); pass every step in one call so they are undone "
        "newest first and each lands in its exact place. Undo only what the person asked to undo. "
        "A step already undone changes nothing. If the person edited a rewritten page afterwards, "
        "its earlier text is not put back unless overwrite_later_edits is true. Never edit "
        "pelloria files on disk.",
        &args::Record<writer::UndoArgs>::schema(),
        {"Undo", false, false, true, std::nullopt}},
       &write_handler<writer::UndoArgs, undo>},
  };
  // The span covers every entry above and stays valid, since the array is static.
  return tools;
}

}  // namespace pelloria
