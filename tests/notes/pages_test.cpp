/*
 * Tests page operations on a notes section: create, save with conflict forking, delete through a
 * caller-supplied remover with an undo token, restore, first-page creation, lookup errors and the
 * undo token's JSON form. Most tests start from TwoPages, call one operation, then check both the
 * returned snapshot and the bytes of pages.json and the page files. Many compare the index with a
 * copy taken first to show nothing was written. The delete tests use the remover callback to
 * trash, fail, leave the file or change another page, and one installs an atomic-write fault hook
 * so the index restore fails.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include <string>
#include <vector>

#include "base/fsx.hpp"
#include "base/json.hpp"
#include "base/uuid.hpp"
#include "notes/notes.hpp"
#include "notes/notes_support.hpp"

namespace pelloria::notes {
namespace {

using test::BOX;
using test::ids_of;
using test::is_iso_time;
using test::NotesWorkspace;
using test::P1;
using test::P2;
using test::P3;
using test::SEC;

// A section holding P1 ("one", "t1") then P2 ("two", "t2").
struct TwoPages : NotesWorkspace {
  TwoPages() {
    write_page(P1, "one");
    write_page(P2, "two");
    write_index({{P1, "t1"}, {P2, "t2"}});
  }
  std::vector<IndexEntry> entries() const {
    // The file name is passed along with the index text; a decode failure becomes an empty list,
    // which the equality checks then catch.
    return decode_index(index(), "pages.json").value_or(std::vector<IndexEntry>{});
  }
};

TEST(NotePages, CreatePutsANewPageFirst) {
  TwoPages n;
  auto snap = create_note_page(n.ws.root(), BOX, SEC, P3, "three");
  ASSERT_TRUE(snap) << snap.error();
  // The new page goes before the existing ones and gets a fresh timestamp; the older entries keep
  // their order.
  EXPECT_EQ(ids_of(snap->pages), (std::vector<std::string>{P3, P1, P2}));
  EXPECT_EQ(snap->pages[0].body, "three");
  EXPECT_TRUE(is_iso_time(snap->pages[0].updated_at));
  EXPECT_EQ(n.ws.read(n.page(P3)), "three");
  EXPECT_EQ(ids_of(n.entries()), (std::vector<std::string>{P3, P1, P2}));
}

TEST(NotePages, CreateWithAKnownIdReplacesInPlaceOrWritesNothing) {
  TwoPages n;
  const std::string before = n.index();
  // Creating an existing id with its current body leaves the index byte-identical.
  auto same = create_note_page(n.ws.root(), BOX, SEC, P2, "two");
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(n.index(), before);

  // A different body replaces P2 in its own position and refreshes only its timestamp; P1 keeps
  // 't1'.
  auto other = create_note_page(n.ws.root(), BOX, SEC, P2, "two, again");
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(ids_of(other->pages), (std::vector<std::string>{P1, P2}));
  EXPECT_EQ(other->pages[1].body, "two, again");
  EXPECT_NE(other->pages[1].updated_at, "t2");
  EXPECT_EQ(other->pages[0].updated_at, "t1");
}

TEST(NotePages, CreateRefusesBadIdsAndOutsideImages) {
  TwoPages n;
  const std::string before = n.index();
  auto bad = create_note_page(n.ws.root(), BOX, SEC, "nope", "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid note page id: nope");
  // Id and image checks both run before anything is written, so neither an index change nor a P3
  // file appears.
  auto image = create_note_page(n.ws.root(), BOX, SEC, P3, "![](/etc/passwd)");
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), "note image reference must be a workspace file, got: /etc/passwd");
  EXPECT_EQ(n.index(), before);
  EXPECT_FALSE(n.ws.exists(n.page(P3)));
}

TEST(NotePages, SaveInPlace) {
  TwoPages n;
  // The last argument is the body the caller last read. It matches the stored 'two', so the page
  // is saved in place with a new timestamp.
  auto saved = save_note_page_body(n.ws.root(), BOX, SEC, P2, "two!", "two");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_FALSE(saved->forked);
  EXPECT_EQ(saved->page_id, P2);
  EXPECT_EQ(ids_of(saved->snapshot.pages), (std::vector<std::string>{P1, P2}));
  EXPECT_EQ(n.ws.read(n.page(P2)), "two!");
  EXPECT_TRUE(is_iso_time(n.entries()[1].updated_at));
}

TEST(NotePages, SaveForksWhenThePageChangedMeanwhile) {
  TwoPages n;
  auto saved = save_note_page_body(n.ws.root(), BOX, SEC, P2, "mine", "what I read");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(saved->forked);
  EXPECT_NE(saved->page_id, P2);
  EXPECT_TRUE(uuid::is_uuid(saved->page_id));
  EXPECT_EQ(ids_of(saved->snapshot.pages), (std::vector<std::string>{saved->page_id, P1, P2}));
  EXPECT_EQ(n.ws.read(n.page(P2)), "two");
  EXPECT_EQ(n.ws.read(n.page(saved->page_id)), "mine");
  EXPECT_EQ(n.entries()[2], (IndexEntry{P2, "t2"}));
}

TEST(NotePages, SaveOfTheStoredTextWritesNothing) {
  TwoPages n;
  const std::string before = n.index();
  // The new body equals what is stored, so no fork happens even though the expected body differs,
  // and the index is not touched.
  auto saved = save_note_page_body(n.ws.root(), BOX, SEC, P2, "two", "something else");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_FALSE(saved->forked);
  EXPECT_EQ(saved->page_id, P2);
  EXPECT_EQ(saved->snapshot.pages[1], (NotePageReadout{P2, "two", "t2"}));
  EXPECT_EQ(n.index(), before);
}

TEST(NotePages, SaveErrors) {
  TwoPages n;
  const std::string before = n.index();
  auto missing = save_note_page_body(n.ws.root(), BOX, SEC, P3, "x", "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::string("note page not found: ") + P3);
  // Image validation runs before the write: 'a/../b.png' is refused although it stays inside the
  // workspace.
  auto image = save_note_page_body(n.ws.root(), BOX, SEC, P2, "![](a/../b.png)", "two");
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), "note image reference must be a workspace file, got: a/../b.png");
  EXPECT_EQ(n.index(), before);
  EXPECT_EQ(n.ws.read(n.page(P2)), "two");
  // The as-is variant skips image validation and writes the absolute reference unchanged.
  auto as_is = save_note_page_body_as_is(n.ws.root(), BOX, SEC, P2, "![](/x.png)", "two");
  ASSERT_TRUE(as_is) << as_is.error();
  EXPECT_EQ(n.ws.read(n.page(P2)), "![](/x.png)");
  auto bad = save_note_page_body(n.ws.root(), BOX, SEC, "x", "y", "");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid note page id: x");
}

TEST(NotePages, DeleteThenRestoreGivesEverythingBack) {
  TwoPages n;
  n.write_page(P3, "three");
  n.write_index({{P1, "t1"}, {P2, "t2"}, {P3, "t3"}});
  const std::string before = n.index();
  std::vector<fs::path> removed;
  // The remover receives the page's resolved path and moves the file out of the section, as a
  // trash would.
  auto remover = [&](const fs::path& path) -> Status {
    removed.push_back(path);
    fs::rename(path, n.ws.base() / "trashed.md");
    return {};
  };
  auto deleted = delete_note_page_with(n.ws.root(), BOX, SEC, P2, std::string_view("two"), remover);
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(removed, (std::vector<fs::path>{n.real(n.sec()) + "/" + P2 + ".md"}));
  EXPECT_EQ(ids_of(deleted->snapshot.pages), (std::vector<std::string>{P1, P3}));
  // The token carries the removed body, its timestamp and its former position 1, which restore
  // uses to put the page back between P1 and P3.
  EXPECT_EQ(deleted->token, (NoteDeleteUndoToken{P2, "two", "t2", 1}));
  EXPECT_FALSE(n.ws.exists(n.page(P2)));

  auto restored = restore_note_page(n.ws.root(), BOX, SEC, deleted->token);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->pages, (std::vector<NotePageReadout>{
                                 {P1, "one", "t1"}, {P2, "two", "t2"}, {P3, "three", "t3"}}));
  // Restore writes the body and original timestamp back at position 1, so the index matches the
  // copy taken before the delete.
  EXPECT_EQ(n.index(), before);

  n.write_page(P2, "changed after restore");
  // Restoring again while the page exists changes nothing: the index stays the same and the newer
  // body is not overwritten.
  auto again = restore_note_page(n.ws.root(), BOX, SEC, deleted->token);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(n.index(), before);
  EXPECT_EQ(n.ws.read(n.page(P2)), "changed after restore");
}

TEST(NotePages, RestoreBeyondTheEndAppends) {
  TwoPages n;
  // Position 99 is past the two entries, so the page is appended at the end.
  auto restored = restore_note_page(n.ws.root(), BOX, SEC, {P3, "back", "t3", 99});
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(ids_of(restored->pages), (std::vector<std::string>{P1, P2, P3}));
  auto bad = restore_note_page(n.ws.root(), BOX, SEC, {"../x", "", "", 0});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid note page id: ../x");
}

TEST(NotePages, DeleteRefusesAChangedPage) {
  TwoPages n;
  const std::string before = n.index();
  bool called = false;
  // The expected body 'twO' differs from the stored 'two' only by case, yet the delete stops
  // before calling the remover.
  auto deleted = delete_note_page_with(n.ws.root(), BOX, SEC, P2, std::string_view("twO"),
                                       [&](const fs::path&) -> Status {
                                         called = true;
                                         return {};
                                       });
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(),
            std::string("note page ") + P2 + " changed since it was read; nothing was deleted");
  EXPECT_FALSE(called);
  EXPECT_EQ(n.index(), before);
  EXPECT_EQ(n.ws.read(n.page(P2)), "two");

  // Without an expected body the content check is skipped, but a page that does not exist is still
  // reported.
  auto missing = delete_note_page_with(n.ws.root(), BOX, SEC, P3, std::nullopt,
                                       [](const fs::path&) -> Status { return {}; });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::string("note page not found: ") + P3);
}

TEST(NotePages, AFailingRemoverLeavesTheIndexAsItWas) {
  TwoPages n;
  // Compact, with an unknown key: what is put back is the file as it was, not a re-encoding.
  const std::string compact = std::string(R"([{"id":")") + P1 + R"(","updatedAt":"t1","x":1},)" +
                              R"({"id":")" + P2 + R"(","updatedAt":"t2"}])";
  n.ws.write(n.sec("pages.json"), compact);
  const std::string before = n.index();
  auto deleted = delete_note_page_with(
      n.ws.root(), BOX, SEC, P1, std::nullopt, [&](const fs::path&) -> Status {
        // Inside the remover the index has already been rewritten without P1, so the index change
        // comes before the file removal.
        EXPECT_EQ(n.entries(), (std::vector<IndexEntry>{{P2, "t2"}}));
        return fail("the Trash is full");
      });
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(),
            "cannot delete note page " + n.real(n.page(P1)) + ": the Trash is full");
  // After the remover fails, the original bytes are written back, compact layout and unknown key
  // included, and the page file is untouched.
  EXPECT_EQ(n.index(), before);
  EXPECT_EQ(n.ws.read(n.page(P1)), "one");
}

TEST(NotePages, DeleteWithoutExpectedBodyDeletesWhateverThePageHolds) {
  TwoPages n;
  auto deleted = delete_note_page_with(n.ws.root(), BOX, SEC, P1, std::nullopt,
                                       [](const fs::path& path) -> Status {
                                         fs::remove(path);
                                         return {};
                                       });
  ASSERT_TRUE(deleted) << deleted.error();
  // With no expected body any content is accepted; the token records P1's position 0.
  EXPECT_EQ(deleted->token, (NoteDeleteUndoToken{P1, "one", "t1", 0}));
  EXPECT_EQ(ids_of(n.entries()), (std::vector<std::string>{P2}));
}

TEST(NotePages, ARemoverThatLeavesTheFileGetsItAdoptedAgain) {
  TwoPages n;
  auto deleted = delete_note_page_with(n.ws.root(), BOX, SEC, P1, std::nullopt,
                                       [](const fs::path&) -> Status { return {}; });
  ASSERT_TRUE(deleted) << deleted.error();
  // The file left behind has no index entry, so the reload after the delete adopts it as an orphan
  // after P2.
  EXPECT_EQ(ids_of(deleted->snapshot.pages), (std::vector<std::string>{P2, P1}));
}

TEST(NotePages, AFailingRemoverAndAFailingIndexRestoreAreBothReported) {
  TwoPages n;
  // Clears the fault hook when the test ends, including on the early return from a failed ASSERT.
  struct Reset {
    ~Reset() { fsx::set_atomic_fault_for_testing(nullptr); }
  } reset;
  auto deleted = delete_note_page_with(
      n.ws.root(), BOX, SEC, P1, std::nullopt, [&](const fs::path&) -> Status {
        // The hook is installed only inside the remover, so the first index write succeeds and
        // only publishing the restored index fails, with EIO at the rename step.
        fsx::set_atomic_fault_for_testing(
            [](fsx::AtomicStep step) { return step == fsx::AtomicStep::rename ? EIO : 0; });
        return fail("gone wrong");
      });
  ASSERT_FALSE(deleted);
  // Both failures are joined into one message: the remover's error first, then the index restore
  // error.
  EXPECT_EQ(deleted.error(), "cannot delete note page " + n.real(n.page(P1)) +
                                 ": gone wrong; cannot restore index: cannot publish " +
                                 n.real(n.sec("pages.json")) + ": Input/output error (os error 5)");
}

TEST(NotePages, AFailedReloadAfterDeletePutsPageAndIndexBack) {
  TwoPages n;
  const std::string before = n.index();
  auto deleted = delete_note_page_with(n.ws.root(), BOX, SEC, P1, std::nullopt,
                                       [&](const fs::path& path) -> Status {
                                         fs::remove(path);
                                         // Another page turns unsafe meanwhile.
                                         fs::remove(n.ws.root() / n.page(P2));
                                         fs::create_directory(n.ws.root() / n.page(P2));
                                         return {};
                                       });
  // The reload after the delete fails on P2 now being a directory, so the operation reports that
  // error, writes P1's body back and restores the index bytes.
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), "note page is not a safe regular file: " + n.real(n.page(P2)));
  EXPECT_EQ(n.index(), before);
  EXPECT_EQ(n.ws.read(n.page(P1)), "one");
}

TEST(NotePages, FirstPage) {
  NotesWorkspace n;
  // An empty section gets one page with an empty body and a generated uuid id.
  auto first = ensure_first_note_page(n.ws.root(), BOX, SEC);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->pages.size(), 1u);
  EXPECT_EQ(first->pages[0].body, "");
  EXPECT_TRUE(uuid::is_uuid(first->pages[0].id));
  const std::string before = n.index();
  // A second call finds that page and returns it unchanged without rewriting the index.
  auto again = ensure_first_note_page(n.ws.root(), BOX, SEC);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->pages, first->pages);
  EXPECT_EQ(n.index(), before);
}

TEST(NotePages, OperationsReportTheLookupFailure) {
  NotesWorkspace n;
  // 'sec-t' is the workspace's tasks section, so the section lookup fails and its error is
  // returned.
  auto wrong = create_note_page(n.ws.root(), BOX, "sec-t", P1, "x");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "section is not a notes section: sec-t");
  auto box = load_section_notes(n.ws.root(), "nobox", SEC);
  ASSERT_FALSE(box);
  EXPECT_EQ(box.error(), "box not found: nobox");
}

TEST(NoteUndoToken, JsonForm) {
  const NoteDeleteUndoToken token{P1, "line\n\"quoted\"", "2026-01-02T03:04:05Z", 3};
  // The pretty form keeps the field order pageId, body, updatedAt, index and escapes the newline
  // and quotes in the body.
  EXPECT_EQ(json::write_pretty_node(undo_token_node(token)),
            std::string("{\n  \"pageId\": \"") + P1 +
                "\",\n  \"body\": \"line\\n\\\"quoted\\\"\",\n  \"updatedAt\": "
                "\"2026-01-02T03:04:05Z\",\n  \"index\": 3\n}");
  // A round trip through the compact form gives back an equal token.
  auto back = undo_token_from_node(
      json::parse_node(json::write_compact_node(undo_token_node(token))).value());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, token);

  struct Case {
    std::string text;
    std::string result;  // empty: reads as {P1, "b", "t", 2}
  };
  // The reader accepts a four-element array in field order, or an object with fields in any order
  // and unknown keys ignored. A missing field, a repeated field, a negative index and a plain
  // string are refused with the messages shown.
  const std::vector<Case> cases = {
      {std::string(R"([")") + P1 + R"(", "b", "t", 2])", ""},
      {std::string(R"({"x": 1, "index": 2, "updatedAt": "t", "body": "b", "pageId": ")") + P1 +
           "\"}",
       ""},
      {R"({"pageId": "p", "body": "b", "updatedAt": "t"})", "missing field `index`"},
      {R"({"pageId": "p", "pageId": "p", "body": "b", "updatedAt": "t", "index": 1})",
       "duplicate field `pageId`"},
      {R"({"pageId": "p", "body": "b", "updatedAt": "t", "index": -1})",
       "invalid value: integer `-1`, expected u64"},
      {R"("token")", "invalid type: string \"token\", expected struct NoteDeleteUndoToken"},
  };
  for (const auto& c : cases) {
    auto read = undo_token_from_node(json::parse_node(c.text).value());
    if (c.result.empty()) {
      ASSERT_TRUE(read) << c.text << ": " << read.error();
      EXPECT_EQ(*read, (NoteDeleteUndoToken{P1, "b", "t", 2}));
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error(), c.result);
    }
  }
}

}  // namespace
}  // namespace pelloria::notes
