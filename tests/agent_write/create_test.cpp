/*
 * Tests create_box and add_section, which need the workspace write lock held by the caller and
 * refuse before checking anything else without it. create_box validates its arguments before
 * making anything, writes box.json, then puts the box into a group and adds a first page to each
 * notes section. FailNthWrite fails one atomic write in that sequence to show that a later failure
 * keeps the box and names it, with its id, in the error. add_section follows the same pattern for
 * a single section.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "agent_write/agent_write_internal.hpp"
#include "base/fsx.hpp"
#include "notes/notes.hpp"
#include "support/workspace_fixture.hpp"
#include "workspace/workspace.hpp"
#include "write_lock/write_lock.hpp"

namespace pelloria::agent_write {
namespace {

using pelloria::testing::TempWorkspace;

// A workspace whose write lock this thread holds.
struct Locked {
  // ws is declared first, so the lock is taken on an existing workspace root and released before
  // the workspace goes away.
  TempWorkspace ws;
  write_lock::WriteLockGuard guard =
      write_lock::acquire_with_timeout(ws.root(), std::chrono::seconds(5)).value();
  const fs::path& root() const { return ws.root(); }
};

// Fails the n-th atomic file replacement of this thread (counting from 1) at its first step.
class FailNthWrite {
 public:
  // The hook counts only the create step of each atomic replacement and returns EIO on the n-th
  // one; returning 0 lets the step go ahead.
  explicit FailNthWrite(int n) {
    fsx::set_atomic_fault_for_testing([this, n](fsx::AtomicStep step) {
      if (step != fsx::AtomicStep::create) return 0;
      return ++seen_ == n ? EIO : 0;
    });
  }
  // Clears the hook so later writes run normally.
  ~FailNthWrite() { fsx::set_atomic_fault_for_testing(nullptr); }
  FailNthWrite(const FailNthWrite&) = delete;
  FailNthWrite& operator=(const FailNthWrite&) = delete;

 private:
  int seen_ = 0;
};

std::vector<workspace::BoxMeta> boxes(const fs::path& root) {
  return workspace::outline_readonly(root).value().boxes;
}

// On a read failure the error text becomes the only element, so a failed comparison shows why the
// read failed.
std::vector<std::string> page_ids(const fs::path& root, const std::string& box_id,
                                  const std::string& section_id) {
  std::vector<std::string> ids;
  auto readout = notes::read_section_notes_readonly(root, box_id, section_id);
  if (!readout) return {"error: " + readout.error()};
  for (const auto& page : readout->pages)
    ids.push_back(page.id);
  return ids;
}

// The OS text for EIO, as it appears at the end of the injected failure messages.
const std::string EIO_TEXT = fsx::os_error(EIO);

// The name is trimmed before use. The defaults are Tasks, Notes, Files and Links, in that order,
// with kinds tasks, notes, drop and links. Only the notes section gets a first page, with an empty
// body, and the outline lists the sections in the same order.
TEST(AgentCreateBox, DefaultSectionsInOrderWithTheFirstPage) {
  Locked l;
  auto made = create_box(l.root(), "  Garden \n", std::nullopt, std::nullopt);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->name, "Garden");
  EXPECT_EQ(made->requested_name, "Garden");
  EXPECT_FALSE(made->name_changed);
  EXPECT_FALSE(made->group);
  EXPECT_FALSE(made->group_created);

  ASSERT_EQ(made->sections.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Tasks", "tasks"}, {"Notes", "notes"}, {"Files", "drop"}, {"Links", "links"}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(made->sections[i].name, want[i].first);
    EXPECT_EQ(made->sections[i].kind, want[i].second);
    EXPECT_EQ(made->sections[i].first_page_id.has_value(), want[i].second == "notes") << i;
  }

  const CreatedSection& notes_section = made->sections[1];
  auto pages = notes::read_section_notes_readonly(l.root(), made->id, notes_section.id).value();
  ASSERT_EQ(pages.pages.size(), 1u);
  EXPECT_EQ(pages.pages[0].id, *notes_section.first_page_id);
  EXPECT_EQ(pages.pages[0].body, "");

  auto listed = boxes(l.root());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, made->id);
  EXPECT_FALSE(listed[0].group);
  ASSERT_EQ(listed[0].sections.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(listed[0].sections[i].id, made->sections[i].id);
}

// "ideas" collides with "Ideas" regardless of case, so it becomes "ideas 2". Each of the two notes
// sections gets exactly one page, and the tasks section gets none.
TEST(AgentCreateBox, GivenSectionsKeepTheirOrderAndEveryNotesSectionGetsAPage) {
  Locked l;
  auto made = create_box(
      l.root(), "Trip",
      std::vector<SectionSpec>{{"Ideas", "notes"}, {"Plan", "tasks"}, {"ideas", "notes"}},
      std::nullopt);
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ(made->sections.size(), 3u);
  EXPECT_EQ(made->sections[0].name, "Ideas");
  EXPECT_EQ(made->sections[1].name, "Plan");
  EXPECT_EQ(made->sections[2].name, "ideas 2");
  for (std::size_t i : {0u, 2u}) {
    ASSERT_TRUE(made->sections[i].first_page_id);
    EXPECT_EQ(page_ids(l.root(), made->id, made->sections[i].id),
              std::vector<std::string>{*made->sections[i].first_page_id});
  }
  EXPECT_FALSE(made->sections[1].first_page_id);
}

// 20 sections are accepted. 21 sections and an empty list are refused before anything is made,
// even when a new group is named, so no box folder and no groups.json appear.
TEST(AgentCreateBox, SectionCountLimits) {
  auto specs = [](std::size_t n) {
    std::vector<SectionSpec> out;
    for (std::size_t i = 1; i <= n; ++i)
      out.push_back({"S" + std::to_string(i), "tasks"});
    return out;
  };
  {
    Locked l;
    auto made = create_box(l.root(), "Twenty", specs(20), std::nullopt);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->sections.size(), 20u);
    EXPECT_EQ(made->sections.back().name, "S20");
  }
  struct Refused {
    std::size_t count;
    std::string message;
  };
  for (const Refused& c : std::vector<Refused>{
           {21, "too many sections: 21 (at most 20 per call)"},
           {0,
            "sections must not be empty: omit it for the default Tasks, Notes, Files and Links, "
            "or list at least one"},
       }) {
    Locked l;
    EXPECT_EQ(create_box(l.root(), "Box", specs(c.count), "New group").error(), c.message);
    EXPECT_TRUE(boxes(l.root()).empty());
    EXPECT_FALSE(l.ws.exists("Box"));
    EXPECT_FALSE(l.ws.exists("groups.json"));
  }
}

// The lock check comes first, so even an empty name with an empty section list reports only the
// missing lock.
TEST(AgentCreateBox, RefusalsBeforeAnythingIsMade) {
  {
    Locked l;
    EXPECT_EQ(create_box(l.root(), " \t\n ", std::nullopt, std::nullopt).error(),
              "box name is empty");
  }
  {
    Locked l;
    // 201 bytes is one over the group name limit.
    const std::string long_group(201, 'g');
    EXPECT_EQ(create_box(l.root(), "Box", std::nullopt, long_group).error(),
              "group name exceeds 200 UTF-8 bytes");
    EXPECT_TRUE(boxes(l.root()).empty());
    EXPECT_FALSE(l.ws.exists("Box"));
  }
  {
    // Without the write lock nothing is checked or made, whatever the arguments.
    TempWorkspace ws;
    EXPECT_EQ(create_box(ws.root(), "", std::vector<SectionSpec>{}, std::nullopt).error(),
              "internal error: the workspace write lock is not held");
    EXPECT_EQ(create_box(ws.root(), "Box", std::nullopt, std::nullopt).error(),
              "internal error: the workspace write lock is not held");
    EXPECT_FALSE(ws.exists("Box"));
  }
}

// A trimmed name that is already taken gets " 2" and sets name_changed, while requested_name keeps
// the trimmed form.
TEST(AgentCreateBox, ATakenNameGivesAnotherOne) {
  Locked l;
  ASSERT_TRUE(create_box(l.root(), "Plan", std::nullopt, std::nullopt));
  auto second = create_box(l.root(), " Plan ", std::nullopt, std::nullopt);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->name, "Plan 2");
  EXPECT_EQ(second->requested_name, "Plan");
  EXPECT_TRUE(second->name_changed);
}

// The group is matched after trimming and ignoring case. The box takes the stored spelling, and
// groups.json is not rewritten.
TEST(AgentCreateBox, GroupFoundByFoldedNameKeepsItsStoredSpelling) {
  Locked l;
  l.ws.write("groups.json", R"({"order":["Home","Side Projects"]})");
  auto made = create_box(l.root(), "Shed", std::nullopt, std::string("  SIDE projects\t"));
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->group, "Side Projects");
  EXPECT_FALSE(made->group_created);
  EXPECT_EQ(boxes(l.root())[0].group, "Side Projects");
  EXPECT_EQ(l.ws.read("groups.json"), R"({"order":["Home","Side Projects"]})");
}

// An unknown group is appended to the order, and groups.json is rewritten with two-space
// indentation.
TEST(AgentCreateBox, NewGroupIsCreatedWithTheTrimmedName) {
  Locked l;
  l.ws.write("groups.json", R"({"order":["Home"]})");
  auto made = create_box(l.root(), "Shed", std::nullopt, std::string(" Errands "));
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->group, "Errands");
  EXPECT_TRUE(made->group_created);
  EXPECT_EQ(boxes(l.root())[0].group, "Errands");
  EXPECT_EQ(l.ws.read("groups.json"), "{\n  \"order\": [\n    \"Home\",\n    \"Errands\"\n  ]\n}");
}

// A group made only of whitespace counts as none and creates no groups.json.
TEST(AgentCreateBox, BlankGroupMeansNone) {
  Locked l;
  auto made = create_box(l.root(), "Shed", std::nullopt, std::string(" \t "));
  ASSERT_TRUE(made) << made.error();
  EXPECT_FALSE(made->group);
  EXPECT_FALSE(made->group_created);
  EXPECT_FALSE(boxes(l.root())[0].group);
  EXPECT_FALSE(l.ws.exists("groups.json"));
}

// The error text create_box gives once box.json exists. It carries the box name and id so the
// caller can go on without creating a second box.
std::string box_created_but(const workspace::BoxMeta& box, const std::string& what) {
  return "the box \"" + box.name + "\" (id " + box.id + ") was created, but " + what +
         "; do not call create_box again \xE2\x80\x94 use add_section or the box id";
}

// failing_write counts create steps. With a group given, 2 is the write after box.json. 0 runs
// without a group and fails write 2, the notes page file. In every case one box with its four
// sections is left, outside any group.
TEST(AgentCreateBox, FailuresAfterTheBoxExistsNameItAndKeepIt) {
  struct Case {
    const char* what;
    bool existing_group;
    int failing_write;  // box.json is the first
    std::string inner;
  };
  const std::vector<Case> cases = {
      {"group creation", false, 2,
       "its group could not be created: cannot create metadata temp file: " + EIO_TEXT},
      {"group assignment", true, 2,
       "it could not be put into the group: cannot create metadata temp file: " + EIO_TEXT},
      // Without a group, the notes page file is the second write.
      {"first page", false, 0,
       "a first note page could not be added: cannot create note temp file: " + EIO_TEXT},
  };
  for (const Case& c : cases) {
    Locked l;
    if (c.existing_group) l.ws.write("groups.json", R"({"order":["Home"]})");
    std::optional<std::string> group;
    // "home" matches the existing "Home" only after case folding.
    if (c.failing_write != 0) group = c.existing_group ? "home" : "Errands";
    Result<CreatedBox> made;
    {
      FailNthWrite fault(c.failing_write == 0 ? 2 : c.failing_write);
      made = create_box(l.root(), "Shed", std::nullopt, group);
    }
    auto listed = boxes(l.root());
    ASSERT_EQ(listed.size(), 1u) << c.what;
    ASSERT_FALSE(made) << c.what;
    EXPECT_EQ(made.error(), box_created_but(listed[0], c.inner)) << c.what;
    EXPECT_EQ(listed[0].sections.size(), 4u) << c.what;
    EXPECT_FALSE(listed[0].group) << c.what;
  }
}

// Write 4 is the second section's page file, so the first section keeps its page while the call
// still fails.
TEST(AgentCreateBox, EarlierFirstPagesStayWhenALaterOneFails) {
  Locked l;
  Result<CreatedBox> made;
  {
    // box.json, then the first section's page file and index, then the second's page file.
    FailNthWrite fault(4);
    made = create_box(l.root(), "Two", std::vector<SectionSpec>{{"A", "notes"}, {"B", "notes"}},
                      std::nullopt);
  }
  ASSERT_FALSE(made);
  auto listed = boxes(l.root());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(made.error(),
            box_created_but(listed[0],
                            "a first note page could not be added: cannot create note "
                            "temp file: " +
                                EIO_TEXT));
  EXPECT_EQ(page_ids(l.root(), listed[0].id, listed[0].sections[0].id).size(), 1u);
}

// The box is found from " garden " after trimming. "Ideas" is already used by a tasks section, so
// the new notes section becomes "Ideas 2" and is appended last.
TEST(AgentAddSection, NotesSectionGetsItsFirstPage) {
  Locked l;
  l.ws.box("garden", "box-1", "Garden", {{"s-1", "Ideas", "tasks"}});
  auto added = add_section(l.root(), " garden ", " Ideas ", "notes");
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(added->box_id, "box-1");
  EXPECT_EQ(added->box_name, "Garden");
  EXPECT_EQ(added->section.name, "Ideas 2");
  EXPECT_EQ(added->section.kind, "notes");
  ASSERT_TRUE(added->section.first_page_id);
  EXPECT_EQ(page_ids(l.root(), "box-1", added->section.id),
            std::vector<std::string>{*added->section.first_page_id});
  auto listed = boxes(l.root());
  ASSERT_EQ(listed[0].sections.size(), 2u);
  EXPECT_EQ(listed[0].sections[1].id, added->section.id);
}

// A drop section gets a folder with its name inside the box folder, and no first page.
TEST(AgentAddSection, FilesSectionHasNoFirstPage) {
  Locked l;
  l.ws.box("garden", "box-1", "Garden");
  auto added = add_section(l.root(), "box-1", "Photos", "drop");
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(added->section.kind, "drop");
  EXPECT_FALSE(added->section.first_page_id);
  EXPECT_TRUE(fs::is_directory(l.root() / "garden" / "Photos"));
}

// An archived box, a box.json that does not parse, and an unknown name are each refused with a
// message saying what to do. The archived box's file and folder are left as they were.
TEST(AgentAddSection, Refusals) {
  Locked l;
  l.ws.box("old", "box-old", "Old");
  l.ws.write("old/box.json", R"({"id":"box-old","name":"Old","archived":true,"sections":[]})");
  l.ws.write("broken/box.json", "{");
  struct Case {
    std::string box;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"Old", "box \"Old\" is archived; restore it in the app before adding to it"},
      {"broken", "box \"broken\" is unreadable (its box.json is damaged); fix it in the app first"},
      {"Nope",
       "no box named \"Nope\"; call list_boxes to see the boxes (archived ones need "
       "include_archived = true)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(add_section(l.root(), c.box, "Ideas", "notes").error(), c.message) << c.box;
  }
  EXPECT_EQ(l.ws.read("old/box.json"),
            R"({"id":"box-old","name":"Old","archived":true,"sections":[]})");
  EXPECT_FALSE(l.ws.exists("old/Ideas"));
}

// Without the lock, the box is left with no sections.
TEST(AgentAddSection, RefusedWithoutTheWriteLock) {
  TempWorkspace ws;
  ws.box("garden", "box-1", "Garden");
  EXPECT_EQ(add_section(ws.root(), "Garden", "Ideas", "notes").error(),
            "internal error: the workspace write lock is not held");
  EXPECT_TRUE(boxes(ws.root())[0].sections.empty());
}

// The page fails after the section is saved, so the error names the new section and its id, and
// the outline still lists it.
TEST(AgentAddSection, SectionStaysWhenItsFirstPageFails) {
  Locked l;
  l.ws.box("garden", "box-1", "Garden");
  Result<AddedSection> added;
  {
    FailNthWrite fault(2);  // box.json, then the page file
    added = add_section(l.root(), "Garden", "Ideas", "notes");
  }
  auto listed = boxes(l.root());
  ASSERT_EQ(listed[0].sections.size(), 1u);
  const workspace::Section& made = listed[0].sections[0];
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "the section \"Ideas\" (id " + made.id +
                               ") was created, but a first note page could not be added: cannot "
                               "create note temp file: " +
                               EIO_TEXT);
}

}  // namespace
}  // namespace pelloria::agent_write
