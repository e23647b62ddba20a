/*
 * Tests the reader's text and lookup helpers. These cover whitespace collapsing and case folding,
 * paginating lines into pages within a size budget, deriving a note title from Markdown, labelling
 * and finding boxes and sections, and splitting lines. For note_title, a plain reference
 * (namespace plain) applies each title step to the whole line in turn. A randomized test then
 * requires the real, streaming version to agree with it. Other tests pin down its results on huge
 * and pathological lines, including that they finish in linear time.
 */
#include "reader/lookup.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"

namespace pelloria::reader {
namespace {

std::vector<std::string> repeat(std::size_t count, const std::string& line) {
  // Makes count copies of one line for pagination inputs.
  return std::vector<std::string>(count, line);
}

TEST(OneLineAndFold, Table) {
  struct Case {
    std::string_view in, one_line, fold;
  };
  // one_line trims and collapses Unicode White_Space, U+2028 included, into single spaces. fold
  // does the same and then normalizes and lowercases: U+0130 becomes "i" plus a combining dot, and
  // "ß" is kept.
  const Case cases[] = {
      {"  Weekly \t plan\r\n", "Weekly plan", "weekly plan"},
      {"\n\t \n", "", ""},
      // U+00A0 and U+3000 are White_Space: trimmed and collapsed like blanks.
      {"\u00a0Work\u3000\u3000Home\u00a0", "Work Home", "work home"},
      {"A\u2028B", "A B", "a b"},
      // NFKC then full lowercase, with the final sigma.
      {"ΟΔΟΣ", "ΟΔΟΣ", "\u03bf\u03b4\u03bf\u03c2"},
      {"Ｆｕｌｌ", "Ｆｕｌｌ", "full"},
      {"Straße", "Straße", "straße"},
      {"\u0130", "\u0130", "i\u0307"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(one_line(c.in), c.one_line) << c.in;
    EXPECT_EQ(fold(c.in), c.fold) << c.in;
  }
  // same_name compares folded, collapsed forms. It ignores case and outer spaces but never matches
  // a prefix.
  EXPECT_TRUE(same_name(" work ", "WORK"));
  EXPECT_FALSE(same_name("work", "worker"));
}

TEST(Paginate, ShortAnswerComesWhole) {
  std::vector<std::string> lines;
  for (int i = 0; i < 10; ++i)
    lines.push_back("line " + std::to_string(i));
  std::string expected;
  for (const auto& line : lines)
    expected += line + "\n";
  // Ten short lines fit easily, so each comes back ending in a newline and with no truncation
  // note.
  EXPECT_EQ(paginate(lines, 0), expected);
}

TEST(Paginate, LongLinesAreSplitIntoRows) {
  const std::string exact(4000, 'a');
  // A row holds at most 4000 characters. A line of exactly 4000 stays one row, and anything longer
  // continues on rows that begin "    … ".
  EXPECT_EQ(paginate(std::vector<std::string>{exact}, 0), exact + "\n");
  // Characters, not bytes: 4001 characters of two bytes each.
  std::string wide;
  for (int i = 0; i < 4001; ++i)
    wide += "é";
  std::string first;
  for (int i = 0; i < 4000; ++i)
    first += "é";
  EXPECT_EQ(paginate(std::vector<std::string>{wide}, 0), first + "\n    … é\n");

  const std::string long_line = std::string(4000, 'a') + std::string(4000, 'b') + "ccc";
  // The offset counts rows, not lines. This 8003-character line makes three rows (4000 'a', 4000
  // 'b', then "ccc"), so offset 2 is the "ccc" row.
  EXPECT_EQ(paginate(std::vector<std::string>{long_line}, 2), "    … ccc\n");
}

TEST(Paginate, OffsetsAndBudget) {
  // An offset at or past the end gives a message with the line count. An empty input at offset 0
  // gives an empty string instead.
  EXPECT_EQ(paginate(repeat(5, "x"), 5),
            "(nothing at offset 5: there are only 5 lines; start again from offset 0)");
  EXPECT_EQ(paginate(std::vector<std::string>{}, 0), "");
  EXPECT_EQ(paginate(std::vector<std::string>{}, 3),
            "(nothing at offset 3: there are only 0 lines; start again from offset 0)");

  const std::string row(999, 'r');
  std::string expected;
  for (int i = 0; i < 24; ++i)
    expected += row + "\n";
  expected += "\n[truncated: 6 more lines. Call again with offset = 24 to continue.]\n";
  // With 999-character rows, the page stops after 24 rows. The note counts the 6 rows left and
  // names 24 as the next offset.
  EXPECT_EQ(paginate(repeat(30, row), 0), expected);

  std::string rest;
  for (int i = 0; i < 6; ++i)
    rest += row + "\n";
  EXPECT_EQ(paginate(repeat(30, row), 24), rest);

  // 14 is the length of " to continue.]". The hint passed in replaces that ending, and everything
  // before it stays the same.
  expected.replace(expected.find(" to continue.]"), 14, HINT_TAIL_GROUP);
  EXPECT_EQ(paginate(repeat(30, row), 0, HINT_TAIL_GROUP), expected);
  EXPECT_NE(expected.find("offset = 24 to continue; pass the same query and group.]\n"),
            std::string::npos);

  // The first row of a page always goes out, whatever the budget.
  const std::vector<std::string> big(3, std::string(30000, 'z'));
  // Each 30000-character line splits into 4000-character rows. The first row goes out even when it
  // alone exceeds the budget.
  const std::string page = paginate(big, 0);
  EXPECT_EQ(page.substr(0, 4001), std::string(4000, 'z') + "\n");
}

TEST(NoteTitle, Table) {
  struct Case {
    std::string_view markdown, title;
  };
  // Headings, bullets and task boxes are stripped, rules and image lines are skipped, and links
  // keep their text. <br> becomes a space and markup is removed. "- [ ]" keeps "[ ]" because a
  // task box needs text after it. "[x](no close [y](z)" gives "x" because the link runs to the
  // first ")".
  const Case cases[] = {
      {"# Weekly **plan**\nbody", "Weekly plan"},
      {"- [x] Buy milk", "Buy milk"},
      {"* * *\nAfter the rule", "After the rule"},
      {"---\n___\n", "Untitled"},
      {"![cat](cat.png)\nCaption", "Caption"},
      {"See [the docs](https://example.org) now", "See the docs now"},
      {"first<br/>second", "first second"},
      {"first  <BR >  second", "first second"},
      {"a <br unclosed", "a <br unclosed"},
      {"\\*not bold\\*", "not bold"},
      {"snake_case", "snakecase"},
      {"~**~x", "x"},
      {"", "Untitled"},
      {"\n  \n![x](y)\n- - -\n", "Untitled"},
      {"  ## \t Spaced heading  ", "Spaced heading"},
      {"+ item", "item"},
      {"- [ ]", "[ ]"},
      {"-- not a rule", "-- not a rule"},
      {"**", "Untitled"},
      {"back\\", "back"},
      {"path\\\\", "path"},
      {"[a] (b)", "[a] (b)"},
      {"[open", "[open"},
      {"[a] [b](c) [d](e)", "[a] b d"},
      {"[x](no close [y](z)", "x"},
      {"```\ncode", "code"},
      {"\r\nWindows\r\n", "Windows"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(note_title(c.markdown), c.title) << c.markdown;
}

TEST(NoteTitle, LongLineIsCutThenCollapsed) {
  std::string line;
  for (int i = 0; i < 200; ++i)
    line += static_cast<char>('a' + i % 26);
  // Titles are cut at 80 characters.
  EXPECT_EQ(note_title(line), line.substr(0, 80));
  // Whitespace runs are collapsed after the cut, so the title may be shorter.
  const std::string spaced = "a" + std::string(10, ' ') + std::string(190, 'b');
  // The first 80 characters are "a", ten spaces and 69 'b'. Collapsing the spaces afterwards
  // leaves "a " followed by 69 'b', which is 71 characters.
  EXPECT_EQ(note_title(spaced), "a " + std::string(69, 'b'));
}

// However long the line, the title is the one its whole text gives: markup that closes far on
// still counts, and so does text after a long run of blanks.
TEST(NoteTitle, HugeLinesGiveTheExactTitle) {
  const std::string blanks(70'000, ' ');
  EXPECT_EQ(note_title(blanks + "Real title"), "Real title");
  EXPECT_EQ(note_title("#" + blanks + "**Real** title"), "Real title");
  EXPECT_EQ(note_title("[" + std::string(200'000, 'a') + "](x)"), std::string(80, 'a'));
  EXPECT_EQ(note_title("[a](" + std::string(200'000, 'x') + ") b"), "a b");
  EXPECT_EQ(note_title("a" + blanks + "<br>" + blanks + "b"), "a b");
  EXPECT_EQ(note_title("*" + blanks + "b"), "b");
  EXPECT_EQ(note_title(std::string(100'000, '*') + "\n" + std::string(100'000, '_')), "Untitled");
  EXPECT_EQ(note_title(std::string(200'000, '_') + "\n" + std::string(100'000, '~') + "x"), "x");
}

// The steps of a title, each applied to the whole line in turn, as plainly as they are stated:
// the reference the streaming title is held to.
namespace plain {

// Decodes UTF-8 one code point at a time with text::next_char, so the steps work on characters,
// not bytes.
std::u32string decode(std::string_view s) {
  std::u32string out;
  std::size_t pos = 0;
  while (pos < s.size())
    out.push_back(text::next_char(s, pos));
  return out;
}

bool ws(char32_t c) {
  return text::is_white_space(c);
}

std::u32string trim(std::u32string s) {
  while (!s.empty() && ws(s.back()))
    s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && ws(s[i]))
    ++i;
  return s.substr(i);
}

// Deletes every occurrence of mark, scanning left to right with no overlaps.
std::u32string remove_all(const std::u32string& s, std::u32string_view mark) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    if (std::u32string_view(s).substr(i, mark.size()) == mark) {
      i += mark.size();
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

// Gives the title of one line, or nullopt when the line yields none and the next line must be
// tried.
std::optional<std::string> title_of_line(std::string_view line) {
  std::u32string s = trim(decode(line));
  // Every leading '#' goes, with no limit on the count and no space required.
  while (!s.empty() && s[0] == U'#')
    s.erase(0, 1);
  s = trim(s);
  // A rule starts with *, - or _ and has nothing after it but the same mark and whitespace, with
  // at least three marks in all. "-- not a rule" fails that test on its other characters.
  if (!s.empty() && (s[0] == U'*' || s[0] == U'-' || s[0] == U'_')) {
    std::size_t more = 0;
    bool rule = true;
    for (char32_t c : s.substr(1)) {
      if (c == s[0]) {
        ++more;
      } else if (!ws(c)) {
        rule = false;
      }
    }
    if (rule && more >= 2) return std::nullopt;
  }
  // A bullet needs whitespace after its mark. A task box after the bullet is stripped only when
  // whitespace follows it too.
  if (s.size() >= 2 && (s[0] == U'*' || s[0] == U'+' || s[0] == U'-') && ws(s[1])) {
    s.erase(0, 1);
    while (!s.empty() && ws(s[0]))
      s.erase(0, 1);
    if (s.size() > 3 && (s.starts_with(U"[ ]") || s.starts_with(U"[x]") || s.starts_with(U"[X]")) &&
        ws(s[3])) {
      s.erase(0, 3);
      while (!s.empty() && ws(s[0]))
        s.erase(0, 1);
    }
  }
  s = trim(s);
  // A line that starts with an image is skipped entirely, even when text follows the image.
  if (s.empty() || s.starts_with(U"![")) return std::nullopt;
  // Lowercasing is ASCII-only, and only for matching "br" inside a tag.
  const auto lower = [](char32_t c) { return c >= U'A' && c <= U'Z' ? c + 32 : c; };
  std::u32string t;
  for (std::size_t i = 0; i < s.size();) {
    // "<br" may be followed by whitespace and then ">" or "/>". The whitespace on both sides of
    // the tag collapses into one space. Without a closing bracket the text is kept literally.
    if (s[i] == U'<' && i + 2 < s.size() && lower(s[i + 1]) == U'b' && lower(s[i + 2]) == U'r') {
      std::size_t j = i + 3;
      while (j < s.size() && ws(s[j]))
        ++j;
      std::size_t end = 0;
      if (j < s.size() && s[j] == U'>') end = j + 1;
      if (j + 1 < s.size() && s[j] == U'/' && s[j + 1] == U'>') end = j + 2;
      if (end != 0) {
        while (!t.empty() && ws(t.back()))
          t.pop_back();
        while (end < s.size() && ws(s[end]))
          ++end;
        t.push_back(U' ');
        i = end;
        continue;
      }
    }
    t.push_back(s[i++]);
  }
  std::u32string u;
  for (std::size_t i = 0; i < t.size();) {
    // A link is the first ']' after '[', directly followed by '(', and then the first ')' after
    // that. Otherwise the '[' is kept as a literal character.
    if (t[i] == U'[') {
      const std::size_t close = t.find(U']', i + 1);
      if (close != std::u32string::npos && close + 1 < t.size() && t[close + 1] == U'(') {
        const std::size_t paren = t.find(U')', close + 2);
        if (paren != std::u32string::npos) {
          u += t.substr(i + 1, close - i - 1);
          i = paren + 1;
          continue;
        }
      }
    }
    u.push_back(t[i++]);
  }
  std::u32string v;
  for (std::size_t i = 0; i < u.size();) {
    // A backslash before printable ASCII punctuation yields that character. The escaped character
    // is not protected, so an escaped '*' is still removed by the mark step below.
    if (u[i] == U'\\' && i + 1 < u.size() && u[i + 1] > U' ' && u[i + 1] < 0x7F &&
        !std::isalnum(static_cast<int>(u[i + 1]))) {
      v.push_back(u[i + 1]);
      i += 2;
    } else {
      v.push_back(u[i++]);
    }
  }
  // Double marks are removed before single ones, so "**" is not taken as two separate '*'.
  for (std::u32string_view mark : {U"**", U"~~", U"`", U"*", U"_"})
    v = remove_all(v, mark);
  if (!v.empty() && v.back() == U'\\') v.pop_back();
  v = trim(v);
  if (v.empty()) return std::nullopt;
  std::string out;
  // The cut to 80 code points happens before one_line collapses whitespace, matching the streaming
  // version.
  for (char32_t c : v.substr(0, 80))
    text::append_utf8(out, c);
  return one_line(out);
}

std::string note_title(std::string_view markdown) {
  // The first line that yields a title wins. If none does, the title is "Untitled".
  for (std::string_view line : split_lines(markdown)) {
    if (auto title = title_of_line(line)) return *title;
  }
  return "Untitled";
}

}  // namespace plain

// Lines of the characters every step reacts to, at random, give the same title as the plain
// steps; the short alphabet makes links, tags, escapes, pairs and cut points meet often.
TEST(NoteTitle, SameAsThePlainStepsOnRandomLines) {
  const std::vector<std::string> pieces = {
      "[",      "]",      "(", ")", "<",   ">",    "br",     "BR", "/", "\\",
      "*",      "~",      "`", "_", "#",   "-",    "+",      "x",  " ", "\t",
      "\u00a0", "\u3000", "é", "!", "[ ]", "<br>", "<br />", "](", "a", "\n"};
  const std::vector<std::string> marks = {"[", "]", "(",  ")", "<br>", " ",
                                          "*", "~", "\\", "_", "`",    "a"};
  std::mt19937 random(20261214);
  // The two alphabets alternate between rounds. Every tenth round builds up to 119 pieces, and the
  // rest build up to 23. ASSERT stops at the first mismatch and prints the page.
  for (int round = 0; round < 40'000; ++round) {
    const auto& alphabet = round % 2 == 0 ? pieces : marks;
    std::string page;
    const std::size_t length = random() % (round % 10 == 0 ? 120 : 24);
    for (std::size_t i = 0; i < length; ++i)
      page += alphabet[random() % alphabet.size()];
    ASSERT_EQ(note_title(page), plain::note_title(page)) << page;
  }
}

// A note line of many "[" (pasted data, say) is worked through once, not once per bracket: a
// read of the page would otherwise hang.
TEST(NoteTitle, ManyOpeningBracketsTakeLinearTime) {
  const std::string brackets(400'000, '[');
  // 400000 '[' with no link must still give the first 80 as text, and adding "](x)" at the end
  // does not change that.
  EXPECT_EQ(note_title(brackets), std::string(80, '['));
  EXPECT_EQ(note_title(brackets + "](x)"), std::string(80, '['));
  std::string unclosed;  // "[a](" again and again, never a ")"
  for (int i = 0; i < 100'000; ++i)
    unclosed += "[a](";
  EXPECT_EQ(note_title(unclosed), unclosed.substr(0, 80));
}

// Builds a box with only its id and name set.
workspace::BoxMeta box(std::string id, std::string name) {
  workspace::BoxMeta b;
  b.id = std::move(id);
  b.name = std::move(name);
  return b;
}

// Builds a section with only its id, name and kind set.
workspace::Section section(std::string id, std::string name, std::string kind) {
  workspace::Section s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.kind = std::move(kind);
  return s;
}

TEST(BoxLabel, SharedNamesAndMarks) {
  // "Work" and "work " fold to the same name, so both labels add the id, and the name is shown in
  // its one_line form. An archived and damaged box gets both marks after its name.
  std::vector<workspace::BoxMeta> boxes{box("a", "Work"), box("b", "work "), box("c", "Home")};
  boxes[2].archived = true;
  boxes[2].damaged = true;
  EXPECT_EQ(box_label(boxes, boxes[0]), "Work (id a)");
  EXPECT_EQ(box_label(boxes, boxes[1]), "work (id b)");
  EXPECT_EQ(box_label(boxes, boxes[2]), "Home [archived] [box.json is damaged]");
}

TEST(FindBox, IdsNamesAndFailures) {
  const std::vector<workspace::BoxMeta> boxes{box("id-1", "Work"), box("Work", "Other"),
                                              box("id-3", "Home"), box("id-4", "HOME")};
  // The query is trimmed and folded, and an id has to match exactly before names are tried.
  auto found = find_box(boxes, "  work  ");
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)->id, "id-1");
  // An id wins over a name.
  found = find_box(boxes, "Work");
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)->id, "Work");
  // When names match more than one box, the error lists their ids. A query with no match is quoted
  // in its trimmed form.
  found = find_box(boxes, "home");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "several boxes are named \"home\"; pass an id instead: id-3, id-4");
  found = find_box(boxes, " Garden ");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(),
            "no box named \"Garden\"; call list_boxes to see the boxes (archived ones need "
            "include_archived = true)");
}

TEST(FindSection, IdsNamesAndFailures) {
  workspace::BoxMeta b = box("b", "Home");
  // With no sections at all, the list after "sections: " is empty.
  EXPECT_EQ(find_section(b, "Notes").error(),
            "no section named \"Notes\" in box \"Home\"; sections: ");
  b.sections = {section("s1", "Tasks", "tasks"), section("s2", "Files", "drop"),
                section("s3", "Notes", "notes"), section("s4", "notes ", "notes")};
  auto found = find_section(b, " files");
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)->id, "s2");
  found = find_section(b, "s3");
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)->name, "Notes");
  // The ambiguity error quotes the query exactly as given.
  EXPECT_EQ(find_section(b, "NOTES").error(),
            "several sections are named \"NOTES\" in box \"Home\"; pass an id instead: s3, s4");
  // Names are listed verbatim, trailing space included, each with a kind label. The "drop" kind is
  // shown as "files".
  EXPECT_EQ(find_section(b, "Links").error(),
            "no section named \"Links\" in box \"Home\"; sections: Tasks (tasks), Files (files), "
            "Notes (notes), notes  (notes)");
}

TEST(SplitLines, BreaksAndFinalLineFeed) {
  using V = std::vector<std::string_view>;
  // Both CRLF and LF end a line. With true, a final line feed does not add an empty last line.
  EXPECT_EQ(split_lines("first\r\nsecond\n\nthird\n", true), (V{"first", "second", "", "third"}));
  EXPECT_EQ(split_lines("first\r\nsecond\n\nthird\n"), (V{"first", "second", "", "third", ""}));
  EXPECT_EQ(split_lines("", true), V{});
  // A lone CR is not a break and stays inside the line.
  EXPECT_EQ(split_lines("a\rb"), V{"a\rb"});
}

}  // namespace
}  // namespace pelloria::reader
