/*
 * Tests restore, which applies an Undo record produced by the delete and rewrite operations:
 * deleted tasks, links, note pages, sections and whole boxes come back, and a rewritten note page
 * gets its earlier text. Most tests delete something in the fixture's box "Home" (id box-1,
 * sections Tasks, Notes, Links and Files, task tree A[C[E],D],B) through the real delete
 * functions, then pass the returned record to restore through apply, often twice to see the second
 * call find it in place. apply catches every record restore asks to save for later undo and can
 * make that save fail. Many cases check that records pointing outside a Trash's files folder, or
 * through a symlink, are refused with nothing moved; the last two tests call the path checks
 * trusted_move and real_path directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "agent_write/delete_fixture.hpp"
#include "base/fsx.hpp"
#include "base/json.hpp"
#include "trash/trash.hpp"

namespace pelloria::agent_write {
namespace {

using namespace delete_testing;

// The two plain success results; the second member, empty here, carries the undo id of text saved
// aside, as EditedSinceIsSavedAsideThenWritten shows.
const Restored RESTORED{RestoreOutcome::restored(), std::nullopt};
const Restored ALREADY{RestoreOutcome::already_in_place(), std::nullopt};

class Restore : public DeleteFixture {
 protected:
  // The save callback keeps each record restore hands it in saved, then returns save_error if set,
  // else the fixed id "u0000000a" that later shows up in the Restored result.
  Result<Restored> apply(const Undo& record, bool overwrite = false) {
    return restore(ws.root(), record, overwrite, [&](Undo later) -> Result<std::string> {
      saved.push_back(std::move(later));
      if (save_error) return fail(*save_error);
      return std::string("u0000000a");
    });
  }
  // Applies the record twice: the first brings it back, the second finds it in place.
  void round_trip(const Undo& record) {
    auto first = apply(record);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(*first, RESTORED);
    auto second = apply(record);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(*second, ALREADY);
  }
  // On an unexpected success this records a test failure and returns an empty string, so the
  // caller's message comparison fails too.
  std::string refusal(const Undo& record, bool overwrite = false) {
    auto result = apply(record, overwrite);
    EXPECT_FALSE(result.has_value());
    return result ? std::string() : result.error();
  }
  // Deletes a section of Home by name with its current version, moving its contents to the
  // fixture's trash; on failure it returns an empty Undo so later checks fail instead of crashing.
  Undo deleted_section(const std::string& name, const std::string& id) {
    auto deleted = delete_section(ws.root(), "Home", name, section_version("box-1", id), trash);
    EXPECT_TRUE(deleted.has_value()) << deleted.error();
    return deleted ? std::move(deleted->undo) : Undo{};
  }
  Undo deleted_box(const std::string& name, const std::string& id) {
    auto deleted = delete_box(ws.root(), name, box_version(id), trash);
    EXPECT_TRUE(deleted.has_value()) << deleted.error();
    return deleted ? std::move(deleted->undo) : Undo{};
  }
  // Builds a Task record for section sec-t directly: the optional parent id, the index to insert
  // at, and the task with its subtasks.
  Undo task_record(std::optional<std::string> parent, std::uint64_t index, tasks::TaskItem task) {
    return Undo{Undo::Task{"box-1", "sec-t", std::move(parent), index, std::move(task)}};
  }

  std::vector<Undo> saved;
  std::optional<std::string> save_error;
};

TEST_F(Restore, NeedsTheLock) {
  // With the fixture's lock guard dropped, restore refuses before touching the tasks.
  guard_.reset();
  EXPECT_EQ(refusal(task_record(std::nullopt, 0, item("X"))),
            "internal error: the workspace write lock is not held");
  EXPECT_EQ(shape(stored_tasks()), "A[C[E],D],B");
}

TEST_F(Restore, DeletedTasksComeBackInTheirPlace) {
  // C goes with its child E, and B after it, leaving A[D].
  auto sub = delete_task(ws.root(), "Home", "Tasks", tid("C"), task_token("C"));
  ASSERT_TRUE(sub.has_value()) << sub.error();
  auto top = delete_task(ws.root(), "Home", "Tasks", tid("B"), task_token("B"));
  ASSERT_TRUE(top.has_value()) << top.error();
  EXPECT_EQ(shape(stored_tasks()), "A[D]");
  // C returns under A at its old index, ahead of D, with E still inside.
  round_trip(sub->undo);
  EXPECT_EQ(shape(stored_tasks()), "A[C[E],D]");
  round_trip(top->undo);
  EXPECT_EQ(shape(stored_tasks()), "A[C[E],D],B");

  // Moved elsewhere by the person since: still counts as in place.
  save_tasks({item("A", {item("D")}), item("B", {item("C", {item("E")})})});
  // Restore looks for the task by id anywhere in the section, so the record counts as applied even
  // though C now sits under B.
  EXPECT_EQ(*apply(sub->undo), ALREADY);
}

TEST_F(Restore, TaskPlacement) {
  struct Case {
    const char* name;
    std::optional<std::string> parent;
    std::uint64_t index;
    tasks::TaskItem task;
    std::string shape;
    std::optional<std::string> note;
  };
  const std::string gone = "its parent task is gone, so it is back at the top of the list";
  const std::string deep =
      "its parent task is now nested too deep to hold it, so it is back at the top of the list";
  // An index past the end appends. A missing or too-deep parent sends the task to the front of the
  // top level whatever the index, and the outcome carries a note; the depth cases show a tree may
  // reach four levels but not five.
  const std::vector<Case> cases = {
      {"index past the end", std::nullopt, 5, item("X"), "A[C[E],D],B,X", std::nullopt},
      {"first", std::nullopt, 0, item("X"), "X,A[C[E],D],B", std::nullopt},
      {"under its parent", tid("A"), 1, item("X"), "A[C[E],X,D],B", std::nullopt},
      {"parent gone", tid("Q"), 3, item("X", {item("Y")}), "X[Y],A[C[E],D],B", gone},
      // C is at level 2: 2 + a height of 2 fits.
      {"parent at level 2", tid("C"), 9, item("X", {item("Y")}), "A[C[E,X[Y]],D],B", std::nullopt},
      // E is at level 3: 3 + 2 does not.
      {"parent too deep", tid("E"), 0, item("X", {item("Y")}), "X[Y],A[C[E],D],B", deep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The tree is reset before each case so every case starts from the same shape.
    save_tasks({item("A", {item("C", {item("E")}), item("D")}), item("B")});
    auto result = apply(task_record(c.parent, c.index, c.task));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->outcome,
              c.note ? RestoreOutcome::with_note(*c.note) : RestoreOutcome::restored());
    EXPECT_EQ(shape(stored_tasks()), c.shape);
  }
}

TEST_F(Restore, ReusedSubtaskIdRefuses) {
  // Deleting C also removed E, which the record holds as C's child.
  auto deleted = delete_task(ws.root(), "Home", "Tasks", tid("C"), task_token("C"));
  ASSERT_TRUE(deleted.has_value()) << deleted.error();
  // E is put back at the top on its own, so restoring C would bring a second task with E's id;
  // restore refuses and the tree stays as saved.
  save_tasks({item("E"), item("A", {item("D")}), item("B")});
  EXPECT_EQ(refusal(deleted->undo),
            "a task with id " + tid("E") +
                " from it is already elsewhere in this section; nothing was changed");
  EXPECT_EQ(shape(stored_tasks()), "E,A[D],B");
}

TEST_F(Restore, PlaceChecks) {
  // Checks run box, then section, then section kind, each with its own message.
  EXPECT_EQ(refusal(Undo{Undo::Task{"box-9", "sec-t", std::nullopt, 0, item("X")}}),
            "its box is no longer in pelloria");
  EXPECT_EQ(refusal(Undo{Undo::Task{"box-1", "sec-9", std::nullopt, 0, item("X")}}),
            "its section is no longer in its box");
  // A Link record aimed at the tasks section is refused by kind.
  EXPECT_EQ(refusal(Undo{Undo::Link{"box-1", "sec-t", {}}}),
            "section \"Tasks\" is no longer a links section");
  // A box.json whose name is a number makes the box damaged, and restore refuses it like a write
  // would.
  ws.write("Solo/box.json", "{\"id\": \"box-2\", \"name\": 5}");
  EXPECT_EQ(refusal(Undo{Undo::Task{"box-2", "sec-s", std::nullopt, 0, item("X")}}),
            "box \"Solo\" is unreadable (its box.json is damaged); fix it in the app first");
  // An archived box takes restores.
  archive("Home");
  // Unlike writes, restores go into an archived box.
  EXPECT_EQ(*apply(task_record(std::nullopt, 0, item("X"))), RESTORED);
}

TEST_F(Restore, LinkComesBackInItsPosition) {
  // The link's version is computed from its id, address and title, as the read tools print it.
  auto deleted = delete_link(ws.root(), "Home", "Links", L1,
                             agent_version::link_version(L1, "https://example.com/one", "Example"));
  ASSERT_TRUE(deleted.has_value()) << deleted.error();
  EXPECT_EQ(link_ids(), L2);
  round_trip(deleted->undo);
  EXPECT_EQ(link_ids(), std::string(L1) + "," + L2);

  // The record's item sits at position 0 but its id is a number, so restore cannot find a link id.
  Undo nameless{Undo::Link{"box-1", "sec-l", {0, json::Value::object({{"id", 5}})}}};
  EXPECT_EQ(refusal(nameless), "the undo record has no link id");
}

TEST_F(Restore, NotePageComesBackFromTheTrash) {
  // Leading blank lines and inner spaces check that the body comes back byte for byte.
  const std::string body = "\n   \n  First line of the page  \nmore";
  auto deleted =
      delete_note_page(ws.root(), "Home", "Notes", P1, agent_version::page_version(body), trash);
  ASSERT_TRUE(deleted.has_value()) << deleted.error();
  EXPECT_EQ(page_ids(), P2);
  // The page's file goes to the Trash as one item.
  ASSERT_EQ(deleted->trashed.size(), 1u);
  const fs::path copy = deleted->trashed[0];
  // Each trashed item has a .trashinfo file in the info folder beside the files folder.
  const fs::path info =
      ws.trash_files().parent_path() / "info" / (copy.filename().string() + ".trashinfo");
  ASSERT_TRUE(fsx::is_real_file(copy));
  ASSERT_TRUE(fs::exists(info));
  round_trip(deleted->undo);
  EXPECT_EQ(page_ids(), std::string(P1) + "," + P2);
  EXPECT_EQ(pages()[0].body, body);
  // Restore deletes nothing: the copy of the page stays in the Trash, with its info file.
  EXPECT_TRUE(fsx::is_real_file(copy));
  EXPECT_TRUE(fs::exists(info));
}

TEST_F(Restore, NotePageRecordsOfAnEarlierVersionDeleteNothing) {
  // Such records also named the page's copy in the Trash with its device and inode, and undo
  // removed the file found there. Planted, they could name a file outside through a link in the
  // Trash.
  const std::string body = "\n   \n  First line of the page  \nmore";
  // Sets up a page file outside the workspace, reachable through a directory symlink "outlink"
  // placed in the Trash's files folder.
  const fs::path outside = ws.base() / "outside";
  ws.write("../../outside/page.md", body);
  fs::create_directories(ws.trash_files());
  fs::create_directory_symlink(outside, ws.trash_files() / "outlink");
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path& copy)> named;
  };
  // One record names the page's own copy in the Trash, the other names the outside file through
  // the link.
  const std::vector<Case> cases = {
      {"the page's copy", [](const fs::path& copy) { return copy; }},
      {"a file outside through a link in the Trash",
       [&](const fs::path&) { return ws.trash_files() / "outlink" / "page.md"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto deleted =
        delete_note_page(ws.root(), "Home", "Notes", P1, agent_version::page_version(body), trash);
    ASSERT_TRUE(deleted.has_value()) << deleted.error();
    const fs::path copy = deleted->trashed.at(0);
    const fs::path named = c.named(copy);
    // The device and inode of the named file go into the record as trashed_id.
    const auto id = file_id_of(named);
    ASSERT_TRUE(id.has_value());
    // The record as such a version wrote it.
    std::string text =
        R"({"kind": "note_page", "box_id": "box-1", "section_id": "sec-n", "page": )";
    text += json::write_compact_node(
        notes::undo_token_node(std::get<Undo::NotePage>(deleted->undo.record).page));
    text += R"(, "trashed": )";
    json::write_string(text, named.string());
    text += fmt::format(R"(, "trashed_id": {{"dev": {}, "ino": {}}}}})", id->dev, id->ino);
    // Undo::parse accepts the extra trashed and trashed_id fields.
    auto record = Undo::parse(text);
    ASSERT_TRUE(record.has_value()) << record.error();
    auto result = apply(*record);
    ASSERT_TRUE(result.has_value()) << result.error();
    // The page comes back from the record while both named files stay untouched.
    EXPECT_EQ(*result, RESTORED);
    EXPECT_EQ(pages()[0].body, body);
    EXPECT_TRUE(fsx::is_real_file(copy));
    EXPECT_EQ(ws.read("../../outside/page.md"), body);
  }
}

class NoteText : public Restore {
 protected:
  // Each test starts with page P2 rewritten from "Second page"; the expected body passed with the
  // rewrite must match, and forked false shows it was saved in place.
  void SetUp() override {
    Restore::SetUp();
    rewrite("Rewritten by the agent", "Second page");
  }
  void rewrite(const std::string& body, const std::string& expected) {
    auto written = notes::save_note_page_body(ws.root(), "box-1", "sec-n", P2, body, expected);
    ASSERT_TRUE(written.has_value()) << written.error();
    ASSERT_FALSE(written->forked);
  }
  std::string body() { return pages()[1].body; }

  // Holds the text to put back and the version of the text the agent wrote, which restore compares
  // with the page's current version to see whether it changed since.
  const Undo record{Undo::NoteText{"box-1", "sec-n", P2, "Second page",
                                   agent_version::page_version("Rewritten by the agent")}};
};

// The version still matches, so the earlier text is written without saving anything aside; the
// second apply finds it already there.
TEST_F(NoteText, UnchangedSinceTheRewrite) {
  round_trip(record);
  EXPECT_EQ(body(), "Second page");
  EXPECT_TRUE(saved.empty());
}

TEST_F(NoteText, EditedSinceIsRefusedWithoutTheFlag) {
  // The person's edit changes the page version, so without the flag restore refuses and saves
  // nothing.
  rewrite("The person's edit", "Rewritten by the agent");
  EXPECT_EQ(refusal(record),
            "the page was changed after the agent rewrote it, so its earlier text was not put "
            "back. To bring the earlier text back anyway, call undo again with "
            "overwrite_later_edits = true; the current text can then be undone too");
  EXPECT_EQ(body(), "The person's edit");
  EXPECT_TRUE(saved.empty());
}

TEST_F(NoteText, EditedSinceIsSavedAsideThenWritten) {
  rewrite("The person's edit", "Rewritten by the agent");
  // With the flag, the current text is first handed to the save callback, and the callback's id
  // comes back in the result.
  auto result = apply(record, true);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, (Restored{RestoreOutcome::restored(), "u0000000a"}));
  EXPECT_EQ(body(), "Second page");
  ASSERT_EQ(saved.size(), 1u);
  // The saved record holds the person's text and the version of "Second page", the text restore
  // writes next, so applying it reverses this restore.
  EXPECT_EQ(saved[0].serialize(), (Undo{Undo::NoteText{"box-1", "sec-n", P2, "The person's edit",
                                                       agent_version::page_version("Second page")}})
                                      .serialize());
  // The text saved aside can itself be undone.
  EXPECT_EQ(*apply(saved[0]), RESTORED);
  EXPECT_EQ(body(), "The person's edit");
}

TEST_F(NoteText, SaveFailureWritesNothing) {
  rewrite("The person's edit", "Rewritten by the agent");
  // When the save fails, restore refuses and the current text stays.
  save_error = "journal full";
  EXPECT_EQ(refusal(record, true),
            "the current text could not be saved for undo (journal full), so it was not "
            "replaced");
  EXPECT_EQ(body(), "The person's edit");
}

TEST_F(NoteText, AlreadyBackWhateverTheFlag) {
  // When the body already equals the record's text, the result is ALREADY with or without the
  // flag, and nothing is saved aside.
  rewrite("Second page", "Rewritten by the agent");
  EXPECT_EQ(*apply(record, false), ALREADY);
  EXPECT_EQ(*apply(record, true), ALREADY);
  EXPECT_TRUE(saved.empty());
}

TEST_F(NoteText, PageGone) {
  Undo other = record;
  // A page id not in the section is refused.
  std::get<Undo::NoteText>(other.record).page_id = "cccccccc-0000-4000-8000-000000000003";
  EXPECT_EQ(refusal(other), "the note page is no longer in its section");
}

TEST_F(Restore, SectionComesBackFromTheTrash) {
  // Deleting Files moves its folder to the Trash with a .trashinfo; restore moves it back and
  // removes both.
  const Undo record = deleted_section("Files", "sec-f");
  EXPECT_EQ(section_names("box-1"), "Tasks,Notes,Links");
  ASSERT_TRUE(fsx::is_real_dir(ws.trash_files() / "Files"));
  ASSERT_TRUE(fs::exists(ws.trash_files().parent_path() / "info" / "Files.trashinfo"));
  round_trip(record);
  EXPECT_EQ(section_names("box-1"), "Tasks,Notes,Links,Files");
  EXPECT_EQ(ws.read("Home/Files/a.txt"), "a");
  EXPECT_FALSE(fs::exists(ws.trash_files() / "Files"));
  EXPECT_FALSE(fs::exists(ws.trash_files().parent_path() / "info" / "Files.trashinfo"));
}

TEST_F(Restore, SectionNameTakenAgain) {
  const Undo record = deleted_section("Links", "sec-l");
  // The new section's full-width name folds to "links", so it clashes with the deleted section's
  // name; restore refuses and the Tasks-like file Links.json stays in the Trash.
  ws.box("Home", "box-1", "Home",
         {{"sec-t", "Tasks", "tasks"},
          {"sec-n", "Notes", "notes"},
          {"sec-f", "Files", "drop"},
          {"sec-x", "ＬＩＮＫＳ", "links"}});
  EXPECT_EQ(refusal(record),
            "a section named \"Links\" is in this box again, so the deleted one cannot come back "
            "without mixing their files; ask the person to rename that section first, then undo "
            "again");
  EXPECT_TRUE(fs::exists(ws.trash_files() / "Links.json"));
}

TEST_F(Restore, SectionItemsMustComeFromTheTrash) {
  Undo record = deleted_section("Files", "sec-f");
  auto& section = std::get<Undo::Section>(record.record);
  // The same folder, moved out of the Trash to a place of the person's own.
  const fs::path elsewhere = ws.base() / "Files";
  ASSERT_EQ(fsx::rename_noreplace(ws.trash_files() / "Files", elsewhere), 0);
  section.receipt.artifacts[0].trashed = elsewhere.string();
  EXPECT_EQ(refusal(record),
            "the undo record points outside the pelloria folder; nothing was "
            "changed");
  EXPECT_TRUE(fs::exists(elsewhere));

  // Back in the Trash, but as a link.
  fs::create_directory_symlink(elsewhere, ws.trash_files() / "Files");
  section.receipt.artifacts[0].trashed = (ws.trash_files() / "Files").string();
  section.trashed_ids = {std::nullopt};
  EXPECT_EQ(refusal(record),
            "the undo record points outside the pelloria folder; nothing was "
            "changed");
  EXPECT_FALSE(ws.exists("Home/Files"));
}

TEST_F(Restore, SectionGoneFromTheTrash) {
  const Undo record = deleted_section("Files", "sec-f");
  // With the item removed from the Trash, restore reports NOT_IN_TRASH.
  fs::remove_all(ws.trash_files() / "Files");
  EXPECT_EQ(refusal(record), std::string(NOT_IN_TRASH));
  // A section record whose section id is a number is refused before any path is checked.
  const Undo nameless{Undo::Section{{"box-1", json::Value::object({{"id", 7}}), 0, {}, {}}, {}}};
  EXPECT_EQ(refusal(nameless), "the undo record does not name a section");
}

TEST_F(Restore, NothingComesInThroughALinkInTheTrash) {
  // The item was taken out of the Trash to a place outside, and the record points at it through
  // a link planted in the Trash's files folder.
  const fs::path outside = ws.base() / "outside";
  fs::create_directories(outside);
  fs::create_directories(ws.trash_files());
  fs::create_directory_symlink(outside, ws.trash_files() / "outlink");
  struct Case {
    const char* name;
    std::function<Undo()> deleted;
    bool keep_ids;
  };
  // Covers a box folder, a section folder (Files) and a section file (Tasks), each with and
  // without the recorded trashed_ids.
  const std::vector<Case> cases = {
      {"box", [&] { return deleted_box("Home", "box-1"); }, false},
      {"section folder with trashed_ids", [&] { return deleted_section("Files", "sec-f"); }, true},
      {"section folder without", [&] { return deleted_section("Files", "sec-f"); }, false},
      {"section file with trashed_ids", [&] { return deleted_section("Tasks", "sec-t"); }, true},
      {"section file without", [&] { return deleted_section("Tasks", "sec-t"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Undo record = c.deleted();
    Undo planted = record;
    std::string* trashed = nullptr;
    std::string original;
    if (auto* box = std::get_if<Undo::Box>(&planted.record)) {
      trashed = &box->trashed;
      original = box->original;
    } else {
      auto& section = std::get<Undo::Section>(planted.record);
      ASSERT_EQ(section.receipt.artifacts.size(), 1u);
      trashed = &section.receipt.artifacts[0].trashed;
      original = section.receipt.artifacts[0].original;
      // Clearing trashed_ids leaves only the path checks to catch the link.
      if (!c.keep_ids) section.trashed_ids.clear();
    }
    const fs::path landed(*trashed);
    const fs::path put = outside / landed.filename();
    // The trashed item is moved outside, then the record is repointed to reach it through outlink.
    ASSERT_EQ(fsx::rename_noreplace(landed, put), 0);
    *trashed = (ws.trash_files() / "outlink" / landed.filename()).string();
    EXPECT_EQ(refusal(planted),
              "the undo record points outside the pelloria folder; nothing was changed");
    // The refusal leaves the item outside and nothing at its old place.
    EXPECT_TRUE(fsx::exists_nofollow(put));
    EXPECT_FALSE(fsx::exists_nofollow(original));
    // Back in the Trash, the record as the delete wrote it restores (unless it was taken in).
    if (fsx::rename_noreplace(put, landed) != 0) continue;
    // The record as the delete wrote it still restores afterwards.
    EXPECT_EQ(*apply(record), RESTORED);
    EXPECT_TRUE(fsx::exists_nofollow(original));
  }
  // After every case all sections are back and nothing is left outside.
  EXPECT_EQ(section_names("box-1"), "Tasks,Notes,Links,Files");
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(Restore, FromAVolumeTrash) {
  // The user id names the per-user folders of both volume trash layouts.
  const std::string uid = std::to_string(::getuid());
  const fs::path top = ws.base() / "volume";
  fs::create_directories(top);
  struct VolumeTop {
    // Makes the trash code treat top as the volume holding the workspace, and resets it when the
    // test ends.
    explicit VolumeTop(fs::path at) { trash::set_volume_top_for_testing(std::move(at)); }
    ~VolumeTop() { trash::set_volume_top_for_testing(std::nullopt); }
  } volume(top);
  struct Case {
    const char* name;
    fs::path files;
  };
  const std::vector<Case> cases = {
      {"own", top / (".Trash-" + uid) / "files"},
      {"shared", top / ".Trash" / uid / "files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The shared layout is used only when .Trash exists, is writable by all and has the sticky
    // bit, hence mode 01777.
    if (c.files.parent_path().parent_path().filename() == ".Trash") {
      fs::create_directory(top / ".Trash");
      ::chmod((top / ".Trash").c_str(), 01777);
    }
    // The section is deleted before the box, so both land in the volume trash as separate items.
    const Undo section = deleted_section("Files", "sec-f");
    const Undo box = deleted_box("Home", "box-1");
    EXPECT_TRUE(fsx::is_real_dir(c.files / "Home"));
    // The box comes back first, since the section folder belongs inside it.
    EXPECT_EQ(*apply(box), RESTORED);
    EXPECT_EQ(*apply(section), RESTORED);
    EXPECT_EQ(section_names("box-1"), "Tasks,Notes,Links,Files");
    // After both restores the volume trash's files and info folders are empty.
    EXPECT_TRUE(fs::is_empty(c.files));
    EXPECT_TRUE(fs::is_empty(c.files.parent_path() / "info"));
  }
}

TEST_F(Restore, BoxComesBackFromTheTrash) {
  const Undo record = deleted_box("Home", "box-1");
  EXPECT_FALSE(ws.exists("Home"));
  round_trip(record);
  EXPECT_EQ(section_names("box-1"), "Tasks,Notes,Links,Files");
  EXPECT_EQ(shape(stored_tasks()), "A[C[E],D],B");
  EXPECT_FALSE(fs::exists(ws.trash_files() / "Home"));
  EXPECT_FALSE(fs::exists(ws.trash_files().parent_path() / "info" / "Home.trashinfo"));
}

TEST_F(Restore, BoxPlaceTaken) {
  const Undo record = deleted_box("Home", "box-1");
  // A plain file now holds the box's place; restore refuses, the file keeps its text and the box
  // stays in the Trash.
  ws.write("Home", "a file now");
  EXPECT_EQ(refusal(record),
            "a folder named \"Home\" is already in the pelloria folder, so the box cannot go back "
            "to its place; ask the person to rename that folder first");
  EXPECT_EQ(ws.read("Home"), "a file now");
  EXPECT_TRUE(fsx::is_real_dir(ws.trash_files() / "Home"));
}

TEST_F(Restore, BoxRecordChecks) {
  const Undo record = deleted_box("Home", "box-1");
  const auto box = std::get<Undo::Box>(record.record);
  const std::string outside =
      "the undo record points outside the pelloria folder; nothing was changed";

  // A source outside any trash.
  const fs::path elsewhere = ws.base() / "Home";
  // A source outside any trash is refused.
  ASSERT_EQ(fsx::rename_noreplace(box.trashed, elsewhere), 0);
  EXPECT_EQ(refusal(Undo{Undo::Box{"box-1", box.original, elsewhere.string()}}), outside);
  // A link in the Trash.
  fs::create_directory_symlink(elsewhere, box.trashed);
  EXPECT_EQ(refusal(record), outside);
  fs::remove(box.trashed);
  ASSERT_EQ(fsx::rename_noreplace(elsewhere, box.trashed), 0);
  // Not directly inside the workspace, or under a hidden name.
  EXPECT_EQ(refusal(Undo{Undo::Box{"box-1", (ws.root() / "Solo" / "Home").string(), box.trashed}}),
            outside);
  EXPECT_EQ(refusal(Undo{Undo::Box{"box-1", (ws.root() / ".Home").string(), box.trashed}}),
            outside);
  // The folder in the Trash belongs to another box.
  EXPECT_EQ(refusal(Undo{Undo::Box{"box-7", box.original, box.trashed}}),
            "the folder in the Trash is no longer this box; nothing was changed");
  // Gone from the Trash.
  EXPECT_EQ(refusal(Undo{Undo::Box{"box-1", box.original, box.trashed + ".9"}}),
            std::string(NOT_IN_TRASH));
  // None of the refused records moved the box.
  EXPECT_TRUE(fsx::is_real_dir(box.trashed));
  EXPECT_FALSE(ws.exists("Home"));
}

TEST(TrustedMove, Rules) {
  testing::TempWorkspace ws;
  // trusted_move takes the resolved workspace root, the destination and the source.
  const fs::path root = *fsx::realpath(ws.root());
  fs::create_directories(ws.trash_files() / "Folder");
  fs::create_directory_symlink(ws.base(), ws.trash_files() / "outlink");
  const fs::path home_trash = ws.trash_files() / "x";
  const fs::path elsewhere = ws.base() / "x";
  // A destination may lie deeper than directly inside the root, and a source may sit in a
  // subfolder of the Trash's files folder.
  EXPECT_TRUE(trusted_move(root, root / "Box" / "Files", home_trash));
  EXPECT_TRUE(trusted_move(root, root / "Box", ws.trash_files() / "Folder" / "x"));
  // A folder missing on the way holds nothing that could be moved.
  EXPECT_TRUE(trusted_move(root, root / "Box", ws.trash_files() / "Gone" / "x"));
  // Only a Trash's files folder is a source, and never through a link below it.
  EXPECT_FALSE(trusted_move(root, root / "Box", ws.trash_files() / "outlink" / "x"));
  EXPECT_FALSE(trusted_move(root, root / "Box", ws.base() / ".Trash" / "x"));
  EXPECT_FALSE(trusted_move(root, root / "Box", ws.base() / ".Trashes" / "501" / "x"));
  EXPECT_FALSE(trusted_move(root, root / "Box", elsewhere));
  // The destination must lie inside the resolved root, with no ".." part and not relative.
  EXPECT_FALSE(trusted_move(root, ws.base() / "Box", home_trash));
  EXPECT_FALSE(trusted_move(root, root / ".." / "Box", home_trash));
  EXPECT_FALSE(trusted_move(root, "Box", home_trash));
  // A Trash inside the workspace is not a source.
  const fs::path inner = root / (".Trash-" + std::to_string(::getuid())) / "files";
  fs::create_directories(inner);
  EXPECT_FALSE(trusted_move(root, root / "Box", inner / "x"));
  // "/a/bc" does not lie inside "/a/b".
  EXPECT_FALSE(trusted_move(root, root.string() + "x/Box", home_trash));
}

TEST(RealPath, Forms) {
  testing::TempWorkspace ws;
  const fs::path root = *fsx::realpath(ws.root());
  // The link is made before its target exists.
  ws.symlink("link", ws.root() / "target");
  ws.mkdir("target");
  // A relative path and a path with a ".." part both give nullopt.
  EXPECT_EQ(real_path("relative/path"), std::nullopt);
  EXPECT_EQ(real_path(ws.root() / "a" / ".." / "b"), std::nullopt);
  EXPECT_EQ(real_path(ws.root() / "link"), root / "target");
  // A missing last part is kept and appended to the resolved parent.
  EXPECT_EQ(real_path(ws.root() / "link" / "new"), root / "target" / "new");
  // A path with no existing part is returned unchanged.
  EXPECT_EQ(real_path(fs::path("/no/such/folder/x")), fs::path("/no/such/folder/x"));
}

}  // namespace
}  // namespace pelloria::agent_write
