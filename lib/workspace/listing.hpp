#pragma once
// Tells the two ways a folder listing can fail apart: the folder itself, or one of its entries.
#include <fcntl.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/fsx.hpp"

namespace pelloria::workspace::detail {

// The message of a failed listing: `folder_prefix` when the folder cannot be opened, else
// `entry_prefix` (an entry failed), followed by the error text.
inline std::string listing_error(const std::filesystem::path& dir, int err,
                                 std::string_view folder_prefix, std::string_view entry_prefix) {
  bool opens = fsx::open(dir, O_RDONLY | O_DIRECTORY).has_value();
  return std::string(opens ? entry_prefix : folder_prefix) + fsx::os_error(err);
}

}  // namespace pelloria::workspace::detail
