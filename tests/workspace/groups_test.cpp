/*
 * Tests creating groups and assigning boxes to them. create_group trims the name and appends it to
 * groups.json unless an entry with the same comparison key exists. match_existing_group finds such
 * an entry. set_box_group writes "group" into box.json, reads the document back to confirm it, and
 * only then appends the exact spelling to the index. A missing or unparseable index is rebuilt,
 * while one that exists but cannot be read is an error for create_group and ignored by
 * set_box_group.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "base/fsx.hpp"
#include "support/workspace_fixture.hpp"
#include "workspace/workspace.hpp"

namespace pelloria::workspace {
namespace {

using pelloria::testing::TempWorkspace;

TEST(CreateGroup, AppendsOrRefusesATakenName) {
  TempWorkspace ws;
  ws.write("groups.json", R"({"order":["work"],"other":1})");
  // " Work " matches "work" by key; the error carries the trimmed spelling after "name-taken:".
  // Fullwidth Ｗ (U+FF37) folds to the same key, so "ＷORK" is also taken.
  EXPECT_EQ(create_group(ws.root(), " Work ").error(), "name-taken:Work");
  EXPECT_EQ(create_group(ws.root(), "\uff37ORK").error(), "name-taken:\uff37ORK");
  // Refused calls leave the index byte-for-byte unchanged, extra key included.
  EXPECT_EQ(ws.read("groups.json"), R"({"order":["work"],"other":1})");
  EXPECT_EQ(create_group(ws.root(), "  Home\t").value(), "Home");
  // An accepted call rewrites the whole file: the name is appended after "work" and "other" is
  // dropped.
  EXPECT_EQ(ws.read("groups.json"), "{\n  \"order\": [\n    \"work\",\n    \"Home\"\n  ]\n}");
  EXPECT_EQ(create_group(ws.root(), "  ").error(), "group name is empty");
}

// A missing file and unparseable text both count as an empty index. A legacy "groups" list is
// carried over into "order" ahead of the new name.
TEST(CreateGroup, IndexStates) {
  {
    TempWorkspace ws;
    EXPECT_EQ(create_group(ws.root(), "A").value(), "A");
    EXPECT_EQ(ws.read("groups.json"), "{\n  \"order\": [\n    \"A\"\n  ]\n}");
  }
  {
    TempWorkspace ws;
    ws.write("groups.json", "not json");
    EXPECT_EQ(create_group(ws.root(), "A").value(), "A");
    EXPECT_EQ(ws.read("groups.json"), "{\n  \"order\": [\n    \"A\"\n  ]\n}");
  }
  {
    TempWorkspace ws;
    ws.write("groups.json", R"({"groups":["B"]})");
    EXPECT_EQ(create_group(ws.root(), "A").value(), "A");
    EXPECT_EQ(ws.read("groups.json"), "{\n  \"order\": [\n    \"B\",\n    \"A\"\n  ]\n}");
  }
  {
    // An index that exists but cannot be read is left alone rather than replaced.
    TempWorkspace ws;
    ws.mkdir("groups.json");
    // The message includes the full index path and the OS error for reading a directory.
    EXPECT_EQ(create_group(ws.root(), "A").error(), "cannot read the group index at " +
                                                        (ws.root() / "groups.json").string() +
                                                        ": Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(ws.root() / "groups.json"));
  }
  {
    TempWorkspace ws;
    // A missing root fails at the workspace check, before any index read.
    EXPECT_EQ(create_group(ws.root() / "gone", "A").error(),
              "cannot inspect workspace: No such file or directory (os error 2)");
  }
}

TEST(MatchGroup, ByKey) {
  std::vector<std::string> groups{"Home", "work", "Work"};
  // name is the trimmed requested spelling. existing is the first listed entry with the same key
  // ("work", not the later "Work"); with no match it is empty.
  auto m = match_existing_group(groups, " WORK ");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->name, "WORK");
  EXPECT_EQ(m->existing, std::optional<std::string>("work"));
  m = match_existing_group(groups, "Play");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->name, "Play");
  EXPECT_FALSE(m->existing);
  EXPECT_EQ(match_existing_group(groups, "   ").error(), "group name is empty");
  // 201 ASCII bytes is one over the 200-byte limit.
  EXPECT_EQ(match_existing_group(groups, std::string(201, 'g')).error(),
            "group name exceeds 200 UTF-8 bytes");
}

TEST(SetBoxGroup, AssignsKeepsKeysAndUpdatesTheIndex) {
  TempWorkspace ws;
  ws.write("B/box.json", R"({"id":"b","name":"B","zz":[1],"aa":{"k":"v"}})");
  ws.write("groups.json", R"({"order":["Home"]})");
  // The name is trimmed, "group" is inserted among the sorted keys, and unrelated keys are kept.
  // The index gets "Work" appended after "Home".
  ASSERT_TRUE(set_box_group(ws.root(), "b", " Work "));
  EXPECT_EQ(ws.read("B/box.json"),
            "{\n  \"aa\": {\n    \"k\": \"v\"\n  },\n  \"group\": \"Work\",\n  \"id\": \"b\",\n"
            "  \"name\": \"B\",\n  \"zz\": [\n    1\n  ]\n}");
  const std::string index = "{\n  \"order\": [\n    \"Home\",\n    \"Work\"\n  ]\n}";
  EXPECT_EQ(ws.read("groups.json"), index);
  // Assigning an identical spelling again leaves the index as it was.
  ASSERT_TRUE(set_box_group(ws.root(), "b", "Work"));
  EXPECT_EQ(ws.read("groups.json"), index);
  // Exact bytes decide in the index: another spelling is a further entry.
  ASSERT_TRUE(set_box_group(ws.root(), "b", "work"));
  EXPECT_EQ(ws.read("groups.json"),
            "{\n  \"order\": [\n    \"Home\",\n    \"Work\",\n    \"work\"\n  ]\n}");

  // A blank name removes the "group" key and leaves the index untouched.
  ASSERT_TRUE(set_box_group(ws.root(), "b", "  "));
  EXPECT_EQ(ws.read("B/box.json"),
            "{\n  \"aa\": {\n    \"k\": \"v\"\n  },\n  \"id\": \"b\",\n  \"name\": \"B\",\n"
            "  \"zz\": [\n    1\n  ]\n}");
  EXPECT_EQ(ws.read("groups.json"),
            "{\n  \"order\": [\n    \"Home\",\n    \"Work\",\n    \"work\"\n  ]\n}");
}

// With the index path taken by a directory, the assignment still succeeds and the directory is
// neither replaced nor written into.
TEST(SetBoxGroup, IndexProblemsDoNotFailTheAssignment) {
  TempWorkspace ws;
  ws.write("B/box.json", R"({"id":"b","name":"B"})");
  ws.mkdir("groups.json");
  ASSERT_TRUE(set_box_group(ws.root(), "b", "Work"));
  EXPECT_TRUE(fs::is_directory(ws.root() / "groups.json"));
  EXPECT_TRUE(fs::is_empty(ws.root() / "groups.json"));
  auto doc = read_box_document(ws.root() / "B");
  EXPECT_EQ((*doc)["group"], "Work");
}

// An unknown id, an overlong name and an empty id each fail before anything is written: B keeps
// its bytes and no index is created.
TEST(SetBoxGroup, Failures) {
  TempWorkspace ws;
  ws.write("B/box.json", R"({"id":"b","name":"B"})");
  ws.write("C/box.json", R"({"id":"c","name":"C")");
  EXPECT_EQ(set_box_group(ws.root(), "nope", "G").error(), "box not found: nope");
  EXPECT_EQ(set_box_group(ws.root(), "b", std::string(201, 'g')).error(),
            "group name exceeds 200 UTF-8 bytes");
  EXPECT_EQ(set_box_group(ws.root(), "", "G").error(), "box id is empty");
  EXPECT_EQ(ws.read("B/box.json"), R"({"id":"b","name":"B"})");
  EXPECT_FALSE(ws.exists("groups.json"));
}

TEST(SetBoxGroup, ReadBackMustShowTheGroup) {
  TempWorkspace ws;
  ws.write("B/box.json", R"({"id":"b","name":"B"})");
  fs::path box = ws.root() / "B";
  // Stands in for the desktop app rewriting the document without "group" at the last moment.
  fsx::set_atomic_fault_for_testing([&](fsx::AtomicStep step) {
    // Returning 0 lets every step, rename included, go ahead; the hook only swaps the temporary
    // file's bytes just before rename.
    if (step != fsx::AtomicStep::rename) return 0;
    for (const auto& e : fs::directory_iterator(box)) {
      // The temporary file sits beside the document with the ".box.json.tmp-" prefix.
      if (e.path().filename().string().starts_with(".box.json.tmp-")) {
        std::ofstream(e.path(), std::ios::trunc) << R"({"id":"b","name":"B"})";
      }
    }
    return 0;
  });
  auto assigned = set_box_group(ws.root(), "b", "Work");
  // Cleared before the checks so the hook cannot act on any later write.
  fsx::set_atomic_fault_for_testing(nullptr);
  // The read-back after writing finds no group, so the call fails, and the index is never touched.
  EXPECT_EQ(assigned.error(), "box group could not be verified after writing");
  EXPECT_FALSE(ws.exists("groups.json"));
}

// The index check compares exact bytes: a second "A" is not stored again, but "a" is a separate
// entry.
TEST(GroupIndex, AppendComparesExactBytes) {
  TempWorkspace ws;
  ASSERT_TRUE(append_group_to_index(ws.root(), "A"));
  ASSERT_TRUE(append_group_to_index(ws.root(), "A"));
  ASSERT_TRUE(append_group_to_index(ws.root(), "a"));
  EXPECT_EQ(read_group_index_order(ws.root()), (std::vector<std::string>{"A", "a"}));
}

}  // namespace
}  // namespace pelloria::workspace
