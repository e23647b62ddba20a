#pragma once
// UTF-8 sequence checks shared by the JSON parser, writer and value naming.
#include <charconv>
#include <cstddef>
#include <string>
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

// The shortest round-trip decimal digits of a finite, non-negative double and the power of ten
// of its first digit (value = d.ddd x 10^exp10); both number layouts start from these.
struct ShortestDigits {
  char digits[24];
  int len = 0;
  int exp10 = 0;
};
inline ShortestDigits shortest_digits(double d) {
  ShortestDigits out;
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e_at = sci.find('e');
  for (std::size_t i = 0; i < e_at; ++i) {
    if (sci[i] != '.') out.digits[out.len++] = sci[i];
  }
  std::string_view exp_text = sci.substr(e_at + 1);
  const bool exp_negative = exp_text.front() == '-';
  exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), out.exp10);
  if (exp_negative) out.exp10 = -out.exp10;
  return out;
}

}  // namespace pelloria::json::detail
