#pragma once
// The daily usage event: the trigger on every tool call, the background sender that posts the
// event with curl, and the process-wide memory that keeps sends apart.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "usage_event/usage_event.hpp"

namespace pelloria::usage {

namespace fs = std::filesystem;

// Names the desktop app's settings folder.
inline constexpr std::string_view BUNDLE_ID = "app.pelloria.desktop";
inline constexpr std::string_view APP_VERSION = "0.1.17";
inline constexpr std::string_view EVENT_NAME = "mcp_used";
// Where the analytics host and project key are configured, inside the settings folder.
inline constexpr std::string_view ENDPOINT_FILE = "usage-endpoint.json";
inline constexpr std::chrono::seconds RETRY_AFTER{600};

// $HOME/Library/Application Support/<bundle id>; absent when HOME is not set. Touches no disk.
std::optional<fs::path> config_dir();

// Reports a tool call; may start the sender thread. Never waits, never fails, prints nothing.
void note_tool_call(std::string_view client_name, std::string_view client_version);

// The state file at `path`; the empty default when it is missing, unreadable or invalid.
usage_event::UsageState read_state(const fs::path& path);

// Remembers that this process has sent (or found sent) the event of `day`.
void mark_sent_in_process(std::string day);

// Drops control characters (U+0000..U+001F, U+007F..U+009F) and keeps at most `limit` characters
// of the rest.
std::string clip(std::string_view text, std::size_t limit);

// The analytics endpoint as configured in the settings folder.
struct Endpoint {
  std::string host;  // a DNS name or IPv4 address, optionally with ":port"
  std::string key;   // three lowercase letters, "_", 44 ASCII letters and digits
};
bool valid_host(std::string_view host);
bool valid_key(std::string_view key);
// Absent unless `usage-endpoint.json` in `settings` is an object with a valid "host" and "key".
std::optional<Endpoint> read_endpoint(const fs::path& settings);

// --- Test seams --------------------------------------------------------------------------------

struct Hooks {
  std::function<std::string()> today;                                // else the local date
  std::function<std::chrono::steady_clock::time_point()> monotonic;  // else steady_clock::now
  std::string curl = "/usr/bin/curl";
  bool refuse_thread_start = false;
};
void set_hooks_for_testing(Hooks hooks);
// Forgets the day, the last failed attempt and the hooks. Only while no sender runs.
void reset_for_testing();
// Waits until no sender runs; false when `limit` passed first.
bool wait_idle_for_testing(std::chrono::milliseconds limit);
std::optional<std::string> sent_in_process_for_testing();

}  // namespace pelloria::usage
