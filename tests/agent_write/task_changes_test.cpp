/*
 * Tests the agent task writers `add_tasks`, `edit_task` and `set_task_done` against a real tasks
 * section on disk, and the tree helpers they are built on. Each fixture test starts from box
 * "Home", which holds a tasks section with A(C(E),D),B and a files section. A test calls lock() to
 * take the workspace write lock before any change, then checks both the returned result and what
 * stored() reads back, using shape() as a compact picture of the tree. An unchanged inode of
 * Tasks.json is the proof that a refused or no-op call wrote nothing. Refusal messages are
 * compared whole, so both the order of the checks and their wording are fixed by these tests.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "agent_write/agent_write_internal.hpp"
#include "base/uuid.hpp"
#include "support/workspace_fixture.hpp"
#include "write_lock/write_lock.hpp"

namespace pelloria::agent_write {
namespace {

using tasks::TaskItem;

// Fixed ids for the seeded tasks, so tests can address A to E directly and compare them with
// returned ids.
constexpr char A[] = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr char B[] = "bbbbbbbb-0000-4000-8000-000000000002";
constexpr char C[] = "cccccccc-0000-4000-8000-000000000003";
constexpr char D[] = "dddddddd-0000-4000-8000-000000000004";
constexpr char E[] = "eeeeeeee-0000-4000-8000-000000000005";

// Builds a NewTask in aggregate order: text, subtasks, note. Subtasks and note default to none, so
// most calls pass only the text.
NewTask nt(std::string text, std::vector<NewTask> subtasks = {},
           std::optional<std::string> note = std::nullopt) {
  return NewTask{std::move(text), std::move(subtasks), std::move(note)};
}

// A chain of `depth` nested new tasks.
NewTask chain(std::size_t depth) {
  NewTask t = nt("level " + std::to_string(depth));
  for (std::size_t i = depth; i > 1; --i)
    t = nt("level " + std::to_string(i - 1), {t});
  return t;
}

// Builds a stored TaskItem with an explicit id. Fields not set here, such as note and photo names,
// keep their defaults.
TaskItem item(std::string id, std::string text, std::vector<TaskItem> subtasks = {},
              bool done = false) {
  TaskItem t;
  t.id = std::move(id);
  t.text = std::move(text);
  t.done = done;
  t.subtasks = std::move(subtasks);
  return t;
}

// "A[C,D],B": texts with their subtasks.
std::string shape(const std::vector<TaskItem>& list) {
  std::string out;
  for (const TaskItem& t : list) {
    // The comma goes only between siblings at the same level; each nested list gets its own
    // brackets through the recursive call.
    if (!out.empty()) out += ",";
    out += t.text;
    if (!t.subtasks.empty()) out += "[" + shape(t.subtasks) + "]";
  }
  return out;
}

// Gives each test a fresh temporary workspace. `guard_` holds the write lock once lock() is called
// and keeps it until the fixture is destroyed at the end of the test.
class TaskChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    // Box id box-1 is named Home and has sections sec-t (tasks, named Tasks) and sec-f (drop type,
    // named Files). Tests address them by name in some places and by id in others.
    ws.box("Home", "box-1", "Home", {{"sec-t", "Tasks", "tasks"}, {"sec-f", "Files", "drop"}});
    // A (C (E), D), B; E is at level 3.
    TaskItem a = item(A, "A", {item(C, "C", {item(E, "E")}), item(D, "D", {}, true)});
    // A note on A lets EditTask show that a text-only edit keeps the existing note.
    a.note = "old note";
    // Seeding happens before any test calls lock(), so the lock refusal test still has a populated
    // file to compare against.
    save({a, item(B, "B")});
  }

  void save(std::vector<TaskItem> list) {
    auto saved = tasks::save_section_tasks(ws.root(), "box-1", "sec-t", std::move(list));
    // An ASSERT inside a helper returns only from the helper, which is why this must return void;
    // the test body still runs after a failed seed.
    ASSERT_TRUE(saved.has_value()) << saved.error();
  }

  std::vector<TaskItem> stored() {
    auto read = tasks::read_section_tasks_readonly(ws.root(), "box-1", "sec-t");
    EXPECT_TRUE(read.has_value()) << read.error();
    // On a read failure, records a non-fatal failure and returns an empty list, so later shape
    // checks fail with "" instead of crashing.
    return read ? read->tasks : std::vector<TaskItem>{};
  }

  // Atomic replacement gives the file a new inode: an unchanged one means nothing was written.
  ino_t inode() {
    struct stat st {};
    // Home/Tasks.json is the file that backs the Tasks section of box Home in this fixture.
    EXPECT_EQ(::stat((ws.root() / "Home/Tasks.json").c_str(), &st), 0);
    return st.st_ino;
  }

  std::string version_of(const std::string& id) {
    const auto list = stored();
    const TaskItem* t = find_task(list, id);
    EXPECT_NE(t, nullptr) << id;
    // The same token that read_section prints for the task, computed from the stored copy; it is
    // empty when the id is not found.
    return t ? agent_version::task_version(*t) : "";
  }

  void lock() {
    // Every test that writes calls this first; without the held guard, each writer returns the
    // "lock is not held" error.
    auto guard = write_lock::acquire_with_timeout(ws.root(), std::chrono::milliseconds(2000));
    ASSERT_TRUE(guard.has_value()) << guard.error();
    guard_.emplace(std::move(*guard));
  }

  testing::TempWorkspace ws;
  std::optional<write_lock::WriteLockGuard> guard_;
};

// The lock check comes before everything else. Even with an unknown box, empty tasks and empty
// ids, the lock error is the one returned.
TEST_F(TaskChanges, RefusedWithoutTheLockBeforeAnyArgumentError) {
  const std::string want = "internal error: the workspace write lock is not held";
  const ino_t before = inode();
  EXPECT_EQ(add_tasks(ws.root(), "nope", "nope", std::nullopt, {}).error(), want);
  EXPECT_EQ(add_tasks(ws.root(), "Home", "Tasks", std::nullopt, {nt("X")}).error(), want);
  EXPECT_EQ(edit_task(ws.root(), "", "", "", "", std::nullopt, std::nullopt).error(), want);
  EXPECT_EQ(set_task_done(ws.root(), "Home", "Tasks", A, true).error(), want);
  EXPECT_EQ(inode(), before);
  EXPECT_EQ(shape(stored()), "A[C[E],D],B");
}

TEST_F(TaskChanges, AddAtTopAndUnderParent) {
  lock();
  // Box and section names match regardless of case here ("home", "tasks"). A blank parent id
  // counts as no parent. New top-level tasks go before the existing ones, in the order given.
  auto top = add_tasks(ws.root(), "home", "tasks", std::string_view("   "), {nt("X"), nt("Y")});
  ASSERT_TRUE(top.has_value()) << top.error();
  EXPECT_EQ(top->target, (Target{"box-1", "Home", "sec-t", "Tasks"}));
  EXPECT_EQ(top->parent_id, std::nullopt);
  EXPECT_EQ(shape(stored()), "X,Y,A[C[E],D],B");

  // Box and section ids are accepted in place of names, and whitespace around the parent id is
  // trimmed. The new tasks go after A's existing subtasks C and D.
  auto under = add_tasks(ws.root(), "box-1", "sec-t", std::string_view(std::string(" ") + A + "\t"),
                         {nt("P", {nt("Q")}), nt("R")});
  ASSERT_TRUE(under.has_value()) << under.error();
  EXPECT_EQ(under->parent_id, std::string(A));
  EXPECT_EQ(shape(stored()), "X,Y,A[C[E],D,P[Q],R],B");

  ASSERT_EQ(under->created.size(), 2u);
  const auto list = stored();
  const TaskItem* p = find_task(list, under->created[0].id);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(under->created[0].text, "P");
  ASSERT_EQ(under->created[0].subtasks.size(), 1u);
  // `created` mirrors the new tree, including the generated ids of subtasks, and those ids match
  // what was stored.
  EXPECT_EQ(under->created[0].subtasks[0].id, p->subtasks.at(0).id);
  EXPECT_TRUE(uuid::is_uuid(p->id));
  // Generated ids are in canonical form: parsing one and formatting it again gives back the same
  // string.
  EXPECT_EQ(p->id, uuid::hyphenated(*uuid::parse(p->id)));
  EXPECT_FALSE(p->done);
}

TEST_F(TaskChanges, TextsAndNotesAreTrimmed) {
  lock();
  // Leading spaces and tab, and a trailing multi-byte blank sequence, are cut from the text while
  // the inner tab stays. On add, the note is trimmed at both ends, including the indent of its
  // first line; edit_task keeps that indent (see EditTask).
  auto added =
      add_tasks(ws.root(), "Home", "Tasks", std::nullopt,
                {nt(" \tcall\tAnn \xE3\x80\x80", {}, std::string("\n  line one\nline two \n"))});
  ASSERT_TRUE(added.has_value()) << added.error();
  EXPECT_EQ(added->created.at(0).text, "call\tAnn");
  const auto list = stored();
  EXPECT_EQ(list.at(0).text, "call\tAnn");
  EXPECT_EQ(list.at(0).note, "line one\nline two");
  EXPECT_TRUE(list.at(0).photo_names.empty());
}

// Errors number tasks from 1 and name the path to a nested task as "task N > subtask M > ...".
TEST_F(TaskChanges, ArgumentRefusals) {
  lock();
  const ino_t before = inode();
  struct Case {
    std::vector<NewTask> tasks;
    std::string want;
  };
  // In each case, the first failing task in pre-order is the one reported.
  const std::vector<Case> cases = {
      {{}, "tasks must not be empty"},
      {{nt("  ")}, "task 1: text is empty"},
      {{nt("a\nb")}, "task 1: text must be one line; put the details into note"},
      {{nt("a"), nt("b\rc")}, "task 2: text must be one line; put the details into note"},
      {{nt("1"), nt("2"), nt("3", {nt("3.1"), nt(" ")})}, "task 3 > subtask 2: text is empty"},
      {{nt("1", {nt("1.1", {nt("ok"), nt("ok"), nt("")})})},
       "task 1 > subtask 1 > subtask 3: text is empty"},
      // A task's own text is checked before its subtasks.
      {{nt("", {nt("")})}, "task 1: text is empty"},
  };
  for (const Case& c : cases) {
    auto r = add_tasks(ws.root(), "Home", "Tasks", std::nullopt, c.tasks);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.want);
  }
  // Argument checks come before the workspace is read.
  EXPECT_EQ(add_tasks(ws.root(), "no such box", "x", std::nullopt, {nt("")}).error(),
            "task 1: text is empty");
  // None of these refusals touched the file.
  EXPECT_EQ(inode(), before);
}

// 100 tasks with one subtask each make 200 new items, exactly the per-call limit. Stored, that is
// 205 together with the seeded A to E, so the cap counts only what one call adds, not the section
// total.
TEST_F(TaskChanges, TaskCountLimit) {
  lock();
  std::vector<NewTask> many;
  for (int i = 0; i < 100; ++i)
    many.push_back(nt("t" + std::to_string(i), {nt("sub")}));
  auto ok = add_tasks(ws.root(), "Home", "Tasks", std::nullopt, many);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(count_tasks(stored()), 205u);

  // 201 items are refused even though box "nope" does not exist: the count check runs before the
  // box is looked up.
  many.push_back(nt("one more"));
  EXPECT_EQ(add_tasks(ws.root(), "nope", "nope", std::nullopt, many).error(),
            "too many tasks: 201 including subtasks (at most 200 per call)");
}

// Depth counts the levels of the new branch itself. chain(4) fits at the top level, and with {x,
// chain(5)} the deepest branch decides the message.
TEST_F(TaskChanges, DepthLimits) {
  lock();
  EXPECT_TRUE(add_tasks(ws.root(), "Home", "Tasks", std::nullopt, {chain(4)}).has_value());
  const ino_t before = inode();
  EXPECT_EQ(add_tasks(ws.root(), "Home", "Tasks", std::nullopt, {nt("x"), chain(5)}).error(),
            "tasks are nested 5 levels deep; the most is 4");
  // E is at level 3: a branch of one fits, a branch of two does not.
  EXPECT_EQ(add_tasks(ws.root(), "Home", "Tasks", std::string_view(E), {chain(2)}).error(),
            std::string("the new tasks would reach level 5, but the most is 4: parent ") + E +
                " is at level 3 and the new branch is 2 deep");
  // An unknown parent id is refused with the same "task not found" text that other lookups use.
  EXPECT_EQ(add_tasks(ws.root(), "Home", "Tasks", std::string_view("missing"), {nt("x")}).error(),
            "task not found: missing; pass the id of a task in this section (read_section shows "
            "it)");
  EXPECT_EQ(inode(), before);

  auto fits = add_tasks(ws.root(), "Home", "Tasks", std::string_view(E), {nt("F")});
  ASSERT_TRUE(fits.has_value()) << fits.error();
  const std::string f = fits->created.at(0).id;
  // F was added under E (level 3), so F is at level 4. Any new child under F would reach 4 + 1 =
  // 5, which is refused.
  EXPECT_EQ(task_level(stored(), f), 4u);
  EXPECT_EQ(add_tasks(ws.root(), "Home", "Tasks", std::string_view(f), {nt("G")}).error(),
            "the new tasks would reach level 5, but the most is 4: parent " + f +
                " is at level 4 and the new branch is 1 deep");
}

// Errors from box and section resolution come back unchanged through the writers.
TEST_F(TaskChanges, ResolutionMessagesPassThrough) {
  lock();
  EXPECT_EQ(add_tasks(ws.root(), "Home", "Files", std::nullopt, {nt("x")}).error(),
            "section \"Files\" in box \"Home\" is a files section, not tasks");
  EXPECT_EQ(set_task_done(ws.root(), "Nope", "Tasks", A, true).error(),
            "no box named \"Nope\"; call list_boxes to see the boxes (archived ones need "
            "include_archived = true)");
}

// The version token from a read must be passed back. The text is trimmed before it is compared and
// stored, and the returned version equals the stored task's new token.
TEST_F(TaskChanges, EditTask) {
  lock();
  const std::string v = version_of(A);
  auto edited = edit_task(ws.root(), "Home", "Tasks", std::string(" ") + A, v,
                          std::string_view(" New A "), std::nullopt);
  ASSERT_TRUE(edited.has_value()) << edited.error();
  EXPECT_EQ(edited->task_id, A);
  EXPECT_EQ(edited->text, "New A");
  EXPECT_EQ(edited->note, "old note");
  EXPECT_TRUE(edited->text_changed);
  EXPECT_FALSE(edited->note_changed);
  EXPECT_TRUE(edited->changed);
  EXPECT_EQ(edited->version, version_of(A));
  EXPECT_NE(edited->version, v);
  EXPECT_EQ(shape(stored()), "New A[C[E],D],B");

  // The old token is stale now.
  EXPECT_EQ(
      edit_task(ws.root(), "Home", "Tasks", A, v, std::string_view("Again"), std::nullopt).error(),
      std::string("the task ") + A +
          " changed since you read it; read it again with read_section and retry with its "
          "new version. Nothing was written.");

  // A note of blank lines, an indented word and trailing blanks keeps the indented word.
  auto noted = edit_task(ws.root(), "Home", "Tasks", A, edited->version, std::nullopt,
                         std::string_view("\n\n  word  \n"));
  ASSERT_TRUE(noted.has_value()) << noted.error();
  EXPECT_EQ(noted->note, "  word");
  EXPECT_TRUE(noted->note_changed);
  EXPECT_FALSE(noted->text_changed);
  EXPECT_EQ(find_task(stored(), A)->note, "  word");

  // An empty note clears it and counts as a change, whereas nullopt leaves the note alone.
  auto cleared =
      edit_task(ws.root(), "Home", "Tasks", A, noted->version, std::nullopt, std::string_view(""));
  ASSERT_TRUE(cleared.has_value()) << cleared.error();
  EXPECT_EQ(cleared->note, "");
  EXPECT_TRUE(cleared->note_changed);
  EXPECT_EQ(find_task(stored(), A)->note, "");
}

// The text "C" equals the stored text, and the note "\n" trims to "", the same as C's unset note.
// So nothing changes, the version stays the same and the file is not rewritten.
TEST_F(TaskChanges, EditWithNothingToChangeWritesNothing) {
  lock();
  const ino_t before = inode();
  const std::string v = version_of(C);
  auto same =
      edit_task(ws.root(), "Home", "Tasks", C, v, std::string_view("C"), std::string_view("\n"));
  ASSERT_TRUE(same.has_value()) << same.error();
  EXPECT_FALSE(same->text_changed);
  EXPECT_FALSE(same->note_changed);
  EXPECT_FALSE(same->changed);
  EXPECT_EQ(same->version, v);
  EXPECT_EQ(same->text, "C");
  EXPECT_EQ(inode(), before);

  // A stale or malformed token is refused even when nothing would change.
  EXPECT_EQ(
      edit_task(ws.root(), "Home", "Tasks", C, "v:00000000", std::string_view("C"), std::nullopt)
          .error(),
      std::string("the task ") + C +
          " changed since you read it; read it again with read_section and retry with its "
          "new version. Nothing was written.");
  // The token is trimmed before it is checked; "v:12" has the prefix but is too short, so the
  // message reports a wrong format rather than a stale task, quoting the trimmed value.
  EXPECT_EQ(edit_task(ws.root(), "Home", "Tasks", C, " v:12 ", std::string_view("C"), std::nullopt)
                .error(),
            "version must be the v:xxxxxxxx value that read_section printed for this task (got "
            "\"v:12\"); copy it from the read. Nothing was written.");
  EXPECT_EQ(inode(), before);
}

// Every case passes B's current version, so each error comes from the argument checks or the
// lookup and not from the token.
TEST_F(TaskChanges, EditRefusals) {
  lock();
  const std::string v = version_of(B);
  struct Case {
    std::string id;
    std::optional<std::string_view> text;
    std::optional<std::string_view> note;
    std::string want;
  };
  const std::vector<Case> cases = {
      {" ", std::string_view("x"), std::nullopt,
       "task_id is empty; pass the id that read_section prints"},
      {B, std::string_view(" \t"), std::nullopt, "text is empty"},
      {B, std::string_view("a\r\nb"), std::nullopt,
       "text must be one line; put the details into note"},
      {B, std::nullopt, std::nullopt, "nothing to change: pass text, note or both"},
      {"nope", std::string_view("x"), std::nullopt,
       "task not found: nope; pass the id of a task in this section (read_section shows it)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(edit_task(ws.root(), "Home", "Tasks", c.id, v, c.text, c.note).error(), c.want);
  }
}

// Setting a task to the state it already has reports changed = false and writes nothing.
TEST_F(TaskChanges, SetTaskDone) {
  lock();
  const ino_t before = inode();
  auto already = set_task_done(ws.root(), "Home", "Tasks", D, true);
  ASSERT_TRUE(already.has_value()) << already.error();
  EXPECT_FALSE(already->changed);
  EXPECT_TRUE(already->done);
  EXPECT_EQ(already->version, version_of(D));
  EXPECT_EQ(inode(), before);

  auto open = set_task_done(ws.root(), "Home", "Tasks", A, false);
  ASSERT_TRUE(open.has_value()) << open.error();
  EXPECT_FALSE(open->changed);
  // open_descendants counts the tasks below A that are not done, at every depth.
  EXPECT_EQ(open->open_descendants, 2u);  // C and E; D is done

  // Marking A done does not change its subtasks: C and E stay open and are still reported as open
  // descendants.
  auto checked = set_task_done(ws.root(), "Home", "Tasks", std::string(A) + " ", true);
  ASSERT_TRUE(checked.has_value()) << checked.error();
  EXPECT_TRUE(checked->changed);
  EXPECT_EQ(checked->task_id, A);
  EXPECT_EQ(checked->text, "A");
  EXPECT_EQ(checked->open_descendants, 2u);
  EXPECT_EQ(checked->version, version_of(A));
  EXPECT_EQ(checked->target, (Target{"box-1", "Home", "sec-t", "Tasks"}));
  const auto list = stored();
  EXPECT_TRUE(find_task(list, A)->done);
  EXPECT_FALSE(find_task(list, C)->done);
  EXPECT_FALSE(find_task(list, E)->done);

  EXPECT_EQ(set_task_done(ws.root(), "Home", "Tasks", "\n", true).error(),
            "task_id is empty; pass the id that read_section prints");
  EXPECT_EQ(set_task_done(ws.root(), "Home", "Tasks", "nope", true).error(),
            "task not found: nope; pass the id of a task in this section (read_section shows it)");
}

// Drops leading lines that are entirely blank and the blanks at the end. It keeps the indent of
// the first kept line and blank lines in between, and \r counts as blank.
TEST(TrimmedBlankLines, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {" \r\n\n  indented word  and more \n\n \t", "  indented word  and more"},
      {"\n\n  word  \n", "  word"},
      {"first\n\n  second\n", "first\n\n  second"},
      {"   ", ""},
      {"", ""},
      {"\n\r\n\t\n", ""},
      {"\xE3\x80\x80\nx\xE3\x80\x80", "x"},
      {"a", "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trimmed_blank_lines(c.in), c.out) << c.in;
  }
}

// list[0] = P(x "nested", q done) and list[1] = x "top"(y(z)). The id "x" appears twice on
// purpose, to tell pre-order search apart from list-first search.
TEST(TaskTree, SearchesAndHelpers) {
  // Pre-order finds the nested "x" under the first task before the second top-level "x";
  // list-first finds the top-level one.
  std::vector<TaskItem> list = {item("p", "P", {item("x", "nested"), item("q", "Q", {}, true)}),
                                item("x", "top", {item("y", "Y", {item("z", "Z")})})};
  EXPECT_EQ(find_task(list, "x")->text, "nested");
  EXPECT_EQ(task_level(list, "x"), 2u);
  EXPECT_EQ(task_level(list, "z"), 3u);
  EXPECT_EQ(task_level(list, "none"), std::nullopt);
  // The third argument is the level given to the list's own items. y is one level below a
  // top-level task, so starting at 5 gives 6.
  EXPECT_EQ(find_task_depth(list, "y", 5), 6u);
  // Returns the parent id (nullopt at the top level) and the index among siblings, searching the
  // list first, so it finds the top-level x at index 1.
  EXPECT_EQ(locate_task(list, "x"), (TaskLocation{std::nullopt, 1}));
  EXPECT_EQ(locate_task(list, "q"), (TaskLocation{std::string("p"), 1}));
  EXPECT_EQ(locate_task(list, "z"), (TaskLocation{std::string("y"), 0}));
  EXPECT_EQ(locate_task(list, "none"), std::nullopt);
  // Height counts levels down to the deepest leaf, inclusive: x, y, z gives 3, and a leaf is 1.
  EXPECT_EQ(task_height(list[1]), 3u);
  EXPECT_EQ(task_height(list[0].subtasks[1]), 1u);
  EXPECT_EQ(open_descendants(list[0]), 1u);
  // Counts every task at every depth: P, nested x, q, top x, y, z.
  EXPECT_EQ(count_tasks(list), 6u);
  // Returns the first id in the new tree that is already in the list, so "q" is reported before
  // "z".
  EXPECT_EQ(clashing_task_id(list, item("new", "N", {item("q", "dup"), item("z", "dup")})),
            std::string("q"));
  EXPECT_EQ(clashing_task_id(list, item("n1", "N", {item("n2", "M")})), std::nullopt);

  // Removes the top-level x found list-first, together with its whole subtree, and returns it.
  auto removed = remove_task(list, "x");
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->text, "top");
  EXPECT_EQ(removed->subtasks.size(), 1u);
  EXPECT_EQ(shape(list), "P[nested,Q]");
  EXPECT_EQ(remove_task(list, "q")->text, "Q");
  EXPECT_EQ(shape(list), "P[nested]");
  EXPECT_EQ(remove_task(list, "none"), std::nullopt);

  // With the top-level x gone, the nested x is the only match left.
  find_task_mut(list, "x")->text = "changed";
  EXPECT_EQ(shape(list), "P[changed]");

  // Depth of a list of new tasks is its deepest branch, and 0 for none; count_new_tasks counts
  // every task at every depth.
  EXPECT_EQ(new_tasks_depth({}), 0u);
  EXPECT_EQ(new_tasks_depth({nt("a"), chain(3)}), 3u);
  EXPECT_EQ(count_new_tasks({nt("a", {nt("b"), nt("c", {nt("d")})})}), 4u);
}

}  // namespace
}  // namespace pelloria::agent_write
