/*
 * Builds the marker's path and its compact JSON, passing every free text through tidy so that it
 * holds no control characters, single spaces only and at most its limit of characters.
 */
#include "agent_activity/agent_activity.hpp"

#include "base/json.hpp"
#include "base/text.hpp"

namespace pelloria::agent_activity {

fs::path marker_path(const fs::path& root, std::uint32_t pid) {
  // For root /w and pid 42 this gives /w/.pelloria/agents/42.json.
  return root / ".pelloria/agents" / (std::to_string(pid) + ".json");
}

namespace {

bool is_control(char32_t c) {
  // Tested on the decoded code point: the C0 controls, DEL and the C1 range.
  return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

}  // namespace

std::string tidy(std::string_view text, std::size_t limit) {
  // Invalid UTF-8 is replaced first, so next_char walks whole characters and count counts code
  // points, joining spaces included.
  const std::string valid = text::lossy(text);
  std::string joined;
  std::size_t count = 0;
  bool pending_space = false;
  for (std::size_t pos = 0; pos < valid.size();) {
    const std::size_t start = pos;
    const char32_t c = text::next_char(valid, pos);
    if (is_control(c) || text::is_white_space(c)) {
      // A space is only owed after something was joined, so leading white space is dropped and
      // trailing white space is never emitted; "  a\tb  " becomes "a b" with count 3.
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) {
      joined += ' ';
      ++count;
      pending_space = false;
    }
    joined.append(valid, start, pos - start);
    ++count;
  }
  if (count <= limit) return joined;
  if (limit == 0) return {};
  // Keeps limit - 1 characters and appends the three-byte ellipsis; with limit 4, "abcdef" becomes
  // "abc…".
  std::string cut(text::first_chars(joined, limit - 1));
  cut += "\xE2\x80\xA6";
  return cut;
}

std::string encode(const Marker& marker) {
  // pid is written as a bare number; every other member is a JSON string, and last_activity_at is
  // the only one not tidied.
  std::string out = "{\"pid\":" + std::to_string(marker.pid);
  const auto member = [&out](std::string_view key, std::string_view value) {
    out += ",\"";
    out += key;
    out += "\":";
    json::write_string(out, value);
  };
  member("client", tidy(marker.client, CLIENT_LIMIT));
  member("clientVersion", tidy(marker.client_version, CLIENT_VERSION_LIMIT));
  member("lastActivityAt", marker.last_activity_at);
  member("action", tidy(marker.action, ACTION_LIMIT));
  member("boxId", tidy(marker.box_id, BOX_ID_LIMIT));
  member("boxName", tidy(marker.box_name, BOX_NAME_LIMIT));
  out += '}';
  return out;
}

}  // namespace pelloria::agent_activity
