#pragma once
// The write-tool service: the workspace root, the settings folder, the lock wait, and the
// handles the server's copies share (in-flight counter, Trash mover, activity marker). Every
// changing method runs one pipeline (Writer::perform) around its own steps.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "activity/activity.hpp"
#include "agent_write/agent_write.hpp"
#include "base/result.hpp"
#include "write_lock/write_lock.hpp"
#include "writer/args.hpp"
#include "writer/in_flight.hpp"
#include "writer/trasher.hpp"

namespace pelloria::writer {

namespace fs = std::filesystem;

inline constexpr std::chrono::milliseconds LOCK_WAIT{8000};

inline constexpr std::string_view NO_SETTINGS_FOLDER =
    "Writing is turned off: the pelloria settings folder could not be located";
inline constexpr std::string_view SWITCHED_OFF =
    "Writing is turned off: the person disabled \"Write access\" in pelloria Settings \xE2\x86\x92 "
    "MCP. Do not write the files on disk instead; tell the person what you wanted to add";

// What a tool produces: its reply text, or its error text.
using Outcome = Result<std::string>;

// The activity a successful change records in the marker.
struct ActivityNote {
  std::string action;
  std::string box_id;
  std::string box_name;
};

// One changing method's own steps, run by Writer::perform in this order around the shared ones.
// R is what the engine step gives back.
template <class R>
struct Steps {
  // Journalled changes only: prepares the undo journal under the write lock, before the engine;
  // a failure ends the call with its text, unchanged.
  std::function<Status()> prepare_journal = {};
  // The engine operation, on this thread, which holds the write lock.
  std::function<Result<R>()> engine;
  // Journalled changes only: records the journal entry still under the write lock, after the
  // engine succeeded. It may note in the result what the reply must say about the entry.
  std::function<void(R&)> record_journal = {};
  // After the lock and the registration are released: the marker's activity of a result; none
  // when the change records nothing.
  std::function<std::optional<ActivityNote>(const R&)> activity = {};
  // The reply text of a result.
  std::function<std::string(const R&)> reply;
};

// One delete request: the tool's arguments, unchanged.
struct DeleteRequest {
  struct Task {
    std::string box, section, task_id, version;
  };
  struct NotePage {
    std::string box, section, page_id, version;
  };
  struct Link {
    std::string box, section, link_id, version;
  };
  struct Section {
    std::string box, section, version;
  };
  struct Box {
    std::string box, version;
  };
  std::variant<Task, NotePage, Link, Section, Box> item;
};

// What undo did, built under the write lock.
struct UndoReport {
  std::vector<std::string> lines;  // one per step, in report order
  // Id and name of the box of the first step that changed something.
  std::optional<std::pair<std::string, std::string>> box;
  std::size_t undone = 0;   // undone after this call, however
  std::size_t changed = 0;  // changed by this call
};

// Copied per call; the copies share the in-flight counter, the mover and the activity handle.
struct Writer {
  fs::path root;
  std::optional<fs::path> settings_dir;  // absent when HOME was not set at start
  std::chrono::milliseconds lock_wait = LOCK_WAIT;
  std::shared_ptr<InFlight> in_flight;
  Trasher trasher;
  std::shared_ptr<activity::Activity> activity;

  // The process's writer: settings folder from usage::config_dir, the system Trash mover, a new
  // counter and a new activity handle for this process.
  static Writer for_process(fs::path root);

  // Absent when writing is allowed, else the refusal. Reads the setting afresh.
  std::optional<std::string> check_switch() const;

  // Registration, the switch, the write lock and the switch again. While the admission lives
  // the write lock is held; it is released before the registration ends.
  struct Admission {
    InFlightGuard registration;
    write_lock::WriteLockGuard lock;
  };
  Result<Admission> admit() const;

  // The write pipeline around one method's steps; the lock and the registration are released
  // on every path.
  template <class R>
  Outcome perform(const Steps<R>& steps) const;

  Outcome create_box(const CreateBoxArgs& args) const;
  Outcome add_section(const AddSectionArgs& args) const;
  Outcome add_tasks(const AddTasksArgs& args) const;
  Outcome add_links(const AddLinksArgs& args) const;
  Outcome write_note(const WriteNoteArgs& args) const;
  Outcome set_task_done(const SetTaskDoneArgs& args) const;
  Outcome edit_task(const EditTaskArgs& args) const;
  Outcome edit_link(const EditLinkArgs& args) const;
  Outcome replace_note(const ReplaceNoteArgs& args) const;
  // The five delete tools ("delete" itself is a keyword).
  Outcome delete_item(const DeleteRequest& request) const;
  // Read-only, without the pipeline: the journal's steps of the last 30 days, one page.
  std::string list_undoable(std::uint64_t offset) const;
  Outcome undo(const UndoArgs& args) const;
};

// The engine's new task: text, note and subtasks moved over unchanged, in order.
agent_write::NewTask task_of(const TaskArg& arg);

template <class R>
Outcome Writer::perform(const Steps<R>& steps) const {
  Result<R> result = [&]() -> Result<R> {
    auto admission = admit();
    if (!admission) return fail(std::move(admission.error()));
    if (steps.prepare_journal) {
      if (auto prepared = steps.prepare_journal(); !prepared) {
        return fail(std::move(prepared.error()));
      }
    }
    Result<R> changed = steps.engine();
    if (changed && steps.record_journal) steps.record_journal(*changed);
    return changed;
  }();
  if (!result) return fail(std::move(result.error()));
  if (steps.activity && activity) {
    if (auto note = steps.activity(*result)) {
      activity->record(note->action, note->box_id, note->box_name);
    }
  }
  return steps.reply(*result);
}

}  // namespace pelloria::writer
