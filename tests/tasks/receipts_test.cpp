/*
 * Checks that move receipts, files named .task-move-*.json inside a box folder, are finished
 * before any load or save of a task section in that box. Each receipt gives a source and a
 * destination section, the final task list of each, and photo names to delete from the source
 * photo folder. Replaying a receipt writes both lists, deletes those photos and removes the
 * receipt. The MoveBox fixture builds one box with Source seeded with two tasks, an empty Dest, a
 * notes section and an unrelated task section. The tests cover replay order, saves refused after a
 * racing move, faulty receipts that block work and stay, and the forms the receipt reader accepts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/workspace_fixture.hpp"
#include "tasks/tasks.hpp"

namespace pelloria::tasks {
namespace {

using testing::TempWorkspace;

// Three distinct well-formed task ids, reused in receipts and in expected lists so whole TaskItems
// compare equal.
const std::string A = "11111111-1111-4111-8111-111111111111";
const std::string B = "22222222-2222-4222-8222-222222222222";
const std::string C = "33333333-3333-4333-8333-333333333333";

// Only id, text and photo names are set; every other field keeps its default so it matches what a
// round trip through encode_tasks yields.
TaskItem task(std::string id, std::string text, std::vector<std::string> photos = {}) {
  TaskItem t;
  t.id = std::move(id);
  t.text = std::move(text);
  t.photo_names = std::move(photos);
  return t;
}

// Expected file contents come from the store's own encoder, so comparisons are byte-exact without
// hard-coded JSON.
std::string list_json(const std::vector<TaskItem>& tasks) {
  return encode_tasks(tasks);
}

// Builds the keyed object form by concatenation, with photos_to_remove spliced in raw so malformed
// arrays can be passed; receipt("src","dst",{},{}) gives
// {"sourceSectionId":"src","destinationSectionId":"dst","sourceTasks":[],"destinationTasks":[],"sourcePhotoNamesToRemove":[]}.
std::string receipt(const std::string& source, const std::string& destination,
                    const std::vector<TaskItem>& source_tasks,
                    const std::vector<TaskItem>& destination_tasks,
                    const std::string& photos_to_remove = "[]") {
  return "{\"sourceSectionId\":\"" + source + "\",\"destinationSectionId\":\"" + destination +
         "\",\"sourceTasks\":" + list_json(source_tasks) +
         ",\"destinationTasks\":" + list_json(destination_tasks) +
         ",\"sourcePhotoNamesToRemove\":" + photos_to_remove + "}";
}

// Section ids map to files named after the section name: src to Source.json, dst to Dest.json, oth
// to Other.json; n1 is a notes section.
struct MoveBox : ::testing::Test {
  TempWorkspace ws;
  fs::path box;
  MoveBox() {
    ws.box("Box", "b1", "Box",
           {{"src", "Source", "tasks"},
            {"dst", "Dest", "tasks"},
            {"n1", "Notes", "notes"},
            {"oth", "Other", "tasks"}});
    // Resolved once because recover_pending_moves takes the box folder and parse errors embed this
    // resolved path.
    box = fs::canonical(ws.root() / "Box");
    ws.write("Box/Source.json", list_json({task(A, "a"), task(B, "b")}));
    ws.write("Box/Dest.json", "[]");
  }
  std::string source() const { return ws.read("Box/Source.json"); }
  std::string dest() const { return ws.read("Box/Dest.json"); }
};

// Of the three names listed for removal, still.jpg survives because the receipt's final source
// list still references it, and gone.jpg does not exist yet causes no error.
TEST_F(MoveBox, WaitingReceiptIsCompletedBeforeAnyLoad) {
  ws.mkdir("Box/Source.photos");
  ws.write("Box/Source.photos/moved.jpg", "m");
  ws.write("Box/Source.photos/still.jpg", "s");
  ws.write(".task-move-1.json", "not mine");  // outside the box: not a receipt of it
  ws.write("Box/.task-move-1.json",
           receipt("src", "dst", {task(A, "a", {"still.jpg"})}, {task(B, "b", {"moved.jpg"})},
                   R"(["moved.jpg","still.jpg","gone.jpg"])"));
  // Loading the destination completes the move first, and sees its result.
  auto loaded = load_section_tasks(ws.root(), "b1", "dst");
  // The load succeeding shows that receipt replay ran first and did not fail.
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->tasks, (std::vector<TaskItem>{task(B, "b", {"moved.jpg"})}));
  EXPECT_EQ(source(), list_json({task(A, "a", {"still.jpg"})}));
  // The receipt is deleted once both lists are written.
  EXPECT_FALSE(ws.exists("Box/.task-move-1.json"));
  EXPECT_FALSE(ws.exists("Box/Source.photos/moved.jpg"));
  EXPECT_TRUE(ws.exists("Box/Source.photos/still.jpg"));
  // Only receipts directly inside the box folder are replayed.
  EXPECT_TRUE(ws.exists(".task-move-1.json"));
}

// Written b first, then a, so creation order differs from name order. Replaying a then b leaves
// Dest with b's list and Source empty; the reverse order would leave Dest holding "first".
TEST_F(MoveBox, ReceiptsAreReplayedInNameOrderBeforeASave) {
  ws.write("Box/.task-move-b.json", receipt("src", "dst", {}, {task(C, "second")}));
  ws.write("Box/.task-move-a.json", receipt("src", "dst", {task(A, "a")}, {task(B, "first")}));
  // Moves between two other sections do not stop the save.
  auto saved = save_section_tasks(ws.root(), "b1", "oth", {task(C, "mine")});
  ASSERT_TRUE(saved) << saved.error();
  // "second" in Dest proves b was applied after a.
  EXPECT_EQ(dest(), list_json({task(C, "second")}));
  EXPECT_EQ(source(), list_json({}));
  EXPECT_EQ(ws.read("Box/Other.json"), list_json({task(C, "mine")}));
  EXPECT_FALSE(ws.exists("Box/.task-move-a.json"));
  EXPECT_FALSE(ws.exists("Box/.task-move-b.json"));
}

// A pending receipt whose source or destination is the saved section makes the save fail with
// SAVE_RACED_MOVE after the move has been completed.
TEST_F(MoveBox, ASaveAfterAMoveIntoOrOutOfItsSectionWritesNothingOfItsOwn) {
  const std::string message = std::string(SAVE_RACED_MOVE);
  EXPECT_EQ(message,
            "the task section changed while it was being saved; nothing of the change was "
            "written, read the section again and retry");
  // The app moved B from Source to Dest after the caller had loaded Dest as empty (or Source
  // with B still in it).
  for (const char* saved_section : {"dst", "src"}) {
    SCOPED_TRACE(saved_section);
    // Reset on every pass because the previous pass replayed and removed the receipt.
    ws.write("Box/Source.json", list_json({task(A, "a"), task(B, "b")}));
    ws.write("Box/Dest.json", "[]");
    ws.write("Box/.task-move-1.json", receipt("src", "dst", {task(A, "a")}, {task(B, "b")}));
    // The fifth argument is photos to store as name and bytes pairs; none of them may reach either
    // photo folder when the save is refused.
    auto saved = save_section_tasks(ws.root(), "b1", saved_section, {task(C, "stale")},
                                    {{"new.jpg", "jpg"}});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), message);
    // The move is complete and nothing of the caller's change was written.
    EXPECT_EQ(source(), list_json({task(A, "a")}));
    EXPECT_EQ(dest(), list_json({task(B, "b")}));
    EXPECT_FALSE(ws.exists("Box/.task-move-1.json"));
    EXPECT_FALSE(ws.exists("Box/Source.photos/new.jpg"));
    EXPECT_FALSE(ws.exists("Box/Dest.photos/new.jpg"));
  }
  // Read again, the next save goes through.
  auto loaded = load_section_tasks(ws.root(), "b1", "src");
  ASSERT_TRUE(loaded) << loaded.error();
  loaded->tasks.push_back(task(C, "c"));
  ASSERT_TRUE(save_section_tasks(ws.root(), "b1", "src", loaded->tasks));
  EXPECT_EQ(source(), list_json({task(A, "a"), task(C, "c")}));
}

// With one section as both source and destination, the source list is what remains; the empty
// middle in the file name still matches the receipt pattern.
TEST_F(MoveBox, SameSectionEndsWithTheSourceList) {
  ws.write("Box/.task-move-.json", receipt("src", "src", {task(C, "source")}, {task(B, "dest")}));
  EXPECT_TRUE(recover_pending_moves(ws.root(), "b1", box));
  EXPECT_EQ(source(), list_json({task(C, "source")}));
}

// Each malformed receipt makes both a load of src and a save of dst fail with the same message,
// and neither list file is touched. Parse errors name the receipt path; checks on ids, sections
// and photo names give a message of their own.
TEST_F(MoveBox, FaultyReceiptsWriteNothingAndStay) {
  // Uses the resolved box path because that is how parse errors name the receipt.
  const std::string path = (box / ".task-move-x.json").string();
  struct Case {
    std::string content;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"sourceSectionId":"src","destinationSectionId":"dst","sourceTasks":[],)"
            R"("destinationTasks":[]})",
            "invalid task move receipt " + path + ": missing field `sourcePhotoNamesToRemove`"},
           {R"({"sourceSectionId":"src","sourceSectionId":"src"})",
            "invalid task move receipt " + path + ": duplicate field `sourceSectionId`"},
           {receipt("..", "dst", {}, {}), "invalid source task section id"},
           {receipt("src", "", {}, {}), "invalid destination task section id"},
           {receipt("src", "dst", {task(A, "a"), task(A, "b")}, {}), "duplicate task id: " + A},
           {receipt("src", "dst", {}, {task("x", "a")}), "invalid task id: x"},
           {receipt("src", "nope", {}, {task(C, "c")}), "task section not found: nope"},
           {receipt("n1", "dst", {}, {task(C, "c")}), "section is not a task section: n1"},
           // Photo names are checked before either list is written.
           {receipt("src", "dst", {}, {task(C, "c")}, R"(["ok.jpg",".hidden"])"),
            "hidden task photo name is reserved: .hidden"},
           {receipt("src", "dst", {}, {task(C, "c")}, R"(["a/b"])"), "invalid task photo name"},
       }) {
    SCOPED_TRACE(c.content);
    std::string before_source = source();
    std::string before_dest = dest();
    ws.write("Box/.task-move-x.json", c.content);
    // Both calls run receipt recovery before their own work, so each stops on the same receipt.
    EXPECT_EQ(load_section_tasks(ws.root(), "b1", "src").error(), c.message);
    EXPECT_EQ(save_section_tasks(ws.root(), "b1", "dst", {}).error(), c.message);
    EXPECT_EQ(source(), before_source);
    EXPECT_EQ(dest(), before_dest);
    // A failing receipt is kept on disk, so every later load or save keeps stopping on it.
    EXPECT_TRUE(ws.exists("Box/.task-move-x.json"));
  }
  // A section lookup of the box that is not a tasks section is untouched by receipts.
  fs::remove(box / ".task-move-x.json");
  // After the faulty receipt is removed, loading works again.
  EXPECT_TRUE(load_section_tasks(ws.root(), "b1", "src"));
}

// Recovery walks receipts in name order and stops at the first failure, so the valid b never runs
// and Dest stays empty.
TEST_F(MoveBox, LaterReceiptsWaitBehindAFailingOne) {
  ws.write("Box/.task-move-a.json", "{");
  ws.write("Box/.task-move-b.json", receipt("src", "dst", {}, {task(C, "c")}));
  auto r = recover_pending_moves(ws.root(), "b1", box);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("invalid task move receipt " +
                                    (box / ".task-move-a.json").string() + ": "));
  EXPECT_EQ(dest(), "[]");
  EXPECT_TRUE(ws.exists("Box/.task-move-b.json"));
}

// Any entry matching the receipt pattern that is not a regular file stops recovery before even the
// valid receipt a is replayed. The error names only the entry's file name.
TEST_F(MoveBox, ReceiptNamesThatAreNotFilesStopEveryLoad) {
  ws.write("Box/.task-move-a.json", receipt("src", "dst", {}, {task(C, "c")}));
  ws.symlink("Box/.task-move-z.json", box / "Dest.json");
  EXPECT_EQ(load_section_tasks(ws.root(), "b1", "dst").error(),
            "task move receipt is not a safe file: .task-move-z.json");
  EXPECT_EQ(dest(), "[]");  // no receipt was replayed
  // Names that only look similar are not receipts.
  fs::remove(box / ".task-move-z.json");
  // A trailing .tmp and a missing leading dot both break the pattern, so these folders are ignored
  // and receipt a then runs.
  ws.mkdir("Box/.task-move-x.json.tmp");
  ws.mkdir("Box/task-move-x.json");
  EXPECT_TRUE(load_section_tasks(ws.root(), "b1", "dst"));
  EXPECT_EQ(dest(), list_json({task(C, "c")}));
}

// The positional form is an array of source id, destination id, source tasks, destination tasks
// and photo names, with each task also an array whose fifth element holds its photo names.
// Whitespace after the JSON is accepted.
TEST(MoveReceiptReader, AcceptsThePositionalFormAndIgnoresOtherKeys) {
  auto r =
      TaskMoveReceipt::read(R"(["s","d",[],[[")" + A + R"(","t",false,"",["p"],[]]],["x.jpg"]] )");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->destination_section_id, "d");
  EXPECT_EQ(r->destination_tasks.at(0).photo_names, std::vector<std::string>{"p"});
  EXPECT_EQ(r->source_photo_names_to_remove, std::vector<std::string>{"x.jpg"});
  // Keys the reader does not know are ignored in the object form.
  auto extra = TaskMoveReceipt::read(
      R"({"extra":1,"sourceSectionId":"s","destinationSectionId":"d","sourceTasks":[],)"
      R"("destinationTasks":[],"sourcePhotoNamesToRemove":[]})");
  EXPECT_TRUE(extra) << extra.error();
  // Non-whitespace text after the JSON value is rejected.
  EXPECT_FALSE(TaskMoveReceipt::read(R"({"sourceSectionId":"s"} x)"));
}

}  // namespace
}  // namespace pelloria::tasks
