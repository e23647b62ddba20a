/*
 * Tests the undo journal, a folder under the workspace's hidden folder where each undo becomes one
 * JSON file named by its id, next to a ".clock" file that holds the last time handed out. record
 * stamps a strictly increasing microsecond time, prunes old files and writes the entry, while
 * write stores an entry built by the caller. load and list read entries back and hide those past
 * the age limit and anything unreadable. The Journal fixture gives a temporary workspace, a
 * recorder with a pinned clock and a way to back-date files. JournalLinks adds an outside folder
 * that symbolic links planted at the journal's own paths must leave untouched.
 */
#include "undo/undo.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/fsx.hpp"
#include "base/json.hpp"
#include "links/links.hpp"
#include "support/planted.hpp"
#include "support/unwritable.hpp"
#include "support/workspace_fixture.hpp"
#include "tasks/tasks.hpp"
#include "workspace/delete.hpp"

namespace pelloria::undo {
namespace {

using namespace std::chrono_literals;
using testing::TempWorkspace;

// The tests' "now": the start of the current second, so that files written for real are of the
// same age.
const clock::SystemTime T0 = std::chrono::floor<std::chrono::seconds>(clock::system_now());
// Expected times are built from this by adding offsets. For example, a second entry in the same
// microsecond expects T0_US + 1, and a record one second later expects T0_US + 1'000'000.
const std::int64_t T0_US = unix_micros(T0);

// The returned clock reports t on every call, so a test sees the same "now" however long it runs.
clock::Now at(clock::SystemTime t) {
  return [t] { return t; };
}

// A box-kind undo record whose id can be changed. Its encoding appears verbatim under "undo" in
// EntryBytesNestTheRecord.
agent_write::Undo box_undo(std::string id = "box-1") {
  return agent_write::Undo{agent_write::Undo::Box{std::move(id), "/w/Home", "/t/files/Home"}};
}

// Builds an entry in memory without going through record, so a test can choose any id and time,
// including bad ids and extreme times. undone_at_us is left empty, so encode writes no undoneAtUs
// key.
Entry sample(std::string id, std::int64_t at_us) {
  return Entry{.id = std::move(id),
               .at_us = at_us,
               .client = "claude",
               .summary = "deleted box \"Home\" with 1 section (empty)",
               .box_name = "Home",
               .undone_at_us = std::nullopt,
               .undo = box_undo()};
}

class Journal : public ::testing::Test {
 protected:
  TempWorkspace ws;
  // The journal folder inside the fixture's fresh workspace root.
  fs::path dir() const { return ws.root() / ".pelloria" / "undo"; }

  // Records through the public path with the clock pinned to t. On failure it reports the error
  // and returns an empty string, so later loads fail instead of the test crashing.
  std::string record_at(clock::SystemTime t, std::string summary = "s") {
    auto id = record(ws.root(), "client", std::move(summary), "Home", box_undo(), at(t));
    EXPECT_TRUE(id.has_value()) << id.error();
    return id.value_or("");
  }
  // Sets both the access and the modification time to t with nanosecond precision, and does not
  // follow a symbolic link. The split works like this: 1'500'000'000 ns gives tv_sec 1 and tv_nsec
  // 500'000'000.
  void set_mtime(const fs::path& path, clock::SystemTime t) {
    const auto ns = clock::unix_nanos(t);
    struct timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000},
                                {ns / 1'000'000'000, ns % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }
  // Sorted names, hidden ones included, so the comparisons do not depend on directory order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir()))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// A valid id is "u" followed by exactly eight lowercase hex digits. Each case varies one part: the
// case of the prefix or the digits, lengths 7 and 9, a non-hex letter, an empty id, and a path
// that climbs out of the folder.
TEST(UndoJournal, ValidIds) {
  struct Case {
    std::string_view id;
    bool valid;
  };
  for (const auto& c : std::vector<Case>{{"u0123abcd", true},
                                         {"uffffffff", true},
                                         {"u0123ABCD", false},
                                         {"u0123abc", false},
                                         {"u0123abcde", false},
                                         {"x0123abcd", false},
                                         {"U0123abcd", false},
                                         {"u0123abcg", false},
                                         {"", false},
                                         {"../../abc", false}}) {
    EXPECT_EQ(valid_id(c.id), c.valid) << c.id;
  }
}

TEST(UndoJournal, EntryBytesNestTheRecord) {
  // The time -5 shows that negative times are written as plain integers. The client string checks
  // that quotes and newlines are escaped.
  Entry entry = sample("u0123abcd", -5);
  entry.client = "a \"b\"\n";
  const std::string expected = R"J({
  "id": "u0123abcd",
  "atUs": -5,
  "client": "a \"b\"\n",
  "summary": "deleted box \"Home\" with 1 section (empty)",
  "boxName": "Home",
  "undo": {
    "kind": "box",
    "box_id": "box-1",
    "original": "/w/Home",
    "trashed": "/t/files/Home"
  }
})J";
  EXPECT_EQ(encode(entry), expected);
  // The largest int64 must be written digit for digit. Once undone_at_us is set, undoneAtUs
  // appears between boxName and undo.
  entry.undone_at_us = 9223372036854775807;
  const std::string undone = encode(entry);
  EXPECT_NE(undone.find("  \"boxName\": \"Home\",\n  \"undoneAtUs\": 9223372036854775807,\n  "
                        "\"undo\": {"),
            std::string::npos)
      << undone;
  auto back = decode(undone);
  ASSERT_TRUE(back.has_value()) << back.error();
  // Encoding the decoded entry gives the same bytes, so decode keeps every field that encode
  // writes.
  EXPECT_EQ(encode(*back), undone);
}

// decode accepts keys in any order, a null undoneAtUs, unknown keys (even repeated ones) and
// trailing white space. It refuses a repeated known key, a time that is not an int64 integer,
// trailing text, a missing key, the array form and an undo of unknown kind.
TEST(UndoJournal, StrictReader) {
  const std::string undo = R"({"kind": "box", "box_id": "b", "original": "/o", "trashed": "/t"})";
  // Builds an entry with `extra` inserted after boxName and `at` as the raw atUs token, so each
  // case differs from the plain document in one place.
  const auto doc = [&](std::string_view extra, std::string_view at = "5") {
    return fmt::format(R"({{"id": "u0123abcd", "atUs": {}, "client": "", "summary": "s",)"
                       R"( "boxName": "B"{}, "undo": {}}})",
                       at, extra, undo);
  };
  struct Case {
    std::string name;
    std::string text;
    bool readable;
  };
  // 9223372036854775808 is one past INT64_MAX. In "refused record", the quoted token "box" matches
  // only the undo kind, because the key "boxName" continues past "box"; so only the kind changes.
  const std::vector<Case> cases = {
      {"plain", doc(""), true},
      {"keys in another order",
       R"({"undo": )" + undo +
           R"(, "boxName": "B", "summary": "s", "client": "", "atUs": 5, "id": "u0123abcd"})",
       true},
      {"null undone", doc(R"(, "undoneAtUs": null)"), true},
      {"unknown key", doc(R"(, "extra": [1, 2], "extra": 3)"), true},
      {"trailing white space", doc("") + " \n", true},
      {"repeated key", doc(R"(, "summary": "again")"), false},
      {"fraction", doc("", "5.0"), false},
      {"beyond 64 bits", doc("", "9223372036854775808"), false},
      {"far beyond 64 bits", doc("", "123456789012345678901234567890"), false},
      {"string time", doc("", "\"5\""), false},
      {"fraction undone", doc(R"(, "undoneAtUs": 1.5)"), false},
      {"trailing text", doc("") + " x", false},
      {"missing key",
       R"({"id": "u0123abcd", "atUs": 5, "client": "", "summary": "s", "undo": )" + undo + "}",
       false},
      {"array form", R"(["u0123abcd", 5, "", "s", "B", null, )" + undo + "]", false},
      {"refused record", doc("").replace(doc("").find("\"box\""), 5, std::string("\"bag\"")),
       false},
  };
  for (const auto& c : cases) {
    auto read = decode(c.text);
    EXPECT_EQ(read.has_value(), c.readable) << c.name << ": " << c.text;
  }
}

// The second record in the same microsecond gets a time one past the first, and .clock holds the
// last time given. list returns the newest entry first, so second comes before first.
TEST_F(Journal, EntriesInOneMicrosecondGetIncreasingTimes) {
  const std::string first = record_at(T0);
  const std::string second = record_at(T0);
  ASSERT_NE(first, second);
  EXPECT_EQ(load(ws.root(), first, at(T0))->at_us, T0_US);
  EXPECT_EQ(load(ws.root(), second, at(T0))->at_us, T0_US + 1);
  EXPECT_EQ(ws.read(".pelloria/undo/.clock"), std::to_string(T0_US + 1));
  auto listed = list(ws.root(), at(T0));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, second);
  EXPECT_EQ(listed[1].id, first);
  // The entry file is the encoded entry, nothing more.
  EXPECT_EQ(ws.read(".pelloria/undo/" + first + ".json"), encode(*load(ws.root(), first, at(T0))));
}

// A .clock value counts only when it parses as a number, possibly with white space and a plus sign
// around it, and is at most CLOCK_AHEAD_LIMIT_US ahead of now. The new time is then the larger of
// now and clock + 1. Otherwise the new time is now. The result is written back to .clock.
TEST_F(Journal, ClockFileRules) {
  struct Case {
    std::string name;
    std::string clock;  // empty name of a case: no clock file at all
    std::int64_t expected;
  };
  // Worked numbers: a clock of T0_US + day gives T0_US + day + 1, but T0_US + day + 1 is past the
  // limit and gives T0_US. A clock of T0_US gives T0_US + 1, while T0_US - 10 loses to now.
  const std::int64_t day = CLOCK_AHEAD_LIMIT_US;
  const std::vector<Case> cases = {
      {"an hour ahead", std::to_string(T0_US + 3'600'000'000), T0_US + 3'600'000'001},
      {"exactly a day ahead", std::to_string(T0_US + day), T0_US + day + 1},
      {"more than a day ahead", std::to_string(T0_US + day + 1), T0_US},
      {"at the 64-bit limit", "9223372036854775807", T0_US},
      {"behind", std::to_string(T0_US - 10), T0_US},
      {"just behind", " +" + std::to_string(T0_US) + "\n", T0_US + 1},
      {"not a number", "soon", T0_US},
      {"a sign alone", "+", T0_US},
      {"two signs", "+-5", T0_US},
      {"empty", "", T0_US},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites .clock first, so no case carries a value over from the one before.
    ws.write(".pelloria/undo/.clock", c.clock);
    const std::string id = record_at(T0);
    auto entry = load(ws.root(), id, at(T0));
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->at_us, c.expected);
    EXPECT_EQ(ws.read(".pelloria/undo/.clock"), std::to_string(c.expected));
  }
}

// An entry whose at_us is exactly MAX_AGE_US before now is still shown, and one microsecond older
// is hidden. INT64_MIN counts as too old. list puts the future entry first, as the newest.
TEST_F(Journal, ShownForThirtyDaysByItsTime) {
  ASSERT_TRUE(prepare(ws.root()).has_value());
  ASSERT_TRUE(write(ws.root(), sample("u00000001", T0_US - MAX_AGE_US)).has_value());
  ASSERT_TRUE(write(ws.root(), sample("u00000002", T0_US - MAX_AGE_US - 1)).has_value());
  // A time in the future is never too old, however far.
  ASSERT_TRUE(write(ws.root(), sample("u00000003", INT64_MAX)).has_value());
  ASSERT_TRUE(write(ws.root(), sample("u00000004", INT64_MIN)).has_value());
  EXPECT_TRUE(load(ws.root(), "u00000001", at(T0)).has_value());
  EXPECT_FALSE(load(ws.root(), "u00000002", at(T0)).has_value());
  EXPECT_TRUE(load(ws.root(), "u00000003", at(T0)).has_value());
  EXPECT_FALSE(load(ws.root(), "u00000004", at(T0)).has_value());
  auto listed = list(ws.root(), at(T0));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, "u00000003");
  EXPECT_EQ(listed[1].id, "u00000001");
}

// Recording prunes every file whose modification time is past MAX_AGE_SECONDS, foreign files and
// stray temporaries as well as entries. It spares .clock and folders, however old they are. The
// boundary is inclusive: exactly the limit survives, and 1ns more is removed. A future
// modification time is kept.
TEST_F(Journal, PruneByModificationTime) {
  const std::string kept = record_at(T0);
  const std::string old = record_at(T0);
  ws.write(".pelloria/undo/.u00000009.json.tmp", "stray");
  ws.write(".pelloria/undo/notes.txt", "foreign");
  ws.write(".pelloria/undo/young.txt", "foreign");
  ws.mkdir(".pelloria/undo/old-folder");
  const auto limit = std::chrono::seconds(MAX_AGE_SECONDS);
  set_mtime(dir() / (kept + ".json"), T0 - limit);
  set_mtime(dir() / (old + ".json"), T0 - limit - 1ns);
  set_mtime(dir() / ".u00000009.json.tmp", T0 - limit - 1s);
  set_mtime(dir() / "notes.txt", T0 - limit - 1s);
  set_mtime(dir() / "young.txt", T0 + 1000h);
  set_mtime(dir() / ".clock", T0 - limit * 10);
  set_mtime(dir() / "old-folder", T0 - limit * 10);
  // This record runs after the times are set, so it is the one that prunes.
  const std::string fresh = record_at(T0);
  const auto left = names();
  EXPECT_EQ(std::set<std::string>(left.begin(), left.end()),
            (std::set<std::string>{".clock", fresh + ".json", kept + ".json", "old-folder",
                                   "young.txt"}));
}

// Before writing, record removes the entries with the oldest modification time until at most 2000
// are left. The first record finds 2000, removes none, and leaves 2001. The second finds 2001,
// removes only u00000000, and again leaves 2001.
TEST_F(Journal, AtMostTwoThousandOldEntriesBeforeANewOne) {
  ASSERT_TRUE(prepare(ws.root()).has_value());
  for (int i = 0; i < 2000; ++i) {
    // File i is given the modification time T0 - (2000 - i) s, so u00000000 is the oldest.
    const fs::path file = ws.write(fmt::format(".pelloria/undo/u{:08x}.json", i), "{}");
    set_mtime(file, T0 - std::chrono::seconds(2000 - i));
  }
  // Other names do not count against the limit.
  ws.write(".pelloria/undo/u0000000G.json", "{}");
  const std::string first = record_at(T0);
  EXPECT_EQ(names().size(), 2003u);  // 2001 entries, the other name, .clock
  EXPECT_TRUE(ws.exists(".pelloria/undo/u00000000.json"));
  const std::string second = record_at(T0);
  EXPECT_EQ(names().size(), 2003u);
  EXPECT_FALSE(ws.exists(".pelloria/undo/u00000000.json"));
  EXPECT_TRUE(ws.exists(".pelloria/undo/u00000001.json"));
  EXPECT_TRUE(ws.exists(".pelloria/undo/" + first + ".json"));
  EXPECT_TRUE(ws.exists(".pelloria/undo/" + second + ".json"));
}

// list and load skip each of these: broken JSON, text after a valid entry, a wrong extension, an
// uppercase prefix, a temporary name, and a folder named like an entry. The one good entry is
// still listed.
TEST_F(Journal, UnreadableEntriesAreSkipped) {
  const std::string good = record_at(T0);
  ws.write(".pelloria/undo/u11111111.json", "{not json");
  ws.write(".pelloria/undo/u22222222.json", encode(sample("u22222222", T0_US)) + "x");
  ws.write(".pelloria/undo/u33333333.txt", encode(sample("u33333333", T0_US)));
  ws.write(".pelloria/undo/U44444444.json", encode(sample("U44444444", T0_US)));
  ws.write(".pelloria/undo/.u55555555.json.tmp", encode(sample("u55555555", T0_US)));
  ws.mkdir(".pelloria/undo/u66666666.json");
  auto listed = list(ws.root(), at(T0));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, good);
  for (std::string id : {"u11111111", "u22222222", "u33333333", "u55555555", "u66666666"}) {
    EXPECT_FALSE(load(ws.root(), id, at(T0)).has_value()) << id;
  }
}

// list reports the id stored inside the file. load fails both by the file name, because the inner
// id differs, and by the inner id, because no file has that name.
TEST_F(Journal, InnerIdDecides) {
  ASSERT_TRUE(prepare(ws.root()).has_value());
  ws.write(".pelloria/undo/u0000000a.json", encode(sample("u0000000b", T0_US)));
  auto listed = list(ws.root(), at(T0));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, "u0000000b");
  EXPECT_FALSE(load(ws.root(), "u0000000a", at(T0)).has_value());
  EXPECT_FALSE(load(ws.root(), "u0000000b", at(T0)).has_value());
}

// Readers that find no folder return empty results and create nothing. prepare creates the folder
// and can be called again without error.
TEST_F(Journal, ReadingNeverCreatesTheFolder) {
  EXPECT_TRUE(list(ws.root()).empty());
  EXPECT_FALSE(load(ws.root(), "u0123abcd").has_value());
  EXPECT_FALSE(ws.exists(".pelloria"));
  ASSERT_TRUE(prepare(ws.root()).has_value());
  ASSERT_TRUE(prepare(ws.root()).has_value());
  EXPECT_TRUE(list(ws.root()).empty());
}

// Writing an existing id replaces its file, and no temporary file is left beside it afterwards.
TEST_F(Journal, UndoneMarkRewritesTheEntry) {
  const std::string id = record_at(T0);
  auto entry = load(ws.root(), id, at(T0));
  ASSERT_TRUE(entry.has_value());
  entry->undone_at_us = T0_US + 7;
  ASSERT_TRUE(write(ws.root(), *entry).has_value());
  EXPECT_EQ(load(ws.root(), id, at(T0))->undone_at_us, T0_US + 7);
  EXPECT_FALSE(ws.exists(".pelloria/undo/." + id + ".json.tmp"));
}

// The id is checked before anything is touched, so a path-like id writes nothing. Unlike prepare,
// write does not create a missing folder and reports the OS error instead.
TEST_F(Journal, WriteChecksTheIdFirst) {
  ASSERT_TRUE(prepare(ws.root()).has_value());
  auto written = write(ws.root(), sample("../../x", T0_US));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "cannot write the undo record: \"../../x\" is not an undo id");
  EXPECT_EQ(names(), std::vector<std::string>{});
  // Without the folder, write does not make it.
  fs::remove(dir());
  written = write(ws.root(), sample("u0123abcd", T0_US));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(),
            "cannot write the undo record: No such file or directory (os error 2)");
  EXPECT_FALSE(ws.exists(".pelloria/undo"));
}

// Skipped when Unwritable cannot lock the folder. Once it is locked, record fails with the OS
// error text, while list and load still see the entry written before.
TEST_F(Journal, AFolderThatRefusesFiles) {
  const std::string first = record_at(T0);
  testing::Unwritable locked(dir());
  if (!locked.active()) GTEST_SKIP() << "cannot make a folder unwritable here";
  auto id = record(ws.root(), "c", "s", "B", box_undo(), at(T0));
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error(), "cannot write the undo record: " + fsx::os_error(locked.error()));
  // Reading goes on.
  EXPECT_EQ(list(ws.root(), at(T0)).size(), 1u);
  EXPECT_TRUE(load(ws.root(), first, at(T0)).has_value());
}

// A folder outside the workspace with an old file in it: a journal that followed a link there
// would prune it.
class JournalLinks : public Journal {
 protected:
  // A folder beside the workspace root, holding an old file at each of two levels. If the journal
  // followed a link into it, pruning would remove those files.
  fs::path outside;
  void SetUp() override {
    outside = ws.base() / "outside";
    fs::create_directories(outside / "undo");
    for (const fs::path& p : {outside / "old.txt", outside / "undo" / "old.txt"}) {
      ws.write(p, "keep me");
      set_mtime(p, clock::system_now() - 1000h);
    }
  }
  // Both files keep their contents, and nothing else has appeared under the outside folder.
  void expect_outside_untouched() {
    EXPECT_EQ(ws.read(outside / "old.txt"), "keep me");
    EXPECT_EQ(ws.read(outside / "undo" / "old.txt"), "keep me");
    std::set<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(outside))
      found.insert(fs::relative(e.path(), outside).string());
    EXPECT_EQ(found, (std::set<std::string>{"old.txt", "undo", "undo/old.txt"}));
  }
};

// A symbolic link at .pelloria or at .pelloria/undo makes prepare and record fail with an error
// that names the link's path, and makes write fail. Readers see nothing, even when valid entries
// sit at the link's target.
TEST_F(JournalLinks, LinkAtTheHiddenFolderOrTheJournal) {
  struct Case {
    std::string name;
    fs::path link;
    fs::path target;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"hidden folder", ".pelloria", outside, ".pelloria"},
      {"journal", ".pelloria/undo", outside / "undo", ".pelloria/undo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all removes the link left by the previous case, not its target.
    fs::remove_all(ws.root() / ".pelloria");
    if (c.name == "journal") ws.mkdir(".pelloria");
    ws.symlink(c.link, c.target);
    const std::string expected = fmt::format(
        "the undo journal cannot be saved ({} is not a folder (the journal never "
        "follows a symbolic link))",
        (ws.root() / c.shown).string());
    auto prepared = prepare(ws.root());
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(prepared.error(), expected);
    auto recorded = record(ws.root(), "c", "s", "B", box_undo());
    ASSERT_FALSE(recorded.has_value());
    EXPECT_EQ(recorded.error(), expected);
    EXPECT_FALSE(write(ws.root(), sample("u0123abcd", T0_US)).has_value());
    // Entries are placed at the targets only after the write attempts and are removed before the
    // final check, so the check sees only the original files.
    ws.write(outside / "undo" / "u0123abcd.json", encode(sample("u0123abcd", T0_US)));
    ws.write(outside / "u0123abcd.json", encode(sample("u0123abcd", T0_US)));
    EXPECT_TRUE(list(ws.root(), at(T0)).empty());
    EXPECT_FALSE(load(ws.root(), "u0123abcd", at(T0)).has_value());
    fs::remove(outside / "undo" / "u0123abcd.json");
    fs::remove(outside / "u0123abcd.json");
    expect_outside_untouched();
  }
}

// Both the write and the later record must succeed, and the planted links must still point at
// their targets.
TEST_F(JournalLinks, LinkAtTheTemporaryFile) {
  ASSERT_TRUE(prepare(ws.root()).has_value());
  ws.symlink(".pelloria/undo/.u0123abcd.json.tmp", outside / "old.txt");
  // The entry is written under a fresh name; the link is neither followed nor removed.
  auto written = write(ws.root(), sample("u0123abcd", T0_US));
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(fs::read_symlink(dir() / ".u0123abcd.json.tmp"), outside / "old.txt");
  EXPECT_EQ(ws.read(".pelloria/undo/u0123abcd.json"), encode(sample("u0123abcd", T0_US)));
  // A link at the clock file is not followed either.
  ws.symlink(".pelloria/undo/.clock", outside / "undo" / "old.txt");
  record_at(T0);
  expect_outside_untouched();
}

// Anything put at the clock file or at an entry's temporary name, a FIFO above all, is neither
// opened nor waited on (these writes hold the write lock): the clock is ignored and the entry
// written all the same.
TEST_F(Journal, WhatStandsAtItsOwnNamesNeverHoldsAWriteUp) {
  using testing::Plant;
  using testing::Planted;
  // The folder is rebuilt in each round. What is planted at the temporary name stays in place
  // beside the written entry, as names() shows.
  for (Planted kind : testing::EVERY_PLANTED) {
    SCOPED_TRACE(testing::planted_name(kind));
    fs::remove_all(dir());
    ASSERT_TRUE(prepare(ws.root()).has_value());
    const Entry entry = sample("u0123abcd", T0_US);
    {
      Plant plant(kind, dir() / ".u0123abcd.json.tmp");
      Status written;
      ASSERT_TRUE(testing::returns_within(20s, {dir() / ".u0123abcd.json.tmp"},
                                          [&] { written = write(ws.root(), entry); }));
      ASSERT_TRUE(written.has_value()) << written.error();
      EXPECT_TRUE(plant.untouched());
      EXPECT_EQ(names(), (std::vector<std::string>{".u0123abcd.json.tmp", "u0123abcd.json"}));
      EXPECT_EQ(ws.read(".pelloria/undo/u0123abcd.json"), encode(entry));
    }
    if (kind == Planted::file) continue;  // a readable clock that holds no number: ClockFileRules
    Plant plant(kind, dir() / ".clock");
    std::string id;
    // Because the planted .clock is ignored, a record at T0 + 1s gets exactly T0_US + 1'000'000.
    ASSERT_TRUE(testing::returns_within(20s, {dir() / ".clock"}, [&] { id = record_at(T0 + 1s); }));
    auto recorded = load(ws.root(), id, at(T0 + 1s));
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(recorded->at_us, T0_US + 1'000'000);
    EXPECT_TRUE(plant.untouched());
  }
}

// `levels` empty arrays nested inside each other; for example, 2 gives "[[]]".
std::string nested_arrays(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']');
}

// Tasks nested `levels` deep below the top task: the file array is level 1, each task and each
// subtasks array one more.
std::string task_chain(int levels) {
  // For levels = 1 there are two task objects, the outer one holding the inner in its subtasks.
  // Each id ends in its index in hex, so the ids differ.
  std::string out;
  for (int i = 0; i <= levels; ++i)
    out += fmt::format(R"({{"id": "00000000-0000-4000-8000-{:012x}", "subtasks": [)", i);
  for (int i = 0; i <= levels; ++i)
    out += "]}";
  return "[" + out + "]";
}

// Each store's deepest document, carried by an undo record inside a journal entry, reads back;
// one level more is refused by the store itself.
TEST_F(Journal, DeepestStoredDocumentsReadBack) {
  const int max = json::MAX_DEPTH;
  // For example, depth 5 fills "deep" with nested_arrays(3), which is "[[[]]]".
  const auto link_file = [](int depth) {
    // The array is level 1 and the link object level 2; "deep" fills the levels up to `depth`.
    return R"([{"id": "l1", "url": "https://example.com/", "deep": )" + nested_arrays(depth - 2) +
           "}]";
  };
  const auto box_file = [](int depth) {
    // {"sections": [entry]}: the entry is level 3.
    return R"({"sections": [{"id": "s1", "name": "S", "type": "drop", "deep": )" +
           nested_arrays(depth - 3) + "}]}";
  };
  struct Case {
    std::string name;
    std::function<Result<agent_write::Undo>(int depth)> stored;
  };
  const std::vector<Case> cases = {
      {"link",
       [&](int depth) -> Result<agent_write::Undo> {
         const fs::path file = ws.write("links.json", link_file(depth));
         auto documents = links::read_documents(file);
         if (!documents) return fail(documents.error());
         return agent_write::Undo{
             agent_write::Undo::Link{"box-1", "sec-l", {0, documents->front()}}};
       }},
      {"task",
       [&](int depth) -> Result<agent_write::Undo> {
         // The deepest task's empty arrays are one level below it, two below its parent's.
         auto tasks = tasks::decode_tasks("tasks.json", task_chain((depth - 3) / 2));
         if (!tasks) return fail(tasks.error());
         return agent_write::Undo{
             agent_write::Undo::Task{"box-1", "sec-t", std::nullopt, 0, tasks->front()}};
       }},
      {"section",
       [&](int depth) -> Result<agent_write::Undo> {
         auto box = json::parse(box_file(depth));
         if (!box) return fail(box.error());
         workspace::SectionDeleteReceipt receipt;
         receipt.box_id = "box-1";
         receipt.section = (*box)["sections"][0];
         return agent_write::Undo{agent_write::Undo::Section{std::move(receipt), {}}};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto deepest = c.stored(max - 1);
    ASSERT_TRUE(deepest.has_value()) << deepest.error();
    // For task, (depth - 3) / 2 rounds down, so max and max - 1 can give the same chain; the
    // refusal at max is checked only for link and section.
    if (c.name != "task") {
      EXPECT_FALSE(c.stored(max).has_value());
    }

    // The undo round-trips through its own serialize and parse, and then through a journal entry,
    // with the same bytes each time.
    auto record_back = agent_write::Undo::parse(deepest->serialize());
    ASSERT_TRUE(record_back.has_value()) << record_back.error();
    EXPECT_EQ(record_back->serialize(), deepest->serialize());

    auto id = record(ws.root(), "c", "deleted", "Home", *deepest, at(T0));
    ASSERT_TRUE(id.has_value()) << id.error();
    auto entry = load(ws.root(), *id, at(T0));
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->undo.serialize(), deepest->serialize());
  }
  // Each case recorded one entry at T0, and every one of them is listed.
  EXPECT_EQ(list(ws.root(), at(T0)).size(), cases.size());
}

}  // namespace
}  // namespace pelloria::undo
