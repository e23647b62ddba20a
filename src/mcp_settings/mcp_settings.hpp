#pragma once
// The write-access setting that the person controls in the desktop app: "writeEnabled" in
// mcp-settings.json of the settings folder. Only read here; the desktop app writes it.
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace pelloria::mcp_settings {

inline constexpr std::string_view SETTINGS_FILE = "mcp-settings.json";
// A settings file larger than this counts as unreadable.
inline constexpr std::size_t MAX_SETTINGS_BYTES = std::size_t{1} << 20;

inline constexpr std::string_view UNREADABLE =
    "Writing is turned off: the pelloria settings file is unreadable";

// True when writing is allowed: the file is missing, or an object without "writeEnabled", or
// with "writeEnabled": true. False for "writeEnabled": false. Anything else fails with UNREADABLE,
// including a file that is not a regular file of at most MAX_SETTINGS_BYTES: a FIFO there would
// otherwise hang the switch check that runs under the workspace write lock.
Result<bool> read_write_enabled(const std::filesystem::path& settings_dir);

}  // namespace pelloria::mcp_settings
