/*
 * Checks the text helpers that build the writer's replies: clipping by characters, flattening
 * names onto one line, and describing places, sections, created task trees and content counts. The
 * helpers also join trash paths, pick page titles and format local times. Each helper works only
 * on its arguments except local_time, which reads the process time zone. Its test therefore runs
 * under a fixture that sets TZ and afterwards puts it back.
 */
#include "writer/phrasing.hpp"

#include <gtest/gtest.h>

#include "reader/lookup.hpp"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace pelloria::writer {
namespace {

// Appends piece n times, counting in pieces rather than bytes, so repeat("é", 70) is 70 characters
// held in 140 bytes.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += piece;
  return out;
}

TEST(Phrasing, ClipCountsCharactersNotBytes) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string want;
  };
  // Because e70 is 70 characters in 140 bytes, a clip that counted bytes would cut it.
  const std::string e70 = repeat("é", 70);
  // Text at the limit comes back unchanged, and one character over is cut to n characters with "…"
  // added. The four-byte emoji case clips at 60 characters, and an empty text with n 0 stays
  // empty.
  const std::vector<Case> cases{
      {repeat("a", 70), 70, repeat("a", 70)},
      {repeat("a", 71), 70, repeat("a", 70) + "…"},
      {e70, 70, e70},
      {e70 + "é", 70, e70 + "…"},
      {repeat("😀", 61), 60, repeat("😀", 60) + "…"},
      {"", 0, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(clip(c.text, c.n), c.want) << c.text;
}

TEST(Phrasing, NamesOnOneLine) {
  // one_line collapses every run of whitespace into one space and trims both ends, including tab,
  // CR LF and the em space U+2003, while quotes are kept. name_of also turns double quotes into
  // single ones and clips at 80 characters; short_name clips at 36.
  EXPECT_EQ(one_line("  Plan\t \"A\"\r\n and\u2003B  "), "Plan \"A\" and B");
  EXPECT_EQ(name_of("Plan \"A\"\nand B"), "Plan 'A' and B");
  EXPECT_EQ(name_of(repeat("x", 81)), repeat("x", 80) + "…");
  EXPECT_EQ(short_name(repeat("n", 40)), repeat("n", 36) + "…");
  EXPECT_EQ(short_name(repeat("n", 36)), repeat("n", 36));
}

TEST(Phrasing, Places) {
  const agent_write::Target target{"b-1", "Home \"Main\"\n", "s-1", " To  do "};
  // place_of flattens both names and adds both ids but keeps double quotes inside a name.
  // place_text turns them into single quotes, and with no section it leaves the part after the
  // slash empty.
  EXPECT_EQ(place_of(target), "\"Home \"Main\" / To do\" (box id b-1, section id s-1)");
  EXPECT_EQ(place_text("Home \"Main\"", "To  do"), "\"Home 'Main' / To do\"");
  EXPECT_EQ(place_text("Home", std::nullopt), "\"Home / \"");
}

TEST(Phrasing, SectionDescriptions) {
  // The kind drop is shown as files, names are flattened onto one line, and the first page id
  // appears only when one is given.
  EXPECT_EQ(describe_section({"s1", "Notes", "notes", "p1"}),
            "\"Notes\" (notes, id s1, first page id p1)");
  EXPECT_EQ(describe_section({"s2", "Photos\nand more", "drop", std::nullopt}),
            "\"Photos and more\" (files, id s2)");
  EXPECT_EQ(describe_section({"s3", "Read", "links", std::nullopt}), "\"Read\" (links, id s3)");
}

TEST(Phrasing, CreatedTasksInPreOrder) {
  // Five tasks over three levels. count_created counts every one at any depth. render_created
  // writes them in pre-order with two spaces of indent per level, flattening names and clipping
  // them at 70 characters.
  const std::vector<agent_write::CreatedTask> created{
      {"t1", "Pack\nbags", {{"t2", repeat("ü", 71), {{"t3", "Socks", {}}}}, {"t4", "Shoes", {}}}},
      {"t5", "Go", {}},
  };
  EXPECT_EQ(count_created(created), 5u);
  EXPECT_EQ(count_created({}), 0u);
  std::vector<std::string> lines;
  for (const agent_write::CreatedTask& task : created)
    render_created(task, 0, lines);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "- Pack bags — id: t1",
                       "  - " + repeat("ü", 70) + "… — id: t2",
                       "    - Socks — id: t3",
                       "  - Shoes — id: t4",
                       "- Go — id: t5",
                   }));
}

TEST(Phrasing, ContentCounts) {
  struct Case {
    agent_write::ContentCounts counts;
    std::optional<std::string> want;
  };
  // Nothing listed gives nullopt, and so do sections alone, because sections never appear in the
  // text. The parts come in a fixed order: subtasks, tasks, note pages, links, files, unreadable
  // sections. Each uses the singular for one, and any unreadable count adds the closing warning.
  const std::vector<Case> cases{
      {{}, std::nullopt},
      {{.sections = 3}, std::nullopt},
      {{.subtasks = 1}, "1 subtask"},
      {{.tasks = 2, .note_pages = 1, .unreadable_sections = 1},
       "2 tasks, 1 note page, 1 section that could not be read, so there may be more"},
      {{.subtasks = 2,
        .tasks = 1,
        .note_pages = 2,
        .links = 1,
        .files = 2,
        .sections = 4,
        .unreadable_sections = 2},
       "2 subtasks, 1 task, 2 note pages, 1 link, 2 files, 2 sections that could not be read, so "
       "there may be more"},
      {{.links = 3, .files = 1}, "3 links, 1 file"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(contents_of(c.counts), c.want);
}

TEST(Phrasing, TrashPaths) {
  // Paths are joined with a comma and a space, and the invalid byte 0xFF comes out as the UTF-8
  // replacement character.
  EXPECT_EQ(trash_paths({}), "");
  EXPECT_EQ(trash_paths({"/t/a", std::string("/t/b\xff")}), "/t/a, /t/b\xEF\xBF\xBD");
}

TEST(Phrasing, PageTitles) {
  // An empty or whitespace-only body gives Untitled. Otherwise the first non-blank line is trimmed
  // and passed through reader::note_title, and its double quotes become single.
  EXPECT_EQ(page_title_of(""), "Untitled");
  EXPECT_EQ(page_title_of(" \r\n\t\n"), "Untitled");
  EXPECT_EQ(page_title_of("\n\n  # Plans  \r\nmore\n"), reader::note_title("# Plans"));
  EXPECT_EQ(page_title_of("Say \"hi\"\nsecond"), "Say 'hi'");
  // The title keeps the limit of note_title; name_of finds nothing more to clip.
  EXPECT_EQ(page_title_of(repeat("w", 90)), name_of(reader::note_title(repeat("w", 90))));
}

class LocalTime : public ::testing::Test {
 protected:
  // Saves any existing TZ, then sets a zone one hour east of UTC (POSIX zone strings reverse the
  // sign). tzset is called so the C library picks the zone up before local_time runs.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) old_ = tz;
    ::setenv("TZ", "UTC-1", 1);
    ::tzset();
  }
  void TearDown() override {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  // nullopt when TZ was unset, so TearDown unsets it again rather than setting it to an empty
  // value.
  std::optional<std::string> old_;
};

TEST_F(LocalTime, InTheLocalZone) {
  // Arguments are microseconds since the epoch. -1 falls just before the epoch and shows the
  // earlier minute, so the time is rounded down rather than toward zero.
  EXPECT_EQ(local_time(0), "1970-01-01 01:00");
  EXPECT_EQ(local_time(-1), "1970-01-01 00:59");
  EXPECT_EQ(local_time(1'772'719'620'000'000), "2026-03-05 15:07");
}

}  // namespace
}  // namespace pelloria::writer
