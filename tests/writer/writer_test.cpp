/*
 * Tests for the Writer, covering three things: the write switch read from the settings file under
 * HOME, the pipeline of gate, file lock and engine around each write, and the exact reply text
 * each write returns. Each test builds a TempWorkspace, makes a Writer with for_process on its
 * root, calls one write method and compares the Outcome's value or error with fixed strings before
 * reading the files back. Generated UUIDs in replies are pulled out with ids_in, so expected texts
 * can be assembled around them. Fault hooks from write_lock and fsx are installed for one call and
 * cleared to nullptr right after it, before any assertion can end the test.
 */
#include "writer/writer.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent_version/agent_version.hpp"
#include "base/fsx.hpp"
#include "notes/notes.hpp"
#include "support/workspace_fixture.hpp"
#include "tasks/tasks.hpp"
#include "undo/undo.hpp"
#include "write_lock/write_lock.hpp"

namespace pelloria::writer {
namespace {

using namespace std::chrono_literals;
using testing::TempWorkspace;

// The expected texts are compared by exact equality, so any change of wording in the Writer has to
// be copied here.
const std::string UNREADABLE = "Writing is turned off: the pelloria settings file is unreadable";
const std::string OFF =
    "Writing is turned off: the person disabled \"Write access\" in pelloria Settings → MCP. Do "
    "not write the files on disk instead; tell the person what you wanted to add";
const std::string NO_FOLDER =
    "Writing is turned off: the pelloria settings folder could not be located";
const std::string BUSY =
    "pelloria is busy: another process is writing; nothing was written, try again in a moment";

// This mirrors the folder the Writer derives from HOME; TempWorkspace::home() stands in as HOME
// for these tests.
fs::path settings_folder(const TempWorkspace& ws) {
  return ws.home() / "Library" / "Application Support" / "app.pelloria.desktop";
}

// The folder is created first because a fresh workspace has no Application Support tree, and the
// bytes are written unchanged so that cases can supply malformed JSON.
void write_settings(const TempWorkspace& ws, std::string_view bytes) {
  fs::create_directories(settings_folder(ws));
  ws.write(settings_folder(ws) / "mcp-settings.json", bytes);
}

// A workspace with one box "Home" holding a tasks, a notes and a links section.
struct Home {
  // ws must stay declared before writer: members are built in declaration order, and make() uses
  // ws inside writer's initializer.
  TempWorkspace ws;
  Writer writer;
  Home() : writer(make()) {}
  Writer make() {
    ws.box("home", "box-1", "Home",
           {{"s-tasks", "To do", "tasks"},
            {"s-notes", "Notes", "notes"},
            {"s-links", "Links", "links"}});
    // The Writer is made only after the box exists on disk.
    return Writer::for_process(ws.root());
  }
  std::vector<tasks::TaskItem> tasks() const {
    // A failed read fails the test but still yields an empty list, so the calling assertion can
    // run and report as well.
    auto read = tasks::read_section_tasks_readonly(ws.root(), "box-1", "s-tasks");
    EXPECT_TRUE(read) << read.error();
    return read ? read->tasks : std::vector<tasks::TaskItem>{};
  }
  // Adds one top-level task, naming the box and section by their display names; std::nullopt means
  // there is no parent task.
  Outcome add_one(std::string text = "Buy milk") const {
    return writer.add_tasks({"Home", "To do", std::nullopt, {{std::move(text), {}, {}}}});
  }
};

TEST(WriteSwitch, WithoutHomeEveryWriteIsRefused) {
  TempWorkspace ws;
  ws.box("home", "box-1", "Home", {{"s-tasks", "To do", "tasks"}});
  ::unsetenv("HOME");
  // HOME is unset at this point, so the Writer finds no settings folder; setting it again
  // afterwards shows that the folder is resolved only once, here.
  const Writer writer = Writer::for_process(ws.root());
  // Setting HOME later changes nothing: the folder was fixed at start.
  ::setenv("HOME", ws.home().c_str(), 1);
  // With no folder, check_switch and every write report NO_FOLDER before any other step.
  EXPECT_FALSE(writer.settings_dir);
  EXPECT_EQ(writer.check_switch(), NO_FOLDER);
  const Outcome added = writer.add_tasks({"Home", "To do", std::nullopt, {{"A", {}, {}}}});
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), NO_FOLDER);
}

// Writing is allowed only when the file is missing, when it is an object without writeEnabled, or
// when writeEnabled is boolean true; explicit false gives OFF, and every other shape gives
// UNREADABLE.
TEST(WriteSwitch, TheSettingsFileDecides) {
  struct Case {
    std::string name;
    std::optional<std::string> bytes;  // none: no file
    std::optional<std::string> want;   // none: allowed
  };
  // In the last case the JSON is valid but padded with 1<<20 spaces, so it is refused on size
  // alone, whatever its contents.
  const std::vector<Case> cases{
      {"missing", std::nullopt, std::nullopt},
      {"empty object", "{}", std::nullopt},
      {"true", R"({"writeEnabled": true, "other": 1})", std::nullopt},
      {"false", R"({"writeEnabled": false})", OFF},
      {"string", R"({"writeEnabled": "false"})", UNREADABLE},
      {"null", R"({"writeEnabled": null})", UNREADABLE},
      {"number", R"({"writeEnabled": 0})", UNREADABLE},
      {"array", R"([{"writeEnabled": true}])", UNREADABLE},
      {"truncated", R"({"writeEnabled": tr)", UNREADABLE},
      {"empty file", "", UNREADABLE},
      {"over 1 MiB", "{\"writeEnabled\": true}" + std::string(1 << 20, ' '), UNREADABLE},
  };
  // Each case gets a fresh workspace, so no settings file carries over from the case before.
  for (const Case& c : cases) {
    TempWorkspace ws;
    if (c.bytes) write_settings(ws, *c.bytes);
    const Writer writer = Writer::for_process(ws.root());
    EXPECT_EQ(writer.check_switch(), c.want) << c.name;
  }
}

// The Writer is made before any settings file exists, so each check_switch call reads the path
// again at the time of the call.
TEST(WriteSwitch, OnlyARegularFileIsRead) {
  TempWorkspace ws;
  const fs::path file = settings_folder(ws) / "mcp-settings.json";
  fs::create_directories(settings_folder(ws));
  const Writer writer = Writer::for_process(ws.root());

  // A FIFO without a writer would block a plain open for ever.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  // Returning UNREADABLE rather than hanging shows the FIFO is refused without being opened for a
  // blocking read.
  EXPECT_EQ(writer.check_switch(), UNREADABLE);
  fs::remove(file);

  fs::create_directory(file);
  EXPECT_EQ(writer.check_switch(), UNREADABLE);
  fs::remove(file);

  ws.write(settings_folder(ws) / "real.json", R"({"writeEnabled": true})");
  // The link's target allows writing, yet the answer is UNREADABLE: a symlink is not followed.
  fs::create_symlink(settings_folder(ws) / "real.json", file);
  EXPECT_EQ(writer.check_switch(), UNREADABLE);
}

TEST(WritePipeline, SwitchingOffWhileAWriteWaitsForTheLockIsHonoured) {
  Home h;
  // The lock seam runs once this write holds the gate and before it tries the file lock: the
  // person switches writing off right then.
  write_lock::set_lock_fault_for_testing([&](write_lock::LockStep) {
    // Turning the switch off from inside the hook proves the switch is checked again after the
    // gate is taken, not only at entry.
    write_settings(h.ws, R"({"writeEnabled": false})");
    return 0;
  });
  const Outcome added = h.add_one();
  write_lock::set_lock_fault_for_testing(nullptr);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), OFF);
  EXPECT_TRUE(h.tasks().empty());
  // After the refusal the in-flight count is back to zero and nothing was added.
  EXPECT_EQ(h.writer.in_flight->state().running, 0u);
  // The lock was released: the next write (switched on again) goes through.
  write_settings(h.ws, "{}");
  // This success shows the file lock was released on the refused path.
  EXPECT_TRUE(h.add_one());
}

TEST(WritePipeline, AWriteQueuedOnTheGateSeesTheSwitchTurnedOff) {
  Home h;
  // Assigned on the writer thread and read only after join, which orders the two accesses.
  std::optional<Outcome> added;
  {
    // The test thread takes the write lock itself, so the write started below has to wait on it.
    auto acquired = write_lock::acquire_with_timeout(h.ws.root(), 1s);
    ASSERT_TRUE(acquired) << acquired.error();
    std::optional<write_lock::WriteLockGuard> held;
    held.emplace(std::move(*acquired));
    std::thread writer([&] { added = h.add_one(); });
    // Spin until the write is counted as running, then give it 50ms more to reach its wait before
    // the switch is turned off.
    while (h.writer.in_flight->state().running == 0)
      std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    write_settings(h.ws, R"({"writeEnabled": false})");
    // Releasing the lock lets the queued write continue; it must re-read the switch and refuse.
    held.reset();
    writer.join();
  }
  // The first check confirms the thread assigned a result; the second confirms that result is a
  // refusal.
  ASSERT_TRUE(added);
  ASSERT_FALSE(*added);
  EXPECT_EQ(added->error(), OFF);
  EXPECT_TRUE(h.tasks().empty());
}

TEST(WritePipeline, AFileLockHeldElsewhereGivesTheBusyText) {
  Home h;
  fs::create_directories(h.ws.root() / ".pelloria");
  // A separate descriptor holding flock LOCK_EX on .pelloria/write.lock acts as another process
  // holding the file lock.
  const int other = ::open((h.ws.root() / ".pelloria" / "write.lock").c_str(),
                           O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  Writer writer = h.writer;
  // lock_wait is lowered on a copy so the wait is short; the elapsed time below shows the full
  // 60ms was waited before giving up.
  writer.lock_wait = 60ms;
  const auto start = std::chrono::steady_clock::now();
  const Outcome added = writer.add_tasks({"Home", "To do", std::nullopt, {{"A", {}, {}}}});
  EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
  ::close(other);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), BUSY);
  EXPECT_TRUE(h.tasks().empty());
  EXPECT_EQ(writer.in_flight->state().running, 0u);
}

TEST(WritePipeline, ShuttingDownRefusesAfterTheArgumentChecks) {
  Home h;
  // With nothing running, closing succeeds at once, and every later write meets the shutdown
  // state.
  EXPECT_TRUE(h.writer.in_flight->close_and_wait(0s));
  const Outcome added = h.add_one();
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "the pelloria server is shutting down; nothing was written");
  // A page_id together with a title is still refused with the argument text, not the shutdown
  // text, so argument checks run before the shutdown check.
  const Outcome note = h.writer.write_note({"Home", "Notes", "p-1", "Title", "text"});
  ASSERT_FALSE(note);
  EXPECT_EQ(note.error(),
            "title is only for a new page; omit it when appending, or omit page_id to create a "
            "page");
}

TEST(WritePipeline, EngineRefusalsPassUnchangedAndReleaseEverything) {
  Home h;
  // An empty task list is refused with the engine's own text; the running count of zero and HELD
  // false show that gate and lock were both released.
  const Outcome added = h.writer.add_tasks({"Home", "To do", std::nullopt, {}});
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "tasks must not be empty");
  EXPECT_EQ(h.writer.in_flight->state().running, 0u);
  EXPECT_FALSE(write_lock::HELD);
  EXPECT_TRUE(h.add_one());
}

// The UUIDs a reply names, in order.
std::vector<std::string> ids_in(const std::string& reply) {
  const auto is_uuid = [](std::string_view t) {
    for (std::size_t i = 0; i < 36; ++i) {
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      const char c = t[i];
      if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
  };
  std::vector<std::string> out;
  for (std::size_t at = 0; at + 36 <= reply.size();) {
    if (is_uuid(std::string_view(reply).substr(at, 36))) {
      out.push_back(reply.substr(at, 36));
      at += 36;
    } else {
      ++at;
    }
  }
  return out;
}

// The marker is written by a thread of its own: wait for it first.
std::string marker_action(const Writer& writer, const TempWorkspace& ws) {
  writer.activity->flush();
  const std::string marker =
      ws.read(fs::path(".pelloria") / "agents" / (std::to_string(::getpid()) + ".json"));
  const auto at = marker.find("\"action\":\"");
  if (at == std::string::npos) return marker;
  // 10 is the length of "action":" including both of its quotes.
  const auto start = at + 10;
  return marker.substr(start, marker.find("\",\"", start) - start);
}

// The person changes the page in the app while replace_note writes: the text goes to a new page,
// and since nothing was overwritten there is no undo step.
TEST(ReplaceNoteReply, AChangeMeanwhileSavesTheTextAsANewPage) {
  Home h;
  const std::string page = "aaaaaaaa-0000-4000-8000-000000000001";
  h.ws.mkdir("home/Notes");
  // The page exists with text "old\n", and its version is later passed as the base replace_note
  // expects.
  ASSERT_TRUE(notes::create_note_page(h.ws.root(), "box-1", "s-notes", page, "old\n"));
  // A page file the index does not list yet: the notes store adopts it when it next loads the
  // index for a change, and that index write is the moment between the engine's read and the
  // store's comparison at which the app's edit lands here.
  h.ws.write("home/Notes/aaaaaaaa-0000-4000-8000-000000000002.md", "stray\n");
  bool edited = false;
  // The edited flag makes the hook fire on the first atomic write only, so the later write of the
  // new page is left alone.
  fsx::set_atomic_fault_for_testing([&](fsx::AtomicStep) {
    if (!edited) {
      edited = true;
      h.ws.write("home/Notes/" + page + ".md", "edited in the app\n");
    }
    return 0;
  });
  const Outcome replaced = h.writer.replace_note(
      {"Home", "Notes", " " + page + " ", agent_version::page_version("old\n"), "new text"});
  fsx::set_atomic_fault_for_testing(nullptr);
  ASSERT_TRUE(edited);
  ASSERT_TRUE(replaced) << replaced.error();
  const auto ids = ids_in(*replaced);
  // The reply names the old page first and the new page second, so ids[1] is the page the text
  // went to.
  ASSERT_EQ(ids.size(), 2u) << *replaced;
  EXPECT_EQ(*replaced, "The page " + page +
                           " was changed by something else while you were writing, so your text "
                           "was saved as a separate new page (id " +
                           ids[1] +
                           ") in \"Home / Notes\" (box id box-1, section id s-notes). Read it "
                           "with read_note to compare.");
  EXPECT_EQ(h.ws.read("home/Notes/" + page + ".md"), "edited in the app\n");
  EXPECT_EQ(h.ws.read("home/Notes/" + ids[1] + ".md"), "new text\n");
  // No undo entry exists, since nothing was overwritten.
  EXPECT_TRUE(undo::list(h.ws.root()).empty());
  EXPECT_EQ(marker_action(h.writer, h.ws), "Replaced a note in Notes");
}

TEST(AddTasksReply, CountsSubtasksAndListsThemInPreOrder) {
  Home h;
  const std::string long_text(71, 'x');
  // Lowercase names still resolve to "Home" and "To do". The count of 4 covers subtasks, and the
  // ids follow pre-order: Pack, Socks, the long text, then Deep.
  const Outcome added = h.writer.add_tasks(
      {"home",
       "to do",
       std::nullopt,
       {{"Pack", "bags and more", {{"Socks", {}, {}}, {long_text, {}, {{"Deep", {}, {}}}}}}}});
  ASSERT_TRUE(added) << added.error();
  const auto ids = ids_in(*added);
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(*added,
            "Added 4 tasks to \"Home / To do\" (box id box-1, section id s-tasks), at the "
            "top of the list in the order given.\n"
            "- Pack — id: " +
                ids[0] + "\n  - Socks — id: " + ids[1] + "\n  - " + std::string(70, 'x') +
                "… — id: " + ids[2] + "\n    - Deep — id: " + ids[3]);
  EXPECT_EQ(marker_action(h.writer, h.ws), "Added 4 tasks to To do");
  ASSERT_EQ(h.tasks().size(), 1u);
  EXPECT_EQ(h.tasks()[0].subtasks[1].text, long_text);

  // Ids replace names here, and Socks is the parent. The reply names the parent id first, so
  // wool[1] is the new task, and it goes to the end of the subtasks rather than the top.
  const Outcome one = h.writer.add_tasks({"box-1", "s-tasks", ids[1], {{"Wool", {}, {}}}});
  ASSERT_TRUE(one) << one.error();
  const auto wool = ids_in(*one);
  ASSERT_EQ(wool.size(), 2u);
  EXPECT_EQ(*one, "Added 1 task under task id " + ids[1] +
                      " in \"Home / To do\" (box id box-1, section id s-tasks), at the end of its "
                      "subtasks.\n- Wool — id: " +
                      wool[1]);
  EXPECT_EQ(marker_action(h.writer, h.ws), "Added 1 task to To do");
}

TEST(AddLinksReply, ShowsTheStoredAddressAndTheTitleWhenItDiffers) {
  Home h;
  const std::string title(61, 't');
  const Outcome added = h.writer.add_links(
      {"Home", "Links", {{"example.com/path", std::nullopt}, {"https://a.example.org/", title}}});
  ASSERT_TRUE(added) << added.error();
  const auto ids = ids_in(*added);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(*added,
            "Added 2 links to the end of \"Home / Links\" (box id box-1, section id "
            "s-links), in the order given.\n- https://example.com/path — id: " +
                ids[0] + "\n- " + std::string(60, 't') +
                "… — https://a.example.org/ — id: " + ids[1]);
  EXPECT_EQ(marker_action(h.writer, h.ws), "Added 2 links to Links");

  const Outcome one = h.writer.add_links({"Home", "Links", {{"mailto:a@example.com", "Mail"}}});
  ASSERT_TRUE(one) << one.error();
  // With one link the reply says "link", not "links".
  EXPECT_TRUE(one->starts_with("Added 1 link to the end of")) << *one;
}

TEST(WriteNoteReply, EachWayTheTextLands) {
  Home h;
  // The notes section has no page yet: the first write creates one.
  const Outcome created = h.writer.write_note({"Home", "Notes", "  ", "Plans", "first"});
  ASSERT_TRUE(created) << created.error();
  const auto page = ids_in(*created);
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(*created, "Created a note page (id " + page[0] +
                          ") at the top of \"Home / Notes\" (box id box-1, section id s-notes).");
  EXPECT_EQ(marker_action(h.writer, h.ws), "Wrote a note in Notes");

  // A blank title counts as absent, so it passes the title-with-page_id check refused in the
  // shutdown test, and the text is appended.
  const Outcome appended = h.writer.write_note({"Home", "Notes", " " + page[0] + " ", " ", "more"});
  ASSERT_TRUE(appended) << appended.error();
  EXPECT_EQ(*appended, "Appended to the end of note page " + page[0] +
                           " in \"Home / Notes\" (box id box-1, section id s-notes).");
  EXPECT_EQ(marker_action(h.writer, h.ws), "Added to a note in Notes");
}

TEST(WriteNoteReply, TheOnlyBlankPageIsFilled) {
  TempWorkspace ws;
  ws.box("home", "box-1", "Home", {{"s-tasks", "To do", "tasks"}});
  const Writer writer = Writer::for_process(ws.root());
  // A new notes section comes with an empty first page, so the reply names two ids: the section
  // first, then the page.
  const Outcome section = writer.add_section({"Home", "Ideas", SectionKind::notes});
  ASSERT_TRUE(section) << section.error();
  const auto ids = ids_in(*section);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(*section, "Added section \"Ideas\" (notes, id " + ids[0] + ", first page id " + ids[1] +
                          ") to box \"Home\" (id box-1).");
  EXPECT_EQ(marker_action(writer, ws), "Added section \\\"Ideas\\\"");

  // With no page_id, the blank first page is filled rather than a second page created.
  const Outcome filled = writer.write_note({"Home", ids[0], std::nullopt, std::nullopt, "text"});
  ASSERT_TRUE(filled) << filled.error();
  EXPECT_EQ(*filled, "Wrote into the empty first page (id " + ids[1] +
                         ") of \"Home / Ideas\" (box id box-1, section id " + ids[0] +
                         "); no new page was added.");
  EXPECT_EQ(marker_action(writer, ws), "Wrote a note in Ideas");
}

TEST(AddSectionReply, ALinksSectionHasNoFirstPage) {
  Home h;
  // A links section gets no first page, so only the section id appears.
  const Outcome added = h.writer.add_section({"box-1", "Reading", SectionKind::links});
  ASSERT_TRUE(added) << added.error();
  const auto ids = ids_in(*added);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(*added,
            "Added section \"Reading\" (links, id " + ids[0] + ") to box \"Home\" (id box-1).");
}

TEST(CreateBoxReply, DefaultSectionsInOrder) {
  TempWorkspace ws;
  const Writer writer = Writer::for_process(ws.root());
  // The name is trimmed, and the four default sections come in the order Tasks, Notes, Files,
  // Links, with the notes page id following its section.
  const Outcome made = writer.create_box({"  Garden  ", std::nullopt, std::nullopt});
  ASSERT_TRUE(made) << made.error();
  const auto ids = ids_in(*made);
  ASSERT_EQ(ids.size(), 6u);  // box, four sections, the notes section's first page
  EXPECT_EQ(*made, "Created box \"Garden\" (id " + ids[0] +
                       ").\nSections:\n- \"Tasks\" (tasks, id " + ids[1] +
                       ")\n- \"Notes\" (notes, id " + ids[2] + ", first page id " + ids[3] +
                       ")\n- \"Files\" (files, id " + ids[4] + ")\n- \"Links\" (links, id " +
                       ids[5] + ")");
  EXPECT_EQ(marker_action(writer, ws), "Created box \\\"Garden\\\"");
}

TEST(CreateBoxReply, TakenNameGroupsAndFilesSections) {
  TempWorkspace ws;
  ws.box("garden", "box-1", "Garden", {{"s-tasks", "To do", "tasks"}});
  ws.write("groups.json", R"(["Outdoors"])");
  const Writer writer = Writer::for_process(ws.root());
  // The taken name becomes "Garden 2". " outdoors " matches the existing group "Outdoors" after
  // trimming and without regard to case. The given sections replace the defaults entirely.
  const Outcome made = writer.create_box(
      {"Garden", " outdoors ", std::vector<SectionArg>{{"Photos", SectionKind::files}}});
  ASSERT_TRUE(made) << made.error();
  const auto ids = ids_in(*made);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(*made, "Created box \"Garden 2\" (id " + ids[0] +
                       ").\nThe name \"Garden\" was already taken, so the box is called \"Garden "
                       "2\".\nGroup: \"Outdoors\" (existing group).\nSections:\n- \"Photos\" "
                       "(files, id " +
                       ids[1] + ")");

  const Outcome fresh = writer.create_box(
      {"Shed", "New group", std::vector<SectionArg>{{"List", SectionKind::tasks}}});
  ASSERT_TRUE(fresh) << fresh.error();
  const auto fresh_ids = ids_in(*fresh);
  ASSERT_EQ(fresh_ids.size(), 2u);
  EXPECT_EQ(*fresh, "Created box \"Shed\" (id " + fresh_ids[0] +
                        ").\nGroup: \"New group\" (new group).\nSections:\n- \"List\" (tasks, id " +
                        fresh_ids[1] + ")");
  EXPECT_EQ(marker_action(writer, ws), "Created box \\\"Shed\\\"");
}

TEST(AddTasksReply, QuotesInNamesStayInRepliesAndBecomeApostrophesInLabels) {
  TempWorkspace ws;
  ws.box("plan", "box-1", "Plan \"A\"", {{"s-tasks", "List \"B\"", "tasks"}});
  const Writer writer = Writer::for_process(ws.root());
  // Quotes in names are kept verbatim inside the reply's quoted path, but in the marker label they
  // are turned into apostrophes.
  const Outcome added = writer.add_tasks({"box-1", "s-tasks", std::nullopt, {{"Go", {}, {}}}});
  ASSERT_TRUE(added) << added.error();
  const auto ids = ids_in(*added);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(*added,
            "Added 1 task to \"Plan \"A\" / List \"B\"\" (box id box-1, section id "
            "s-tasks), at the top of the list in the order given.\n- Go — id: " +
                ids[0]);
  EXPECT_EQ(marker_action(writer, ws), "Added 1 task to List 'B'");
}

}  // namespace
}  // namespace pelloria::writer
