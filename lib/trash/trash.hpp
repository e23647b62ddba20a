#pragma once
// Moving items to the user's Trash (the freedesktop.org layout): the home trash for items on its
// volume, else the volume's own $top/.Trash/$uid or $top/.Trash-$uid. Nothing is ever copied.
#include <filesystem>
#include <optional>

#include <string>

#include "base/clock.hpp"
#include "base/fsx.hpp"
#include "base/result.hpp"

namespace pelloria::trash {

namespace fs = std::filesystem;

// Moves the file, folder or link at `path` (a link itself, never its target) to the Trash and
// returns where it landed, e.g. $XDG_DATA_HOME/Trash/files/NAME; a taken NAME becomes NAME.2,
// NAME.3, ... The info file records the path and the local deletion time from `now`.
Result<fs::path> trash_item(const fs::path& path);
Result<fs::path> trash_item(const fs::path& path, const clock::Now& now);

// The home trash folder: $XDG_DATA_HOME/Trash (an absolute XDG_DATA_HOME only), else
// $HOME/.local/share/Trash; none without either.
std::optional<fs::path> home_trash();

// True for an absolute path inside (below) the files folder of the home trash, of a
// .Trash-$uid folder or of a .Trash/$uid folder of this user.
bool is_in_trash(const fs::path& path);

// An item below a Trash's files folder, reached from that folder without following a link.
struct InTrash {
  fsx::Fd trash;          // the trash folder, holding files/ and info/
  fsx::Fd dir;            // the folder that holds the item: files/ or a folder below it
  std::string name;       // the item's name in `dir`
  bool in_files = false;  // directly in files/, where a .trashinfo of the same name tells of it
};

// Resolves `path` below the files folder of the home trash or of a volume trash of this user,
// opening each folder on the way from that files folder without following a link. The trash
// folder may be reached through links (a HOME that is one), but the folders trash_item would
// refuse are refused: files/, a .Trash-$uid, a .Trash and its $uid folder must be real folders
// (of this user, and .Trash sticky). The item itself is neither opened nor required to exist.
// Fails with EPERM when the path is not below such a files folder (or one of those folders is not
// this user's), ENOTDIR when a link or anything but a folder is on the way, ENOENT when a folder
// on the way is missing, or the errno of opening.
std::expected<InTrash, int> find_in_trash(const fs::path& path);

// Moves the item out of the Trash to `to` in one rename that never replaces what is there, then
// removes its .trashinfo. Returns 0 or the rename's errno.
int move_out(const InTrash& item, const fs::path& to);

// After an item has been moved back out of the Trash from `landing` (what trash_item returned),
// removes its .trashinfo. Best effort: does nothing while something is still at `landing`, and
// nothing when `landing` does not resolve as find_in_trash does.
void forget_trashinfo(const fs::path& landing);

// Test seam: while set on this thread, the home trash counts as being on another volume and the
// given folder as the top folder of every item's volume.
void set_volume_top_for_testing(std::optional<fs::path> top);

}  // namespace pelloria::trash
