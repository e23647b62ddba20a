/*
 * Shared setup for the delete tests: `SetUp` builds two boxes through the fixture workspace, fills
 * the "Home" sections through the task, note and link stores, and only then takes the write lock.
 * The small readers (`stored_tasks`, `pages`, `link_ids`, `section_names`) re-read the stores
 * after each delete, so a test compares what is on disk rather than what the delete returned. The
 * token helpers (`task_token`, `section_version`, `box_version`) compute the version a delete must
 * be given from the current files, so a test reads a token first and then edits the files to make
 * that token stale. `tid` and `item` give each task a fixed id derived from its one-letter text,
 * and `shape` turns a tree back into a string for one-line comparisons.
 */
#pragma once
// A workspace with one box of each section kind, filled through the stores, and the write lock
// held: the setting of the delete and restore tests. Deletes go to the test's own Trash.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "agent_write/agent_write_internal.hpp"
#include "support/workspace_fixture.hpp"
#include "write_lock/write_lock.hpp"
#include "writer/trasher.hpp"

namespace pelloria::agent_write::delete_testing {

inline constexpr char P1[] = "aaaaaaaa-0000-4000-8000-000000000001";
inline constexpr char P2[] = "aaaaaaaa-0000-4000-8000-000000000002";
inline constexpr char L1[] = "bbbbbbbb-0000-4000-8000-000000000001";
inline constexpr char L2[] = "bbbbbbbb-0000-4000-8000-000000000002";

// The id of the task named by one letter: task ids are UUIDs.
inline std::string tid(std::string_view letter) {
  // Formats the first character's code as two lowercase hex digits in the last two places of the
  // id; for example "C" is 0x43, giving an id ending in "43". Only the first letter counts, and an
  // empty view is not allowed because `front()` needs one character.
  return fmt::format("00000000-0000-4000-8000-0000000000{:02x}", letter.front());
}

// The task's text is its letter and its id is `tid(letter)`, so `find_task(list, tid("C"))` finds
// the task whose text is "C".
inline tasks::TaskItem item(std::string letter, std::vector<tasks::TaskItem> subtasks = {}) {
  tasks::TaskItem t;
  t.id = tid(letter);
  t.text = std::move(letter);
  t.subtasks = std::move(subtasks);
  return t;
}

// "A[C,D],B": texts with their subtasks.
inline std::string shape(const std::vector<tasks::TaskItem>& list) {
  std::string out;
  for (const auto& t : list) {
    if (!out.empty()) out += ",";
    out += t.text;
    // Recurses into the subtasks, so a tree of any depth fits in one string, e.g. "A[C[E],D],B".
    if (!t.subtasks.empty()) out += "[" + shape(t.subtasks) + "]";
  }
  return out;
}

class DeleteFixture : public ::testing::Test {
 protected:
  // Each `ASSERT_TRUE` in the helpers below stops only the helper that fails, not `SetUp`, so
  // later steps still run and every failure is reported.
  void SetUp() override {
    ws.box("Home", "box-1", "Home",
           {{"sec-t", "Tasks", "tasks"},
            {"sec-n", "Notes", "notes"},
            {"sec-l", "Links", "links"},
            {"sec-f", "Files", "drop"}});
    ws.box("Solo", "box-2", "Solo", {{"sec-s", "Only", "tasks"}});
    // The tree is A[C[E],D],B: C has one subtask and is A's first child, and B is the second
    // top-level task. The delete tests check these counts and positions.
    save_tasks({item("A", {item("C", {item("E")}), item("D")}), item("B")});
    ws.mkdir("Home/Notes");
    add_page(P2, "Second page");
    // P1 is added after P2, and its body starts with blank lines and a padded first line, so the
    // page label must skip lines that are only whitespace and trim the one it keeps.
    add_page(P1, "\n   \n  First line of the page  \nmore");
    add_link(L1, "https://example.com/one", "Example");
    // A title of only blanks, used to show that a link is then labelled by its address.
    add_link(L2, "https://example.com/two", "  ");
    ws.write("Home/Files/a.txt", "a");
    ws.write("Home/Files/b.txt", "b");
    // The lock is taken after all store writes. It is kept in an optional so a test can drop it
    // with `guard_.reset()` to check that deletes refuse without it.
    auto guard = write_lock::acquire_with_timeout(ws.root(), std::chrono::milliseconds(5000));
    ASSERT_TRUE(guard.has_value()) << guard.error();
    guard_.emplace(std::move(*guard));
  }

  void save_tasks(std::vector<tasks::TaskItem> list, const std::string& section = "sec-t") {
    auto saved = tasks::save_section_tasks(ws.root(), "box-1", section, std::move(list));
    ASSERT_TRUE(saved.has_value()) << saved.error();
  }
  std::vector<tasks::TaskItem> stored_tasks() {
    auto read = tasks::read_section_tasks_readonly(ws.root(), "box-1", "sec-t");
    EXPECT_TRUE(read.has_value()) << read.error();
    // On a read failure the test is marked failed but gets an empty list, so later comparisons
    // still run.
    return read ? read->tasks : std::vector<tasks::TaskItem>{};
  }
  std::string task_token(const std::string& letter) {
    const auto list = stored_tasks();
    const auto* t = find_task(list, tid(letter));
    EXPECT_NE(t, nullptr) << letter;
    // Gives an empty token when the task is missing. The `EXPECT_NE` above has already recorded
    // that as a failure.
    return t ? agent_version::task_version(*t) : "";
  }

  void add_page(const std::string& id, const std::string& body) {
    auto made = notes::create_note_page(ws.root(), "box-1", "sec-n", id, body);
    ASSERT_TRUE(made.has_value()) << made.error();
  }
  std::vector<notes::NotePageReadout> pages() {
    auto read = notes::read_section_notes_readonly(ws.root(), "box-1", "sec-n");
    EXPECT_TRUE(read.has_value()) << read.error();
    return read ? read->pages : std::vector<notes::NotePageReadout>{};
  }
  std::string page_ids() {
    std::string out;
    for (const auto& p : pages())
      out += (out.empty() ? "" : ",") + p.id;
    return out;
  }

  void add_link(const std::string& id, const std::string& url, const std::string& title) {
    auto made = links::add_section_link(ws.root(), "box-1", "sec-l", id, url, title);
    ASSERT_TRUE(made.has_value()) << made.error();
  }
  std::string link_ids() {
    auto read = links::load_section_links(ws.root(), "box-1", "sec-l");
    EXPECT_TRUE(read.has_value()) << read.error();
    std::string out;
    if (read) {
      for (const auto& l : *read)
        out += (out.empty() ? "" : ",") + l.id;
    }
    return out;
  }

  workspace::BoxMeta box_meta(const std::string& id) {
    auto outline = workspace::outline_readonly(ws.root());
    EXPECT_TRUE(outline.has_value());
    // Boxes are matched by id, not by folder or name.
    for (const auto& b : outline->boxes) {
      if (b.id == id) return b;
    }
    ADD_FAILURE() << "no box " << id;
    // When no box has the id, the test is marked failed and the helper returns an empty `BoxMeta`,
    // so `section_names` and the token helpers see no sections.
    return {};
  }
  std::string section_names(const std::string& box_id) {
    std::string out;
    for (const auto& s : box_meta(box_id).sections)
      out += (out.empty() ? "" : ",") + s.name;
    return out;
  }
  std::string section_version(const std::string& box_id, const std::string& section_id) {
    const auto box = box_meta(box_id);
    for (const auto& s : box.sections) {
      // The token is computed from a freshly read outline, so it reflects the files as they are at
      // the moment of the call.
      if (s.id == section_id) return section_token(ws.root(), box, s);
    }
    ADD_FAILURE() << "no section " << section_id;
    return {};
  }
  std::string box_version(const std::string& box_id) {
    return box_token(ws.root(), box_meta(box_id));
  }

  void archive(const std::string& folder) {
    std::string doc = ws.read(folder + "/box.json");
    // This edits the raw text, so it needs the exact spelling `"archived":false` (16 characters)
    // with no spaces. If the text is absent, `find` returns npos and `std::string::replace` throws
    // `std::out_of_range`.
    doc.replace(doc.find("\"archived\":false"), 16, "\"archived\":true");
    ws.write(folder + "/box.json", doc);
  }

  testing::TempWorkspace ws;
  std::optional<write_lock::WriteLockGuard> guard_;
  // This is the mover that the note-page, section and box deletes receive. Tests pass their own
  // `Mover` lambdas instead when they need a move to fail or to leave the path in place.
  Mover trash = writer::Trasher::system();
};

}  // namespace pelloria::agent_write::delete_testing
