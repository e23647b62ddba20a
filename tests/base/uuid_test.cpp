/*
 * Tests the uuid functions: new_v4 gives distinct, lowercase, hyphenated version-4 ids, parse and
 * is_uuid take the plain, hyphenated, braced and urn:uuid forms in either case and refuse every
 * near miss, and v4_from_seed turns a string into a stable id. v4_shape checks generated ids on
 * its own, without going through is_uuid.
 */
#include "base/uuid.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace pelloria::uuid {
namespace {

// True only for 36 characters with hyphens at the four fixed places, lowercase hex everywhere
// else, '4' at index 14 and one of 8, 9, a or b at index 19.
bool v4_shape(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The hyphens split the digits 8-4-4-4-12: 8 digits, hyphen at 8, then 13 = 8+1+4, 18 and 23.
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen != (s[i] == '-')) return false;
    // Uppercase hex fails here, so this also checks that new_v4 prints lowercase.
    if (!hyphen && !((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
  }
  // Index 14 is the first digit of the third group and index 19 the first of the fourth, e.g.
  // "…-4fea-8141-…".
  return s[14] == '4' && std::string("89ab").find(s[19]) != std::string::npos;
}

TEST(Uuid, NewV4IsLowercaseHyphenatedVersion4AndUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = new_v4();
    EXPECT_TRUE(v4_shape(id)) << id;
    EXPECT_TRUE(is_uuid(id));
    seen.insert(id);
  }
  // The set keeps each id once, so a size of 1000 means no id repeated.
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, ParseAcceptsTheFourFormsInEitherCase) {
  const Bytes want = {0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f,
                      0x92, 0x47, 0xbb, 0x68, 0x0e, 0x5f, 0xe0, 0xc8};
  const std::vector<std::string> accepted = {
      "67e5504410b1426f9247bb680e5fe0c8",
      "67E5504410B1426F9247BB680E5FE0C8",
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10b1-426F-9247-BB680E5FE0C8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8",
      "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "Urn:Uuid:67E55044-10B1-426F-9247-BB680E5FE0C8",
  };
  for (const auto& s : accepted) {
    const auto got = parse(s);
    ASSERT_TRUE(got.has_value()) << s;
    EXPECT_EQ(*got, want) << s;
    // Mixed-case inputs must still print back in lowercase.
    EXPECT_EQ(hyphenated(*got), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  }
  // Not checked for version: any hex content is an id.
  EXPECT_TRUE(is_uuid("00000000-0000-0000-0000-000000000000"));
}

TEST(Uuid, ParseRefusesEverythingElse) {
  const std::vector<std::string> refused = {
      "",
      "67e5504410b1426f9247bb680e5fe0c",        // 31 digits
      "67e5504410b1426f9247bb680e5fe0c8a",      // 33 digits
      " 67e55044-10b1-426f-9247-bb680e5fe0c8",  // white space
      "67e55044-10b1-426f-9247-bb680e5fe0c8 ",
      "67e55044-10b1-426f-9247-bb680e5fe0c8\n",
      "67e5504-410b1-426f-9247-bb680e5fe0c8",  // hyphen moved
      "67e55044-10b1-426f-9247bb680e5fe0c8-",
      "67e55044+10b1-426f-9247-bb680e5fe0c8",
      "67e55044-10b1-426f-9247-bb680e5fe0cg",  // not hex
      "{67e5504410b1426f9247bb680e5fe0c8}",    // braces need the hyphenated form
      "{67e55044-10b1-426f-9247-bb680e5fe0c8",
      "(67e55044-10b1-426f-9247-bb680e5fe0c8)",
      "urn:uuid-67e55044-10b1-426f-9247-bb680e5fe0c8",  // the prefix's colons
      "URN\x1AUUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "urn;uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "urn:uuid:67e5504410b1426f9247bb680e5fe0c8",
      "urn:uuid:{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "6-7e55044-10b1-426f-9247-bb680e5fe0c",
      "+7e55044-10b1-426f-9247-bb680e5fe0c8",
  };
  for (const auto& s : refused)
    EXPECT_FALSE(is_uuid(s)) << s;
}

TEST(Uuid, SeededIdIsStableAndV4Shaped) {
  const std::string a = v4_from_seed("box:plan");
  EXPECT_EQ(a, v4_from_seed("box:plan"));
  // A seed differing by one character must give a different id.
  EXPECT_NE(a, v4_from_seed("box:plan2"));
  EXPECT_TRUE(v4_shape(a)) << a;
  // SHA-256("abc") = ba7816bf 8f01 cfea 4141 40de5dae2223...: version and variant bits set.
  EXPECT_EQ(v4_from_seed("abc"), "ba7816bf-8f01-4fea-8141-40de5dae2223");
}

}  // namespace
}  // namespace pelloria::uuid
