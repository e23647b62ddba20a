#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace pelloria::text {
namespace {

const std::string FFFD = "\xEF\xBF\xBD";

TEST(TextKeys, ComponentKeyIsLowercaseOfNfkc) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"\xEF\xBC\xB0\xEF\xBD\x8C\xEF\xBD\x81\xEF\xBD\x8E", "plan", true},  // fullwidth Plan
      {"\xEF\xAC\x81le", "FILE", true},                                    // U+FB01 ligature
      {"Stra\xC3\x9F"
       "e",
       "STRASSE", false},  // no ß -> ss
      {"Inbox", "INBOX", true},
      {"a b", "a  b", false},  // no white-space folding in the key
      {" plan", "plan", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(component_key(c.a) == component_key(c.b), c.same) << c.a << " / " << c.b;
  }
  EXPECT_EQ(component_key("\xEF\xBC\xB0\xEF\xBD\x8C\xEF\xBD\x81\xEF\xBD\x8E"), "plan");
  EXPECT_EQ(component_key("\xEF\xAC\x81le"), "file");
  EXPECT_EQ(component_key("STRASSE"), "strasse");
  EXPECT_EQ(component_key("Stra\xC3\x9F"
                          "e"),
            "stra\xC3\x9F"
            "e");
}

TEST(TextKeys, FinalSigmaAndOtherLowercaseMappings) {
  struct Case {
    std::string in, lower;
  };
  const std::vector<Case> cases = {
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ -> οδος
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},  // ΣΑ: a leading sigma is not final
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 X", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 x"},
      {"\xC4\xB0", "i\xCC\x87"},  // İ: full, language-independent mapping
      {"ABC xyz 123", "abc xyz 123"},
      {"\xD0\x9D\xD0\xBE\xD0\xB2\xD0\xB0\xD1\x8F", "\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xB0\xD1\x8F"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lower(c.in), c.lower) << c.in;
    EXPECT_EQ(component_key(c.in), c.lower) << c.in;
  }
}

TEST(TextKeys, FoldCollapsesWhiteSpaceRunsThenNormalises) {
  struct Case {
    std::string in, folded;
  };
  const std::vector<Case> cases = {
      {"My Project", "my project"},
      {"  My \t\n Project  ", "my project"},
      {"My\xC2\xA0\xC2\xA0Project", "my project"},                  // NBSP run
      {"My\xE3\x80\x80Project", "my project"},                      // U+3000 ideographic space
      {"\xE2\x80\x83My\xC2\x85Project\xE2\x80\xA8", "my project"},  // em space, NEL, LS
      {"\xEF\xBC\xAD\xEF\xBD\x99 Project", "my project"},           // fullwidth My
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
      {"\xEF\xAC\x81le", "file"},
      {"", ""},
      {" \t ", ""},
      {"a\xE2\x80\x8B"
       "b",
       "a\xE2\x80\x8B"
       "b"},  // ZWSP is not White_Space
      {"a\xEF\xBB\xBF"
       "b",
       "a\xEF\xBB\xBF"
       "b"},  // nor is ZWNBSP
      {"a\x1F"
       "b",
       "a\x1F"
       "b"},  // nor the unit separator
  };
  for (const auto& c : cases)
    EXPECT_EQ(fold(c.in), c.folded) << c.in;
  EXPECT_EQ(fold("Work"), fold("work "));
  EXPECT_NE(fold("Stra\xC3\x9F"
                 "e"),
            fold("STRASSE"));
}

TEST(TextSpaces, TrimUsesWhiteSpaceProperty) {
  EXPECT_EQ(trim("  Plan  "), "Plan");
  EXPECT_EQ(trim("\t\n\v\f\r Plan"), "Plan");
  EXPECT_EQ(trim("\xC2\xA0\xE3\x80\x80Plan\xC2\x85\xE2\x80\xA9"), "Plan");
  EXPECT_EQ(trim("\xEF\xBB\xBFPlan"), "\xEF\xBB\xBFPlan");  // ZWNBSP stays
  EXPECT_EQ(trim("a b"), "a b");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim(""), "");
  // Invalid bytes are never taken for white space and never read past.
  EXPECT_EQ(trim(" \xA0"), "\xA0");
  EXPECT_EQ(trim("\xC2"), "\xC2");
  EXPECT_EQ(trim("\xE3\x80 "), "\xE3\x80");
}

TEST(TextSpaces, EcmaSetDiffersFromWhiteSpace) {
  EXPECT_EQ(trim_ecma("\xEF\xBB\xBF Plan\xE2\x80\xA8"), "Plan");
  EXPECT_EQ(trim_ecma("\xC2\x85Plan"), "\xC2\x85Plan");  // NEL is not ECMAScript whitespace
  for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028,
                     0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF}) {
    EXPECT_TRUE(is_ecma_whitespace(c)) << std::hex << static_cast<unsigned>(c);
  }
  for (char32_t c : {0x00, 0x1C, 0x41, 0x85, 0x180E, 0x200B}) {
    EXPECT_FALSE(is_ecma_whitespace(c)) << std::hex << static_cast<unsigned>(c);
  }
  for (char32_t c : {0x09, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2028, 0x3000}) {
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
  for (char32_t c : {0x00, 0x1C, 0x41, 0x180E, 0x200B, 0xFEFF}) {
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(TextUtf8, LossyReplacesEachMaximalSubpart) {
  struct Case {
    std::string in, out;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"plain", "plain", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"a\xFF"
       "b",
       "a" + FFFD + "b", false},
      {"\xC3", FFFD, false},          // truncated two-byte
      {"\xE2\x82", FFFD, false},      // truncated three-byte: one subpart
      {"\xF0\x9F\x98", FFFD, false},  // truncated four-byte
      {"\xE2\x82"
       "a",
       FFFD + "a", false},
      {"\xC0\xAF", FFFD + FFFD, false},                        // overlong '/'
      {"\xE0\x80\xAF", FFFD + FFFD + FFFD, false},             // overlong three-byte
      {"\xED\xA0\x80", FFFD + FFFD + FFFD, false},             // encoded surrogate U+D800
      {"\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD, false},  // above U+10FFFF
      {"\xF5", FFFD, false},
      {"\x80\x80", FFFD + FFFD, false},  // lone continuation bytes
      {"\xF1\x80\x80\xE1\x80\xC2", FFFD + FFFD + FFFD, false},
      {std::string("a\0b", 3), std::string("a\0b", 3), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << testing::PrintToString(c.in);
    EXPECT_EQ(lossy(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_TRUE(is_valid_utf8(lossy(c.in)));
  }
}

TEST(TextUtf8, DecodeAndEncodeRoundTrip) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  std::size_t pos = 0;
  std::vector<char32_t> got;
  while (pos < s.size())
    got.push_back(next_char(s, pos));
  EXPECT_EQ(got, (std::vector<char32_t>{U'a', 0xE9, 0x20AC, 0x1F600}));
  std::string back;
  for (char32_t c : got)
    append_utf8(back, c);
  EXPECT_EQ(back, s);
  std::string bad;
  append_utf8(bad, 0xD800);
  append_utf8(bad, 0x110000);
  EXPECT_EQ(bad, FFFD + FFFD);
  // Invalid input: a truncated sequence at the end is one replacement, nothing read past it.
  const std::string cut = "\xF0\x9F";
  pos = 0;
  EXPECT_EQ(next_char(cut, pos), 0xFFFDu);
  EXPECT_EQ(pos, 2u);
}

TEST(TextUtf8, CountsAndCutsInCharacters) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  EXPECT_EQ(char_count(s), 5u);
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(first_chars(s, 0), "");
  EXPECT_EQ(first_chars(s, 2), "a\xC3\xA9");
  EXPECT_EQ(first_chars(s, 4), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(first_chars(s, 5), s);
  EXPECT_EQ(first_chars(s, 50), s);
  const std::vector<std::pair<std::size_t, std::size_t>> floors = {
      {0, 0}, {1, 1}, {2, 1}, {3, 3},   {4, 3},   {5, 3},
      {6, 6}, {8, 6}, {9, 6}, {10, 10}, {11, 11}, {99, 11}};
  for (auto [i, want] : floors)
    EXPECT_EQ(floor_char_boundary(s, i), want) << i;
  EXPECT_EQ(floor_char_boundary("\x80\x80", 1), 0u);
}

TEST(TextKeys, NfkcLeavesAsciiAndComposes) {
  EXPECT_EQ(nfkc("Plan"), "Plan");
  EXPECT_EQ(nfkc("e\xCC\x81"), "\xC3\xA9");  // e + combining acute
  EXPECT_EQ(nfkc("\xE2\x91\xA0"), "1");      // circled one
  EXPECT_EQ(nfkc("\xEF\xBC\xB0"), "P");      // fullwidth P keeps its case
  EXPECT_EQ(component_key("E\xCC\x81"), "\xC3\xA9");
  EXPECT_EQ(fold("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
}

// Pure ASCII input skips ICU; a non-ASCII neighbour sends the same character through ICU.
TEST(TextKeys, AsciiFastPathAgreesWithIcu) {
  const std::string e_acute = "\xC3\xA9";
  for (int b = 0; b < 0x80; ++b) {
    const std::string c(1, static_cast<char>(b));
    EXPECT_EQ(component_key(c) + e_acute, component_key(c + e_acute)) << b;
    EXPECT_EQ(to_lower(c) + e_acute, to_lower(c + e_acute)) << b;
    EXPECT_EQ(nfkc(c) + e_acute, nfkc(c + e_acute)) << b;
    const bool space = is_white_space(static_cast<char32_t>(b));
    EXPECT_EQ(fold(e_acute + c + e_acute),
              space ? e_acute + " " + e_acute : e_acute + fold(c) + e_acute)
        << b;
  }
}

}  // namespace
}  // namespace pelloria::text
