// The editing, delete and undo tools through the protocol of the real server binary, on the
// test's own Linux Trash.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agent_version/agent_version.hpp"
#include "agent_write/agent_write_internal.hpp"
#include "base/fsx.hpp"
#include "base/json.hpp"
#include "links/links.hpp"
#include "notes/notes.hpp"
#include "support/server_child.hpp"
#include "support/unwritable.hpp"
#include "support/workspace_fixture.hpp"
#include "tasks/tasks.hpp"
#include "undo/undo.hpp"
#include "workspace/outline.hpp"
#include "writer/phrasing.hpp"

namespace pelloria {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::Launch;

// Fixed UUID-shaped ids, one prefix per kind (pages, links, tasks), so the tests can name the
// items they create and match them in reply text.
constexpr char P1[] = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr char P2[] = "aaaaaaaa-0000-4000-8000-000000000002";
constexpr char L1[] = "bbbbbbbb-0000-4000-8000-000000000001";
constexpr char T1[] = "cccccccc-0000-4000-8000-000000000001";
constexpr char T2[] = "cccccccc-0000-4000-8000-000000000002";
constexpr char T3[] = "cccccccc-0000-4000-8000-000000000003";

// The text of a tool reply's first content item plus its isError flag. The defaulted == lets
// EXPECT_EQ compare whole replies, and a default Reply with empty text and no error is what call
// returns after it has already recorded a failure.
struct Reply {
  std::string text;
  bool error = false;
  bool operator==(const Reply&) const = default;
};

// Prints replies in gtest failure messages, with an "[error] " prefix so an error reply is told
// apart from a normal one with the same text.
std::ostream& operator<<(std::ostream& out, const Reply& r) {
  return out << (r.error ? "[error] " : "") << r.text;
}

// One server process on the fixture's workspace, past the handshake.
class Session {
 public:
  // The client names itself `client` in the handshake ("raw" unless given).
  explicit Session(const testing::TempWorkspace& ws,
                   std::optional<std::string> client = std::nullopt)
      : child_(Launch{{"PL_WORKSPACE=" + ws.root().string(), "HOME=" + ws.home().string(),
                       "XDG_DATA_HOME=" + ws.trash_files().parent_path().parent_path().string()},
                      ws.base()}) {
    // If the server process did not start, nothing is sent; each test then skips through
    // REQUIRE_SESSION.
    if (!child_.started()) return;
    // With a client name, an initialize request with id 1 is built here carrying that name in
    // clientInfo, so tests can see how the journal records the client. One test passes only
    // whitespace as the name.
    if (client) {
      json::Value hello = {{"jsonrpc", "2.0"},
                           {"id", 1},
                           {"method", "initialize"},
                           {"params",
                            {{"protocolVersion", "2025-06-18"},
                             {"capabilities", json::Value::object()},
                             {"clientInfo", {{"name", *client}, {"version", "0"}}}}}};
      child_.send(json::write_compact(hello));
    } else {
      child_.send(testing::INITIALIZE);
    }
    // The initialize reply must arrive before the initialized notification is sent, as the
    // handshake requires; only its arrival is checked, not its content.
    EXPECT_TRUE(child_.line());
    child_.send(testing::INITIALIZED);
  }
  bool started() const { return child_.started(); }

  // Sends one tools/call and waits up to 30 seconds for exactly one reply line, so it assumes the
  // server writes nothing else in between. A missing, unparsable or result-less reply is recorded
  // as a failure and returns an empty Reply, so later expectations fail instead of crashing.
  Reply call(const std::string& tool, const json::Value& arguments) {
    // ++id_ makes the first call's id 2, after the id 1 used by initialize, and gives each call in
    // a session its own id.
    json::Value request = {{"jsonrpc", "2.0"},
                           {"id", ++id_},
                           {"method", "tools/call"},
                           {"params", {{"name", tool}, {"arguments", arguments}}}};
    child_.send(json::write_compact(request));
    auto line = child_.line(std::chrono::seconds(30));
    if (!line) {
      ADD_FAILURE() << "no reply to " << tool;
      return {};
    }
    auto message = json::parse(*line);
    if (!message || !message->contains("result")) {
      ADD_FAILURE() << *line;
      return {};
    }
    const auto& result = (*message)["result"];
    // Only the first content item's text is kept, so each reply is compared as one text block.
    // isError must be present as a boolean.
    return {result["content"][0]["text"].get<std::string>(), result["isError"].get<bool>()};
  }

 private:
  Child child_;
  // Starts at the initialize request's id; call increments it before each use.
  int id_ = 1;
};

// Skips the test instead of failing it when no server process was started, so the suite still runs
// without the binary. The skip message names the variable expected to point at the binary.
#define REQUIRE_SESSION(session) \
  if (!(session).started()) GTEST_SKIP() << "PELLORIA_MCP_BIN is not set"

// Builds a task from an id, a text and nested subtasks; done and note keep TaskItem's defaults.
tasks::TaskItem task(std::string id, std::string text, std::vector<tasks::TaskItem> subtasks = {}) {
  tasks::TaskItem t;
  t.id = std::move(id);
  t.text = std::move(text);
  t.subtasks = std::move(subtasks);
  return t;
}

// The undo id at the end of a delete or replace_note reply.
std::string undo_id_in(const std::string& reply) {
  // rfind takes the last occurrence, the one in the closing sentence of the reply. 13 is the
  // length of "undo with id ", so the substring starts at the 'u', and 9 characters take the 'u'
  // and eight more while leaving out the full stop. For example, "...call undo with id u0000002a."
  // gives "u0000002a", and a reply without the phrase gives an empty string.
  const auto at = reply.rfind("undo with id u");
  if (at == std::string::npos) return {};
  return reply.substr(at + 13, 9);
}

// Each test gets a fresh workspace holding box Home and box Solo. Home has four sections: tasks,
// notes, links and a files section of kind drop. Solo has one tasks section. The helpers read the
// workspace straight from disk, without the server, so a test can compute the versions a call
// needs and check what the server wrote.
class Tools : public ::testing::Test {
 protected:
  void SetUp() override {
    ws.box("Home", "box-1", "Home",
           {{"sec-t", "Tasks", "tasks"},
            {"sec-n", "Notes", "notes"},
            {"sec-l", "Links", "links"},
            {"sec-f", "Files", "drop"}});
    ws.box("Solo", "box-2", "Solo", {{"sec-s", "Only", "tasks"}});
    // T1's text has double quotes and one open subtask T3, followed by T2. The quotes show which
    // replies keep double quotes and which turn them into single ones.
    auto saved = tasks::save_section_tasks(
        ws.root(), "box-1", "sec-t",
        {task(T1, "Pack \"bags\"", {task(T3, "Socks")}), task(T2, "Call Ann")});
    ASSERT_TRUE(saved.has_value()) << saved.error();
    // The Notes folder is made before the two pages are created in it.
    ws.mkdir("Home/Notes");
    // P2 starts with a heading, so its title is "Plans". P1 starts with a blank line and spaces,
    // so its title is "Trip notes", and its exact body is checked again after undo.
    ASSERT_TRUE(notes::create_note_page(ws.root(), "box-1", "sec-n", P2, "# Plans\nold text"));
    ASSERT_TRUE(notes::create_note_page(ws.root(), "box-1", "sec-n", P1, "\n  Trip notes\nday 1"));
    ASSERT_TRUE(links::add_section_link(ws.root(), "box-1", "sec-l", L1, "https://example.com/",
                                        "Example"));
    // One file in the files section, so deleting that section reports "with 1 file".
    ws.write("Home/Files/a.txt", "a");
  }

  // Reads the outline without writing. An unreadable outline or an unknown id gives a default
  // BoxMeta with no sections, so section_version then returns an empty string.
  workspace::BoxMeta box(const std::string& id) {
    auto outline = workspace::outline_readonly(ws.root());
    if (!outline) return {};
    for (const auto& b : outline->boxes) {
      if (b.id == id) return b;
    }
    return {};
  }
  // The token a delete_section call must send, computed by the same agent_write code, so a test
  // can pass the current version without asking the server.
  std::string section_version(const std::string& box_id, const std::string& section_id) {
    const auto b = box(box_id);
    for (const auto& s : b.sections) {
      if (s.id == section_id) return agent_write::section_token(ws.root(), b, s);
    }
    return {};
  }
  std::string box_version(const std::string& id) {
    return agent_write::box_token(ws.root(), box(id));
  }
  // Top-level tasks of Home/Tasks as stored. The read result is dereferenced, so the section must
  // be readable.
  std::vector<tasks::TaskItem> stored_tasks() {
    return tasks::read_section_tasks_readonly(ws.root(), "box-1", "sec-t")->tasks;
  }
  // The fixture's list with `first` in place of its first task.
  std::vector<tasks::TaskItem> stored_tasks_with(tasks::TaskItem first) {
    auto list = stored_tasks();
    // The stored list must not be empty. Only index 0 is replaced, and the other tasks keep their
    // stored form.
    list[0] = std::move(first);
    return list;
  }
  // Writes the list directly, as a person's own edit would, bypassing the server.
  void save(std::vector<tasks::TaskItem> list) {
    auto saved = tasks::save_section_tasks(ws.root(), "box-1", "sec-t", std::move(list));
    ASSERT_TRUE(saved.has_value()) << saved.error();
  }
  // Only top-level tasks are searched, so a subtask id such as T3 gives an empty version. Reading
  // it again after each call yields the version the server's change produced.
  std::string task_version(const std::string& id) {
    for (const auto& t : stored_tasks()) {
      if (t.id == id) return agent_version::task_version(t);
    }
    return {};
  }
  // A page's stored body, or an empty string when the section cannot be read or the page is
  // missing, so an expectation fails instead of throwing.
  std::string page_body(const std::string& id) {
    auto read = notes::read_section_notes_readonly(ws.root(), "box-1", "sec-n");
    if (!read) return {};
    for (const auto& p : read->pages) {
      if (p.id == id) return p.body;
    }
    return {};
  }
  // File names in the info folder beside the Trash files folder; a .trashinfo record sits there
  // for each item in that Trash. The result is empty when the folder does not exist yet, and the
  // order follows the directory listing.
  std::vector<std::string> trash_info() {
    std::vector<std::string> names;
    const fs::path info = ws.trash_files().parent_path() / "info";
    if (!fs::exists(info)) return names;
    for (const auto& e : fs::directory_iterator(info))
      names.push_back(e.path().filename().string());
    return names;
  }

  testing::TempWorkspace ws;
};

// The place text of Home/Tasks as task replies show it, with both names and both ids.
const std::string PLACE = "\"Home / Tasks\" (box id box-1, section id sec-t)";

TEST_F(Tools, TaskEdits) {
  Session s(ws);
  REQUIRE_SESSION(s);
  // T1 has one open subtask, T3, so the reply adds the sentence about it. The double quotes in the
  // task's text stay double here.
  Reply done = s.call("set_task_done",
                      {{"box", "Home"}, {"section", "Tasks"}, {"task_id", T1}, {"done", true}});
  EXPECT_EQ(done, (Reply{fmt::format("Task \"Pack \"bags\"\" (id {}) in {} is now done. Its 1 open "
                                     "subtask is not touched: checking a task does not check its "
                                     "subtasks. Version now {}.",
                                     T1, PLACE, task_version(T1))}));
  // Marking an open task open changes nothing, but the reply still reports the current version.
  Reply again = s.call("set_task_done",
                       {{"box", "Home"}, {"section", "Tasks"}, {"task_id", T2}, {"done", false}});
  EXPECT_EQ(again, (Reply{fmt::format("Task \"Call Ann\" (id {}) in {} was already open "
                                      "(unchecked); nothing changed. Version now {}.",
                                      T2, PLACE, task_version(T2))}));
  // v2 is taken before the edit so that it is stale once the note changes.
  const std::string v2 = task_version(T2);
  // The text is sent unchanged and only the note is new, so the reply names the note alone.
  Reply edited = s.call("edit_task", {{"box", "Home"},
                                      {"section", "Tasks"},
                                      {"task_id", T2},
                                      {"version", v2},
                                      {"text", "Call Ann"},
                                      {"note", "at 5"}});
  EXPECT_EQ(edited, (Reply{fmt::format("Edited the note of task \"Call Ann\" (id {}) in {}. New "
                                       "version {}.",
                                       T2, PLACE, task_version(T2))}));
  // Text is omitted and the note matches, so nothing changes and the version stays the same.
  Reply same = s.call("edit_task", {{"box", "Home"},
                                    {"section", "Tasks"},
                                    {"task_id", T2},
                                    {"version", task_version(T2)},
                                    {"note", "at 5"}});
  EXPECT_EQ(same, (Reply{fmt::format("Task {} in {} already has this text and note; nothing "
                                     "changed. Version {}.",
                                     T2, PLACE, task_version(T2))}));
  // v2 no longer matches after the note edit, so the server refuses; only the error flag is
  // checked.
  Reply stale = s.call(
      "edit_task",
      {{"box", "Home"}, {"section", "Tasks"}, {"task_id", T2}, {"version", v2}, {"text", "x"}});
  EXPECT_TRUE(stale.error) << stale;
}

// Open subtasks at any depth are counted (a done one is not, its open subtask is); both parts
// of an edit are named.
TEST_F(Tools, OpenSubtasksAndEditedParts) {
  // Shoes is done but its subtask Laces is open. With Socks and Shirts, that makes the three open
  // subtasks in every reply below.
  tasks::TaskItem done_sub =
      task(T3, "Shoes", {task("dddddddd-0000-4000-8000-000000000004", "Laces")});
  done_sub.done = true;
  save(stored_tasks_with(task(T1, "Pack",
                              {task("dddddddd-0000-4000-8000-000000000001", "Socks"),
                               task("dddddddd-0000-4000-8000-000000000002", "Shirts"), done_sub})));
  Session s(ws);
  REQUIRE_SESSION(s);
  const std::string open =
      " Its 3 open subtasks are not touched: checking a task does not check "
      "its subtasks.";
  struct Case {
    bool done;
    std::string head;  // the sentence before the open-subtasks one
  };
  // The cases run in this order against one task, each starting from the state the previous one
  // left: done, done again, open, open again. Reordering them would change which head each reply
  // should have.
  const std::vector<Case> cases = {
      {true, "is now done."},
      {true, "was already done; nothing changed."},
      {false, "is now open (unchecked)."},
      {false, "was already open (unchecked); nothing changed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    Reply reply =
        s.call("set_task_done",
               {{"box", "Home"}, {"section", "Tasks"}, {"task_id", T1}, {"done", c.done}});
    // task_version is read after the call, so it is the version the reply should report.
    EXPECT_EQ(reply, (Reply{fmt::format("Task \"Pack\" (id {}) in {} {}{} Version now {}.", T1,
                                        PLACE, c.head, open, task_version(T1))}));
  }

  struct Edit {
    std::optional<std::string> text;
    std::optional<std::string> note;
    std::string parts;
    std::string text_after;
  };
  // The edits also run in order. The first changes both parts, the second only the text with the
  // note omitted, and the third sends the current text with a new note, so only the note is
  // reported.
  const std::vector<Edit> edits = {
      {"Pack bags", "by Friday", "text and note", "Pack bags"},
      {"Pack the bags", std::nullopt, "text", "Pack the bags"},
      {"Pack the bags", "by Monday", "note", "Pack the bags"},
  };
  for (const auto& e : edits) {
    SCOPED_TRACE(e.parts);
    // Each edit sends the version read just before it, so none is stale.
    json::Value args = {
        {"box", "Home"}, {"section", "Tasks"}, {"task_id", T1}, {"version", task_version(T1)}};
    if (e.text) args["text"] = *e.text;
    if (e.note) args["note"] = *e.note;
    const Reply reply = s.call("edit_task", args);
    EXPECT_EQ(reply,
              (Reply{fmt::format("Edited the {} of task \"{}\" (id {}) in {}. New version {}.",
                                 e.parts, e.text_after, T1, PLACE, task_version(T1))}));
  }
  // After all three edits, the stored task holds the last text and the last note.
  EXPECT_EQ(stored_tasks()[0].text, "Pack the bags");
  EXPECT_EQ(stored_tasks()[0].note, "by Monday");
}

TEST_F(Tools, LinkEdits) {
  Session s(ws);
  REQUIRE_SESSION(s);
  const std::string place = "\"Home / Links\" (box id box-1, section id sec-l)";
  // The version must be link_version of the stored url and title. The new url is given without a
  // scheme, and the reply and the next version show it stored with https and no trailing slash.
  Reply moved = s.call(
      "edit_link", {{"box", "Home"},
                    {"section", "Links"},
                    {"link_id", L1},
                    {"version", agent_version::link_version(L1, "https://example.com/", "Example")},
                    {"url", "example.org"}});
  EXPECT_EQ(moved,
            (Reply{fmt::format(
                "Edited link {} in {}: now Example — https://example.org. New "
                "version {}.",
                L1, place, agent_version::link_version(L1, "https://example.org", "Example"))}));
  // Only the title is given and it equals the current one, so nothing changes.
  Reply same = s.call(
      "edit_link", {{"box", "Home"},
                    {"section", "Links"},
                    {"link_id", L1},
                    {"version", agent_version::link_version(L1, "https://example.org", "Example")},
                    {"title", "Example"}});
  EXPECT_EQ(same,
            (Reply{fmt::format(
                "Link {} in {} already is Example — https://example.org; "
                "nothing changed. Version {}.",
                L1, place, agent_version::link_version(L1, "https://example.org", "Example"))}));

  // A title that only repeated the address is shown once and follows the new address.
  constexpr char L2[] = "bbbbbbbb-0000-4000-8000-000000000002";
  // L2's title equals its url, so editing only the url also replaces the title, and the reply
  // shows the address once.
  ASSERT_TRUE(links::add_section_link(ws.root(), "box-1", "sec-l", L2, "https://example.net/",
                                      "https://example.net/"));
  const std::string news = "https://example.net/news";
  EXPECT_EQ(s.call("edit_link", {{"box", "Home"},
                                 {"section", "Links"},
                                 {"link_id", L2},
                                 {"version", agent_version::link_version(L2, "https://example.net/",
                                                                         "https://example.net/")},
                                 {"url", "example.net/news"}}),
            (Reply{fmt::format("Edited link {} in {}: now {}. The title was a copy of the old "
                               "address, so it follows the new one. New version {}.",
                               L2, place, news, agent_version::link_version(L2, news, news))}));
  // A title set to the address: the address alone.
  EXPECT_EQ(s.call("edit_link",
                   {{"box", "Home"},
                    {"section", "Links"},
                    {"link_id", L1},
                    {"version", agent_version::link_version(L1, "https://example.org", "Example")},
                    {"title", "https://example.org"}}),
            (Reply{fmt::format(
                "Edited link {} in {}: now https://example.org. New version {}.", L1, place,
                agent_version::link_version(L1, "https://example.org", "https://example.org"))}));
}

TEST_F(Tools, ReplaceNoteAndUndo) {
  Session s(ws);
  REQUIRE_SESSION(s);
  const std::string place = "\"Home / Notes\" (box id box-1, section id sec-n)";
  // The old body is kept both for the version and to check that the forced undo puts it back
  // exactly.
  const std::string old_text = page_body(P2);
  Reply replaced = s.call("replace_note", {{"box", "Home"},
                                           {"section", "Notes"},
                                           {"page_id", P2},
                                           {"version", agent_version::page_version(old_text)},
                                           {"body", "new text"}});
  // The undo id is made by the server, so it is cut out of the reply before the full text is
  // compared.
  const std::string id = undo_id_in(replaced.text);
  ASSERT_TRUE(undo::valid_id(id)) << replaced;
  const std::string new_version = agent_version::page_version(page_body(P2));
  EXPECT_EQ(replaced, (Reply{fmt::format("Replaced the text of note page {} in {}. New version {}. "
                                         "To bring the old text back, call undo with id {}.",
                                         P2, place, new_version, id)}));
  // Read from the journal on disk. The summary uses the page's title and its place, and client is
  // the name sent by the default handshake.
  auto entry = undo::load(ws.root(), id);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->summary, "rewrote note page \"Plans\" in \"Home / Notes\"");
  EXPECT_EQ(entry->client, "raw");

  // The same body with the current version makes no undo entry and reports that nothing changed.
  Reply unchanged = s.call("replace_note", {{"box", "Home"},
                                            {"section", "Notes"},
                                            {"page_id", P2},
                                            {"version", new_version},
                                            {"body", "new text"}});
  EXPECT_EQ(unchanged, (Reply{fmt::format("Note page {} in {} already has exactly this text; "
                                          "nothing changed. Version {}.",
                                          P2, place, new_version)}));

  // The person edits the page afterwards: the earlier text comes back only when asked to.
  ASSERT_TRUE(notes::save_note_page_body(ws.root(), "box-1", "sec-n", P2, "later", page_body(P2)));
  // The page changed after the rewrite, so a plain undo is an error and leaves "later" in place;
  // the reply names the flag that overrides this.
  Reply refused = s.call("undo", {{"ids", {id}}});
  EXPECT_TRUE(refused.error);
  EXPECT_EQ(refused.text,
            fmt::format("0 of 1 step undone (newest first):\n- {}: {} — not undone: the page was "
                        "changed after the agent rewrote it, so its earlier text was not put back. "
                        "To bring the earlier text back anyway, call undo again with "
                        "overwrite_later_edits = true; the current text can then be undone too.",
                        id, entry->summary));
  EXPECT_EQ(page_body(P2), "later");
  // With overwrite_later_edits the earlier text comes back, and the text it replaced becomes a new
  // journal entry so that it can be undone in turn.
  Reply forced = s.call("undo", {{"ids", {id}}, {"overwrite_later_edits", true}});
  ASSERT_FALSE(forced.error) << forced;
  // The test takes front() as that newest entry, the one the forced undo just wrote.
  const auto newest = undo::list(ws.root()).front();
  EXPECT_EQ(newest.summary,
            fmt::format("replaced later edits of a note page with its earlier text (undo {})", id));
  EXPECT_EQ(
      forced.text,
      fmt::format("1 of 1 step undone (newest first):\n- {}: {} — undone, the earlier text is "
                  "back. The text it replaced can be brought back with undo id {}.",
                  id, entry->summary, newest.id));
  EXPECT_EQ(page_body(P2), old_text);
  // Undoing an undone step is not an error. The reply gives the time the step was undone,
  // formatted from undone_at_us by the same local_time helper.
  Reply twice = s.call("undo", {{"ids", {id}}});
  EXPECT_EQ(twice,
            (Reply{fmt::format("1 of 1 step undone, 1 of them was already back before this "
                               "call, so nothing changed for it (newest first):\n- {}: {} — "
                               "already undone {}; nothing changed.",
                               id, entry->summary,
                               writer::local_time(*undo::load(ws.root(), id)->undone_at_us))}));
}

TEST_F(Tools, DeleteWithAJournalThatCannotBeSaved) {
  // The folder is made and then locked, so it exists but cannot be written. In the next test, a
  // file stands where the folder should be.
  ws.mkdir(".pelloria/undo");
  testing::Unwritable locked(ws.root() / ".pelloria" / "undo");
  // If the folder cannot be made unwritable, the test skips.
  if (!locked.active()) GTEST_SKIP() << "cannot make a folder unwritable here";
  Session s(ws);
  REQUIRE_SESSION(s);
  // The link is still deleted although its journal record cannot be written. The reply says undo
  // cannot bring it back and gives the OS error as fsx::os_error formats it.
  Reply link =
      s.call("delete_link",
             {{"box", "Home"},
              {"section", "Links"},
              {"link_id", L1},
              {"version", agent_version::link_version(L1, "https://example.com/", "Example")}});
  EXPECT_EQ(link, (Reply{fmt::format("Deleted link \"Example\" (id {}) from \"Home / Links\". It "
                                     "could not be added to the undo journal (cannot write the "
                                     "undo record: {}), so undo cannot bring it back.",
                                     L1, fsx::os_error(locked.error()))}));
  // The page's text is still copied to the Trash, so the reply points the person there even though
  // undo cannot help.
  Reply page =
      s.call("delete_note_page", {{"box", "Home"},
                                  {"section", "Notes"},
                                  {"page_id", P1},
                                  {"version", agent_version::page_version(page_body(P1))}});
  EXPECT_EQ(page, (Reply{fmt::format("Deleted note page \"Trip notes\" (id {}) from \"Home / "
                                     "Notes\". A copy of its text is in the macOS Trash ({}). It "
                                     "could not be added to the undo journal (cannot write the "
                                     "undo record: {}), so undo cannot bring it back; the person "
                                     "can still put it back from the macOS Trash.",
                                     P1, (ws.trash_files() / (std::string(P1) + ".md")).string(),
                                     fsx::os_error(locked.error()))}));
}

TEST_F(Tools, DeleteRefusedWhenTheJournalFolderCannotBeMade) {
  // A plain file where the journal folder belongs makes the server refuse before it deletes
  // anything.
  ws.write(".pelloria/undo", "a file in the way");
  Session s(ws);
  REQUIRE_SESSION(s);
  Reply refused = s.call(
      "delete_task",
      {{"box", "Home"}, {"section", "Tasks"}, {"task_id", T2}, {"version", task_version(T2)}});
  EXPECT_EQ(refused, (Reply{fmt::format("the undo journal cannot be saved ({} is not a folder (the "
                                        "journal never follows a symbolic link)). Nothing was "
                                        "deleted.",
                                        (ws.root() / ".pelloria" / "undo").string()),
                            true}));
  // Both tasks are still stored, so the refusal came before any write.
  EXPECT_EQ(stored_tasks().size(), 2u);
}

// Every kind of delete in one process, then list_undoable and undo in a second one, given the
// ids oldest first.
TEST_F(Tools, DeleteEverythingThenUndoFromAnotherProcess) {
  // Collected in the order the deletes run, oldest first.
  std::vector<std::string> ids;
  std::vector<std::string> summaries;
  {
    // This session object is destroyed at the end of the block, so the undo below goes through a
    // second Session started afterwards.
    Session s(ws);
    REQUIRE_SESSION(s);
    struct Case {
      std::string tool;
      json::Value args;
      std::string reply;  // {} for the undo id
      std::string summary;
    };
    // One case for each kind of delete. Each reply is the given text followed by a sentence with
    // the undo id. The task and link deletes put nothing in the Trash, while the page, the section
    // and the box each do.
    const std::vector<Case> cases = {
        {"delete_task",
         {{"box", "Home"}, {"section", "Tasks"}, {"task_id", T1}, {"version", task_version(T1)}},
         fmt::format("Deleted task \"Pack 'bags'\" (id {}) with 1 subtask from \"Home / Tasks\".",
                     T1),
         "deleted task \"Pack 'bags'\" (with 1 subtask) from \"Home / Tasks\""},
        {"delete_link",
         {{"box", "Home"},
          {"section", "Links"},
          {"link_id", L1},
          {"version", agent_version::link_version(L1, "https://example.com/", "Example")}},
         fmt::format("Deleted link \"Example\" (id {}) from \"Home / Links\".", L1),
         "deleted link \"Example\" from \"Home / Links\""},
        {"delete_note_page",
         {{"box", "Home"},
          {"section", "Notes"},
          {"page_id", P1},
          {"version", agent_version::page_version(page_body(P1))}},
         fmt::format("Deleted note page \"Trip notes\" (id {}) from \"Home / Notes\". A copy of "
                     "its text is in the macOS Trash ({}).",
                     P1, (ws.trash_files() / (std::string(P1) + ".md")).string()),
         "deleted note page \"Trip notes\" from \"Home / Notes\""},
        {"delete_section",
         {{"box", "Home"}, {"section", "Files"}, {"version", section_version("box-1", "sec-f")}},
         fmt::format("Deleted files section \"Files\" (id sec-f) with 1 file from box \"Home\" "
                     "(id box-1). Its files are in the macOS Trash ({}).",
                     (ws.trash_files() / "Files").string()),
         "deleted files section \"Files\" (with 1 file) from box \"Home\""},
        {"delete_box",
         {{"box", "Solo"}, {"version", box_version("box-2")}},
         fmt::format("Deleted box \"Solo\" (id box-2) with 1 section (empty). The folder is in "
                     "the macOS Trash ({}).",
                     (ws.trash_files() / "Solo").string()),
         "deleted box \"Solo\" with 1 section (empty)"},
    };
    // ASSERT stops the test at the first missing id, because the listing and the undo below need
    // all five.
    for (const auto& c : cases) {
      SCOPED_TRACE(c.tool);
      Reply reply = s.call(c.tool, c.args);
      const std::string id = undo_id_in(reply.text);
      ASSERT_TRUE(undo::valid_id(id)) << reply;
      EXPECT_EQ(reply, (Reply{c.reply + fmt::format(" If the person asks to undo it, call undo "
                                                    "with id {}: it goes back to its old place.",
                                                    id)}));
      ids.push_back(id);
      summaries.push_back(c.summary);
    }
  }
  // Three Trash records: the page's copy, the Files folder and the Solo folder.
  EXPECT_EQ(trash_info().size(), 3u);

  Session second(ws);
  REQUIRE_SESSION(second);
  Reply listed = second.call("list_undoable", json::Value::object());
  std::string expected =
      "Deletes and note rewrites made through pelloria in the last 30 days, newest first. To "
      "undo, pass the ids to undo (several steps in one call).";
  // i-- > 0 runs i from size-1 down to 0, so with five ids the lines come 4, 3, 2, 1, 0, newest
  // first as the listing prints them. Each line holds the id, the local time of at_us, the client
  // name "raw" and the summary.
  for (std::size_t i = ids.size(); i-- > 0;) {
    expected += fmt::format("\n- {} — {} — raw — {}", ids[i],
                            writer::local_time(undo::load(ws.root(), ids[i])->at_us), summaries[i]);
  }
  // The listing ends with a newline after its last entry.
  EXPECT_EQ(listed, (Reply{expected + "\n"}));

  // The ids are passed oldest first, and the reply lists the steps newest first.
  Reply undone = second.call("undo", {{"ids", ids}});
  std::string lines;
  for (std::size_t i = ids.size(); i-- > 0;) {
    lines += fmt::format("\n- {}: {} — undone, it is back in its old place.", ids[i], summaries[i]);
  }
  EXPECT_EQ(undone, (Reply{"5 of 5 steps undone (newest first):" + lines}));

  // T1 comes back at index 0 with its subtask, so the task returns to its old position in the
  // list.
  EXPECT_EQ(stored_tasks().size(), 2u);
  EXPECT_EQ(stored_tasks()[0].id, T1);
  EXPECT_EQ(stored_tasks()[0].subtasks.size(), 1u);
  EXPECT_EQ(page_body(P1), "\n  Trip notes\nday 1");
  EXPECT_EQ(links::load_section_links(ws.root(), "box-1", "sec-l")->size(), 1u);
  EXPECT_EQ(ws.read("Home/Files/a.txt"), "a");
  EXPECT_EQ(box("box-2").name, "Solo");
  // The page comes back from its undo record; the copy of its text stays in the Trash, as
  // restore deletes nothing.
  EXPECT_EQ(trash_info(), std::vector<std::string>{std::string(P1) + ".md.trashinfo"});

  // offset 1 leaves out the newest entry, and the rest now carry the " — undone " marker.
  Reply relisted = second.call("list_undoable", {{"offset", 1}});
  EXPECT_FALSE(relisted.error);
  EXPECT_NE(relisted.text.find(" — undone "), std::string::npos) << relisted;
}

TEST_F(Tools, AStepWhosePlaceIsDeletedPointsToIt) {
  Session s(ws);
  REQUIRE_SESSION(s);
  // The task is deleted first, then the section that held it, so the task's place is gone.
  const std::string task_id = undo_id_in(
      s.call(
           "delete_task",
           {{"box", "Home"}, {"section", "Tasks"}, {"task_id", T2}, {"version", task_version(T2)}})
          .text);
  const std::string section_id =
      undo_id_in(s.call("delete_section", {{"box", "Home"},
                                           {"section", "Tasks"},
                                           {"version", section_version("box-1", "sec-t")}})
                     .text);
  ASSERT_TRUE(undo::valid_id(task_id));
  ASSERT_TRUE(undo::valid_id(section_id));
  const std::string task_summary = "deleted task \"Call Ann\" from \"Home / Tasks\"";
  const std::string section_summary =
      "deleted tasks section \"Tasks\" (with 2 tasks) from box \"Home\"";
  // Undoing the task alone is refused because its section is gone. The reply names the step whose
  // undo would bring the section back, together with that step's summary.
  EXPECT_EQ(s.call("undo", {{"ids", {task_id}}}),
            (Reply{fmt::format("0 of 1 step undone (newest first):\n- {}: {} — not undone: its "
                               "section is no longer in its box. Undo {} first, or pass both ids "
                               "in one call: it brings that place back ({}).",
                               task_id, task_summary, section_id, section_summary),
                   true}));
  // Given together, the section's step comes back first, listed first as the newest, and the task
  // then has a place to return to.
  EXPECT_EQ(s.call("undo", {{"ids", {task_id, section_id}}}),
            (Reply{fmt::format("2 of 2 steps undone (newest first):\n- {}: {} — undone, it is "
                               "back in its old place.\n- {}: {} — undone, it is back in its old "
                               "place.",
                               section_id, section_summary, task_id, task_summary)}));
  EXPECT_EQ(stored_tasks().size(), 2u);
}

TEST_F(Tools, AStepWhoseBoxIsDeletedPointsToIt) {
  Session s(ws);
  REQUIRE_SESSION(s);
  const std::string task_id = undo_id_in(
      s.call(
           "delete_task",
           {{"box", "Home"}, {"section", "Tasks"}, {"task_id", T2}, {"version", task_version(T2)}})
          .text);
  const std::string box_id =
      undo_id_in(s.call("delete_box", {{"box", "Home"}, {"version", box_version("box-1")}}).text);
  ASSERT_TRUE(undo::valid_id(task_id));
  ASSERT_TRUE(undo::valid_id(box_id));
  const std::string task_summary = "deleted task \"Call Ann\" from \"Home / Tasks\"";
  // The box's summary is read from its journal entry instead of being written out in the test.
  const std::string box_summary = undo::load(ws.root(), box_id)->summary;
  EXPECT_EQ(s.call("undo", {{"ids", {task_id}}}),
            (Reply{fmt::format("0 of 1 step undone (newest first):\n- {}: {} — not undone: its "
                               "box is no longer in pelloria. Undo {} first, or pass both ids in "
                               "one call: it brings that place back ({}).",
                               task_id, task_summary, box_id, box_summary),
                   true}));
  EXPECT_EQ(s.call("undo", {{"ids", {task_id, box_id}}}),
            (Reply{fmt::format("2 of 2 steps undone (newest first):\n- {}: {} — undone, it is "
                               "back in its old place.\n- {}: {} — undone, it is back in its old "
                               "place.",
                               box_id, box_summary, task_id, task_summary)}));
  EXPECT_EQ(stored_tasks().size(), 2u);
}

// The Trash emptied of a deleted box, and an agent that gave no name: list_undoable says both.
TEST_F(Tools, ListShowsWhatCannotBeUndoneAndNamelessAgents) {
  std::string id;
  {
    // A client name of only whitespace is stored as no name, and the listing shows "an agent".
    Session s(ws, " \t");
    REQUIRE_SESSION(s);
    id =
        undo_id_in(s.call("delete_box", {{"box", "Solo"}, {"version", box_version("box-2")}}).text);
    ASSERT_TRUE(undo::valid_id(id));
  }
  // Removing the Solo folder from the Trash files, with its .trashinfo left behind, makes the step
  // impossible to undo. Both the listing and undo say so.
  fs::remove_all(ws.trash_files() / "Solo");
  Session s(ws);
  REQUIRE_SESSION(s);
  const std::string summary = "deleted box \"Solo\" with 1 section (empty)";
  EXPECT_EQ(
      s.call("list_undoable", json::Value::object()),
      (Reply{fmt::format("Deletes and note rewrites made through pelloria in the last 30 "
                         "days, newest first. To undo, pass the ids to undo (several steps "
                         "in one call).\n- {} — {} — an agent — {} — cannot be undone: it is "
                         "no longer in the macOS Trash (the Trash was emptied or it was "
                         "moved out of it)\n",
                         id, writer::local_time(undo::load(ws.root(), id)->at_us), summary)}));
  EXPECT_EQ(s.call("undo", {{"ids", {id}}}),
            (Reply{fmt::format("0 of 1 step undone (newest first):\n- {}: {} — not undone: it is "
                               "no longer in the macOS Trash (the Trash was emptied or it was "
                               "moved out of it).",
                               id, summary),
                   true}));
}

// The step comes back, but its journal entry cannot be rewritten: the reply says so and later
// calls still take the step for not undone.
TEST_F(Tools, AStepThatCannotBeMarkedUndone) {
  Session s(ws);
  REQUIRE_SESSION(s);
  // The delete runs while the journal can be written, so the step has a record.
  const std::string id = undo_id_in(
      s.call(
           "delete_task",
           {{"box", "Home"}, {"section", "Tasks"}, {"task_id", T2}, {"version", task_version(T2)}})
          .text);
  ASSERT_TRUE(undo::valid_id(id));
  const std::string summary = "deleted task \"Call Ann\" from \"Home / Tasks\"";
  {
    // The lock covers only this block. The second undo below records undone_at_us, so the folder
    // is writable again after it.
    testing::Unwritable locked(ws.root() / ".pelloria" / "undo");
    if (!locked.active()) GTEST_SKIP() << "cannot make a folder unwritable here";
    // The task comes back but its record cannot be rewritten. The reply is not an error and adds
    // the reason in parentheses.
    EXPECT_EQ(s.call("undo", {{"ids", {id}}}),
              (Reply{fmt::format("1 of 1 step undone (newest first):\n- {}: {} — undone, it is "
                                 "back in its old place. (The journal could not mark this step "
                                 "as undone: cannot write the undo record: {}.)",
                                 id, summary, fsx::os_error(locked.error()))}));
  }
  EXPECT_EQ(stored_tasks().size(), 2u);
  // With no undone time stored, the journal still takes the step for not undone.
  EXPECT_EQ(undo::load(ws.root(), id)->undone_at_us, std::nullopt);
  // Undoing again finds the task already in place, changes nothing, and this time marks the
  // record.
  EXPECT_EQ(s.call("undo", {{"ids", {id}}}),
            (Reply{fmt::format("1 of 1 step undone, 1 of them was already back before this call, "
                               "so nothing changed for it (newest first):\n- {}: {} — it is "
                               "already back in place; nothing changed.",
                               id, summary)}));
  EXPECT_NE(undo::load(ws.root(), id)->undone_at_us, std::nullopt);
}

TEST_F(Tools, UndoArguments) {
  Session s(ws);
  REQUIRE_SESSION(s);
  // A fresh workspace has nothing in the journal.
  EXPECT_EQ(s.call("list_undoable", json::Value::object()),
            (Reply{"Nothing to undo: nothing was deleted or rewritten through pelloria in the last "
                   "30 days."}));
  // Blank and empty ids count as no ids, and nothing is written.
  EXPECT_EQ(s.call("undo", {{"ids", {" ", ""}}}),
            (Reply{"ids is empty; pass the undo ids from the replies of the delete tools and "
                   "replace_note, or from list_undoable. Nothing was written.",
                   true}));
  // 201 ids of 'u' plus eight hex digits, one past the limit.
  std::vector<std::string> many;
  for (int i = 0; i < 201; ++i)
    many.push_back(fmt::format("u{:08x}", i));
  // Too many ids are refused as a whole before any id is looked up.
  EXPECT_EQ(s.call("undo", {{"ids", many}}),
            (Reply{"at most 200 undo ids per call. Nothing was written.", true}));
  // Exactly 200 ids are accepted. None of them exists, so each is reported as unknown and the
  // reply is an error; only its start is checked, with u00000000 first.
  many.pop_back();
  Reply unknown = s.call("undo", {{"ids", many}});
  EXPECT_TRUE(unknown.error);
  EXPECT_TRUE(unknown.text.starts_with(
      "0 of 200 steps undone (newest first):\n- u00000000: no such undo id (steps older than 30 "
      "days are forgotten); list_undoable shows the recent ones.\n"))
      << unknown;
}

}  // namespace
}  // namespace pelloria
