/*
 * Tests read_inbox_readonly, which reads Inbox/inbox.json into sorted items with defaults filled
 * in, lists as assets the files under Inbox/files that items and subtasks name, and sets
 * capture_pending and move_pending from records in Inbox/.staging and Inbox/.moves. Most tests
 * build a fresh TempWorkspace for each case so no files carry over, then compare whole values or
 * exact error messages. committed_item_ids and safe_file_name are also checked on their own.
 */
#include "inbox/inbox.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "base/fsx.hpp"
#include "support/workspace_fixture.hpp"

namespace pelloria::inbox {
namespace {

using pelloria::testing::TempWorkspace;

constexpr const char* ID_A = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* ID_B = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// On failure the expectation is recorded and an empty readout returned, so the test goes on and
// reports its own mismatches.
InboxReadout read_ok(const TempWorkspace& ws) {
  auto readout = read_inbox_readonly(ws.root());
  EXPECT_TRUE(readout.has_value()) << readout.error();
  return readout.value_or(InboxReadout{});
}

// Returns "" when the read unexpectedly succeeds, so the caller's comparison fails as well.
std::string read_err(const TempWorkspace& ws) {
  auto readout = read_inbox_readonly(ws.root());
  EXPECT_FALSE(readout.has_value());
  return readout ? std::string() : readout.error();
}

std::vector<std::string> ids(const InboxReadout& readout) {
  std::vector<std::string> out;
  for (const auto& item : readout.items)
    out.push_back(item.id);
  return out;
}

TEST(InboxRead, NoInboxFolderIsEmpty) {
  TempWorkspace ws;
  auto readout = read_ok(ws);
  EXPECT_TRUE(readout.items.empty());
  EXPECT_TRUE(readout.assets.empty());
  EXPECT_FALSE(readout.capture_pending);
  EXPECT_FALSE(readout.move_pending);
}

TEST(InboxRead, UnsafeFoldersAndFilesFail) {
  struct Case {
    const char* name;
    void (*setup)(const TempWorkspace&);
    std::string message;
  };
  const std::vector<Case> cases = {
      {"inbox is a link",
       [](const TempWorkspace& ws) {
         ws.mkdir("elsewhere");
         ws.symlink("Inbox", ws.root() / "elsewhere");
       },
       "Inbox directory is not a safe directory"},
      {"inbox is a file", [](const TempWorkspace& ws) { ws.write("Inbox", "x"); },
       "Inbox directory is not a safe directory"},
      {"index is a link",
       [](const TempWorkspace& ws) {
         ws.write("other.json", "[]");
         ws.symlink("Inbox/inbox.json", ws.root() / "other.json");
       },
       "Inbox index is not a safe file"},
      {"index is a folder", [](const TempWorkspace& ws) { ws.mkdir("Inbox/inbox.json"); },
       "Inbox index is not a safe file"},
      {"index is empty", [](const TempWorkspace& ws) { ws.write("Inbox/inbox.json", ""); },
       "invalid Inbox JSON: "},
      {"index is an object", [](const TempWorkspace& ws) { ws.write("Inbox/inbox.json", "{}"); },
       "Inbox JSON must be an array"},
      {"files is a file",
       [](const TempWorkspace& ws) {
         ws.write("Inbox/inbox.json", "[]");
         ws.write("Inbox/files", "");
       },
       "Inbox files directory is not a safe directory"},
      {"string element",
       [](const TempWorkspace& ws) { ws.write("Inbox/inbox.json", R"([{}, {}, {}, "x", {}])"); },
       "Inbox item at index 3 must be an object"},
      {"task not an object",
       [](const TempWorkspace& ws) {
         // Element 7 of item 2's subtasks is the number 7, hence "task 7" in the message.
         ws.write("Inbox/inbox.json", R"([{}, {}, {"subtasks": [{}, {}, {}, {}, {}, {}, {}, 7]}])");
       },
       "Inbox item 2 subtasks: task 7 must be an object"},
      {"nested task not an object",
       [](const TempWorkspace& ws) {
         // The nested list is under subtask 1, so the path reads subtasks.1, and its element 0 is
         // null.
         ws.write("Inbox/inbox.json", R"([{"subtasks": [{}, {"subtasks": [null]}]}])");
       },
       "Inbox item 0 subtasks.1: task 0 must be an object"},
  };
  for (const auto& c : cases) {
    TempWorkspace ws;
    c.setup(ws);
    std::string message = read_err(ws);
    // A message ending in ": " is matched as a prefix with more text after it, since the parser's
    // own detail follows.
    if (c.message.ends_with(": ")) {
      EXPECT_TRUE(message.starts_with(c.message)) << c.name << ": " << message;
      EXPECT_GT(message.size(), c.message.size()) << c.name;
    } else {
      EXPECT_EQ(message, c.message) << c.name;
    }
  }
}

// Unlike the files listing, this message does not name the path.
TEST(InboxRead, MissingWorkspaceFails) {
  TempWorkspace ws;
  auto readout = read_inbox_readonly(ws.root() / "missing");
  ASSERT_FALSE(readout);
  EXPECT_EQ(readout.error(), "cannot inspect workspace: No such file or directory (os error 2)");
}

// capture_pending is set by any .json receipt in Inbox/.staging that fails to read or names an id
// not committed in the index. In items the uuid is committed, while "not-a-uuid" at index 1 and
// the id-less item at index 2 become legacy-item-1 and legacy-item-2, so "not-a-uuid" itself is
// uncommitted. With no index nothing is committed.
TEST(InboxRead, CaptureFlag) {
  const std::string items =
      std::string(R"([{"id": ")") + ID_A + R"("}, {"id": "not-a-uuid"}, {"caption": "x"}])";
  struct Case {
    const char* name;
    std::string index;  // empty: no inbox.json
    std::string file;
    std::string receipt;
    bool pending;
  };
  // Receipts are read strictly: missing fileNames, a repeated key, a non-string file name, a
  // four-element array, invalid JSON or trailing text all leave a capture pending, while extra
  // keys are allowed. Only names ending in lowercase ".json" with something before it are looked
  // at.
  const std::vector<Case> cases = {
      {"no index, valid receipt", "", "a.json",
       R"({"operationId": "o", "itemId": "x", "fileNames": []})", true},
      {"receipt for a committed uuid", items, "a.json",
       std::string(R"({"operationId": "o", "itemId": ")") + ID_A + R"(", "fileNames": ["f"]})",
       false},
      {"receipt for a legacy id", items, "a.json",
       R"({"operationId": "o", "itemId": "legacy-item-2", "fileNames": []})", false},
      {"receipt naming a non-uuid id", items, "a.json",
       R"({"operationId": "o", "itemId": "not-a-uuid", "fileNames": []})", true},
      {"receipt without fileNames", items, "a.json",
       R"({"operationId": "o", "itemId": "legacy-item-2"})", true},
      {"receipt with a repeated key", items, "a.json",
       R"({"operationId": "o", "itemId": "legacy-item-2", "itemId": "legacy-item-2", "fileNames": []})",
       true},
      {"receipt with a number file name", items, "a.json",
       R"({"operationId": "o", "itemId": "legacy-item-2", "fileNames": [1]})", true},
      {"array form", items, "a.json", R"(["o", "legacy-item-2", []])", false},
      {"array form too long", items, "a.json", R"(["o", "legacy-item-2", [], 4])", true},
      {"not json", items, "a.json", "{", true},
      {"trailing text", items, "a.json",
       R"({"operationId": "o", "itemId": "legacy-item-2", "fileNames": []} x)", true},
      {"other extension ignored", items, "a.txt", "{", false},
      {"bare .json ignored", items, ".json", "{", false},
      {"upper-case extension ignored", items, "a.JSON", "{", false},
      {"extra keys ignored", items, "a.json",
       R"({"operationId": "o", "itemId": "legacy-item-2", "fileNames": [], "more": 1})", false},
  };
  for (const auto& c : cases) {
    TempWorkspace ws;
    ws.mkdir("Inbox/.staging");
    if (!c.index.empty()) ws.write("Inbox/inbox.json", c.index);
    ws.write(fs::path("Inbox/.staging") / c.file, c.receipt);
    auto readout = read_inbox_readonly(ws.root());
    ASSERT_TRUE(readout) << c.name << ": " << readout.error();
    EXPECT_EQ(readout->capture_pending, c.pending) << c.name;
    EXPECT_FALSE(readout->move_pending) << c.name;
  }
}

// The number 3 is skipped but keeps its place, so {"id": "x"} at index 2 gets legacy-item-2.
TEST(InboxRead, CommittedIdsSkipNonObjects) {
  auto array = json::parse(std::string(R"([{"id": ")") + ID_A + R"("}, 3, {"id": "x"}])").value();
  EXPECT_EQ(committed_item_ids(array), (std::unordered_set<std::string>{ID_A, "legacy-item-2"}));
}

// Only regular files count: a link to an unreadable receipt and a folder named like one are both
// passed over.
TEST(InboxRead, CaptureFlagSkipsLinksAndFolders) {
  TempWorkspace ws;
  ws.write("bad.json", "{");
  ws.symlink("Inbox/.staging/link.json", ws.root() / "bad.json");
  ws.mkdir("Inbox/.staging/dir.json");
  auto readout = read_ok(ws);
  EXPECT_FALSE(readout.capture_pending);
}

// A linked staging folder is not read at all, and it is not an error either.
TEST(InboxRead, StagingThatIsALinkMeansNothingPending) {
  TempWorkspace ws;
  ws.write("staging/a.json", "{");
  ws.mkdir("Inbox");
  ws.symlink("Inbox/.staging", ws.root() / "staging");
  EXPECT_FALSE(read_ok(ws).capture_pending);
}

// A move record counts as finished when "completed" is present and not null, whatever its value,
// even false; null, a missing key, a non-object or invalid JSON leave the move pending.
TEST(InboxRead, MoveFlag) {
  struct Case {
    std::string record;
    bool pending;
  };
  const std::vector<Case> cases = {
      {R"({"completed": false})", false},
      {R"({"completed": true})", false},
      {R"({"completed": "2026"})", false},
      {R"({"completed": null})", true},
      {"{}", true},
      {"[]", true},
      {"7", true},
      {"{", true},
  };
  for (const auto& c : cases) {
    TempWorkspace ws;
    ws.write("Inbox/.moves/m.json", c.record);
    auto readout = read_ok(ws);
    EXPECT_EQ(readout.move_pending, c.pending) << c.record;
    EXPECT_FALSE(readout.capture_pending) << c.record;
  }
}

// Items sort ascending by createdAt, with ties putting the later position first. Missing or
// non-string values become the epoch text asserted below and "" sits with them, so p6, p5, p2 lead
// in reverse position. The order matches a text comparison: "10:00:00.5Z" precedes "10:00:00Z"
// since '.' is below 'Z', and p4 precedes its twin p1.
TEST(InboxRead, SortsByCreatedAtWithLaterPositionFirstOnTies) {
  TempWorkspace ws;
  ws.write("Inbox/inbox.json", R"([
    {"caption": "p0", "createdAt": "2026-03-01T10:00:00Z"},
    {"caption": "p1", "createdAt": "2026-02-01T10:00:00Z"},
    {"caption": "p2", "createdAt": ""},
    {"caption": "p3", "createdAt": "2026-02-01T10:00:00.5Z"},
    {"caption": "p4", "createdAt": "2026-02-01T10:00:00Z"},
    {"caption": "p5"},
    {"caption": "p6", "createdAt": 5}
  ])");
  auto readout = read_ok(ws);
  std::vector<std::string> captions;
  for (const auto& item : readout.items)
    captions.push_back(item.caption);
  EXPECT_EQ(captions, (std::vector<std::string>{"p6", "p5", "p2", "p3", "p4", "p1", "p0"}));
  EXPECT_EQ(readout.items[0].created_at, "1970-01-01T00:00:00Z");
  EXPECT_EQ(readout.items[1].created_at, "1970-01-01T00:00:00Z");
}

// An upper-case or braced uuid is kept as the id; a number, a missing, empty or non-uuid id
// becomes legacy-item-<index>. Item 5 shows the defaults: an empty source is none, a non-bool done
// is false, non-string tags are dropped and the caption is not trimmed.
TEST(InboxRead, LegacyIdsAndDefaults) {
  TempWorkspace ws;
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  ws.write("Inbox/inbox.json", std::string(R"([
    {"id": ")") + upper + R"(", "createdAt": "1"},
    {"id": "{7c9e6679-7425-40de-944b-e07fc1f90ae7}", "createdAt": "2"},
    {"id": 5, "createdAt": "3"},
    {"createdAt": "4"},
    {"id": "", "createdAt": "5"},
    {"id": "item", "createdAt": "6", "source": "", "done": 1, "tags": ["a", 1, "b"],
     "caption": " keep ", "note": "n", "unknown": true,
     "attachments": [{"kind": "link", "link": ""}, 4, {"id": ")" +
                                   std::string(ID_B) + R"(", "originalName": ""}],
     "subtasks": [{"text": "t", "photoNames": [], "photoName": "p.jpg",
                   "subtasks": [{"id": ")" +
                                   std::string(ID_A) + R"(", "done": true},
                                {"photoNames": ["x", 2, "y"]}]},
                  {"photoName": ""}]},
    {"createdAt": "7", "source": "share", "done": true}
  ])");
  auto readout = read_ok(ws);
  EXPECT_EQ(ids(readout), (std::vector<std::string>{
                              upper, "{7c9e6679-7425-40de-944b-e07fc1f90ae7}", "legacy-item-2",
                              "legacy-item-3", "legacy-item-4", "legacy-item-5", "legacy-item-6"}));
  const auto& item = readout.items[5];
  EXPECT_EQ(item.caption, " keep ");
  EXPECT_EQ(item.note, "n");
  EXPECT_FALSE(item.done);
  EXPECT_FALSE(item.source.has_value());
  EXPECT_EQ(item.tags, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(item.attachments.size(), 2u);
  // The non-object attachment 4 is dropped; an attachment without an id gets
  // legacy-<item>-<attachment index>, and one without a kind is a file.
  EXPECT_EQ(item.attachments[0],
            (InboxAttachment{"legacy-5-0", "link", std::nullopt, std::nullopt, "", std::nullopt}));
  EXPECT_EQ(item.attachments[1],
            (InboxAttachment{ID_B, "file", std::nullopt, "", std::nullopt, std::nullopt}));
  EXPECT_EQ(item.kind, "files");
  // Subtasks without a uuid get legacy-task-<path>-<index>, the path gaining ".<index>" per
  // nesting level. An empty photoNames list wins over photoName, a lone photoName, even "",
  // becomes a one-name list, and non-string photo names are dropped.
  const std::vector<TaskItem> expected = {
      {"legacy-task-Inbox item 5 subtasks-0",
       "t",
       false,
       "",
       {},
       {{ID_A, "", true, "", {}, {}},
        {"legacy-task-Inbox item 5 subtasks.0-1", "", false, "", {"x", "y"}, {}}}},
      {"legacy-task-Inbox item 5 subtasks-1", "", false, "", {""}, {}},
  };
  EXPECT_EQ(item.subtasks, expected);
  EXPECT_EQ(readout.items[6].source, "share");
  EXPECT_TRUE(readout.items[6].done);
  // With no attachments and no caption, the kind is "note".
  EXPECT_EQ(readout.items[6].kind, "note");
}

// An explicit "link" or "task" kind is kept, while others such as "Task" are inferred. A caption
// opening with a checkbox (optional whitespace including U+3000, an optional "-" followed by at
// least one space, then [], [ ], [x] or [X]) makes a task even with attachments; otherwise
// all-link attachments give link, other object attachments give files, and none gives note.
TEST(InboxRead, KindInference) {
  struct Case {
    std::string item;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {R"({"kind": "link"})", "link"},
      {R"({"kind": "Task", "caption": "hello"})", "note"},
      {R"({"kind": "task", "attachments": [{}]})", "task"},
      {R"({"caption": "[x] buy"})", "task"},
      {R"({"caption": "  [X] buy"})", "task"},
      {R"({"caption": "- [ ] buy"})", "task"},
      {R"({"caption": "\u3000-   [] buy"})", "task"},
      {R"({"caption": "[]"})", "task"},
      {R"({"caption": "[y] buy"})", "note"},
      {R"({"caption": "-[ ] buy"})", "note"},
      {R"({"caption": "["})", "note"},
      {R"({"caption": "- ["})", "note"},
      {R"({"caption": "[x]", "attachments": [{"kind": "link"}]})", "task"},
      {R"({"attachments": [{"kind": "link"}, {"kind": "image"}]})", "files"},
      {R"({"attachments": [{"kind": "link"}]})", "link"},
      {R"({"attachments": [{}]})", "files"},
      {R"({"attachments": [{"kind": "video"}]})", "files"},
      {R"({"attachments": [3]})", "note"},
  };
  for (const auto& c : cases) {
    TempWorkspace ws;
    ws.write("Inbox/inbox.json", "[" + c.item + "]");
    auto readout = read_ok(ws);
    ASSERT_EQ(readout.items.size(), 1u) << c.item;
    EXPECT_EQ(readout.items[0].kind, c.kind) << c.item;
  }
}

// fileName is kept only when safe_file_name accepts it, and size only when it is a JSON integer
// from 0 to 2^64-1, so fractions, negatives, 1e3, strings and 2^64 give none.
TEST(InboxRead, AttachmentFileNamesAndSizes) {
  struct Case {
    std::string fields;
    std::optional<std::string> file_name;
    std::optional<std::uint64_t> size;
  };
  const std::vector<Case> cases = {
      {R"("fileName": "a.png", "size": 12)", "a.png", 12},
      {R"("fileName": ".hidden", "size": 1.5)", std::nullopt, std::nullopt},
      {R"("fileName": "a/b", "size": -1)", std::nullopt, std::nullopt},
      {R"("fileName": "a\\b", "size": 1e3)", std::nullopt, std::nullopt},
      {R"("fileName": "", "size": 18446744073709551615)", std::nullopt, 18446744073709551615ull},
      {R"("fileName": 3, "size": "4")", std::nullopt, std::nullopt},
      {R"("size": 18446744073709551616)", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    TempWorkspace ws;
    ws.write("Inbox/inbox.json", R"([{"attachments": [{)" + c.fields + "}]}]");
    auto readout = read_ok(ws);
    ASSERT_EQ(readout.items.size(), 1u) << c.fields;
    ASSERT_EQ(readout.items[0].attachments.size(), 1u) << c.fields;
    EXPECT_EQ(readout.items[0].attachments[0].file_name, c.file_name) << c.fields;
    EXPECT_EQ(readout.items[0].attachments[0].size, c.size) << c.fields;
  }
}

// Assets follow the sorted items, so the createdAt "1" item comes first: its attachments, then its
// subtasks' photos. Only regular files inside Inbox/files count. Each attachment gives its own
// asset with its id even when sharing a file, while a photo name is listed once across all items,
// so item "2" repeats no p.jpg, yet a.png as a photo is listed despite the attachments.
TEST(InboxRead, AssetsFollowSortedItemsAndShareTakenPhotoNames) {
  TempWorkspace ws;
  ws.write("Inbox/files/a.png", "a");
  ws.write("Inbox/files/p.jpg", "p");
  ws.write("Inbox/files/q.jpg", "q");
  ws.write("outside.png", "o");
  ws.symlink("Inbox/files/link.png", ws.root() / "outside.png");
  ws.mkdir("Inbox/files/dir.png");
  ws.write("Inbox/inbox.json", std::string(R"([
    {"createdAt": "2", "subtasks": [{"photoNames": ["p.jpg", "missing.jpg"]}, {"photoName": "q.jpg"}]},
    {"createdAt": "1", "attachments": [
       {"id": ")") + ID_A + R"(", "fileName": "a.png"},
       {"fileName": "a.png"}, {"fileName": "link.png"}, {"fileName": "dir.png"},
       {"fileName": "gone.png"}, {"fileName": "../outside.png"}],
     "subtasks": [{"photoNames": ["p.jpg", "a.png"], "subtasks": [{"photoName": "missing.jpg"}]}]}
  ])");
  auto readout = read_ok(ws);
  // Expected paths are built on the real path of the files folder, as the reader reports them.
  auto files = fsx::realpath(ws.root() / "Inbox/files").value();
  const std::vector<InboxAsset> expected = {
      {"a.png", (files / "a.png").string(), ID_A},
      {"a.png", (files / "a.png").string(), "legacy-1-1"},
      {"p.jpg", (files / "p.jpg").string(), std::nullopt},
      {"a.png", (files / "a.png").string(), std::nullopt},
      {"q.jpg", (files / "q.jpg").string(), std::nullopt},
  };
  EXPECT_EQ(readout.assets, expected);
}

// An inner "..", as in "a b..c", is allowed; only a leading dot is refused.
TEST(InboxRead, SafeFileNames) {
  EXPECT_TRUE(safe_file_name("a.png"));
  EXPECT_TRUE(safe_file_name("a b..c"));
  EXPECT_FALSE(safe_file_name(""));
  EXPECT_FALSE(safe_file_name(".a"));
  EXPECT_FALSE(safe_file_name(".."));
  EXPECT_FALSE(safe_file_name("a/b"));
  EXPECT_FALSE(safe_file_name("a\\b"));
  EXPECT_FALSE(safe_file_name(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace pelloria::inbox
