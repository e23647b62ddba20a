// Writing note pages for an agent. The text the agent's change is based on goes to the notes store
// as the text the page must still hold; when the person changed the page meanwhile, the store
// keeps both by saving the agent's text as a separate page.
#include <fmt/format.h>

#include "agent_write/agent_write_internal.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "notes/notes.hpp"

namespace pelloria::agent_write {

namespace {

// Refusal text that check_page_id returns when append targets the virtual page of a one-file
// section.
constexpr std::string_view LEGACY_APPEND =
    "this notes section is still in the old one-file format; the app converts it when the section "
    "is opened, so add a new page instead, or open the section in the app first";
// The same refusal for replace_note, which points to creating a page with write_note instead of
// appending.
constexpr std::string_view LEGACY_REPLACE =
    "this notes section is still in the old one-file format; the app converts it when the section "
    "is opened, so open the section in the app first, or create a new page with write_note";

// True when the text has no line break of either kind, so a title can only become a single heading
// line.
bool one_line(std::string_view text) {
  return text.find_first_of("\n\r") == std::string_view::npos;
}

// Text that trims to nothing counts as blank, so "  \n\t" is refused as note text just like an
// empty string.
bool blank(std::string_view text) {
  return text::trim(text).empty();
}

// The page id of an append or replacement: the virtual page of a one-file section is refused
// with `legacy`, anything else must be a UUID.
Status check_page_id(const std::string& page_id, std::string_view legacy) {
  // The legacy id is tested before the UUID check, so a one-file section gets its own message
  // instead of the generic invalid-id one.
  if (page_id == notes::LEGACY_PAGE_ID) return fail(std::string(legacy));
  if (!uuid::is_uuid(page_id)) return fail(fmt::format("invalid note page id: {}", page_id));
  return {};
}

// The page as read without the notes lock.
Result<notes::NotePageReadout> read_page(const fs::path& root, const NotesTarget& where,
                                         const std::string& page_id) {
  // The section is read without the notes lock. The body returned becomes the base text that is
  // later handed to save_note_page_body as the text the page must still hold.
  auto readout = notes::read_section_notes_readonly(root, where.box_id, where.section_id);
  if (!readout) return fail(std::move(readout.error()));
  for (notes::NotePageReadout& page : readout->pages) {
    if (page.id == page_id) return std::move(page);
  }
  // When the id is not found, the error lists every page id of the section, comma-separated, so
  // the caller can retry with a real one. An empty section gives nothing after "pages: ".
  std::string ids;
  for (const notes::NotePageReadout& page : readout->pages) {
    if (!ids.empty()) ids += ", ";
    ids += page.id;
  }
  return fail(fmt::format("note page not found: {}; pages: {}", page_id, ids));
}

Result<NoteWritten> append(const fs::path& root, std::string_view box, std::string_view section,
                           std::string_view page_id_arg, std::string_view text) {
  // The page id is trimmed before any check, so " <uuid> " is accepted. The text only loses its
  // surrounding blank lines.
  const std::string page_id(text::trim(page_id_arg));
  const std::string_view reduced = trimmed_blank_lines(text);
  if (blank(reduced)) return fail("text is empty");
  // All input checks run before resolve_notes_target_with reads the workspace, so a bad request
  // fails without touching any files.
  if (auto valid = check_page_id(page_id, LEGACY_APPEND); !valid)
    return fail(std::move(valid.error()));

  auto where = resolve_notes_target_with(root, box, section, NOTHING_WRITTEN);
  if (!where) return fail(std::move(where.error()));
  // The body read here is the base for the save. If the person edits the page between this read
  // and the save, the append lands on a separate page instead of overwriting their edit.
  auto page = read_page(root, *where, page_id);
  if (!page) return fail(std::move(page.error()));
  return append_to_page(root, where->target, where->box_id, where->section_id, page_id, page->body,
                        reduced);
}

Result<NoteWritten> new_page(const fs::path& root, std::string_view box, std::string_view section,
                             const std::optional<std::string>& title_arg, std::string_view text) {
  std::string_view title;
  // A missing title and a title that trims to nothing both leave title empty.
  if (title_arg) title = text::trim(*title_arg);
  if (!one_line(title)) return fail("title must be one line");
  std::string_view reduced = trimmed_blank_lines(text);
  // Blank text is cleared rather than refused, because a title alone is enough for a new page.
  if (blank(reduced)) reduced = {};
  if (title.empty() && reduced.empty()) return fail("a note needs a title or text");

  // Example: title "Plan" with text "a" gives "# Plan\n\na\n". A title alone gives "# Plan\n", and
  // text alone gives "a\n". Each body ends in exactly one newline.
  std::string body;
  if (!title.empty() && !reduced.empty()) {
    body = fmt::format("# {}\n\n{}\n", title, reduced);
  } else if (!title.empty()) {
    body = fmt::format("# {}\n", title);
  } else {
    body = fmt::format("{}\n", reduced);
  }
  if (auto valid = notes::validate_body(body); !valid) return fail(std::move(valid.error()));

  auto where = resolve_notes_target_with(root, box, section, NOTHING_WRITTEN);
  if (!where) return fail(std::move(where.error()));
  auto loaded = notes::load_section_notes(root, where->box_id, where->section_id);
  if (!loaded) return fail(std::move(loaded.error()));

  NoteWritten result;
  result.target = where->target;
  // When the section holds a single blank page, that page is filled instead of adding a second
  // one. Its blank body is passed as the expected text, so if the person typed into it meanwhile
  // the store forks, and planned_page_id reports the page that was meant.
  if (loaded->pages.size() == 1 && blank(loaded->pages.front().body)) {
    const notes::NotePageReadout& only = loaded->pages.front();
    auto saved = notes::save_note_page_body(root, where->box_id, where->section_id, only.id, body,
                                            only.body);
    if (!saved) return fail(std::move(saved.error()));
    result.page_id = std::move(saved->page_id);
    if (saved->forked) {
      result.saved_as_new = true;
      result.planned_page_id = only.id;
    } else {
      result.filled_empty_page = true;
    }
    return result;
  }

  // Otherwise a fresh v4 UUID names the new page, and result.page_id is set only after creation
  // succeeds.
  std::string page_id = uuid::new_v4();
  auto created = notes::create_note_page(root, where->box_id, where->section_id, page_id, body);
  if (!created) return fail(std::move(created.error()));
  result.page_id = std::move(page_id);
  result.created = true;
  return result;
}

}  // namespace

Result<NoteWritten> append_to_page(const fs::path& root, const Target& target,
                                   std::string_view box_id, std::string_view section_id,
                                   std::string_view page_id, std::string_view page_text,
                                   std::string_view text) {
  // Trailing CR and LF are stripped from the base so that exactly one blank line separates the old
  // text from the new. For example, "a\n\n" plus "b" becomes "a\n\nb\n".
  std::string_view kept = page_text;
  while (!kept.empty() && (kept.back() == '\n' || kept.back() == '\r'))
    kept.remove_suffix(1);
  // A blank page is replaced by the new text alone, so the result has no leading blank line.
  const std::string joined =
      blank(kept) ? fmt::format("{}\n", text) : fmt::format("{}\n\n{}\n", kept, text);

  // The untouched page_text, not the stripped kept, is the expected text. kept only serves to
  // build joined.
  auto saved = notes::save_note_page_body(root, box_id, section_id, page_id, joined, page_text);
  if (!saved) return fail(std::move(saved.error()));
  NoteWritten result;
  result.target = target;
  result.page_id = std::move(saved->page_id);
  // planned_page_id is always the requested page. page_id differs from it when the save forked.
  result.planned_page_id = std::string(page_id);
  result.saved_as_new = saved->forked;
  return result;
}

Result<NoteWritten> write_note(const fs::path& root, std::string_view box, std::string_view section,
                               const NoteRequest& request, std::string_view text) {
  if (auto held = require_write_lock(); !held) return fail(std::move(held.error()));
  if (const auto* to = std::get_if<AppendToPage>(&request))
    return append(root, box, section, to->page_id, text);
  // Any request that is not an AppendToPage is read as a NewNotePage.
  return new_page(root, box, section, std::get<NewNotePage>(request).title, text);
}

Result<NoteReplaced> replace_note(const fs::path& root, std::string_view box,
                                  std::string_view section, std::string_view page_id_arg,
                                  std::string_view version, std::string_view body) {
  if (auto held = require_write_lock(); !held) return fail(std::move(held.error()));
  const std::string page_id(text::trim(page_id_arg));
  const std::string_view reduced = trimmed_blank_lines(body);
  if (blank(reduced)) {
    return fail(
        "body is empty; replace_note needs the new full text of the page (an empty page is not an "
        "edit)");
  }
  // The stored text is the trimmed body plus one newline, and the version returned below is
  // computed from exactly this string.
  const std::string new_text = fmt::format("{}\n", reduced);
  if (auto valid = notes::validate_body(new_text); !valid) return fail(std::move(valid.error()));
  // Here the body checks come before the page id check, the reverse of append, so an empty body is
  // reported even when the id is also bad.
  if (auto valid = check_page_id(page_id, LEGACY_REPLACE); !valid)
    return fail(std::move(valid.error()));

  auto where = resolve_notes_target_with(root, box, section, NOTHING_WRITTEN);
  if (!where) return fail(std::move(where.error()));
  auto page = read_page(root, *where, page_id);
  if (!page) return fail(std::move(page.error()));
  // The caller's token must match the version of the body just read. A stale or malformed token
  // stops the call before anything is saved.
  if (auto fresh =
          require_current_version(VersionKind::note_page, page_id, version,
                                  agent_version::page_version(page->body), NOTHING_WRITTEN);
      !fresh) {
    return fail(std::move(fresh.error()));
  }

  NoteReplaced result;
  result.target = std::move(where->target);
  result.page_id = page_id;
  result.version = agent_version::page_version(new_text);
  result.before = std::move(page->body);
  // Identical text returns without saving, so changed is never set, but before and version are
  // still reported.
  if (new_text == result.before) return result;

  // The body read for the version check is passed as the expected text, so an edit made after that
  // check becomes a new page instead of being lost.
  auto saved = notes::save_note_page_body(root, where->box_id, where->section_id, page_id, new_text,
                                          result.before);
  if (!saved) return fail(std::move(saved.error()));
  result.changed = true;
  result.page_id = std::move(saved->page_id);
  result.saved_as_new = saved->forked;
  return result;
}

}  // namespace pelloria::agent_write
