/*
 * Tests the box-document layer: reading and writing box.json, atomic replacement of a file,
 * reference-date conversion, section and default-section accessors, the group index reader and
 * writer, and the process-wide mutation lock. Each test builds its own TempWorkspace, so no file
 * carries over between tests. Failures inside the atomic write are simulated through fsx's testing
 * hook, which AtomicFault installs for one scope and clears on exit. Tests whose effects on the
 * lock cannot be undone run in a child process.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/fsx.hpp"
#include "support/workspace_fixture.hpp"
#include "workspace/workspace.hpp"

namespace pelloria::workspace {
namespace {

using json::Value;
using pelloria::testing::TempWorkspace;

// Sorted because directory_iterator order is unspecified; tests compare the result with an exact
// list to prove that no temporary file was left beside the document.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Throws with the parser's message on bad input so setup stays one expression; gtest reports an
// escaped exception as a failed test.
Value parsed(std::string_view text) {
  auto value = json::parse(text);
  if (!value) throw std::runtime_error(value.error());
  return *value;
}

// The expected bytes show the writer's format: keys sorted by bytes at every level, two-space
// indent, quote and tab escaped, 787000000.25 kept exactly, and no trailing newline.
TEST(BoxDocument, NewBoxDocumentIsWrittenByteForByte) {
  TempWorkspace ws;
  fs::path box = ws.mkdir("Plan");
  Value section = Value::object();
  section["type"] = "tasks";
  section["name"] = "Tasks";
  section["id"] = "5f0c1a2e-0000-4000-8000-000000000001";
  section["createdAt"] = 787000000.25;
  Value doc = Value::object();
  doc["version"] = 3;
  doc["sections"] = Value::array({section});
  doc["name"] = "Plan \"Q1\"\t";
  doc["id"] = "5f0c1a2e-0000-4000-8000-000000000000";
  doc["archived"] = false;
  ASSERT_TRUE(write_box_document(box, doc));
  EXPECT_EQ(ws.read("Plan/box.json"),
            "{\n"
            "  \"archived\": false,\n"
            "  \"id\": \"5f0c1a2e-0000-4000-8000-000000000000\",\n"
            "  \"name\": \"Plan \\\"Q1\\\"\\t\",\n"
            "  \"sections\": [\n"
            "    {\n"
            "      \"createdAt\": 787000000.25,\n"
            "      \"id\": \"5f0c1a2e-0000-4000-8000-000000000001\",\n"
            "      \"name\": \"Tasks\",\n"
            "      \"type\": \"tasks\"\n"
            "    }\n"
            "  ],\n"
            "  \"version\": 3\n"
            "}");
  // After a successful write only box.json is left, so the temporary file was renamed over the
  // document and not copied.
  EXPECT_EQ(names_in(box), std::vector<std::string>{"box.json"});
}

TEST(BoxDocument, RewriteKeepsUnknownAndNestedKeys) {
  TempWorkspace ws;
  // "colour" appears twice and the output keeps the later "blue". Unknown keys ("zeta", "big",
  // "extra") survive a read and rewrite, 2.0 stays 2.0 rather than becoming 2, 1e300 keeps its
  // form, and é is written as raw UTF-8 rather than as an escape.
  ws.write("B/box.json",
           R"({"zeta":{"b":[1,2.0,{"y":null,"x":true}],"a":"é"},"name":"B","colour":"red",)"
           R"("id":"b1","sections":[{"name":"S","type":"files","extra":[]}],"colour":"blue",)"
           R"("version":3,"big":1e300})");
  auto doc = read_box_document(ws.root() / "B");
  ASSERT_TRUE(doc) << doc.error();
  (*doc)["group"] = "Work";
  ASSERT_TRUE(write_box_document(ws.root() / "B", *doc));
  EXPECT_EQ(ws.read("B/box.json"),
            "{\n"
            "  \"big\": 1e300,\n"
            "  \"colour\": \"blue\",\n"
            "  \"group\": \"Work\",\n"
            "  \"id\": \"b1\",\n"
            "  \"name\": \"B\",\n"
            "  \"sections\": [\n"
            "    {\n"
            "      \"extra\": [],\n"
            "      \"name\": \"S\",\n"
            "      \"type\": \"files\"\n"
            "    }\n"
            "  ],\n"
            "  \"version\": 3,\n"
            "  \"zeta\": {\n"
            "    \"a\": \"é\",\n"
            "    \"b\": [\n"
            "      1,\n"
            "      2.0,\n"
            "      {\n"
            "        \"x\": true,\n"
            "        \"y\": null\n"
            "      }\n"
            "    ]\n"
            "  }\n"
            "}");
}

// A missing file reports the OS message with its errno, malformed JSON gets a parse prefix, and
// valid JSON that is not an object (an array or null) is refused with one fixed message.
TEST(BoxDocument, ReadFailures) {
  TempWorkspace ws;
  ws.mkdir("Missing");
  ws.write("Bad/box.json", "{\"name\":");
  ws.write("Array/box.json", "[1]");
  ws.write("Null/box.json", "null");
  EXPECT_EQ(read_box_document(ws.root() / "Missing").error(),
            "cannot read box metadata: No such file or directory (os error 2)");
  EXPECT_TRUE(
      read_box_document(ws.root() / "Bad").error().starts_with("cannot parse box metadata: "));
  EXPECT_EQ(read_box_document(ws.root() / "Array").error(), "box metadata must be a JSON object");
  EXPECT_EQ(read_box_document(ws.root() / "Null").error(), "box metadata must be a JSON object");
}

// Restores the atomic-replacement seam even when an assertion fails.
struct AtomicFault {
  // Only the chosen step reports err; every other step gets 0 and so proceeds normally.
  explicit AtomicFault(fsx::AtomicStep at, int err) {
    fsx::set_atomic_fault_for_testing(
        [at, err](fsx::AtomicStep step) { return step == at ? err : 0; });
  }
  // Clearing the hook in the destructor keeps a failed ASSERT inside the scope from leaving the
  // simulated failure active for later tests.
  ~AtomicFault() { fsx::set_atomic_fault_for_testing(nullptr); }
};

// For each of the four steps the error names the step, then gives strerror text and the errno
// number. In every case the old bytes stay in place and the temporary file is removed.
TEST(AtomicWrite, FailedStepLeavesOldFileAndNoTemporary) {
  struct Case {
    fsx::AtomicStep step;
    int err;
    std::string message;
  };
  const Case cases[] = {
      {fsx::AtomicStep::create, EACCES,
       "cannot create metadata temp file: Permission denied (os error 13)"},
      {fsx::AtomicStep::write, ENOSPC,
       "cannot write metadata temp file: No space left on device (os error 28)"},
      {fsx::AtomicStep::sync, EIO,
       "cannot flush metadata temp file: Input/output error (os error 5)"},
      {fsx::AtomicStep::rename, EXDEV,
       "cannot replace box metadata: Invalid cross-device link (os error 18)"},
  };
  for (const auto& c : cases) {
    TempWorkspace ws;
    ws.write("B/box.json", "old");
    {
      // The guard's scope closes before the file checks, so those reads run with the hook cleared.
      AtomicFault fault(c.step, c.err);
      auto written = write_box_document(ws.root() / "B", parsed(R"({"name":"new"})"));
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error(), c.message);
    }
    EXPECT_EQ(ws.read("B/box.json"), "old");
    EXPECT_EQ(names_in(ws.root() / "B"), std::vector<std::string>{"box.json"});
  }
}

// "/" and "" have no parent directory. A final name that is not valid UTF-8 ("a\xff") or is ".."
// is refused before any file is made. A missing parent directory first surfaces when the temporary
// file is created.
TEST(AtomicWrite, ReplacesAndReportsPathProblems) {
  TempWorkspace ws;
  ws.write("x.json", "old");
  ASSERT_TRUE(atomic_write(ws.root() / "x.json", "new\n"));
  EXPECT_EQ(ws.read("x.json"), "new\n");
  EXPECT_EQ(names_in(ws.root()), std::vector<std::string>{"x.json"});

  EXPECT_EQ(atomic_write("/", "x").error(), "metadata path has no parent");
  EXPECT_EQ(atomic_write("", "x").error(), "metadata path has no parent");
  EXPECT_EQ(atomic_write(ws.root() / "a\xff", "x").error(),
            "metadata path has an invalid file name");
  EXPECT_EQ(atomic_write(ws.root() / "..", "x").error(), "metadata path has an invalid file name");
  EXPECT_EQ(atomic_write(ws.root() / "nowhere" / "box.json", "x").error(),
            "cannot create metadata temp file: No such file or directory (os error 2)");
}

TEST(BoxDocument, ReferenceDate) {
  using namespace std::chrono;
  // base is 978307200 seconds after the Unix epoch and maps to 0, so values are seconds relative
  // to base: base plus 500 ms gives 0.5, the epoch itself gives -978307200.0, and anything before
  // the epoch is an error rather than a larger negative value.
  clock::SystemTime base{seconds(978307200)};
  EXPECT_EQ(reference_date_at(base + milliseconds(500)).value(), 0.5);
  EXPECT_EQ(reference_date_at(clock::SystemTime{}).value(), -978307200.0);
  EXPECT_EQ(reference_date_at(clock::SystemTime{} - nanoseconds(1)).error(),
            "cannot read system clock: system time is before the Unix epoch");
  auto now = reference_date_now();
  ASSERT_TRUE(now);
  // Only a loose lower bound is checked, so the test holds whatever the current time is.
  EXPECT_GT(*now, 800'000'000.0);
}

// Artifact names come in a fixed order: .md, .json, the bare name, .photos, .images. tasks and
// links sections live in the .json form, notes and drop sections in the bare name.
TEST(BoxDocument, SectionArtifactNames) {
  auto names = section_artifact_names("Plan");
  EXPECT_EQ(
      std::vector<std::string>(names.begin(), names.end()),
      (std::vector<std::string>{"Plan.md", "Plan.json", "Plan", "Plan.photos", "Plan.images"}));
  EXPECT_EQ(derived_path_name("Plan", "tasks"), "Plan.json");
  EXPECT_EQ(derived_path_name("Plan", "links"), "Plan.json");
  EXPECT_EQ(derived_path_name("Plan", "notes"), "Plan");
  EXPECT_EQ(derived_path_name("Plan", "drop"), "Plan");
}

// sections_of keeps every array element, including the non-object 7, so the size is 4.
// section_entry matches only string ids, exactly and case-sensitively, and returns the first of
// duplicate ids (B, not C). A non-array "sections" or a non-object document gives an empty list.
TEST(BoxDocument, SectionAccessors) {
  Value doc =
      parsed(R"({"sections":[7,{"id":5,"name":"A"},{"id":"x","name":"B"},{"id":"x","name":"C"}]})");
  auto sections = sections_of(doc);
  ASSERT_EQ(sections.size(), 4u);
  auto entry = section_entry(sections, "x");
  ASSERT_TRUE(entry);
  EXPECT_EQ((*entry)["name"], "B");
  EXPECT_FALSE(section_entry(sections, "5"));
  EXPECT_FALSE(section_entry(sections, "X"));
  EXPECT_TRUE(sections_of(parsed(R"({"sections":{"a":1}})")).empty());
  EXPECT_TRUE(sections_of(parsed(R"([])")).empty());
}

// Two shapes are read. An array is taken as key, id pairs: a later pair for the same key wins
// ("tasks" gives B), and a trailing unpaired key is dropped. Only the lowercase keys tasks, notes,
// links and drop are kept, so "colour" and "Tasks" vanish. A non-string id (3, null) drops its
// pair, but an empty string id is kept. Any other shape gives an empty map.
TEST(BoxDocument, DefaultSectionIdShapes) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    std::string doc;
    Map defaults;
  };
  const Case cases[] = {
      {R"({"defaultSectionIDs":["tasks","A","tasks","B","notes"]})", {{"tasks", "B"}}},
      {R"({"defaultSectionIDs":{"tasks":"A","colour":"B"}})", {{"tasks", "A"}}},
      {R"({"defaultSectionIDs":["drop","","links",3,"Tasks","C","notes","D"]})",
       {{"drop", ""}, {"notes", "D"}}},
      {R"({"defaultSectionIDs":{"links":"L","notes":null,"drop":"F"}})",
       {{"drop", "F"}, {"links", "L"}}},
      {R"({"defaultSectionIDs":7})", {}},
      {R"({})", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(default_section_ids(parsed(c.doc)), c.defaults) << c.doc;

  using List = std::vector<std::string>;
  // Pairs are (tasks,X), (custom,X), (notes,Y), (3,X), (tasks,X), then "links" is left unpaired.
  // Array order and duplicates are kept, keys outside the known four are returned, and the
  // non-string key 3 is skipped. The object form comes back in sorted key order, and a plain
  // string gives nothing.
  EXPECT_EQ(
      default_keys_for_section(
          parsed(
              R"({"defaultSectionIDs":["tasks","X","custom","X","notes","Y",3,"X","tasks","X","links"]})"),
          "X"),
      (List{"tasks", "custom", "tasks"}));
  EXPECT_EQ(default_keys_for_section(
                parsed(R"({"defaultSectionIDs":{"tasks":"X","a":"X","b":"Y"}})"), "X"),
            (List{"a", "tasks"}));
  EXPECT_EQ(default_keys_for_section(parsed(R"({"defaultSectionIDs":"X"})"), "X"), List{});
}

// "order" is preferred over "groups". Empty and non-string entries are dropped, but duplicates and
// surrounding spaces are kept. A top-level array is read as the order. A non-array "order" does
// not fall back to "groups". Any other shape, unparseable or trailing text, a missing file, or a
// directory all yield an empty list rather than an error.
TEST(GroupIndex, ReaderShapes) {
  using List = std::vector<std::string>;
  struct Case {
    std::string text;
    List names;
  };
  const Case cases[] = {
      {R"({"order":["A","","B",3,"A"],"groups":["C"]})", {"A", "B", "A"}},
      {R"({"order":"A","groups":["B"]})", {}},
      {R"({"groups":["B","",3,"B"]})", {"B", "B"}},
      {R"({"groups":"B"})", {}},
      {R"(["A"])", {"A"}},
      {R"(["  A "])", {"  A "}},
      {R"("A")", {}},
      {R"(3)", {}},
      {"not json", {}},
      {R"({"order":["A"]} x)", {}},
  };
  for (const auto& c : cases) {
    TempWorkspace ws;
    ws.write("groups.json", c.text);
    EXPECT_EQ(read_group_index_order(ws.root()), c.names) << c.text;
  }
  TempWorkspace ws;
  EXPECT_EQ(read_group_index_order(ws.root()), List{});
  ws.mkdir("groups.json");
  EXPECT_EQ(read_group_index_order(ws.root()), List{});
}

TEST(GroupIndex, WriterReplacesWholeFile) {
  TempWorkspace ws;
  ws.write("groups.json", R"({"order":["Old"],"extra":1})");
  // The whole file is replaced: "extra" is dropped, only "order" is written, and duplicates pass
  // through unchanged.
  ASSERT_TRUE(write_group_index_order(ws.root(), {"Home", "Work", "Home"}));
  EXPECT_EQ(ws.read("groups.json"),
            "{\n  \"order\": [\n    \"Home\",\n    \"Work\",\n    \"Home\"\n  ]\n}");
  ASSERT_TRUE(write_group_index_order(ws.root(), {}));
  EXPECT_EQ(ws.read("groups.json"), "{\n  \"order\": []\n}");
  EXPECT_EQ(names_in(ws.root()), std::vector<std::string>{"groups.json"});

  // The guard lives until the test ends, so the rename failure also applies to the final check.
  // The error reuses the box-metadata wording, and the last good file stays in place.
  AtomicFault fault(fsx::AtomicStep::rename, EACCES);
  EXPECT_EQ(write_group_index_order(ws.root(), {"X"}).error(),
            "cannot replace box metadata: Permission denied (os error 13)");
  EXPECT_EQ(ws.read("groups.json"), "{\n  \"order\": []\n}");
}

// Poisoning is permanent for the process, so it is shown in a child process.
TEST(MutationLock, PoisonedForGoodAfterAnExceptionEscapes) {
  // In the child, an exception leaving the scope while a guard is held poisons the lock for good.
  // Each later lock call then fails with the message passed to that call. _exit skips destructors
  // and gtest teardown, so the exit code is the child's only result.
  EXPECT_EXIT(
      {
        try {
          auto guard = WORKSPACE_MUTATION_LOCK.lock(BOX_LOCK_POISONED);
          // Exit code 2 separates "could not lock at all" from a failed poisoning check (1).
          if (!guard) _exit(2);
          throw std::runtime_error("holder failed");
        } catch (const std::runtime_error&) {
        }
        auto group = WORKSPACE_MUTATION_LOCK.lock(GROUP_LOCK_POISONED);
        auto box = WORKSPACE_MUTATION_LOCK.lock(BOX_LOCK_POISONED);
        auto section = WORKSPACE_MUTATION_LOCK.lock(SECTION_LOCK_POISONED);
        bool ok = !group && group.error() == "group mutation lock is poisoned" && !box &&
                  box.error() == "box mutation lock is poisoned" && !section &&
                  section.error() == "section mutation lock is poisoned";
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The parent process never poisoned its lock, so locking still succeeds here.
  auto guard = WORKSPACE_MUTATION_LOCK.lock(BOX_LOCK_POISONED);
  EXPECT_TRUE(guard);
}

}  // namespace
}  // namespace pelloria::workspace
