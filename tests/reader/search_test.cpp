// search on small workspaces, and the snippet's fast path against the plain steps.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "inbox/inbox.hpp"
#include "notes/notes.hpp"
#include "reader/reader.hpp"
#include "support/workspace_fixture.hpp"
#include "tasks/tasks.hpp"

namespace pelloria::reader {
namespace {

using testing::TempWorkspace;

constexpr const char* NO_MATCHES =
    "No matches. The search looks for this exact text, ignoring case. Try a shorter part of the "
    "word (\"прораб\" also finds \"прорабом\"), another word, or include_archived = true.";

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

std::string box_json(const std::string& id, const std::string& name, const std::string& extra,
                     const std::string& sections) {
  return "{\"id\":\"" + id + "\",\"name\":\"" + name + "\"" + extra + ",\"sections\":[" + sections +
         "]}";
}

std::string ok(const Result<std::string>& r) {
  // A failed result is recorded as a test failure with its message, and an empty string comes
  // back, so the caller's comparison fails too instead of reading a missing value.
  EXPECT_TRUE(r) << r.error();
  return r ? *r : std::string();
}

constexpr const char* PAGE = "11111111-1111-4111-8111-111111111111";

struct Fixture {
  // Two groups that differ only in case ("Work", "work") plus "Home"; box a in Work holds one
  // section of each kind, plus a hidden notes section whose folder is empty; b is archived in
  // "work"; c's links file is damaged; d's box.json is not JSON; the Inbox holds two items.
  TempWorkspace ws;
  Fixture() {
    ws.write("groups.json", R"(["Work","work","Home"])");
    ws.write("a/box.json", box_json("box-a", "Paint jobs", R"(,"group":"Work")",
                                    R"({"id":"a-t","name":"Tasks","type":"tasks"},)"
                                    R"({"id":"a-n","name":"Notes","type":"notes"},)"
                                    R"({"id":"a-n2","name":"notes ","type":"notes","hidden":true},)"
                                    R"({"id":"a-l","name":"Links","type":"links"},)"
                                    R"({"id":"a-f","name":"Files","type":"drop"})"));
    ws.write("a/Tasks.json",
             tasks::encode_tasks({task("t1", "Fence", false, "", {task("t2", "Buy paint", true)}),
                                  task("t3", "Walls", false, "first\nsecond paint line")}));
    ws.write("a/Notes/pages.json", notes::encode_index({{PAGE, ""}}));
    // The index gives the page an empty string, and the answer names the page Colours, its
    // heading.
    ws.write(std::string("a/Notes/") + PAGE + ".md",
             "# Colours\npaint 1\npaint 2\nno\npaint 3\nPAINT 4\npaint 5\n");
    ws.mkdir("a/notes ");
    ws.write("a/Links.json", R"([{"id":"l1","url":"https://paint.example","title":""},)"
                             R"({"id":"l2","url":"https://x.example","title":"Paint shop"}])");
    ws.write("a/Files/paint.txt", "x");
    ws.write("b/box.json", box_json("box-b", "Garden", R"(,"group":"work","archived":true)",
                                    R"({"id":"b-t","name":"Tasks","type":"tasks"})"));
    ws.write("b/Tasks.json", tasks::encode_tasks({task("b1", "Paint the shed")}));
    ws.write("c/box.json",
             box_json("box-c", "Loose", "", R"({"id":"c-l","name":"Broken","type":"links"})"));
    // An unreadable links file: its section appears under "Could not search these sections".
    ws.write("c/Broken.json", "{");
    // Shown as "d [box.json is damaged]", named by its folder because no name can be read.
    ws.write("d/box.json", "not json");
    ws.write("Inbox/inbox.json",
             R"([{"kind":"note","caption":"paint ideas","note":"more paint",
                  "attachments":[{"id":"x","kind":"file","originalName":"paint.pdf"}],
                  "createdAt":"2025-01-01T00:00:00Z"},
                 {"kind":"task","caption":"Call","subtasks":[{"text":"Ask about PAINT"}],
                  "createdAt":"2025-01-02T00:00:00Z"}])");
  }
  std::string real(const std::string& relative) const {
    // Files hits print the resolved path, so the expected text must use the canonical one too.
    return fs::canonical(ws.root() / relative).string();
  }
};

TEST(Search, WholeWorkspace) {
  // The padded query is trimmed to "paint". The 9 hits are the box name, two tasks, one notes
  // page, two links, one file and two Inbox items; the 2 unsearched places are c's Broken links
  // and d.
  Fixture f;
  const std::string place = "[group: Work] Paint jobs";
  EXPECT_EQ(
      ok(search(f.ws.root(), "  paint ", std::nullopt, false, 0)),
      "Search for \"paint\": 9 matches; 2 places could not be searched (listed at the "
      "end)\n"
      "(1 archived boxes were not searched; pass include_archived = true to include them)\n"
      "\n"
      "- box: " +
          place +
          "\n"
          "- " +
          place +
          " / Tasks: [x] Buy paint (subtask of \"Fence\")\n"
          "- " +
          place +
          " / Tasks: [ ] Walls\n"
          "  > second paint line\n"
          "- " +
          place + " / Notes (id a-n) / Colours (page id " + PAGE +
          ")\n"
          "  > paint 1\n"
          "  > paint 2\n"
          "  > paint 3\n"
          "  (+2 more matching lines on this page; read it with read_note)\n"
          "- " +
          place +
          " / Links: https://paint.example\n"
          "- " +
          place +
          " / Links: Paint shop — https://x.example\n"
          "- " +
          place +
          " / Files: file paint.txt\n"
          "  path: " +
          f.real("a/Files/paint.txt") +
          "\n"
          "- Inbox: task — Ask about PAINT\n"
          "- Inbox: note — paint ideas\n"
          "\n"
          "Could not search these sections:\n"
          "- Loose / Broken: " +
          [&] {
            // The broken links message comes from the JSON reader and is not written out here; a
            // search for "zzz" lists the same unreadable section, and its text is cut from there
            // to the end of the line, with "?" when missing so that the comparison fails.
            auto r = search(f.ws.root(), "zzz", std::nullopt, false, 0);
            const std::string page = r.value_or("");
            const std::string key = "- Loose / Broken: ";
            const auto at = page.find(key);
            return at == std::string::npos
                       ? std::string("?")
                       : page.substr(at + key.size(), page.find('\n', at) - at - key.size());
          }() +
          "\n"
          "- d [box.json is damaged]: box.json is damaged, its sections were not searched\n");
}

TEST(Search, EmptyQueryAndNoMatches) {
  // The empty-query check comes first: the root does not exist, yet the error is about the query,
  // and whitespace alone counts as empty.
  TempWorkspace ws;
  EXPECT_EQ(search(ws.root() / "missing", " \n\t", std::nullopt, false, 0).error(),
            "query is empty; pass a word or phrase to look for");
  EXPECT_EQ(ok(search(ws.root(), "x", std::nullopt, false, 0)),
            std::string("Search for \"x\": 0 matches\n") + NO_MATCHES + "\n\n");
}

TEST(Search, Groups) {
  Fixture f;
  // Two groups fold alike; the exact one wins.
  std::string page = ok(search(f.ws.root(), "paint", std::string("work"), true, 0));
  // The exact spelling "work" wins over "Work". Only Garden's task matches, and the one unsearched
  // place is d, whose group cannot be known.
  EXPECT_TRUE(page.starts_with(
      "Search for \"paint\" in group \"work\": 1 matches; 1 places could not be searched (listed "
      "at the end)\n"
      "Note: the Inbox was not searched: it belongs to no group.\n\n"
      "- [group: work] Garden [archived] / Tasks: [ ] Paint the shed\n\n"))
      << page;
  // "WORK" matches neither group exactly and folds to both, so the call is refused instead of
  // picking one.
  EXPECT_EQ(search(f.ws.root(), "paint", std::string("WORK"), false, 0).error(),
            "several groups match \"WORK\": \"Work\", \"work\"; pass one exactly as list_boxes "
            "shows it");
  // A box name passed as a group gets a hint that points to the box.
  EXPECT_EQ(search(f.ws.root(), "paint", std::string("Garden"), false, 0).error(),
            "no group named \"Garden\"; groups: \"Work\", \"work\", \"Home\". \"Garden\" is a box, "
            "not a group: drop group, or read it with read_section");
  // One candidate by fold; the answer names it as the listing holds it. The damaged box without
  // a group is listed as not searched.
  page = ok(search(f.ws.root(), "zzz", std::string("  HOME "), false, 0));
  // "  HOME " is trimmed and folded to the single candidate, and the header spells it "Home" as
  // groups.json does.
  EXPECT_EQ(page, std::string("Search for \"zzz\" in group \"Home\": 0 matches; 1 places could not "
                              "be searched (listed at the end)\n"
                              "Note: the Inbox was not searched: it belongs to no group.\n") +
                      NO_MATCHES +
                      "\n\n\nCould not search these sections:\n"
                      "- d [box.json is damaged]: box.json is damaged, its group is unknown; not "
                      "searched\n");
  // A blank group searches everything.
  EXPECT_TRUE(ok(search(f.ws.root(), "paint", std::string("  "), false, 0))
                  .starts_with("Search for \"paint\": 9 matches"));
  TempWorkspace empty;
  // With no groups.json the list of groups reads "(none)".
  EXPECT_EQ(search(empty.root(), "x", std::string("G"), false, 0).error(),
            "no group named \"G\"; groups: (none)");
}

TEST(Search, PagingKeepsTheGroupInTheHint) {
  // Forty tasks of about 905 bytes each need more than one page, so the first page ends with the
  // continue hint, which also asks for the group again when one was given.
  TempWorkspace ws;
  ws.write("groups.json", R"(["G"])");
  std::vector<tasks::TaskItem> list;
  for (int i = 0; i < 40; ++i)
    list.push_back(task("t" + std::to_string(i), "word " + std::string(900, 'w')));
  ws.write("a/box.json",
           box_json("a", "A", R"(,"group":"G")", R"({"id":"t","name":"Tasks","type":"tasks"})"));
  ws.write("a/Tasks.json", tasks::encode_tasks(list));
  const std::string page = ok(search(ws.root(), "word", std::string("G"), false, 0));
  EXPECT_TRUE(page.ends_with(" to continue; pass the same query and group.]\n")) << page;
  const std::string plain = ok(search(ws.root(), "word", std::nullopt, false, 0));
  EXPECT_TRUE(plain.ends_with(" to continue.]\n")) << plain;
}

TEST(Search, TaskMoveAndLegacyNotices) {
  // The move file in the box folder gives a move notice, printed here twice for a box that has two
  // task sections; a Notes.md next to the notes section gives the old-format notice.
  TempWorkspace ws;
  ws.write("a/box.json", box_json("a", "A", "",
                                  R"({"id":"t1","name":"One","type":"tasks"},)"
                                  R"({"id":"t2","name":"Two","type":"tasks"},)"
                                  R"({"id":"n","name":"Notes","type":"notes"})"));
  ws.write("a/.task-move-1.json", "{}");
  ws.write("a/Notes.md", "old");
  const std::string page = ok(search(ws.root(), "zzz", std::nullopt, false, 0));
  EXPECT_EQ(page, std::string("Search for \"zzz\": 0 matches\n"
                              "Note: a task in box \"A\" is being moved between sections and the "
                              "move is not finished; it may be found twice.\n"
                              "Note: a task in box \"A\" is being moved between sections and the "
                              "move is not finished; it may be found twice.\n"
                              "Note: A / Notes is still in the old single-file format; its page id "
                              "changes when the app opens it.\n") +
                      NO_MATCHES + "\n\n");
}

// A hidden section is searched like any other, its place marked; a file found by its caption
// shows the caption's snippet around the match; an Inbox that cannot be read is listed among the
// unread places with the reader's message on one line.
TEST(Search, HiddenSectionsCaptionSnippetsAndAnUnreadableInbox) {
  TempWorkspace ws;
  // The section name's double space is collapsed to one in the answer. The 4 hits are the section
  // name, its task, a.jpg by its caption and kiwi.png by its file name; other.png's caption does
  // not match.
  ws.write("h/box.json",
           box_json("box-h", "Home", "",
                    R"({"id":"h-t","name":"Kiwi  jobs","type":"tasks","hidden":true},)"
                    R"({"id":"h-f","name":"Photos","type":"drop"})"));
  ws.write("h/Kiwi  jobs.json", tasks::encode_tasks({task("k1", "Find the kiwi")}));
  // The snippet window is 200 characters: 66 a's, " Kiwi " (6) and 128 b's, with an ellipsis on
  // each side.
  const std::string caption = std::string(150, 'a') + " Kiwi " + std::string(150, 'b');
  ws.write("h/Photos/a.jpg", "x");
  ws.write("h/Photos/kiwi.png", "y");
  ws.write("h/Photos/other.png", "z");
  ws.write("h/Photos/.captions.json",
           "{\"a.jpg\":\"" + caption + "\",\"other.png\":\"no match here\"}");
  ws.write("Inbox/inbox.json", "{");
  // The expected message is the Inbox reader's own error, folded to one line with one_line.
  const std::string inbox_error = inbox::read_inbox_readonly(ws.root()).error();
  ASSERT_FALSE(inbox_error.empty());
  const std::string photos = fs::canonical(ws.root() / "h/Photos").string();
  EXPECT_EQ(ok(search(ws.root(), "KIWI", std::nullopt, false, 0)),
            "Search for \"KIWI\": 4 matches; 1 places could not be searched (listed at the end)\n"
            "\n"
            "- section: Home / Kiwi jobs [hidden in the app] (tasks)\n"
            "- Home / Kiwi jobs [hidden in the app]: [ ] Find the kiwi\n"
            "- Home / Photos: file a.jpg\n"
            "  > …" +
                std::string(66, 'a') + " Kiwi " + std::string(128, 'b') +
                "…\n"
                "  path: " +
                photos +
                "/a.jpg\n"
                "- Home / Photos: file kiwi.png\n"
                "  path: " +
                photos +
                "/kiwi.png\n"
                "\n"
                "Could not search these sections:\n"
                "- Inbox: " +
                one_line(inbox_error) + "\n");
}

// The Inbox's unfinished capture and move are told as notes before the hits.
TEST(Search, InboxCaptureAndMoveNotices) {
  TempWorkspace ws;
  ws.write("Inbox/inbox.json", R"([{"kind":"note","caption":"kiwi"}])");
  ws.write("Inbox/.staging/a.json", "{");
  ws.write("Inbox/.moves/m.json", "{}");
  EXPECT_EQ(ok(search(ws.root(), "kiwi", std::nullopt, false, 0)),
            "Search for \"kiwi\": 1 matches\n"
            "Note: adding an item to the Inbox is not finished; that item was not searched.\n"
            "Note: an item is being moved from the Inbox into a box and the move is not finished; "
            "it may be found twice.\n"
            "\n"
            "- Inbox: note — kiwi\n");
}

TEST(Snippet, Positions) {
  // The text is 300 characters cycling through a to g. A match at 10 keeps the window at the start
  // (trailing ellipsis only); at 150 it starts at 84 (ellipses on both sides); at 280 it is the
  // last 86 characters from 214 (leading ellipsis only). The query matches "QUERY" ignoring case.
  std::string text;
  for (int i = 0; i < 300; ++i)
    text += static_cast<char>('a' + i % 7);
  const auto with_match = [&](std::size_t at) {
    std::string t = text;
    t.replace(at, 5, "QUERY");
    return t;
  };
  std::string t = with_match(10);
  EXPECT_EQ(snippet(t, "query"), t.substr(0, 200) + "…");
  t = with_match(150);
  EXPECT_EQ(snippet(t, "query"), "…" + t.substr(84, 200) + "…");
  t = with_match(280);
  EXPECT_EQ(snippet(t, "query"), "…" + t.substr(214));
  // Runs of whitespace collapse to one space, and with no match the snippet is the first 200
  // characters.
  EXPECT_EQ(snippet("short  text", "x"), "short text");
  EXPECT_EQ(snippet(text, "nothing"), text.substr(0, 200) + "…");
}

// The fast path gives what the written steps give, over random texts of several alphabets.
TEST(Snippet, FastPathMatchesThePlainSteps) {
  const std::vector<std::string> alphabets[] = {
      {"a", "b", "c", "A", " ", "  ", "\t", "\n", "ab"},
      {"a", "é", "É", " ", "\u00a0", "ß", "ς", "Σ", "ﬁ", "İ", "e\u0301", "\u3000", "x"},
  };
  // A fixed seed makes every run draw the same texts, so a failure can be repeated.
  std::mt19937 random(42);
  for (const auto& alphabet : alphabets) {
    for (int round = 0; round < 300; ++round) {
      std::string text;
      // The length counts alphabet entries, not bytes; 150 to 399 entries means many texts are
      // longer than the 200-character window.
      const int length = 150 + static_cast<int>(random() % 250);
      for (int i = 0; i < length; ++i)
        text += alphabet[random() % alphabet.size()];
      std::string query;
      const int qlength = 1 + static_cast<int>(random() % 3);
      for (int i = 0; i < qlength; ++i)
        query += alphabet[random() % alphabet.size()];
      // Stops at the first difference and prints the text and query that caused it.
      ASSERT_EQ(snippet(text, query), snippet_plain(text, query))
          << "text: " << text << "\nquery: " << query;
    }
  }
}

}  // namespace
}  // namespace pelloria::reader
