// The tools that change one item in place: set_task_done, edit_task, edit_link and replace_note.
// Each reply says whether anything changed and gives the item's version after the call; only
// replace_note keeps an undo step, so that the earlier text can be brought back.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "agent_write/agent_write.hpp"
#include "base/text.hpp"
#include "undo/undo.hpp"
#include "writer/phrasing.hpp"
#include "writer/writer.hpp"

namespace pelloria::writer {

namespace {

std::string item_text(std::string_view text) {
  // Folds the text to one line, then clips it to 70, so long task text stays short in replies.
  return clip(one_line(text), 70);
}

// Shows "title — url" only when the two differ, clipping title at 60 and url at 90; a title that
// equals its url is shown once, as the url.
std::string link_display(std::string_view url, std::string_view title) {
  if (title != url) {
    return fmt::format("{} — {}", clip(one_line(title), 60), clip(one_line(url), 90));
  }
  return clip(one_line(url), 90);
}

// The view points into the argument record, so it is valid only while args lives.
std::optional<std::string_view> optional_view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// replace_note's result with what became of its journal step, when it needed one.
struct Replaced {
  agent_write::NoteReplaced note;
  // nullopt means no undo step was tried (nothing changed, or the text went to a new page);
  // record_journal fills it otherwise.
  std::optional<Result<std::string>> journal;
};

}  // namespace

// Has no journal steps, so this change gets no undo step; the activity note is skipped when
// nothing changed.
Outcome Writer::set_task_done(const SetTaskDoneArgs& args) const {
  using agent_write::TaskDone;
  return perform(Steps<TaskDone>{
      .engine =
          [&] {
            return agent_write::set_task_done(root, args.box, args.section, args.task_id,
                                              args.done);
          },
      .activity = [](const TaskDone& r) -> std::optional<ActivityNote> {
        if (!r.changed) return std::nullopt;
        return ActivityNote{
            fmt::format("{} task \"{}\"", r.done ? "Checked off" : "Unchecked", short_name(r.text)),
            r.target.box_id, r.target.box_name};
      },
      .reply =
          [](const TaskDone& r) {
            // The same word serves both replies, e.g. "is now done" or "was already done".
            const std::string_view state = r.done ? "done" : "open (unchecked)";
            std::string reply =
                r.changed
                    ? fmt::format("Task \"{}\" (id {}) in {} is now {}.", item_text(r.text),
                                  r.task_id, place_of(r.target), state)
                    : fmt::format("Task \"{}\" (id {}) in {} was already {}; nothing changed.",
                                  item_text(r.text), r.task_id, place_of(r.target), state);
            // Tells the caller that subtasks stay open: 1 gives "Its 1 open subtask is not
            // touched", 3 gives "Its 3 open subtasks are not touched".
            if (r.open_descendants != 0) {
              reply += fmt::format(
                  " Its {} open {} not touched: checking a task does not check its subtasks.",
                  r.open_descendants, r.open_descendants == 1 ? "subtask is" : "subtasks are");
            }
            // The version is appended whether or not anything changed, so the caller always has
            // the current one for a later edit.
            return reply + fmt::format(" Version now {}.", r.version);
          },
  });
}

// No undo step, like set_task_done; an unchanged edit produces no activity note.
Outcome Writer::edit_task(const EditTaskArgs& args) const {
  using agent_write::TaskEdited;
  return perform(Steps<TaskEdited>{
      .engine =
          [&] {
            return agent_write::edit_task(root, args.box, args.section, args.task_id, args.version,
                                          optional_view(args.text), optional_view(args.note));
          },
      .activity = [](const TaskEdited& r) -> std::optional<ActivityNote> {
        if (!r.changed) return std::nullopt;
        return ActivityNote{fmt::format("Edited task \"{}\"", short_name(r.text)), r.target.box_id,
                            r.target.box_name};
      },
      .reply =
          [](const TaskEdited& r) {
            // An unchanged task is named by id only, without its text.
            if (!r.changed) {
              return fmt::format(
                  "Task {} in {} already has this text and note; nothing changed. Version {}.",
                  r.task_id, place_of(r.target), r.version);
            }
            // Both flags give "text and note", text_changed alone gives "text", and any other
            // changed case gives "note".
            const std::string_view parts = r.text_changed && r.note_changed ? "text and note"
                                           : r.text_changed                 ? "text"
                                                                            : "note";
            return fmt::format("Edited the {} of task \"{}\" (id {}) in {}. New version {}.", parts,
                               item_text(r.text), r.task_id, place_of(r.target), r.version);
          },
  });
}

Outcome Writer::edit_link(const EditLinkArgs& args) const {
  using agent_write::LinkEdited;
  // No undo step; the activity note uses the title as it stands after the edit.
  return perform(Steps<LinkEdited>{
      .engine =
          [&] {
            return agent_write::edit_link(root, args.box, args.section, args.link_id, args.version,
                                          optional_view(args.title), optional_view(args.url));
          },
      .activity = [](const LinkEdited& r) -> std::optional<ActivityNote> {
        if (!r.changed) return std::nullopt;
        return ActivityNote{fmt::format("Edited link \"{}\"", short_name(r.title)), r.target.box_id,
                            r.target.box_name};
      },
      .reply =
          [](const LinkEdited& r) {
            // Built before the branch, so both replies show the link's url and title as they are
            // after the call.
            const std::string display = link_display(r.url, r.title);
            if (!r.changed) {
              return fmt::format("Link {} in {} already is {}; nothing changed. Version {}.",
                                 r.link_id, place_of(r.target), display, r.version);
            }
            std::string reply = fmt::format("Edited link {} in {}: now {}.", r.link_id,
                                            place_of(r.target), display);
            // Set by the engine when the title copied the old url; the reply explains a title
            // change the caller did not name.
            if (r.title_followed_url) {
              reply += " The title was a copy of the old address, so it follows the new one.";
            }
            return reply + fmt::format(" New version {}.", r.version);
          },
  });
}

// The only tool in this file with journal steps; a failed prepare appends
// agent_write::NOTHING_WRITTEN to undo::prepare's error.
Outcome Writer::replace_note(const ReplaceNoteArgs& args) const {
  const std::string client = activity ? activity->client_name() : std::string();
  return perform(Steps<Replaced>{
      .prepare_journal = [&]() -> Status {
        if (auto prepared = undo::prepare(root); !prepared) {
          return fail(fmt::format("{}. {}", prepared.error(), agent_write::NOTHING_WRITTEN));
        }
        return {};
      },
      .engine = [&]() -> Result<Replaced> {
        auto replaced = agent_write::replace_note(root, args.box, args.section, args.page_id,
                                                  args.version, args.body);
        if (!replaced) return fail(std::move(replaced.error()));
        // journal starts unset; record_journal decides whether an undo step is written.
        return Replaced{std::move(*replaced), std::nullopt};
      },
      .record_journal =
          [&](Replaced& r) {
            // Text saved aside as a new page changed nothing that undo could put back.
            if (!r.note.changed || r.note.saved_as_new) return;
            const auto& target = r.note.target;
            std::string summary =
                fmt::format("rewrote note page \"{}\" in {}", page_title_of(r.note.before),
                            place_text(target.box_name, target.section_name));
            // The step keeps the text from before the write and the version after it, which is
            // what undo needs to put the old text back onto this page.
            agent_write::Undo record{agent_write::Undo::NoteText{
                target.box_id, target.section_id, r.note.page_id, r.note.before, r.note.version}};
            r.journal =
                undo::record(root, client, std::move(summary), target.box_name, std::move(record));
          },
      .activity = [](const Replaced& r) -> std::optional<ActivityNote> {
        if (!r.note.changed) return std::nullopt;
        return ActivityNote{
            fmt::format("Replaced a note in {}", short_name(r.note.target.section_name)),
            r.note.target.box_id, r.note.target.box_name};
      },
      .reply =
          [&](const Replaced& r) {
            const auto& note = r.note;
            // Checked first: here note.page_id is the new page's id, while the trimmed
            // args.page_id names the page that changed under the caller.
            if (note.changed && note.saved_as_new) {
              return fmt::format(
                  "The page {} was changed by something else while you were writing, so your text "
                  "was saved as a separate new page (id {}) in {}. Read it with read_note to "
                  "compare.",
                  text::trim(args.page_id), note.page_id, place_of(note.target));
            }
            if (!note.changed) {
              return fmt::format(
                  "Note page {} in {} already has exactly this text; nothing changed. Version {}.",
                  note.page_id, place_of(note.target), note.version);
            }
            std::string tail;
            // Three cases: a recorded step gives its undo id, a failed one quotes the error, and
            // no attempted step adds no tail.
            if (r.journal && *r.journal) {
              tail = fmt::format(" To bring the old text back, call undo with id {}.", **r.journal);
            } else if (r.journal) {
              tail = fmt::format(
                  " The old text could not be saved for undo ({}), so undo cannot bring it back.",
                  r.journal->error());
            }
            return fmt::format("Replaced the text of note page {} in {}. New version {}.{}",
                               note.page_id, place_of(note.target), note.version, tail);
          },
  });
}

}  // namespace pelloria::writer
