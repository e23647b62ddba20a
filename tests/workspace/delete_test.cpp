/*
 * Exercises section deletion, restoring a deleted section from its receipt, the receipt's JSON
 * form, box deletion and the shared mutation lock. Most section tests start from a temporary
 * workspace whose "Home" box document is HOME_BOX, call delete_section_with with a mover, then
 * check the returned receipt, the files on disk and the exact text of box.json. The mover is the
 * real Trash (to_trash), a wrapper that fails on a chosen call (failing_on), or a lambda that
 * misbehaves on purpose. AtomicFaultOnCall injects errors into the atomic rewrite of box.json, so
 * rollback paths can be reached. Many tests then pass the receipt to restore_section and compare
 * the result with the starting document.
 */
#include "workspace/delete.hpp"

#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fsx.hpp"
#include "support/workspace_fixture.hpp"
#include "trash/trash.hpp"
#include "workspace/document.hpp"

namespace pelloria::workspace {
namespace {

using testing::TempWorkspace;

// Throws with the parser's message rather than returning an empty value, so a malformed literal in
// a test aborts that test instead of being compared as something else.
json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  if (!value) throw std::runtime_error(value.error());
  return *value;
}

// Every artifact goes through trash::trash_item, so it lands under ws.trash_files() and gets a
// record in the sibling "info" folder, which later tests check for emptiness.
SectionMover to_trash() {
  return [](const fs::path& p) { return trash::trash_item(p); };
}

// Fails on the n-th call (counting from 1) with `message`; earlier calls go to `inner`.
SectionMover failing_on(int n, std::string message, SectionMover inner) {
  // The count sits behind a shared_ptr because the lambda captures by value; every copy of the
  // returned mover then advances one counter. With n = 2, the first path goes to `inner` and the
  // second returns `message` without touching the file.
  auto calls = std::make_shared<int>(0);
  return [=](const fs::path& p) -> Result<fs::path> {
    if (++*calls == n) return fail(message);
    return inner(p);
  };
}

// Restores the atomic-replacement seam even when an assertion fails.
struct AtomicFaultOnCall {
  // The counter advances only on create steps, so `call` selects the n-th atomic replacement and
  // `at` selects a step inside it. Only that step gets `err`; every other step gets 0. In these
  // tests call 1 is the delete's own write of box.json and call 2 is the rollback's write.
  AtomicFaultOnCall(int call, fsx::AtomicStep at, int err) {
    auto calls = std::make_shared<int>(0);
    fsx::set_atomic_fault_for_testing([=](fsx::AtomicStep step) {
      if (step == fsx::AtomicStep::create) ++*calls;
      return *calls == call && step == at ? err : 0;
    });
  }
  // Clearing the hook here means a failed ASSERT that leaves the test early still removes the
  // fault for later tests.
  ~AtomicFaultOnCall() { fsx::set_atomic_fault_for_testing(nullptr); }
};

// Three sections: s1 "Plan" (tasks default), s2 "Ideas" (notes default) and s3 "Web" (no default).
// The text is compact, so an exact string match against it proves box.json was never rewritten,
// because every rewrite comes out indented with sorted keys.
constexpr std::string_view HOME_BOX =
    R"({"defaultSectionIDs":{"notes":"s2","tasks":"s1"},"id":"box-1","name":"Home",)"
    R"("sections":[{"createdAt":0.5,"id":"s1","name":"Plan","type":"tasks"},)"
    R"({"id":"s2","name":"Ideas","type":"notes"},{"colour":"red","id":"s3","name":"Web",)"
    R"("type":"links"}],"version":3})";

struct DeleteFixture : ::testing::Test {
  TempWorkspace ws;
  // Receipt paths are compared as strings against at() and trashed(), and the deletion code
  // reports canonical paths (see the box test's `handed`), so the expected paths must be built
  // from the canonical root too.
  fs::path root = fs::canonical(ws.root());
  fs::path box = root / "Home";

  void SetUp() override { ws.write("Home/box.json", HOME_BOX); }
  // Builds an original artifact path inside the Home box folder, as it appears in a receipt.
  std::string at(std::string_view name) const { return (box / name).string(); }
  // Builds the path an artifact is expected to have in the Trash when no name clash forced a
  // rename.
  std::string trashed(std::string_view name) const { return (ws.trash_files() / name).string(); }
};

// The artifacts of a section named "Plan" are Plan.md, Plan.json, the Plan folder, Plan.photos and
// Plan.images, and the receipt lists them in exactly that order. Ideas.json belongs to s2 and must
// not move. After the delete, s1 and its tasks default are gone, and the rewritten document is
// indented with sorted keys.
TEST_F(DeleteFixture, MovesEveryArtifactInOrderAndRestoresThemAll) {
  ws.write("Home/Plan.md", "legacy");
  ws.write("Home/Plan.json", "[]");
  ws.write("Home/Plan/page.md", "page");
  ws.write("Home/Plan.photos/a.jpg", "jpg");
  ws.write("Home/Plan.images/b.png", "png");
  ws.write("Home/Ideas.json", "not ours");

  // ws.root() is passed uncanonicalised, while the receipt is still expected to hold canonical
  // paths.
  auto receipt = delete_section_with(ws.root(), "box-1", "s1", to_trash());
  ASSERT_TRUE(receipt) << receipt.error();
  EXPECT_EQ(receipt->box_id, "box-1");
  EXPECT_EQ(receipt->section,
            parsed(R"({"createdAt":0.5,"id":"s1","name":"Plan","type":"tasks"})"));
  EXPECT_EQ(receipt->index, 0u);
  // Only "tasks" pointed at s1, so that is the single default kind that restore must put back.
  EXPECT_EQ(receipt->default_keys, std::vector<std::string>{"tasks"});
  const std::vector<TrashedArtifact> moved{
      {at("Plan.md"), trashed("Plan.md")},
      {at("Plan.json"), trashed("Plan.json")},
      {at("Plan"), trashed("Plan")},
      {at("Plan.photos"), trashed("Plan.photos")},
      {at("Plan.images"), trashed("Plan.images")},
  };
  EXPECT_EQ(receipt->artifacts, moved);
  for (const char* name : {"Plan.md", "Plan.json", "Plan", "Plan.photos", "Plan.images"}) {
    EXPECT_FALSE(ws.exists(fs::path("Home") / name)) << name;
  }
  EXPECT_TRUE(ws.exists("Home/Ideas.json"));
  EXPECT_EQ(ws.read("Home/box.json"), R"({
  "defaultSectionIDs": {
    "notes": "s2"
  },
  "id": "box-1",
  "name": "Home",
  "sections": [
    {
      "id": "s2",
      "name": "Ideas",
      "type": "notes"
    },
    {
      "colour": "red",
      "id": "s3",
      "name": "Web",
      "type": "links"
    }
  ],
  "version": 3
})");

  // A full restore returns every item, clears both the Trash files and its info records, and
  // yields a document equal to HOME_BOX, including createdAt and the tasks default.
  ASSERT_TRUE(restore_section(ws.root(), *receipt));
  EXPECT_EQ(ws.read("Home/Plan/page.md"), "page");
  EXPECT_EQ(ws.read("Home/Plan.photos/a.jpg"), "jpg");
  EXPECT_EQ(ws.read("Home/Plan.md"), "legacy");
  EXPECT_TRUE(fs::is_empty(ws.trash_files()));
  EXPECT_TRUE(fs::is_empty(ws.trash_files().parent_path() / "info"));
  EXPECT_EQ(*read_box_document(box), parsed(HOME_BOX));
}

// Web has no files, so the receipt holds no artifacts and no default keys. Index 2 is the last
// slot, and restoring puts the entry back there.
TEST_F(DeleteFixture, SectionWithoutArtifactsComesAndGoesByItsEntryAlone) {
  auto receipt = delete_section_with(ws.root(), "box-1", "s3", to_trash());
  ASSERT_TRUE(receipt) << receipt.error();
  EXPECT_TRUE(receipt->artifacts.empty());
  EXPECT_EQ(receipt->index, 2u);
  EXPECT_TRUE(receipt->default_keys.empty());
  EXPECT_EQ(sections_of(*read_box_document(box)).size(), 2u);

  ASSERT_TRUE(restore_section(ws.root(), *receipt));
  EXPECT_EQ(*read_box_document(box), parsed(HOME_BOX));
}

// Each refusal must come before the mover runs and before box.json is written. The cases cover an
// unknown box, a section id that differs only in case, the only section of a box, and names that
// are "..", contain a slash, or are not strings.
TEST_F(DeleteFixture, RefusalsChangeNothing) {
  ws.write("Lone/box.json", R"({"id":"lone","name":"Lone","sections":[{"id":"x","name":"X"}]})");
  ws.write("Odd/box.json",
           R"({"id":"odd","name":"Odd","sections":[{"id":"up","name":".."},)"
           R"({"id":"slash","name":"a/b"},{"id":"none","name":7},{"id":"ok","name":"Ok"}]})");
  ws.write("Home/Plan.json", "[]");
  struct Case {
    std::string box_id, section_id, message;
  } cases[] = {
      {"nope", "s1", "box not found: nope"},
      {"box-1", "S1", "unknown section: S1"},
      {"lone", "x", "the last section cannot be deleted"},
      {"odd", "up", "invalid section name"},
      {"odd", "slash", "invalid section name"},
      {"odd", "none", "invalid section name"},
  };
  // The raw text is kept, so the final checks prove byte-for-byte that neither document was
  // rewritten.
  const std::string home = ws.read("Home/box.json"), odd = ws.read("Odd/box.json");
  for (const auto& c : cases) {
    bool called = false;
    // Records any call; a correct refusal never reaches the mover, so `called` must stay false.
    auto mover = [&](const fs::path&) -> Result<fs::path> {
      called = true;
      return fail("moved");
    };
    auto receipt = delete_section_with(ws.root(), c.box_id, c.section_id, mover);
    ASSERT_FALSE(receipt) << c.section_id;
    EXPECT_EQ(receipt.error(), c.message);
    EXPECT_FALSE(called);
  }
  EXPECT_EQ(ws.read("Home/box.json"), home);
  EXPECT_EQ(ws.read("Odd/box.json"), odd);
  EXPECT_TRUE(ws.exists("Home/Plan.json"));
}

// The first atomic write fails at its rename step. box.json still matches the compact HOME_BOX
// text and Plan.json is still in place, which shows the document is rewritten before any artifact
// is moved.
TEST_F(DeleteFixture, FailedDocumentWriteMovesNothing) {
  ws.write("Home/Plan.json", "[]");
  AtomicFaultOnCall fault(1, fsx::AtomicStep::rename, EACCES);
  auto receipt = delete_section_with(ws.root(), "box-1", "s1", to_trash());
  ASSERT_FALSE(receipt);
  EXPECT_EQ(receipt.error(), "cannot replace box metadata: Permission denied (os error 13)");
  EXPECT_EQ(ws.read("Home/box.json"), HOME_BOX);
  EXPECT_TRUE(ws.exists("Home/Plan.json"));
}

// Only Plan.md and the Plan folder exist. In artifact order Plan.md is moved first, and the mover
// fails on the folder. Rollback must pull Plan.md back out of the Trash and rewrite the metadata,
// and the error lists each stage joined by "; ".
TEST_F(DeleteFixture, MoverFailureOnSecondArtifactRollsEverythingBack) {
  ws.write("Home/Plan.md", "legacy");
  ws.write("Home/Plan/page.md", "page");
  auto receipt =
      delete_section_with(ws.root(), "box-1", "s1", failing_on(2, "the Trash said no", to_trash()));
  ASSERT_FALSE(receipt);
  EXPECT_EQ(receipt.error(),
            "cannot delete section: the Trash said no; section artifacts were rolled back; box "
            "metadata was rolled back");
  EXPECT_EQ(ws.read("Home/Plan.md"), "legacy");
  EXPECT_EQ(ws.read("Home/Plan/page.md"), "page");
  EXPECT_EQ(ws.read("Home/box.json"), HOME_BOX);
  // The item came back out of the Trash, and so did its record there.
  EXPECT_TRUE(fs::is_empty(ws.trash_files()));
  EXPECT_TRUE(fs::is_empty(ws.trash_files().parent_path() / "info"));
}

// Nothing reached the Trash before the failure, yet the message still reports both rollback stages
// as done.
TEST_F(DeleteFixture, FirstMoverFailureNeedsNoItemBack) {
  ws.write("Home/Plan.json", "[]");
  auto receipt =
      delete_section_with(ws.root(), "box-1", "s1", failing_on(1, "no Trash here", to_trash()));
  ASSERT_FALSE(receipt);
  EXPECT_EQ(receipt.error(),
            "cannot delete section: no Trash here; section artifacts were rolled back; box "
            "metadata was rolled back");
  EXPECT_EQ(ws.read("Home/box.json"), HOME_BOX);
}

// Plan.json is a link pointing outside the box. The move refuses it by path, after Plan.md has
// already gone. Rollback returns Plan.md, and the link and its target are both left as they were.
TEST_F(DeleteFixture, SymbolicLinkArtifactIsNeverMoved) {
  ws.write("Home/Plan.md", "legacy");
  ws.write("elsewhere.json", "[]");
  ws.symlink("Home/Plan.json", ws.root() / "elsewhere.json");
  auto receipt = delete_section_with(ws.root(), "box-1", "s1", to_trash());
  ASSERT_FALSE(receipt);
  EXPECT_EQ(receipt.error(),
            "cannot delete section: cannot move section artifact " + at("Plan.json") +
                " to the Trash: symbolic links are not supported; section artifacts were rolled "
                "back; box metadata was rolled back");
  EXPECT_EQ(ws.read("Home/Plan.md"), "legacy");
  EXPECT_TRUE(fs::is_symlink(box / "Plan.json"));
  EXPECT_EQ(ws.read("elsewhere.json"), "[]");
  EXPECT_EQ(ws.read("Home/box.json"), HOME_BOX);
}

// The hand-written mover sets up two rollback failures. Call 1 (Plan.md) moves the file away and
// puts a new file in its place, so the original path is occupied. Call 2 (Plan.json) moves the
// file but reports a landing path that does not exist. Call 3, the Plan folder, fails with "stop".
TEST_F(DeleteFixture, IncompleteRollbackSaysWhatIsLeft) {
  ws.write("Home/Plan.md", "legacy");
  ws.write("Home/Plan.json", "[]");
  ws.write("Home/Plan/page.md", "page");
  const fs::path away = ws.base() / "away";
  fs::create_directories(away);
  // Moves Plan.md away and then puts a new file where it was; says Plan.json landed somewhere
  // that does not exist; fails on the folder.
  int calls = 0;
  auto mover = [&](const fs::path& p) -> Result<fs::path> {
    ++calls;
    if (calls == 1) {
      fs::rename(p, away / p.filename());
      ws.write("Home/Plan.md", "new");
      return away / p.filename();
    }
    if (calls == 2) {
      fs::rename(p, away / p.filename());
      return away / "elsewhere";
    }
    return fail("stop");
  };
  auto receipt = delete_section_with(ws.root(), "box-1", "s1", mover);
  ASSERT_FALSE(receipt);
  // The rollback errors name Plan.json before Plan.md, so artifacts are put back in reverse order
  // of moving. The metadata rollback still runs after the artifact rollback falls short.
  EXPECT_EQ(receipt.error(),
            "cannot delete section: stop; artifact rollback incomplete: cannot "
            "roll back " +
                at("Plan.json") + ": the Trash path is missing; cannot roll back " + at("Plan.md") +
                ": the original path already exists; box metadata was rolled "
                "back");
  // Rollback never overwrites the file that took Plan.md's place.
  EXPECT_EQ(ws.read("Home/Plan.md"), "new");
  EXPECT_EQ(ws.read("Home/box.json"), HOME_BOX);
}

TEST_F(DeleteFixture, RollbackNeverReplacesWhatStandsAtTheOriginalPath) {
  ws.write("Home/Plan.md", "legacy");
  ws.write("Home/Plan.json", "[]");
  // A dangling link counts as nothing there, yet it is not overwritten.
  auto mover = [&](const fs::path& p) -> Result<fs::path> {
    // Failing before trash_item leaves Plan.md as the only item rollback has to return.
    if (p.filename() == "Plan.json") return fail("stop");
    auto landed = trash::trash_item(p);
    ws.symlink("Home/Plan.md", ws.base() / "missing");
    return landed;
  };
  auto receipt = delete_section_with(ws.root(), "box-1", "s1", mover);
  ASSERT_FALSE(receipt);
  // The move back refuses to replace even a dangling link and surfaces EEXIST. The trashed file
  // stays in the Trash and the link stays in the box.
  EXPECT_EQ(receipt.error(),
            "cannot delete section: stop; artifact rollback incomplete: cannot "
            "roll back " +
                at("Plan.md") +
                " from the Trash: File exists (os error 17); box metadata was "
                "rolled back");
  EXPECT_TRUE(fs::is_symlink(box / "Plan.md"));
  EXPECT_TRUE(fs::is_regular_file(trashed("Plan.md")));
}

// Call 1, the delete's write, succeeds. The mover then fails on the first artifact, so nothing
// moved, and call 2, the rollback's write, fails at its sync step. The message reports the
// metadata rollback as incomplete.
TEST_F(DeleteFixture, FailedMetadataRollbackIsReported) {
  ws.write("Home/Plan.json", "[]");
  AtomicFaultOnCall fault(2, fsx::AtomicStep::sync, EIO);
  auto receipt = delete_section_with(ws.root(), "box-1", "s1", failing_on(1, "stop", to_trash()));
  ASSERT_FALSE(receipt);
  EXPECT_EQ(receipt.error(),
            "cannot delete section: stop; section artifacts were rolled back; metadata rollback "
            "incomplete: cannot flush metadata temp file: Input/output error (os error 5)");
  // Plan.json never left, because the very first move failed.
  EXPECT_TRUE(ws.exists("Home/Plan.json"));
}

// The non-object "junk" entry and the entry whose id is the number 7 do not match "d". Both
// entries with id "d" are removed, but the receipt keeps only the first, at index 2, counting
// junk. Restoring brings back only "First".
TEST_F(DeleteFixture, DuplicateIdsAllLeaveAndOnlyTheFirstComesBack) {
  ws.write("Home/box.json",
           R"({"id":"box-1","name":"Home","sections":["junk",{"id":"a","name":"A"},)"
           R"({"id":"d","name":"First"},{"id":"d","name":"Second"},{"id":7,"name":"d"}]})");
  auto receipt = delete_section_with(ws.root(), "box-1", "d", to_trash());
  ASSERT_TRUE(receipt) << receipt.error();
  EXPECT_EQ(receipt->section, parsed(R"({"id":"d","name":"First"})"));
  EXPECT_EQ(receipt->index, 2u);
  EXPECT_EQ(*read_box_document(box),
            parsed(R"({"id":"box-1","name":"Home","sections":["junk",{"id":"a","name":"A"},)"
                   R"({"id":7,"name":"d"}]})"));

  ASSERT_TRUE(restore_section(ws.root(), *receipt));
  EXPECT_EQ(*read_box_document(box),
            parsed(R"({"id":"box-1","name":"Home","sections":["junk",{"id":"a","name":"A"},)"
                   R"({"id":"d","name":"First"},{"id":7,"name":"d"}]})"));
}

// Section "n" is named Plan, "f" is named Plan.photos, and "b" is named box. A path that another
// listed section owns by name is not an artifact of the section being deleted, and box.json is
// never treated as an artifact.
TEST_F(DeleteFixture, WhatAnotherListedSectionOwnsAndTheBoxDocumentStay) {
  ws.write(
      "Home/box.json",
      R"({"id":"box-1","name":"Home","sections":[{"id":"n","name":"Plan","type":"notes"},)"
      R"({"id":"f","name":"Plan.photos","type":"drop"},{"id":"b","name":"box","type":"drop"}]})");
  ws.write("Home/Plan.md", "legacy");
  ws.write("Home/Plan/page.md", "page");
  ws.write("Home/Plan.photos/kept.jpg", "jpg");
  ws.write("Home/box/file.txt", "file");

  // "Plan.photos" is the folder of the files section, not the notes section's photos.
  auto plan = delete_section_with(ws.root(), "box-1", "n", to_trash());
  ASSERT_TRUE(plan) << plan.error();
  // Plan.photos is missing from this list because section "f" owns that name.
  EXPECT_EQ(plan->artifacts, (std::vector<TrashedArtifact>{{at("Plan.md"), trashed("Plan.md")},
                                                           {at("Plan"), trashed("Plan")}}));
  EXPECT_EQ(ws.read("Home/Plan.photos/kept.jpg"), "jpg");

  // A section named "box" owns "box.json" by name alone; the box's own document stays.
  auto named_box = delete_section_with(ws.root(), "box-1", "b", to_trash());
  ASSERT_TRUE(named_box) << named_box.error();
  // Only the "box" folder moved, and only "f" remains in the document.
  EXPECT_EQ(named_box->artifacts, (std::vector<TrashedArtifact>{{at("box"), trashed("box")}}));
  EXPECT_EQ(*read_box_document(box), parsed(R"({"id":"box-1","name":"Home","sections":[)"
                                            R"({"id":"f","name":"Plan.photos","type":"drop"}]})"));

  // Restoring "n" after "b" is gone works on the later document: the files come back and
  // Plan.photos is left untouched.
  ASSERT_TRUE(restore_section(ws.root(), *plan));
  EXPECT_EQ(ws.read("Home/Plan.md"), "legacy");
  EXPECT_EQ(ws.read("Home/Plan/page.md"), "page");
  EXPECT_EQ(ws.read("Home/Plan.photos/kept.jpg"), "jpg");
}

// Removal covers two forms. In the object form every kind mapped to "x" is dropped. In the flat
// array form, (kind, id) pairs are read and each pair whose id is "x" is dropped, whatever type
// the kind is. A trailing unpaired element is always dropped, and if nothing remains the whole key
// goes. Any other value, or a missing key, is left alone.
TEST(Defaults, RemovingASection) {
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {
      {R"({"defaultSectionIDs":{"tasks":"x","notes":"y","links":"x"}})",
       R"({"defaultSectionIDs":{"notes":"y"}})"},
      {R"({"defaultSectionIDs":{"tasks":"x"}})", R"({})"},
      {R"({"defaultSectionIDs":["tasks","x","notes","y","custom","x"]})",
       R"({"defaultSectionIDs":["notes","y"]})"},
      // The trailing odd element goes even when no pair matched.
      {R"({"defaultSectionIDs":["notes","y","tasks"]})", R"({"defaultSectionIDs":["notes","y"]})"},
      {R"({"defaultSectionIDs":["tasks","x","notes"]})", R"({})"},
      {R"({"defaultSectionIDs":[3,"y",7,"x"]})", R"({"defaultSectionIDs":[3,"y"]})"},
      {R"({"defaultSectionIDs":"x"})", R"({"defaultSectionIDs":"x"})"},
      {R"({"other":1})", R"({"other":1})"},
  };
  // `c.before` is streamed with each failure so the failing case is identified.
  for (const auto& c : cases) {
    json::Value document = parsed(c.before);
    remove_section_from_defaults(document, "x");
    EXPECT_EQ(document, parsed(c.after)) << c.before;
  }
}

// An empty key list changes nothing. In the object form a key that already names another section
// keeps its value. In the array form a kind that is already paired is not appended again, and new
// pairs stay aligned after an odd element. A missing key or a non-container value becomes a fresh
// array holding every key given, duplicates included.
TEST(Defaults, PuttingASectionBack) {
  struct Case {
    const char* before;
    std::vector<std::string> keys;
    const char* after;
  } cases[] = {
      {R"({"defaultSectionIDs":{"notes":"y"}})", {}, R"({"defaultSectionIDs":{"notes":"y"}})"},
      // Another section that became the default meanwhile keeps its place.
      {R"({"defaultSectionIDs":{"tasks":"other"}})",
       {"tasks", "notes"},
       R"({"defaultSectionIDs":{"tasks":"other","notes":"x"}})"},
      {R"({"defaultSectionIDs":["tasks","other"]})",
       {"tasks", "links"},
       R"({"defaultSectionIDs":["tasks","other","links","x"]})"},
      // Appending after an odd element would pair every later kind with the wrong id.
      {R"({"defaultSectionIDs":["notes","y","tasks"]})",
       {"tasks"},
       R"({"defaultSectionIDs":["notes","y","tasks","x"]})"},
      {R"({})", {"tasks", "tasks"}, R"({"defaultSectionIDs":["tasks","x","tasks","x"]})"},
      {R"({"defaultSectionIDs":5})", {"notes"}, R"({"defaultSectionIDs":["notes","x"]})"},
  };
  // Each case starts from its own parsed document, so results do not carry over between cases.
  for (const auto& c : cases) {
    json::Value document = parsed(c.before);
    restore_section_in_defaults(document, "x", c.keys);
    EXPECT_EQ(document, parsed(c.after)) << c.before;
  }
}

// In the flat form s1 is the default for both "tasks" and "custom". The trailing "links" is
// dropped on delete. Restore appends the two pairs in receipt order after the surviving notes
// pair.
TEST_F(DeleteFixture, FlatDefaultsGoAndComeBack) {
  ws.write("Home/box.json",
           R"({"defaultSectionIDs":["tasks","s1","notes","s2","custom","s1","links"],)"
           R"("id":"box-1","name":"Home","sections":[{"id":"s1","name":"Plan"},)"
           R"({"id":"s2","name":"Ideas"}]})");
  auto receipt = delete_section_with(ws.root(), "box-1", "s1", to_trash());
  ASSERT_TRUE(receipt) << receipt.error();
  EXPECT_EQ(receipt->default_keys, (std::vector<std::string>{"tasks", "custom"}));
  EXPECT_EQ(read_box_document(box)->at("defaultSectionIDs"), parsed(R"(["notes","s2"])"));
  ASSERT_TRUE(restore_section(ws.root(), *receipt));
  EXPECT_EQ(read_box_document(box)->at("defaultSectionIDs"),
            parsed(R"(["notes","s2","tasks","s1","custom","s1"])"));
}

// A second restore with the same receipt succeeds without adding the section again or touching the
// file already back in place.
TEST_F(DeleteFixture, RestoringTwiceIsHarmless) {
  ws.write("Home/Plan.json", "[]");
  auto receipt = delete_section_with(ws.root(), "box-1", "s1", to_trash());
  ASSERT_TRUE(receipt) << receipt.error();
  ASSERT_TRUE(restore_section(ws.root(), *receipt));
  const std::string after_first = ws.read("Home/box.json");
  ASSERT_TRUE(restore_section(ws.root(), *receipt));
  EXPECT_EQ(ws.read("Home/box.json"), after_first);
  EXPECT_EQ(ws.read("Home/Plan.json"), "[]");
}

// An index beyond the end appends the section. After the delete the sections are s2 and s3, so s1
// lands at position 2.
TEST_F(DeleteFixture, IndexPastTheEndAppends) {
  auto receipt = delete_section_with(ws.root(), "box-1", "s1", to_trash());
  ASSERT_TRUE(receipt) << receipt.error();
  receipt->index = 99;
  ASSERT_TRUE(restore_section(ws.root(), *receipt));
  auto sections = sections_of(*read_box_document(box));
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[2].at("id"), "s1");
  EXPECT_EQ(sections[0].at("id"), "s2");
}

// Restore runs several checks before it moves anything: no artifact's original path may be
// occupied and every item must still be in the Trash. Plan.md staying in the Trash after each
// refusal shows nothing was moved early.
TEST_F(DeleteFixture, RestoreChecksEveryItemBeforeMovingAny) {
  ws.write("Home/Plan.md", "legacy");
  ws.write("Home/Plan.json", "[]");
  ws.write("Home/Plan/page.md", "page");
  auto receipt = delete_section_with(ws.root(), "box-1", "s1", to_trash());
  ASSERT_TRUE(receipt) << receipt.error();
  const std::string deleted = ws.read("Home/box.json");

  // Recreating the Plan folder makes its original path occupied.
  ws.write("Home/Plan/new.md", "new");
  auto occupied = restore_section(ws.root(), *receipt);
  ASSERT_FALSE(occupied);
  EXPECT_EQ(occupied.error(),
            "cannot restore " + at("Plan") + " because a new artifact already occupies that path");
  EXPECT_TRUE(fs::exists(trashed("Plan.md")));
  fs::remove_all(box / "Plan");

  // With the folder gone from the Trash, restore refuses and leaves box.json as it was after the
  // delete.
  fs::remove_all(trashed("Plan"));
  auto gone = restore_section(ws.root(), *receipt);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(),
            "some files of this section are no longer in the Trash — it cannot be restored");
  EXPECT_TRUE(fs::exists(trashed("Plan.md")));
  EXPECT_EQ(ws.read("Home/box.json"), deleted);

  // An item that is already back (and gone from the Trash) is left as it is.
  ws.write("Home/Plan/page.md", "put back by hand");
  ASSERT_TRUE(restore_section(ws.root(), *receipt));
  EXPECT_EQ(ws.read("Home/Plan.md"), "legacy");
  EXPECT_EQ(ws.read("Home/Plan.json"), "[]");
  EXPECT_EQ(ws.read("Home/Plan/page.md"), "put back by hand");
  EXPECT_EQ(sections_of(*read_box_document(box)).size(), 3u);
}

// A dangling link at Plan.json passes the pre-move check, but the no-replace move still refuses
// it. Plan.md, moved back earlier, stays restored, while the document and Plan.json's Trash copy
// are unchanged.
TEST_F(DeleteFixture, RestoreNeverReplacesWhatAppearsAtTheOriginalPath) {
  ws.write("Home/Plan.md", "legacy");
  ws.write("Home/Plan.json", "[]");
  auto receipt = delete_section_with(ws.root(), "box-1", "s1", to_trash());
  ASSERT_TRUE(receipt) << receipt.error();
  const std::string deleted = ws.read("Home/box.json");
  // A dangling link passes the existence check, as something arriving just after it would.
  ws.symlink("Home/Plan.json", ws.base() / "missing");
  auto restored = restore_section(ws.root(), *receipt);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error(), "cannot restore " + at("Plan.json") +
                                  " because a new artifact already occupies that path");
  EXPECT_TRUE(fs::is_symlink(box / "Plan.json"));
  EXPECT_EQ(ws.read("Home/Plan.md"), "legacy");  // moved back before, and left there
  EXPECT_TRUE(fs::exists(trashed("Plan.json")));
  EXPECT_EQ(ws.read("Home/box.json"), deleted);
}

// The receipt is pointed at Plan.json through a directory link inside the Trash. Restore refuses
// with ENOTDIR before moving anything, so no item is taken through a link.
TEST_F(DeleteFixture, RestoreTakesNothingThroughALinkInTheTrash) {
  ws.write("Home/Plan.md", "legacy");
  ws.write("Home/Plan.json", "[]");
  auto receipt = delete_section_with(ws.root(), "box-1", "s1", to_trash());
  ASSERT_TRUE(receipt) << receipt.error();
  const std::string deleted = ws.read("Home/box.json");
  // The second item now lies outside, and the receipt leads there through a link in the Trash.
  const fs::path outside = ws.base() / "outside";
  fs::create_directories(outside);
  // rename_noreplace reports success as 0.
  ASSERT_EQ(fsx::rename_noreplace(trashed("Plan.json"), outside / "Plan.json"), 0);
  fs::create_directory_symlink(outside, ws.trash_files() / "outlink");
  receipt->artifacts[1].trashed = trashed("outlink/Plan.json");
  auto restored = restore_section(ws.root(), *receipt);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error(), "cannot restore " + at("Plan.json") + ": " + fsx::os_error(ENOTDIR));
  // Nothing moved, the first item included.
  EXPECT_TRUE(fs::exists(outside / "Plan.json"));
  EXPECT_TRUE(fs::exists(trashed("Plan.md")));
  EXPECT_FALSE(fsx::exists_nofollow(box / "Plan.md"));
  EXPECT_FALSE(fsx::exists_nofollow(box / "Plan.json"));
  EXPECT_EQ(ws.read("Home/box.json"), deleted);
}

// Box lookup comes before the receipt check: with box-1 present the bad section is reported, but
// once the box id is unknown "box not found" wins, even though the section is still invalid.
TEST_F(DeleteFixture, RestoreRefusesReceiptsItCannotUse) {
  SectionDeleteReceipt receipt;
  receipt.box_id = "box-1";
  receipt.section = parsed(R"({"id":7,"name":"Plan"})");
  EXPECT_EQ(restore_section(ws.root(), receipt).error(), "the receipt does not name a section");
  // A section that is not an object is rejected the same way as one with a non-string id.
  receipt.section = parsed(R"(["s1"])");
  EXPECT_EQ(restore_section(ws.root(), receipt).error(), "the receipt does not name a section");
  receipt.box_id = "gone";
  EXPECT_EQ(restore_section(ws.root(), receipt).error(), "box not found: gone");
  EXPECT_EQ(ws.read("Home/box.json"), HOME_BOX);
}

// A "sections" value that is not an array is replaced by a new array holding only the restored
// section. Because defaults were absent, the notes default comes back in the flat array form.
TEST_F(DeleteFixture, RestoreIntoABoxWithoutSectionsArray) {
  auto receipt = delete_section_with(ws.root(), "box-1", "s2", to_trash());
  ASSERT_TRUE(receipt) << receipt.error();
  ws.write("Home/box.json", R"({"id":"box-1","name":"Home","sections":"broken"})");
  ASSERT_TRUE(restore_section(ws.root(), *receipt));
  EXPECT_EQ(*read_box_document(box),
            parsed(R"({"defaultSectionIDs":["notes","s2"],"id":"box-1","name":"Home",)"
                   R"("sections":[{"id":"s2","name":"Ideas","type":"notes"}]})"));
}

// --- Receipt JSON ----------------------------------------------------------------------------

SectionDeleteReceipt sample_receipt() {
  // The section's keys are given unsorted, so the expected text shows serialize writing them
  // sorted.
  SectionDeleteReceipt receipt;
  receipt.box_id = "box-1";
  receipt.section = parsed(R"({"type":"tasks","name":"Plan","id":"s1","createdAt":1.5,"x":[]})");
  receipt.index = 3;
  receipt.default_keys = {"tasks", "custom"};
  receipt.artifacts = {{"/w/Home/Plan.json", "/t/files/Plan.json"},
                       {"/w/Home/Plan", "/t/files/Plan.2"}};
  return receipt;
}

// deserialize reads this node form. The cases below with repeated keys expect a duplicate-field
// error, so this form keeps repeated keys.
json::Node node(std::string_view text) {
  auto value = json::parse_node(text);
  if (!value) throw std::runtime_error(value.error());
  return *value;
}

// Top-level fields come out in a fixed order (boxId, section, index, defaultKeys, artifacts) with
// two-space indentation, while the section object's own keys are sorted. Reading the text back
// must give an equal receipt.
TEST(ReceiptJson, WrittenInKeyOrderAndReadBack) {
  const SectionDeleteReceipt receipt = sample_receipt();
  const std::string text = receipt.serialize();
  EXPECT_EQ(text, R"({
  "boxId": "box-1",
  "section": {
    "createdAt": 1.5,
    "id": "s1",
    "name": "Plan",
    "type": "tasks",
    "x": []
  },
  "index": 3,
  "defaultKeys": [
    "tasks",
    "custom"
  ],
  "artifacts": [
    {
      "original": "/w/Home/Plan.json",
      "trashed": "/t/files/Plan.json"
    },
    {
      "original": "/w/Home/Plan",
      "trashed": "/t/files/Plan.2"
    }
  ]
})");
  auto back = SectionDeleteReceipt::deserialize(node(text));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, receipt);

  std::string nested = "[\n  ";
  // TrashedArtifact::serialize appends to an existing buffer at the given depth. At depth 1 its
  // fields sit four spaces in and its closing brace two spaces in.
  TrashedArtifact{"/a", "/b"}.serialize(nested, 1);
  EXPECT_EQ(nested, "[\n  {\n    \"original\": \"/a\",\n    \"trashed\": \"/b\"\n  }");
}

// Empty vectors are written as [], and a default receipt has index 0.
TEST(ReceiptJson, EmptyListsAndTheArrayForm) {
  SectionDeleteReceipt receipt;
  receipt.box_id = "b";
  receipt.section = parsed(R"({"id":"s"})");
  EXPECT_EQ(receipt.serialize(), R"({
  "boxId": "b",
  "section": {
    "id": "s"
  },
  "index": 0,
  "defaultKeys": [],
  "artifacts": []
})");
  // The array form is positional with five elements, and each artifact may itself be a two-element
  // array or an object in any key order.
  auto from_array = SectionDeleteReceipt::deserialize(node(
      R"(["box-1",{"id":"s1"},2,["notes"],[["/o","/t"],{"trashed":"/t2","original":"/o2"}]])"));
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(from_array->index, 2u);
  EXPECT_EQ(from_array->default_keys, std::vector<std::string>{"notes"});
  EXPECT_EQ(from_array->artifacts, (std::vector<TrashedArtifact>{{"/o", "/t"}, {"/o2", "/t2"}}));

  // Unknown fields, even repeated ones, are ignored, known fields may come in any order, and a
  // null section is accepted.
  auto any_order = SectionDeleteReceipt::deserialize(
      node(R"({"artifacts":[],"extra":1,"extra":2,"defaultKeys":[],"index":0,"section":null,)"
           R"("boxId":"b"})"));
  ASSERT_TRUE(any_order) << any_order.error();
  EXPECT_TRUE(any_order->section.is_null());
}

// Reading is strict about the known fields: each must appear exactly once with the right type. The
// index must be a non-negative integer, and the array form must have exactly five elements. The
// two length cases show that four and six elements produce different messages.
TEST(ReceiptJson, StrictReadingErrors) {
  const std::string good_artifact = R"({"original":"/o","trashed":"/t"})";
  struct Case {
    std::string text, message;
  } cases[] = {
      {R"({"boxId":"b","boxId":"c","section":{},"index":0,"defaultKeys":[],"artifacts":[]})",
       "duplicate field `boxId`"},
      {R"({"boxId":"b","section":{},"defaultKeys":[],"artifacts":[]})", "missing field `index`"},
      {R"({"section":{},"index":0,"defaultKeys":[],"artifacts":[]})", "missing field `boxId`"},
      {R"({"boxId":5,"section":{},"index":0,"defaultKeys":[],"artifacts":[]})",
       "invalid type: integer `5`, expected a string"},
      {R"({"boxId":"b","section":{},"index":-1,"defaultKeys":[],"artifacts":[]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"boxId":"b","section":{},"index":1.5,"defaultKeys":[],"artifacts":[]})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"boxId":"b","section":{},"index":0,"defaultKeys":"tasks","artifacts":[]})",
       "invalid type: string \"tasks\", expected a sequence"},
      {R"({"boxId":"b","section":{},"index":0,"defaultKeys":[null],"artifacts":[]})",
       "invalid type: null, expected a string"},
      {R"({"boxId":"b","section":{},"index":0,"defaultKeys":[],"artifacts":[{"original":"/o"}]})",
       "missing field `trashed`"},
      {R"({"boxId":"b","section":{},"index":0,"defaultKeys":[],"artifacts":[{"original":"/o",)"
       R"("trashed":"/t","trashed":"/u"}]})",
       "duplicate field `trashed`"},
      {R"({"boxId":"b","section":{},"index":0,"defaultKeys":[],"artifacts":[["/o"]]})",
       "invalid length 1, expected struct TrashedArtifact with 2 elements"},
      {R"({"boxId":"b","section":{},"index":0,"defaultKeys":[],"artifacts":["/o"]})",
       "invalid type: string \"/o\", expected struct TrashedArtifact"},
      {R"(["b",{},0,[]])",
       "invalid length 4, expected struct SectionDeleteReceipt with 5 elements"},
      {R"(["b",{},0,[],[],1])", "invalid length 6, expected fewer elements in array"},
      {R"("receipt")", "invalid type: string \"receipt\", expected struct SectionDeleteReceipt"},
  };
  for (const auto& c : cases) {
    auto read = SectionDeleteReceipt::deserialize(node(c.text));
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.message) << c.text;
  }
  // A complete artifact object is accepted on its own, so the artifact failures above come from
  // the bad input alone.
  EXPECT_TRUE(TrashedArtifact::deserialize(node(good_artifact)));
}

// --- Box delete ------------------------------------------------------------------------------

TEST(DeleteBox, MovesTheFolderAway) {
  // The mover is handed the canonical box folder and moves the whole folder, Plan.json included.
  TempWorkspace ws;
  ws.box("Home", "box-1", "Home", {{"s1", "Plan", "tasks"}});
  ws.write("Home/Plan.json", "[]");
  fs::path handed;
  auto moved = delete_box_with(ws.root(), "box-1", [&](const fs::path& p) -> Status {
    handed = p;
    auto landed = trash::trash_item(p);
    if (!landed) return fail(landed.error());
    return {};
  });
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(handed, fs::canonical(ws.root()) / "Home");
  EXPECT_FALSE(ws.exists("Home"));
  EXPECT_TRUE(fs::exists(ws.trash_files() / "Home" / "Plan.json"));
}

// A symlinked box folder is not found as a box, and an empty id is refused before any lookup.
// Neither refusal calls the mover, so calls stays 0.
TEST(DeleteBox, Refusals) {
  TempWorkspace ws;
  ws.box("Kept", "kept", "Kept");
  // A link to a box folder is never a box, so it never reaches the mover.
  ws.write("elsewhere/Away/box.json", R"({"id":"away","name":"Away"})");
  ws.symlink("Away", ws.root() / "elsewhere" / "Away");

  int calls = 0;
  auto fails = [&](const fs::path&) -> Status {
    ++calls;
    return fail("the Trash is full");
  };
  auto stays = [&](const fs::path&) -> Status {
    ++calls;
    return {};
  };
  EXPECT_EQ(delete_box_with(ws.root(), "away", fails).error(), "box not found: away");
  EXPECT_EQ(delete_box_with(ws.root(), "", fails).error(), "box id is empty");
  EXPECT_EQ(calls, 0);
  // A mover failure is passed through with its own message.
  EXPECT_EQ(delete_box_with(ws.root(), "kept", fails).error(), "the Trash is full");
  // A mover that reports success but leaves the folder is still an error, which brings calls to 2.
  EXPECT_EQ(delete_box_with(ws.root(), "kept", stays).error(),
            "box directory still exists after deletion");
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(ws.exists("Kept/box.json"));
  EXPECT_TRUE(ws.exists("elsewhere/Away/box.json"));
  EXPECT_TRUE(fs::is_symlink(ws.root() / "Away"));

  // A workspace root reached through a directory link is refused as a whole.
  TempWorkspace other;
  fs::path link = other.base() / "link";
  fs::create_directory_symlink(other.root(), link);
  EXPECT_EQ(delete_box_with(link, "kept", fails).error(), "workspace is not a safe directory");
}

// Poisoning is permanent for the process, so it is shown in a child process.
TEST(DeleteLock, PoisonedLockRefusesEveryCall) {
  // The child process poisons the lock and calls each entry point once. Section delete and restore
  // report the section lock message and box delete the box one. _exit hands the verdict back
  // without running the child's normal exit handlers.
  EXPECT_EXIT(
      {
        TempWorkspace ws;
        WORKSPACE_MUTATION_LOCK.poison_for_testing();
        auto mover = [](const fs::path& p) -> Result<fs::path> { return p; };
        auto section = delete_section_with(ws.root(), "b", "s", mover);
        auto restore = restore_section(ws.root(), SectionDeleteReceipt{});
        auto box = delete_box_with(ws.root(), "b", [](const fs::path&) -> Status { return {}; });
        bool ok = !section && section.error() == "section mutation lock is poisoned" && !restore &&
                  restore.error() == "section mutation lock is poisoned" && !box &&
                  box.error() == "box mutation lock is poisoned";
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pelloria::workspace
