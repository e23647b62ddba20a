/*
 * Moves items into a freedesktop-style trash and finds them there again. trash_item uses the home
 * trash when it lies on the item's device (home_trash_for); otherwise it uses a per-user folder
 * under the volume's top folder (volume_top, volume_trash_for). It reserves a name by creating the
 * .trashinfo exclusively, then renames the item in without replacing anything. find_in_trash opens
 * a trashed path through descriptors from its outermost files folder without following links.
 * move_out and forget_trashinfo then drop the info file once the item has left files/. A
 * thread-local override makes the home trash count as off-volume and fixes the top folder.
 */
#include "trash/trash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "base/fsx.hpp"
#include "base/text.hpp"

namespace pelloria::trash {

namespace {

// While set, home_trash_for yields none and volume_top returns this path; thread_local, so only
// the thread that set it is affected.
thread_local std::optional<fs::path> volume_top_override;

constexpr std::string_view INFO_SUFFIX = ".trashinfo";
// Byte limit of one name component; trash_name keeps room for ".trashinfo" so the info file's name
// also fits.
constexpr std::size_t NAME_MAX_BYTES = 255;
constexpr int MAX_NAME_TRIES = 100000;

// The files/ and info/ subfolders of one trash folder.
struct TrashDir {
  fs::path files;
  fs::path info;
};

std::string uid_text() {
  return std::to_string(::getuid());
}

// Keeps unreserved characters and "/", escapes every other byte as %XX.
std::string percent_encode(std::string_view bytes) {
  // Example: "a b/é" becomes "a%20b/%C3%A9", since é is the two UTF-8 bytes 0xC3 0xA9 and each
  // byte is escaped on its own as high nibble then low nibble.
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    }
  }
  return out;
}

// mkdir 0700 that accepts an existing entry; the caller checks what is there.
int make_dir(const fs::path& dir) {
  // EEXIST counts as success even for a file or link at the name, which is why callers check
  // afterwards with own_folder_on or S_ISDIR.
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return 0;
  return errno;
}

int make_dirs(const fs::path& dir) {
  // On ENOENT the parent chain is created recursively and this folder retried; the climb stops at
  // the root, whose parent is itself.
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return 0;
  if (errno != ENOENT || !dir.has_parent_path() || dir.parent_path() == dir) return errno;
  if (int err = make_dirs(dir.parent_path())) return err;
  return make_dir(dir);
}

// A real folder of this user (not a link) on the item's device.
bool own_folder_on(const fs::path& dir, dev_t dev) {
  // lstat, so a link to a folder is refused; the device must match because the item is only ever
  // renamed in, never copied.
  auto st = fsx::lstat(dir);
  return st && S_ISDIR(st->st_mode) && st->st_uid == ::getuid() && st->st_dev == dev;
}

Result<TrashDir> prepare(const fs::path& trash, dev_t dev) {
  TrashDir dir{trash / "files", trash / "info"};
  // Both subfolders are created 0700 and checked one by one; one owned by another user or on
  // another device makes the whole trash unusable.
  for (const fs::path& sub : {dir.files, dir.info}) {
    if (int err = make_dir(sub)) {
      return fail(fmt::format("cannot create the trash folder {}: {}", text::lossy(sub.native()),
                              fsx::os_error(err)));
    }
    if (!own_folder_on(sub, dev)) {
      return fail(fmt::format("the trash folder {} is not usable", text::lossy(sub.native())));
    }
  }
  return dir;
}

// None when there is no home trash on the item's volume; it is created only then.
std::optional<Result<TrashDir>> home_trash_for(dev_t dev) {
  if (volume_top_override) return std::nullopt;
  auto trash = home_trash();
  if (!trash) return std::nullopt;
  // The trash may not exist yet, so the walk climbs to the nearest existing ancestor to learn its
  // device. For example, a missing ~/.local/share/Trash under an existing ~/.local/share takes
  // that folder's device; any error but ENOENT gives none.
  fs::path probe = *trash;
  auto st = fsx::stat(probe);
  while (!st && st.error() == ENOENT && probe.has_parent_path() && probe.parent_path() != probe) {
    probe = probe.parent_path();
    st = fsx::stat(probe);
  }
  if (!st || st->st_dev != dev) return std::nullopt;
  // Created only after the device matched, so no home trash is made for an item it cannot take.
  if (int err = make_dirs(*trash)) {
    return Result<TrashDir>(fail(fmt::format("cannot create the trash folder {}: {}",
                                             text::lossy(trash->native()), fsx::os_error(err))));
  }
  auto trash_st = fsx::stat(*trash);
  if (!trash_st || !S_ISDIR(trash_st->st_mode)) {
    return Result<TrashDir>(
        fail(fmt::format("the trash folder {} is not usable", text::lossy(trash->native()))));
  }
  // Checked again because stat follows links, and the created folder, or a link standing there,
  // may resolve onto another device than the probed ancestor.
  if (trash_st->st_dev != dev) return std::nullopt;
  return prepare(*trash, dev);
}

// The highest folder above the item that is still on its device.
fs::path volume_top(const fs::path& parent, dev_t dev) {
  if (volume_top_override) return *volume_top_override;
  // Climbs while the parent stays on the item's device; e.g. /media/usb/docs, with /media/usb
  // mounted, gives /media/usb. A failed stat ends the climb where it is.
  fs::path top = parent;
  while (top.has_parent_path() && top.parent_path() != top) {
    auto st = fsx::stat(top.parent_path());
    if (!st || st->st_dev != dev) break;
    top = top.parent_path();
  }
  return top;
}

std::optional<TrashDir> volume_trash_for(const fs::path& top, dev_t dev) {
  const std::string uid = uid_text();
  // $top/.Trash is shared by all users and only trusted as a real sticky folder.
  const fs::path shared = top / ".Trash";
  // A failure at any step here falls through to $top/.Trash-$uid.
  if (auto st = fsx::lstat(shared); st && S_ISDIR(st->st_mode) && (st->st_mode & S_ISVTX)) {
    const fs::path mine = shared / uid;
    // make_dir accepts an existing entry; own_folder_on then refuses another user's folder or a
    // link.
    if (make_dir(mine) == 0 && own_folder_on(mine, dev)) {
      if (auto dir = prepare(mine, dev)) return *dir;
    }
  }
  const fs::path own = top / (".Trash-" + uid);
  if (make_dir(own) == 0 && own_folder_on(own, dev)) {
    if (auto dir = prepare(own, dev)) return *dir;
  }
  return std::nullopt;
}

std::string trash_name(const std::string& name, int n) {
  std::string suffix = n == 1 ? std::string() : fmt::format(".{}", n);
  // n == 1 keeps the bare name, later tries append ".n". For n = 2 the room is 255 - 10 - 2 = 243
  // bytes, and a longer name is cut down through text::floor_char_boundary.
  std::size_t room = NAME_MAX_BYTES - INFO_SUFFIX.size() - suffix.size();
  std::string_view base = name;
  if (base.size() > room) base = base.substr(0, text::floor_char_boundary(base, room));
  return std::string(base) + suffix;
}

}  // namespace

std::optional<fs::path> home_trash() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, and an empty HOME counts as unset.
  if (data != nullptr && data[0] == '/') return fs::path(data) / "Trash";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return fs::path(home) / ".local" / "share" / "Trash";
  return std::nullopt;
}

namespace {

bool same_path(const fs::path& a, const fs::path& b) {
  // Drops a trailing separator so "/x/Trash/" equals "/x/Trash"; the comparison is purely lexical.
  auto strip = [](const fs::path& p) { return p.has_filename() ? p : p.parent_path(); };
  return strip(a) == strip(b);
}

// The files folder of the home trash or of a volume trash of this user (lexically).
bool is_trash_files_dir(const fs::path& dir) {
  if (dir.filename() != "files") return false;
  const fs::path trash = dir.parent_path();
  const std::string uid = uid_text();
  if (trash.filename() == ".Trash-" + uid) return true;
  if (trash.filename() == uid && trash.parent_path().filename() == ".Trash") return true;
  if (auto home = home_trash()) {
    if (same_path(trash, *home)) return true;
    // The home trash also matches by its realpath, so a path reached through a linked HOME still
    // counts.
    if (auto real = fsx::realpath(*home); real && same_path(trash, *real)) return true;
  }
  return false;
}

}  // namespace

void set_volume_top_for_testing(std::optional<fs::path> top) {
  volume_top_override = std::move(top);
}

Result<fs::path> trash_item(const fs::path& path) {
  return trash_item(path, clock::system_now);
}

Result<fs::path> trash_item(const fs::path& path, const clock::Now& now) {
  const std::string shown = text::lossy(path.native());
  if (!text::is_valid_utf8(path.native())) {
    return fail(fmt::format("cannot move {} to the Trash: the path is not valid UTF-8", shown));
  }
  auto refused = [&](const std::string& reason) {
    return fail(fmt::format("cannot move {} to the Trash: {}", shown, reason));
  };

  // "dir/" is treated as "dir"; an empty name, "." or ".." is refused with EINVAL.
  fs::path given = path.has_filename() ? path : path.parent_path();
  const std::string name = given.filename().native();
  if (name.empty() || name == "." || name == "..") return refused(fsx::os_error(EINVAL));
  // lstat, so a link is trashed itself, and its device chooses the trash.
  auto item_st = fsx::lstat(given);
  if (!item_st) return refused(fsx::os_error(item_st.error()));
  fs::path parent = given.has_parent_path() ? given.parent_path() : fs::path(".");
  // Only the parent is resolved, giving an absolute recorded Path without following a link at the
  // item itself.
  auto real_parent = fsx::realpath(parent);
  if (!real_parent) return refused(fsx::os_error(real_parent.error()));
  const fs::path item = *real_parent / name;
  const dev_t dev = item_st->st_dev;

  std::optional<TrashDir> dir;
  // Three outcomes: none falls back to a volume trash, an error refuses, a folder is used.
  if (auto home = home_trash_for(dev)) {
    if (!*home) return refused(home->error());
    dir = std::move(**home);
  } else {
    const fs::path top = volume_top(*real_parent, dev);
    dir = volume_trash_for(top, dev);
    if (!dir) {
      return refused(
          fmt::format("no usable trash folder on the volume at {}", text::lossy(top.native())));
    }
  }

  // Built once for all name tries: the percent-encoded absolute path and the local time without a
  // zone.
  const std::string info_text =
      fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", percent_encode(item.native()),
                  clock::local_format(now(), "%Y-%m-%dT%H:%M:%S"));
  for (int n = 1; n <= MAX_NAME_TRIES; ++n) {
    const std::string candidate = trash_name(name, n);
    const fs::path info_path = dir->info / (candidate + std::string(INFO_SUFFIX));
    // The info file reserves the name; freedesktop readers expect it before the item arrives.
    auto info = fsx::open(info_path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!info) {
      // A taken info name moves on to the next numbered candidate.
      if (info.error() == EEXIST) continue;
      return refused(fsx::os_error(info.error()));
    }
    int err = fsx::write_all(info->get(), info_text);
    if (err == 0) err = info->close();
    // A failed write or close removes the reserved info file, so no empty record keeps holding the
    // name.
    if (err != 0) {
      ::unlink(info_path.c_str());
      return refused(fsx::os_error(err));
    }
    const fs::path landing = dir->files / candidate;
    // Never overwrites an entry in files/ that has no info file; on EEXIST the reservation is
    // dropped and the next number tried, and any other errno, such as a cross-device one, refuses.
    err = fsx::rename_noreplace(item, landing);
    if (err == 0) return landing;
    ::unlink(info_path.c_str());
    if (err != EEXIST) return refused(fsx::os_error(err));
  }
  return refused("no free name in the Trash");
}

namespace {

// A folder of this user opened from `parent_fd` without following a link, as trash_item makes and
// uses them.
std::expected<fsx::Fd, int> open_own_dir(int parent_fd, const std::string& name) {
  auto dir = fsx::open_dir_at(parent_fd, name, false);
  if (!dir) return dir;
  struct stat st {};
  if (::fstat(dir->get(), &st) != 0) return std::unexpected(errno);
  // Mirrors own_folder_on: a folder of another user is refused with EPERM.
  if (st.st_uid != ::getuid()) return std::unexpected(EPERM);
  return dir;
}

// The trash folder that holds a files folder is_trash_files_dir accepts. The home trash is
// reached as its path says; of a volume trash only the volume's top folder is.
std::expected<fsx::Fd, int> open_trash(const fs::path& trash) {
  const std::string uid = uid_text();
  if (trash.filename() == ".Trash-" + uid) {
    auto top = fsx::open(trash.parent_path(), O_RDONLY | O_DIRECTORY);
    if (!top) return top;
    return open_own_dir(top->get(), trash.filename().native());
  }
  if (trash.filename() == uid && trash.parent_path().filename() == ".Trash") {
    auto top = fsx::open(trash.parent_path().parent_path(), O_RDONLY | O_DIRECTORY);
    if (!top) return top;
    auto shared = fsx::open_dir_at(top->get(), ".Trash", false);
    if (!shared) return shared;
    struct stat st {};
    if (::fstat(shared->get(), &st) != 0) return std::unexpected(errno);
    // Same sticky-bit rule volume_trash_for applies before using a shared .Trash.
    if ((st.st_mode & S_ISVTX) == 0) return std::unexpected(EPERM);
    return open_own_dir(shared->get(), uid);
  }
  // The home trash is opened by its path, following links.
  return fsx::open(trash, O_RDONLY | O_DIRECTORY);
}

// Removes the .trashinfo of an item that has left files/. A link at info/ is not followed, and
// one at the info file's name is removed itself.
void forget(const InTrash& item) {
  // Only items directly in files/ have a .trashinfo of their own name.
  if (!item.in_files) return;
  struct stat st {};
  // Anything still at the name, even a dangling link, means the item has not left, so its info
  // stays.
  if (::fstatat(item.dir.get(), item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return;
  auto info = fsx::open_dir_at(item.trash.get(), "info", false);
  if (!info) return;
  ::unlinkat(info->get(), (item.name + std::string(INFO_SUFFIX)).c_str(), 0);
}

}  // namespace

std::expected<InTrash, int> find_in_trash(const fs::path& path) {
  // Relative paths and "." or ".." parts give EPERM, so the lexical walk matches the real layout.
  if (!path.is_absolute()) return std::unexpected(EPERM);
  std::vector<std::string> parts;
  for (const auto& part : path.relative_path()) {
    if (part.empty()) continue;  // a trailing separator
    if (part == "." || part == "..") return std::unexpected(EPERM);
    parts.push_back(part.native());
  }
  // The outermost files folder on the path decides, so that nothing below it is a link.
  fs::path files = path.root_path();
  // Ends at the index of the first files folder found, or at parts.size() when there is none.
  std::size_t at = 0;
  while (at < parts.size()) {
    files /= parts[at];
    if (is_trash_files_dir(files)) break;
    ++at;
  }
  // At least one component must follow files. E.g. for /h/.local/share/Trash/files/a/b, at is 4,
  // "a" is opened below files, the name is "b" and in_files is false, since 4 + 2 is not 7.
  if (at + 1 >= parts.size()) return std::unexpected(EPERM);
  auto trash = open_trash(files.parent_path());
  if (!trash) return std::unexpected(trash.error());
  auto dir = open_own_dir(trash->get(), "files");
  if (!dir) return std::unexpected(dir.error());
  for (std::size_t i = at + 1; i + 1 < parts.size(); ++i) {
    auto next = fsx::open_dir_at(dir->get(), parts[i], false);
    if (!next) return std::unexpected(next.error());
    *dir = std::move(*next);
  }
  return InTrash{std::move(*trash), std::move(*dir), parts.back(), at + 2 == parts.size()};
}

int move_out(const InTrash& item, const fs::path& to) {
  // The info file is removed only after a successful rename; on failure it stays and the errno is
  // returned.
  if (int err = fsx::rename_noreplace_at(item.dir.get(), item.name, to); err != 0) return err;
  forget(item);
  return 0;
}

bool is_in_trash(const fs::path& path) {
  if (!path.is_absolute()) return false;
  for (const auto& part : path) {
    if (part == "." || part == "..") return false;
  }
  fs::path p = path.has_filename() ? path : path.parent_path();
  // Only the ancestors are tested, so a files folder itself is not inside the trash; no folder is
  // opened, though is_trash_files_dir may resolve the home trash.
  for (fs::path dir = p.parent_path(); dir.has_relative_path(); dir = dir.parent_path()) {
    if (is_trash_files_dir(dir)) return true;
  }
  return false;
}

void forget_trashinfo(const fs::path& landing) {
  if (auto item = find_in_trash(landing)) forget(*item);
}

}  // namespace pelloria::trash
