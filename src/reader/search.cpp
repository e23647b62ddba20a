// search: a word or phrase looked for in every box's name, section names and contents, and in the
// Inbox, with the places that could not be read listed at the end.
#include <algorithm>
#include <cstdint>
#include <unordered_set>

#include <fmt/format.h>

#include "base/parallel.hpp"
#include "base/text.hpp"
#include "reader/reader.hpp"
#include "reader/sections.hpp"

namespace pelloria::reader {

namespace {

// True when every byte is below 0x80; an empty text counts as ASCII.
bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Lowers only A to Z; every other byte, including each byte of a multi-byte character, comes back
// unchanged.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The first position where `lowered` (lowercase ASCII) stands in `text` ignoring ASCII case.
std::size_t find_ascii_nocase(std::string_view text, std::string_view lowered) {
  // An empty needle is found at position 0, as std::string_view::find would report.
  if (lowered.empty()) return 0;
  // Besides giving a quick miss, this guard keeps `last` below from wrapping around when the text
  // is shorter than the needle.
  if (text.size() < lowered.size()) return std::string_view::npos;
  const char first = lowered[0];
  // The first byte is tested in both cases before any lowering, so most positions are skipped
  // after two compares; for a non-letter both values are the same byte.
  const char first_upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 32) : first;
  const std::size_t last = text.size() - lowered.size();
  // Every start from 0 to `last` inclusive is tried; example: text "Hello World" and needle
  // "world" give last 6, and at i 6 'W' passes the first-byte test and the four remaining bytes
  // compare equal after lowering, so 6 is returned.
  for (std::size_t i = 0; i <= last; ++i) {
    const char c = text[i];
    if (c != first && c != first_upper) continue;
    std::size_t k = 1;
    // Only the text side is lowered; the needle is compared as given, so its letters must already
    // be lowercase to match.
    while (k < lowered.size() && lower(text[i + k]) == lowered[k])
      ++k;
    if (k == lowered.size()) return i;
  }
  return std::string_view::npos;
}

// The match test: the fold of a text holds the query's fold. A plain ASCII text needs no fold
// when the query has no blank: folding changes only its letter case and its white space.
class Matcher {
 public:
  // plain_ is decided once from the folded query: it is true only for an all-ASCII query without a
  // space, and then ASCII texts skip folding entirely.
  explicit Matcher(std::string folded)
      : folded_(std::move(folded)),
        plain_(is_ascii(folded_) && folded_.find(' ') == std::string::npos) {}

  bool operator()(std::string_view text) const {
    // Fast path, with no allocation: a case-blind byte scan. A non-ASCII text still takes the fold
    // path, even with a plain query.
    if (plain_ && is_ascii(text)) return find_ascii_nocase(text, folded_) != std::string::npos;
    // Slow path: the whole text is folded on every call, so the cost of each test grows with the
    // length of the text.
    return text::fold(text).find(folded_) != std::string::npos;
  }
  const std::string& folded() const { return folded_; }

 private:
  // The folded query; it is never empty, since search refuses an empty fold before it builds a
  // Matcher.
  std::string folded_;
  bool plain_;
};

// What one part of the workspace (a box, or the Inbox) gave; the parts are searched apart, on
// several threads, and their findings joined in the order of the parts.
struct Search {
  // The source, the name counts, the query and the matcher are shared by reference with every part
  // and only read, so several threads use them at once.
  const detail::Source& source;
  const NameCounts& names;
  std::string_view query;
  const Matcher& match;
  // Counts matched items, not lines: one hit may add several lines (caption, path, snippets) but
  // adds one to the count.
  std::uint64_t count = 0;
  std::vector<std::string> hits;
  // Notices about unfinished moves or old formats, printed before the hits.
  std::vector<std::string> notices;
  // One line per place that could not be read, printed after the hits.
  std::vector<std::string> unread;

  // Moves this part's lines onto the end of `whole`. The part's vectors keep their size but hold
  // moved-from strings, so a part is appended once and then dropped.
  void append_to(Search& whole) {
    whole.count += count;
    const auto move_all = [](std::vector<std::string>& from, std::vector<std::string>& to) {
      to.insert(to.end(), std::make_move_iterator(from.begin()),
                std::make_move_iterator(from.end()));
    };
    move_all(hits, whole.hits);
    move_all(notices, whole.notices);
    move_all(unread, whole.unread);
  }
};

// `folds` holds the fold of every section name of the box, in box order, and `index` is this
// section's position in it.
std::string section_place(const std::string& box_place, const workspace::Section& section,
                          const std::vector<std::string>& folds, std::size_t index) {
  std::string label = one_line(section.name);
  // The count includes the section itself, so two or more means another section folds alike;
  // example: names "Notes", "Tasks", "notes" fold to "notes" twice, and both notes sections get "
  // (id …)" added to tell them apart.
  if (std::count(folds.begin(), folds.end(), folds[index]) >= 2) {
    label += fmt::format(" (id {})", section.id);
  }
  // Hidden sections are still searched; only their label says they are hidden.
  return fmt::format("{} / {}{}", box_place, label, section.hidden ? " [hidden in the app]" : "");
}

void search_files(Search& s, const workspace::BoxMeta& box, const workspace::Section& section,
                  const std::string& place) {
  auto listed = detail::files_of(s.source, box, section);
  if (!listed) {
    // A failed listing becomes one unread line for the section, and none of its files are counted.
    s.unread.push_back(fmt::format("- {}: {}", place, one_line(listed.error())));
    return;
  }
  for (const files::FileMetadata& file : *listed) {
    // A missing caption is tested as an empty text, which never holds the nonempty folded query.
    const std::string_view caption = file.caption ? std::string_view(*file.caption) : "";
    // A file counts once, even when both its name and its caption match.
    if (!s.match(file.name) && !s.match(caption)) continue;
    ++s.count;
    s.hits.push_back(fmt::format("- {}: file {}", place, one_line(file.name)));
    // The caption is quoted only when it holds more than white space, even if only the name
    // matched.
    if (!text::trim(caption).empty()) s.hits.push_back("  > " + snippet(caption, s.query));
    s.hits.push_back("  path: " + escaped_path(file.path));
  }
}

void search_tasks(Search& s, const std::vector<tasks::TaskItem>& tasks, const std::string& place,
                  const std::string* parent) {
  for (const tasks::TaskItem& task : tasks) {
    const bool text_matches = s.match(task.text);
    // Both tests run, so the note snippet below is added whenever the note matches, even if the
    // text matched too.
    const bool note_matches = s.match(task.note);
    if (text_matches || note_matches) {
      ++s.count;
      std::string line =
          fmt::format("- {}: [{}] {}", place, task.done ? "x" : " ", one_line(task.text));
      if (parent != nullptr) line += fmt::format(" (subtask of \"{}\")", one_line(*parent));
      s.hits.push_back(std::move(line));
      if (note_matches) {
        // Shows the first note line that matches on its own; if no single line does, the whole
        // note goes to snippet.
        std::string_view shown = task.note;
        for (std::string_view line_text : split_lines(task.note)) {
          if (s.match(line_text)) {
            shown = line_text;
            break;
          }
        }
        s.hits.push_back("  > " + snippet(shown, s.query));
      }
    }
    // Subtasks are searched whether or not their parent matched, and each matching subtask is a
    // hit of its own.
    search_tasks(s, task.subtasks, place, &task.text);
  }
}

void search_notes(Search& s, const notes::NotesReadout& read, const std::string& place) {
  // A legacy readout only adds a notice; its pages are still searched.
  if (read.legacy) {
    s.notices.push_back(fmt::format(
        "Note: {} is still in the old single-file format; its page id changes when the app opens "
        "it.",
        place));
  }
  for (const notes::NotePageReadout& page : read.pages) {
    std::vector<std::string_view> matching;
    // Lines are tested one at a time, so a page matches only when some single line holds the
    // query.
    for (std::string_view line : split_lines(page.body)) {
      if (s.match(line)) matching.push_back(line);
    }
    if (matching.empty()) continue;
    // A page counts once, however many of its lines match.
    ++s.count;
    s.hits.push_back(fmt::format("- {} / {} (page id {})", place, note_title(page.body), page.id));
    // At most three matching lines are quoted; example: seven matching lines show the first three,
    // then "(+4 more …)".
    for (std::size_t i = 0; i < matching.size() && i < 3; ++i)
      s.hits.push_back("  > " + snippet(matching[i], s.query));
    if (matching.size() > 3) {
      s.hits.push_back(fmt::format(
          "  (+{} more matching lines on this page; read it with read_note)", matching.size() - 3));
    }
  }
}

void search_links(Search& s, const std::vector<links::LinkItem>& links, const std::string& place) {
  for (const links::LinkItem& link : links) {
    if (!s.match(link.title) && !s.match(link.url)) continue;
    ++s.count;
    const std::string t = one_line(link.title);
    const std::string u = one_line(link.url);
    // When the title is empty or just repeats the address, only the address is shown.
    if (t.empty() || t == u) {
      s.hits.push_back(fmt::format("- {}: {}", place, u));
    } else {
      s.hits.push_back(fmt::format("- {}: {} — {}", place, t, u));
    }
  }
}

void search_section(Search& s, const workspace::BoxMeta& box, const workspace::Section& section,
                    const std::string& place) {
  // The reads are chosen by kind: "tasks", "notes" and "links" have their own, and every other
  // kind is listed as files.
  if (section.kind == "tasks") {
    auto read = detail::tasks_of(s.source, box, section);
    if (!read) {
      // A failed read adds one unread line and ends this section only; the rest of the box goes
      // on.
      s.unread.push_back(fmt::format("- {}: {}", place, one_line(read.error())));
      return;
    }
    // This notice names the box and is added once for each tasks section whose readout has
    // move_pending set.
    if (read->move_pending) {
      s.notices.push_back(fmt::format(
          "Note: a task in box \"{}\" is being moved between sections and the move is not "
          "finished; it may be found twice.",
          s.names.label(box)));
    }
    search_tasks(s, read->tasks, place, nullptr);
  } else if (section.kind == "notes") {
    auto read = detail::notes_of(s.source, box, section);
    if (!read) {
      s.unread.push_back(fmt::format("- {}: {}", place, one_line(read.error())));
      return;
    }
    search_notes(s, *read, place);
  } else if (section.kind == "links") {
    auto loaded = detail::links_of(s.source, box, section);
    if (!loaded) {
      s.unread.push_back(fmt::format("- {}: {}", place, one_line(loaded.error())));
      return;
    }
    search_links(s, *loaded, place);
  } else {
    search_files(s, box, section, place);
  }
}

void search_box(Search& s, const workspace::BoxMeta& box) {
  std::string box_place = s.names.label(box);
  // A group of only white space is not shown, so such a box reads as having no group.
  if (box.group && !text::trim(*box.group).empty()) {
    box_place = fmt::format("[group: {}] {}", one_line(*box.group), box_place);
  }
  if (s.match(box.name)) {
    ++s.count;
    s.hits.push_back("- box: " + box_place);
  }
  // A damaged box is listed as unread, while its name match above still counts.
  if (box.damaged) {
    s.unread.push_back(
        fmt::format("- {}: box.json is damaged, its sections were not searched", box_place));
  }
  // Each name is folded once per box, so section_place can compare all section names without
  // folding them again.
  std::vector<std::string> folds;
  folds.reserve(box.sections.size());
  for (const workspace::Section& section : box.sections)
    folds.push_back(fold(section.name));
  for (std::size_t i = 0; i < box.sections.size(); ++i) {
    const workspace::Section& section = box.sections[i];
    const std::string place = section_place(box_place, section, folds, i);
    // A section-name match is counted apart from matches inside the section, which search_section
    // adds next.
    if (s.match(section.name)) {
      ++s.count;
      s.hits.push_back(fmt::format("- section: {} ({})", place, kind_shown(section.kind)));
    }
    search_section(s, box, section, place);
  }
}

void search_inbox(Search& s) {
  // Reads the Inbox from the root without the call's listing; a failed read leaves one unread line
  // and no hits.
  auto read = inbox::read_inbox_readonly(s.source.root);
  if (!read) {
    s.unread.push_back("- Inbox: " + one_line(read.error()));
    return;
  }
  // Pending states only add notices; the items that were read are still searched.
  if (read->capture_pending) {
    s.notices.emplace_back(
        "Note: adding an item to the Inbox is not finished; that item was not searched.");
  }
  if (read->move_pending) {
    s.notices.emplace_back(
        "Note: an item is being moved from the Inbox into a box and the move is not finished; it "
        "may be found twice.");
  }
  for (auto it = read->items.rbegin(); it != read->items.rend(); ++it) {
    const inbox::InboxItem& item = *it;
    // The candidates are views into `read`, which outlives the loop. They are tried in order:
    // caption, note, the texts and notes of tasks depth first, then each attachment's original
    // name, file name and link.
    std::vector<std::string_view> candidates{item.caption, item.note};
    collect_inbox_texts(item.subtasks, candidates);
    for (const inbox::InboxAttachment& attachment : item.attachments) {
      if (attachment.original_name) candidates.push_back(*attachment.original_name);
      if (attachment.file_name) candidates.push_back(*attachment.file_name);
      if (attachment.link) candidates.push_back(*attachment.link);
    }
    // An item counts once: the first candidate that matches is quoted, and the rest are skipped.
    for (std::string_view candidate : candidates) {
      if (!s.match(candidate)) continue;
      ++s.count;
      s.hits.push_back(
          fmt::format("- Inbox: {} — {}", one_line(item.kind), snippet(candidate, s.query)));
      break;
    }
  }
}

bool belongs(const GroupFilter& filter, const workspace::BoxMeta& box) {
  // Both branches dereference the group, so callers first check that the box has a non-blank one.
  // With `exact` set only that one spelling belongs; otherwise any group with the same fold does.
  if (filter.exact) return *box.group == filter.name;
  return fold(*box.group) == filter.folded;
}

// The characters of a text, and where each begins.
std::vector<std::size_t> char_starts(std::string_view t) {
  // Holds the byte offset of each character as next_char steps through the text, then the text's
  // size as a closing entry, so there is one entry more than characters; example: three characters
  // of 1, 2 and 1 bytes give {0, 1, 3, 4}.
  std::vector<std::size_t> starts;
  starts.reserve(t.size() + 1);
  std::size_t pos = 0;
  while (pos < t.size()) {
    starts.push_back(pos);
    (void)text::next_char(t, pos);
  }
  starts.push_back(t.size());
  return starts;
}

std::string excerpt(std::string_view t, const std::vector<std::size_t>& starts, std::size_t n,
                    std::size_t i) {
  // n is the character count and i the character where the match begins, or n for no match. The
  // window holds up to 200 characters and starts 66 before the match; example: n 500 and i 100
  // give characters 34 to 234 with an ellipsis at each end, while i equal to n gives the first 200
  // with one at the end.
  const std::size_t start = (i == n || i < 66) ? 0 : i - 66;
  const std::size_t end = std::min(n, start + 200);
  std::string out;
  if (start > 0) out += "…";
  out.append(t.substr(starts[start], starts[end] - starts[start]));
  if (start + 200 < n) out += "…";
  return out;
}

}  // namespace

void collect_inbox_texts(const std::vector<inbox::TaskItem>& tasks,
                         std::vector<std::string_view>& texts) {
  // Appends each task's text and note, then those of its subtasks, depth first; the views point
  // into `tasks`, which must outlive them.
  for (const inbox::TaskItem& task : tasks) {
    texts.push_back(task.text);
    texts.push_back(task.note);
    collect_inbox_texts(task.subtasks, texts);
  }
}

std::string snippet_plain(std::string_view text, std::string_view query) {
  // Works in characters rather than bytes, on a one-line, lossily converted copy; texts of at most
  // 200 characters come back whole.
  const std::string t = one_line(text::lossy(text));
  const std::vector<std::size_t> starts = char_starts(t);
  const std::size_t n = starts.size() - 1;
  if (n <= 200) return t;
  const std::string fq = fold(query);
  std::size_t i = 0;
  if (!fq.empty()) {
    // The window at each start is twice the query's length plus four characters, leaving room for
    // text the fold drops or shortens; example: a 3-character query folds windows of 10
    // characters. The first start whose folded window begins with the folded query is kept.
    const std::size_t w = 2 * text::char_count(fq) + 4;
    for (; i < n; ++i) {
      const std::size_t end = std::min(n, i + w);
      if (fold(std::string_view(t).substr(starts[i], starts[end] - starts[i])).starts_with(fq))
        break;
    }
  }
  // If no window matched, i is n, and excerpt shows the start of the text.
  return excerpt(t, starts, n, i);
}

std::string snippet(std::string_view text, std::string_view query) {
  const std::string t = one_line(text::lossy(text));
  const std::string fq = fold(query);
  // The byte path below is taken only when the text and the query fold are both ASCII and the fold
  // is nonempty; otherwise snippet_plain works by characters.
  if (!is_ascii(t) || !is_ascii(fq) || fq.empty()) return snippet_plain(text, query);
  // ASCII: a window folds to its lowercase with the blank at its start trimmed (the text is
  // already one line), so the first window that begins with the query starts at the first match
  // or at the blank just before it.
  const std::size_t n = t.size();
  // Here bytes are characters, so n counts both, and short texts come back whole, as in
  // snippet_plain.
  if (n <= 200) return t;
  std::size_t i = find_ascii_nocase(t, fq);
  if (i == std::string::npos) {
    i = n;
  } else if (i > 0 && t[i - 1] == ' ') {
    // Moving back onto the blank keeps the start equal to that of snippet_plain; example: in a
    // long text holding " Budget", the query "budget" is found at 'B', and the window starts one
    // byte earlier.
    --i;
  }
  std::string out;
  // The same window as excerpt: 200 bytes starting 66 before the match, or from 0 when there is no
  // match or it lies near the start.
  const std::size_t start = (i == n || i < 66) ? 0 : i - 66;
  if (start > 0) out += "…";
  out.append(t, start, std::min(n, start + 200) - start);
  if (start + 200 < n) out += "…";
  return out;
}

Result<GroupFilter> resolve_group(std::string_view group, const workspace::Outline& outline) {
  // Turns a group argument into a filter; surrounding white space in the argument is ignored.
  const std::string_view trimmed = text::trim(group);
  const std::string folded = fold(trimmed);
  std::vector<const std::string*> names;
  // Blank and repeated group names are skipped; the set holds views into outline.groups.
  std::unordered_set<std::string_view> taken;
  for (const std::string& name : outline.groups) {
    if (text::trim(name).empty() || !taken.insert(name).second) continue;
    names.push_back(&name);
  }
  std::vector<const std::string*> candidates;
  for (const std::string* name : names) {
    if (fold(*name) == folded) candidates.push_back(name);
  }
  const auto quoted = [](const std::vector<const std::string*>& list) {
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0) out += ", ";
      out += '"';
      out += one_line(*list[i]);
      out += '"';
    }
    return out;
  };
  // With one candidate the filter is not exact, so boxes whose group has any spelling with that
  // fold belong.
  if (candidates.size() == 1) return GroupFilter{*candidates.front(), folded, false};
  // With several candidates, an exact spelling picks one and makes the filter exact; example:
  // groups "Work" and "work" with argument "work" pick "work", while "WORK" fails and lists both.
  if (candidates.size() >= 2) {
    for (const std::string* name : candidates) {
      if (*name == trimmed) return GroupFilter{*name, folded, true};
    }
    return fail(
        fmt::format("several groups match \"{}\": {}; pass one exactly as list_boxes shows it",
                    one_line(trimmed), quoted(candidates)));
  }
  // With no candidate, the error lists every group, or "(none)", and points to read_section when a
  // box has that name.
  std::string message = fmt::format("no group named \"{}\"; groups: {}", one_line(trimmed),
                                    names.empty() ? std::string("(none)") : quoted(names));
  for (const workspace::BoxMeta& box : outline.boxes) {
    if (same_name(box.name, trimmed)) {
      message +=
          fmt::format(". \"{}\" is a box, not a group: drop group, or read it with read_section",
                      one_line(trimmed));
      break;
    }
  }
  return fail(std::move(message));
}

Result<std::string> search(const fs::path& root, std::string_view query,
                           const std::optional<std::string>& group, bool include_archived,
                           std::uint64_t offset, RootReads reads, unsigned threads) {
  std::string folded = fold(query);
  // A query whose fold is empty is refused before the workspace is read.
  if (folded.empty()) return fail("query is empty; pass a word or phrase to look for");
  workspace::RootListing listing;
  // The outline read fills `listing`, which the section reads below may reuse.
  auto outline = detail::outline(root, listing, threads);
  if (!outline) return fail(std::move(outline.error()));
  std::optional<GroupFilter> filter;
  // A group of only white space means no filter.
  if (group && !text::trim(*group).empty()) {
    auto resolved = resolve_group(*group, *outline);
    if (!resolved) return fail(std::move(resolved.error()));
    filter = std::move(*resolved);
  }
  // With RootReads::once every section read reuses the listing taken above; otherwise they get no
  // listing.
  const detail::Source source{root, reads == RootReads::once ? &listing : nullptr};
  const NameCounts names(outline->boxes);
  const Matcher match(std::move(folded));
  Search s{source, names, query, match, 0, {}, {}, {}};
  // The boxes to search, in order; a damaged box left out of a group search is listed among
  // the unread places at its own turn.
  struct Part {
    // A null box marks a place that is only reported as unread, with its line in `unread`.
    const workspace::BoxMeta* box = nullptr;
    std::string unread;
  };
  std::vector<Part> parts;
  // Counts the archived boxes left out after the group filter, for the line after the header.
  std::int32_t archived = 0;
  for (const workspace::BoxMeta& box : outline->boxes) {
    if (filter) {
      // In a group search a box without a group is skipped; a damaged one is listed as unread at
      // its outline position, since its group is unknown.
      if (!box.group || text::trim(*box.group).empty()) {
        if (box.damaged) {
          parts.push_back({nullptr, fmt::format("- {}: box.json is damaged, its group is unknown; "
                                                "not searched",
                                                names.label(box))});
        }
        continue;
      }
      if (!belongs(*filter, box)) continue;
    }
    if (box.archived && !include_archived) {
      ++archived;
      continue;
    }
    parts.push_back({&box, {}});
  }
  // One Search per part: each thread writes only its own element, and all of them exist before the
  // threads start, so the vector never reallocates while they run.
  std::vector<Search> found;
  found.reserve(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i)
    found.push_back(Search{source, names, query, match, 0, {}, {}, {}});
  // Parts may run in any order on up to `threads` threads; placeholders do nothing here.
  parallel::for_each(parts.size(), threads, [&](std::size_t i) {
    if (parts[i].box != nullptr) search_box(found[i], *parts[i].box);
  });
  // Joining by index keeps findings in outline order whatever the thread timing, with placeholder
  // lines at their own turn.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].box == nullptr) {
      s.unread.push_back(std::move(parts[i].unread));
    } else {
      found[i].append_to(s);
    }
  }
  // The Inbox belongs to no group, so only an unfiltered search reads it, and its hits follow
  // those of all boxes.
  if (!filter) {
    search_inbox(s);
  } else {
    s.notices.emplace_back("Note: the Inbox was not searched: it belongs to no group.");
  }

  std::vector<std::string> lines;
  std::string first = filter
                          ? fmt::format("Search for \"{}\" in group \"{}\": {} matches",
                                        one_line(query), one_line(filter->name), s.count)
                          : fmt::format("Search for \"{}\": {} matches", one_line(query), s.count);
  if (!s.unread.empty()) {
    first += fmt::format("; {} places could not be searched (listed at the end)", s.unread.size());
  }
  lines.push_back(std::move(first));
  if (archived > 0) {
    lines.push_back(fmt::format(
        "({} archived boxes were not searched; pass include_archived = true to include them)",
        archived));
  }
  if (organize_in_flight(root)) lines.emplace_back(ORGANIZE_NOTE);
  for (std::string& notice : s.notices)
    lines.push_back(std::move(notice));
  // With no matches, a hint about exact text and case is added.
  if (s.count == 0) {
    lines.emplace_back(
        "No matches. The search looks for this exact text, ignoring case. Try a shorter part of "
        "the word (\"прораб\" also finds \"прорабом\"), another word, or include_archived = true.");
  }
  // A blank line separates the header and notices from the hits.
  lines.emplace_back();
  for (std::string& hit : s.hits)
    lines.push_back(std::move(hit));
  if (!s.unread.empty()) {
    lines.emplace_back();
    lines.emplace_back("Could not search these sections:");
    for (std::string& line : s.unread)
      lines.push_back(std::move(line));
  }
  // The lines are cut into pages from `offset`; the hint at the end differs when a group was
  // given.
  return paginate(lines, offset, filter ? HINT_TAIL_GROUP : HINT_TAIL);
}

}  // namespace pelloria::reader
