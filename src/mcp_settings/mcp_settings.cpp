// Reads the write-access setting afresh on every call, never blocking on what lies at its path.
#include "mcp_settings/mcp_settings.hpp"

#include <cerrno>

#include <nlohmann/json.hpp>
#include "base/fsx.hpp"

#include "base/json.hpp"

namespace pelloria::mcp_settings {

Result<bool> read_write_enabled(const std::filesystem::path& settings_dir) {
  auto bytes = fsx::read_small_regular_file(settings_dir / SETTINGS_FILE, MAX_SETTINGS_BYTES);
  if (!bytes) {
    if (bytes.error() == ENOENT) return true;
    return fail(std::string(UNREADABLE));
  }
  auto document = json::parse(*bytes);
  if (!document || !document->is_object()) return fail(std::string(UNREADABLE));
  const auto found = document->find("writeEnabled");
  if (found == document->end()) return true;
  if (!found->is_boolean()) return fail(std::string(UNREADABLE));
  return found->get<bool>();
}

}  // namespace pelloria::mcp_settings
