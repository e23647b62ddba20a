/*
 * Checks the helpers that guard and write section files: name checks on raw bytes, the real-folder
 * test for a canonical directory, kind checks on optional paths, directory creation, atomic
 * replacement through a temporary file, removal, and directory flushing. A Profile (TASKS, NOTES,
 * LINKS) decides the words in each error and how the target's folder is prepared before a write.
 * FaultScope injects an errno at a chosen step of fsx's atomic replacement, so each failure path
 * can be driven and checked to leave the old file and no temporary file behind.
 */
#include "section_file/section_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/fsx.hpp"
#include "support/workspace_fixture.hpp"

namespace pelloria::section_file {
namespace {

using testing::TempWorkspace;

// Operating-system errors end with "(os error N)", so the expected messages are built from this
// text.
const std::string ENOENT_TEXT = "No such file or directory (os error 2)";

// Sorted so comparisons do not depend on directory order; used to prove that no temporary file
// remains.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Clears the atomic-replacement fault on every path out of a test.
struct FaultScope {
  // The hook receives each step of the atomic replacement; a nonzero return is the errno that step
  // fails with (EIO below), and zero lets it proceed. The destructor clears it even when an ASSERT
  // leaves the test early.
  explicit FaultScope(fsx::AtomicFault fault) {
    fsx::set_atomic_fault_for_testing(std::move(fault));
  }
  ~FaultScope() { fsx::set_atomic_fault_for_testing(nullptr); }
};

TEST(EnsureComponent, RefusesUnsafeNamesByBytes) {
  // The three-argument string keeps the embedded NUL; bare slash, both separators, empty and the
  // dot names are all refused, while "...", a leading dot, spaces and non-ASCII bytes pass.
  for (std::string bad : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                          std::string("a\\b"), std::string("a\0b", 3), std::string("/")}) {
    auto r = ensure_component(bad, "box id");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "invalid box id");
  }
  for (std::string good : {"...", ".hidden", " a ", "Tasks 2", "\xc3\xbc"}) {
    EXPECT_TRUE(ensure_component(good, "box id")) << good;
  }
}

TEST(CanonicalDirectory, AcceptsOnlyARealFolder) {
  TempWorkspace ws;
  ws.mkdir("real");
  ws.write("file", "x");
  ws.symlink("link", ws.root() / "real");

  // ".." is resolved; a missing path is reported as "cannot inspect", while a file and a link to a
  // real folder are both refused as "not a safe directory".
  auto ok = canonical_directory(ws.root() / "real/../real", "box");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, fs::canonical(ws.root() / "real"));

  EXPECT_EQ(canonical_directory(ws.root() / "none", "box").error(),
            "cannot inspect box: " + ENOENT_TEXT);
  EXPECT_EQ(canonical_directory(ws.root() / "file", "box").error(), "box is not a safe directory");
  EXPECT_EQ(canonical_directory(ws.root() / "link", "workspace").error(),
            "workspace is not a safe directory");
}

TEST(OptionalPaths, AbsentOrRightKindPasses) {
  TempWorkspace ws;
  auto file = ws.write("T.json", "[]");
  auto dir = ws.mkdir("T.photos");
  auto link = ws.symlink("L.json", file);
  auto dir_link = ws.symlink("L.photos", dir);

  // Absence passes; an existing path must be of the asked kind and not a link.
  EXPECT_TRUE(validate_optional_regular_file(ws.root() / "absent.json", "task JSON"));
  EXPECT_TRUE(validate_optional_regular_file(file, "task JSON"));
  EXPECT_EQ(validate_optional_regular_file(dir, "task JSON").error(),
            "task JSON is not a safe regular file: " + dir.string());
  EXPECT_EQ(validate_optional_regular_file(link, "link JSON").error(),
            "link JSON is not a safe regular file: " + link.string());

  EXPECT_TRUE(validate_optional_directory(ws.root() / "absent.photos", "task photos"));
  EXPECT_TRUE(validate_optional_directory(dir, "task photos"));
  EXPECT_EQ(validate_optional_directory(file, "task photos").error(),
            "task photos is not a safe directory: " + file.string());
  EXPECT_EQ(validate_optional_directory(dir_link, "notes section").error(),
            "notes section is not a safe directory: " + dir_link.string());

  // A path below a regular file cannot be inspected; that is not absence.
  auto below = file / "x";
  EXPECT_EQ(validate_optional_regular_file(below, "task JSON").error(),
            "cannot inspect task JSON " + below.string() + ": Not a directory (os error 20)");
}

TEST(EnsureDirectory, CreatesOneLevelOrWithParents) {
  TempWorkspace ws;
  // The flag asks for parents. Creating an existing folder succeeds; without parents a deep path
  // fails and creates nothing; a file or a link is refused.
  EXPECT_TRUE(ensure_directory(ws.root() / "one", false));
  EXPECT_TRUE(fs::is_directory(ws.root() / "one"));
  EXPECT_TRUE(ensure_directory(ws.root() / "one", false));

  auto deep = ws.root() / "a" / "b";
  EXPECT_EQ(ensure_directory(deep, false).error(),
            "cannot create directory " + deep.string() + ": " + ENOENT_TEXT);
  EXPECT_FALSE(fs::exists(ws.root() / "a"));
  EXPECT_TRUE(ensure_directory(deep, true));
  EXPECT_TRUE(fs::is_directory(deep));

  auto file = ws.write("f", "");
  EXPECT_EQ(ensure_directory(file, true).error(), "not a safe directory: " + file.string());
  auto link = ws.symlink("l", ws.root() / "one");
  EXPECT_EQ(ensure_directory(link, false).error(), "not a safe directory: " + link.string());
}

TEST(AtomicWrite, PublishesExactBytesAndLeavesNoTemporaryFile) {
  TempWorkspace ws;
  auto box = ws.mkdir("Box");
  // Nine bytes with newlines and an embedded NUL must come back exactly; the second write replaces
  // the first, and only the target remains.
  std::string bytes("[\n  1\n]\0x", 9);
  ASSERT_TRUE(atomic_write(TASKS, box / "Tasks.json", bytes));
  EXPECT_EQ(ws.read("Box/Tasks.json"), bytes);
  ASSERT_TRUE(atomic_write(TASKS, box / "Tasks.json", "[]"));
  EXPECT_EQ(ws.read("Box/Tasks.json"), "[]");
  EXPECT_EQ(names_in(box), std::vector<std::string>{"Tasks.json"});
}

TEST(AtomicWrite, PreparesTheFolderAsTheStoreDoes) {
  TempWorkspace ws;
  auto box = ws.mkdir("Box");
  // Tasks: the one missing folder is made.
  EXPECT_TRUE(atomic_write(TASKS, box / "T.photos" / "a.jpg", "x"));
  auto deep = box / "x" / "y";
  EXPECT_EQ(atomic_write(TASKS, deep / "a.jpg", "x").error(),
            "cannot create directory " + deep.string() + ": " + ENOENT_TEXT);
  // Notes: parents too.
  EXPECT_TRUE(atomic_write(NOTES, box / "N" / "p" / "page.md", "x"));
  EXPECT_EQ(ws.read("Box/N/p/page.md"), "x");
  // Links: the folder must exist.
  EXPECT_EQ(atomic_write(LINKS, box / "missing" / "L.json", "[]").error(),
            "cannot create link temp file: " + ENOENT_TEXT);
  EXPECT_FALSE(fs::exists(box / "missing"));
}

TEST(AtomicWrite, TemporaryNameCarriesFileNamePidAndTime) {
  TempWorkspace ws;
  auto box = ws.mkdir("Box");
  // The temporary name is "." + target + ".tmp-" + pid + "-" + a nanosecond count; a target name
  // that is not UTF-8 gives the fixed stem ".tasks.tmp-" instead. Listing the folder at the rename
  // step catches the temporary file while it exists.
  for (auto [target, stem] : std::vector<std::pair<std::string, std::string>>{
           {"Tasks.json", ".Tasks.json.tmp-"}, {"bad\xff.json", ".tasks.tmp-"}}) {
    std::vector<std::string> seen;
    {
      FaultScope fault([&](fsx::AtomicStep step) {
        if (step == fsx::AtomicStep::rename) seen = names_in(box);
        return 0;
      });
      ASSERT_TRUE(atomic_write(TASKS, box / target, "[]"));
    }
    ASSERT_EQ(seen.size(), 1u);
    std::string prefix = stem + std::to_string(::getpid()) + "-";
    ASSERT_TRUE(seen[0].starts_with(prefix)) << seen[0];
    std::string nanos = seen[0].substr(prefix.size());
    // A nanosecond count of the clock has at least 19 digits.
    EXPECT_GE(nanos.size(), 19u);
    EXPECT_EQ(nanos.find_first_not_of("0123456789"), std::string::npos) << nanos;
    // Removed so that the next case's listing holds only its own temporary file.
    fs::remove(box / target);
  }
}

TEST(AtomicWrite, EveryFailedStepLeavesTargetAndNoTemporaryFile) {
  struct Case {
    fsx::AtomicStep step;
    const Profile* profile;
    std::string message;
  };
  const std::string eio = "Input/output error (os error 5)";
  TempWorkspace ws;
  auto box = ws.mkdir("Box");
  auto target = ws.write("Box/L.json", "old");
  // Each failing step gives a message in its profile's words, leaves "old" in the target and
  // leaves no temporary file.
  for (const auto& c : std::vector<Case>{
           {fsx::AtomicStep::create, &TASKS, "cannot create task temp file: " + eio},
           {fsx::AtomicStep::write, &NOTES, "cannot write note temp file: " + eio},
           {fsx::AtomicStep::sync, &LINKS, "cannot flush link temp file: " + eio},
           {fsx::AtomicStep::rename, &LINKS, "cannot publish " + target.string() + ": " + eio},
       }) {
    FaultScope fault([&](fsx::AtomicStep step) { return step == c.step ? EIO : 0; });
    auto r = atomic_write(*c.profile, target, "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
    EXPECT_EQ(ws.read("Box/L.json"), "old");
    EXPECT_EQ(names_in(box), std::vector<std::string>{"L.json"});
  }
}

TEST(AtomicWrite, PathWithoutParentIsRefused) {
  // A bare file name has no parent folder to write the temporary file in, so it is refused.
  EXPECT_EQ(atomic_write(LINKS, "L.json", "[]").error(), "path has no parent: L.json");
}

TEST(Removal, StrictReportsAndSilentIgnores) {
  TempWorkspace ws;
  auto file = ws.write("Box/.task-move-a.json", "{}");
  auto dir = ws.mkdir("Box/dir");
  auto link = ws.symlink("Box/link", file);

  // The strict form refuses a folder or a link and reports a second removal as "cannot inspect";
  // the silent form ignores missing files, folders and links, removing only a regular file.
  EXPECT_EQ(remove_regular_file(TASKS, dir).error(), "not a safe file: " + dir.string());
  EXPECT_EQ(remove_regular_file(TASKS, link).error(), "not a safe file: " + link.string());
  ASSERT_TRUE(remove_regular_file(TASKS, file));
  EXPECT_FALSE(ws.exists("Box/.task-move-a.json"));
  EXPECT_EQ(remove_regular_file(TASKS, file).error(),
            "cannot inspect " + file.string() + ": " + ENOENT_TEXT);

  remove_regular_file_if_present(file);
  remove_regular_file_if_present(dir);
  remove_regular_file_if_present(link);
  EXPECT_TRUE(ws.exists("Box/dir"));
  EXPECT_TRUE(ws.exists("Box/link"));
  auto photo = ws.write("Box/p.jpg", "x");
  remove_regular_file_if_present(photo);
  EXPECT_FALSE(ws.exists("Box/p.jpg"));
}

TEST(SyncDirectory, ReportsWithTheStoreWords) {
  TempWorkspace ws;
  EXPECT_TRUE(sync_directory(TASKS, ws.root()));
  // The error names the profile's kind, here "note directory".
  EXPECT_EQ(sync_directory(NOTES, ws.root() / "none").error(),
            "cannot flush note directory: " + ENOENT_TEXT);
}

}  // namespace
}  // namespace pelloria::section_file
