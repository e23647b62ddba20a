/*
 * Tests write_note and replace_note on notes sections stored as one Markdown file per page plus a
 * pages.json index listing the pages in order. Notebook builds such a section from (id, body)
 * pairs; LockedNotebook also holds the workspace write lock that every write requires. The last
 * two tests run a write on a thread of its own while this thread holds the notes lock file,
 * overwrite the page once the writer is seen waiting in the Linux /proc/locks table, and then
 * check that the agent's text went to a new page and the person's edit was kept.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent_version/agent_version.hpp"
#include "agent_write/agent_write_internal.hpp"
#include "base/uuid.hpp"
#include "notes/notes.hpp"
#include "support/workspace_fixture.hpp"
#include "write_lock/write_lock.hpp"

namespace pelloria::agent_write {
namespace {

using pelloria::testing::TempWorkspace;

constexpr std::string_view PAGE_A = "1b4e28ba-2fa1-4d3b-9e6a-5c0f3a7d8e21";
constexpr std::string_view PAGE_B = "7f3c9d2e-8a4b-4c1d-9e5f-0a1b2c3d4e5f";

// Refusal texts for the page id legacy; appending and replacing give different advice.
const std::string LEGACY_APPEND =
    "this notes section is still in the old one-file format; the app converts it when the section "
    "is opened, so add a new page instead, or open the section in the app first";
const std::string LEGACY_REPLACE =
    "this notes section is still in the old one-file format; the app converts it when the section "
    "is opened, so open the section in the app first, or create a new page with write_note";
const std::string LOCK_NOT_HELD_TEXT = "internal error: the workspace write lock is not held";

// A box "Trip" whose notes section "Notes" holds the given pages (id, body), in this order.
struct Notebook {
  TempWorkspace ws;

  // Pages enter the index in the given order, all with one timestamp; the links section lets tests
  // aim a note write at the wrong section type.
  explicit Notebook(const std::vector<std::pair<std::string_view, std::string>>& pages) {
    ws.box("trip", "box-1", "Trip", {{"s-notes", "Notes", "notes"}, {"s-links", "Links", "links"}});
    ws.mkdir("trip/Notes");
    std::vector<notes::IndexEntry> index;
    for (const auto& [id, body] : pages) {
      index.push_back({std::string(id), "2026-01-02T03:04:05Z"});
      ws.write(fs::path("trip/Notes") / (std::string(id) + ".md"), body);
    }
    // The index is written after every page file.
    ws.write("trip/Notes/pages.json", notes::encode_index(index));
  }
  const fs::path& root() const { return ws.root(); }
  // Raw file contents, so tests can check exact bytes including trailing newlines.
  std::string page(std::string_view id) const {
    return ws.read(fs::path("trip/Notes") / (std::string(id) + ".md"));
  }
  // Page ids in index order as the read-only reader sees them; a read failure becomes a
  // one-element list starting with "error: ", so comparisons fail showing the reason.
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    auto readout = notes::read_section_notes_readonly(root(), "box-1", "s-notes");
    if (!readout) return {"error: " + readout.error()};
    for (const auto& p : readout->pages)
      out.push_back(p.id);
    return out;
  }
  std::string pages_json() const { return ws.read("trip/Notes/pages.json"); }
};

// The same, with this thread holding the write lock.
struct LockedNotebook : Notebook {
  // Members are initialised after the Notebook base, so the lock is taken once the section files
  // exist.
  write_lock::WriteLockGuard guard;
  explicit LockedNotebook(const std::vector<std::pair<std::string_view, std::string>>& pages)
      : Notebook(pages),
        guard(write_lock::acquire_with_timeout(ws.root(), std::chrono::seconds(5)).value()) {}
};

// The page loses its trailing whitespace (CRLF included), the text loses leading blank lines and
// trailing whitespace but keeps its indent, and the two are joined by one empty line and end with
// one newline. Example: "Hello\n\n\n" plus "More" gives "Hello\n\nMore\n"; a blank or empty page
// gives just the text and a newline.
TEST(AgentWriteNote, AppendJoinsWithExactlyOneEmptyLine) {
  struct Case {
    std::string page;
    std::string text;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"Hello\n\n\n", "More", "Hello\n\nMore\n"},
      {"Hello", "More", "Hello\n\nMore\n"},
      {"# Plan\n- a  \r\n\r\n", "\n \n  - b  \n\n", "# Plan\n- a  \n\n  - b\n"},
      {" \n\t\n", "More", "More\n"},
      {"", "More\nlines", "More\nlines\n"},
  };
  for (const Case& c : cases) {
    LockedNotebook n({{PAGE_A, c.page}, {PAGE_B, "Other\n"}});
    // The page id is trimmed; with no concurrent change, planned_page_id equals page_id and no new
    // page is made.
    auto written = write_note(n.root(), "trip", "notes",
                              AppendToPage{" " + std::string(PAGE_A) + "\n"}, c.text);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->target, (Target{"box-1", "Trip", "s-notes", "Notes"}));
    EXPECT_EQ(written->page_id, PAGE_A);
    EXPECT_EQ(written->planned_page_id, PAGE_A);
    EXPECT_FALSE(written->created);
    EXPECT_FALSE(written->saved_as_new);
    EXPECT_FALSE(written->filled_empty_page);
    EXPECT_EQ(n.page(PAGE_A), c.stored) << c.page;
    EXPECT_EQ(n.ids(), (std::vector<std::string>{std::string(PAGE_A), std::string(PAGE_B)}));
  }
}

// Refusal order as the cases show: empty text before the legacy check, then id syntax (the trimmed
// id is quoted), then existence. The not-found message lists the section's pages in index order;
// ids match exactly, so upper case is not found. Nothing on disk may change.
TEST(AgentWriteNote, AppendRefusals) {
  LockedNotebook n({{PAGE_A, "A\n"}, {PAGE_B, "B\n"}});
  std::string upper(PAGE_A);
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string unknown = "00000000-0000-4000-8000-000000000000";
  struct Case {
    std::string page_id;
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"legacy", " \n\t ", "text is empty"},
      {"legacy", "x", LEGACY_APPEND},
      {" nope ", "x", "invalid note page id: nope"},
      {unknown, "x",
       "note page not found: " + unknown + "; pages: " + std::string(PAGE_A) + ", " +
           std::string(PAGE_B)},
      {upper, "x",
       "note page not found: " + upper + "; pages: " + std::string(PAGE_A) + ", " +
           std::string(PAGE_B)},
  };
  const std::string index = n.pages_json();
  for (const Case& c : cases) {
    EXPECT_EQ(write_note(n.root(), "Trip", "Notes", AppendToPage{c.page_id}, c.text).error(),
              c.message)
        << c.page_id;
  }
  EXPECT_EQ(n.page(PAGE_A), "A\n");
  EXPECT_EQ(n.pages_json(), index);
}

// A non-blank trimmed title becomes a "# title" line, followed by an empty line and the trimmed
// text when there is any; with no title only the text is stored. Leading blank lines, CRLF ones
// included, are dropped and the page ends with one newline. The new page goes first in the index.
TEST(AgentWriteNote, NewPageTexts) {
  struct Case {
    std::optional<std::string> title;
    std::string text;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"Plan", "", "# Plan\n"},
      {" Plan\t", "\n\n  Body  \n\n", "# Plan\n\n  Body\n"},
      {std::nullopt, "Body", "Body\n"},
      {"   ", "\r\nBody\nmore", "Body\nmore\n"},
  };
  for (const Case& c : cases) {
    LockedNotebook n({{PAGE_A, "A\n"}});
    auto written = write_note(n.root(), "Trip", "Notes", NewNotePage{c.title}, c.text);
    ASSERT_TRUE(written) << written.error();
    EXPECT_TRUE(written->created);
    // planned_page_id is empty because no existing page was aimed at.
    EXPECT_FALSE(written->planned_page_id);
    EXPECT_FALSE(written->filled_empty_page);
    EXPECT_FALSE(written->saved_as_new);
    EXPECT_EQ(written->page_id, uuid::hyphenated(uuid::parse(written->page_id).value()));
    EXPECT_EQ(n.ids(), (std::vector<std::string>{written->page_id, std::string(PAGE_A)}));
    EXPECT_EQ(n.page(written->page_id), c.stored);
    EXPECT_EQ(n.page(PAGE_A), "A\n");
  }
}

// When the section's only page is blank, the new note is written into that page instead of adding
// one, and filled_empty_page says so.
TEST(AgentWriteNote, TheOnlyBlankPageIsFilled) {
  LockedNotebook n({{PAGE_A, " \n\n"}});
  auto written = write_note(n.root(), "Trip", "Notes", NewNotePage{"Plan"}, "Body");
  ASSERT_TRUE(written) << written.error();
  EXPECT_TRUE(written->filled_empty_page);
  EXPECT_FALSE(written->created);
  EXPECT_FALSE(written->saved_as_new);
  EXPECT_FALSE(written->planned_page_id);
  EXPECT_EQ(written->page_id, PAGE_A);
  EXPECT_EQ(n.ids(), std::vector<std::string>{std::string(PAGE_A)});
  EXPECT_EQ(n.page(PAGE_A), "# Plan\n\nBody\n");
}

// With two blank pages neither is filled; a third page is created and put first.
TEST(AgentWriteNote, ABlankPageAmongOthersIsLeftAlone) {
  LockedNotebook n({{PAGE_A, ""}, {PAGE_B, ""}});
  auto written = write_note(n.root(), "Trip", "Notes", NewNotePage{std::nullopt}, "Body");
  ASSERT_TRUE(written) << written.error();
  EXPECT_TRUE(written->created);
  EXPECT_EQ(n.ids().size(), 3u);
  EXPECT_EQ(n.ids().front(), written->page_id);
}

// A title still spanning two lines after trimming is refused, as is a blank title with blank text,
// and a note aimed at a links section names the section's real type; the index must stay byte for
// byte the same.
TEST(AgentWriteNote, NewPageRefusals) {
  LockedNotebook n({{PAGE_A, "A\n"}});
  const std::string index = n.pages_json();
  EXPECT_EQ(write_note(n.root(), "Trip", "Notes", NewNotePage{" a\nb "}, "x").error(),
            "title must be one line");
  EXPECT_EQ(write_note(n.root(), "Trip", "Notes", NewNotePage{" "}, " \n ").error(),
            "a note needs a title or text");
  // The page text is checked before the box is looked up.
  EXPECT_EQ(
      write_note(n.root(), "Nope", "Notes", NewNotePage{std::nullopt}, "![x](/etc/x.png)").error(),
      "note image reference must be a workspace file, got: /etc/x.png");
  EXPECT_EQ(write_note(n.root(), "Trip", "Links", NewNotePage{std::nullopt}, "x").error(),
            "section \"Links\" in box \"Trip\" is a links section, not notes");
  EXPECT_EQ(n.pages_json(), index);
}

// Both the new-page and the append path check the lock before anything else, even for empty text.
TEST(AgentWriteNote, RefusedWithoutTheWriteLock) {
  Notebook n({{PAGE_A, ""}});
  EXPECT_EQ(write_note(n.root(), "Trip", "Notes", NewNotePage{"T"}, "x").error(),
            LOCK_NOT_HELD_TEXT);
  EXPECT_EQ(write_note(n.root(), "Trip", "Notes", AppendToPage{std::string(PAGE_A)}, "").error(),
            LOCK_NOT_HELD_TEXT);
  EXPECT_EQ(n.page(PAGE_A), "");
}

TEST(AgentReplaceNote, ReplacesTheWholeText) {
  LockedNotebook n({{PAGE_A, "Old\n"}, {PAGE_B, "B\n"}});
  auto replaced = replace_note(n.root(), "Trip", "Notes", std::string(" ") + std::string(PAGE_A),
                               agent_version::page_version("Old\n"), "\n\n# New\n\ntext  \n\n");
  // Leading blank lines and trailing whitespace of the body go and one newline is added; before
  // holds the old body and version the token of the stored new body.
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(replaced->target, (Target{"box-1", "Trip", "s-notes", "Notes"}));
  EXPECT_EQ(replaced->page_id, PAGE_A);
  EXPECT_EQ(replaced->before, "Old\n");
  EXPECT_EQ(replaced->version, agent_version::page_version("# New\n\ntext\n"));
  EXPECT_TRUE(replaced->changed);
  EXPECT_FALSE(replaced->saved_as_new);
  EXPECT_EQ(n.page(PAGE_A), "# New\n\ntext\n");
  EXPECT_EQ(n.ids(), (std::vector<std::string>{std::string(PAGE_A), std::string(PAGE_B)}));
}

// A body equal to the stored one after trimming writes nothing, but the token is still checked: a
// stale or empty token is refused with the note-specific message.
TEST(AgentReplaceNote, AnUnchangedBodyWritesNothingButStillNeedsACurrentToken) {
  LockedNotebook n({{PAGE_A, "Same\n"}});
  const std::string index = n.pages_json();
  auto same = replace_note(n.root(), "Trip", "Notes", PAGE_A, agent_version::page_version("Same\n"),
                           "\n\nSame\n\n\n");
  ASSERT_TRUE(same) << same.error();
  EXPECT_FALSE(same->changed);
  EXPECT_FALSE(same->saved_as_new);
  EXPECT_EQ(same->page_id, PAGE_A);
  EXPECT_EQ(same->before, "Same\n");
  EXPECT_EQ(same->version, agent_version::page_version("Same\n"));
  EXPECT_EQ(n.pages_json(), index);

  EXPECT_EQ(replace_note(n.root(), "Trip", "Notes", PAGE_A, "v:00000000", "Same").error(),
            "the note page " + std::string(PAGE_A) +
                " changed since you read it; read it again with read_note and retry with its new "
                "version. Nothing was written.");
  EXPECT_EQ(replace_note(n.root(), "Trip", "Notes", PAGE_A, "", "Same").error(),
            "version must be the v:xxxxxxxx value that read_note printed for this note page (got "
            "\"\"); copy it from the read. Nothing was written.");
  EXPECT_EQ(n.pages_json(), index);
  EXPECT_EQ(n.page(PAGE_A), "Same\n");
}

// Body checks (empty body, image outside the workspace) come before the legacy id check, then id
// syntax, then existence; the page must be left unchanged.
TEST(AgentReplaceNote, Refusals) {
  LockedNotebook n({{PAGE_A, "A\n"}});
  const std::string current = agent_version::page_version("A\n");
  struct Case {
    std::string page_id;
    std::string body;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"legacy", " \n ",
       "body is empty; replace_note needs the new full text of the page (an empty page is not an "
       "edit)"},
      {"legacy", "![x](/etc/x.png)",
       "note image reference must be a workspace file, got: /etc/x.png"},
      {"legacy", "x", LEGACY_REPLACE},
      {"", "x", "invalid note page id: "},
      {std::string(PAGE_B), "x",
       "note page not found: " + std::string(PAGE_B) + "; pages: " + std::string(PAGE_A)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replace_note(n.root(), "Trip", "Notes", c.page_id, current, c.body).error(),
              c.message)
        << c.page_id << " " << c.body;
  }
  EXPECT_EQ(n.page(PAGE_A), "A\n");
}

TEST(AgentReplaceNote, RefusedWithoutTheWriteLock) {
  Notebook n({{PAGE_A, "A\n"}});
  EXPECT_EQ(replace_note(n.root(), "Trip", "Notes", PAGE_A, agent_version::page_version("A\n"), "B")
                .error(),
            LOCK_NOT_HELD_TEXT);
  // The page is untouched when the lock is missing.
  EXPECT_EQ(n.page(PAGE_A), "A\n");
}

// Runs `write` on a thread of its own that takes the write lock. This thread holds the notes lock
// file meanwhile; once the write waits for it (it has read the page by then), the person's app
// changes the page file, and then the lock is released.
template <class Write>
auto while_the_person_edits(const Notebook& n, std::string_view page_id, const std::string& text,
                            Write write) -> decltype(write()) {
  // The notes lock file sits at the canonical workspace root.
  const fs::path lock_path = fs::canonical(n.root()) / ".pelloria-notes.lock";
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  EXPECT_GE(fd, 0);
  // Taken exclusively before the writer starts, so the writer's write blocks on it.
  EXPECT_EQ(::flock(fd, LOCK_EX), 0);
  struct stat st {};
  ::fstat(fd, &st);
  // In /proc/locks a waiting lock's line contains "->"; the pid between blanks and the ":inode "
  // end of the device field pick out this process waiting on this file.
  const std::string waiting = " " + std::to_string(::getpid()) + " ";
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";

  // Starts as a failure, so a writer that never assigns it leaves a failing result.
  decltype(write()) result = fail("not run");
  std::thread writer([&] {
    // The writer takes the workspace write lock itself, since the write functions refuse without
    // it.
    auto guard = write_lock::acquire_with_timeout(n.root(), std::chrono::seconds(30));
    if (!guard) {
      result = fail(guard.error());
      return;
    }
    result = write();
  });

  bool blocked = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls every 5 ms for up to 60 s, so a write that never waits cannot hang the test.
  while (!blocked && std::chrono::steady_clock::now() < deadline) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
      if (line.find("->") != std::string::npos && line.find(waiting) != std::string::npos &&
          line.find(inode) != std::string::npos)
        blocked = true;
    }
    if (!blocked) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(blocked) << "the write never waited for the notes lock";
  // The person's edit: the page is overwritten while the writer is blocked, after it has read the
  // page.
  std::ofstream(fs::path(n.root()) / "trip/Notes" / (std::string(page_id) + ".md"),
                std::ios::binary | std::ios::trunc)
      << text;
  ::flock(fd, LOCK_UN);
  ::close(fd);
  // Joined before returning because the thread writes result by reference.
  writer.join();
  return result;
}

// The agent's append lands on a new page holding the page as the agent read it plus its text;
// PAGE_A keeps the person's text, the new page goes first and planned_page_id still names PAGE_A.
TEST(AgentNoteForks, AnAppendToAPageChangedMeanwhileGoesToANewPage) {
  Notebook n({{PAGE_A, "Mine\n"}});
  auto written = while_the_person_edits(n, PAGE_A, "Theirs\n", [&] {
    return write_note(n.root(), "Trip", "Notes", AppendToPage{std::string(PAGE_A)}, "Agent");
  });
  ASSERT_TRUE(written) << written.error();
  EXPECT_TRUE(written->saved_as_new);
  EXPECT_EQ(written->planned_page_id, PAGE_A);
  EXPECT_NE(written->page_id, PAGE_A);
  EXPECT_EQ(n.ids(), (std::vector<std::string>{written->page_id, std::string(PAGE_A)}));
  EXPECT_EQ(n.page(PAGE_A), "Theirs\n");
  EXPECT_EQ(n.page(written->page_id), "Mine\n\nAgent\n");
}

// The replacement goes to a new page with the agent's body; before is the body the agent read, and
// PAGE_A keeps the person's version.
TEST(AgentNoteForks, AReplacementOfAPageChangedMeanwhileGoesToANewPage) {
  Notebook n({{PAGE_A, "Mine\n"}});
  auto replaced = while_the_person_edits(n, PAGE_A, "Theirs\n", [&] {
    return replace_note(n.root(), "Trip", "Notes", PAGE_A, agent_version::page_version("Mine\n"),
                        "Agent");
  });
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_TRUE(replaced->changed);
  EXPECT_TRUE(replaced->saved_as_new);
  EXPECT_NE(replaced->page_id, PAGE_A);
  EXPECT_EQ(replaced->before, "Mine\n");
  EXPECT_EQ(replaced->version, agent_version::page_version("Agent\n"));
  EXPECT_EQ(n.page(PAGE_A), "Theirs\n");
  EXPECT_EQ(n.page(replaced->page_id), "Agent\n");
}

}  // namespace
}  // namespace pelloria::agent_write
