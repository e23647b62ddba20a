#pragma once
// Moving items to the user's Trash (the freedesktop.org layout): the home trash for items on its
// volume, else the volume's own $top/.Trash/$uid or $top/.Trash-$uid. Nothing is ever copied.
#include <filesystem>
#include <optional>

#include "base/clock.hpp"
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

// After an item has been moved back out of the Trash from `landing` (what trash_item returned),
// removes its .trashinfo. Best effort: does nothing while something is still at `landing`.
void forget_trashinfo(const fs::path& landing);

// Test seam: while set on this thread, the home trash counts as being on another volume and the
// given folder as the top folder of every item's volume.
void set_volume_top_for_testing(std::optional<fs::path> top);

}  // namespace pelloria::trash
