#pragma once
// The usage state files (usage.json from the desktop app, mcp-usage.json of the server) and the
// body of the usage event.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace pelloria::usage_event {

struct UsageState {
  std::optional<std::string> install_id;          // "installId"
  std::optional<std::string> last_sent_day;       // "lastSentDay", "%Y-%m-%d" local
  std::map<std::string, std::string> areas_sent;  // "areasSent", carried over unchanged

  bool operator==(const UsageState&) const = default;
};

// Reads a state file's text. Never fails: anything invalid gives the empty default state.
UsageState parse_state(std::string_view text);

// Pretty JSON, keys "installId", "lastSentDay", "areasSent" in that order; absent values as null;
// "areasSent" only when not empty; no final newline.
std::string write_state(const UsageState& state);

// {"api_key", "distinct_id", "event", "properties": {"$process_person_profile": false, ...}}
json::Value event_body(std::string_view project_key, std::string_view event,
                       std::string_view distinct_id,
                       const std::vector<std::pair<std::string, std::string>>& properties);

}  // namespace pelloria::usage_event
