#pragma once
// Version-4 UUIDs: generation and the four accepted textual forms.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelloria::uuid {

using Bytes = std::array<std::uint8_t, 16>;

// A new random version-4 UUID, lowercase and hyphenated, from getrandom.
std::string new_v4();
// Accepts the 32-digit, hyphenated, braced and "urn:uuid:" forms, hex digits and the prefix in
// any letter case.
std::optional<Bytes> parse(std::string_view text);
inline bool is_uuid(std::string_view text) {
  return parse(text).has_value();
}
// Lowercase hyphenated form.
std::string hyphenated(const Bytes& bytes);
// A lowercase hyphenated version-4-shaped UUID derived from a digest of `seed` (same seed, same
// id).
std::string v4_from_seed(std::string_view seed);

}  // namespace pelloria::uuid
