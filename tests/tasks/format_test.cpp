/*
 * Tests the task section formats: the lenient JSON reader decode_tasks, the legacy Markdown
 * checklist reader, the strict TaskItem deserializer, the pretty-printing encoder, the id and
 * photo-name checks, and read_tasks choosing between a section's files. Expected output and error
 * messages are compared as exact strings. Ids made up for missing or bad entries must be lowercase
 * v4 UUIDs and must repeat for the same path and bytes.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/uuid.hpp"
#include "support/workspace_fixture.hpp"
#include "tasks/tasks.hpp"

namespace pelloria::tasks {
namespace {

using testing::TempWorkspace;

// Three distinct lowercase version 4 UUIDs that pass every id check here.
const std::string A = "11111111-1111-4111-8111-111111111111";
const std::string B = "22222222-2222-4222-8222-222222222222";
const std::string C = "33333333-3333-4333-8333-333333333333";

// The path is an input: replacement ids change with it, so tests that compare ids keep the
// default.
std::vector<TaskItem> decode(std::string_view bytes, const fs::path& path = "/w/B/T.json") {
  auto r = decode_tasks(path, bytes);
  EXPECT_TRUE(r) << r.error();
  return r ? *r : std::vector<TaskItem>{};
}

// Returns the error text, or "" after a failed EXPECT when decoding succeeded.
std::string decode_error(std::string_view bytes) {
  auto r = decode_tasks("/w/B/T.json", bytes);
  EXPECT_FALSE(r);
  return r ? "" : r.error();
}

// Position 14 holds the version digit and 19 the variant; any uppercase hex digit fails
// find_first_not_of.
bool is_lower_v4(const std::string& id) {
  return id.size() == 36 && id[14] == '4' &&
         std::string("89ab").find(id[19]) != std::string::npos &&
         id.find_first_not_of("0123456789abcdef-") == std::string::npos && uuid::is_uuid(id);
}

TaskItem task(std::string id, std::string text, std::vector<TaskItem> subs = {}) {
  TaskItem t;
  t.id = std::move(id);
  t.text = std::move(text);
  t.subtasks = std::move(subs);
  return t;
}

TEST(LenientReader, PhotoNamesTable) {
  struct Case {
    std::string members;
    std::vector<std::string> photos;
  };
  // An array photoNames wins over photoName even when empty; any other photoNames falls back to
  // photoName; non-string entries are dropped while an empty string is kept.
  for (const auto& c : std::vector<Case>{
           {R"("photoName": "a.jpg")", {"a.jpg"}},
           {R"("photoName": "a.jpg", "photoNames": ["b.jpg"])", {"b.jpg"}},
           {R"("photoName": "a.jpg", "photoNames": [])", {}},
           {R"("photoName": "a.jpg", "photoNames": "b.jpg")", {"a.jpg"}},
           {R"("photoName": 3)", {}},
           {R"("photoNames": ["a.jpg", 3, "", null])", {"a.jpg", ""}},
           {R"("photoNames": null)", {}},
           {R"("other": 1)", {}},
       }) {
    auto tasks = decode("[{\"id\": \"" + A + "\", " + c.members + "}]");
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].photo_names, c.photos) << c.members;
  }
}

TEST(LenientReader, DefaultsForValuesOfTheWrongType) {
  // Each wrongly typed value falls back to its default rather than failing the file, and unknown
  // keys such as x are ignored.
  auto tasks = decode(R"([{"text": null, "done": "true", "note": 5, "subtasks": {"a": 1}}])");
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].text, "");
  EXPECT_FALSE(tasks[0].done);
  EXPECT_EQ(tasks[0].note, "");
  EXPECT_TRUE(tasks[0].subtasks.empty());

  auto full = decode("[{\"id\":\"" + A + R"(","text":"Pay","done":true,"note":"n","x":1}])");
  EXPECT_EQ(full[0].id, A);
  EXPECT_EQ(full[0].text, "Pay");
  EXPECT_TRUE(full[0].done);
  EXPECT_EQ(full[0].note, "n");
}

TEST(LenientReader, ReplacesMissingInvalidAndRepeatedIdsAtAnyDepth) {
  // Ids are checked depth-first in file order: the subtask repeating A and the top-level B, first
  // seen in a subtask, both get new ids, as do 7, "nope" and the missing one.
  std::string file = "[{\"id\":\"" + A + "\",\"subtasks\":[{\"id\":\"" + A + "\"},{\"id\":\"" + B +
                     "\"}]},{\"id\":\"" + B + "\"},{\"id\":7},{\"id\":\"nope\"},{}]";
  auto tasks = decode(file);
  ASSERT_EQ(tasks.size(), 5u);
  EXPECT_EQ(tasks[0].id, A);
  ASSERT_EQ(tasks[0].subtasks.size(), 2u);
  EXPECT_NE(tasks[0].subtasks[0].id, A);
  EXPECT_EQ(tasks[0].subtasks[1].id, B);
  EXPECT_NE(tasks[1].id, B);
  std::set<std::string> ids;
  for (const auto* t : {&tasks[0].subtasks[0], &tasks[1], &tasks[2], &tasks[3], &tasks[4]}) {
    EXPECT_TRUE(is_lower_v4(t->id)) << t->id;
    ids.insert(t->id);
  }
  // The five replacements are all different.
  EXPECT_EQ(ids.size(), 5u);
  // The repaired list passes the write checks.
  IdSet seen;
  EXPECT_TRUE(validate_task_nodes(tasks, seen));
}

TEST(LenientReader, ReplacementIdsAreTheSameForTheSameFile) {
  std::string file = R"([{"text":"a"},{"text":"b","subtasks":[{"text":"c"}]}])";
  auto first = decode(file);
  auto second = decode(file);
  EXPECT_EQ(first, second);
  // Another section, or other bytes, gives other ids.
  EXPECT_NE(decode(file, "/w/B/Other.json")[0].id, first[0].id);
  EXPECT_NE(decode(R"([{"text":"a "},{"text":"b"}])")[0].id, first[0].id);
}

TEST(LenientReader, KeepsEveryUuidFormAsWritten) {
  // Braced, URN, unhyphenated and uppercase forms are kept verbatim rather than normalized.
  for (std::string id :
       std::vector<std::string>{"{" + A + "}", "urn:uuid:" + A, "11111111111141118111111111111111",
                                "AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA", "URN:UUID:" + A}) {
    auto tasks = decode("[{\"id\":\"" + id + "\"}]");
    EXPECT_EQ(tasks[0].id, id);
  }
  // The same UUID in two forms counts as two ids.
  auto tasks = decode("[{\"id\":\"" + A + "\"},{\"id\":\"{" + A + "}\"}]");
  // Ids compare as strings, so the braced form is no duplicate of A and is kept.
  EXPECT_EQ(tasks[1].id, "{" + A + "}");
}

TEST(LenientReader, FileErrors) {
  // Empty input and trailing data are parse errors that name the path.
  EXPECT_TRUE(decode_error("").starts_with("invalid task JSON /w/B/T.json: "));
  EXPECT_TRUE(decode_error("[] x").starts_with("invalid task JSON /w/B/T.json: "));
  EXPECT_EQ(decode_error("{}"), "task JSON must be an array: /w/B/T.json");
  EXPECT_EQ(decode_error("[{}, 3]"), "task at index 1 must be an object");
  // Indexes count within the innermost list: the 3 is element 0 of the second subtask's subtasks.
  EXPECT_EQ(decode_error(R"([{"subtasks": [{}, {"subtasks": [3]}]}])"),
            "subtask at index 0 must be an object");
  EXPECT_EQ(decode_error(R"([{"subtasks": [{}, []]}])"), "subtask at index 1 must be an object");
  std::string nested;
  for (int i = 0; i < 127; ++i)
    nested += "[";
  // 127 levels parse, so the failure is the inner array not being an object; one level more is
  // refused by the parser itself.
  EXPECT_TRUE(decode_error(nested + std::string(127, ']')).starts_with("task at index 0"));
  EXPECT_TRUE(decode_error(nested + "[" + std::string(128, ']')).starts_with("invalid task JSON "));
  // An empty array is a valid empty list.
  EXPECT_TRUE(decode("[]").empty());
}

TEST(LegacyChecklist, LinesTable) {
  struct Case {
    std::string line;
    bool is_task;
    bool done;
    std::string text;
  };
  // Upper or lower x, leading spaces or tabs and no space after the bracket are accepted, and the
  // text is trimmed, including the bytes and CR shown; other bullets, no space after the dash, and
  // empty or other bracket contents are not tasks.
  for (const auto& c : std::vector<Case>{
           {"- [X] Pay rent", true, true, "Pay rent"},
           {"- [x]  spaced  ", true, true, "spaced"},
           {"   - [ ]Call", true, false, "Call"},
           {"- [ ]", true, false, ""},
           {"\t- [ ] \xe2\x80\x83 Keep Case \xc2\xa0", true, false, "Keep Case"},
           {"- [ ] with cr\r", true, false, "with cr"},
           {"* [ ] star", false, false, ""},
           {"-[ ] tight", false, false, ""},
           {"- [] empty", false, false, ""},
           {"- [y] other", false, false, ""},
           {"plain text", false, false, ""},
           {"- [", false, false, ""},
       }) {
    auto tasks = read_legacy_markdown(c.line + "\n");
    ASSERT_EQ(tasks.size(), c.is_task ? 1u : 0u) << c.line;
    if (!c.is_task) continue;
    EXPECT_EQ(tasks[0].done, c.done) << c.line;
    EXPECT_EQ(tasks[0].text, c.text) << c.line;
    // Each legacy task gets a lowercase v4 id and an empty note and photo list.
    EXPECT_TRUE(is_lower_v4(tasks[0].id));
    EXPECT_EQ(tasks[0].note, "");
    EXPECT_TRUE(tasks[0].photo_names.empty());
  }
}

TEST(LegacyChecklist, KeepsOrderFlatAndGivesStableIds) {
  // The heading is skipped, the indented item stays at top level, and the last line needs no
  // newline.
  std::string text = "# Title\n- [ ] one\n  - [x] two\r\n- [ ] three";
  auto tasks = read_legacy_markdown(text, "/w/B/T.md");
  ASSERT_EQ(tasks.size(), 3u);
  EXPECT_EQ(tasks[0].text, "one");
  EXPECT_EQ(tasks[1].text, "two");
  EXPECT_TRUE(tasks[1].done);
  EXPECT_EQ(tasks[2].text, "three");
  EXPECT_NE(tasks[0].id, tasks[1].id);
  // Reading the same text at the same path again gives the same ids.
  EXPECT_EQ(read_legacy_markdown(text, "/w/B/T.md"), tasks);
}

TEST(StrictReader, ReadsAllSixKeysOrRefuses) {
  auto read = [](std::string_view text) {
    auto node = json::parse_node(text);
    EXPECT_TRUE(node) << node.error();
    return TaskItem::deserialize(*node);
  };
  // A subtasks entry may also be an array of the six values in key order; the extra key is
  // ignored.
  auto ok = read(R"({"subtasks":[["x","s",false,"",[],[]]],"photoNames":["p"],"note":"n",
                     "done":true,"text":"t","id":"not-a-uuid","extra":1})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->id, "not-a-uuid");  // ids are checked when written, not here
  EXPECT_EQ(ok->photo_names, std::vector<std::string>{"p"});
  ASSERT_EQ(ok->subtasks.size(), 1u);
  EXPECT_EQ(ok->subtasks[0].text, "s");

  // Each missing, repeated or wrongly typed key fails with a message naming the key or the type.
  EXPECT_EQ(read(R"({"id":"a","text":"t","done":true,"note":"","photoNames":[]})").error(),
            "missing field `subtasks`");
  EXPECT_EQ(read(R"({"id":"a","id":"b","text":"t","done":true,"note":"","photoNames":[],
                     "subtasks":[]})")
                .error(),
            "duplicate field `id`");
  EXPECT_EQ(
      read(R"({"id":"a","text":"t","done":"yes","note":"","photoNames":[],"subtasks":[]})").error(),
      "invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(
      read(R"({"id":"a","text":"t","done":true,"note":"","photoNames":"p","subtasks":[]})").error(),
      "invalid type: string \"p\", expected a sequence");
  EXPECT_EQ(
      read(R"({"id":"a","text":"t","done":true,"note":"","photoNames":[1],"subtasks":[]})").error(),
      "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read("5").error(), "invalid type: integer `5`, expected struct TaskItem");
  // Subtasks are read with the same strict rules.
  EXPECT_EQ(read(R"({"id":"a","text":"t","done":true,"note":"","photoNames":[],
                     "subtasks":[{"id":"b"}]})")
                .error(),
            "missing field `text`");
}

TEST(Writer, EncodesByteForByteInDeclaredKeyOrder) {
  TaskItem sub = task(B, "sub \"q\"\n");
  sub.photo_names = {"a.jpg", "b.jpg"};
  TaskItem top = task(A, "Top", {sub});
  top.done = true;
  top.note = "note\x7f";
  std::vector<TaskItem> tasks{top, task(C, "")};
  // Two-space indent, keys in the order id, text, done, note, photoNames, subtasks, empty arrays
  // as [], quote and newline escaped, 0x7f written raw, and no newline at the end.
  std::string expected =
      "[\n"
      "  {\n"
      "    \"id\": \"" +
      A +
      "\",\n"
      "    \"text\": \"Top\",\n"
      "    \"done\": true,\n"
      "    \"note\": \"note\x7f\",\n"
      "    \"photoNames\": [],\n"
      "    \"subtasks\": [\n"
      "      {\n"
      "        \"id\": \"" +
      B +
      "\",\n"
      "        \"text\": \"sub \\\"q\\\"\\n\",\n"
      "        \"done\": false,\n"
      "        \"note\": \"\",\n"
      "        \"photoNames\": [\n"
      "          \"a.jpg\",\n"
      "          \"b.jpg\"\n"
      "        ],\n"
      "        \"subtasks\": []\n"
      "      }\n"
      "    ]\n"
      "  },\n"
      "  {\n"
      "    \"id\": \"" +
      C +
      "\",\n"
      "    \"text\": \"\",\n"
      "    \"done\": false,\n"
      "    \"note\": \"\",\n"
      "    \"photoNames\": [],\n"
      "    \"subtasks\": []\n"
      "  }\n"
      "]";
  EXPECT_EQ(encode_tasks(tasks), expected);
  // An empty list is written on one line.
  EXPECT_EQ(encode_tasks({}), "[]");
  // The encoded list reads back the same, strictly and leniently.
  EXPECT_EQ(decode(expected), tasks);
  // serialize and to_value agree with deserialize and json::parse for a single task.
  auto node = json::parse_node(tasks[0].serialize());
  ASSERT_TRUE(node);
  EXPECT_EQ(*TaskItem::deserialize(*node), tasks[0]);
  EXPECT_EQ(json::parse(tasks[0].serialize()).value(), tasks[0].to_value());
}

TEST(ListChecks, RefuseBadIdsAndPhotoNames) {
  auto check = [](const std::vector<TaskItem>& tasks) -> std::string {
    IdSet seen;
    auto r = validate_task_nodes(tasks, seen);
    return r ? "" : r.error();
  };
  auto with_photo = [](std::string name) {
    TaskItem t = task(A, "x");
    t.photo_names = {"ok.jpg", std::move(name)};
    return t;
  };
  // A valid nested list passes with no message.
  EXPECT_EQ(check({task(A, "a", {task(B, "b")}), task(C, "c")}), "");
  EXPECT_EQ(check({task("x", "a")}), "invalid task id: x");
  // Duplicates are found across depths, here three levels apart.
  EXPECT_EQ(check({task(A, "a", {task(B, "b", {task(A, "deep")})})}), "duplicate task id: " + A);
  // Braced and plain forms of A are distinct ids here too.
  EXPECT_EQ(check({task(A, "a"), task("{" + A + "}", "b")}), "");
  EXPECT_EQ(check({with_photo("")}), "invalid task photo name");
  EXPECT_EQ(check({with_photo("a/b.jpg")}), "invalid task photo name");
  EXPECT_EQ(check({with_photo("..")}), "invalid task photo name");
  // A leading dot gets its own message naming the file.
  EXPECT_EQ(check({with_photo(".hidden.jpg")}), "hidden task photo name is reserved: .hidden.jpg");
  // The set carries over between calls.
  IdSet seen{A};
  EXPECT_EQ(validate_task_nodes({task(A, "a")}, seen).error(), "duplicate task id: " + A);
}

TEST(Writer, WritesNothingForAListThatFailsItsChecks) {
  TempWorkspace ws;
  auto path = ws.write("Box/T.json", "[]");
  // The failed check leaves the file's bytes unchanged.
  EXPECT_EQ(write_tasks(path, {task(A, "a"), task(A, "b")}).error(), "duplicate task id: " + A);
  EXPECT_EQ(ws.read("Box/T.json"), "[]");
  ASSERT_TRUE(write_tasks(path, {task(A, "a")}));
  // A passing list is stored exactly as encode_tasks writes it.
  EXPECT_EQ(ws.read("Box/T.json"), encode_tasks({task(A, "a")}));
}

TEST(PhotoNames, CollectedOnceFromEveryDepth) {
  TaskItem sub = task(B, "b");
  sub.photo_names = {"b.jpg", "a.jpg"};
  TaskItem top = task(A, "a", {sub});
  top.photo_names = {"a.jpg", "a.jpg"};
  // Names from every depth are merged into a set, so repeats collapse.
  EXPECT_EQ(collect_photo_names({top}), (std::set<std::string>{"a.jpg", "b.jpg"}));
}

TEST(ReceiptNames, PrefixAndSuffix) {
  // An empty middle and non-UTF-8 bytes are allowed; only the .task-move- prefix and the .json
  // suffix matter.
  EXPECT_TRUE(is_task_move_receipt_name(".task-move-.json"));
  EXPECT_TRUE(is_task_move_receipt_name(".task-move-x\xff.json"));
  EXPECT_FALSE(is_task_move_receipt_name(".task-move-x.json.tmp"));
  EXPECT_FALSE(is_task_move_receipt_name("task-move-x.json"));
  EXPECT_FALSE(is_task_move_receipt_name(".task-move.json"));
}

TEST(ReadTasks, JsonElseLegacyElseEmpty) {
  TempWorkspace ws;
  auto box = ws.mkdir("Box");
  TaskSectionRef ref{box, box / "T.json", box / "T.md", box / "T.photos"};
  // With neither file present the result is an empty list, not an error.
  EXPECT_TRUE(read_tasks(ref)->empty());

  ws.write("Box/T.md", "- [x] old\n");
  auto legacy = read_tasks(ref);
  ASSERT_TRUE(legacy) << legacy.error();
  ASSERT_EQ(legacy->size(), 1u);
  EXPECT_EQ((*legacy)[0].text, "old");
  // A second read gives the same made-up id.
  EXPECT_EQ(read_tasks(ref)->at(0).id, (*legacy)[0].id);

  // Bad UTF-8 in the legacy file fails the whole read rather than skipping the line.
  ws.write("Box/T.md", "- [x] bad \xff\n");
  EXPECT_EQ(read_tasks(ref).error(), "cannot read legacy tasks " + ref.legacy_path.string() +
                                         ": stream did not contain valid UTF-8");

  // Once T.json exists it is used even when invalid, with no fallback to T.md.
  ws.write("Box/T.json", "");
  EXPECT_TRUE(read_tasks(ref).error().starts_with("invalid task JSON " + ref.json_path.string()));
  ws.write("Box/T.json", "[{\"text\": \"new\"}]");
  EXPECT_EQ(read_tasks(ref)->at(0).text, "new");

  fs::remove(ref.json_path);
  // A folder at the JSON path is reported with the OS error text.
  fs::create_directory(ref.json_path);
  EXPECT_EQ(read_tasks(ref).error(), "cannot read task section " + ref.json_path.string() +
                                         ": Is a directory (os error 21)");
}

}  // namespace
}  // namespace pelloria::tasks
