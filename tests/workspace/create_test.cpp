/*
 * Checks how boxes and sections are created in a workspace and how failures leave the disk as it
 * was. Each test builds a TempWorkspace, calls create_box_with_sections or create_section, and
 * compares the returned record, the error text, the folder listing and the exact box.json text.
 * That text is written with sorted keys and a two-space indent. AtomicFault makes one step of
 * fsx's atomic file replace return an errno. This shows that a failed metadata write leaves no
 * folders behind. A forked child covers the poisoned mutation lock, since poisoning cannot be
 * undone in the process.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/fsx.hpp"
#include "base/uuid.hpp"
#include "support/workspace_fixture.hpp"
#include "workspace/workspace.hpp"

namespace pelloria::workspace {
namespace {

using pelloria::testing::TempWorkspace;
using List = std::vector<std::string>;

// Sorted so listings compare the same whatever order the directory gives.
List names_in(const fs::path& dir) {
  List names;
  for (const auto& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Formats a double the way the metadata writer does, so the expected createdAt text can be
// rebuilt.
std::string number(double d) {
  std::string out;
  json::write_double(out, d);
  return out;
}

struct AtomicFault {
  // The injected function returns err only at the chosen step and 0 at every other step; the
  // destructor removes it, so the fault lasts only for this object's scope.
  explicit AtomicFault(fsx::AtomicStep at, int err) {
    fsx::set_atomic_fault_for_testing(
        [at, err](fsx::AtomicStep step) { return step == at ? err : 0; });
  }
  ~AtomicFault() { fsx::set_atomic_fault_for_testing(nullptr); }
};

TEST(CreateBox, WritesFolderDocumentAndFilesFolders) {
  TempWorkspace ws;
  // Surrounding spaces are trimmed from the box name.
  auto created = create_box_with_sections(
      ws.root(), "  Plan ",
      {{"tasks", "Tasks"}, {"notes", "Notes"}, {"drop", "Files"}, {"links", "Links"}});
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->name, "Plan");
  EXPECT_EQ(names_in(ws.root()), List{"Plan"});
  // Of these kinds, only the drop section gets a folder.
  EXPECT_EQ(names_in(ws.root() / "Plan"), (List{"Files", "box.json"}));
  const auto& s = created->sections;
  ASSERT_EQ(s.size(), 4u);
  // Taken from the last section; each earlier section is one less, so section 0 is t - 3.
  double t = *s[3].created_at;
  // Doubled braces in fmt format strings produce literal braces.
  std::string expected = fmt::format(
      "{{\n  \"archived\": false,\n  \"id\": \"{}\",\n  \"name\": \"Plan\",\n  \"sections\": [\n",
      created->id);
  const char* kinds[] = {"tasks", "notes", "drop", "links"};
  const char* names[] = {"Tasks", "Notes", "Files", "Links"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(s[i].created_at, t - static_cast<double>(3 - i));
    EXPECT_EQ(s[i].kind, kinds[i]);
    EXPECT_EQ(s[i].name, names[i]);
    EXPECT_FALSE(s[i].hidden);
    EXPECT_TRUE(uuid::is_uuid(s[i].id));
    expected += fmt::format(
        "    {{\n      \"createdAt\": {},\n      \"id\": \"{}\",\n      \"name\": \"{}\",\n"
        "      \"type\": \"{}\"\n    }}{}\n",
        number(*s[i].created_at), s[i].id, names[i], kinds[i], i < 3 ? "," : "");
  }
  expected += "  ],\n  \"version\": 3\n}";
  EXPECT_EQ(ws.read("Plan/box.json"), expected);
  // The id is already in canonical hyphenated form: parsing it and formatting it again gives the
  // same text.
  EXPECT_EQ(created->id, uuid::hyphenated(*uuid::parse(created->id)));

  // The new box shows up in the read-only outline with all four sections.
  auto outline = outline_readonly(ws.root());
  ASSERT_TRUE(outline);
  ASSERT_EQ(outline->boxes.size(), 1u);
  EXPECT_EQ(outline->boxes[0].id, created->id);
  EXPECT_EQ(outline->boxes[0].sections.size(), 4u);
}

TEST(CreateBox, NamesAreAllocated) {
  TempWorkspace ws;
  // An existing file, used to show that a box name can clash with a file.
  ws.write("notes.txt", "");
  auto first = create_box_with_sections(ws.root(), "Plan", {{"notes", "Notes"}});
  auto second = create_box_with_sections(ws.root(), "plan", {{"notes", "Notes"}});
  auto inbox = create_box_with_sections(ws.root(), "Inbox", {{"notes", ""}});
  auto file = create_box_with_sections(ws.root(), "Notes.txt", {{"tasks", ""}});
  auto unnamed = create_box_with_sections(ws.root(), " \t", {{"links", ""}});
  ASSERT_TRUE(first && second && inbox && file && unnamed);
  EXPECT_EQ(first->name, "Plan");
  // The clash check ignores case, so "plan" after "Plan" becomes "plan 2".
  EXPECT_EQ(second->name, "plan 2");
  EXPECT_NE(first->id, second->id);
  // "Inbox" is taken even though no such folder exists here.
  EXPECT_EQ(inbox->name, "Inbox 2");
  EXPECT_EQ(inbox->sections[0].name, "Notes");
  // Clashes with notes.txt regardless of case.
  EXPECT_EQ(file->name, "Notes.txt 2");
  // A blank name gets the default box name, and an empty section name gets the default for its
  // kind.
  EXPECT_EQ(unnamed->name, "Новая коробка");
  EXPECT_EQ(unnamed->sections[0].name, "Links");

  auto dup = create_box_with_sections(ws.root(), "Dup",
                                      {{"notes", "Notes"},
                                       {"notes", "notes"},
                                       {"tasks", "Plan"},
                                       {"notes", "Plan"},
                                       {"links", "box"}});
  ASSERT_TRUE(dup);
  List got;
  for (const auto& s : dup->sections)
    got.push_back(s.name);
  // Section names must be unique within the box regardless of case, "box" is taken too, and a
  // section may share the box's own name.
  EXPECT_EQ(got, (List{"Notes", "notes 2", "Plan", "Plan 2", "box 2"}));
}

TEST(CreateBox, RefusalsChangeNothing) {
  TempWorkspace ws;
  struct Case {
    std::string name;
    std::vector<SectionRequest> sections;
    std::string message;
  };
  // The ".." case has no sections, yet it reports the name error, so the name is checked before
  // the section count.
  const Case cases[] = {
      {"..", {}, "box name cannot be . or .."},
      {"Plan", {}, "a box needs at least one section"},
      {"Plan", {{"files", "F"}}, "unsupported section type: files"},
      {"Plan",
       {{"tasks", "T"}, {"notes", "a/b"}},
       "section name contains an unsafe path character"},
      {"a:b", {{"tasks", "T"}}, "box name contains an unsafe path character"},
  };
  for (const auto& c : cases) {
    auto created = create_box_with_sections(ws.root(), c.name, c.sections);
    ASSERT_FALSE(created) << c.name;
    EXPECT_EQ(created.error(), c.message);
  }
  // Every refusal leaves the root empty.
  EXPECT_EQ(names_in(ws.root()), List{});
}

TEST(CreateBox, MakesAMissingRoot) {
  TempWorkspace ws;
  fs::path root = ws.base() / "new" / "deep" / "ws";
  auto created = create_box_with_sections(root, "Plan", {{"drop", "Files"}});
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(fs::is_regular_file(root / "Plan" / "box.json"));
  EXPECT_TRUE(fs::is_directory(root / "Plan" / "Files"));
}

TEST(CreateBox, UnusableRoot) {
  TempWorkspace ws;
  ws.write("file", "");
  fs::create_directory_symlink(ws.root(), ws.base() / "link");
  // A regular file and a symlink to a directory are both refused as the root.
  EXPECT_EQ(create_box_with_sections(ws.root() / "file", "P", {{"tasks", ""}}).error(),
            "workspace is not a safe directory");
  EXPECT_EQ(create_box_with_sections(ws.base() / "link", "P", {{"tasks", ""}}).error(),
            "workspace is not a safe directory");
  EXPECT_EQ(create_box_with_sections(ws.root() / "file" / "sub", "P", {{"tasks", ""}}).error(),
            "cannot inspect workspace: Not a directory (os error 20)");
  // root ignores permission bits, so the locked-folder case can only fail for another user.
  if (geteuid() != 0) {
    fs::path locked = ws.base() / "locked";
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(create_box_with_sections(locked / "a" / "b", "P", {{"tasks", ""}}).error(),
              "cannot create workspace directory: Permission denied (os error 13)");
  }
  // Only the file made by the test remains.
  EXPECT_EQ(names_in(ws.root()), List{"file"});
}

TEST(CreateBox, FailedDocumentWriteRemovesTheFolders) {
  TempWorkspace ws;
  {
    AtomicFault fault(fsx::AtomicStep::rename, EIO);
    auto created =
        create_box_with_sections(ws.root(), "Plan", {{"drop", "A"}, {"tasks", "T"}, {"drop", "B"}});
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), "cannot replace box metadata: Input/output error (os error 5)");
  }
  // After the rename fails, the folders already made are removed and the root is left empty.
  EXPECT_EQ(names_in(ws.root()), List{});
}

TEST(PrepareSectionDirectory, Cases) {
  TempWorkspace ws;
  ws.mkdir("dir");
  ws.write("file", "");
  ws.symlink("link", ws.root() / "dir");
  // true means the call created the folder; false means a plain folder already existed.
  EXPECT_EQ(prepare_section_directory(ws.root() / "dir").value(), false);
  EXPECT_EQ(prepare_section_directory(ws.root() / "new").value(), true);
  EXPECT_TRUE(fs::is_directory(ws.root() / "new"));
  EXPECT_EQ(prepare_section_directory(ws.root() / "file").error(),
            "section path is not a safe directory");
  EXPECT_EQ(prepare_section_directory(ws.root() / "link").error(),
            "section path is not a safe directory");
  // Missing parents are not created.
  EXPECT_EQ(prepare_section_directory(ws.root() / "a" / "b").error(),
            "cannot create section directory: No such file or directory (os error 2)");
  EXPECT_EQ(prepare_section_directory(ws.root() / "file" / "b").error(),
            "cannot inspect section path: Not a directory (os error 20)");

  ws.write("new/keep", "");
  // A folder with contents is left in place even when it was created.
  rollback_empty_directory(ws.root() / "new", true);
  EXPECT_TRUE(ws.exists("new/keep"));
  // With false, even an empty folder is kept.
  rollback_empty_directory(ws.root() / "dir", false);
  EXPECT_TRUE(ws.exists("dir"));
}

TEST(CreateSection, AppendsAndKeepsOtherKeys) {
  TempWorkspace ws;
  ws.write(
      "B/box.json",
      R"({"id":"box-1","name":"B","colour":{"r":1},"sections":[{"id":"s1","name":"Ideas","type":"tasks","x":1}]})");
  ws.write("B/Report", "");
  // The file named Report clashes, so the trimmed name becomes "Report 2" and its folder is made.
  auto notes = create_section(ws.root(), "box-1", "notes", " Report ");
  ASSERT_TRUE(notes) << notes.error();
  EXPECT_EQ(notes->name, "Report 2");
  EXPECT_EQ(notes->kind, "notes");
  EXPECT_TRUE(fs::is_directory(ws.root() / "B" / "Report 2"));
  // No section is named Report yet, so the tasks section takes the name even with the file
  // present.
  auto tasks = create_section(ws.root(), "box-1", "tasks", "Report");
  ASSERT_TRUE(tasks);
  EXPECT_EQ(tasks->name, "Report");
  // Clashes with the existing section "Ideas" regardless of case.
  auto links = create_section(ws.root(), "box-1", "links", "ideas");
  ASSERT_TRUE(links);
  EXPECT_EQ(links->name, "ideas 2");
  EXPECT_EQ(names_in(ws.root() / "B"), (List{"Report", "Report 2", "box.json"}));
  // Unknown keys such as colour and x are kept, keys come out sorted, new sections are appended in
  // call order, and no version key is added.
  EXPECT_EQ(ws.read("B/box.json"),
            fmt::format("{{\n  \"colour\": {{\n    \"r\": 1\n  }},\n  \"id\": \"box-1\",\n"
                        "  \"name\": \"B\",\n  \"sections\": [\n"
                        "    {{\n      \"id\": \"s1\",\n      \"name\": \"Ideas\",\n"
                        "      \"type\": \"tasks\",\n      \"x\": 1\n    }},\n"
                        "    {{\n      \"createdAt\": {},\n      \"id\": \"{}\",\n"
                        "      \"name\": \"Report 2\",\n      \"type\": \"notes\"\n    }},\n"
                        "    {{\n      \"createdAt\": {},\n      \"id\": \"{}\",\n"
                        "      \"name\": \"Report\",\n      \"type\": \"tasks\"\n    }},\n"
                        "    {{\n      \"createdAt\": {},\n      \"id\": \"{}\",\n"
                        "      \"name\": \"ideas 2\",\n      \"type\": \"links\"\n    }}\n"
                        "  ]\n}}",
                        number(*notes->created_at), notes->id, number(*tasks->created_at),
                        tasks->id, number(*links->created_at), links->id));
}

TEST(CreateSection, BoxWithoutSectionsKey) {
  TempWorkspace ws;
  ws.write("B/box.json", R"({"id":"box-2","name":"B","version":3})");
  // An empty name for a drop section becomes "Files".
  auto files = create_section(ws.root(), "box-2", "drop", "");
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(files->name, "Files");
  auto doc = read_box_document(ws.root() / "B");
  ASSERT_TRUE(doc);
  ASSERT_EQ(sections_of(*doc).size(), 1u);
  // The sections array is added and the other keys are kept.
  EXPECT_EQ((*doc)["version"], 3);
  EXPECT_TRUE(fs::is_directory(ws.root() / "B" / "Files"));
}

TEST(CreateSection, RefusalsChangeNothing) {
  TempWorkspace ws;
  const std::string text = R"({"id":"box-3","name":"B","sections":"none"})";
  ws.write("B/box.json", text);
  // The document is an array, not an object.
  ws.write("C/box.json", "[]");
  ws.write("D/box.json", R"({"id":"box-4","name":"D"})");
  EXPECT_EQ(create_section(ws.root(), "box-3", "notes", "N").error(),
            "box metadata sections must be an array");
  EXPECT_EQ(create_section(ws.root(), "C", "notes", "N").error(),
            "box metadata must be a JSON object");
  EXPECT_EQ(create_section(ws.root(), "nope", "notes", "N").error(), "box not found: nope");
  EXPECT_EQ(create_section(ws.root(), "box-4", "files", "N").error(),
            "unsupported section type: files");
  EXPECT_EQ(create_section(ws.root(), "box-4", "notes", "..").error(),
            "section name cannot be . or ..");
  // After every refusal, B's file and folder are unchanged.
  EXPECT_EQ(ws.read("B/box.json"), text);
  EXPECT_EQ(names_in(ws.root() / "B"), List{"box.json"});
  {
    AtomicFault fault(fsx::AtomicStep::sync, EIO);
    // The flush of the temporary file fails, so neither the metadata nor a section folder changes.
    EXPECT_EQ(create_section(ws.root(), "box-4", "notes", "N").error(),
              "cannot flush metadata temp file: Input/output error (os error 5)");
  }
  EXPECT_EQ(names_in(ws.root() / "D"), List{"box.json"});
  EXPECT_EQ(ws.read("D/box.json"), R"({"id":"box-4","name":"D"})");
}

// Poisoning is permanent for the process, so it is shown in a child process.
TEST(WorkspaceMutations, PoisonedLockRefusesEveryChange) {
  // EXPECT_EXIT runs the lambda in a child process, and _exit ends that child with the lambda's
  // result without running exit handlers.
  EXPECT_EXIT(_exit([] {
                TempWorkspace ws;
                ws.write("B/box.json", R"({"id":"b","name":"B"})");
                WORKSPACE_MUTATION_LOCK.poison_for_testing();
                // Each of the four mutations is refused, with a message that names the kind of
                // lock.
                bool ok =
                    create_box_with_sections(ws.root(), "P", {{"tasks", ""}}).error() ==
                        "box mutation lock is poisoned" &&
                    create_section(ws.root(), "b", "tasks", "").error() ==
                        "section mutation lock is poisoned" &&
                    create_group(ws.root(), "G").error() == "group mutation lock is poisoned" &&
                    set_box_group(ws.root(), "b", "G").error() == "box mutation lock is poisoned";
                return ok ? 0 : 1;
              }()),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pelloria::workspace
