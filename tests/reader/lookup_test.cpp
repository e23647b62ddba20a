#include "reader/lookup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace pelloria::reader {
namespace {

std::vector<std::string> repeat(std::size_t count, const std::string& line) {
  return std::vector<std::string>(count, line);
}

TEST(OneLineAndFold, Table) {
  struct Case {
    std::string_view in, one_line, fold;
  };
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
  EXPECT_EQ(paginate(lines, 0), expected);
}

TEST(Paginate, LongLinesAreSplitIntoRows) {
  const std::string exact(4000, 'a');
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
  EXPECT_EQ(paginate(std::vector<std::string>{long_line}, 2), "    … ccc\n");
}

TEST(Paginate, OffsetsAndBudget) {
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
  EXPECT_EQ(paginate(repeat(30, row), 0), expected);

  std::string rest;
  for (int i = 0; i < 6; ++i)
    rest += row + "\n";
  EXPECT_EQ(paginate(repeat(30, row), 24), rest);

  expected.replace(expected.find(" to continue.]"), 14, HINT_TAIL_GROUP);
  EXPECT_EQ(paginate(repeat(30, row), 0, HINT_TAIL_GROUP), expected);
  EXPECT_NE(expected.find("offset = 24 to continue; pass the same query and group.]\n"),
            std::string::npos);

  // The first row of a page always goes out, whatever the budget.
  const std::vector<std::string> big(3, std::string(30000, 'z'));
  const std::string page = paginate(big, 0);
  EXPECT_EQ(page.substr(0, 4001), std::string(4000, 'z') + "\n");
}

TEST(NoteTitle, Table) {
  struct Case {
    std::string_view markdown, title;
  };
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
  EXPECT_EQ(note_title(line), line.substr(0, 80));
  // Whitespace runs are collapsed after the cut, so the title may be shorter.
  const std::string spaced = "a" + std::string(10, ' ') + std::string(190, 'b');
  EXPECT_EQ(note_title(spaced), "a " + std::string(69, 'b'));
  // Only the line's first 65,536 characters count: a link that closes beyond them is text.
  EXPECT_EQ(note_title("[" + std::string(65'531, 'a') + "](x)"), std::string(80, 'a'));
  EXPECT_EQ(note_title("[" + std::string(65'532, 'a') + "](x)"), "[" + std::string(79, 'a'));
}

// A note line of many "[" (pasted data, say) is worked through once, not once per bracket: a
// read of the page would otherwise hang.
TEST(NoteTitle, ManyOpeningBracketsTakeLinearTime) {
  const std::string brackets(400'000, '[');
  EXPECT_EQ(note_title(brackets), std::string(80, '['));
  EXPECT_EQ(note_title(brackets + "](x)"), std::string(80, '['));
  std::string unclosed;  // "[a](" again and again, never a ")"
  for (int i = 0; i < 100'000; ++i)
    unclosed += "[a](";
  EXPECT_EQ(note_title(unclosed), unclosed.substr(0, 80));
}

workspace::BoxMeta box(std::string id, std::string name) {
  workspace::BoxMeta b;
  b.id = std::move(id);
  b.name = std::move(name);
  return b;
}

workspace::Section section(std::string id, std::string name, std::string kind) {
  workspace::Section s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.kind = std::move(kind);
  return s;
}

TEST(BoxLabel, SharedNamesAndMarks) {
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
  auto found = find_box(boxes, "  work  ");
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)->id, "id-1");
  // An id wins over a name.
  found = find_box(boxes, "Work");
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)->id, "Work");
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
  EXPECT_EQ(find_section(b, "NOTES").error(),
            "several sections are named \"NOTES\" in box \"Home\"; pass an id instead: s3, s4");
  EXPECT_EQ(find_section(b, "Links").error(),
            "no section named \"Links\" in box \"Home\"; sections: Tasks (tasks), Files (files), "
            "Notes (notes), notes  (notes)");
}

TEST(SplitLines, BreaksAndFinalLineFeed) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_lines("first\r\nsecond\n\nthird\n", true), (V{"first", "second", "", "third"}));
  EXPECT_EQ(split_lines("first\r\nsecond\n\nthird\n"), (V{"first", "second", "", "third", ""}));
  EXPECT_EQ(split_lines("", true), V{});
  EXPECT_EQ(split_lines("a\rb"), V{"a\rb"});
}

}  // namespace
}  // namespace pelloria::reader
