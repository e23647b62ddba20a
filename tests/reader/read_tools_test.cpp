// The read tools on small workspaces, whole answers compared as text.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "agent_version/agent_version.hpp"
#include "agent_write/agent_write.hpp"
#include "links/links.hpp"
#include "notes/notes.hpp"
#include "reader/reader.hpp"
#include "support/workspace_fixture.hpp"
#include "tasks/tasks.hpp"
#include "write_lock/write_lock.hpp"

namespace pelloria::reader {
namespace {

using testing::TempWorkspace;

// Exercises the reader's read tools on temporary workspaces by building each expected answer in
// full and comparing it as text. Sample writes one box with a tasks, notes, files and links
// section, plus an archived box. Its helpers recompute section and box tokens through
// agent_version and agent_write, so the expected text uses the same token functions the reader
// prints. The list_boxes, read_note, read_inbox and organize-journal tests build their own small
// workspaces, and the Tokens test feeds printed tokens back into writes. The fixed ids below are
// embedded verbatim in expected answers.
constexpr const char* P1 = "11111111-1111-4111-8111-111111111111";
constexpr const char* P2 = "22222222-2222-4222-8222-222222222222";
constexpr const char* L1 = "33333333-3333-4333-8333-333333333333";
constexpr const char* L2 = "44444444-4444-4444-8444-444444444444";
constexpr const char* T1 = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* T2 = "aaaaaaaa-0000-4000-8000-000000000002";
constexpr const char* T3 = "aaaaaaaa-0000-4000-8000-000000000003";
constexpr const char* T4 = "aaaaaaaa-0000-4000-8000-000000000004";
constexpr const char* T5 = "aaaaaaaa-0000-4000-8000-000000000005";
constexpr const char* T6 = "aaaaaaaa-0000-4000-8000-000000000006";

// Builds a TaskItem by moving each argument in; subtasks nest recursively, as Sample uses for a
// three-level tree.
tasks::TaskItem task(std::string id, std::string text, bool done = false, std::string note = "",
                     std::vector<tasks::TaskItem> subtasks = {}) {
  tasks::TaskItem t;
  t.id = std::move(id);
  t.text = std::move(text);
  t.done = done;
  t.note = std::move(note);
  t.subtasks = std::move(subtasks);
  return t;
}

// Recomputes a task's token from its canonical form, which is the value read_section prints after
// each task id.
std::string token(const tasks::TaskItem& t) {
  return agent_version::token_of(agent_version::task_canon(t));
}

// A box "Home" in the group Family with one section of each kind, and an archived box "Old".
struct Sample {
  TempWorkspace ws;
  std::vector<tasks::TaskItem> tasks;

  // The inputs are chosen to show normalisation in the output. "Buy  milk" prints as "Buy milk".
  // T1's note loses its blank line but keeps the inner indent. P2 has an empty timestamp and an
  // empty body. The links section is hidden.
  Sample() {
    ws.write("home/box.json", R"({"id":"box-home","name":"Home","group":"Family","sections":[)"
                              R"({"id":"s-t","name":"Tasks","type":"tasks"},)"
                              R"({"id":"s-n","name":"Notes","type":"notes"},)"
                              R"({"id":"s-f","name":"Files","type":"drop"},)"
                              R"({"id":"s-l","name":"Links","type":"links","hidden":true}]})");
    ws.write("old/box.json", R"({"id":"box-old","name":"Old","archived":true,"sections":[)"
                             R"({"id":"o-t","name":"Tasks","type":"tasks"}]})");
    ws.write("groups.json", R"(["Family"])");
    // Counts traced: the top level T1 and T6 are open and T2 is done, giving "3 tasks: 2 open, 1
    // done". The subtasks are T3 (open), T4 (done) and T5 (open), giving "3 subtasks, 2 of them
    // open".
    tasks = {task(T1, "Buy  milk", false, "first line\n\n  second line"),
             task(T2, "Paint the fence", true, "",
                  {task(T3, "Sand it", false, "", {task(T4, "Get paper", true)}),
                   task(T5, "Buy paint")}),
             task(T6, "Call mum")};
    ws.write("home/Tasks.json", tasks::encode_tasks(tasks));
    ws.write("home/Notes/pages.json",
             notes::encode_index({{P1, "2025-03-01T10:00:00Z"}, {P2, ""}}));
    // The CRLF and the markdown heading are deliberate. The title shows as "Weekly plan", and the
    // body is printed with "\n". The size counts raw bytes: 17 for the heading, 2 for CRLF, 5, 2,
    // 11 and 1, which makes 38 chars.
    ws.write(std::string("home/Notes/") + P1 + ".md",
             "# Weekly **plan**\r\nfirst\n\nthird paint\n");
    ws.write(std::string("home/Notes/") + P2 + ".md", "");
    // 2048 bytes, which size_text prints as "2 KB".
    ws.write("home/Files/photo.jpg", std::string(2048, 'x'));
    // L2's title equals its URL, so the listing prints that URL only once.
    ws.write("home/Links.json",
             std::string(R"([{"id":")") + L1 +
                 R"(","url":"https://example.org/paint","title":"Paint shop"},{"id":")" + L2 +
                 R"(","url":"https://example.org","title":"https://example.org"}])");
    ws.write("old/Tasks.json", tasks::encode_tasks({task("o1", "Old paint job")}));
  }

  // On a listing error this records a failure and returns an empty Outline, so the token helpers
  // fall through to ADD_FAILURE instead of crashing.
  workspace::Outline outline() const {
    auto listed = workspace::outline_readonly(ws.root());
    EXPECT_TRUE(listed) << listed.error();
    return listed.value_or(workspace::Outline{});
  }
  // Computed at call time from the files on disk, so a token taken after a change reflects that
  // change.
  std::string section_token(const std::string& box_id, const std::string& section_id) const {
    const workspace::Outline o = outline();
    for (const auto& b : o.boxes) {
      if (b.id != box_id) continue;
      for (const auto& s : b.sections) {
        if (s.id == section_id)
          return agent_version::section_version(agent_write::section_inventory(ws.root(), b, s));
      }
    }
    ADD_FAILURE() << box_id << " " << section_id;
    return {};
  }
  // Feeds every section's inventory, in outline order, together with the box metadata, into
  // box_version.
  std::string box_token(const std::string& box_id) const {
    const workspace::Outline o = outline();
    for (const auto& b : o.boxes) {
      if (b.id != box_id) continue;
      std::vector<agent_version::SectionInventory> inventories;
      for (const auto& section : b.sections)
        inventories.push_back(agent_write::section_inventory(ws.root(), b, section));
      return agent_version::box_version(b.id, b.name, b.group, b.archived, inventories);
    }
    ADD_FAILURE() << box_id;
    return {};
  }
  // The reader prints canonical paths, so the expected path is resolved the same way;
  // fs::canonical throws if the file is absent.
  std::string real(const std::string& relative) const {
    return fs::canonical(ws.root() / relative).string();
  }
};

// Returns the page text, or an empty string on error so the comparison reports a mismatch instead
// of dereferencing a failed Result.
std::string page_of(const Result<SeenPage>& read) {
  EXPECT_TRUE(read) << read.error();
  return read ? read->first : std::string();
}

std::string text_of(const Result<std::string>& read) {
  EXPECT_TRUE(read) << read.error();
  return read ? *read : std::string();
}

TEST(ReadSection, EachKind) {
  Sample s;
  // The box is passed padded with spaces and in lower case, and the section by its lowercase name;
  // both still resolve to Home / Tasks.
  auto read = read_section_seen(s.ws.root(), " home ", "tasks", 0);
  EXPECT_EQ(page_of(read), "Home / Tasks (tasks) — " + s.section_token("box-home", "s-t") +
                               "\n"
                               "3 tasks: 2 open, 1 done; 3 subtasks, 2 of them open\n"
                               "\n"
                               "- [ ] Buy milk — id: " +
                               std::string(T1) + " " + token(s.tasks[0]) +
                               "\n"
                               "  > first line\n"
                               "  >   second line\n"
                               "- [x] Paint the fence — id: " +
                               std::string(T2) + " " + token(s.tasks[1]) +
                               "\n"
                               "  - [ ] Sand it — id: " +
                               std::string(T3) + " " + token(s.tasks[1].subtasks[0]) +
                               "\n"
                               "    - [x] Get paper — id: " +
                               std::string(T4) + " " + token(s.tasks[1].subtasks[0].subtasks[0]) +
                               "\n"
                               "  - [ ] Buy paint — id: " +
                               std::string(T5) + " " + token(s.tasks[1].subtasks[1]) +
                               "\n"
                               "- [ ] Call mum — id: " +
                               std::string(T6) + " " + token(s.tasks[2]) + "\n");
  // The Seen part names the box and section that were read; page_title stays empty for a section
  // read.
  ASSERT_TRUE(read);
  EXPECT_EQ(read->second.box_id, "box-home");
  EXPECT_EQ(read->second.box_name, "Home");
  EXPECT_EQ(read->second.section_name, "Tasks");
  EXPECT_EQ(read->second.page_title, "");

  const std::string plan = "# Weekly **plan**\r\nfirst\n\nthird paint\n";
  // Here the box and section are given by their ids rather than their names.
  EXPECT_EQ(page_of(read_section_seen(s.ws.root(), "box-home", "s-n", 0)),
            "Home / Notes (notes) — " + s.section_token("box-home", "s-n") +
                "\n"
                "2 pages. Read one with read_note (page = title or id).\n"
                "\n"
                "- Weekly plan — 38 chars, updated 2025-03-01T10:00:00Z, id: " +
                P1 + " " + agent_version::page_version(plan) +
                "\n"
                "- Untitled — 0 chars, id: " +
                P2 + " " + agent_version::page_version("") + "\n");

  // A section stored with type "drop" is shown as "files".
  EXPECT_EQ(page_of(read_section_seen(s.ws.root(), "Home", "Files", 0)),
            "Home / Files (files) — " + s.section_token("box-home", "s-f") +
                "\n"
                "\n"
                "- photo.jpg (image, 2 KB)\n"
                "  path: " +
                s.real("home/Files/photo.jpg") + "\n");

  // The hidden flag adds "[hidden in the app]" to the heading line.
  EXPECT_EQ(
      page_of(read_section_seen(s.ws.root(), "Home", "Links", 0)),
      "Home / Links (links) [hidden in the app] — " + s.section_token("box-home", "s-l") +
          "\n"
          "\n"
          "- Paint shop — https://example.org/paint — id: " +
          L1 + " " + agent_version::link_version(L1, "https://example.org/paint", "Paint shop") +
          "\n"
          "- https://example.org — id: " +
          L2 + " " + agent_version::link_version(L2, "https://example.org", "https://example.org") +
          "\n");
}

TEST(ReadSection, EmptySectionsNotesAndFailures) {
  TempWorkspace ws;
  // Only the Files folder is created; the other three sections have no files on disk and must
  // still read as empty.
  ws.box("home", "box-home", "Home",
         {{"s-f", "Files", "drop"},
          {"s-t", "Tasks", "tasks"},
          {"s-n", "Notes", "notes"},
          {"s-l", "Links", "links"}});
  ws.mkdir("home/Files");
  // Drops the first line, which carries the heading and token, and returns the rest of the page.
  const auto header = [&](const std::string& name) {
    auto read = read_section_seen(ws.root(), "Home", name, 0);
    const std::string page = page_of(read);
    return page.substr(page.find('\n') + 1);
  };
  EXPECT_EQ(header("Files"), "(no files)\n\n");
  EXPECT_EQ(header("Tasks"), "(no tasks)\n\n");
  EXPECT_EQ(header("Notes"), "(no pages)\n\n");
  EXPECT_EQ(header("Links"), "(no links)\n\n");

  // A legacy one-file notes section, and an unfinished rename journal.
  ws.write("home/Notes.md", "Old text");
  // A journal whose "completed" is null counts as in flight (see OrganizeInFlight), so
  // ORGANIZE_NOTE heads the page. Notes.md is listed as one page with the id "legacy", titled by
  // its text, at 8 chars.
  ws.write(".organize/1.json", R"({"completed": null})");
  EXPECT_EQ(header("Notes"),
            std::string(ORGANIZE_NOTE) +
                "\n"
                "Note: this section is still in the old single-file format; the app converts it "
                "when the section is opened, and the page id changes then.\n"
                "1 pages. Read one with read_note (page = title or id).\n"
                "\n"
                "- Old text — 8 chars, id: legacy " +
                agent_version::page_version("Old text") + "\n");

  // An unknown box name fails with guidance that points to list_boxes and include_archived.
  EXPECT_EQ(read_section_seen(ws.root(), "Garden", "Files", 0).error(),
            "no box named \"Garden\"; call list_boxes to see the boxes (archived ones need "
            "include_archived = true)");
  // A store failure is the answer's error text, unchanged.
  ws.write("home/Links.json", "{");
  // Links.json is now unparsable. The error from read_section_seen must equal the store's own
  // error byte for byte.
  auto failed = read_section_seen(ws.root(), "Home", "Links", 0);
  ASSERT_FALSE(failed);
  auto direct = links::load_section_links(ws.root(), "box-home", "s-l");
  ASSERT_FALSE(direct);
  EXPECT_EQ(failed.error(), direct.error());
  // Past the end: paginate's text, and still a Seen.
  auto past = read_section_seen(ws.root(), "Home", "Files", 9);
  ASSERT_TRUE(past);
  EXPECT_EQ(past->first,
            "(nothing at offset 9: there are only 4 lines; start again from offset 0)");
  EXPECT_EQ(past->second.box_id, "box-home");
}

TEST(ReadSection, SizesAndPaths) {
  // Bytes below 1024 print as B. Below 1 MiB the value is whole KB, truncated, so 1048575 gives
  // 1023 KB. From 1 MiB up it is MB with one decimal: 1310720 is 1.25 MiB and prints 1.2, while
  // 1835008 is 1.75 MiB and prints 1.8.
  const std::pair<std::uint64_t, std::string_view> sizes[] = {
      {1023, "1023 B"},    {1024, "1 KB"},      {1048575, "1023 KB"}, {1048576, "1.0 MB"},
      {1572864, "1.5 MB"}, {1310720, "1.2 MB"}, {1835008, "1.8 MB"},
  };
  for (const auto& [bytes, shown] : sizes)
    EXPECT_EQ(size_text(bytes), shown) << bytes;
  // Newline and carriage return in a path are printed as backslash escapes, so a path cannot split
  // a line.
  EXPECT_EQ(escaped_path("/a\nb\rc"), "/a\\nb\\rc");
}

TEST(OrganizeInFlight, Journals) {
  struct Case {
    const char* name;
    const char* bytes;
    bool in_flight;
  };
  // Only files ending in lowercase ".json" count. A boolean "completed" means the journal is done.
  // A null or missing "completed", a non-object and unparsable bytes all count as in flight.
  const Case cases[] = {
      {"a.json", R"({"completed": true})", false},
      {"a.json", R"({"completed": false})", false},
      {"a.json", R"({"completed": null})", true},
      {"a.json", R"({"other": 1})", true},
      {"a.json", "[1]", true},
      {"a.json", "not json", true},
      {"a.JSON", "not json", false},
      {"a.txt", "not json", false},
  };
  for (const Case& c : cases) {
    TempWorkspace ws;
    // With no .organize folder at all, nothing is in flight.
    EXPECT_FALSE(organize_in_flight(ws.root()));
    ws.write(std::string(".organize/") + c.name, c.bytes);
    EXPECT_EQ(organize_in_flight(ws.root()), c.in_flight) << c.name << " " << c.bytes;
  }
  TempWorkspace ws;
  ws.write("elsewhere.json", "broken");
  // The journal is a symlink to an unparsable file, yet it is ignored, so symlinked entries are
  // not read as journals.
  ws.symlink(".organize/link.json", ws.root() / "elsewhere.json");
  EXPECT_FALSE(organize_in_flight(ws.root()));
}

TEST(ReadNote, ChoosingPages) {
  Sample s;
  const std::string plan = "# Weekly **plan**\r\nfirst\n\nthird paint\n";
  const std::string list =
      std::string("\"Weekly plan\" (id ") + P1 + "), \"Untitled\" (id " + P2 + ")";
  // The title is matched after trimming and without regard to case; the answer is the heading,
  // then "---", then the body with CRLF turned into LF.
  auto read = read_note_seen(s.ws.root(), "Home", "Notes", std::string(" weekly PLAN "), 0);
  EXPECT_EQ(page_of(read),
            std::string("Home / Notes / Weekly plan (updated 2025-03-01T10:00:00Z) — id: ") + P1 +
                " " + agent_version::page_version(plan) +
                "\n---\n# Weekly **plan**\nfirst\n\nthird paint\n");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->second.page_title, "Weekly plan");
  EXPECT_EQ(read->second.section_name, "Notes");

  // A page without an update time omits the "(updated …)" part. An empty body still yields the
  // "---" separator.
  EXPECT_EQ(page_of(read_note_seen(s.ws.root(), "Home", "Notes", std::string(P2), 0)),
            std::string("Home / Notes / Untitled — id: ") + P2 + " " +
                agent_version::page_version("") + "\n---\n");
  // With several pages, an absent or blank page argument is an error that lists every title with
  // its id.
  EXPECT_EQ(read_note_seen(s.ws.root(), "Home", "Notes", std::nullopt, 0).error(),
            "section \"Notes\" has several pages; pass page = one of: " + list);
  EXPECT_EQ(read_note_seen(s.ws.root(), "Home", "Notes", std::string("  "), 0).error(),
            "section \"Notes\" has several pages; pass page = one of: " + list);
  EXPECT_EQ(read_note_seen(s.ws.root(), "Home", "Notes", std::string("Ideas"), 0).error(),
            "no page \"Ideas\" in section \"Notes\"; pages: " + list);
  EXPECT_EQ(read_note_seen(s.ws.root(), "Home", "Tasks", std::nullopt, 0).error(),
            "section \"Tasks\" is a tasks section, not notes; use read_section for it");
  EXPECT_EQ(read_note_seen(s.ws.root(), "Home", "Files", std::nullopt, 0).error(),
            "section \"Files\" is a files section, not notes; use read_section for it");

  // Two untitled pages: every page is listed.
  s.ws.write(std::string("home/Notes/") + P1 + ".md", "---\n");
  // Since the title match ignores case, "untitled" hits both pages and the answer asks for an id.
  EXPECT_EQ(
      read_note_seen(s.ws.root(), "Home", "Notes", std::string("untitled"), 0).error(),
      std::string("several pages are titled \"untitled\"; pass the id instead: \"Untitled\" (id ") +
          P1 + "), \"Untitled\" (id " + P2 + ")");
}

TEST(ReadNote, SinglePageEmptySectionAndLongBody) {
  TempWorkspace ws;
  ws.box("home", "box-home", "Home", {{"s-n", "Notes", "notes"}});
  ws.mkdir("home/Notes");
  // An empty notes section fails outright rather than returning empty text.
  EXPECT_EQ(read_note_seen(ws.root(), "Home", "Notes", std::nullopt, 0).error(),
            "section \"Notes\" has no pages");
  ws.write("home/Notes/pages.json", notes::encode_index({{P1, ""}}));
  std::string body;
  // Forty lines of 999 chars each, plus the heading and "---", make 42 rows. The first page shows
  // 25 rows, which leaves 42 − 25 = 17 and gives offset 25.
  for (int i = 0; i < 40; ++i)
    body += std::string(999, 'a') + "\n";
  ws.write(std::string("home/Notes/") + P1 + ".md", body);
  auto read = read_note_seen(ws.root(), "Home", "Notes", std::nullopt, 0);
  const std::string page = page_of(read);
  // The header and "---" are the first rows.
  EXPECT_NE(page.find("\n[truncated: 17 more lines. Call again with offset = 25 to continue.]\n"),
            std::string::npos);
  // The only page is still matched by id or title when named.
  EXPECT_EQ(read_note_seen(ws.root(), "Home", "Notes", std::string("Plan"), 0).error(),
            "no page \"Plan\" in section \"Notes\"; pages: \"" + std::string(80, 'a') + "\" (id " +
                P1 + ")");
}

TEST(ListBoxes, GroupsArchivedAndTokens) {
  Sample s;
  // The group "family " differs from "Family" in case, so it gets its own heading, trimmed. The
  // two section names clash once trimmed and compared without case, so each gets its id. The
  // damaged box.json appears under No group by folder name; box_token("broken") relies on the
  // outline giving it that id.
  s.ws.write(
      "zz/box.json",
      R"({"id":"box-z","name":"Zed","group":"family ","sections":[)"
      R"({"id":"z1","name":"Notes","type":"notes"},{"id":"z2","name":"notes ","type":"notes"}]})");
  s.ws.write("broken/box.json", "{");
  // The count of 3 excludes the archived Old box, and a line says how many are hidden.
  EXPECT_EQ(text_of(list_boxes(s.ws.root(), false, 0)),
            "pelloria workspace: 3 boxes\n"
            "(1 archived boxes are hidden; pass include_archived = true to see them)\n"
            "\n"
            "## Group: Family\n"
            "- Home — " +
                s.box_token("box-home") +
                "\n"
                "  - Tasks (tasks)\n"
                "  - Notes (notes)\n"
                "  - Files (files)\n"
                "  - Links (links) [hidden in the app]\n"
                "\n"
                "## Group: family\n"
                "- Zed — " +
                s.box_token("box-z") +
                "\n"
                "  - Notes (notes, id z1)\n"
                "  - notes (notes, id z2)\n"
                "\n"
                "## No group\n"
                "- broken [box.json is damaged] — " +
                s.box_token("broken") + "\n");
  // With archived boxes included the count is 4, there is no hidden line, and Old carries an
  // "[archived]" tag.
  const std::string all = text_of(list_boxes(s.ws.root(), true, 0));
  EXPECT_TRUE(all.starts_with("pelloria workspace: 4 boxes\n\n## Group: Family\n")) << all;
  EXPECT_NE(all.find("- Old [archived] — " + s.box_token("box-old") + "\n  - Tasks (tasks)\n"),
            std::string::npos)
      << all;
}

TEST(ListBoxes, EmptyWorkspaceAndHiddenGroups) {
  TempWorkspace ws;
  EXPECT_EQ(text_of(list_boxes(ws.root(), false, 0)), "pelloria workspace: 0 boxes\n");
  // When the only box is archived, the answer stops after the hidden line, with no group headings.
  ws.write("a/box.json", R"({"id":"a","name":"A","group":"G","archived":true,"sections":[]})");
  EXPECT_EQ(text_of(list_boxes(ws.root(), false, 0)),
            "pelloria workspace: 0 boxes\n"
            "(1 archived boxes are hidden; pass include_archived = true to see them)\n");
}

TEST(Tokens, PrintedTokensAreAcceptedByWrites) {
  Sample s;
  const std::string page = page_of(read_section_seen(s.ws.root(), "Home", "Tasks", 0));
  const std::string marker = "- [ ] Call mum — id: " + std::string(T6) + " ";
  const std::size_t at = page.find(marker);
  ASSERT_NE(at, std::string::npos);
  // Printed tokens are 11 chars long. The task token follows its id, and the section token ends
  // the first line.
  const std::string task_token = page.substr(at + marker.size(), 11);
  const std::string section_line = page.substr(0, page.find('\n'));
  const std::string section_token = section_line.substr(section_line.size() - 11);
  const std::string boxes = text_of(list_boxes(s.ws.root(), true, 0));
  const std::string old_marker = "- Old [archived] — ";
  const std::string box_token = boxes.substr(boxes.find(old_marker) + old_marker.size(), 11);

  // The writes below run with the workspace write lock held, acquired with a one-second timeout.
  auto lock = write_lock::acquire_with_timeout(s.ws.root(), std::chrono::milliseconds(1000));
  ASSERT_TRUE(lock) << lock.error();
  auto edited = agent_write::edit_task(s.ws.root(), "Home", "Tasks", T6, task_token,
                                       std::string_view("Call dad"), std::nullopt);
  EXPECT_TRUE(edited) << edited.error();
  int moved = 0;
  // Stands in for the trash: each removed path is renamed under ws.base() with a running number,
  // and the new path is returned.
  const agent_write::Mover keep = [&](const fs::path& p) -> Result<fs::path> {
    const fs::path to = s.ws.base() / ("trashed-" + std::to_string(++moved));
    fs::rename(p, to);
    return to;
  };
  // The section token passed here is recomputed from disk after the task edit above, since that
  // edit changed the tasks section, not the links one.
  auto deleted = agent_write::delete_section(s.ws.root(), "Home", "Links",
                                             s.section_token("box-home", "s-l"), keep);
  EXPECT_TRUE(deleted) << deleted.error();
  (void)section_token;
  // The box token read from list_boxes output is passed to delete_box together with the box id.
  auto box_deleted = agent_write::delete_box(s.ws.root(), "box-old", box_token, keep);
  EXPECT_TRUE(box_deleted) << box_deleted.error();
}

TEST(ReadInbox, ItemsNewestFirst) {
  TempWorkspace ws;
  // An empty inbox still prints its heading, "(empty)" and a blank line.
  EXPECT_EQ(text_of(read_inbox(ws.root(), 0)), "Inbox: 0 items, newest first\n(empty)\n\n");
  ws.write("Inbox/files/a1.jpg", std::string(2048, 'x'));
  // Ordering: newest createdAt first; items with equal times keep file order (A before B); the
  // link item with no time comes last. For attachments, originalName is shown in place of
  // fileName. A file absent on disk shows "size unknown" and a missing note. With no name the
  // label is "file", and a blank link is treated as such a file of kind link. photoNames are only
  // counted.
  ws.write("Inbox/inbox.json", R"([
    {"id":"11111111-1111-4111-8111-000000000001","kind":"note","caption":"line one\n\nline two",
     "note":"a note","createdAt":"2025-03-01T08:00:00Z",
     "attachments":[
       {"id":"aaaaaaaa-1111-4111-8111-000000000001","kind":"image","originalName":"Photo 1.jpg",
        "fileName":"a1.jpg","size":2048},
       {"id":"aaaaaaaa-1111-4111-8111-000000000002","kind":"file","fileName":"gone.pdf"},
       {"id":"aaaaaaaa-1111-4111-8111-000000000003","kind":"file"},
       {"id":"aaaaaaaa-1111-4111-8111-000000000004","kind":"link","link":"  "},
       {"id":"aaaaaaaa-1111-4111-8111-000000000005","kind":"link","link":"https://example.org"}]},
    {"id":"11111111-1111-4111-8111-000000000002","kind":"task","caption":"Fix  bike","done":true,
     "createdAt":"2025-03-02T08:00:00Z",
     "subtasks":[{"text":"Pump","done":false,"note":"both wheels",
                  "subtasks":[{"text":"Find pump","done":true,"photoNames":["p.jpg"]}]}]},
    {"id":"11111111-1111-4111-8111-000000000003","kind":"link","caption":"Read later"},
    {"id":"11111111-1111-4111-8111-000000000004","kind":"files","caption":"same time A",
     "createdAt":"2025-03-03T08:00:00Z"},
    {"id":"11111111-1111-4111-8111-000000000005","kind":"files","caption":"same time B",
     "createdAt":"2025-03-03T08:00:00Z"}
  ])");
  EXPECT_EQ(text_of(read_inbox(ws.root(), 0)),
            "Inbox: 5 items, newest first\n"
            "\n"
            "- files · 2025-03-03T08:00:00Z\n"
            "  > same time A\n"
            "- files · 2025-03-03T08:00:00Z\n"
            "  > same time B\n"
            "- task [x] Fix bike · 2025-03-02T08:00:00Z\n"
            "  - [ ] Pump\n"
            "    > both wheels\n"
            "    - [x] Find pump\n"
            "      (photos: 1)\n"
            "- note · 2025-03-01T08:00:00Z\n"
            "  > line one\n"
            "  > line two\n"
            "  > a note\n"
            "  - Photo 1.jpg (image, 2 KB)\n"
            "    path: " +
                fs::canonical(ws.root() / "Inbox/files/a1.jpg").string() +
                "\n"
                "  - gone.pdf (file, size unknown)\n"
                "    (the file is missing on disk)\n"
                "  - file (file, size unknown)\n"
                "    (the file is missing on disk)\n"
                "  - file (link, size unknown)\n"
                "    (the file is missing on disk)\n"
                "  - link: https://example.org\n"
                "- link Read later\n");
}

// An unfinished capture and an unfinished move into a box are told before the items.
TEST(ReadInbox, NotesOfUnfinishedCaptureAndMove) {
  TempWorkspace ws;
  ws.write("Inbox/inbox.json", R"([{"kind":"note","caption":"Buy kiwis",
                                    "createdAt":"2025-03-01T08:00:00Z"}])");
  // Any staging file marks an unfinished capture, and any file in .moves marks an unfinished move,
  // whatever their contents.
  ws.write("Inbox/.staging/a.json", "{");
  ws.write("Inbox/.moves/m.json", "{}");
  EXPECT_EQ(text_of(read_inbox(ws.root(), 0)),
            "Inbox: 1 items, newest first\n"
            "Note: adding an item to the Inbox is not finished (in progress, or interrupted until "
            "the app next starts); that item is not listed.\n"
            "Note: an item is being moved from the Inbox into a box and the move is not finished "
            "(in progress, or interrupted until the app next starts); it may appear both here and "
            "in that box.\n"
            "\n"
            "- note · 2025-03-01T08:00:00Z\n"
            "  > Buy kiwis\n");
  // With nothing committed yet, the capture note stands above "(empty)".
  ws.write("Inbox/inbox.json", "[]");
  // Removing .moves drops the move note while the capture note stays.
  fs::remove_all(ws.root() / "Inbox/.moves");
  EXPECT_EQ(text_of(read_inbox(ws.root(), 0)),
            "Inbox: 0 items, newest first\n"
            "Note: adding an item to the Inbox is not finished (in progress, or interrupted until "
            "the app next starts); that item is not listed.\n"
            "(empty)\n"
            "\n");
}

}  // namespace
}  // namespace pelloria::reader
