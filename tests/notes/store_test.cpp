/*
 * Tests the notes store through its public functions: byte-exact index encoding and decoding, the
 * migration receipt, resolving a section's paths, the workspace mutation lock, healing an index
 * against the page files on disk, and the read-only readout, including legacy notes. Each test
 * builds a fresh NotesWorkspace, a scratch workspace whose box folder is "b", and lays out files,
 * links, FIFOs or folders by hand. Errors are compared as whole strings, so any change to a
 * message wording breaks these tests. The lock tests use threads, a second process and a death
 * test to check waiting, re-checking and poisoning.
 */
#include <fcntl.h>
#include <sys/file.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "notes/notes.hpp"
#include "notes/notes_support.hpp"
#include "support/lock_holder.hpp"
#include "support/planted.hpp"

namespace pelloria::notes {
namespace {

using namespace std::chrono_literals;
using test::ids_of;
using test::is_iso_time;
using test::NotesWorkspace;
using test::P1;
using test::P2;
using test::P3;

// An empty vector encodes as "[]" with no line breaks. Otherwise each entry is an object indented
// by two spaces, with id before updatedAt. Ids are written verbatim, braces included, and an empty
// updatedAt stays an empty string.
TEST(NotesIndex, EncodesByteExact) {
  EXPECT_EQ(encode_index({}), "[]");
  EXPECT_EQ(encode_index({{P1, "2026-01-02T03:04:05Z"}, {"{" + std::string(P2) + "}", ""}}),
            std::string("[\n  {\n    \"id\": \"") + P1 +
                "\",\n    \"updatedAt\": \"2026-01-02T03:04:05Z\"\n  },\n  {\n    \"id\": \"{" +
                P2 + "}\",\n    \"updatedAt\": \"\"\n  }\n]");
}

// The first decode shows which entries are kept. An unknown key ("x") is ignored, and a null
// updatedAt becomes "". When updatedAt appears twice, the later value ("late") wins. Simple, URN
// and duplicate ids are all returned as written.
TEST(NotesIndex, DecodeKeepsIdsAsWrittenAndReportsTheFirstFault) {
  const fs::path path = "/w/b/Notes/pages.json";
  auto entries = decode_index(std::string(R"([{"id": ")") + P1 +
                                  R"(", "updatedAt": "t", "x": 1},
        {"id": "22222222222242228222222222222222"}, {"id": "URN:UUID:)" +
                                  P1 + R"("}, {"id": ")" + P3 +
                                  R"(", "updatedAt": null, "updatedAt": "late"}, {"id": ")" + P1 +
                                  R"(", "updatedAt": null}])",
                              path);
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_EQ(*entries, (std::vector<IndexEntry>{{P1, "t"},
                                               {"22222222222242228222222222222222", ""},
                                               {std::string("URN:UUID:") + P1, ""},
                                               {P3, "late"},
                                               {P1, ""}}));

  struct Case {
    std::string bytes;
    std::string message;
  };
  const std::string id = std::string(R"({"id": ")") + P1 + R"("})";
  // Entry numbers in messages count from 1. A non-string id, a missing id and a non-UUID string
  // all share the "expected a UUID" wording. The last case holds two faults and only entry 1 is
  // reported.
  const std::vector<Case> cases = {
      {"{}", "note index must be an array: /w/b/Notes/pages.json"},
      {"[" + id + ", 3]",
       "invalid note index entry 2: expected an object in /w/b/Notes/pages.json"},
      {R"([{"id": "x"}])", "invalid note index entry 1: expected a UUID in /w/b/Notes/pages.json"},
      {R"([{"id": 5}])", "invalid note index entry 1: expected a UUID in /w/b/Notes/pages.json"},
      {R"([{}])", "invalid note index entry 1: expected a UUID in /w/b/Notes/pages.json"},
      {std::string(R"([{"id": ")") + P1 + R"(", "updatedAt": 5}, 3])",
       "invalid note index entry 1: updatedAt must be a string in /w/b/Notes/pages.json"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_index(c.bytes, path);
    ASSERT_FALSE(decoded) << c.bytes;
    EXPECT_EQ(decoded.error(), c.message);
  }
  // Text that is not JSON gets a fixed prefix naming the path, followed by the parser's own
  // detail, so only the prefix is checked.
  auto broken = decode_index("[", path);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("invalid note index /w/b/Notes/pages.json: "))
      << broken.error();
}

TEST(NotesReceipt, FormatAndReading) {
  // The receipt encodes as a one-field object indented by two spaces.
  EXPECT_EQ(encode_migration_receipt(P1), std::string("{\n  \"pageId\": \"") + P1 + "\"\n}");
  NotesWorkspace n;
  const fs::path path = n.ws.root() / n.sec(".notes-migration.json");
  // A missing receipt file is success with no value, which keeps "no receipt" apart from "bad
  // receipt".
  EXPECT_EQ(read_migration_receipt(path).value(), std::nullopt);

  struct Case {
    std::string bytes;
    std::string result;  // the pinned id, or the message
    bool ok;
  };
  const std::string shown = path.string();
  // Extra fields are ignored, and a one-element array is read positionally as the page id. A bad
  // id fails with the id-parser message and no path. Missing, duplicate and wrongly typed input
  // fail with messages that name the receipt path.
  const std::vector<Case> cases = {
      {encode_migration_receipt(P1), P1, true},
      {std::string(R"({"other": 1, "pageId": ")") + P2 + "\"}", P2, true},
      {std::string(R"([")") + P3 + "\"]", P3, true},
      {R"({"pageId": "nope"})", "invalid note page id: nope", false},
      {R"({})", "invalid notes migration receipt " + shown + ": missing field `pageId`", false},
      {std::string(R"({"pageId": ")") + P1 + R"(", "pageId": ")" + P1 + "\"}",
       "invalid notes migration receipt " + shown + ": duplicate field `pageId`", false},
      {"7",
       "invalid notes migration receipt " + shown +
           ": invalid type: integer `7`, expected struct MigrationReceipt",
       false},
  };
  for (const auto& c : cases) {
    // The same file is overwritten on each round, so every read sees only that case's bytes.
    n.ws.write(n.sec(".notes-migration.json"), c.bytes);
    auto pinned = read_migration_receipt(path);
    if (c.ok) {
      ASSERT_TRUE(pinned) << c.bytes << ": " << pinned.error();
      EXPECT_EQ(*pinned, c.result);
    } else {
      ASSERT_FALSE(pinned) << c.bytes;
      EXPECT_EQ(pinned.error(), c.result);
    }
  }
}

// Every returned path is built from the box folder's realpath. The legacy file and legacy image
// folder sit beside the section folder inside the box, and the legacy image prefix is relative.
TEST(NotesLookup, ResolvesPathsAndRefusesUnsafeSectionFolders) {
  NotesWorkspace n;
  auto ref = resolve_notes_section(n.ws.root(), test::BOX, test::SEC);
  ASSERT_TRUE(ref) << ref.error();
  const fs::path box = fsx::realpath(n.ws.root() / "b").value();
  EXPECT_EQ(ref->section_dir, box / "Notes");
  EXPECT_EQ(ref->index_path, box / "Notes/pages.json");
  EXPECT_EQ(ref->images_dir, box / "Notes/.images");
  EXPECT_EQ(ref->legacy_path, box / "Notes.md");
  EXPECT_EQ(ref->legacy_images_dir, box / "Notes.images");
  EXPECT_EQ(ref->legacy_image_prefix, "Notes.images/");
  EXPECT_FALSE(n.ws.exists(n.sec()));  // nothing is created

  // "sec-t" exists in the fixture but is not of the notes kind, so resolution is refused by name.
  auto tasks = resolve_notes_section(n.ws.root(), test::BOX, "sec-t");
  ASSERT_FALSE(tasks);
  EXPECT_EQ(tasks.error(), "section is not a notes section: sec-t");

  n.ws.mkdir("elsewhere");
  // A section folder that is a symlink is refused. The message names the link's path in the box,
  // not its target.
  n.ws.symlink(n.sec(), n.ws.root() / "elsewhere");
  auto linked = resolve_notes_section(n.ws.root(), test::BOX, test::SEC);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "notes section is not a safe directory: " + (box / "Notes").string());
}

TEST(NotesLock, CreatesTheLockFileAndRefusesALink) {
  NotesWorkspace n;
  {
    // The guard creates the lock file at the workspace root and holds an exclusive flock until it
    // is destroyed.
    auto guard = mutation_lock(n.ws.root());
    ASSERT_TRUE(guard) << guard.error();
    EXPECT_TRUE(n.ws.exists(".pelloria-notes.lock"));
    // Another open file description cannot take the flock while the guard holds it.
    auto other = fsx::open(n.ws.root() / ".pelloria-notes.lock", O_RDWR);
    ASSERT_TRUE(other);
    EXPECT_NE(::flock(other->get(), LOCK_EX | LOCK_NB), 0);
  }
  // Once the guard's scope ends, the flock is free again. The lock file stays in place and empty.
  auto other = fsx::open(n.ws.root() / ".pelloria-notes.lock", O_RDWR);
  ASSERT_TRUE(other);
  EXPECT_EQ(::flock(other->get(), LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(n.ws.read(".pelloria-notes.lock"), "");

  NotesWorkspace m;
  m.ws.write("target", "");
  // A symlink at the lock name makes the open fail with ELOOP instead of following the link to
  // "target".
  m.ws.symlink(".pelloria-notes.lock", m.ws.root() / "target");
  auto guard = mutation_lock(m.ws.root());
  ASSERT_FALSE(guard);
  const std::string lock = fsx::realpath(m.ws.root()).value().string() + "/.pelloria-notes.lock";
  EXPECT_EQ(guard.error(), "cannot open notes workspace lock " + lock +
                               ": Too many levels of symbolic links (os error 40)");
}

// Only a regular file is locked: a FIFO or a folder put at the name is refused, untouched, and
// never waited on.
TEST(NotesLock, AnythingButARegularFileAtTheLockFileIsRefused) {
  using testing::Planted;
  // returns_within bounds each attempt at 20 seconds, so an open that blocks on a FIFO fails the
  // test rather than hanging it. FIFOs are refused with EINVAL and folders with EISDIR.
  for (Planted kind : {Planted::fifo, Planted::held_fifo, Planted::folder}) {
    SCOPED_TRACE(testing::planted_name(kind));
    NotesWorkspace n;
    const fs::path lock = n.ws.root() / ".pelloria-notes.lock";
    testing::Plant plant(kind, lock);
    std::optional<std::string> refused;
    ASSERT_TRUE(testing::returns_within(20s, {lock}, [&] {
      auto guard = mutation_lock(n.ws.root());
      if (!guard) refused = guard.error();
    }));
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, "cannot open notes workspace lock " + fsx::realpath(lock).value().string() +
                            (kind == Planted::folder ? ": Is a directory (os error 21)"
                                                     : ": Invalid argument (os error 22)"));
    EXPECT_TRUE(plant.untouched());
  }
}

TEST(NotesLock, SerialisesThreadsAndReportsAMissingWorkspace) {
  NotesWorkspace n;
  // A workspace root that does not exist fails before any lock file is made, and the message
  // carries the OS error.
  auto missing = mutation_lock(n.ws.root() / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cannot inspect workspace: No such file or directory (os error 2)");
  // The failed attempt released the mutex.
  std::vector<int> order;
  std::thread other;
  {
    auto guard = mutation_lock(n.ws.root());
    ASSERT_TRUE(guard);
    // The second thread blocks in mutation_lock until the first guard's scope ends. The 50 ms
    // sleep gives it time to reach that wait, so seeing order {1, 2} shows it really waited.
    other = std::thread([&] {
      auto second = mutation_lock(n.ws.root());
      order.push_back(2);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    order.push_back(1);
  }
  other.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(NotesLock, ALockFileDeletedOrReplacedWhileWaitingIsNotTrusted) {
  // The lock file is either deleted or replaced by a rename while this process waits on it. Both
  // ways the path ends up naming a new inode.
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced by a rename" : "deleted");
    NotesWorkspace n;
    const fs::path lock = fsx::realpath(n.ws.root()).value() / ".pelloria-notes.lock";
    testing::LockHolderProcess other;
    ASSERT_TRUE(other.lock(lock));
    // The old inode is recorded so flock_waiter_on can tell when the waiter is blocked on that
    // file.
    const ino_t old_file = fsx::lstat(lock)->st_ino;
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
      auto guard = mutation_lock(n.ws.root());
      EXPECT_TRUE(guard) << guard.error();
      acquired = guard.has_value();
    });
    // Once this process waits on the old file, it goes; the other process locks what the path
    // names now and lets go of the old file.
    EXPECT_TRUE(testing::eventually([&] { return testing::flock_waiter_on(old_file); }));
    if (replaced) {
      fs::rename(n.ws.write("fresh", ""), lock);
    } else {
      fs::remove(lock);
    }
    // The other process now locks the new file as well, so the waiter stays blocked once it looks
    // at the path again.
    EXPECT_TRUE(other.lock(lock));
    const ino_t new_file = fsx::lstat(lock)->st_ino;
    other.release_first();
    // After the old file is released, the waiter takes that flock and should notice the path names
    // another inode. It must then move on to wait on new_file, not report success.
    EXPECT_TRUE(
        testing::eventually([&] { return acquired || testing::flock_waiter_on(new_file); }));
    EXPECT_FALSE(acquired) << "locked a file that is no longer the lock file";
    // Releasing the remaining hold on the new file finally lets the waiter acquire it.
    other.release_first();
    waiter.join();
    EXPECT_TRUE(acquired);
  }
}

TEST(NotesLockDeathTest, AnExceptionWhileHeldPoisonsTheLock) {
  NotesWorkspace n;
  // The body runs in a child process. The exception leaves the guard's scope while the lock is
  // held, and a later mutation_lock must then report poisoning. std::_Exit passes the verdict out
  // as the exit code without running destructors or exit handlers.
  EXPECT_EXIT(
      {
        try {
          auto guard = mutation_lock(n.ws.root());
          if (guard) throw std::runtime_error("failed while holding the lock");
        } catch (const std::runtime_error&) {
        }
        auto again = mutation_lock(n.ws.root());
        std::_Exit(!again && again.error() == "note mutation lock is poisoned" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Page files use upper-case, braced, simple and URN id forms, and the result keeps each id as
// written. The other files must not be adopted: an empty stem, a non-id name, the receipt, a
// temporary index, a folder named like a page, and a page name that is a symlink.
TEST(NotesHeal, Table) {
  const std::string upper = "AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA";
  const std::string braced = "{bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb}";
  const std::string simple = "cccccccccccc4ccc8ccccccccccccccc";
  NotesWorkspace n;
  n.write_page(P1, "one");
  n.write_page(P3, "three");
  n.write_page(upper, "u");
  n.write_page(braced, "b");
  n.write_page(simple, "s");
  n.ws.write(n.sec(".md"), "");
  n.ws.write(n.sec("notes.md"), "");
  n.ws.write(n.sec("urn:uuid:dddddddd-dddd-4ddd-8ddd-dddddddddddd.md"), "");
  n.ws.write(n.sec(".notes-migration.json"), "{}");
  n.ws.write(n.sec(".pages.json.tmp-1-2"), "");
  n.ws.mkdir(n.sec("eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee.md"));
  n.ws.write(n.sec("elsewhere.txt"), "");
  n.ws.symlink(n.sec("ffffffff-ffff-4fff-8fff-ffffffffffff.md"),
               n.ws.root() / n.sec("elsewhere.txt"));

  // Indexed entries come first, in index order. P2 is dropped because its file is missing, and the
  // second P3 is dropped as a repeat. P1's empty time is replaced by a fresh ISO time. Unlisted
  // pages follow in byte order of their ids ('A' < 'c' < 'u' < '{'), and all of them share one
  // stamped time.
  auto healed = heal(n.ws.root() / n.sec(), {{P3, "t3"}, {P2, "gone"}, {P1, ""}, {P3, "dup"}});
  ASSERT_TRUE(healed) << healed.error();
  const std::string urn = "urn:uuid:dddddddd-dddd-4ddd-8ddd-dddddddddddd";
  EXPECT_EQ(ids_of(*healed), (std::vector<std::string>{P3, P1, upper, simple, urn, braced}));
  EXPECT_EQ((*healed)[0].updated_at, "t3");
  EXPECT_TRUE(is_iso_time((*healed)[1].updated_at));
  EXPECT_TRUE(is_iso_time((*healed)[2].updated_at));
  for (std::size_t i = 3; i < healed->size(); ++i)
    EXPECT_EQ((*healed)[i].updated_at, (*healed)[2].updated_at);

  // An id whose page file went missing is forgotten, so a later listing of it is no repeat.
  auto again = heal(n.ws.root() / n.sec(), {{P2, "a"}, {P2, "b"}});
  // Both P2 entries are dropped, yet all six page files are found again on disk.
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 6u);

  // A section folder that does not exist heals to an empty list, not an error.
  auto absent = heal(n.ws.root() / "b/Missing", {{P1, "t"}});
  ASSERT_TRUE(absent);
  EXPECT_TRUE(absent->empty());
}

TEST(NotesHeal, UnsafeIndexedPagesFail) {
  NotesWorkspace n;
  n.ws.write("outside.md", "secret");
  // Both a link to a file outside the section and a folder at the page name are refused, with the
  // page's path in the message.
  n.ws.symlink(n.page(P1), n.ws.root() / "outside.md");
  n.ws.mkdir(n.page(P2));
  const std::string dir = (n.ws.root() / n.sec()).string();
  for (const char* id : {P1, P2}) {
    auto healed = heal(n.ws.root() / n.sec(), {{id, "t"}});
    ASSERT_FALSE(healed);
    EXPECT_EQ(healed.error(),
              "note page is not a safe regular file: " + dir + "/" + std::string(id) + ".md");
  }
  // The read-only read and the locked load refuse the same way.
  n.write_index({{P1, "t"}});
  auto readout = read_section_notes_readonly(n.ws.root(), test::BOX, test::SEC);
  ASSERT_FALSE(readout);
  EXPECT_TRUE(readout.error().starts_with("note page is not a safe regular file: "));
  EXPECT_TRUE(n.load_error().starts_with("note page is not a safe regular file: "));
}

// The index holds a null time, two entries for P2 and an entry for P3, which has no file.
TEST(NotesReadOnly, ShowsStoredTimesAndWritesNothing) {
  NotesWorkspace n;
  n.write_page(P1, "one");
  n.write_page(P2, "two");
  n.ws.write(n.sec("pages.json"), std::string(R"([{"id": ")") + P2 + R"(", "updatedAt": null},
      {"id": ")" + P1 + R"(", "updatedAt": "t1"}, {"id": ")" +
                                      P2 + R"(", "updatedAt": "t2"},
      {"id": ")" + P3 + R"(", "updatedAt": "t3"}])");
  const std::string before = n.index();
  n.write_page(P3 + std::string("x"), "not a page");
  // Pages follow index order. The first P2 entry wins with an empty time, and P3 is left out
  // because it has no file. The file whose name is not a page id is not listed.
  auto readout = n.readonly();
  EXPECT_FALSE(readout.legacy);
  EXPECT_EQ(readout.pages, (std::vector<NotePageReadout>{{P2, "two", ""}, {P1, "one", "t1"}}));
  // The index bytes are unchanged, so the read-only path neither heals nor rewrites.
  EXPECT_EQ(n.index(), before);
}

TEST(NotesReadOnly, ErrorsOfTheIndexAndPages) {
  {
    NotesWorkspace n;
    // A non-string updatedAt fails with the same message decode_index gives, but with the real
    // index path.
    n.ws.write(n.sec("pages.json"), std::string(R"([{"id": ")") + P1 + R"(", "updatedAt": 1}])");
    n.write_page(P1, "x");
    auto readout = read_section_notes_readonly(n.ws.root(), test::BOX, test::SEC);
    ASSERT_FALSE(readout);
    EXPECT_EQ(readout.error(), "invalid note index entry 1: updatedAt must be a string in " +
                                   n.real(n.sec("pages.json")));
  }
  {
    NotesWorkspace n;
    n.ws.write("real.json", "[]");
    n.ws.mkdir(n.sec());
    // An index that is a symlink is refused even though its target holds a valid "[]".
    n.ws.symlink(n.sec("pages.json"), n.ws.root() / "real.json");
    auto readout = read_section_notes_readonly(n.ws.root(), test::BOX, test::SEC);
    ASSERT_FALSE(readout);
    EXPECT_EQ(readout.error(),
              "note index is not a regular file: " + n.real(n.sec()) + "/pages.json");
  }
  {
    NotesWorkspace n;
    // The UTF-8 error gives the length of the bad sequence and its byte offset: the 0xff byte at
    // index 2.
    n.write_page(P1, "ok\xff");
    auto readout = read_section_notes_readonly(n.ws.root(), test::BOX, test::SEC);
    ASSERT_FALSE(readout);
    EXPECT_EQ(readout.error(), "note page is not valid UTF-8 " + n.real(n.page(P1)) +
                                   ": invalid utf-8 sequence of 1 bytes from index 2");
  }
}

TEST(NotesReadOnly, LegacyNotes) {
  {
    NotesWorkspace n;
    // Legacy notes holding only whitespace give no pages at all.
    n.ws.write("b/Notes.md", " \n\t\n");
    EXPECT_TRUE(n.readonly().pages.empty());
  }
  {
    NotesWorkspace n;
    // With no index, non-blank legacy text is shown first under the id "legacy", followed by page
    // files found on disk. Nothing is written.
    n.ws.write("b/Notes.md", "# Old\ntext");
    n.write_page(P2, "orphan");
    auto readout = n.readonly();
    EXPECT_TRUE(readout.legacy);
    EXPECT_EQ(readout.pages,
              (std::vector<NotePageReadout>{{"legacy", "# Old\ntext", ""}, {P2, "orphan", ""}}));
    EXPECT_FALSE(n.ws.exists(n.sec("pages.json")));
  }
  {
    // Mid-migration: the receipt pins a page that is already written.
    NotesWorkspace n;
    // Because the receipt's pinned page P2 already exists, the legacy file is no longer shown and
    // the listing is just the page files.
    n.ws.write("b/Notes.md", "# Old");
    n.write_page(P2, "# Old");
    n.write_page(P1, "other");
    n.ws.write(n.sec(".notes-migration.json"), encode_migration_receipt(P2));
    auto readout = n.readonly();
    EXPECT_FALSE(readout.legacy);
    EXPECT_EQ(ids_of(readout.pages), (std::vector<std::string>{P1, P2}));
  }
  {
    // Before the page is written the legacy page is shown alone.
    NotesWorkspace n;
    n.ws.write("b/Notes.md", "# Old");
    n.ws.write(n.sec(".notes-migration.json"), encode_migration_receipt(P2));
    auto readout = n.readonly();
    EXPECT_TRUE(readout.legacy);
    EXPECT_EQ(ids_of(readout.pages), (std::vector<std::string>{"legacy"}));
  }
  {
    NotesWorkspace n;
    // A trailing lead byte 0xc3 with no continuation is reported as incomplete at index 1.
    n.ws.write("b/Notes.md", "a\xc3");
    auto readout = read_section_notes_readonly(n.ws.root(), test::BOX, test::SEC);
    ASSERT_FALSE(readout);
    EXPECT_EQ(readout.error(), "legacy notes are not valid UTF-8 " + n.real("b/Notes.md") +
                                   ": incomplete utf-8 byte sequence from index 1");
  }
  {
    NotesWorkspace n;
    n.ws.write("secret.md", "secret");
    // A symlinked legacy file is refused even though its target is readable.
    n.ws.symlink("b/Notes.md", n.ws.root() / "secret.md");
    auto readout = read_section_notes_readonly(n.ws.root(), test::BOX, test::SEC);
    ASSERT_FALSE(readout);
    EXPECT_EQ(readout.error(), "legacy notes is not a regular file: " + n.real("b") + "/Notes.md");
  }
  {
    // Once pages.json exists the legacy file is not looked at.
    NotesWorkspace n;
    n.ws.write("b/Notes.md", "old");
    n.write_index({});
    EXPECT_TRUE(n.readonly().pages.empty());
  }
}

}  // namespace
}  // namespace pelloria::notes
