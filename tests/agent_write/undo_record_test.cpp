/*
 * Tests the Undo record: parsing from JSON in both object form and positional array form for six
 * kinds, serializing back byte for byte in the generic pretty layout (on its own and nested inside
 * a journal entry), and the exact messages for malformed input. Unknown keys are dropped, and keys
 * of other kinds are ignored. The Availability tests build real files in a temporary workspace and
 * check unavailable(), which compares each Trash path, and where a file id is stored the id found
 * there, with what the record expects.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agent_write/agent_write_internal.hpp"
#include "base/json.hpp"
#include "support/workspace_fixture.hpp"

namespace pelloria::agent_write {
namespace {

// Each sample is already in the pretty form that serialize writes, so parsing and writing one back
// must give the identical string.
const std::string TASK = R"({
  "kind": "task",
  "box_id": "box-1",
  "section_id": "sec-t",
  "parent_id": null,
  "index": 3,
  "task": {
    "id": "t1",
    "text": "Buy \"milk\"",
    "done": false,
    "note": "two\nlines",
    "photoNames": [
      "a.jpg"
    ],
    "subtasks": [
      {
        "id": "t2",
        "text": "Sub",
        "done": true,
        "note": "",
        "photoNames": [],
        "subtasks": []
      }
    ]
  }
})";

const std::string NOTE_PAGE = R"({
  "kind": "note_page",
  "box_id": "box-1",
  "section_id": "sec-n",
  "page": {
    "pageId": "aaaaaaaa-0000-4000-8000-000000000001",
    "body": "# Title\n\tbody é",
    "updatedAt": "2026-01-02T03:04:05Z",
    "index": 1
  }
})";

const std::string LINK = R"({
  "kind": "link",
  "box_id": "box-1",
  "section_id": "sec-l",
  "link": {
    "index": 0,
    "document": {
      "id": "bbbbbbbb-0000-4000-8000-000000000002",
      "title": "Example",
      "url": "https://example.com/",
      "zExtra": [
        1.5,
        {}
      ]
    }
  }
})";

// trashed_ids holds one entry per artifact, in order, and null marks an item with no id. dev is
// the largest u64, to check that the full 64-bit range survives a round trip.
const std::string SECTION = R"({
  "kind": "section",
  "receipt": {
    "boxId": "box-1",
    "section": {
      "id": "sec-f",
      "name": "Files",
      "type": "drop"
    },
    "index": 2,
    "defaultKeys": [
      "drop"
    ],
    "artifacts": [
      {
        "original": "/w/Home/Files",
        "trashed": "/t/files/Files"
      },
      {
        "original": "/w/Home/Files.md",
        "trashed": "/t/files/Files.md"
      }
    ]
  },
  "trashed_ids": [
    {
      "dev": 18446744073709551615,
      "ino": 42
    },
    null
  ]
})";

const std::string BOX = R"({
  "kind": "box",
  "box_id": "box-1",
  "original": "/w/Home",
  "trashed": "/t/files/Home.2"
})";

const std::string NOTE_TEXT = R"({
  "kind": "note_text",
  "box_id": "box-1",
  "section_id": "sec-n",
  "page_id": "aaaaaaaa-0000-4000-8000-000000000001",
  "before": "old\u0001text",
  "after_version": "v:0123abcd"
})";

// On failure, records a non-fatal failure and returns an empty Box record, so the calling test can
// go on.
Undo read(const std::string& text) {
  auto undo = Undo::parse(text);
  EXPECT_TRUE(undo.has_value()) << undo.error() << "\n" << text;
  return undo ? std::move(*undo) : Undo{Undo::Box{}};
}

// Returns "" when parsing succeeded, after flagging that as a failure.
std::string refusal(const std::string& text) {
  auto undo = Undo::parse(text);
  EXPECT_FALSE(undo.has_value()) << text;
  return undo ? std::string() : undo.error();
}

TEST(UndoRecord, EveryKindRoundTripsByteForByte) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"task", TASK}, {"note_page", NOTE_PAGE}, {"link", LINK}, {"section", SECTION},
      {"box", BOX},   {"note_text", NOTE_TEXT}};
  for (const auto& [kind, text] : cases) {
    SCOPED_TRACE(kind);
    // The samples are in the generic pretty form themselves.
    ASSERT_EQ(json::write_pretty_node(*json::parse_node(text)), text);
    const Undo undo = read(text);
    EXPECT_EQ(undo.kind(), kind);
    EXPECT_EQ(undo.serialize(), text);

    // Nested one level deep, as the journal holds it.
    std::string entry = "{\n  \"id\": \"u00000001\",\n  \"undo\": ";
    // Level 1 indents the nested lines one step further, so the whole entry must match what the
    // generic writer gives for the parsed tree.
    undo.serialize(entry, 1);
    entry += "\n}";
    auto node = json::parse_node(entry);
    ASSERT_TRUE(node.has_value()) << node.error();
    EXPECT_EQ(json::write_pretty_node(*node), entry);
    // members[1] is the "undo" value; written out on its own and parsed again, it must serialize
    // back to the sample.
    EXPECT_EQ(read(json::write_pretty_node(node->members[1].second)).serialize(), text);
  }
}

// Keys may come in any order, and output is always in canonical order. An absent parent_id reads
// as nullopt.
TEST(UndoRecord, KindMayComeLast) {
  const std::string text = R"({"box_id": "box-1", "trashed": "/t/files/Home.2",
                               "original": "/w/Home", "kind": "box"})";
  EXPECT_EQ(read(text).serialize(), BOX);
  const std::string task = R"({"task": {"id": "t1", "text": "x", "done": false, "note": "",
      "photoNames": [], "subtasks": []}, "index": 0, "section_id": "s", "box_id": "b",
      "kind": "task"})";
  const Undo undo = read(task);
  EXPECT_EQ(std::get<Undo::Task>(undo.record).parent_id, std::nullopt);
}

// The tag must be the exact lowercase string: a different case, a hyphen, a number, null or "" are
// all refused.
TEST(UndoRecord, TagMustBeOneOfTheSixExactly) {
  EXPECT_EQ(refusal(R"({"box_id": "b", "original": "/w/x", "trashed": "/t/x"})"),
            "missing field `kind`");
  EXPECT_EQ(refusal(R"({"kind": "box", "box_id": "b", "original": "/w/x", "trashed": "/t/x",
                        "kind": "box"})"),
            "duplicate field `kind`");
  for (const std::string tag : {R"("Box")", R"("note-text")", "4", "null", R"("")"}) {
    SCOPED_TRACE(tag);
    const std::string error =
        refusal(R"({"kind": )" + tag + R"(, "box_id": "b", "original": "/w/x", "trashed": "/t"})");
    EXPECT_FALSE(error.empty());
  }
  EXPECT_EQ(refusal(R"({"kind": "Box"})"),
            "unknown variant `Box`, expected one of `task`, `note_page`, `link`, `section`, "
            "`box`, `note_text`");
  // A bare string is neither an object nor an array, so it is refused before any field is read.
  EXPECT_EQ(refusal(R"("box")"),
            "invalid type: string \"box\", expected internally tagged enum Undo");
}

TEST(UndoRecord, KeysOfTheKindOnceAndRequired) {
  EXPECT_EQ(refusal(R"({"kind": "box", "box_id": "b", "box_id": "c", "original": "/w/x",
                        "trashed": "/t"})"),
            "duplicate field `box_id`");
  // Several missing: the first in written order is named.
  EXPECT_EQ(refusal(R"({"kind": "note_text", "before": "x", "box_id": "b"})"),
            "missing field `section_id`");
  // Required string fields do not accept null.
  EXPECT_EQ(refusal(R"({"kind": "box", "box_id": null, "original": "/w/x", "trashed": "/t"})"),
            "invalid type: null, expected a string");
  EXPECT_EQ(refusal(R"({"kind": "task", "box_id": "b", "section_id": "s", "index": -1,
      "task": {"id": "t", "text": "x", "done": false, "note": "", "photoNames": [],
      "subtasks": []}})"),
            "invalid value: integer `-1`, expected u64");
  // The task is read strictly, not by the lenient section-file decoder.
  EXPECT_FALSE(Undo::parse(R"({"kind": "task", "box_id": "b", "section_id": "s", "index": 0,
      "task": {"id": "t", "text": "x"}})")
                   .has_value());
  // A key of another kind is not this kind's: ignored even when repeated.
  const Undo box = read(R"({"kind": "box", "page": 1, "page": 2, "box_id": "box-1",
                            "original": "/w/Home", "trashed": "/t/files/Home.2"})");
  EXPECT_EQ(box.serialize(), BOX);
  // Each trashed_ids entry, when not null, needs both dev and ino.
  EXPECT_EQ(refusal(R"({"kind": "section", "receipt": {"boxId": "b", "section": {}, "index": 0,
      "defaultKeys": [], "artifacts": []}, "trashed_ids": [{"dev": 1}]})"),
            "missing field `ino`");
}

// Keys the kind does not know, including names that other kinds use, are dropped on rewrite.
TEST(UndoRecord, ExtraKeysAreDroppedOnRewrite) {
  const std::string text = R"({"kind": "note_text", "box_id": "box-1", "section_id": "sec-n",
      "title": "dropped", "page_id": "aaaaaaaa-0000-4000-8000-000000000001",
      "before": "old\u0001text", "after_version": "v:0123abcd", "receipt": 5})";
  EXPECT_EQ(read(text).serialize(), NOTE_TEXT);
}

TEST(UndoRecord, OptionalParentAndTrashedIds) {
  // index reaches the full u64 range, and parent_id may be a string.
  const std::string with_parent = R"({"kind": "task", "box_id": "b", "section_id": "s",
      "parent_id": "p", "index": 18446744073709551615, "task": {"id": "t", "text": "x",
      "done": false, "note": "", "photoNames": [], "subtasks": []}})";
  const auto task = std::get<Undo::Task>(read(with_parent).record);
  EXPECT_EQ(task.parent_id, "p");
  EXPECT_EQ(task.index, 18446744073709551615ull);

  // Without trashed_ids, the list reads as empty and is written back as an explicit [].
  const Undo section = read(R"({"kind": "section", "receipt": {"boxId": "b",
      "section": {"id": "s"}, "index": 0, "defaultKeys": [], "artifacts": []}})");
  EXPECT_TRUE(std::get<Undo::Section>(section.record).trashed_ids.empty());
  EXPECT_NE(section.serialize().find("\"trashed_ids\": []"), std::string::npos);
}

TEST(UndoRecord, NotePageKeysOfAnEarlierVersionAreReadPast) {
  // Records once also said where the page's copy landed in the Trash; they still read, and
  // written again they have the four keys only, even when those two were malformed.
  const std::string head = R"({"kind": "note_page", "box_id": "box-1", "section_id": "sec-n",
      "page": {"pageId": "aaaaaaaa-0000-4000-8000-000000000001", "body": "# Title\n\tbody é",
      "updatedAt": "2026-01-02T03:04:05Z", "index": 1})";
  for (const std::string& tail : {
           std::string(R"(, "trashed": "/t/files/a.md", "trashed_id": {"dev": 2049, "ino": 77})"),
           std::string(R"(, "trashed": null, "trashed_id": null)"),
           std::string(R"(, "trashed_id": {"dev": 1}, "trashed": 5, "trashed": 6)"),
       }) {
    SCOPED_TRACE(tail);
    EXPECT_EQ(read(head + tail + "}").serialize(), NOTE_PAGE);
  }
}

// The array form lists the kind first, then the fields in written order. A Box needs exactly four
// elements, and extra elements are refused.
TEST(UndoRecord, PositionalForm) {
  EXPECT_EQ(read(R"(["box", "box-1", "/w/Home", "/t/files/Home.2"])").serialize(), BOX);
  EXPECT_EQ(refusal(R"(["box", "box-1", "/w/Home"])"),
            "invalid length 3, expected struct Box with 4 elements");
  EXPECT_EQ(refusal(R"(["box", "box-1", "/w/Home", "/t", "more"])"),
            "invalid length 5, expected fewer elements in array");
  // Only a missing last trashed_ids may be left out.
  const Undo section = read(R"(["section", ["b", {"id": "s"}, 0, [], []]])");
  EXPECT_EQ(std::get<Undo::Section>(section.record).receipt.box_id, "b");
  // This leaves out the parent_id slot, and in positional form only the trailing trashed_ids may
  // be omitted.
  EXPECT_FALSE(Undo::parse(R"(["task", "b", "s", 0, {"id": "t", "text": "x", "done": false,
      "note": "", "photoNames": [], "subtasks": []}])")
                   .has_value());
  // The nested task is positional as well: id, text, done, note, photoNames, subtasks.
  const Undo task = read(R"(["task", "b", "s", null, 0, ["t", "x", false, "", [], []]])");
  EXPECT_EQ(std::get<Undo::Task>(task.record).task.id, "t");
  // An empty array has no tag, so it is refused.
  EXPECT_FALSE(Undo::parse("[]").has_value());
}

// Only section records give an id, and only when the section's id is a string; a numeric id gives
// nullopt.
TEST(UndoRecord, DeletedSectionId) {
  EXPECT_EQ(read(SECTION).deleted_section_id(), "sec-f");
  const Undo numbered = read(R"({"kind": "section", "receipt": {"boxId": "b",
      "section": {"id": 7}, "index": 0, "defaultKeys": [], "artifacts": []}})");
  EXPECT_EQ(numbered.deleted_section_id(), std::nullopt);
  for (const auto& text : {TASK, NOTE_PAGE, LINK, BOX, NOTE_TEXT}) {
    EXPECT_EQ(read(text).deleted_section_id(), std::nullopt);
  }
}

// ws.root() lies at home/pelloria below ws.base(). So "../../trash" written from the root and
// at("trash/...") name the same folder, and at("home/pelloria/X") is root/X.
class Availability : public ::testing::Test {
 protected:
  Undo section(std::vector<workspace::TrashedArtifact> artifacts,
               std::vector<std::optional<FileId>> ids) {
    Undo::Section s;
    s.receipt.box_id = "box-1";
    s.receipt.section = json::Value::object({{"id", "sec"}});
    s.receipt.artifacts = std::move(artifacts);
    s.trashed_ids = std::move(ids);
    return Undo{std::move(s)};
  }
  std::string at(const std::string& relative) { return (ws.base() / relative).string(); }

  testing::TempWorkspace ws;
};

// A box record depends only on its Trash path existing; whether anything is at the original place
// does not matter.
TEST_F(Availability, BoxLooksOnlyAtItsTrashPath) {
  ws.mkdir("../../trash/Home");
  const Undo kept{Undo::Box{"box-1", at("home/pelloria/Home"), at("trash/Home")}};
  EXPECT_EQ(kept.unavailable(), std::nullopt);
  // Put back by hand: the Trash path is gone, so it is unavailable all the same.
  ws.mkdir("Home");
  const Undo gone{Undo::Box{"box-1", at("home/pelloria/Home"), at("trash/Gone")}};
  EXPECT_EQ(gone.unavailable(), std::string(NOT_IN_TRASH));
}

// For a section record, each artifact is checked in turn. With a stored id, the file at the Trash
// path must still carry that id.
TEST_F(Availability, SectionItemsGoneOrReplaced) {
  ws.write("../../trash/a", "a");
  ws.write("../../trash/b", "b");
  const auto a = file_id_of(at("trash/a"));
  const auto b = file_id_of(at("trash/b"));
  ASSERT_TRUE(a && b);
  const workspace::TrashedArtifact first{at("home/pelloria/Home/A"), at("trash/a")};
  const workspace::TrashedArtifact second{at("home/pelloria/Home/B"), at("trash/b")};

  EXPECT_EQ(section({first, second}, {a, b}).unavailable(), std::nullopt);
  EXPECT_EQ(section({}, {}).unavailable(), std::nullopt);

  // The first item's Trash path now holds another file (other inode): made while the old one
  // still exists, so that it cannot be given the old inode number.
  ws.write("../../trash/a.next", "other");
  // rename puts a different file at trash/a, which the stored id then fails to match.
  ASSERT_EQ(::rename(at("trash/a.next").c_str(), at("trash/a").c_str()), 0);
  EXPECT_EQ(section({first, second}, {a, b}).unavailable(), std::string(NOT_IN_TRASH));
  // Without a stored id only "gone from both places" counts.
  EXPECT_EQ(section({first, second}, {std::nullopt, b}).unavailable(), std::nullopt);
  EXPECT_EQ(section({first, second}, {}).unavailable(), std::nullopt);

  // Gone from the Trash but back at its original place: still available.
  ASSERT_EQ(::unlink(at("trash/b").c_str()), 0);
  ws.write("Home/B", "back");
  // With b gone from the Trash but a file back at its original place, the record is still
  // available even though an id is stored.
  EXPECT_EQ(section({second}, {b}).unavailable(), std::nullopt);
  ASSERT_EQ(::unlink(at("home/pelloria/Home/B").c_str()), 0);
  // first's Trash path still holds a file, but second is gone from both places, and that single
  // artifact makes the whole record unavailable.
  EXPECT_EQ(section({first, second}, {std::nullopt, std::nullopt}).unavailable(),
            std::string(NOT_IN_TRASH));
}

// Only box and section records check the filesystem; the other kinds never report themselves
// unavailable.
TEST_F(Availability, OtherKindsNeverUnavailable) {
  for (const auto& text : {TASK, NOTE_PAGE, LINK, NOTE_TEXT}) {
    EXPECT_EQ(read(text).unavailable(), std::nullopt);
  }
}

// Only a not-found result counts as missing. A path through a regular file is present, and so is a
// dangling symlink, so it is the link itself that is looked at, not its target.
TEST_F(Availability, MissingOnlyWhenNothingIsThere) {
  ws.write("file", "x");
  EXPECT_FALSE(missing(ws.root() / "file"));
  EXPECT_TRUE(missing(ws.root() / "nothing"));
  // Not a folder on the way: not the not-found kind, so it counts as present.
  EXPECT_FALSE(missing(ws.root() / "file" / "below"));
  ws.symlink("dangling", ws.root() / "nowhere");
  EXPECT_FALSE(missing(ws.root() / "dangling"));
}

}  // namespace
}  // namespace pelloria::agent_write
