// One-line names, folding, paging, note titles, box labels and the box and section lookups.
#include "reader/lookup.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/text.hpp"

namespace pelloria::reader {

namespace {

// A note title is worked out of one line of a page as a chain of character streams, one per
// rewriting step, each pulling from the one before. The steps only ever look a little ahead, so
// the title is known once 81 of its characters have come out, and a page of one huge line costs
// no more than the part of it that decides the title: no step copies the line.

bool is_ws_at(std::string_view s, std::size_t pos) {
  return text::is_white_space(text::next_char(s, pos));
}

std::size_t after_char(std::string_view s, std::size_t pos) {
  (void)text::next_char(s, pos);
  return pos;
}

std::size_t skip_ws(std::string_view s, std::size_t pos) {
  while (pos < s.size() && is_ws_at(s, pos))
    pos = after_char(s, pos);
  return pos;
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Where the line-break tag ("<br>", "<br/>", "<BR />", ...) starting at `i` ends, or 0.
std::size_t tag_end(std::string_view s, std::size_t i) {
  if (s[i] != '<' || i + 2 >= s.size() || ascii_lower(s[i + 1]) != 'b' ||
      ascii_lower(s[i + 2]) != 'r') {
    return 0;
  }
  const std::size_t j = skip_ws(s, i + 3);
  if (j < s.size() && s[j] == '>') return j + 1;
  if (j + 1 < s.size() && s[j] == '/' && s[j + 1] == '>') return j + 2;
  return 0;
}

struct Char {
  char32_t c;
  std::size_t at;  // where it starts in the line; for a tag's space, where the tag was
};

// Line-break tags, with the white space on both sides of them, become one space.
class Breaks {
 public:
  explicit Breaks(std::string_view s) : s_(s) {}
  std::size_t pos() const { return pos_; }
  void jump(std::size_t pos) { pos_ = pos; }

  std::optional<Char> next() {
    if (pos_ >= s_.size()) return std::nullopt;
    if (pos_ >= plain_until_ && (s_[pos_] == '<' || is_ws_at(s_, pos_))) {
      // White space is only kept once it is known not to run into a tag.
      const std::size_t run_end = skip_ws(s_, pos_);
      if (run_end < s_.size()) {
        if (std::size_t end = tag_end(s_, run_end); end != 0) {
          const std::size_t at = run_end;
          do {
            pos_ = skip_ws(s_, end);
          } while (pos_ < s_.size() && (end = tag_end(s_, pos_)) != 0);
          return Char{U' ', at};
        }
      }
      plain_until_ = std::max(run_end, pos_ + 1);
    }
    const std::size_t at = pos_;
    return Char{text::next_char(s_, pos_), at};
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t plain_until_ = 0;  // no tag begins a white-space run before this
};

// "[text](target)" becomes "text". The tags of the step before hold no brackets and turn into a
// space, never into "(", so brackets are looked for in the line itself.
class Links {
 public:
  explicit Links(std::string_view s) : s_(s), in_(s) {}

  std::optional<char32_t> next() {
    for (;;) {
      if (text_end_) {
        if (in_.pos() < *text_end_) return in_.next()->c;
        in_.jump(resume_);
        text_end_.reset();
      }
      auto c = in_.next();
      if (!c) return std::nullopt;
      if (c->c != U'[') return c->c;
      const std::size_t close = find(']', c->at + 1, known_close_);
      if (close == NONE || close + 1 >= s_.size() || s_[close + 1] != '(') return c->c;
      const std::size_t paren = find(')', close + 2, known_paren_);
      if (paren == NONE) return c->c;
      text_end_ = close;
      resume_ = paren + 1;
    }
  }

 private:
  static constexpr std::size_t NONE = std::string_view::npos;
  // The first `c` at or after `from`. The positions asked for only grow, so an earlier answer
  // that is not behind `from` still holds; a line of many "[" stays linear, not quadratic.
  std::size_t find(char c, std::size_t from, std::optional<std::size_t>& known) const {
    if (!known || (*known != NONE && *known < from)) known = s_.find(c, from);
    return *known;
  }

  std::string_view s_;
  Breaks in_;
  std::optional<std::size_t> text_end_;  // while the text of a link is coming out
  std::size_t resume_ = 0;               // just after that link's ")"
  std::optional<std::size_t> known_close_, known_paren_;
};

// One character of look-ahead over any of the streams.
template <class Source>
class Peek {
 public:
  template <class... Args>
  explicit Peek(Args&&... args) : in_(std::forward<Args>(args)...) {}
  std::optional<char32_t> next() {
    if (ahead_) return std::exchange(ahead_, std::nullopt);
    return in_.next();
  }
  std::optional<char32_t> peek() {
    if (!ahead_) ahead_ = in_.next();
    return ahead_;
  }

 private:
  Source in_;
  std::optional<char32_t> ahead_;
};

bool is_ascii_punctuation(char32_t c) {
  return c > U' ' && c < 0x7F && !(c >= U'0' && c <= U'9') && !(c >= U'a' && c <= U'z') &&
         !(c >= U'A' && c <= U'Z');
}

// A backslash before ASCII punctuation gives that character alone.
class Escapes {
 public:
  explicit Escapes(std::string_view s) : in_(s) {}
  std::optional<char32_t> next() {
    auto c = in_.next();
    if (c == U'\\') {
      if (auto p = in_.peek(); p && is_ascii_punctuation(*p)) return in_.next();
    }
    return c;
  }

 private:
  Peek<Links> in_;
};

// Every pair `mark mark` taken out, left to right.
template <class Source>
class DropPairs {
 public:
  template <class... Args>
  explicit DropPairs(char32_t mark, Args&&... args)
      : mark_(mark), in_(std::forward<Args>(args)...) {}
  std::optional<char32_t> next() {
    for (;;) {
      auto c = in_.next();
      if (c != mark_ || in_.peek() != mark_) return c;
      (void)in_.next();
    }
  }

 private:
  char32_t mark_;
  Peek<Source> in_;
};

// "**" goes, then "~~" from what is left, then every "`", "*" and "_".
class Emphasis {
 public:
  explicit Emphasis(std::string_view s) : in_(U'~', U'*', s) {}
  std::optional<char32_t> next() {
    for (;;) {
      auto c = in_.next();
      if (c != U'`' && c != U'*' && c != U'_') return c;
    }
  }

 private:
  DropPairs<DropPairs<Escapes>> in_;
};

bool is_rule(std::string_view s) {
  if (s.empty()) return false;
  const char mark = s[0];
  if (mark != '*' && mark != '-' && mark != '_') return false;
  std::size_t more = 0;
  for (std::size_t pos = 1; pos < s.size();) {
    if (s[pos] == mark) {
      ++more;
      ++pos;
    } else if (is_ws_at(s, pos)) {
      pos = after_char(s, pos);
    } else {
      return false;
    }
  }
  return more >= 2;
}

// The title one line of a note yields, or nothing.
std::optional<std::string> title_of_line(std::string_view line) {
  std::string_view s = text::trim(line);
  while (!s.empty() && s[0] == '#')
    s.remove_prefix(1);
  s = text::trim(s);
  if (is_rule(s)) return std::nullopt;
  if (s.size() >= 2 && (s[0] == '*' || s[0] == '+' || s[0] == '-') && is_ws_at(s, 1)) {
    s.remove_prefix(skip_ws(s, 1));
    if (s.size() > 3 && (s.starts_with("[ ]") || s.starts_with("[x]") || s.starts_with("[X]")) &&
        is_ws_at(s, 3)) {
      s.remove_prefix(skip_ws(s, 3));
    }
  }
  s = text::trim(s);
  if (s.empty() || s.starts_with("![")) return std::nullopt;
  // The 80 characters of the title are certain once an 81st follows them: only the text's very
  // end (a final backslash, white space) could still change.
  Emphasis out(s);
  std::u32string head;
  std::optional<char32_t> c;
  while ((c = out.next()) && text::is_white_space(*c)) {
  }
  for (; c && head.size() <= TITLE_LIMIT; c = out.next())
    head.push_back(*c);
  if (head.size() <= TITLE_LIMIT) {
    if (!head.empty() && head.back() == U'\\') head.pop_back();
    while (!head.empty() && text::is_white_space(head.back()))
      head.pop_back();
    if (head.empty()) return std::nullopt;
  }
  std::string title;
  for (std::size_t i = 0; i < std::min(head.size(), TITLE_LIMIT); ++i)
    text::append_utf8(title, head[i]);
  return one_line(title);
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
