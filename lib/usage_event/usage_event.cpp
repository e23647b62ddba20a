/*
 * Turns the usage state files' text into a UsageState and back, and builds the JSON body of one
 * usage event. parse_state never fails: bad JSON, a wrong shape or a badly typed installId or
 * lastSentDay yields the default state, while a bad areasSent value only empties that map.
 * write_state emits its fixed key order by hand instead of through a JSON writer. event_body is
 * independent of the state and only assembles the request object.
 */
#include "usage_event/usage_event.hpp"

#include <array>

#include <nlohmann/json.hpp>

namespace pelloria::usage_event {

namespace {

// A string or null; anything else refuses the whole state.
Status read_optional_text(const json::Node& value, std::optional<std::string>& out) {
  // A null clears the field rather than failing, so "installId": null reads as an absent id.
  if (value.is_null()) {
    out.reset();
    return {};
  }
  auto text = json::read_string(value);
  // A number or any other non-string here fails the read, and parse_state then drops the whole
  // state.
  if (!text) return fail(text.error());
  out = std::move(*text);
  return {};
}

// Lenient: only an object of strings counts; any other value is an empty map.
std::map<std::string, std::string> read_areas(const json::Node& value) {
  std::map<std::string, std::string> areas;
  if (!value.is_object()) return areas;
  for (const auto& [key, item] : value.members) {
    if (!item.is_string()) return {};
    areas[key] = item.string;
  }
  return areas;
}

}  // namespace

UsageState parse_state(std::string_view text) {
  auto node = json::parse_node(text);
  if (!node) return {};
  // The array form is positional, one item per field; fewer than 2 or more than 3 items give the
  // default state before any field is read.
  if (node->is_array() && (node->items.size() < 2 || node->items.size() > 3)) return {};
  static constexpr std::array<json::Field, 3> fields{{
      {"installId", false},
      {"lastSentDay", false},
      {"areasSent", false},
  }};
  UsageState state;
  auto read = json::read_record(*node, "UsageState", fields,
                                [&state](std::size_t index, const json::Node& value) -> Status {
                                  switch (index) {
                                    case 0:
                                      return read_optional_text(value, state.install_id);
                                    case 1:
                                      return read_optional_text(value, state.last_sent_day);
                                    // Index 2 is areasSent, which never fails the record, since
                                    // read_areas already turns bad values into an empty map.
                                    default:
                                      state.areas_sent = read_areas(value);
                                      return {};
                                  }
                                });
  // Any field error discards what was read so far and returns the default state, not a partial
  // one.
  if (!read) return {};
  return state;
}

std::string write_state(const UsageState& state) {
  std::string out = "{\n  \"installId\": ";
  const auto optional_text = [&out](const std::optional<std::string>& value) {
    if (value)
      json::write_string(out, *value);
    else
      out += "null";
  };
  optional_text(state.install_id);
  out += ",\n  \"lastSentDay\": ";
  optional_text(state.last_sent_day);
  // An empty map writes no key at all, so the output is then just {\n  "installId": ...,\n
  // "lastSentDay": ...\n}.
  if (!state.areas_sent.empty()) {
    out += ",\n  \"areasSent\": {";
    bool first = true;
    for (const auto& [key, value] : state.areas_sent) {
      out += first ? "\n    " : ",\n    ";
      first = false;
      json::write_string(out, key);
      out += ": ";
      json::write_string(out, value);
    }
    out += "\n  }";
  }
  out += "\n}";
  return out;
}

json::Value event_body(std::string_view project_key, std::string_view event,
                       std::string_view distinct_id,
                       const std::vector<std::pair<std::string, std::string>>& properties) {
  json::Value props = json::Value::object();
  // Set first, so a caller property with the same name overwrites it; among duplicate names in
  // properties the last one wins.
  props["$process_person_profile"] = false;
  for (const auto& [name, value] : properties)
    props[name] = value;
  json::Value body = json::Value::object();
  body["api_key"] = std::string(project_key);
  body["distinct_id"] = std::string(distinct_id);
  body["event"] = std::string(event);
  body["properties"] = std::move(props);
  return body;
}

}  // namespace pelloria::usage_event
