// One-line names, folding, paging, note titles, box labels and the box and section lookups.
#include "reader/lookup.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/text.hpp"

namespace pelloria::reader {

namespace {

bool is_ws(char32_t c) {
  return text::is_white_space(c);
}

std::u32string decode(std::string_view valid) {
  std::u32string out;
  out.reserve(valid.size());
  std::size_t pos = 0;
  while (pos < valid.size())
    out.push_back(text::next_char(valid, pos));
  return out;
}

std::string encode(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars)
    text::append_utf8(out, c);
  return out;
}

std::u32string_view trimmed(std::u32string_view s) {
  std::size_t begin = 0;
  while (begin < s.size() && is_ws(s[begin]))
    ++begin;
  std::size_t end = s.size();
  while (end > begin && is_ws(s[end - 1]))
    --end;
  return s.substr(begin, end - begin);
}

bool starts_with(std::u32string_view s, std::u32string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

void remove_all(std::u32string& s, std::u32string_view mark) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (std::u32string_view(s).substr(i, mark.size()) == mark) {
      i += mark.size();
    } else {
      out.push_back(s[i++]);
    }
  }
  s = std::move(out);
}

bool is_rule(std::u32string_view s) {
  if (s.empty()) return false;
  const char32_t mark = s[0];
  if (mark != U'*' && mark != U'-' && mark != U'_') return false;
  std::size_t more = 0;
  for (char32_t c : s.substr(1)) {
    if (c == mark) {
      ++more;
    } else if (!is_ws(c)) {
      return false;
    }
  }
  return more >= 2;
}

char32_t ascii_lower(char32_t c) {
  return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c;
}

// "<br>", "<br/>", "<BR />" and the like, with the white space around them, become one space.
std::u32string replace_line_breaks(std::u32string_view s) {
  std::u32string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == U'<' && i + 2 < s.size() && ascii_lower(s[i + 1]) == U'b' &&
        ascii_lower(s[i + 2]) == U'r') {
      std::size_t j = i + 3;
      while (j < s.size() && is_ws(s[j]))
        ++j;
      std::size_t end = 0;
      if (j < s.size() && s[j] == U'>') {
        end = j + 1;
      } else if (j + 1 < s.size() && s[j] == U'/' && s[j + 1] == U'>') {
        end = j + 2;
      }
      if (end != 0) {
        while (!out.empty() && is_ws(out.back()))
          out.pop_back();
        while (end < s.size() && is_ws(s[end]))
          ++end;
        out.push_back(U' ');
        i = end;
        continue;
      }
    }
    out.push_back(s[i++]);
  }
  return out;
}

// "[text](target)" becomes "text".
std::u32string replace_links(std::u32string_view s) {
  constexpr std::size_t NONE = std::u32string_view::npos;
  // The first `c` at or after `from`. The positions asked for only grow, so an earlier answer
  // that is not behind `from` still holds; a line of many "[" stays linear, not quadratic.
  const auto next = [s](char32_t c, std::size_t from, std::optional<std::size_t>& known) {
    if (!known || (*known != NONE && *known < from)) known = s.find(c, from);
    return *known;
  };
  std::optional<std::size_t> known_close, known_paren;
  std::u32string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == U'[') {
      const std::size_t close = next(U']', i + 1, known_close);
      if (close != NONE && close + 1 < s.size() && s[close + 1] == U'(') {
        const std::size_t paren = next(U')', close + 2, known_paren);
        if (paren != std::u32string_view::npos) {
          out.append(s.substr(i + 1, close - i - 1));
          i = paren + 1;
          continue;
        }
      }
    }
    out.push_back(s[i++]);
  }
  return out;
}

bool is_ascii_punctuation(char32_t c) {
  return c > U' ' && c < 0x7F && !(c >= U'0' && c <= U'9') && !(c >= U'a' && c <= U'z') &&
         !(c >= U'A' && c <= U'Z');
}

std::u32string unescape(std::u32string_view s) {
  std::u32string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == U'\\' && i + 1 < s.size() && is_ascii_punctuation(s[i + 1])) {
      out.push_back(s[i + 1]);
      i += 2;
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

// The title one line of a note yields, or nothing.
std::optional<std::string> title_of_line(std::string_view line) {
  const std::u32string chars = decode(text::first_chars(line, TITLE_SOURCE_LIMIT));
  std::u32string_view s = trimmed(chars);
  while (!s.empty() && s[0] == U'#')
    s.remove_prefix(1);
  s = trimmed(s);
  if (is_rule(s)) return std::nullopt;
  if (s.size() >= 2 && (s[0] == U'*' || s[0] == U'+' || s[0] == U'-') && is_ws(s[1])) {
    s.remove_prefix(1);
    while (!s.empty() && is_ws(s[0]))
      s.remove_prefix(1);
    if (s.size() > 3 &&
        (starts_with(s, U"[ ]") || starts_with(s, U"[x]") || starts_with(s, U"[X]")) &&
        is_ws(s[3])) {
      s.remove_prefix(3);
      while (!s.empty() && is_ws(s[0]))
        s.remove_prefix(1);
    }
  }
  s = trimmed(s);
  if (s.empty() || starts_with(s, U"![")) return std::nullopt;
  std::u32string t = unescape(replace_links(replace_line_breaks(s)));
  for (std::u32string_view mark : {U"**", U"~~", U"`", U"*", U"_"})
    remove_all(t, mark);
  if (!t.empty() && t.back() == U'\\') t.pop_back();
  std::u32string_view rest = trimmed(t);
  if (rest.empty()) return std::nullopt;
  return one_line(encode(rest.substr(0, TITLE_LIMIT)));
}

}  // namespace

std::string one_line(std::string_view text) {
  return text::collapse_white_space(text);
}

std::string fold(std::string_view text) {
  return text::fold(text);
}

bool same_name(std::string_view a, std::string_view b) {
  return fold(a) == fold(b);
}

std::string paginate(std::span<const std::string> lines, std::uint64_t offset,
                     std::string_view tail) {
  struct Row {
    std::string_view prefix;
    std::string_view text;
    std::size_t chars;
  };
  std::vector<Row> rows;
  rows.reserve(lines.size());
  for (const std::string& line : lines) {
    std::string_view rest = line;
    std::string_view prefix;
    const std::size_t prefix_chars = text::char_count(CONTINUATION);
    while (true) {
      const std::string_view piece = text::first_chars(rest, LINE_CAP);
      const std::size_t chars = piece.size() == rest.size() ? text::char_count(piece) : LINE_CAP;
      rows.push_back({prefix, piece, chars + (prefix.empty() ? 0 : prefix_chars)});
      rest.remove_prefix(piece.size());
      if (rest.empty()) break;
      prefix = CONTINUATION;
    }
  }
  const std::size_t n = rows.size();
  if (offset != 0 && offset >= n) {
    return fmt::format("(nothing at offset {}: there are only {} lines; start again from offset 0)",
                       offset, n);
  }
  std::string page;
  std::size_t total = 0;
  std::size_t next = static_cast<std::size_t>(offset);
  for (; next < n; ++next) {
    total += rows[next].chars + 1;
    if (next != offset && total > PAGE_BUDGET) break;
    page.append(rows[next].prefix);
    page.append(rows[next].text);
    page.push_back('\n');
  }
  if (next < n) {
    page += fmt::format("\n[truncated: {} more lines. Call again with offset = {}{}\n", n - next,
                        next, tail);
  }
  return page;
}

std::string note_title(std::string_view markdown) {
  const std::string valid = text::lossy(markdown);
  for (std::string_view line : split_lines(valid)) {
    if (auto title = title_of_line(line)) return std::move(*title);
  }
  return std::string(UNTITLED);
}

std::string_view kind_shown(std::string_view kind) {
  return kind == "drop" ? std::string_view("files") : kind;
}

namespace {

std::string label_with(const workspace::BoxMeta& box, std::size_t same) {
  std::string label = one_line(box.name);
  if (same >= 2) label += fmt::format(" (id {})", box.id);
  if (box.archived) label += " [archived]";
  if (box.damaged) label += " [box.json is damaged]";
  return label;
}

}  // namespace

std::string box_label(std::span<const workspace::BoxMeta> boxes, const workspace::BoxMeta& box) {
  const std::string key = fold(box.name);
  const auto same = std::count_if(boxes.begin(), boxes.end(), [&](const workspace::BoxMeta& other) {
    return fold(other.name) == key;
  });
  return label_with(box, static_cast<std::size_t>(same));
}

NameCounts::NameCounts(std::span<const workspace::BoxMeta> boxes) {
  for (const workspace::BoxMeta& box : boxes)
    ++counts_[fold(box.name)];
}

std::string NameCounts::label(const workspace::BoxMeta& box) const {
  const auto found = counts_.find(fold(box.name));
  return label_with(box, found == counts_.end() ? 0 : found->second);
}

Result<const workspace::BoxMeta*> find_box(std::span<const workspace::BoxMeta> boxes,
                                           std::string_view query) {
  const std::string_view q = text::trim(query);
  for (const workspace::BoxMeta& box : boxes) {
    if (box.id == q) return &box;
  }
  const std::string key = fold(q);
  std::vector<const workspace::BoxMeta*> named;
  for (const workspace::BoxMeta& box : boxes) {
    if (fold(box.name) == key) named.push_back(&box);
  }
  if (named.size() == 1) return named.front();
  if (named.empty()) {
    return fail(
        fmt::format("no box named \"{}\"; call list_boxes to see the boxes (archived ones need "
                    "include_archived = true)",
                    q));
  }
  std::vector<std::string_view> ids;
  for (const workspace::BoxMeta* box : named)
    ids.push_back(box->id);
  return fail(fmt::format("several boxes are named \"{}\"; pass an id instead: {}", q,
                          fmt::join(ids, ", ")));
}

Result<const workspace::Section*> find_section(const workspace::BoxMeta& box,
                                               std::string_view query) {
  const std::string_view q = text::trim(query);
  for (const workspace::Section& section : box.sections) {
    if (section.id == q) return &section;
  }
  const std::string key = fold(q);
  std::vector<const workspace::Section*> named;
  for (const workspace::Section& section : box.sections) {
    if (fold(section.name) == key) named.push_back(&section);
  }
  if (named.size() == 1) return named.front();
  if (named.empty()) {
    std::vector<std::string> listed;
    for (const workspace::Section& section : box.sections)
      listed.push_back(fmt::format("{} ({})", section.name, kind_shown(section.kind)));
    return fail(fmt::format("no section named \"{}\" in box \"{}\"; sections: {}", q, box.name,
                            fmt::join(listed, ", ")));
  }
  std::vector<std::string_view> ids;
  for (const workspace::Section* section : named)
    ids.push_back(section->id);
  return fail(fmt::format("several sections are named \"{}\" in box \"{}\"; pass an id instead: {}",
                          q, box.name, fmt::join(ids, ", ")));
}

std::vector<std::string_view> split_lines(std::string_view text, bool drop_final_empty) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      if (!(drop_final_empty && start == text.size())) lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = lf;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

}  // namespace pelloria::reader
