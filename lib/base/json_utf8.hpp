#pragma once
// UTF-8 sequence checks shared by the JSON parser, writer and value naming.
#include <cstddef>
#include <string_view>

namespace pelloria::json::detail {

// Length of the valid UTF-8 sequence starting at s[i] (a byte >= 0x80), or 0 when it is not one;
// then `bad` is the length of its maximal invalid subpart (at least 1).
inline std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad,
                                 char32_t* code = nullptr) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t c;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0Fu;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07u;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) break;
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < lo || b > hi) break;
    lo = 0x80;
    hi = 0xBF;
    c = (c << 6) | (b & 0x3Fu);
  }
  if (k <= need) {
    bad = k;
    return 0;
  }
  if (code != nullptr) *code = c;
  return need + 1;
}

}  // namespace pelloria::json::detail
