/*
 * Tests for moving items into a trash laid out as files/ plus info/NAME.trashinfo, and for finding
 * items there and moving them back out. trash_item uses the home trash at data/Trash under the
 * fixture's base folder, or, once set_volume_top_for_testing names a volume top, that volume's
 * .Trash/$uid or .Trash-$uid. In each case it writes an info file with a percent-encoded Path and
 * a local DeletionDate. is_in_trash judges a path by its text. find_in_trash opens the item's
 * parent folder and returns it with the item name and an in_files flag, which move_out then uses.
 * forget_trashinfo deletes an info file only after its item has left.
 */
#include "trash/trash.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "base/fsx.hpp"
#include "support/workspace_fixture.hpp"

namespace pelloria::trash {
namespace {

using testing::TempWorkspace;

// A fixed deletion time, so the DeletionDate line can be predicted.
const clock::SystemTime DELETED_AT = clock::SystemTime(std::chrono::seconds(1797244200));

// Formats the same instant in local time, so the expected DeletionDate matches whatever time zone
// the test runs in.
std::string deleted_at_local() {
  std::time_t t = 1797244200;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

clock::Now fixed_now() {
  return [] { return DELETED_AT; };
}

// Returns a "<missing>" marker instead of failing, so a missing file shows up as a plain mismatch.
std::string read_all(const fs::path& p) {
  auto bytes = std::string();
  FILE* f = std::fopen(p.c_str(), "rb");
  if (f == nullptr) return "<missing>";
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
    bytes.append(buf, n);
  std::fclose(f);
  return bytes;
}

// lstat reports a link's own mode; the mask keeps the permission, setuid, setgid and sticky bits.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

fs::path trash_info(const TempWorkspace& ws) {
  return ws.base() / "data" / "Trash" / "info";
}

// Clears the volume top on destruction, so an early return on a failed assertion cannot leave it
// set for later tests.
class VolumeTop {
 public:
  explicit VolumeTop(fs::path top) { set_volume_top_for_testing(std::move(top)); }
  ~VolumeTop() { set_volume_top_for_testing(std::nullopt); }
};

// The name holds a space, a percent sign, a two-byte ü and a hash, so the Path line shows each
// encoded: %20, %25, %C3%BC and %23.
TEST(Trash, MovesTheItemAndRecordsWhereItCameFrom) {
  TempWorkspace ws;
  ws.write("Box/a b%\xC3\xBC#.txt", "hello");
  const fs::path item = ws.root() / "Box" / "a b%\xC3\xBC#.txt";

  auto landed = trash_item(item, fixed_now());
  ASSERT_TRUE(landed.has_value()) << landed.error();
  EXPECT_EQ(*landed, ws.trash_files() / "a b%\xC3\xBC#.txt");
  EXPECT_EQ(read_all(*landed), "hello");
  EXPECT_FALSE(ws.exists("Box/a b%\xC3\xBC#.txt"));
  EXPECT_EQ(read_all(trash_info(ws) / "a b%\xC3\xBC#.txt.trashinfo"),
            "[Trash Info]\nPath=" + ws.root().string() +
                "/Box/a%20b%25%C3%BC%23.txt\nDeletionDate=" + deleted_at_local() + "\n");
  // The files, info and Trash folders are all created with mode 0700.
  EXPECT_EQ(mode_of(ws.trash_files()), 0700u);
  EXPECT_EQ(mode_of(trash_info(ws)), 0700u);
  EXPECT_EQ(mode_of(ws.base() / "data" / "Trash"), 0700u);
}

TEST(Trash, FoldersAndLinksMoveAsThemselves) {
  TempWorkspace ws;
  ws.write("Box/Files/x.txt", "x");
  ws.symlink("Box/link", ws.root() / "Box" / "Files");
  // The trailing slash still names the folder, which lands as Files.
  auto folder = trash_item(ws.root() / "Box" / "Files/");
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_EQ(*folder, ws.trash_files() / "Files");
  EXPECT_EQ(read_all(*folder / "x.txt"), "x");
  auto link = trash_item(ws.root() / "Box" / "link");
  ASSERT_TRUE(link.has_value()) << link.error();
  // A link is moved as a link, not as the folder it points to.
  EXPECT_TRUE(fs::is_symlink(*link));
}

// The second item with a taken name becomes Plan.json.2 and the third Plan.json.3, and the last
// one holds the last content written, "2".
TEST(Trash, TakenNamesGetANumber) {
  TempWorkspace ws;
  std::vector<fs::path> landed;
  for (int i = 0; i < 3; ++i) {
    ws.write("Box/Plan.json", std::to_string(i));
    auto r = trash_item(ws.root() / "Box" / "Plan.json", fixed_now());
    ASSERT_TRUE(r.has_value()) << r.error();
    landed.push_back(*r);
  }
  EXPECT_EQ(landed[0], ws.trash_files() / "Plan.json");
  EXPECT_EQ(landed[1], ws.trash_files() / "Plan.json.2");
  EXPECT_EQ(landed[2], ws.trash_files() / "Plan.json.3");
  EXPECT_EQ(read_all(landed[2]), "2");
  EXPECT_TRUE(fs::exists(trash_info(ws) / "Plan.json.3.trashinfo"));

  // A stray item without info file is never replaced; its name is skipped.
  fs::create_directories(ws.trash_files());
  std::FILE* stray = std::fopen((ws.trash_files() / "Notes").c_str(), "w");
  std::fclose(stray);
  ws.write("Box/Notes", "mine");
  auto r = trash_item(ws.root() / "Box" / "Notes", fixed_now());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, ws.trash_files() / "Notes.2");
  // The stray file is untouched and no info file is made for it.
  EXPECT_EQ(read_all(ws.trash_files() / "Notes"), "");
  EXPECT_FALSE(fs::exists(trash_info(ws) / "Notes.trashinfo"));
}

// Keeping 244 bytes, "ab" plus 121 whole characters, leaves 254 bytes once .trashinfo is added;
// 245 would end inside a two-byte character.
TEST(Trash, LongNamesAreCutToLeaveRoomForTheInfoFile) {
  TempWorkspace ws;
  // 2 + 125 * 2 = 252 bytes; the cut must not split a two-byte character.
  std::string name = "ab";
  for (int i = 0; i < 125; ++i)
    name += "\xC3\xA9";
  ws.write("Box/" + name, "x");
  auto r = trash_item(ws.root() / "Box" / name, fixed_now());
  ASSERT_TRUE(r.has_value()) << r.error();
  std::string kept = r->filename().string();
  EXPECT_EQ(kept, name.substr(0, 244));
  EXPECT_TRUE(fs::exists(trash_info(ws) / (kept + ".trashinfo")));
}

// Refusals read "cannot move PATH to the Trash: REASON". A name that is not valid UTF-8 is shown
// with U+FFFD in place of the bad byte, and no trash folder is created.
TEST(Trash, RefusalsKeepTheMessageForm) {
  TempWorkspace ws;
  const fs::path missing = ws.root() / "Box" / "gone";
  auto r = trash_item(missing);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "cannot move " + missing.string() +
                           " to the Trash: No such file or directory (os error 2)");

  r = trash_item(ws.root() / "bad\xFFname");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "cannot move " + ws.root().string() +
                           "/bad\xEF\xBF\xBDname to the Trash: the path is not valid UTF-8");
  EXPECT_FALSE(fs::exists(trash_info(ws)));
}

// A plain file where the Trash folder belongs, or a link in place of its files folder, is reported
// as not usable. No other trash is tried, and the item stays where it was.
TEST(Trash, UnusableHomeTrashIsRefusedWithoutFallingBack) {
  TempWorkspace ws;
  const fs::path trash = ws.base() / "data" / "Trash";
  const fs::path item = ws.write("Box/a.txt", "a");
  const std::string prefix = "cannot move " + item.string() + " to the Trash: ";

  std::FILE* f = std::fopen(trash.c_str(), "w");
  std::fclose(f);
  auto r = trash_item(item);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), prefix + "the trash folder " + trash.string() + " is not usable");

  fs::remove(trash);
  fs::create_directories(trash);
  fs::create_directories(ws.base() / "elsewhere");
  fs::create_directory_symlink(ws.base() / "elsewhere", trash / "files");
  r = trash_item(item);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            prefix + "the trash folder " + (trash / "files").string() + " is not usable");
  EXPECT_TRUE(ws.exists("Box/a.txt"));
  EXPECT_TRUE(fs::is_empty(ws.base() / "elsewhere"));
}

// With a volume top set, items go to that volume and the home trash is never created. Without a
// usable shared .Trash, the per-user .Trash-$uid is made with mode 0700.
TEST(Trash, ItemsOnAnotherVolumeUseThatVolumesTrash) {
  TempWorkspace ws;
  const std::string uid = std::to_string(::getuid());
  const fs::path top = ws.base() / "volume";
  fs::create_directories(top);
  VolumeTop volume(top);

  // No shared .Trash: the user's own .Trash-$uid.
  ws.write("Box/a.txt", "a");
  auto r = trash_item(ws.root() / "Box" / "a.txt", fixed_now());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, top / (".Trash-" + uid) / "files" / "a.txt");
  EXPECT_EQ(mode_of(top / (".Trash-" + uid)), 0700u);
  EXPECT_TRUE(fs::exists(top / (".Trash-" + uid) / "info" / "a.txt.trashinfo"));
  EXPECT_FALSE(fs::exists(ws.base() / "data" / "Trash"));

  // A shared .Trash without the sticky bit, or a link, is not trusted.
  fs::create_directories(ws.base() / "elsewhere");
  // A link named .Trash is passed over even though its target has the sticky bit.
  fs::create_directory_symlink(ws.base() / "elsewhere", top / ".Trash");
  ::chmod((ws.base() / "elsewhere").c_str(), 01777);
  ws.write("Box/b.txt", "b");
  r = trash_item(ws.root() / "Box" / "b.txt", fixed_now());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, top / (".Trash-" + uid) / "files" / "b.txt");
  fs::remove(top / ".Trash");
  fs::create_directory(top / ".Trash");
  ::chmod((top / ".Trash").c_str(), 0777);
  ws.write("Box/c.txt", "c");
  r = trash_item(ws.root() / "Box" / "c.txt", fixed_now());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, top / (".Trash-" + uid) / "files" / "c.txt");

  // A real sticky .Trash: the user's folder inside it.
  ::chmod((top / ".Trash").c_str(), 01777);
  ws.write("Box/d.txt", "d");
  r = trash_item(ws.root() / "Box" / "d.txt", fixed_now());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, top / ".Trash" / uid / "files" / "d.txt");
  EXPECT_EQ(read_all(top / ".Trash" / uid / "info" / "d.txt.trashinfo"),
            "[Trash Info]\nPath=" + ws.root().string() +
                "/Box/d.txt\nDeletionDate=" + deleted_at_local() + "\n");
}

// When .Trash-$uid is a link and there is no .Trash, the move is refused with the volume top in
// the message. The item stays, and nothing is written through the link.
TEST(Trash, NoUsableTrashOnTheVolumeIsRefused) {
  TempWorkspace ws;
  const std::string uid = std::to_string(::getuid());
  const fs::path top = ws.base() / "volume";
  fs::create_directories(top);
  fs::create_directories(ws.base() / "elsewhere");
  fs::create_directory_symlink(ws.base() / "elsewhere", top / (".Trash-" + uid));
  VolumeTop volume(top);
  ws.write("Box/a.txt", "a");
  auto r = trash_item(ws.root() / "Box" / "a.txt");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "cannot move " + (ws.root() / "Box" / "a.txt").string() +
                           " to the Trash: no usable trash folder on the volume at " +
                           top.string());
  EXPECT_TRUE(ws.exists("Box/a.txt"));
  EXPECT_TRUE(fs::is_empty(ws.base() / "elsewhere"));
}

// True only for an entry below a files folder that belongs to the home trash or to the current
// uid's volume trash. The files folder itself, a trailing slash, info files, paths with .., other
// uids and relative paths are all false.
TEST(Trash, KnowsWhatLiesInATrash) {
  TempWorkspace ws;
  const std::string uid = std::to_string(::getuid());
  const std::string other = std::to_string(::getuid() + 1);
  struct Case {
    fs::path path;
    bool inside;
  };
  const Case cases[] = {
      {ws.trash_files() / "Plan", true},
      {ws.trash_files() / "Plan" / "inner.txt", true},
      {ws.trash_files(), false},
      {ws.trash_files() / "", false},
      {ws.base() / "data" / "Trash" / "info" / "Plan.trashinfo", false},
      {ws.trash_files() / ".." / ".." / "x", false},
      {ws.root() / "Box", false},
      {"/media/usb/.Trash-" + uid + "/files/Plan", true},
      {"/media/usb/.Trash/" + uid + "/files/Plan", true},
      {"/media/usb/.Trash-" + other + "/files/Plan", false},
      {"/media/usb/.Trash/" + other + "/files/Plan", false},
      {"/media/usb/.Trash-" + uid + "/info/Plan.trashinfo", false},
      {"/media/usb/.Trash-" + uid + "/files", false},
      {"media/.Trash-" + uid + "/files/Plan", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_in_trash(c.path), c.inside) << c.path;
}

// Errors come back as errno values. ENOTDIR means a link stood on the way, ENOENT means a missing
// folder, and EPERM means the path is not under a trash files folder. in_files is true only when
// the parent is the files folder itself.
TEST(Trash, FindsItemsBelowAFilesFolderWithNoLinkOnTheWay) {
  TempWorkspace ws;
  const std::string uid = std::to_string(::getuid());
  const fs::path files = ws.trash_files();
  const fs::path outside = ws.base() / "outside";
  fs::create_directories(files / "Folder");
  fs::create_directories(outside / "files");
  fs::create_directory_symlink(outside, files / "outlink");
  // Volume trashes as trash_item makes them, and ones it would refuse.
  const fs::path volume = ws.base() / "volume";
  fs::create_directories(volume / (".Trash-" + uid) / "files");
  fs::create_directories(volume / ".Trash" / uid / "files");
  ::chmod((volume / ".Trash").c_str(), 01777);
  // A link above the trash root is followed, as the volume-link case shows, while links at or
  // below the trash root are not.
  fs::create_directory_symlink(volume, ws.base() / "volume-link");
  fs::create_directories(ws.base() / "loose" / ".Trash" / uid / "files");
  fs::create_directories(ws.base() / "linked");
  fs::create_directory_symlink(outside, ws.base() / "linked" / (".Trash-" + uid));
  fs::create_directories(ws.base() / "linked-files" / (".Trash-" + uid));
  fs::create_directory_symlink(outside / "files",
                               ws.base() / "linked-files" / (".Trash-" + uid) / "files");
  struct Case {
    fs::path path;
    int err;        // 0: found
    bool in_files;  // when found
  };
  const Case cases[] = {
      {files / "Plan", 0, true},
      {files / "Folder" / "inner.txt", 0, false},
      {files / "outlink", 0, true},  // a link itself is an item, not a way
      {files / "outlink" / "x", ENOTDIR, false},
      {files / "outlink" / "files" / "x", ENOTDIR, false},
      {files / "Gone" / "x", ENOENT, false},
      {files, EPERM, false},
      {ws.base() / "data" / "Trash" / "info" / "Plan.trashinfo", EPERM, false},
      {files / ".." / "files" / "Plan", EPERM, false},
      {ws.root() / "Box", EPERM, false},
      {"data/Trash/files/Plan", EPERM, false},
      {volume / (".Trash-" + uid) / "files" / "a", 0, true},
      {volume / ".Trash" / uid / "files" / "a", 0, true},
      {ws.base() / "volume-link" / (".Trash-" + uid) / "files" / "a", 0, true},
      {ws.base() / "loose" / ".Trash" / uid / "files" / "a", EPERM, false},  // not sticky
      {ws.base() / "linked" / (".Trash-" + uid) / "files" / "a", ENOTDIR, false},
      {ws.base() / "linked-files" / (".Trash-" + uid) / "files" / "a", ENOTDIR, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto found = find_in_trash(c.path);
    if (c.err != 0) {
      ASSERT_FALSE(found.has_value());
      EXPECT_EQ(found.error(), c.err);
      continue;
    }
    ASSERT_TRUE(found.has_value()) << fsx::os_error(found.error());
    EXPECT_EQ(found->name, c.path.filename().string());
    EXPECT_EQ(found->in_files, c.in_files);
    // Proves the returned descriptor is the item's parent folder by comparing its inode with that
    // of the named parent.
    struct stat opened {};
    struct stat named {};
    ASSERT_EQ(::fstat(found->dir.get(), &opened), 0);
    ASSERT_EQ(::stat(c.path.parent_path().c_str(), &named), 0);
    EXPECT_EQ(opened.st_ino, named.st_ino);
  }
}

// The home trash is found when XDG_DATA_HOME is itself a link. The variable is restored before the
// assertions, so a failure cannot leave it changed.
TEST(Trash, FindsTheHomeTrashThroughALink) {
  TempWorkspace ws;
  fs::create_directories(ws.trash_files());
  fs::create_directory_symlink(ws.base() / "data", ws.base() / "data-link");
  const char* old = std::getenv("XDG_DATA_HOME");
  const std::string kept = old != nullptr ? old : "";
  ::setenv("XDG_DATA_HOME", (ws.base() / "data-link").c_str(), 1);
  auto found = find_in_trash(ws.base() / "data-link" / "Trash" / "files" / "Plan");
  ::setenv("XDG_DATA_HOME", kept.c_str(), 1);
  ASSERT_TRUE(found.has_value()) << fsx::os_error(found.error());
  EXPECT_EQ(found->name, "Plan");
}

// move_out works through the folder descriptor find_in_trash opened, so replacing the folder by
// name afterwards does not redirect it.
TEST(Trash, MovingOutGoesThroughTheFoldersFound) {
  TempWorkspace ws;
  ws.write("Box/Plan/inner.txt", "inside");
  auto landed = trash_item(ws.root() / "Box" / "Plan");
  ASSERT_TRUE(landed.has_value()) << landed.error();
  auto found = find_in_trash(*landed / "inner.txt");
  ASSERT_TRUE(found.has_value()) << fsx::os_error(found.error());
  // After the check, the folder on the way is swapped for a link to a look-alike outside.
  const fs::path outside = ws.base() / "outside";
  ws.write("../../outside/inner.txt", "outside");
  fs::rename(*landed, ws.trash_files() / "Plan.moved");
  fs::create_directory_symlink(outside, *landed);
  ws.write("Box/taken.txt", "taken");
  // A taken destination gives EEXIST and leaves the existing file as it was.
  EXPECT_EQ(move_out(*found, ws.root() / "Box" / "taken.txt"), EEXIST);
  EXPECT_EQ(move_out(*found, ws.root() / "Box" / "inner.txt"), 0);
  EXPECT_EQ(ws.read("Box/inner.txt"), "inside");
  EXPECT_EQ(ws.read("Box/taken.txt"), "taken");
  // The look-alike outside was not touched; inner.txt came from the renamed real folder.
  EXPECT_EQ(read_all(outside / "inner.txt"), "outside");

  // Straight from files/: the item's info file goes with it.
  auto item = find_in_trash(ws.trash_files() / "Plan.moved");
  ASSERT_TRUE(item.has_value()) << fsx::os_error(item.error());
  ASSERT_TRUE(fs::exists(trash_info(ws) / "Plan.trashinfo"));
  // Renamed so the info file matches the item's current name in files/, which is how move_out
  // finds it.
  fs::rename(trash_info(ws) / "Plan.trashinfo", trash_info(ws) / "Plan.moved.trashinfo");
  // Moving an item straight out of files/ also deletes its info file.
  EXPECT_EQ(move_out(*item, ws.root() / "Box" / "Plan"), 0);
  EXPECT_TRUE(fsx::is_real_dir(ws.root() / "Box" / "Plan"));
  EXPECT_FALSE(fs::exists(trash_info(ws) / "Plan.moved.trashinfo"));
}

// Both landing paths go through a link to a folder shaped like a trash, and forget_trashinfo must
// leave that folder's info file alone.
TEST(Trash, ForgettingTheInfoFileNeverFollowsALink) {
  TempWorkspace ws;
  const std::string uid = std::to_string(::getuid());
  // An outside folder laid out like a trash whose item has left.
  const fs::path outside = ws.base() / "outside";
  ws.write("../../outside/info/a.txt.trashinfo", "outside");
  fs::create_directories(outside / "files");
  fs::create_directories(ws.trash_files());
  fs::create_directories(ws.base() / "volume");
  fs::create_directories(trash_info(ws));
  fs::create_directory_symlink(outside, ws.trash_files() / (".Trash-" + uid));
  fs::create_directory_symlink(outside, ws.base() / "volume" / (".Trash-" + uid));
  for (const fs::path& landing : {ws.trash_files() / (".Trash-" + uid) / "files" / "a.txt",
                                  ws.base() / "volume" / (".Trash-" + uid) / "files" / "a.txt"}) {
    forget_trashinfo(landing);
    EXPECT_EQ(read_all(outside / "info" / "a.txt.trashinfo"), "outside") << landing;
  }
  // The home trash's info folder a link: trash_item never uses such a trash.
  fs::remove(trash_info(ws));
  fs::create_directory_symlink(outside / "info", trash_info(ws));
  forget_trashinfo(ws.trash_files() / "a.txt");
  EXPECT_EQ(read_all(outside / "info" / "a.txt.trashinfo"), "outside");
}

// The info file stays while the item is still in the trash, a path outside any trash is ignored,
// and the file is deleted once the item has left.
TEST(Trash, ForgettingTheInfoFileAfterTheItemLeft) {
  TempWorkspace ws;
  ws.write("Box/a.txt", "a");
  auto landed = trash_item(ws.root() / "Box" / "a.txt");
  ASSERT_TRUE(landed.has_value()) << landed.error();
  const fs::path info = trash_info(ws) / "a.txt.trashinfo";

  forget_trashinfo(*landed);  // still in the Trash: kept
  EXPECT_TRUE(fs::exists(info));
  forget_trashinfo(ws.root() / "Box" / "a.txt");  // not a Trash path: nothing
  EXPECT_TRUE(fs::exists(info));

  fs::rename(*landed, ws.root() / "Box" / "a.txt");
  forget_trashinfo(*landed);
  EXPECT_FALSE(fs::exists(info));
}

}  // namespace
}  // namespace pelloria::trash
