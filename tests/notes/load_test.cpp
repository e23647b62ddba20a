/*
 * Exercises the locked index load of a notes section. It covers migrating a legacy single-file
 * note into a page, resuming or discarding a migration receipt, adopting orphan page files,
 * healing the index, and leaving the index alone when nothing changed. Each test goes through the
 * support workspace, whose load() and load_error() take the mutation lock before calling
 * load_index. The test then checks which files were written, moved or left in place.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notes/notes.hpp"
#include "notes/notes_support.hpp"

namespace pelloria::notes {
namespace {

using test::ids_of;
using test::is_iso_time;
using test::NotesWorkspace;
using test::P1;
using test::P2;
using test::P3;

TEST(NotesLoad, MigratesLegacyNotesFirstAndOrphansAfter) {
  NotesWorkspace n;
  n.ws.write("b/Notes.md", "# Old notes\n\nbody ![](Notes.images/a.png)\n");
  n.ws.write("b/Notes.images/a.png", "img");
  n.write_page(P3, "three");
  n.write_page(P1, "one");
  auto entries = n.load();
  ASSERT_EQ(entries.size(), 3u);
  // The legacy note gets a fresh id and is placed first; the orphans follow in id order even
  // though P3 was written before P1.
  const std::string migrated = entries[0].id;
  EXPECT_NE(migrated, P1);
  EXPECT_NE(migrated, P3);
  EXPECT_EQ(ids_of(entries), (std::vector<std::string>{migrated, P1, P3}));
  EXPECT_EQ(n.ws.read(n.page(migrated)), "# Old notes\n\nbody ![](Notes.images/a.png)\n");
  EXPECT_FALSE(n.ws.exists("b/Notes.md"));
  EXPECT_FALSE(n.ws.exists(n.sec(".notes-migration.json")));
  // Migration moves the legacy images folder into the section's '.images' folder and removes both
  // the legacy file and the receipt.
  EXPECT_FALSE(n.ws.exists("b/Notes.images"));
  EXPECT_EQ(n.ws.read(n.sec(".images/a.png")), "img");
  EXPECT_EQ(n.index(), encode_index(entries));
  EXPECT_TRUE(is_iso_time(entries[0].updated_at));
  // Only the migrated page's timestamp is checked for shape; the two adopted orphans share one
  // value.
  EXPECT_EQ(entries[1].updated_at, entries[2].updated_at);

  // The migrated image is found through the legacy prefix in the new folder.
  auto snap = load_section_notes(n.ws.root(), test::BOX, test::SEC);
  ASSERT_TRUE(snap) << snap.error();
  ASSERT_EQ(snap->images.size(), 1u);
  EXPECT_EQ(snap->images[0].path, n.real(n.sec(".images/a.png")));
}

TEST(NotesLoad, BlankLegacyIsNeverMigratedAndItsReceiptIsRemoved) {
  NotesWorkspace n;
  // Whitespace-only legacy text, including an ideographic space, counts as blank. It stays where
  // it is, no index is created, and a leftover receipt is deleted either way.
  n.ws.write("b/Notes.md", " \n\u3000\n");
  n.ws.write(n.sec(".notes-migration.json"), encode_migration_receipt(P1));
  EXPECT_TRUE(n.load().empty());
  EXPECT_EQ(n.ws.read("b/Notes.md"), " \n\u3000\n");
  EXPECT_FALSE(n.ws.exists(n.sec(".notes-migration.json")));
  EXPECT_FALSE(n.ws.exists(n.sec("pages.json")));

  NotesWorkspace m;  // no legacy file at all
  m.ws.write(m.sec(".notes-migration.json"), encode_migration_receipt(P1));
  EXPECT_TRUE(m.load().empty());
  EXPECT_FALSE(m.ws.exists(m.sec(".notes-migration.json")));
}

TEST(NotesLoad, ResumesFromAReceiptAlreadyWritten) {
  NotesWorkspace n;
  n.ws.write("b/Notes.md", "legacy text");
  n.ws.write(n.sec(".notes-migration.json"), encode_migration_receipt(P2));
  // The receipt names P2, and a page file for it already exists with other text; the load reuses
  // that id and overwrites the page with the legacy text.
  n.write_page(P2, "half-written other text");
  auto entries = n.load();
  ASSERT_EQ(ids_of(entries), (std::vector<std::string>{P2}));
  EXPECT_EQ(n.ws.read(n.page(P2)), "legacy text");
  EXPECT_FALSE(n.ws.exists("b/Notes.md"));
  EXPECT_FALSE(n.ws.exists(n.sec(".notes-migration.json")));
}

TEST(NotesLoad, ABadReceiptBlocksTheLoadUntilAnIndexExists) {
  NotesWorkspace n;
  n.ws.write(n.sec(".notes-migration.json"), R"({"pageId": "x"})");
  // Without an index the receipt is parsed and its id checked, so the load fails. Once an index
  // exists the receipt is not consulted and stays on disk.
  EXPECT_EQ(n.load_error(), "invalid note page id: x");
  n.write_index({});
  EXPECT_TRUE(n.load().empty());
  EXPECT_TRUE(n.ws.exists(n.sec(".notes-migration.json")));
}

TEST(NotesLoad, LeftoversBesideAnIndexAreNeverRead) {
  NotesWorkspace n;
  n.ws.write("b/Notes.md", "old");
  n.ws.write(n.sec(".notes-migration.json"), "garbage");
  n.write_index({});
  EXPECT_TRUE(n.load().empty());
  EXPECT_EQ(n.ws.read("b/Notes.md"), "old");
  EXPECT_EQ(n.ws.read(n.sec(".notes-migration.json")), "garbage");
}

TEST(NotesLoad, LegacyImagesAreNotMergedIntoAnExistingFolder) {
  NotesWorkspace n;
  n.ws.write("b/Notes.md", "text");
  n.ws.write("b/Notes.images/a.png", "legacy");
  n.ws.write(n.sec(".images/b.png"), "new");
  // The legacy text is still migrated. Because '.images' already exists, the legacy images stay
  // where they were and nothing is copied across.
  ASSERT_EQ(n.load().size(), 1u);
  EXPECT_EQ(n.ws.read("b/Notes.images/a.png"), "legacy");
  EXPECT_FALSE(n.ws.exists(n.sec(".images/a.png")));
}

TEST(NotesLoad, LegacyLinkIsRefused) {
  NotesWorkspace n;
  n.ws.write("secret.txt", "private");
  n.ws.symlink("b/Notes.md", n.ws.root() / "secret.txt");
  // The expected path joins the real parent folder with the file name, because resolving the link
  // itself would lead to secret.txt. Nothing is created, not even the section folder.
  EXPECT_EQ(n.load_error(), "legacy notes is not a regular file: " + n.real("b") + "/Notes.md");
  EXPECT_FALSE(n.ws.exists(n.sec("pages.json")));
  EXPECT_FALSE(n.ws.exists(n.sec()));
}

TEST(NotesLoad, LegacyThatIsNotUtf8IsRefused) {
  NotesWorkspace n;
  n.ws.write("b/Notes.md", "\xff");
  EXPECT_EQ(n.load_error(), "cannot read legacy notes " + n.real("b/Notes.md") +
                                ": stream did not contain valid UTF-8");
}

TEST(NotesLoad, EmptySectionWritesNothing) {
  NotesWorkspace n;
  EXPECT_TRUE(n.load().empty());
  EXPECT_FALSE(n.ws.exists(n.sec()));
  n.ws.mkdir(n.sec());
  EXPECT_TRUE(n.load().empty());
  // An empty section folder still gets no index; only an adopted orphan page makes the load write
  // one.
  EXPECT_FALSE(n.ws.exists(n.sec("pages.json")));
  n.write_page(P1, "orphan");
  EXPECT_EQ(ids_of(n.load()), (std::vector<std::string>{P1}));
  EXPECT_TRUE(n.ws.exists(n.sec("pages.json")));
}

TEST(NotesLoad, RewritesOnlyWhenHealChangedSomething) {
  NotesWorkspace n;
  n.write_page(P1, "one");
  n.write_page(P2, "two");
  // Compact and with an unknown key: a rewrite would show.
  const std::string compact = std::string(R"([{"id":")") + P1 + R"(","updatedAt":"t1","x":1},)" +
                              R"({"id":")" + P2 + R"(","updatedAt":"t2"}])";
  n.ws.write(n.sec("pages.json"), compact);
  // The index already matches the pages, so it is kept byte for byte, including the unknown key
  // and the compact layout.
  EXPECT_EQ(n.load(), (std::vector<IndexEntry>{{P1, "t1"}, {P2, "t2"}}));
  EXPECT_EQ(n.index(), compact);

  n.ws.write(n.sec("pages.json"), std::string(R"([{"id":")") + P1 + R"(","updatedAt":"t1"},)" +
                                      R"({"id":")" + P3 + R"(","updatedAt":"t3"},)" + R"({"id":")" +
                                      P1 + R"(","updatedAt":"t9"},)" + R"({"id":")" + P2 +
                                      R"(","updatedAt":"t2"}])");
  // Healing drops the P3 entry, which has no page file, and the second P1 entry, keeping the first
  // one's 't1'. It then rewrites the index in encode_index's form.
  EXPECT_EQ(n.load(), (std::vector<IndexEntry>{{P1, "t1"}, {P2, "t2"}}));
  EXPECT_EQ(n.index(), encode_index({{P1, "t1"}, {P2, "t2"}}));
}

// The locked load runs under the write lock: it reads its index only as a regular file, never
// through a link (which could lead anywhere) and never from a FIFO (which could hold it up).
TEST(NotesLoad, IndexLinkIsNotFollowed) {
  NotesWorkspace n;
  n.write_page(P1, "one");
  n.ws.write("index.json", encode_index({{P1, "t1"}}));
  n.ws.symlink(n.sec("pages.json"), n.ws.root() / "index.json");
  // The error is the operating system's symbolic-link error for the index path, so the link's
  // target, which holds a valid index, is never read.
  EXPECT_EQ(n.load_error(), "cannot read note index " +
                                (fs::path(n.real(n.sec())) / "pages.json").string() +
                                ": Too many levels of symbolic links (os error 40)");
}

}  // namespace
}  // namespace pelloria::notes
