// The tools that add to the workspace: create_box, add_section, add_tasks, add_links and
// write_note. Each converts its arguments, then runs the write pipeline with its engine call,
// activity label and reply. None of them writes an undo journal entry.
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "agent_write/agent_write.hpp"
#include "base/text.hpp"
#include "writer/phrasing.hpp"
#include "writer/writer.hpp"

namespace pelloria::writer {

namespace {

// Puts a newline between entries and none after the last, so {"a", "b"} gives "a\nb" and an empty
// vector gives "". A separator is added only once the output is non-empty, so empty entries at the
// front add nothing.
std::string joined_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// Only a count of exactly 1 takes the singular, so 0 reads as "0 tasks".
std::string_view noun(std::size_t count, std::string_view one, std::string_view many) {
  return count == 1 ? one : many;
}

// Copies the box id and box name of the target into the note; the section of the target is not
// carried, so callers that want it put it into the action text.
ActivityNote note_at(std::string action, const agent_write::Target& target) {
  return {std::move(action), target.box_id, target.box_name};
}

}  // namespace

// Converts the whole subtask tree by recursion, one level per call; the middle field starts empty
// and is filled in argument order. The depth is bounded by the argument decoder, which rejects
// task lists nested beyond MAX_TASK_NESTING.
agent_write::NewTask task_of(const TaskArg& arg) {
  agent_write::NewTask task{arg.text, {}, arg.note};
  task.subtasks.reserve(arg.subtasks.size());
  for (const TaskArg& subtask : arg.subtasks)
    task.subtasks.push_back(task_of(subtask));
  return task;
}

// An omitted sections argument reaches the engine as an absent optional, while an empty array
// reaches it as a present but empty list. The engine lambda captures these locals by reference, so
// perform must run it before returning.
Outcome Writer::create_box(const CreateBoxArgs& args) const {
  std::optional<std::vector<agent_write::SectionSpec>> sections;
  if (args.sections) {
    // Emplacing before the loop is what keeps an empty array present rather than absent.
    sections.emplace();
    for (const SectionArg& section : *args.sections)
      sections->push_back({section.name, std::string(stored_kind(section.type))});
  }
  // A view into args.group, which outlives the perform call below.
  std::optional<std::string_view> group;
  if (args.group) group = *args.group;
  return perform(Steps<agent_write::CreatedBox>{
      .engine = [&] { return agent_write::create_box(root, args.name, sections, group); },
      .activity =
          [](const agent_write::CreatedBox& box) {
            // The activity label shortens the name with short_name, but the note keeps the full
            // box name next to its id.
            return std::optional<ActivityNote>(
                {fmt::format("Created box \"{}\"", short_name(box.name)), box.id, box.name});
          },
      .reply =
          [](const agent_write::CreatedBox& box) {
            // The reply is built line by line: the created box, then an optional rename notice,
            // then an optional group line, then the section list.
            std::vector<std::string> lines{
                fmt::format("Created box \"{}\" (id {}).", one_line(box.name), box.id)};
            // Set when the requested name was already taken and the engine picked another; both
            // names are shown so the caller learns the name actually stored.
            if (box.name_changed) {
              lines.push_back(
                  fmt::format("The name \"{}\" was already taken, so the box is "
                              "called \"{}\".",
                              one_line(box.requested_name), one_line(box.name)));
            }
            if (box.group) {
              // group_created tells whether the group was matched or made by this call.
              lines.push_back(fmt::format("Group: \"{}\" ({} group).", one_line(*box.group),
                                          box.group_created ? "new" : "existing"));
            }
            // The "Sections:" header is printed even when the box has no sections.
            lines.emplace_back("Sections:");
            for (const agent_write::CreatedSection& section : box.sections)
              lines.push_back("- " + describe_section(section));
            return joined_lines(lines);
          },
  });
}

// stored_kind turns the files kind into "drop" before the engine sees it.
Outcome Writer::add_section(const AddSectionArgs& args) const {
  const std::string_view kind = stored_kind(args.type);
  return perform(Steps<agent_write::AddedSection>{
      .engine = [&] { return agent_write::add_section(root, args.box, args.name, kind); },
      .activity =
          [](const agent_write::AddedSection& added) {
            return std::optional<ActivityNote>(
                {fmt::format("Added section \"{}\"", short_name(added.section.name)), added.box_id,
                 added.box_name});
          },
      .reply =
          [](const agent_write::AddedSection& added) {
            return fmt::format("Added section {} to box \"{}\" (id {}).",
                               describe_section(added.section), one_line(added.box_name),
                               added.box_id);
          },
  });
}

// The tasks are converted up front, so the engine gets one flat call with the full trees;
// parent_id is a view into args and is read only while perform runs.
Outcome Writer::add_tasks(const AddTasksArgs& args) const {
  std::vector<agent_write::NewTask> tasks;
  tasks.reserve(args.tasks.size());
  for (const TaskArg& task : args.tasks)
    tasks.push_back(task_of(task));
  std::optional<std::string_view> parent_id;
  if (args.parent_id) parent_id = *args.parent_id;
  return perform(Steps<agent_write::AddedTasks>{
      .engine =
          [&] { return agent_write::add_tasks(root, args.box, args.section, parent_id, tasks); },
      .activity =
          [](const agent_write::AddedTasks& added) {
            // The count comes from count_created on the created list, not from the number of
            // arguments.
            const std::size_t n = count_created(added.created);
            return std::optional<ActivityNote>(
                note_at(fmt::format("Added {} {} to {}", n, noun(n, "task", "tasks"),
                                    short_name(added.target.section_name)),
                        added.target));
          },
      .reply =
          [](const agent_write::AddedTasks& added) {
            const std::size_t n = count_created(added.created);
            std::vector<std::string> lines;
            // The reply states where the tasks went, because placement differs: under a parent
            // they go to the end of its subtasks, at top level they go to the top of the list.
            if (added.parent_id) {
              lines.push_back(
                  fmt::format("Added {} {} under task id {} in {}, at the end of its subtasks.", n,
                              noun(n, "task", "tasks"), *added.parent_id, place_of(added.target)));
            } else {
              lines.push_back(
                  fmt::format("Added {} {} to {}, at the top of the list in the "
                              "order given.",
                              n, noun(n, "task", "tasks"), place_of(added.target)));
            }
            // Each created task renders its own lines into the same vector, starting at depth 0.
            for (const agent_write::CreatedTask& task : added.created)
              render_created(task, 0, lines);
            return joined_lines(lines);
          },
  });
}

Outcome Writer::add_links(const AddLinksArgs& args) const {
  std::vector<agent_write::NewLink> links;
  links.reserve(args.links.size());
  for (const LinkArg& link : args.links)
    links.push_back({link.url, link.title});
  return perform(Steps<agent_write::AddedLinks>{
      .engine = [&] { return agent_write::add_links(root, args.box, args.section, links); },
      .activity =
          [](const agent_write::AddedLinks& added) {
            // Here the count is simply the number of created links.
            const std::size_t n = added.created.size();
            return std::optional<ActivityNote>(
                note_at(fmt::format("Added {} {} to {}", n, noun(n, "link", "links"),
                                    short_name(added.target.section_name)),
                        added.target));
          },
      .reply =
          [](const agent_write::AddedLinks& added) {
            const std::size_t n = added.created.size();
            const agent_write::Target& target = added.target;
            std::vector<std::string> lines{fmt::format(
                "Added {} {} to the end of \"{} / {}\" (box id {}, section id {}), in the order "
                "given.",
                n, noun(n, "link", "links"), one_line(target.box_name),
                one_line(target.section_name), target.box_id, target.section_id)};
            for (const agent_write::CreatedLink& link : added.created) {
              // The address is flattened to one line and cut to 90 characters; a title is cut to
              // 60.
              const std::string url = clip(one_line(link.url), 90);
              // When the title equals the address, as it does when no title was given, the title
              // is left out so the address is not printed twice.
              if (link.title != link.url) {
                lines.push_back(fmt::format("- {} \xE2\x80\x94 {} \xE2\x80\x94 id: {}",
                                            clip(one_line(link.title), 60), url, link.id));
              } else {
                lines.push_back(fmt::format("- {} \xE2\x80\x94 id: {}", url, link.id));
              }
            }
            return joined_lines(lines);
          },
  });
}

// Decides between a new page and an append before touching the workspace; conflicting arguments
// fail without calling the engine.
Outcome Writer::write_note(const WriteNoteArgs& args) const {
  // A value counts as blank when it is absent or trims to nothing after lossy conversion, so "   "
  // for page_id still means a new page.
  const auto blank = [](const std::optional<std::string>& value) {
    return !value || text::trim(text::lossy(*value)).empty();
  };
  // The default request is a new page carrying the raw title, which may be absent or blank.
  agent_write::NoteRequest request = agent_write::NewNotePage{args.title};
  if (!blank(args.page_id)) {
    if (!blank(args.title)) {
      return fail(
          "title is only for a new page; omit it when appending, or omit page_id to create a "
          "page");
    }
    // The page id is trimmed, so surrounding spaces in an id still name the same page.
    request = agent_write::AppendToPage{std::string(text::trim(*args.page_id))};
  }
  return perform(Steps<agent_write::NoteWritten>{
      .engine =
          [&] { return agent_write::write_note(root, args.box, args.section, request, args.text); },
      .activity =
          [](const agent_write::NoteWritten& written) {
            // A whole page was written when one was created, an empty page was filled, or the text
            // had to be saved as a new page; only a plain append is labelled as adding to a note.
            const bool whole_page =
                written.created || written.filled_empty_page || written.saved_as_new;
            return std::optional<ActivityNote>(
                note_at(fmt::format("{} in {}", whole_page ? "Wrote a note" : "Added to a note",
                                    short_name(written.target.section_name)),
                        written.target));
          },
      .reply =
          [](const agent_write::NoteWritten& written) {
            const std::string place = place_of(written.target);
            // The flags are checked in this order, and the first match decides the reply; a plain
            // append is the fallback.
            if (written.filled_empty_page) {
              return fmt::format(
                  "Wrote into the empty first page (id {}) of {}; no new page was added.",
                  written.page_id, place);
            }
            if (written.created) {
              return fmt::format("Created a note page (id {}) at the top of {}.", written.page_id,
                                 place);
            }
            if (written.saved_as_new) {
              // planned_page_id may be absent, in which case "?" stands for the page that changed.
              return fmt::format(
                  "The page {} changed while you were writing, so your text was saved as a "
                  "separate new page (id {}) in {}. Read it with read_note to see both versions.",
                  written.planned_page_id.value_or("?"), written.page_id, place);
            }
            return fmt::format("Appended to the end of note page {} in {}.", written.page_id,
                               place);
          },
  });
}

}  // namespace pelloria::writer
