/*
 * Tests the helpers behind the activity marker: marker_path, tidy, the action texts
 * reading_section and reading_note, and encode. tidy cleans text and limits its length in
 * characters. The cases pin the limit each function applies and where the truncation mark falls.
 */
#include "agent_activity/agent_activity.hpp"

#include <gtest/gtest.h>

#include <string>

#include "activity/activity.hpp"

namespace pelloria::agent_activity {
namespace {

// Concatenates n copies of piece; n = 0 gives "".
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += piece;
  return out;
}

// The mark that takes the place of cut-off text.
const std::string kEllipsis = "\xE2\x80\xA6";

TEST(AgentActivity, MarkerPathNamesTheProcess) {
  EXPECT_EQ(marker_path("/w/root", 4242), fs::path("/w/root/.pelloria/agents/4242.json"));
}

// tidy turns whitespace and control characters into spaces, collapses runs of them, trims the
// ends, and replaces an invalid byte rather than dropping it. The limit counts characters, not
// bytes: 64 two-byte "é" fit a limit of 64. Longer text keeps limit − 1 characters plus the mark,
// so 121 "x" become 119 "x" and the mark, and "ab  cd" at limit 4 keeps "ab " with its trailing
// space.
TEST(AgentActivity, TidyCleansAndLimits) {
  struct Case {
    std::string in;
    std::size_t limit;
    std::string out;
  };
  const Case cases[] = {
      {"Home\tbox\nnext", 120, "Home box next"},
      {"  a   b  ", 120, "a b"},
      {"", 120, ""},
      {" \t\r\n ", 120, ""},
      {"a\x01"
       "b\x7f"
       "c",
       120, "a b c"},
      {"a\xC2\x85"
       "b\xC2\x9F"
       "c",
       120, "a b c"},  // U+0085, U+009F
      {"a\xC2\xA0\xE2\x80\x83"
       "b",
       120, "a b"},  // no-break space, em space
      {"a\xE2\x80\xA8"
       "b",
       120, "a b"},  // line separator
      {"bad\xFF"
       "byte",
       120,
       "bad\xEF\xBF\xBD"
       "byte"},
      {repeat("x", 120), 120, repeat("x", 120)},
      {repeat("x", 121), 120, repeat("x", 119) + kEllipsis},
      {repeat("\xC3\xA9", 64), 64, repeat("\xC3\xA9", 64)},
      {repeat("\xC3\xA9", 65), 64, repeat("\xC3\xA9", 63) + kEllipsis},
      {"ab  cd", 4, "ab " + kEllipsis},
      {"abc", 1, kEllipsis},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tidy(c.in, c.limit), c.out) << c.in;
  }
}

// reading_section turns double quotes into single ones and limits the name to 60 characters (61
// "s" keep 59 plus the mark). reading_note applies the same cleanup, limits the title to 50
// characters and wraps it in double quotes.
TEST(AgentActivity, ActionTexts) {
  EXPECT_EQ(activity::reading_section("Q\"A"), "Reading Q'A");
  EXPECT_EQ(activity::reading_section(" Plans\tfor  May "), "Reading Plans for May");
  EXPECT_EQ(activity::reading_section(repeat("s", 61)), "Reading " + repeat("s", 59) + kEllipsis);
  EXPECT_EQ(activity::reading_note("The \"big\" plan"), "Reading note \"The 'big' plan\"");
  EXPECT_EQ(activity::reading_note(repeat("t", 50)), "Reading note \"" + repeat("t", 50) + "\"");
  EXPECT_EQ(activity::reading_note(repeat("t", 51)),
            "Reading note \"" + repeat("t", 49) + kEllipsis + "\"");
}

// encode writes the keys in a fixed order and cuts client at 64, clientVersion at 32 and action at
// 80 characters (65 "c" keep 63 plus the mark). Backslash and quote are escaped, and the tab in
// boxName becomes a space.
TEST(AgentActivity, EncodeKeepsKeyOrderAndLimits) {
  Marker m;
  m.pid = 7;
  m.client = repeat("c", 65);
  m.client_version = repeat("v", 33);
  m.last_activity_at = "2026-03-05T14:07:09.120Z";
  m.action = repeat("a", 81);
  m.box_id = "id\\1";
  m.box_name = "Box \"one\"\ttwo";
  EXPECT_EQ(encode(m), "{\"pid\":7,\"client\":\"" + repeat("c", 63) + kEllipsis +
                           "\",\"clientVersion\":\"" + repeat("v", 31) + kEllipsis +
                           "\",\"lastActivityAt\":\"2026-03-05T14:07:09.120Z\",\"action\":\"" +
                           repeat("a", 79) + kEllipsis +
                           "\",\"boxId\":\"id\\\\1\",\"boxName\":\"Box \\\"one\\\" two\"}");
}

}  // namespace
}  // namespace pelloria::agent_activity
