// read_note: one page of a notes section in full, chosen by id or title, under a header with the
// page's id and version token.
#include <fmt/format.h>

#include "agent_version/agent_version.hpp"
#include "base/text.hpp"
#include "reader/reader.hpp"
#include "reader/sections.hpp"

namespace pelloria::reader {

namespace {

// Joins each title with its id. Every failure of choose_page quotes this so the caller can retry
// with a valid title or id.
std::string page_list(const std::vector<notes::NotePageReadout>& pages,
                      const std::vector<std::string>& titles) {
  std::string out;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("\"{}\" (id {})", titles[i], pages[i].id);
  }
  return out;
}

// The query is trimmed, and a blank one counts as absent. An exact id match is tried first, so an
// id wins over a title spelled the same. Titles are then compared by fold, so "  Plans " finds
// "plans". Zero title matches and several matches give different errors.
Result<std::size_t> choose_page(const std::vector<notes::NotePageReadout>& pages,
                                const std::vector<std::string>& titles,
                                const std::optional<std::string>& page,
                                const std::string& section_name) {
  const std::string_view q = page ? text::trim(*page) : std::string_view();
  if (!q.empty()) {
    for (std::size_t i = 0; i < pages.size(); ++i) {
      if (pages[i].id == q) return i;
    }
    const std::string key = fold(q);
    std::vector<std::size_t> named;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      if (fold(titles[i]) == key) named.push_back(i);
    }
    if (named.size() == 1) return named.front();
    if (named.empty()) {
      return fail(fmt::format("no page \"{}\" in section \"{}\"; pages: {}", q, section_name,
                              page_list(pages, titles)));
    }
    return fail(fmt::format("several pages are titled \"{}\"; pass the id instead: {}", q,
                            page_list(pages, titles)));
  }
  // Without a query, a section with exactly one page yields index 0. With none or several, it
  // fails with the page list.
  if (pages.size() == 1) return std::size_t{0};
  if (pages.empty()) return fail(fmt::format("section \"{}\" has no pages", section_name));
  return fail(fmt::format("section \"{}\" has several pages; pass page = one of: {}", section_name,
                          page_list(pages, titles)));
}

}  // namespace

// locate fills `listing` once, and notes_of reuses it through Source. Titles are computed once per
// page and shared by choose_page and the header, so the chosen title and the shown title match.
Result<SeenPage> read_note_seen(const fs::path& root, std::string_view box,
                                std::string_view section, const std::optional<std::string>& page,
                                std::uint64_t offset) {
  workspace::RootListing listing;
  auto located = detail::locate(root, listing, box, section);
  if (!located) return fail(std::move(located.error()));
  const workspace::BoxMeta& b = *located->box;
  const workspace::Section& s = *located->section;
  if (s.kind != "notes") {
    return fail(fmt::format("section \"{}\" is a {} section, not notes; use read_section for it",
                            s.name, kind_shown(s.kind)));
  }
  auto read = detail::notes_of(detail::Source{root, &listing}, b, s);
  if (!read) return fail(std::move(read.error()));
  std::vector<std::string> titles;
  titles.reserve(read->pages.size());
  for (const notes::NotePageReadout& p : read->pages)
    titles.push_back(note_title(p.body));
  auto chosen = choose_page(read->pages, titles, page, s.name);
  if (!chosen) return fail(std::move(chosen.error()));
  const notes::NotePageReadout& p = read->pages[*chosen];
  const std::string& title = titles[*chosen];

  std::vector<std::string> lines;
  // The header row holds box, section and title, then "(updated …)" only when updated_at is set.
  // It ends with the page id and a version token computed from the raw body.
  lines.push_back(fmt::format("{} / {} / {}{} — id: {} {}", one_line(b.name), one_line(s.name),
                              title, p.updated_at.empty() ? "" : " (updated " + p.updated_at + ")",
                              p.id, agent_version::page_version(p.body)));
  if (organize_in_flight(root)) lines.emplace_back(ORGANIZE_NOTE);
  lines.emplace_back("---");
  // The body is read lossily and split with drop_final_empty set, so a trailing line feed adds no
  // empty row.
  const std::string body = text::lossy(p.body);
  for (std::string_view line : split_lines(body, true))
    lines.emplace_back(line);
  // Unlike read_section, the page title is recorded for the activity marker.
  Seen seen{b.id, b.name, s.name, title};
  return SeenPage{paginate(lines, offset), std::move(seen)};
}

}  // namespace pelloria::reader
