// The writer record, the write-access switch and the shared admission of every changing method.
#include "writer/writer.hpp"

#include <unistd.h>

#include <cstdint>

#include "mcp_settings/mcp_settings.hpp"
#include "usage/usage.hpp"

namespace pelloria::writer {

Writer Writer::for_process(fs::path root) {
  auto marker = std::make_shared<activity::Activity>(root);
  return Writer{
      .root = std::move(root),
      .settings_dir = usage::config_dir(),
      .lock_wait = LOCK_WAIT,
      .in_flight = std::make_shared<InFlight>(),
      .trasher = Trasher::system(),
      .activity = std::move(marker),
  };
}

std::optional<std::string> Writer::check_switch() const {
  if (!settings_dir) return std::string(NO_SETTINGS_FOLDER);
  auto enabled = mcp_settings::read_write_enabled(*settings_dir);
  if (!enabled) return std::move(enabled.error());
  if (!*enabled) return std::string(SWITCHED_OFF);
  return std::nullopt;
}

Result<Writer::Admission> Writer::admit() const {
  auto registration = in_flight->enter();
  if (!registration) return fail(std::move(registration.error()));
  if (auto off = check_switch()) return fail(std::move(*off));
  auto lock = write_lock::acquire_with_timeout(root, lock_wait);
  if (!lock) return fail(std::move(lock.error()));
  // Read again under the lock: the person may have switched writing off while this write waited.
  if (auto off = check_switch()) return fail(std::move(*off));
  return Admission{std::move(*registration), std::move(*lock)};
}

}  // namespace pelloria::writer
