/*
 * Tests name validation and name allocation. validated_component_name trims, substitutes a default
 * for blanks and refuses names that are unsafe as path components. canonical_component_key gives
 * the key used for every comparison. allocate_box_name and allocate_section_name append " N" until
 * the candidate's key is free in the occupied sets, which come from occupied_box_names or
 * occupied_section_names_and_paths for existing folders, or from new_box_section_names plus
 * add_section_name for a box being built.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/workspace_fixture.hpp"
#include "workspace/workspace.hpp"

namespace pelloria::workspace {
namespace {

using pelloria::testing::TempWorkspace;

// Builds n copies of s. Used to reach byte limits; "é" is two bytes in UTF-8, so 100 copies make
// 200 bytes.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += s;
  return out;
}

// Blank input gives the default name. Unicode spaces such as U+3000 and U+2028 are trimmed too.
// Inner spaces, a trailing dot, "..." and ".hidden" are allowed. The limit is 200 UTF-8 bytes, so
// 100 é pass and 101 fail. "/" plus 200 letters reports length, not the slash, so length is
// checked first. Control characters (tab, U+0085, DEL, NUL) and "*<>?\| are refused; an inner
// U+00A0 is kept.
TEST(Names, ComponentNameRules) {
  struct Case {
    std::string raw;
    std::string result;  // the name, or the message after "box "
    bool ok;
  };
  const Case cases[] = {
      {" \t ", "Новая коробка", true},
      {"", "Новая коробка", true},
      {"  Plan  ", "Plan", true},
      {"\u3000Plan\u2028", "Plan", true},
      {"a  b.", "a  b.", true},
      {"...", "...", true},
      {".hidden", ".hidden", true},
      {repeat("a", 200), repeat("a", 200), true},
      {repeat("é", 100), repeat("é", 100), true},
      {repeat("a", 201), "name exceeds 200 UTF-8 bytes", false},
      {repeat("é", 101), "name exceeds 200 UTF-8 bytes", false},
      {"/" + repeat("a", 200), "name exceeds 200 UTF-8 bytes", false},
      {".", "name cannot be . or ..", false},
      {" .. ", "name cannot be . or ..", false},
      {"a/b", "name contains an unsafe path character", false},
      {"a:b", "name contains an unsafe path character", false},
      {"a\tb", "name contains an unsafe path character", false},
      {"a\u0085b", "name contains an unsafe path character", false},
      {"a\x7f", "name contains an unsafe path character", false},
      {std::string("a\0b", 3), "name contains an unsafe path character", false},
      {"\"*<>?\\|", "name contains an unsafe path character", false},
      {"a\u00a0b", "a\u00a0b", true},
  };
  for (const auto& c : cases) {
    // The third argument is the prefix of every error message, here "box ".
    auto name = validated_component_name(c.raw, DEFAULT_BOX_NAME, "box");
    if (c.ok) {
      ASSERT_TRUE(name) << c.raw << ": " << name.error();
      EXPECT_EQ(*name, c.result);
    } else {
      ASSERT_FALSE(name) << c.raw;
      EXPECT_EQ(name.error(), "box " + c.result);
    }
  }
}

// Blank section names default by type, with drop becoming "Files". Group names are not path
// components, so / : and " pass, but trimming, the blank check and the 200-byte limit still apply.
// validate_section_type accepts only the four lowercase kinds.
TEST(Names, SectionGroupAndKind) {
  EXPECT_EQ(validated_section_name("  ", "tasks").value(), "Tasks");
  EXPECT_EQ(validated_section_name("", "notes").value(), "Notes");
  EXPECT_EQ(validated_section_name("", "links").value(), "Links");
  EXPECT_EQ(validated_section_name("", "drop").value(), "Files");
  EXPECT_EQ(validated_section_name("..", "drop").error(), "section name cannot be . or ..");
  EXPECT_EQ(validated_section_name(repeat("x", 201), "drop").error(),
            "section name exceeds 200 UTF-8 bytes");

  EXPECT_EQ(validated_group_name("  Work ").value(), "Work");
  EXPECT_EQ(validated_group_name("a/b:\"c\"").value(), "a/b:\"c\"");
  EXPECT_EQ(validated_group_name(" \n ").error(), "group name is empty");
  EXPECT_EQ(validated_group_name(repeat("g", 200)).value(), repeat("g", 200));
  EXPECT_EQ(validated_group_name(repeat("g", 201)).error(), "group name exceeds 200 UTF-8 bytes");

  for (const char* kind : {"tasks", "notes", "links", "drop"}) {
    EXPECT_EQ(validate_section_type(kind).value(), kind);
  }
  EXPECT_EQ(validate_section_type("files").error(), "unsupported section type: files");
  EXPECT_EQ(validate_section_type("Tasks").error(), "unsupported section type: Tasks");
  EXPECT_EQ(validate_section_type("").error(), "unsupported section type: ");
}

// The key folds fullwidth letters and the "ﬁ" ligature to match plain text case-insensitively. It
// does not expand ß to SS and does not trim, so a leading space makes a different key.
TEST(Names, ComparisonKey) {
  EXPECT_EQ(canonical_component_key("\uff30\uff4c\uff41\uff4e"), canonical_component_key("plan"));
  EXPECT_EQ(canonical_component_key("\ufb01le"), canonical_component_key("FILE"));
  EXPECT_NE(canonical_component_key("Straße"), canonical_component_key("STRASSE"));
  EXPECT_NE(canonical_component_key(" plan"), canonical_component_key("plan"));
}

// Builds a KeySet of comparison keys, matching how the allocators look names up.
KeySet keys(std::initializer_list<std::string_view> names) {
  KeySet set;
  for (auto n : names)
    set.insert(canonical_component_key(n));
  return set;
}

TEST(Names, BoxNameAllocation) {
  KeySet entries = keys({"Inbox", "notes.txt", ".pelloria"});
  // A clash with any root entry (even the file notes.txt, by key) or any box name gets " 2"; the
  // suffix keeps the caller's spelling, e.g. "inbox 2". With Plan and Plan 2 taken, the next is
  // "Plan 3".
  EXPECT_EQ(allocate_box_name("Plan", {}, entries), "Plan");
  EXPECT_EQ(allocate_box_name("Inbox", {}, entries), "Inbox 2");
  EXPECT_EQ(allocate_box_name("inbox", {}, entries), "inbox 2");
  EXPECT_EQ(allocate_box_name("\uff29\uff4e\uff42\uff4f\uff58", {}, entries),
            "\uff29\uff4e\uff42\uff4f\uff58 2");
  EXPECT_EQ(allocate_box_name("Notes.TXT", {}, entries), "Notes.TXT 2");
  KeySet boxes = keys({"Plan", "Plan 2"});
  EXPECT_EQ(allocate_box_name("Plan", boxes, entries), "Plan 3");
  EXPECT_EQ(allocate_box_name("plan", boxes, entries), "plan 3");

  // A 200-byte name plus " 2" would be 202 bytes, so one whole é (2 bytes) is cut: 99×2+2 = 200. "
  // 10" needs 3 bytes, so two é go: 98×2+3 = 199, because a character is never split. For 200
  // ASCII letters: 198+2 = 200.
  std::string long_name = repeat("é", 100);  // 200 bytes
  EXPECT_EQ(allocate_box_name(long_name, keys({long_name}), {}), repeat("é", 99) + " 2");
  KeySet taken;
  // taken holds the long name and its " 2" through " 9" forms, so the first free suffix is 10.
  for (int n = 1; n <= 9; ++n) {
    std::string name_n = n == 1 ? long_name : repeat("é", 99) + " " + std::to_string(n);
    taken.insert(canonical_component_key(name_n));
  }
  EXPECT_EQ(allocate_box_name(long_name, taken, {}), repeat("é", 98) + " 10");
  EXPECT_EQ(allocate_box_name(repeat("a", 200), keys({repeat("a", 200)}), {}),
            repeat("a", 198) + " 2");
}

TEST(Names, SectionNameAllocationInAnExistingBox) {
  TempWorkspace ws;
  // The box holds s1 "Ideas" (tasks) and s2 "Web" of an unknown type. Files Ideas.json and Report
  // are also on disk.
  fs::path box = ws.box("B", "b1", "B", {{"s1", "Ideas", "tasks"}, {"s2", "Web", "odd"}});
  ws.write("B/Ideas.json", "[]");
  ws.write("B/Report", "");
  auto doc = read_box_document(box);
  ASSERT_TRUE(doc);
  auto sets = occupied_section_names_and_paths(box, sections_of(*doc));
  ASSERT_TRUE(sets) << sets.error();
  const SectionNameSets& taken = *sets;
  // "Ideas.json" is one of Ideas's artifact names, and "Ideas"/"ideas" is its section name. Report
  // as drop or notes would live at the existing file "Report", but as tasks its path is
  // Report.json, which is free. "box" as tasks or links would be box.json, the document itself; as
  // notes it is free.
  EXPECT_EQ(allocate_section_name("Ideas.json", "notes", taken), "Ideas.json 2");
  EXPECT_EQ(allocate_section_name("Ideas", "links", taken), "Ideas 2");
  EXPECT_EQ(allocate_section_name("ideas", "notes", taken), "ideas 2");
  EXPECT_EQ(allocate_section_name("Report", "drop", taken), "Report 2");
  EXPECT_EQ(allocate_section_name("Report", "notes", taken), "Report 2");
  EXPECT_EQ(allocate_section_name("Report", "tasks", taken), "Report");
  EXPECT_EQ(allocate_section_name("box", "tasks", taken), "box 2");
  EXPECT_EQ(allocate_section_name("BOX", "links", taken), "BOX 2");
  EXPECT_EQ(allocate_section_name("box", "notes", taken), "box");
  // The unknown type reads as a files section, whose path is its name; "web.json" is still
  // one of Web's artifact names.
  EXPECT_TRUE(taken.path_keys.contains("web"));
  EXPECT_FALSE(taken.path_keys.contains("web.json"));
  EXPECT_EQ(allocate_section_name("web.json", "notes", taken), "web.json 2");
  EXPECT_EQ(allocate_section_name("WEB", "tasks", taken), "WEB 2");

  // Once Report.json exists, the tasks path collides too. The sets are computed again because they
  // capture the disk state when built.
  ws.write("B/Report.json", "[]");
  sets = occupied_section_names_and_paths(box, sections_of(*doc));
  ASSERT_TRUE(sets);
  EXPECT_EQ(allocate_section_name("Report", "tasks", *sets), "Report 2");

  // A missing box folder fails the scan with the OS error.
  EXPECT_EQ(occupied_section_names_and_paths(ws.root() / "gone", {}).error(),
            "cannot read box directory: No such file or directory (os error 2)");
}

// A candidate is refused when any of its artifact names equals any artifact name of an existing
// section, in either direction, not just the primary path.
TEST(Names, NoTwoSectionsShareAnArtifactName) {
  TempWorkspace ws;
  fs::path box = ws.box("B", "b1", "B", {{"s1", "Plan", "notes"}, {"s2", "Shots.photos", "drop"}});
  ws.write("B/Other", "");
  auto doc = read_box_document(box);
  ASSERT_TRUE(doc);
  auto sets = occupied_section_names_and_paths(box, sections_of(*doc));
  ASSERT_TRUE(sets) << sets.error();
  struct Case {
    const char* name;
    const char* kind;
    const char* expected;
  };
  const Case cases[] = {
      // One of the candidate's names is one of Plan's: "Plan.photos", "Plan.md", ...
      {"Plan.photos", "drop", "Plan.photos 2"},
      {"plan.IMAGES", "notes", "plan.IMAGES 2"},
      {"Plan.md", "tasks", "Plan.md 2"},
      // Plan's photos and images would be another section's: Shots.photos is Shots's photos.
      {"Shots", "notes", "Shots 2"},
      {"Shots.photos.md", "drop", "Shots.photos.md 2"},
      // Only the primary path is compared with what is on disk, as before.
      {"Other", "tasks", "Other"},
      {"Other", "notes", "Other 2"},
      {"Shots.photo", "drop", "Shots.photo"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(allocate_section_name(c.name, c.kind, *sets), c.expected) << c.name;
  }

  // The fresh set already reserves the document name. add_section_name reserves all of Plan's
  // artifact names, so "Plan.images" collides.
  SectionNameSets fresh = new_box_section_names();
  add_section_name(fresh, "Plan", "tasks");
  EXPECT_EQ(allocate_section_name("Plan.images", "drop", fresh), "Plan.images 2");
}

TEST(Names, SectionNameAllocationInANewBox) {
  // Each name is reserved before the next is allocated. Notes repeats and gets " 2". Plan as tasks
  // takes the name Plan, so Plan as notes clashes by name. "box" as links would be box.json, which
  // is already reserved.
  SectionNameSets sets = new_box_section_names();
  std::vector<std::string> got;
  for (auto [kind, name] : {std::pair{"notes", "Notes"},
                            {"notes", "Notes"},
                            {"tasks", "Plan"},
                            {"notes", "Plan"},
                            {"links", "box"}}) {
    std::string name_n = allocate_section_name(name, kind, sets);
    add_section_name(sets, name_n, kind);
    got.push_back(name_n);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"Notes", "Notes 2", "Plan", "Plan 2", "box 2"}));
}

// box_keys hold names from readable documents only, so "two" (not JSON) and "three" (non-string
// name) add none. entry_keys hold every root entry name (folders, the loose file and the symlink),
// plus "Inbox", which this test never writes. "Link" clashes with the symlink entry "link".
TEST(Names, BoxNameSetsFromTheRoot) {
  TempWorkspace ws;
  ws.box("one", "b1", "Plan");
  ws.write("two/box.json", "not json");
  ws.write("three/box.json", R"({"name":7})");
  ws.write("loose.txt", "");
  ws.symlink("link", ws.root() / "one");
  auto sets = occupied_box_names(ws.root());
  ASSERT_TRUE(sets) << sets.error();
  EXPECT_EQ(sets->box_keys, keys({"Plan"}));
  EXPECT_EQ(sets->entry_keys, keys({"Inbox", "one", "two", "three", "loose.txt", "link"}));
  EXPECT_EQ(allocate_box_name("plan", sets->box_keys, sets->entry_keys), "plan 2");
  EXPECT_EQ(allocate_box_name("Link", sets->box_keys, sets->entry_keys), "Link 2");
  EXPECT_EQ(occupied_box_names(ws.root() / "gone").error(),
            "cannot read workspace: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace pelloria::workspace
