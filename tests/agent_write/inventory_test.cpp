/*
 * Checks how `section_inventory` lists the members of each section kind, how `section_token` and
 * `box_token` are derived from those lists, which file changes alter the tokens, and how
 * `count_section` adds inventories into `ContentCounts`. `SetUp` writes one box with eight
 * sections as raw files, including a legacy task file, a links file that cannot be read, a
 * captions file and a legacy notes file. Each test then reads the outline with `box()`, takes a
 * token, edits the files and compares a freshly computed token with the earlier one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent_write/agent_write_internal.hpp"
#include "support/workspace_fixture.hpp"
#include "workspace/outline.hpp"

namespace pelloria::agent_write {
namespace {

using agent_version::SectionInventory;
using Names = std::vector<std::string>;

constexpr char TASK_A[] = "11111111-1111-4111-8111-111111111111";
constexpr char TASK_A1[] = "22222222-2222-4222-8222-222222222222";
constexpr char TASK_B[] = "33333333-3333-4333-8333-333333333333";
constexpr char PAGE_1[] = "44444444-4444-4444-8444-444444444444";
constexpr char PAGE_2[] = "55555555-5555-4555-8555-555555555555";

// `subtasks` is raw JSON pasted into the array, so nested calls build a tree.
std::string task_json(const std::string& id, const std::string& text,
                      const std::string& subtasks = "") {
  return R"({"id":")" + id + R"(","text":")" + text +
         R"(","done":false,"note":"","photoNames":[],"subtasks":[)" + subtasks + "]}";
}

class Inventory : public ::testing::Test {
 protected:
  void SetUp() override {
    ws.box("Home", "box-1", "Home",
           {{"s-tasks", "Tasks", "tasks"},
            {"s-legacy", "Old", "tasks"},
            {"s-empty", "Empty", "tasks"},
            {"s-links", "Links", "links"},
            {"s-bad", "Bad", "links"},
            {"s-files", "Files", "drop"},
            {"s-notes", "Notes", "notes"},
            {"s-journal", "Journal", "notes"}});
    ws.write("Home/Tasks.json", "[" + task_json(TASK_A, "A", task_json(TASK_A1, "A1")) + "," +
                                    task_json(TASK_B, "B") + "]");
    // Two checkbox lines and one plain line, which the inventory turns into two members.
    ws.write("Home/Old.md", "- [ ] first\n- [x] second\nnot a task\n");
    ws.write(
        "Home/Links.json",
        R"([{"id":"l2","url":"https://b.example"},{"id":"l1","url":"https://a.example","title":"A"}])");
    // The entry has no id, which makes the whole section unreadable.
    ws.write("Home/Bad.json", R"([{"url":"https://no-id.example"}])");
    ws.write("Home/Files/b.txt", "b");
    ws.write("Home/Files/a.txt", "a");
    // A captions file sits beside the files but is not one of them.
    ws.write("Home/Files/.captions.json", R"({"a.txt":"first"})");
    // Only PAGE_2 carries an `updatedAt` field, and the list puts it first.
    ws.write("Home/Notes/pages.json", std::string(R"([{"id":")") + PAGE_2 +
                                          R"(","updatedAt":"2026-01-02T03:04:05Z"},{"id":")" +
                                          PAGE_1 + R"("}])");
    ws.write(std::string("Home/Notes/") + PAGE_1 + ".md", "# One");
    ws.write(std::string("Home/Notes/") + PAGE_2 + ".md", "# Two");
    // A notes section stored as a single markdown file, the legacy format.
    ws.write("Home/Journal.md", "# Old notes\nin one file\n");
  }

  workspace::BoxMeta box() {
    auto outline = workspace::outline_readonly(ws.root());
    EXPECT_TRUE(outline.has_value()) << outline.error();
    EXPECT_EQ(outline->boxes.size(), 1u);
    // `at(0)` throws if the outline has no boxes, so a missing box ends the test instead of being
    // read.
    return outline->boxes.at(0);
  }

  const workspace::Section& section(const workspace::BoxMeta& b, const std::string& id) {
    for (const auto& s : b.sections) {
      if (s.id == id) return s;
    }
    ADD_FAILURE() << "no section " << id;
    // After recording the failure it returns the first section, so `b` must have at least one
    // section. The reference points into `b`, so `b` must outlive it.
    return b.sections.front();
  }

  testing::TempWorkspace ws;
};

TEST_F(Inventory, MembersOfEachKind) {
  const workspace::BoxMeta b = box();
  const SectionInventory tasks = section_inventory(ws.root(), b, section(b, "s-tasks"));
  EXPECT_EQ(tasks.id, "s-tasks");
  EXPECT_EQ(tasks.kind, "tasks");
  EXPECT_EQ(tasks.name, "Tasks");
  // Task ids are listed depth-first: A, then its subtask A1, then B.
  EXPECT_EQ(tasks.members, (Names{TASK_A, TASK_A1, TASK_B}));

  EXPECT_EQ(section_inventory(ws.root(), b, section(b, "s-empty")).members, Names{});
  EXPECT_EQ(section_inventory(ws.root(), b, section(b, "s-links")).members, (Names{"l2", "l1"}));
  // Unreadable gives no list at all (nullopt), which is not the same as an empty one.
  EXPECT_EQ(section_inventory(ws.root(), b, section(b, "s-bad")).members, std::nullopt);
  EXPECT_EQ(section_inventory(ws.root(), b, section(b, "s-files")).members,
            (Names{"a.txt", "b.txt"}));
  EXPECT_EQ(section_inventory(ws.root(), b, section(b, "s-notes")).members,
            (Names{PAGE_2, PAGE_1}));
  // A legacy notes file counts as one member with the id "legacy".
  EXPECT_EQ(section_inventory(ws.root(), b, section(b, "s-journal")).members, Names{"legacy"});
  const auto legacy = section_inventory(ws.root(), b, section(b, "s-legacy")).members;
  ASSERT_TRUE(legacy.has_value());
  // Only the count is checked, not the ids given to the legacy tasks.
  EXPECT_EQ(legacy->size(), 2u);
}

TEST_F(Inventory, TokensAgreeOverUnchangedFiles) {
  const workspace::BoxMeta b = box();
  for (const workspace::Section& s : b.sections) {
    // The token depends only on the files, not on which outline read they come from.
    EXPECT_EQ(section_token(ws.root(), b, s), section_token(ws.root(), box(), s)) << s.id;
    EXPECT_EQ(section_token(ws.root(), b, s),
              agent_version::section_version(section_inventory(ws.root(), b, s)));
  }
  EXPECT_EQ(box_token(ws.root(), b), box_token(ws.root(), box()));
}

TEST_F(Inventory, FileRenameChangesTokensCaptionDoesNot) {
  const workspace::BoxMeta b = box();
  const workspace::Section& files = section(b, "s-files");
  const std::string section_before = section_token(ws.root(), b, files);
  const std::string box_before = box_token(ws.root(), b);

  ws.write("Home/Files/.captions.json", R"({"a.txt":"changed","b.txt":"new"})");
  // Changing captions leaves both tokens as they were.
  EXPECT_EQ(section_token(ws.root(), b, files), section_before);
  EXPECT_EQ(box_token(ws.root(), b), box_before);

  std::filesystem::rename(ws.root() / "Home/Files/b.txt", ws.root() / "Home/Files/c.txt");
  // A rename changes a member name, so the section token changes, and so does the box token built
  // from it.
  EXPECT_NE(section_token(ws.root(), b, files), section_before);
  EXPECT_NE(box_token(ws.root(), b), box_before);
}

TEST_F(Inventory, TaskTextEditKeepsSectionTokenNewTaskChangesIt) {
  const workspace::BoxMeta b = box();
  const workspace::Section& tasks = section(b, "s-tasks");
  const std::string before = section_token(ws.root(), b, tasks);
  // B now comes first and two texts are edited, yet the token below is unchanged: neither text nor
  // top-level order counts.
  ws.write("Home/Tasks.json", "[" + task_json(TASK_B, "B edited") + "," +
                                  task_json(TASK_A, "A", task_json(TASK_A1, "A1 edited")) + "]");
  EXPECT_EQ(section_token(ws.root(), b, tasks), before);
  ws.write("Home/Tasks.json", "[" + task_json(TASK_B, "B") + "]");
  // Removing A and A1 changes the member list and so the token.
  EXPECT_NE(section_token(ws.root(), b, tasks), before);
}

TEST_F(Inventory, PageEditKeepsSectionTokenNewPageChangesIt) {
  const workspace::BoxMeta b = box();
  const workspace::Section& notes = section(b, "s-notes");
  const std::string before = section_token(ws.root(), b, notes);
  ws.write(std::string("Home/Notes/") + PAGE_1 + ".md", "# One, edited");
  EXPECT_EQ(section_token(ws.root(), b, notes), before);
  // A page file that pages.json does not list is still taken in as a member, which changes the
  // token.
  ws.write("Home/Notes/66666666-6666-4666-8666-666666666666.md", "# Three");  // adopted orphan
  EXPECT_NE(section_token(ws.root(), b, notes), before);
}

TEST_F(Inventory, UnreadableSectionTokenChangesWhenRepaired) {
  const workspace::BoxMeta b = box();
  const workspace::Section& bad = section(b, "s-bad");
  const std::string before = section_token(ws.root(), b, bad);
  ws.write("Home/Bad.json", "[]");
  EXPECT_NE(section_token(ws.root(), b, bad), before);
  EXPECT_EQ(section_token(ws.root(), b, bad),
            agent_version::section_version(SectionInventory{"s-bad", "links", "Bad", Names{}}));
}

TEST_F(Inventory, BoxTokenMatchesItsParts) {
  ws.write("Home/box.json",
           R"({"id":"box-1","name":"Home","group":"Work","archived":true,"sections":[)"
           R"({"id":"s-files","name":"Files","type":"drop","hidden":true},)"
           R"({"id":"s-tasks","name":"Tasks","type":"tasks"}],)"
           R"("defaultSectionIDs":{"tasks":"s-tasks"}})");
  const workspace::BoxMeta b = box();
  ASSERT_EQ(b.sections.size(), 2u);
  // The inventories are given with tasks first, although box.json lists files first.
  EXPECT_EQ(box_token(ws.root(), b),
            agent_version::box_version(
                "box-1", "Home", std::string("Work"), true,
                {SectionInventory{"s-tasks", "tasks", "Tasks", Names{TASK_A, TASK_A1, TASK_B}},
                 SectionInventory{"s-files", "drop", "Files", Names{"a.txt", "b.txt"}}}));
  const std::string token = box_token(ws.root(), b);
  // Section order, hidden flags and defaults are not part of the token.
  ws.write("Home/box.json",
           R"({"id":"box-1","name":"Home","group":"Work","archived":true,"sections":[)"
           R"({"id":"s-tasks","name":"Tasks","type":"tasks"},)"
           R"({"id":"s-files","name":"Files","type":"drop"}]})");
  // The rewritten box.json has the sections in a different order, no hidden flag and no defaults,
  // and the token is unchanged.
  EXPECT_EQ(box_token(ws.root(), box()), token);
}

TEST_F(Inventory, CountSection) {
  const workspace::BoxMeta b = box();
  ContentCounts totals;
  for (const workspace::Section& s : b.sections) {
    // Each section adds to the same totals. The unreadable links section adds one to
    // `unreadable_sections`.
    count_section(totals, section_inventory(ws.root(), b, s));
  }
  ContentCounts want;
  want.tasks = 5;       // A, A1, B and the two legacy tasks
  want.note_pages = 3;  // two pages and the legacy one
  want.links = 2;
  // a.txt and b.txt; the captions file is not counted.
  want.files = 2;
  want.unreadable_sections = 1;
  EXPECT_EQ(totals, want);
}

}  // namespace
}  // namespace pelloria::agent_write
