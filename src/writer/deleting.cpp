// The five delete tools: one pipeline run around the engine's deletes, an undo step for each
// delete, and the reply that says what went where and how to bring it back.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "agent_write/agent_write.hpp"
#include "undo/undo.hpp"
#include "writer/phrasing.hpp"
#include "writer/writer.hpp"

namespace pelloria::writer {

namespace {

using agent_write::VersionKind;

// By the kind of what was deleted, in VersionKind's order.
constexpr std::string_view KIND_WORDS[] = {"task", "note page", "link", "section", "box"};

// A delete with what became of its undo step.
struct Removed {
  agent_write::Deleted deleted;
  // Until record_journal replaces it, journal reads as failed with an empty message.
  Result<std::string> journal = fail(std::string());
};

// Maps the stored kind "drop" back to the tool-facing word "files" and passes other kinds through,
// e.g. "notes" stays "notes"; no kind gives an empty string.
std::string type_word(const std::optional<std::string>& kind) {
  if (!kind) return {};
  return *kind == "drop" ? "files" : *kind;
}

// Picks the singular only for exactly one: 1 gives "1 section", 0 gives "0 sections".
std::string section_count(std::size_t n) {
  return fmt::format("{} {}", n, n == 1 ? "section" : "sections");
}

// The contents, when there are any, in the summary's " (with …)" or the reply's " with …".
std::string with(const std::optional<std::string>& contents, std::string_view form) {
  // form is a runtime format string with one {} slot: contents "X" with " (with {})" gives " (with
  // X)", and nullopt gives an empty string so the sentence just continues.
  return contents ? fmt::format(fmt::runtime(form), *contents) : std::string();
}

std::string place(const agent_write::DeletePlan& plan) {
  // The view points into plan's own string, so the result of place_text must be built before plan
  // goes away, as it is here.
  std::optional<std::string_view> section;
  if (plan.section_name) section = *plan.section_name;
  return place_text(plan.box_name, section);
}

Result<agent_write::Deleted> delete_with(const fs::path& root, const DeleteRequest& request,
                                         const agent_write::Mover& mover) {
  // Only note pages, sections and boxes get the mover; tasks and links are deleted without moving
  // anything to the Trash. The last branch takes every remaining alternative, so any alternative
  // added to the variant would reach delete_box unless it gets its own branch.
  return std::visit(
      [&](const auto& r) -> Result<agent_write::Deleted> {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, DeleteRequest::Task>) {
          return agent_write::delete_task(root, r.box, r.section, r.task_id, r.version);
        } else if constexpr (std::is_same_v<R, DeleteRequest::NotePage>) {
          return agent_write::delete_note_page(root, r.box, r.section, r.page_id, r.version, mover);
        } else if constexpr (std::is_same_v<R, DeleteRequest::Link>) {
          return agent_write::delete_link(root, r.box, r.section, r.link_id, r.version);
        } else if constexpr (std::is_same_v<R, DeleteRequest::Section>) {
          return agent_write::delete_section(root, r.box, r.section, r.version, mover);
        } else {
          return agent_write::delete_box(root, r.box, r.version, mover);
        }
      },
      request.item);
}

}  // namespace

// Builds the one-line summary that delete_item stores with the undo step. For a box whose
// contents_of gives nothing and which has two sections, it reads: deleted box "B" with 2 sections
// (empty). A kind outside the five cases falls through to an empty string.
std::string delete_summary(const agent_write::Deleted& deleted) {
  const auto& p = deleted.plan;
  const auto contents = contents_of(p.contents);
  switch (p.kind) {
    case VersionKind::task:
      return fmt::format("deleted task \"{}\"{} from {}", name_of(p.label),
                         with(contents, " (with {})"), place(p));
    case VersionKind::note_page:
      return fmt::format("deleted note page \"{}\" from {}", page_title_of(p.label), place(p));
    case VersionKind::link:
      return fmt::format("deleted link \"{}\" from {}", name_of(p.label), place(p));
    case VersionKind::section:
      return fmt::format("deleted {} section \"{}\"{} from box \"{}\"", type_word(p.section_kind),
                         name_of(p.label), with(contents, " (with {})"), name_of(p.box_name));
    case VersionKind::box:
      return fmt::format("deleted box \"{}\" with {} ({})", name_of(p.box_name),
                         section_count(p.contents.sections), contents.value_or("empty"));
  }
  return {};
}

std::string delete_reply(const agent_write::Deleted& deleted, const Result<std::string>& journal) {
  const auto& p = deleted.plan;
  const auto contents = contents_of(p.contents);
  // Computed once for every kind, though only the note page, section and box replies use it.
  const std::string trash = trash_paths(deleted.trashed);
  std::string reply;
  switch (p.kind) {
    case VersionKind::task:
      reply = fmt::format("Deleted task \"{}\" (id {}){} from {}.", name_of(p.label), p.id,
                          with(contents, " with {}"), place(p));
      break;
    case VersionKind::note_page:
      reply = fmt::format(
          "Deleted note page \"{}\" (id {}) from {}. A copy of its text is in the macOS Trash "
          "({}).",
          page_title_of(p.label), p.id, place(p), trash);
      break;
    case VersionKind::link:
      reply = fmt::format("Deleted link \"{}\" (id {}) from {}.", name_of(p.label), p.id, place(p));
      break;
    case VersionKind::section:
      reply = fmt::format("Deleted {} section \"{}\" (id {}){} from box \"{}\" (id {}). {}",
                          type_word(p.section_kind), name_of(p.label), p.id,
                          with(contents, " with {}"), name_of(p.box_name), p.box_id,
                          deleted.trashed.empty()
                              ? std::string("It had no files on disk yet.")
                              : fmt::format("Its files are in the macOS Trash ({}).", trash));
      break;
    case VersionKind::box:
      reply = fmt::format(
          "Deleted box \"{}\" (id {}) with {} ({}). The folder is in the macOS Trash ({}).",
          name_of(p.box_name), p.id, section_count(p.contents.sections), contents.value_or("empty"),
          trash);
      break;
  }
  // On success the journal value is the undo id, handed to the caller so a later undo call can
  // name this step.
  if (journal) {
    return reply + fmt::format(
                       " If the person asks to undo it, call undo with id {}: it goes back to "
                       "its old place.",
                       *journal);
  }
  // Tasks and links live only in the journal once deleted; the rest also sits in the Trash.
  const bool in_trash = p.kind != VersionKind::task && p.kind != VersionKind::link;
  return reply + fmt::format(
                     " It could not be added to the undo journal ({}), so undo cannot bring it "
                     "back{}",
                     journal.error(),
                     in_trash ? "; the person can still put it back from the macOS Trash." : ".");
}

// Wraps the engine delete in perform's steps: prepare_journal readies the undo store, engine
// deletes, record_journal writes the undo step, and activity and reply describe the result.
Outcome Writer::delete_item(const DeleteRequest& request) const {
  // Left empty when no activity is attached; it is stored with the undo step.
  const std::string client = activity ? activity->client_name() : std::string();
  const Trasher mover = trasher;
  return perform(Steps<Removed>{
      .prepare_journal = [&]() -> Status {
        if (auto prepared = undo::prepare(root); !prepared) {
          // Appends agent_write::NOTHING_DELETED to undo::prepare's error text, so a failed
          // prepare is reported together with that text.
          return fail(fmt::format("{}. {}", prepared.error(), agent_write::NOTHING_DELETED));
        }
        return {};
      },
      .engine = [&]() -> Result<Removed> {
        // The lambda forwards each path to mover, adapting the Trasher to the agent_write::Mover
        // the engine takes.
        auto deleted =
            delete_with(root, request, [&](const fs::path& path) { return mover(path); });
        if (!deleted) return fail(std::move(deleted.error()));
        return Removed{std::move(*deleted)};
      },
      .record_journal =
          [&](Removed& r) {
            // Stores the summary, box name and the engine's undo data; the id or error that comes
            // back is what delete_reply later reports.
            r.journal = undo::record(root, client, delete_summary(r.deleted),
                                     r.deleted.plan.box_name, r.deleted.undo);
          },
      .activity = [](const Removed& r) -> std::optional<ActivityNote> {
        const auto& p = r.deleted.plan;
        // Note page labels go through page_title_of; other kinds use the label as is.
        const std::string label =
            p.kind == VersionKind::note_page ? page_title_of(p.label) : p.label;
        return ActivityNote{
            fmt::format("Deleted {} \"{}\"", KIND_WORDS[static_cast<std::size_t>(p.kind)],
                        short_name(label)),
            p.box_id, p.box_name};
      },
      .reply = [](const Removed& r) { return delete_reply(r.deleted, r.journal); },
  });
}

}  // namespace pelloria::writer
