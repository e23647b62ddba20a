/*
 * Tests for looking up a task section by box and section id, and for loading, saving and read-only
 * reading its task list. resolve_task_section scans the box documents in the workspace and returns
 * the section's JSON, legacy Markdown and photo folder paths. load_section_tasks and
 * save_section_tasks go through that lookup and first replay waiting move receipts;
 * read_section_tasks_readonly only reports them. The TasksBox fixture builds box b1 with two task
 * sections and a notes section, and its helpers default to section s1. The tests also cover legacy
 * checklist import, repeatable id repair, checks before any write, the photo snapshot and a
 * poisoned mutation lock.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/fsx.hpp"
#include "support/workspace_fixture.hpp"
#include "tasks/tasks.hpp"
#include "workspace/outline.hpp"

namespace pelloria::tasks {
namespace {

using testing::TempWorkspace;

const std::string A = "11111111-1111-4111-8111-111111111111";
const std::string B = "22222222-2222-4222-8222-222222222222";
const std::string C = "33333333-3333-4333-8333-333333333333";

// Like the receipt tests' helper, but it can also nest subtasks to test ids and photos at depth.
TaskItem task(std::string id, std::string text, std::vector<std::string> photos = {},
              std::vector<TaskItem> subs = {}) {
  TaskItem t;
  t.id = std::move(id);
  t.text = std::move(text);
  t.photo_names = std::move(photos);
  t.subtasks = std::move(subs);
  return t;
}

struct TasksBox : ::testing::Test {
  TempWorkspace ws;
  fs::path box;
  TasksBox() {
    ws.box("Box", "b1", "Box",
           {{"s1", "Tasks", "tasks"}, {"s2", "Later", "tasks"}, {"n1", "Notes", "notes"}});
    box = fs::canonical(ws.root() / "Box");
  }
  // Records a failure but returns an empty snapshot, so the calling test keeps running and reports
  // later mismatches too.
  TaskSectionSnapshot load(std::string_view section = "s1") {
    auto r = load_section_tasks(ws.root(), "b1", section);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : TaskSectionSnapshot{};
  }
  Result<TaskSectionSnapshot> save(std::vector<TaskItem> tasks, std::string_view section = "s1") {
    return save_section_tasks(ws.root(), "b1", section, std::move(tasks));
  }
};

// All three artifact paths are the section name plus a suffix, inside the resolved box folder.
TEST_F(TasksBox, LookupFindsTheSectionAndChecksItsPaths) {
  auto ref = resolve_task_section(ws.root(), "b1", "s1");
  ASSERT_TRUE(ref) << ref.error();
  EXPECT_EQ(ref->box_dir, box);
  EXPECT_EQ(ref->json_path, box / "Tasks.json");
  EXPECT_EQ(ref->legacy_path, box / "Tasks.md");
  EXPECT_EQ(ref->photos_dir, box / "Tasks.photos");

  struct Case {
    std::string box_id, section_id, message;
  };
  // Empty ids, "..", and ids containing a slash or backslash are refused as invalid before any
  // lookup. A valid but unknown box or section, or a notes section, gives its own message.
  for (const auto& c : std::vector<Case>{
           {"", "s1", "invalid box id"},
           {"..", "s1", "invalid box id"},
           {"b/1", "s1", "invalid box id"},
           {"b1", "", "invalid section id"},
           {"b1", "a\\b", "invalid section id"},
           {"b2", "s1", "box not found: b2"},
           {"b1", "zz", "task section not found: zz"},
           {"b1", "n1", "section is not a task section: n1"},
       }) {
    EXPECT_EQ(resolve_task_section(ws.root(), c.box_id, c.section_id).error(), c.message);
  }
  // Unsafe ids are refused before the workspace is touched.
  EXPECT_EQ(resolve_task_section("/nonexistent/root", "..", "s1").error(), "invalid box id");
  // Ids that pass the checks reach the filesystem, so a missing root reports the OS error text and
  // errno.
  EXPECT_EQ(resolve_task_section("/nonexistent/root", "b1", "s1").error(),
            "cannot inspect workspace: No such file or directory (os error 2)");
}

// Each case puts one wrong kind of entry where an artifact belongs and removes it before the next:
// a folder or a link for the JSON, a link for the Markdown, a plain file for the photo folder.
TEST_F(TasksBox, UnsafeSectionArtifactsAreRefused) {
  fs::create_directory(box / "Tasks.json");
  EXPECT_EQ(load_section_tasks(ws.root(), "b1", "s1").error(),
            "task JSON is not a safe regular file: " + (box / "Tasks.json").string());
  fs::remove(box / "Tasks.json");
  ws.symlink("Box/Tasks.json", box / "Later.json");
  // The read-only path applies the same check on the JSON file.
  EXPECT_EQ(read_section_tasks_readonly(ws.root(), "b1", "s1").error(),
            "task JSON is not a safe regular file: " + (box / "Tasks.json").string());
  fs::remove(box / "Tasks.json");
  ws.symlink("Box/Tasks.md", box / "Later.md");
  EXPECT_EQ(load_section_tasks(ws.root(), "b1", "s1").error(),
            "legacy task Markdown is not a safe regular file: " + (box / "Tasks.md").string());
  fs::remove(box / "Tasks.md");
  ws.write("Box/Tasks.photos", "");
  EXPECT_EQ(load_section_tasks(ws.root(), "b1", "s1").error(),
            "task photos is not a safe directory: " + (box / "Tasks.photos").string());
}

// Folders whose box.json fails to parse are skipped. A document that parses but is not an object
// still counts, under its folder name. A linked folder is skipped, so b9 is unreachable.
TEST(TaskLookup, BoxDocumentsDecide) {
  TempWorkspace ws;
  // Broken documents are passed over; a link to a box folder is never followed.
  ws.write("Broken/box.json", "{\"id\": \"b1\",");
  ws.write("Array/box.json", "[1]");
  auto real = ws.box("Real", "b1", "Real", {{"s1", "T", "tasks"}});
  TempWorkspace other;
  auto elsewhere = other.box("Elsewhere", "b9", "E", {{"s9", "T", "tasks"}});
  ws.symlink("Linked", elsewhere);
  EXPECT_TRUE(resolve_task_section(ws.root(), "b1", "s1"));
  EXPECT_EQ(resolve_task_section(ws.root(), "b9", "s9").error(), "box not found: b9");
  // A document that is not an object has its folder name as id.
  EXPECT_EQ(resolve_task_section(ws.root(), "Array", "s1").error(),
            "box metadata sections must be an array");

  // Sections: by "id", else by "name"; an entry with a string id is not found by its name.
  ws.write("NoId/box.json", R"({"id":"b2","sections":[3,{"name":"Plain","type":"tasks"},)"
                            R"({"id":"x","name":"Named","type":"tasks"},{"id":"y","type":"tasks"},)"
                            R"({"id":"z","name":"../up","type":"tasks"},{"id":"w","name":"W"}]})");
  // The JSON path uses the folder name NoId, not the box id b2.
  EXPECT_EQ(resolve_task_section(ws.root(), "b2", "Plain")->json_path,
            fs::canonical(ws.root() / "NoId") / "Plain.json");
  EXPECT_EQ(resolve_task_section(ws.root(), "b2", "Named").error(),
            "task section not found: Named");
  EXPECT_EQ(resolve_task_section(ws.root(), "b2", "y").error(), "task section has no name");
  EXPECT_EQ(resolve_task_section(ws.root(), "b2", "z").error(), "invalid task section name");
  EXPECT_EQ(resolve_task_section(ws.root(), "b2", "w").error(), "section is not a task section: w");
  // An object instead of an array for sections is refused outright.
  ws.write("NoSections/box.json", R"({"id":"b3","sections":{}})");
  EXPECT_EQ(resolve_task_section(ws.root(), "b3", "s").error(),
            "box metadata sections must be an array");
}

// Two folders claim the id "same"; only the first, A, is consulted, so section s2 in B is reported
// as not found.
TEST(TaskLookup, TheFirstFolderWithTheIdIsFinal) {
  TempWorkspace ws;
  ws.box("A", "same", "A", {{"s1", "T", "tasks"}});
  ws.box("B", "same", "B", {{"s2", "T", "tasks"}});
  // The listing hints the folder whose name sorts first; the lookup tries it first and stops.
  ASSERT_TRUE(workspace::outline_readonly(ws.root()));
  EXPECT_TRUE(resolve_task_section(ws.root(), "same", "s1"));
  EXPECT_EQ(resolve_task_section(ws.root(), "same", "s2").error(), "task section not found: s2");
}

// With no files at all, the snapshot is empty and a save of nothing writes the literal "[]".
TEST_F(TasksBox, EmptySectionLoadsEmptyAndSavesAnEmptyArray) {
  auto snap = load();
  EXPECT_TRUE(snap.tasks.empty());
  EXPECT_TRUE(snap.photos.empty());
  ASSERT_TRUE(save({}));
  EXPECT_EQ(ws.read("Box/Tasks.json"), "[]");
}

// Ids in braced and urn:uuid forms are kept as given. The saved snapshot, the file bytes, a new
// load and the read-only read all agree.
TEST_F(TasksBox, SaveThenLoadGivesTheSameList) {
  std::vector<TaskItem> tasks{
      task(A, "One", {"a.jpg"}, {task(B, "Sub", {}, {task("{" + C + "}", "Deep")})}),
      task("urn:uuid:44444444-4444-4444-8444-444444444444", "Two")};
  tasks[0].done = true;
  tasks[0].note = "a note";
  auto saved = save(tasks);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->tasks, tasks);
  EXPECT_EQ(ws.read("Box/Tasks.json"), encode_tasks(tasks));
  EXPECT_EQ(load().tasks, tasks);
  auto readout = read_section_tasks_readonly(ws.root(), "b1", "s1");
  ASSERT_TRUE(readout) << readout.error();
  EXPECT_EQ(readout->tasks, tasks);
  // No receipts exist, so nothing is pending.
  EXPECT_FALSE(readout->move_pending);
}

// Without a JSON file the Markdown checklist is read, and an unchanged file yields the same ids
// each time. After the first save the JSON takes over: the Markdown is left as it was, and later
// edits to it are ignored.
TEST_F(TasksBox, LegacyChecklistUntilTheFirstSave) {
  ws.write("Box/Tasks.md", "- [x] Paid\n- [ ] Call\n");
  auto first = load();
  ASSERT_EQ(first.tasks.size(), 2u);
  EXPECT_EQ(first.tasks[0].text, "Paid");
  EXPECT_EQ(load().tasks, first.tasks);  // unchanged file, same ids
  first.tasks[1].done = true;
  ASSERT_TRUE(save(first.tasks));
  EXPECT_EQ(ws.read("Box/Tasks.md"), "- [x] Paid\n- [ ] Call\n");
  ws.write("Box/Tasks.md", "- [ ] ignored now\n");
  EXPECT_EQ(load().tasks, first.tasks);
}

// Missing or invalid ids are replaced on read, and the same bytes in the same section give the
// same ids every time. The same bytes in another section give other ids, so the section plays a
// part in the new ids.
TEST_F(TasksBox, RepairedIdsAreTheSameOnEveryRead) {
  ws.write("Box/Tasks.json", R"([{"text":"no id"},{"id":"bad","subtasks":[{"text":"s"}]}])");
  auto one = read_section_tasks_readonly(ws.root(), "b1", "s1");
  auto two = read_section_tasks_readonly(ws.root(), "b1", "s1");
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->tasks, two->tasks);
  EXPECT_EQ(load().tasks, one->tasks);
  // The other section with the same bytes gets other ids.
  ws.write("Box/Later.json", R"([{"text":"no id"},{"id":"bad","subtasks":[{"text":"s"}]}])");
  EXPECT_NE(load("s2").tasks[0].id, one->tasks[0].id);
  // Nothing was written by reading.
  EXPECT_EQ(ws.read("Box/Tasks.json"),
            R"([{"text":"no id"},{"id":"bad","subtasks":[{"text":"s"}]}])");
}

// Each list is refused whole, and the file keeps its "[]".
TEST_F(TasksBox, SaveRefusesBadListsAndWritesNothing) {
  ws.write("Box/Tasks.json", "[]");
  struct Case {
    std::vector<TaskItem> tasks;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {{task(A, "p", {}, {task(A, "child")})}, "duplicate task id: " + A},
           {{task(A, "p", {".secret.jpg"})}, "hidden task photo name is reserved: .secret.jpg"},
           {{task(A, "p", {""})}, "invalid task photo name"},
           {{task("x", "p")}, "invalid task id: x"},
       }) {
    EXPECT_EQ(save(c.tasks).error(), c.message);
    EXPECT_EQ(ws.read("Box/Tasks.json"), "[]");
  }
  // A list read leniently with a hidden photo name cannot be saved back unchanged.
  ws.write("Box/Tasks.json", "[{\"id\":\"" + A + "\",\"photoNames\":[\".h\"]}]");
  auto loaded = load();
  EXPECT_EQ(save(loaded.tasks).error(), "hidden task photo name is reserved: .h");
}

// The snapshot keeps only names that tasks reference and that are existing regular files in the
// folder, each once, with a.jpg before c.jpg although c.jpg is referenced first. The folder, the
// link, the missing name and the unreferenced file are left out.
TEST_F(TasksBox, SnapshotListsExistingRegularPhotosOnce) {
  auto photos = ws.mkdir("Box/Tasks.photos");
  ws.write("Box/Tasks.photos/a.jpg", "a");
  ws.write("Box/Tasks.photos/c.jpg", "c");
  ws.write("Box/Tasks.photos/unused.jpg", "u");
  ws.mkdir("Box/Tasks.photos/dir.jpg");
  ws.symlink("Box/Tasks.photos/link.jpg", photos / "a.jpg");
  auto saved = save({task(A, "x", {"c.jpg", "a.jpg", "a.jpg", "missing.jpg"},
                          {task(B, "y", {"dir.jpg", "link.jpg", "a.jpg"})})});
  ASSERT_TRUE(saved) << saved.error();
  // Expected paths use the resolved photo folder, as the snapshot does.
  auto real = fs::canonical(photos);
  EXPECT_EQ(saved->photos, (std::vector<TaskPhoto>{{"a.jpg", (real / "a.jpg").string()},
                                                   {"c.jpg", (real / "c.jpg").string()}}));
  EXPECT_EQ(load().photos, saved->photos);
}

// The fifth argument is photos to write and the sixth is names to delete. A bad name in either
// refuses the save before the JSON is created.
TEST_F(TasksBox, SaveStoresAndRemovesPhotosOnRequest) {
  ws.mkdir("Box/Tasks.photos");
  ws.write("Box/Tasks.photos/old.jpg", "o");
  ws.write("Box/Tasks.photos/kept.jpg", "k");
  EXPECT_EQ(save_section_tasks(ws.root(), "b1", "s1", {}, {{".x", "b"}}, {}).error(),
            "hidden task photo name is reserved: .x");
  EXPECT_EQ(save_section_tasks(ws.root(), "b1", "s1", {}, {}, {"a/b"}).error(),
            "invalid task photo name");
  EXPECT_FALSE(ws.exists("Box/Tasks.json"));
  // kept.jpg is requested for deletion but is still referenced by the saved list, so it stays.
  // none.jpg does not exist and causes no error.
  auto saved = save_section_tasks(ws.root(), "b1", "s1", {task(A, "x", {"new.jpg", "kept.jpg"})},
                                  {{"new.jpg", "bytes"}}, {"old.jpg", "kept.jpg", "none.jpg"});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(ws.read("Box/Tasks.photos/new.jpg"), "bytes");
  EXPECT_FALSE(ws.exists("Box/Tasks.photos/old.jpg"));
  EXPECT_TRUE(ws.exists("Box/Tasks.photos/kept.jpg"));
  // The snapshot holds new.jpg and kept.jpg.
  EXPECT_EQ(saved->photos.size(), 2u);
}

// A folder with a receipt name marks the read as pending and is left in place, while a load
// refuses it.
TEST_F(TasksBox, ReadonlyReadReportsWaitingReceiptsWithoutReplaying) {
  ws.mkdir("Box/.task-move-folder.json");
  auto readout = read_section_tasks_readonly(ws.root(), "b1", "s1");
  ASSERT_TRUE(readout) << readout.error();
  EXPECT_TRUE(readout->move_pending);
  EXPECT_TRUE(ws.exists("Box/.task-move-folder.json"));
  EXPECT_EQ(load_section_tasks(ws.root(), "b1", "s1").error(),
            "task move receipt is not a safe file: .task-move-folder.json");
}

// Runs in a child process so poisoning the shared lock cannot affect other tests. The child exits
// 0 only if both calls fail with the lock message and no JSON was written.
TEST_F(TasksBox, PoisonedLockFailsLoadAndSave) {
  EXPECT_EXIT(
      {
        TASK_MUTATION_LOCK.poison_for_testing();
        auto l = load_section_tasks(ws.root(), "b1", "s1");
        auto s = save_section_tasks(ws.root(), "b1", "s1", {});
        bool ok = !l && l.error() == "task mutation lock is poisoned" && !s &&
                  s.error() == "task mutation lock is poisoned" && !ws.exists("Box/Tasks.json");
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pelloria::tasks
