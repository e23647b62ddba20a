/*
 * Tests the read-only workspace outline and box-folder lookup. outline_readonly lists folders
 * holding a regular box.json in byte order, reads each into a BoxMeta, merges group order from
 * groups.json with the groups boxes use, and records in the process-wide BOX_DIR_HINTS which
 * folder first held each id. root_entries and resolve_box_dir use the hint only to try that folder
 * first. A RootListing captures what the walk read, and a ForEach replaces how documents are
 * visited, so tests can show that order and threads do not change results. Hints persist within
 * the process, hence fresh ids and child processes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/uuid.hpp"
#include "support/workspace_fixture.hpp"
#include "workspace/workspace.hpp"

namespace pelloria::workspace {
namespace {

using pelloria::testing::TempWorkspace;
using List = std::vector<std::string>;

// Box ids unique to one test, so that hints left by other tests in this process do not matter.
std::string fresh_id() {
  // A random v4 uuid, so no two tests share an id in the hint cache.
  return uuid::new_v4();
}

// Records a failure but returns an empty Outline, so a test can keep checking.
Outline listed(const TempWorkspace& ws) {
  auto outline = outline_readonly(ws.root());
  if (!outline) ADD_FAILURE() << outline.error();
  return outline.value_or(Outline{});
}

// Only the display names, in outline order.
List box_names(const Outline& outline) {
  List names;
  for (const auto& box : outline.boxes)
    names.push_back(box.name);
  return names;
}

TEST(Outline, ListsBoxFoldersInByteOrder) {
  TempWorkspace ws;
  // Created out of order, so that the directory's own order cannot pass for sorting.
  for (const char* folder : {"b", "a", "Inbox", "A", "inbox", "_x", "~", "Z"}) {
    // ws.box writes a box.json with the given id and name into the folder.
    ws.box(folder, fresh_id(), folder);
  }
  ws.write("z", "");
  ws.mkdir("empty");
  ws.write(".pelloria/write.lock", "");
  ws.symlink("link", ws.root() / "a");
  ws.mkdir("doclink");
  ws.symlink("doclink/box.json", ws.root() / "a" / "box.json");
  ws.mkdir("docdir/box.json");
  // Byte order puts uppercase before "_", then lowercase, then "~". Left out: the plain file, the
  // empty folder, .pelloria, the symlinked folder, doclink (its box.json is a symlink), docdir
  // (its box.json is a folder), and the folder named exactly "Inbox", though "inbox" is listed.
  EXPECT_EQ(box_names(listed(ws)), (List{"A", "Z", "_x", "a", "b", "inbox", "~"}));
}

TEST(Outline, ReadsBoxFields) {
  TempWorkspace ws;
  ws.write("Plan/box.json",
           R"({"archived":true,"colour":"red","defaultSectionIDs":["tasks","s1"],)"
           R"("group":"","id":"","name":"Plan","sections":[)"
           R"({"createdAt":1.5,"id":"s1","name":"Todo","type":"tasks","hidden":true},)"
           R"({"createdAt":3,"id":7,"name":"Ideas","type":"notes"},)"
           R"({"id":"s3","name":"Web","type":"links","createdAt":"x"},)"
           R"({"id":"s4","name":"F1","type":"files"},{"id":"s5","name":"F2","type":7},)"
           R"({"id":"s6","name":"F3"},{"id":"s7","name":"F4","type":"Tasks"},)"
           R"({"id":"s8"},{"id":"s9","name":5},"x",{"id":"s1","name":"Todo"}]})");
  // Expected per section: a non-string createdAt is dropped and an integer becomes 3.0. A
  // non-string id is replaced by the name ("Ideas"). A missing, non-string, unknown or capitalised
  // type reads as drop. Entries without a string name (s8, s9) and the non-object "x" are skipped,
  // while the duplicate s1 is kept. An empty id and an empty group are kept as given, and "" is
  // listed as a group.
  Outline outline = listed(ws);
  ASSERT_EQ(outline.boxes.size(), 1u);
  const BoxMeta& box = outline.boxes[0];
  EXPECT_EQ(box.id, "");
  EXPECT_EQ(box.name, "Plan");
  EXPECT_EQ(box.group, std::optional<std::string>(""));
  EXPECT_TRUE(box.archived);
  EXPECT_FALSE(box.damaged);
  EXPECT_EQ(box.default_keys, (std::map<std::string, std::string>{{"tasks", "s1"}}));
  struct Want {
    std::string id, name, kind;
    bool hidden;
    std::optional<double> created_at;
  };
  const Want want[] = {
      {"s1", "Todo", "tasks", true, 1.5}, {"Ideas", "Ideas", "notes", false, 3.0},
      {"s3", "Web", "links", false, {}},  {"s4", "F1", "drop", false, {}},
      {"s5", "F2", "drop", false, {}},    {"s6", "F3", "drop", false, {}},
      {"s7", "F4", "drop", false, {}},    {"s1", "Todo", "drop", false, {}},
  };
  ASSERT_EQ(box.sections.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const Section& s = box.sections[i];
    EXPECT_EQ(s.id, want[i].id) << i;
    EXPECT_EQ(s.name, want[i].name) << i;
    EXPECT_EQ(s.kind, want[i].kind) << i;
    EXPECT_EQ(s.hidden, want[i].hidden) << i;
    EXPECT_EQ(s.created_at, want[i].created_at) << i;
  }
  EXPECT_EQ(outline.groups, List{""});
}

// A document that is null, an array, unparseable or not UTF-8 makes a damaged box: named and
// identified by its folder, with nothing else read. A folder name that is not UTF-8 shows U+FFFD,
// the bytes EF BF BD.
TEST(Outline, DamagedBoxes) {
  TempWorkspace ws;
  ws.write("null/box.json", "null");
  ws.write("array/box.json", R"([{"id":"x"}])");
  ws.write("invalid/box.json", R"({"name":)");
  ws.write("latin1/box.json", "{\"name\":\"caf\xe9\"}");
  ws.write("bad\xff/box.json", "7");
  ws.write("numname/box.json",
           R"({"id":"n1","name":5,"group":"G","archived":true,"sections":[{"name":"S"}],)"
           R"("defaultSectionIDs":{"drop":"S"}})");
  ws.write("noname/box.json", R"({"id":"n2"})");
  ws.write("emptyname/box.json", R"({"id":"n3","name":""})");
  ws.write("archived/box.json", R"({"id":"n4","name":"A","archived":"true"})");
  Outline outline = listed(ws);
  std::map<std::string, BoxMeta> by_id;
  for (const auto& box : outline.boxes)
    by_id[box.id] = box;
  for (const char* folder : {"null", "array", "invalid", "latin1", "bad\xef\xbf\xbd"}) {
    ASSERT_TRUE(by_id.contains(folder)) << folder;
    const BoxMeta& box = by_id[folder];
    EXPECT_EQ(box.name, folder);
    EXPECT_TRUE(box.damaged);
    EXPECT_TRUE(box.sections.empty());
    EXPECT_FALSE(box.group);
    EXPECT_FALSE(box.archived);
  }
  // A non-string name falls back to the folder name and marks the box damaged, yet group,
  // archived, sections and defaults are still read. A section with no id takes its name "S" as id.
  const BoxMeta& numname = by_id["n1"];
  EXPECT_EQ(numname.name, "numname");
  EXPECT_TRUE(numname.damaged);
  EXPECT_EQ(numname.group, std::optional<std::string>("G"));
  EXPECT_TRUE(numname.archived);
  ASSERT_EQ(numname.sections.size(), 1u);
  EXPECT_EQ(numname.sections[0].id, "S");
  EXPECT_EQ(numname.default_keys, (std::map<std::string, std::string>{{"drop", "S"}}));
  // A missing name marks the box damaged, an empty name takes the folder name without damage, and
  // archived counts only as boolean true.
  EXPECT_TRUE(by_id["n2"].damaged);
  EXPECT_EQ(by_id["n3"].name, "emptyname");
  EXPECT_FALSE(by_id["n3"].damaged);
  EXPECT_FALSE(by_id["n4"].archived);
  EXPECT_EQ(outline.groups, List{"G"});
}

TEST(Outline, GroupOrder) {
  struct Case {
    const char* index;  // nullptr: no groups.json
    List groups;
  };
  // Index entries come first, with duplicates kept and empty strings dropped, even groups no box
  // uses ("C"). Then each box group absent from the index is appended in walk order, B before A.
  // Non-string groups are ignored. Comparison is by bytes, so "a" does not cover "A". "groups"
  // counts only when "order" is missing.
  const Case cases[] = {
      {R"({"order":["A","A"]})", {"A", "A", "B"}},
      {R"({"order":["C","","B"],"groups":["X"]})", {"C", "B", "A"}},
      {R"({"groups":["a"]})", {"a", "B", "A"}},
      {R"(["B"])", {"B", "A"}},
      {"3", {"B", "A"}},
      {R"({"order":"A"})", {"B", "A"}},
      {nullptr, {"B", "A"}},
  };
  for (const auto& c : cases) {
    TempWorkspace ws;
    ws.write("1/box.json", R"({"name":"1","group":"B"})");
    ws.write("2/box.json", R"({"name":"2","group":"A"})");
    ws.write("3/box.json", R"({"name":"3","group":"B"})");
    ws.write("4/box.json", R"({"name":"4","group":7})");
    if (c.index != nullptr) ws.write("groups.json", c.index);
    EXPECT_EQ(listed(ws).groups, c.groups) << (c.index ? c.index : "(none)");
  }
}

// Unlike read_group_index_order, the listing fails when the index is a directory, is not UTF-8, or
// does not parse, and the message names the path.
TEST(Outline, GroupIndexFailuresFailTheListing) {
  TempWorkspace ws;
  ws.box("B", fresh_id(), "B");
  std::string path = (ws.root() / "groups.json").string();
  ws.mkdir("groups.json");
  EXPECT_EQ(outline_readonly(ws.root()).error(),
            "cannot read the group index at " + path + ": Is a directory (os error 21)");
  fs::remove(ws.root() / "groups.json");
  ws.write("groups.json", "{\"order\":[\"\xff\"]}");
  EXPECT_EQ(outline_readonly(ws.root()).error(),
            "cannot read the group index at " + path + ": stream did not contain valid UTF-8");
  // This write replaces the file holding the non-UTF-8 bytes.
  ws.write("groups.json", "not json");
  auto failed = outline_readonly(ws.root());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("cannot parse the group index at " + path + ": "))
      << failed.error();
}

TEST(Outline, UnreadableRoot) {
  TempWorkspace ws;
  fs::path gone = ws.root() / "gone";
  // The message names the root path.
  EXPECT_EQ(outline_readonly(gone).error(), "cannot read the workspace folder at " + gone.string() +
                                                ": No such file or directory (os error 2)");
}

TEST(Outline, DuplicateIdsListBothAndHintTheFirst) {
  TempWorkspace ws;
  std::string id = fresh_id();
  // Both folders carry the same id. The walk reaches a-first first, so the hint points there even
  // though b-second was created first.
  ws.box("b-second", id, "Second");
  ws.box("a-first", id, "First");
  ws.box("c-other", fresh_id(), "Other");
  Outline outline = listed(ws);
  EXPECT_EQ(box_names(outline), (List{"First", "Second", "Other"}));
  EXPECT_EQ(BOX_DIR_HINTS.lookup(id), std::optional<std::string>("a-first"));
  EXPECT_EQ(resolve_box_dir(ws.root(), id).value(), ws.root() / "a-first");

  // A later listing that sees the id elsewhere first moves the hint.
  fs::remove_all(ws.root() / "a-first");
  // The listing runs again after the removal, now reaching b-second first.
  listed(ws);
  EXPECT_EQ(BOX_DIR_HINTS.lookup(id), std::optional<std::string>("b-second"));
}

// The box documents may be read in any order and on any threads: the boxes, the documents kept
// for the call's section reads and the hint of a repeated id come out as a plain walk gives them.
TEST(Outline, DocumentsReadInAnyOrderListAsThePlainWalk) {
  // Boxes 03, 13, 23 and 33 share one id. box-05 holds broken JSON, box-06's document is a folder,
  // and Inbox and a loose file add odd entries.
  TempWorkspace ws;
  const std::string id = fresh_id();
  for (int i = 0; i < 40; ++i)
    ws.box(fmt::format("box-{:02}", i), i % 10 == 3 ? id : fresh_id(), fmt::format("Box {}", i));
  ws.write("box-05/box.json", "{");
  fs::remove(ws.root() / "box-06/box.json");
  ws.mkdir("box-06/box.json");
  ws.write("Inbox/box.json", R"({"id":"i","name":"I"})");
  ws.write("loose", "");

  RootListing plain;
  // The default for_each gives the reference results and listing.
  auto walk = outline_readonly(ws.root(), plain);
  ASSERT_TRUE(walk) << walk.error();
  // Visits indices from count−1 down to 0, so box-33 is read before box-03.
  const auto reversed = [](std::size_t count, const std::function<void(std::size_t)>& work) {
    for (std::size_t i = count; i-- > 0;)
      work(i);
  };
  // Four threads each take every fourth index. The jthreads join when the vector is destroyed, so
  // all work is finished when this lambda returns.
  const auto threaded = [](std::size_t count, const std::function<void(std::size_t)>& work) {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (std::size_t i = t; i < count; i += 4)
          work(i);
      });
    }
  };
  // Kept documents match the plain walk field by field, and the hint is still box-03, the first in
  // walk order, not the first one read.
  for (const ForEach& for_each : {ForEach(reversed), ForEach(threaded)}) {
    RootListing listing;
    auto read = outline_readonly(ws.root(), listing, for_each);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(box_names(*read), box_names(*walk));
    EXPECT_EQ(read->groups, walk->groups);
    EXPECT_EQ(listing.first_folder, plain.first_folder);
    ASSERT_EQ(listing.documents.size(), plain.documents.size());
    for (std::size_t i = 0; i < listing.documents.size(); ++i) {
      SCOPED_TRACE(listing.entries[i].name);
      EXPECT_EQ(listing.documents[i].read, plain.documents[i].read);
      EXPECT_EQ(listing.documents[i].regular, plain.documents[i].regular);
      EXPECT_EQ(listing.documents[i].bytes, plain.documents[i].bytes);
      EXPECT_EQ(listing.documents[i].view, plain.documents[i].view);
    }
    EXPECT_EQ(BOX_DIR_HINTS.lookup(id), std::optional<std::string>("box-03"));
  }
  // What the listing kept of the odd entries: a broken document, no document, the Inbox (not
  // read: never a box), a file.
  const auto at = [&](std::string_view name) -> const ListedDocument& {
    for (std::size_t i = 0; i < plain.entries.size(); ++i) {
      if (plain.entries[i].name == name) return plain.documents[i];
    }
    ADD_FAILURE() << name;
    // Returned only after a recorded failure, so that the caller holds a valid reference.
    return plain.documents.front();
  };
  // box-05 is a regular file whose bytes were kept but did not parse into a view. box-06 was tried
  // but is not a regular file. Inbox and the loose file were never read, and box-07 parsed.
  EXPECT_TRUE(at("box-05").regular);
  EXPECT_EQ(at("box-05").bytes, std::optional<std::string>("{"));
  EXPECT_EQ(at("box-05").view, std::nullopt);
  EXPECT_TRUE(at("box-06").read);
  EXPECT_FALSE(at("box-06").regular);
  EXPECT_FALSE(at("Inbox").read);
  EXPECT_FALSE(at("loose").read);
  EXPECT_NE(at("box-07").view, std::nullopt);
}

TEST(RootEntries, SortedWithTheHintedFolderFirst) {
  TempWorkspace ws;
  std::string id = fresh_id();
  ws.box("m", fresh_id(), "M");
  ws.box("z", id, "Z");
  ws.write("a.txt", "");
  auto names = [&] {
    List out;
    // Entries are sorted by bytes, except that the folder hinted for id goes first.
    auto entries = root_entries(ws.root(), id);
    for (const auto& e : entries.value())
      out.push_back(e.name);
    return out;
  };
  EXPECT_EQ(names(), (List{"a.txt", "m", "z"}));
  // The listing records z as the hint for id, moving it to the front.
  listed(ws);
  EXPECT_EQ(names(), (List{"z", "a.txt", "m"}));
  // This function returns a raw errno, not a message.
  EXPECT_EQ(root_entries(ws.root() / "gone", id).error(), ENOENT);
}

TEST(ResolveBoxDir, FindsFoldersByDocumentId) {
  TempWorkspace ws;
  std::string id = fresh_id();
  ws.box("Plan", id, "Plan");
  ws.write("Inbox/box.json", R"({"id":"inbox-id","name":"Inbox"})");
  ws.write("noid/box.json", R"({"name":"x","id":4})");
  ws.write("arr/box.json", R"([1,2])");
  ws.write("broken/box.json", R"({"id":"broken-id",)");
  ws.symlink("linked", ws.root() / "Plan");
  ws.mkdir("nodoc");

  // Lookup matches a string "id" in a document. A folder whose document has no string id (numeric
  // id or an array) is found by its folder name instead. An unparseable document, a symlinked
  // folder and a folder without box.json are never found, not even by folder name.
  EXPECT_EQ(resolve_box_dir(ws.root(), id).value(), ws.root() / "Plan");
  EXPECT_EQ(resolve_box_dir(ws.root(), "inbox-id").value(), ws.root() / "Inbox");
  EXPECT_EQ(resolve_box_dir(ws.root(), "noid").value(), ws.root() / "noid");
  EXPECT_EQ(resolve_box_dir(ws.root(), "arr").value(), ws.root() / "arr");
  EXPECT_EQ(resolve_box_dir(ws.root(), "broken-id").error(), "box not found: broken-id");
  EXPECT_EQ(resolve_box_dir(ws.root(), "broken").error(), "box not found: broken");
  EXPECT_EQ(resolve_box_dir(ws.root(), "linked").error(), "box not found: linked");
  EXPECT_EQ(resolve_box_dir(ws.root(), "nodoc").error(), "box not found: nodoc");
  EXPECT_EQ(resolve_box_dir(ws.root(), "").error(), "box id is empty");
  EXPECT_EQ(resolve_box_dir(ws.root() / "gone", id).error(),
            "cannot read workspace: No such file or directory (os error 2)");

  // The listing shows the unparseable box as damaged, the lookup does not find it.
  Outline outline = listed(ws);
  bool shown = false;
  for (const auto& box : outline.boxes)
    shown |= box.id == "broken" && box.damaged;
  EXPECT_TRUE(shown);
}

TEST(ResolveBoxDir, WrongHintOnlyChangesTheOrder) {
  TempWorkspace ws;
  std::string id = fresh_id();
  ws.box("a", fresh_id(), "A");
  ws.box("b", id, "B");
  // A hint at a folder with another id, or at a missing one, only changes search order; the ids
  // still decide, so b is found.
  BOX_DIR_HINTS.record(id, "a");
  EXPECT_EQ(resolve_box_dir(ws.root(), id).value(), ws.root() / "b");
  BOX_DIR_HINTS.record(id, "missing");
  EXPECT_EQ(resolve_box_dir(ws.root(), id).value(), ws.root() / "b");
}

TEST(CanonicalRoot, RefusesLinksAndNonFolders) {
  TempWorkspace ws;
  fs::path real = ws.base() / "real";
  fs::create_directories(real / "inner");
  // ".." inside the path is resolved to the real directory.
  EXPECT_EQ(canonical_workspace_root(real / "inner" / ".." / "inner").value(), real / "inner");
  fs::create_directory_symlink(real, ws.base() / "link");
  // Refused because the final component is a symlink.
  EXPECT_EQ(canonical_workspace_root(ws.base() / "link").error(),
            "workspace is not a safe directory");
  // A link above the root is resolved, not refused.
  EXPECT_EQ(canonical_workspace_root(ws.base() / "link" / "inner").value(), real / "inner");
  ws.write("file", "");
  // Refused because the path is a regular file, not a directory.
  EXPECT_EQ(canonical_workspace_root(ws.root() / "file").error(),
            "workspace is not a safe directory");
  EXPECT_EQ(canonical_workspace_root(ws.base() / "gone").error(),
            "cannot inspect workspace: No such file or directory (os error 2)");
}

// The cache and its lock are process-wide; these run in a child process.
TEST(BoxDirHintsCache, EmptiedWhenFull) {
  // The lambda's return value becomes the child's exit code. It fills the cache to LIMIT, then
  // checks that recording an id already present neither grows nor empties it. A listing that
  // records new-id into the full cache empties it first, leaving one hint.
  EXPECT_EXIT(_exit([] {
                TempWorkspace ws;
                // Earlier tests in this process may have left hints: fill up from wherever it
                // stands.
                std::size_t i = 0;
                do {
                  // Ids are numbered from 0 until the cache reports LIMIT, whatever it already
                  // held.
                  BOX_DIR_HINTS.record("id-" + std::to_string(i++), "f");
                } while (BOX_DIR_HINTS.size_for_testing() != BoxDirHints::LIMIT);
                bool ok = true;
                BOX_DIR_HINTS.record("id-" + std::to_string(i - 1),
                                     "g");  // a known id does not empty it
                ok = ok && BOX_DIR_HINTS.size_for_testing() == BoxDirHints::LIMIT;
                ws.box("new", "new-id", "New");
                ok = ok && outline_readonly(ws.root()).has_value();
                ok = ok && BOX_DIR_HINTS.size_for_testing() == 1u;
                ok = ok && BOX_DIR_HINTS.lookup("new-id") == std::optional<std::string>("new");
                return ok ? 0 : 1;
              }()),
              ::testing::ExitedWithCode(0), "");
}

TEST(BoxDirHintsCache, PoisonedLockIsNeverAnError) {
  // With the cache's lock poisoned, hints are simply not used. The listing still succeeds,
  // root_entries falls back to plain order (a before the hinted b), and resolve_box_dir still
  // finds b by scanning.
  EXPECT_EXIT(_exit([] {
                TempWorkspace ws;
                ws.box("b", "id-b", "B");
                ws.box("a", "id-a", "A");
                BOX_DIR_HINTS.record("id-b", "b");
                BOX_DIR_HINTS.poison_for_testing();
                auto outline = outline_readonly(ws.root());
                bool ok = outline && outline->boxes.size() == 2;
                auto entries = root_entries(ws.root(), "id-b");
                ok = ok && entries && entries->front().name == "a";
                ok = ok && resolve_box_dir(ws.root(), "id-b") == ws.root() / "b";
                return ok ? 0 : 1;
              }()),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pelloria::workspace
