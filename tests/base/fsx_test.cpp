/*
 * Tests the fsx file-system wrappers: close-on-exec descriptors, reads that accept only regular
 * files, opens that refuse links and special files without blocking, creation under a fresh name,
 * folder listing, stat helpers, syncing, no-replace rename and atomic replace. Most tests work in
 * a TempWorkspace and use Plant to put a link, folder, FIFO or other kind at a name, then check
 * both the errno returned and that the planted entry is untouched. Calls that could hang are
 * wrapped in returns_within so a blocking open fails the test instead of stalling it. The atomic
 * tests inject step failures through set_atomic_fault_for_testing, and FaultReset clears that
 * hook.
 */
#include "base/fsx.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/planted.hpp"
#include "support/workspace_fixture.hpp"

namespace pelloria::fsx {
namespace {

using namespace std::chrono_literals;
using pelloria::testing::EVERY_PLANTED;
using pelloria::testing::Plant;
using pelloria::testing::Planted;
using pelloria::testing::planted_name;
using pelloria::testing::returns_within;
using pelloria::testing::TempWorkspace;

// Lists a folder through the standard library and sorts the names, giving an independent reference
// for list_dir results and for checking that no temporary file is left behind.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Clears the atomic fault hook on destruction, so a test that returns early from a failed
// assertion still leaves no hook for later tests.
struct FaultReset {
  ~FaultReset() { set_atomic_fault_for_testing(nullptr); }
};

// The text is the system's message for the error followed by its number; the numbers shown are the
// Linux values.
TEST(FsxErrors, OsErrorText) {
  EXPECT_EQ(os_error(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error(EEXIST), "File exists (os error 17)");
  EXPECT_EQ(os_error(EACCES), "Permission denied (os error 13)");
}

TEST(FsxFd, OpensWithCloseOnExecAndClosesOnce) {
  TempWorkspace ws;
  const fs::path file = ws.write("a.txt", "x");
  auto fd = open(file, O_RDONLY);
  ASSERT_TRUE(fd.has_value());
  // Every descriptor from open and open_at must carry FD_CLOEXEC so child processes do not inherit
  // it.
  EXPECT_NE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0);
  auto at_dir = open(ws.root(), O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(at_dir.has_value());
  EXPECT_NE(::fcntl(at_dir->get(), F_GETFD) & FD_CLOEXEC, 0);
  auto at = open_at(at_dir->get(), "a.txt", O_RDONLY);
  ASSERT_TRUE(at.has_value());
  EXPECT_NE(::fcntl(at->get(), F_GETFD) & FD_CLOEXEC, 0);

  // Moving an Fd transfers the descriptor and leaves the source empty. A second close still
  // returns 0, and fcntl failing on the raw number afterwards shows the descriptor really was
  // closed.
  const int raw = fd->get();
  Fd moved = std::move(*fd);
  EXPECT_FALSE(static_cast<bool>(*fd));
  EXPECT_EQ(moved.get(), raw);
  EXPECT_EQ(moved.close(), 0);
  EXPECT_EQ(moved.close(), 0);
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);

  // Failures come back as the errno value in the expected's error slot.
  auto missing = open(ws.root() / "nope", O_RDONLY);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), ENOENT);
}

TEST(FsxRead, ReadsOnlyARegularFile) {
  TempWorkspace ws;
  // The NUL byte in the middle checks that reading does not stop at a zero byte.
  std::string big(200000, 'q');
  big[123456] = '\0';
  const fs::path file = ws.write("big.bin", big);
  EXPECT_EQ(read_file(file).value(), big);
  EXPECT_EQ(read_file(ws.write("empty", "")).value(), "");
  auto dir = open(ws.root(), O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(dir);
  EXPECT_EQ(read_file_at(dir->get(), "big.bin").value(), big);
  EXPECT_EQ(read_small_regular_file(file, big.size()).value(), big);
  // The size limit is inclusive: exactly big.size() bytes are read, while a limit one byte smaller
  // gives EFBIG.
  EXPECT_EQ(read_small_regular_file(file, big.size() - 1).error(), EFBIG);

  // A link is refused even when it leads to a regular file; a FIFO, also one that a writer holds
  // open with bytes waiting, fails at once instead of waiting for its end.
  ws.symlink("link", file);
  struct Case {
    std::string name;
    int err;
  };
  std::vector<Case> cases = {{"link", ELOOP}, {"missing", ENOENT}, {"dir", EISDIR}};
  ws.mkdir("dir");
  std::vector<Plant> plants;
  // One FIFO with no other opener and one that a writer keeps open; both must fail with EINVAL
  // rather than block the reader.
  for (Planted kind : {Planted::fifo, Planted::held_fifo}) {
    plants.emplace_back(kind, ws.root() / planted_name(kind));
    cases.push_back({planted_name(kind), EINVAL});
  }
  // A non-blocking write open of a FIFO succeeds only when a reader has it open, so this also
  // confirms the held FIFO is held; the temporary Fd is closed at the end of the statement.
  ASSERT_EQ(::write(open(ws.root() / "held_fifo", O_WRONLY | O_NONBLOCK)->get(), "abc", 3), 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_file(ws.root() / c.name).error(), c.err);
    EXPECT_EQ(read_file_at(dir->get(), c.name).error(), c.err);
    // read_small_regular_file reports a folder as EINVAL, where the other two readers give EISDIR.
    EXPECT_EQ(read_small_regular_file(ws.root() / c.name, 100).error(),
              c.err == EISDIR ? EINVAL : c.err);
  }
}

// Each planted kind is opened by path and again relative to the folder descriptor, with create and
// truncate flags. Only a plain file may be opened, emptied and written; any other kind must fail,
// stay unchanged, and never lead to the outside file being truncated.
TEST(FsxOpenRegular, NeverWaitsFollowsOrTruncatesAnythingElse) {
  TempWorkspace ws;
  auto dir = open(ws.root(), O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(dir);
  const fs::path outside = ws.write(ws.base() / "outside.txt", "outside");
  for (Planted kind : EVERY_PLANTED) {
    SCOPED_TRACE(planted_name(kind));
    for (bool at : {false, true}) {
      const std::string name = planted_name(kind) + (at ? "-at" : "");
      Plant plant(kind, ws.root() / name, outside);
      // Starts out as an error, so a lambda that never assigns cannot pass as a success.
      std::expected<Fd, int> opened = std::unexpected(0);
      // returns_within fails the assertion if the open has not finished within twenty seconds, so
      // a FIFO open that waits for a reader shows up as a failure instead of a hang.
      ASSERT_TRUE(returns_within(20s, {ws.root() / name}, [&] {
        const int flags = O_WRONLY | O_CREAT | O_TRUNC;
        opened = at ? open_regular_at(dir->get(), name, flags, 0666)
                    : open_regular(ws.root() / name, flags, 0666);
      }));
      if (kind == Planted::file) {
        ASSERT_TRUE(opened);
        EXPECT_EQ(ws.read(name), "");
        ASSERT_EQ(write_all(opened->get(), "new"), 0);
        EXPECT_EQ(ws.read(name), "new");
        continue;
      }
      ASSERT_FALSE(opened);
      // Opening a FIFO for writing without waiting for a reader fails already.
      EXPECT_EQ(opened.error(), kind == Planted::link     ? ELOOP
                                : kind == Planted::folder ? EISDIR
                                : kind == Planted::fifo   ? ENXIO
                                                          : EINVAL);
      EXPECT_TRUE(plant.untouched());
    }
  }
  // The planted entries that point outside the root aim at this file; its unchanged content shows
  // that no open followed them.
  EXPECT_EQ(ws.read(outside), "outside");
  // A missing file is created, as the flags ask.
  auto created = open_regular(ws.root() / "new", O_RDWR | O_CREAT, 0600);
  ASSERT_TRUE(created);
  EXPECT_TRUE(is_real_file(ws.root() / "new"));
}

// create_new_at uses the requested name when it is free. Otherwise it appends a dash and eight
// lowercase hex digits, nine characters in all, and creates that file instead of opening whatever
// is planted under the requested name.
TEST(FsxCreateNew, TakesAFreshNameInsteadOfOpeningWhatIsThere) {
  TempWorkspace ws;
  auto dir = open(ws.root(), O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(dir);
  auto free_name = create_new_at(dir->get(), "free.tmp");
  ASSERT_TRUE(free_name);
  EXPECT_EQ(free_name->name, "free.tmp");
  EXPECT_TRUE(is_real_file(ws.root() / "free.tmp"));
  const fs::path outside = ws.write(ws.base() / "outside.txt", "outside");
  for (Planted kind : EVERY_PLANTED) {
    SCOPED_TRACE(planted_name(kind));
    const std::string name = planted_name(kind) + ".tmp";
    Plant plant(kind, ws.root() / name, outside);
    std::expected<NewFile, int> created = std::unexpected(0);
    ASSERT_TRUE(returns_within(20s, {ws.root() / name},
                               [&] { created = create_new_at(dir->get(), name); }));
    ASSERT_TRUE(created) << os_error(created.error());
    // For link.tmp, for example, the result is link.tmp, a dash, then eight hex digits.
    ASSERT_EQ(created->name.size(), name.size() + 9);
    EXPECT_TRUE(created->name.starts_with(name + "-"));
    EXPECT_TRUE(std::all_of(created->name.end() - 8, created->name.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    }));
    ASSERT_EQ(write_all(created->fd.get(), "mine"), 0);
    EXPECT_EQ(ws.read(created->name), "mine");
    EXPECT_TRUE(plant.untouched());
  }
  EXPECT_EQ(ws.read(outside), "outside");
}

// Relative to an open folder, without following a link, and only a regular file: anything else
// is refused before a read could wait on it.
TEST(FsxRead, AtAPathBelowAFolderRefusesLinksAndAnythingButRegularFiles) {
  TempWorkspace ws;
  std::string big(200000, 'q');
  big[123456] = '\0';
  ws.write("sub/big.bin", big);
  ws.write("sub/empty", "");
  ws.symlink("sub/link", ws.root() / "sub/big.bin");
  ws.mkdir("sub/folder");
  // One FIFO without an opener and one held by writer; opening it O_RDWR does not block on Linux,
  // because that descriptor counts as both a reader and a writer.
  ASSERT_EQ(::mkfifo((ws.root() / "sub/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((ws.root() / "sub/held").c_str(), 0600), 0);
  const int writer = ::open((ws.root() / "sub/held").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  auto dir = open(ws.root(), O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(dir);
  EXPECT_EQ(read_file_at(dir->get(), "sub/big.bin").value(), big);
  EXPECT_EQ(read_file_at(dir->get(), "sub/empty").value(), "");
  // A link as the last component gives ELOOP, a FIFO gives EINVAL whether or not it is held, and a
  // path that treats a regular file as a folder gives ENOTDIR.
  const struct {
    const char* name;
    int err;
  } refused[] = {{"sub/link", ELOOP},  {"sub/folder", EISDIR},  {"sub/pipe", EINVAL},
                 {"sub/held", EINVAL}, {"sub/missing", ENOENT}, {"sub/big.bin/x", ENOTDIR}};
  for (const auto& c : refused) {
    auto read = read_file_at(dir->get(), c.name);
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_EQ(read.error(), c.err) << c.name;
  }
  ::close(writer);
}

// A file whose size says less than it holds (as the kernel's own files do) is read to its end.
TEST(FsxRead, ReadsPastTheSizeItWasGiven) {
  // Files under /proc report size zero yet hold data, so a reader that trusted st_size would
  // return nothing; the size check first makes sure the case really exercises that.
  const std::string path = "/proc/self/cmdline";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  ASSERT_EQ(st.st_size, 0);
  const auto read = read_file_at(AT_FDCWD, path);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, read_file(path).value());
  EXPECT_GT(read->size(), 1U);
}

// The is_real checks do not follow links, so a link to a folder or to a file counts as neither.
// lstat reports the link itself while stat follows it; stat and realpath both fail with ENOENT
// when a link's end is missing.
TEST(FsxStat, TypesWithoutFollowingLinks) {
  TempWorkspace ws;
  const fs::path dir = ws.mkdir("d");
  const fs::path file = ws.write("f", "x");
  const fs::path to_dir = ws.symlink("ld", dir);
  const fs::path to_file = ws.symlink("lf", file);
  const fs::path dangling = ws.symlink("dangling", ws.root() / "none");
  EXPECT_TRUE(is_real_dir(dir));
  EXPECT_FALSE(is_real_dir(to_dir));
  EXPECT_FALSE(is_real_dir(file));
  EXPECT_TRUE(is_real_file(file));
  EXPECT_FALSE(is_real_file(to_file));
  EXPECT_TRUE(exists_nofollow(dangling));
  EXPECT_FALSE(exists_nofollow(ws.root() / "none"));
  EXPECT_TRUE(S_ISLNK(lstat(to_file)->st_mode));
  EXPECT_TRUE(S_ISREG(stat(to_file)->st_mode));
  EXPECT_EQ(stat(dangling).error(), ENOENT);
  EXPECT_EQ(realpath(to_dir).value(), realpath(dir).value());
  EXPECT_EQ(realpath(dangling).error(), ENOENT);
}

// list_dir returns names as raw bytes, even ones that are not valid text, includes hidden files
// but not the dot entries, and types entries without following links: a FIFO is other, and a link
// is symlink even though it points at a folder.
TEST(FsxList, RawNamesAndTypes) {
  TempWorkspace ws;
  const fs::path dir = ws.mkdir("box");
  ws.write("box/file.json", "{}");
  ws.write("box/bad\xFF\xFEname", "x");
  ws.mkdir("box/sub");
  ws.symlink("box/link", ws.root() / "box" / "sub");
  ws.write("box/.hidden", "");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  auto listed = list_dir(dir);
  ASSERT_TRUE(listed.has_value());
  std::sort(listed->begin(), listed->end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  const std::vector<std::pair<std::string, EntryType>> want = {
      {".hidden", EntryType::file}, {"bad\xFF\xFEname", EntryType::file},
      {"fifo", EntryType::other},   {"file.json", EntryType::file},
      {"link", EntryType::symlink}, {"sub", EntryType::dir},
  };
  ASSERT_EQ(listed->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*listed)[i].name, want[i].first);
    EXPECT_EQ((*listed)[i].type, want[i].second) << want[i].first;
  }
  // An empty folder gives an empty list; a missing path gives ENOENT and a regular file ENOTDIR.
  EXPECT_TRUE(list_dir(ws.mkdir("empty"))->empty());
  EXPECT_EQ(list_dir(ws.root() / "missing").error(), ENOENT);
  EXPECT_EQ(list_dir(dir / "file.json").error(), ENOTDIR);
}

// The listing reads the entries itself: every one of them, also when they fill its buffer many
// times over; a folder opened by the caller stays open.
TEST(FsxList, EveryEntryOverManyBuffers) {
  TempWorkspace ws;
  const fs::path many = ws.mkdir("many");
  // Each name is the number padded with leading zeros to 200 characters, e.g. 7 becomes 199 zeros
  // then 7, so the 600 entries carry 120000 bytes of names.
  for (int i = 0; i < 600; ++i)
    ws.write(fmt::format("many/{:0>200}", i), "");
  auto listed = list_dir(many);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  std::vector<std::string> names;
  for (const auto& e : *listed)
    names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, names_in(many));
  auto fd = open(many, O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(fd);
  // scan_dir works on the caller's descriptor; fcntl still succeeding afterwards shows it did not
  // close it.
  EXPECT_EQ(scan_dir(fd->get())->size(), 600U);
  EXPECT_GE(::fcntl(fd->get(), F_GETFD), 0);
}

// Each test gets a fresh workspace and a FaultReset; temp is the temporary name beside target that
// atomic_replace writes first and must not leave behind.
class FsxAtomic : public ::testing::Test {
 protected:
  TempWorkspace ws;
  FaultReset reset;
  fs::path target = ws.root() / "box.json";
  fs::path temp = ws.root() / ".box.json.tmp-1";
};

// With umask 022 the requested 0666 becomes 0644. The 12 bytes hold an embedded NUL and are
// shorter than the old contents, so output that stopped at the NUL or kept old trailing bytes
// would fail the comparison.
TEST_F(FsxAtomic, ReplacesWithExactBytesAndUmaskedMode) {
  ws.write("box.json", "old contents that are longer");
  const mode_t old_mask = ::umask(022);
  const std::string bytes("{\n  \"a\": 1\0x", 12);
  // The umask is restored right after the call, before any assertion can return early and leave it
  // changed.
  const auto done = atomic_replace(temp, target, bytes, 0666);
  ::umask(old_mask);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(ws.read("box.json"), bytes);
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(names_in(ws.root()), std::vector<std::string>{"box.json"});
}

TEST_F(FsxAtomic, CreatesTargetThatDidNotExist) {
  ASSERT_TRUE(atomic_replace(temp, target, "").has_value());
  EXPECT_EQ(ws.read("box.json"), "");
  EXPECT_EQ(names_in(ws.root()), std::vector<std::string>{"box.json"});
}

// The hook records every step it sees and fails the chosen one with EIO. The count check expects
// the steps numbered 0 to 3 in this order and nothing run after a failure: failing sync, for
// example, sees create, write and sync, three calls. Each time the old target must survive and the
// temp must be gone.
TEST_F(FsxAtomic, FailureAtEachStepKeepsOldTargetAndRemovesTemp) {
  for (AtomicStep failing :
       {AtomicStep::create, AtomicStep::write, AtomicStep::sync, AtomicStep::rename}) {
    ws.write("box.json", "old");
    std::vector<AtomicStep> seen;
    set_atomic_fault_for_testing([&](AtomicStep step) {
      seen.push_back(step);
      return step == failing ? EIO : 0;
    });
    const auto done = atomic_replace(temp, target, "new bytes");
    // Cleared inside the loop because the hook refers to seen and failing, which end with this
    // iteration.
    set_atomic_fault_for_testing(nullptr);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().step, failing);
    EXPECT_EQ(done.error().err, EIO);
    EXPECT_EQ(seen.back(), failing);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(failing) + 1);
    EXPECT_EQ(ws.read("box.json"), "old");
    EXPECT_EQ(names_in(ws.root()), std::vector<std::string>{"box.json"});
  }
}

// An existing file at the temp name makes creation fail with EEXIST instead of writing into it,
// and that file is left as it was.
TEST_F(FsxAtomic, ExistingTempIsNeitherUsedNorRemoved) {
  ws.write("box.json", "old");
  ws.write(".box.json.tmp-1", "someone else's");
  const auto done = atomic_replace(temp, target, "new");
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().step, AtomicStep::create);
  EXPECT_EQ(done.error().err, EEXIST);
  EXPECT_EQ(ws.read(".box.json.tmp-1"), "someone else's");
  EXPECT_EQ(ws.read("box.json"), "old");
}

TEST_F(FsxAtomic, RealRenameFailureCleansUp) {
  ws.mkdir("box.json/inner");  // a non-empty folder cannot be replaced by a file
  // No fault hook here: the real rename fails, and the temp file must still be removed so only
  // box.json remains.
  const auto done = atomic_replace(temp, target, "new");
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().step, AtomicStep::rename);
  EXPECT_EQ(done.error().err, EISDIR);
  EXPECT_EQ(names_in(ws.root()), std::vector<std::string>{"box.json"});
}

// An existing target is refused with EEXIST and both files keep their contents; a free target is
// taken, and a source already moved away gives ENOENT.
TEST(FsxRename, NoReplaceRefusesExistingTarget) {
  TempWorkspace ws;
  const fs::path a = ws.write("a", "A");
  const fs::path b = ws.write("b", "B");
  EXPECT_EQ(rename_noreplace(a, b), EEXIST);
  EXPECT_EQ(ws.read("a"), "A");
  EXPECT_EQ(ws.read("b"), "B");
  EXPECT_EQ(rename_noreplace(a, ws.root() / "c"), 0);
  EXPECT_EQ(ws.read("c"), "A");
  EXPECT_FALSE(ws.exists("a"));
  EXPECT_EQ(rename_noreplace(a, ws.root() / "d"), ENOENT);
}

// sync_dir rejects a regular file with ENOTDIR; write_all returns an errno value, 0 once all
// 100000 bytes are written and EBADF for descriptor -1.
TEST(FsxSync, SyncsFoldersAndFiles) {
  TempWorkspace ws;
  EXPECT_EQ(sync_dir(ws.root()), 0);
  EXPECT_EQ(sync_dir(ws.root() / "missing"), ENOENT);
  EXPECT_EQ(sync_dir(ws.write("f", "x")), ENOTDIR);
  auto fd = open(ws.root() / "f", O_WRONLY);
  ASSERT_TRUE(fd.has_value());
  EXPECT_EQ(write_all(fd->get(), std::string(100000, 'z')), 0);
  EXPECT_EQ(full_sync(fd->get()), 0);
  fd->close();
  EXPECT_EQ(ws.read("f").size(), 100000u);
  EXPECT_EQ(write_all(-1, "x"), EBADF);
}

}  // namespace
}  // namespace pelloria::fsx
