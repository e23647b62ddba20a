// list_undoable and undo: the journal shown to the agent, and its steps applied newest first
// under the write lock.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "agent_write/agent_write.hpp"
#include "base/text.hpp"
#include "reader/lookup.hpp"
#include "undo/undo.hpp"
#include "writer/phrasing.hpp"
#include "writer/writer.hpp"

namespace pelloria::writer {

namespace {

// The limit is checked against the ids after trimming and dropping duplicates, so 250 raw ids with
// 60 repeats pass.
constexpr std::size_t MAX_UNDO_IDS = 200;
// Each failure reason is put on one line and clipped to this many characters, plus the ellipsis,
// before it enters the report.
constexpr std::size_t MAX_REASON_CHARS = 300;
// This and BOX_GONE are compared by value with the error text of agent_write::restore. Only these
// two texts make apply_undo search the journal for a step that brings the missing place back.
constexpr std::string_view SECTION_GONE = "its section is no longer in its box";
constexpr std::string_view BOX_GONE = "its box is no longer in pelloria";

// A blank or whitespace-only client name shows as "an agent" in the list.
std::string who(std::string_view client) {
  return text::trim(client).empty() ? std::string("an agent") : name_of(client);
}

// The newest step not undone yet that brings back the place a failed step needs.
std::optional<const undo::Entry*> place_step(const std::vector<undo::Entry>& journal,
                                             const undo::Entry& step, std::string_view reason) {
  // The search returns the first match in the journal's order and skips the failed step itself and
  // any step already undone. For a missing section it needs a step that deleted that section id;
  // for the other reason, a box step with the same box id.
  for (const auto& entry : journal) {
    if (entry.id == step.id || entry.undone_at_us) continue;
    if (reason == SECTION_GONE) {
      auto section = step.undo.section_id();
      if (section && entry.undo.deleted_section_id() == section) return &entry;
    } else if (std::holds_alternative<agent_write::Undo::Box>(entry.undo.record) &&
               entry.undo.box_id() == step.undo.box_id()) {
      return &entry;
    }
  }
  return std::nullopt;
}

// The ids are trimmed, empty ones dropped and repeats kept once, in the given order: [" a ", "a",
// "", "b"] becomes [a, b].
std::vector<std::string> undo_ids(const std::vector<std::string>& given) {
  std::vector<std::string> ids;
  for (const auto& raw : given) {
    const std::string id(text::trim(raw));
    if (id.empty() || std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
    ids.push_back(id);
  }
  return ids;
}

// Ids that undo::load cannot find are only reported, not failed. The counts in the report decide
// whether the call succeeds.
UndoReport apply_undo(const fs::path& root, const std::vector<std::string>& ids,
                      bool overwrite_later_edits, const std::string& client,
                      const clock::Now& now) {
  UndoReport report;
  std::vector<undo::Entry> steps;
  std::vector<std::string> unknown;
  for (const auto& id : ids) {
    if (auto entry = undo::load(root, id, now)) {
      steps.push_back(std::move(*entry));
    } else {
      unknown.push_back(id);
    }
  }
  // The steps run newest first by recorded time, and stable_sort keeps equal times in the order
  // given. A later step that brings a box back therefore runs before an earlier step that needs
  // that box.
  std::stable_sort(steps.begin(), steps.end(),
                   [](const undo::Entry& a, const undo::Entry& b) { return a.at_us > b.at_us; });
  // The journal is loaded at most once, at the first place failure, and reused for later hints in
  // this call.
  std::optional<std::vector<undo::Entry>> journal;
  for (auto& step : steps) {
    // A step already undone counts as undone without changing anything; undo_reply reports it
    // through undone minus changed.
    if (step.undone_at_us) {
      report.lines.push_back(fmt::format("- {}: {} — already undone {}; nothing changed.", step.id,
                                         step.summary, local_time(*step.undone_at_us)));
      ++report.undone;
      continue;
    }
    // This is passed to restore so the later text of a note page it replaces can be journalled,
    // under a summary that names this step's id.
    const agent_write::SaveForUndo save = [&](agent_write::Undo later) -> Result<std::string> {
      return undo::record(
          root, client,
          fmt::format("replaced later edits of a note page with its earlier text (undo {})",
                      step.id),
          step.box_name, std::move(later), now);
    };
    auto restored = agent_write::restore(root, step.undo, overwrite_later_edits, save);
    if (!restored) {
      std::string hint;
      if (restored.error() == SECTION_GONE || restored.error() == BOX_GONE) {
        if (!journal) journal = undo::list(root, now);
        if (auto found = place_step(*journal, step, restored.error())) {
          hint = fmt::format(
              " Undo {} first, or pass both ids in one call: it brings that place back ({}).",
              (*found)->id, (*found)->summary);
        }
      }
      report.lines.push_back(fmt::format("- {}: {} — not undone: {}.{}", step.id, step.summary,
                                         clip(one_line(restored.error()), MAX_REASON_CHARS), hint));
      continue;
    }
    ++report.undone;
    using Kind = agent_write::RestoreOutcome::Kind;
    std::string line;
    switch (restored->outcome.kind) {
      case Kind::restored:
        line = fmt::format("- {}: {} — undone, {}.", step.id, step.summary,
                           std::holds_alternative<agent_write::Undo::NoteText>(step.undo.record)
                               ? "the earlier text is back"
                               : "it is back in its old place");
        break;
      case Kind::restored_with_note:
        line = fmt::format("- {}: {} — undone; {}.", step.id, step.summary, restored->outcome.note);
        break;
      case Kind::already_in_place:
        line = fmt::format("- {}: {} — it is already back in place; nothing changed.", step.id,
                           step.summary);
        break;
    }
    // An already_in_place step counts as undone but not as changed. The first step that changes
    // something names the box for the activity note.
    if (restored->outcome.kind != Kind::already_in_place) {
      ++report.changed;
      if (!report.box) report.box.emplace(std::string(step.undo.box_id()), step.box_name);
    }
    if (restored->saved_undo_id) {
      line += fmt::format(" The text it replaced can be brought back with undo id {}.",
                          *restored->saved_undo_id);
    }
    // The mark is written even when the step changed nothing. If writing it fails, the step still
    // counts as undone and its line says so.
    step.undone_at_us = undo::unix_micros(now());
    if (auto marked = undo::write(root, step); !marked) {
      line += fmt::format(" (The journal could not mark this step as undone: {}.)", marked.error());
    }
    report.lines.push_back(std::move(line));
  }
  // Unknown ids come after all loaded steps, in the order given.
  for (const auto& id : unknown) {
    report.lines.push_back(fmt::format(
        "- {}: no such undo id (steps older than {} days are forgotten); list_undoable shows the "
        "recent ones.",
        id, undo::MAX_AGE_DAYS));
  }
  return report;
}

// total is the number of distinct ids. With 3 ids, 2 undone and 1 of those already back, the head
// reads "2 of 3 steps undone, 1 of them was already back before this call, so nothing changed for
// it (newest first):".
std::string undo_reply(const UndoReport& report, std::size_t total) {
  std::string aside;
  // changed is only raised after undone has been raised for the same step, so this subtraction
  // cannot wrap.
  const std::size_t already = report.undone - report.changed;
  if (already == 1) {
    aside = ", 1 of them was already back before this call, so nothing changed for it";
  } else if (already > 1) {
    aside = fmt::format(
        ", {} of them were already back before this call, so nothing changed for them", already);
  }
  std::string lines;
  for (const auto& line : report.lines) {
    if (!lines.empty()) lines += '\n';
    lines += line;
  }
  return fmt::format("{} of {} {} undone{} (newest first):\n{}", report.undone, total,
                     total == 1 ? "step" : "steps", aside, lines);
}

// An empty journal gets its own reply. Otherwise a header line and one line per entry go to
// reader::paginate with the offset.
std::string list_undoable_text(const fs::path& root, std::size_t offset, const clock::Now& now) {
  auto entries = undo::list(root, now);
  if (entries.empty()) {
    return fmt::format(
        "Nothing to undo: nothing was deleted or rewritten through pelloria in the last {} days.",
        undo::MAX_AGE_DAYS);
  }
  std::vector<std::string> lines;
  lines.push_back(fmt::format(
      "Deletes and note rewrites made through pelloria in the last {} days, newest first. To "
      "undo, pass the ids to undo (several steps in one call).",
      undo::MAX_AGE_DAYS));
  for (const auto& entry : entries) {
    std::string status;
    // An undone step shows when it was undone, and otherwise a reason from unavailable() marks it
    // as not undoable. A step with neither gets no status.
    if (entry.undone_at_us) {
      status = fmt::format(" — undone {}", local_time(*entry.undone_at_us));
    } else if (auto why = entry.undo.unavailable()) {
      status = fmt::format(" — cannot be undone: {}", *why);
    }
    lines.push_back(fmt::format("- {} — {} — {} — {}{}", entry.id, local_time(entry.at_us),
                                who(entry.client), entry.summary, status));
  }
  return reader::paginate(lines, offset);
}

}  // namespace

std::string Writer::list_undoable(std::uint64_t offset) const {
  return list_undoable_text(root, offset, clock::system_now);
}

Outcome Writer::undo(const UndoArgs& args) const {
  const std::vector<std::string> ids = undo_ids(args.ids);
  // This runs after trimming and dropping duplicates, so a list of blanks is refused here, before
  // admission.
  if (ids.empty()) {
    return fail(std::string(
        "ids is empty; pass the undo ids from the replies of the delete tools and replace_note, "
        "or from list_undoable. Nothing was written."));
  }
  if (ids.size() > MAX_UNDO_IDS) {
    return fail(fmt::format("at most {} undo ids per call. Nothing was written.", MAX_UNDO_IDS));
  }
  // The name is read before perform so the journal entries of this call carry it. Without an
  // activity handle it is empty, and the list then shows "an agent".
  const std::string client = activity ? activity->client_name() : std::string();
  const bool overwrite = args.overwrite_later_edits;
  return perform(Steps<UndoReport>{
      .engine = [&]() -> Result<UndoReport> {
        // This runs inside perform's admission, so every step is applied while the write lock is
        // held.
        UndoReport report = apply_undo(root, ids, overwrite, client, clock::system_now);
        // Nothing undone: the report itself is the error.
        if (report.undone == 0) return fail(undo_reply(report, ids.size()));
        return report;
      },
      .activity = [](const UndoReport& report) -> std::optional<ActivityNote> {
        // Nothing is recorded when no step changed anything, for example when every step was
        // already back.
        if (report.changed == 0 || !report.box) return std::nullopt;
        return ActivityNote{
            fmt::format("Undid {} {}", report.changed, report.changed == 1 ? "change" : "changes"),
            report.box->first, report.box->second};
      },
      .reply = [&](const UndoReport& report) { return undo_reply(report, ids.size()); },
  });
}

}  // namespace pelloria::writer
