/*
 * Decodes and checks UTF-8 with a strict hand-written decoder, and builds on it the lossy repair,
 * counting and cutting in code points, white-space trimming and collapsing, and the comparison
 * keys; ICU does NFKC and lowercase mapping of non-ASCII text. Every walk over non-ASCII bytes
 * goes through decode, which reports a maximal invalid subpart as one step, so lossy, the trims
 * and collapse_white_space agree on where a bad sequence ends. Pure ASCII input takes shortcuts
 * that never call ICU. fold and component_key both end in to_lower of the NFKC form; fold
 * collapses white space first.
 */
#include "base/text.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>

#include <cstdint>

// Every operation below accepts any bytes without reading past the end; those documented as taking
// valid UTF-8 give unspecified (but safe) results for invalid input.

namespace pelloria::text {

namespace {

// One decode result. Every caller advances by len, which is at least 1, so loops over decode
// always move forward.
struct Step {
  std::size_t len;  // bytes consumed: the character, or the maximal invalid subpart (>= 1)
  char32_t c;       // the character, or U+FFFD for an invalid subpart
  bool valid;
};

inline std::uint8_t byte_at(std::string_view s, std::size_t i) {
  return static_cast<std::uint8_t>(s[i]);
}

// Decodes one character at `i < s.size()`. An invalid sequence is consumed up to (not including)
// the first byte that cannot continue it, so each maximal subpart is one step.
Step decode(std::string_view s, std::size_t i) {
  const std::uint8_t b0 = byte_at(s, i);
  if (b0 < 0x80) return {1, b0, true};
  std::size_t need;
  // The second byte is narrowed for four lead bytes to reject overlong forms, surrogates and code
  // points above U+10FFFF: E0 needs A0..BF, ED 80..9F, F0 90..BF, F4 80..8F.
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t c;
  // C0 and C1 could only start overlong forms, so, like lone continuation bytes and F5..FF, they
  // become a one-byte invalid step.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {1, 0xFFFD, false};
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    // Input that ends inside a character consumes the lead and every continuation seen: "E2 82" at
    // the end is one invalid step of 2 bytes.
    if (i + k >= s.size()) return {k, 0xFFFD, false};
    const std::uint8_t b = byte_at(s, i + k);
    const std::uint8_t l = k == 1 ? lo : 0x80;
    const std::uint8_t h = k == 1 ? hi : 0xBF;
    // The offending byte is not consumed and starts the next step: "E2 41" gives an invalid step
    // of 1 byte, then 'A'.
    if (b < l || b > h) return {k, 0xFFFD, false};
    c = (c << 6) | (b & 0x3F);
  }
  return {k, c, true};
}

bool is_ascii(std::string_view s) {
  for (char ch : s) {
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

bool is_ascii_white_space(char ch) {
  return ch == ' ' || (ch >= '\t' && ch <= '\r');
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

template <class Pred>
std::string_view trim_with(std::string_view s, Pred is_space) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const Step st = decode(s, begin);
    if (!st.valid || !is_space(st.c)) break;
    begin += st.len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    // Steps back over at most three continuation bytes to the lead of the last character, never
    // before begin.
    while (start > begin && end - start < 4 && (byte_at(s, start) & 0xC0) == 0x80)
      --start;
    const Step st = decode(s, start);
    // The decoded character must end exactly at end; if the bytes before end are a stray tail,
    // trimming stops rather than cutting inside them.
    if (!st.valid || start + st.len != end || !is_space(st.c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

icu::StringPiece piece(std::string_view s) {
  return icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size()));
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (byte_at(bytes, i) < 0x80) {
      ++i;
      continue;
    }
    const Step st = decode(bytes, i);
    if (!st.valid) return false;
    i += st.len;
  }
  return true;
}

std::string lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Valid characters are copied byte for byte; each invalid step, however long, becomes one
    // replacement character.
    const Step st = decode(bytes, i);
    if (st.valid) {
      out.append(bytes.substr(i, st.len));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += st.len;
  }
  return out;
}

char32_t next_char(std::string_view valid, std::size_t& pos) {
  // At or past the end it returns 0 without moving pos, so loops must test pos; invalid bytes give
  // U+FFFD and still advance.
  if (pos >= valid.size()) return 0;
  const Step st = decode(valid, pos);
  pos += st.len;
  return st.c;
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values above U+10FFFF become U+FFFD, so the bytes written are well-formed.
  // Example: 0x20AC is below 0x10000 and gives E2 82 AC.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::size_t char_count(std::string_view valid) {
  std::size_t n = 0;
  for (char ch : valid) {
    // Counts bytes that are not continuation bytes, one per character: "é" (C3 A9) counts 1.
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Returns the bytes before the lead byte of character n, or the whole text when it has n
// characters or fewer. Example: "aé b" with n 2 stops at the space and returns "aé", 3 bytes.
std::string_view first_chars(std::string_view valid, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < valid.size(); ++i) {
    if ((byte_at(valid, i) & 0xC0) != 0x80) {
      if (seen == n) return valid.substr(0, i);
      ++seen;
    }
  }
  return valid;
}

std::size_t floor_char_boundary(std::string_view valid, std::size_t i) {
  if (i >= valid.size()) return valid.size();
  while (i > 0 && (byte_at(valid, i) & 0xC0) == 0x80)
    --i;
  return i;
}

bool is_white_space(char32_t c) {
  // ASCII is answered by the local test; other code points by ICU's White_Space property.
  if (c < 0x80) return is_ascii_white_space(static_cast<char>(c));
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

bool is_ecma_whitespace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0xFEFF:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      break;
  }
  if (c < 0x80) return false;
  // Outside the list, only the Space_Separator general category counts.
  return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

std::string_view trim(std::string_view valid) {
  return trim_with(valid, is_white_space);
}

std::string_view trim_ecma(std::string_view valid) {
  return trim_with(valid, is_ecma_whitespace);
}

std::string nfkc(std::string_view valid) {
  if (is_ascii(valid)) return std::string(valid);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* norm = icu::Normalizer2::getNFKCInstance(status);
  // When ICU cannot give the normaliser or normalising fails, the text comes back unnormalised
  // (passed through lossy) instead of failing.
  if (U_FAILURE(status)) return lossy(valid);
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<std::int32_t>(valid.size()));
  norm->normalizeUTF8(0, piece(valid), sink, nullptr, status);
  if (U_FAILURE(status)) return lossy(valid);
  return out;
}

std::string to_lower(std::string_view valid) {
  if (is_ascii(valid)) return ascii_lower(valid);
  UErrorCode status = U_ZERO_ERROR;
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<std::int32_t>(valid.size()));
  // The root locale: language-independent full mapping; context-sensitive, so a capital sigma
  // at the end of a word becomes the final sigma.
  icu::CaseMap::utf8ToLower("", 0, piece(valid), sink, nullptr, status);
  if (U_FAILURE(status)) return lossy(valid);
  return out;
}

std::string component_key(std::string_view valid) {
  if (is_ascii(valid)) return ascii_lower(valid);
  return to_lower(nfkc(valid));
}

// A white-space run only sets pending_space; one space is written before the next other character,
// and only if something is already written, so leading and trailing runs vanish. Example: "  a \t
// b  " gives "a b". Invalid bytes are copied as they are.
std::string collapse_white_space(std::string_view valid) {
  std::string collapsed;
  collapsed.reserve(valid.size());
  bool pending_space = false;
  std::size_t i = 0;
  while (i < valid.size()) {
    const char ch = valid[i];
    if (static_cast<unsigned char>(ch) < 0x80) {
      ++i;
      if (is_ascii_white_space(ch)) {
        pending_space = true;
        continue;
      }
      if (pending_space && !collapsed.empty()) collapsed.push_back(' ');
      pending_space = false;
      collapsed.push_back(ch);
      continue;
    }
    const Step st = decode(valid, i);
    if (st.valid && is_white_space(st.c)) {
      pending_space = true;
    } else {
      if (pending_space && !collapsed.empty()) collapsed.push_back(' ');
      pending_space = false;
      collapsed.append(valid.substr(i, st.len));
    }
    i += st.len;
  }
  return collapsed;
}

std::string fold(std::string_view valid) {
  std::string collapsed = collapse_white_space(valid);
  // Plain ASCII needs neither normalisation nor the full case mapping; it decides search speed.
  if (is_ascii(collapsed)) {
    for (char& ch : collapsed) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return collapsed;
  }
  return to_lower(nfkc(collapsed));
}

}  // namespace pelloria::text
