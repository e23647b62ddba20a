#include "trash/trash.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "support/workspace_fixture.hpp"

namespace pelloria::trash {
namespace {

using testing::TempWorkspace;

const clock::SystemTime DELETED_AT = clock::SystemTime(std::chrono::seconds(1797244200));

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

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

fs::path trash_info(const TempWorkspace& ws) {
  return ws.base() / "data" / "Trash" / "info";
}

class VolumeTop {
 public:
  explicit VolumeTop(fs::path top) { set_volume_top_for_testing(std::move(top)); }
  ~VolumeTop() { set_volume_top_for_testing(std::nullopt); }
};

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
  EXPECT_EQ(mode_of(ws.trash_files()), 0700u);
  EXPECT_EQ(mode_of(trash_info(ws)), 0700u);
  EXPECT_EQ(mode_of(ws.base() / "data" / "Trash"), 0700u);
}

TEST(Trash, FoldersAndLinksMoveAsThemselves) {
  TempWorkspace ws;
  ws.write("Box/Files/x.txt", "x");
  ws.symlink("Box/link", ws.root() / "Box" / "Files");
  auto folder = trash_item(ws.root() / "Box" / "Files/");
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_EQ(*folder, ws.trash_files() / "Files");
  EXPECT_EQ(read_all(*folder / "x.txt"), "x");
  auto link = trash_item(ws.root() / "Box" / "link");
  ASSERT_TRUE(link.has_value()) << link.error();
  EXPECT_TRUE(fs::is_symlink(*link));
}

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
  EXPECT_EQ(read_all(ws.trash_files() / "Notes"), "");
  EXPECT_FALSE(fs::exists(trash_info(ws) / "Notes.trashinfo"));
}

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
