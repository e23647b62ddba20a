/*
 * Parses absolute URLs without a base URL, following the WHATWG URL state machine, and serialises
 * them back with href; the file scheme is refused. parse repairs invalid UTF-8 with text::lossy,
 * then parse_valid strips the input and walks it byte by byte, percent-encoding each component
 * with its own encode set and handing the authority's host text to parse_host. parse_host sends
 * bracketed text to parse_ipv6, hosts of non-special schemes to parse_opaque_host, and special
 * hosts through percent-decoding, domain_to_ascii and, when the last label is numeric, parse_ipv4.
 * Names needing IDNA go to one ICU UTS #46 converter, opened once, with long names split into
 * chunks.
 */
#include "base/url.hpp"

#include <unicode/uchar.h>
#include <unicode/uidna.h>

#include <array>
#include <climits>
#include <cstddef>
#include <vector>

#include "base/text.hpp"

namespace pelloria::url {
namespace {

// Returned by the at lambdas for any index out of range, so each state sees the end as one more
// character.
constexpr int kEof = -1;

constexpr bool is_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_hex(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Meaningful only for hex digits; callers check is_hex or is_digit first.
constexpr int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
constexpr char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

enum class EncodeSet { c0, fragment, query, special_query, path, userinfo };

// Bytes outside printable ASCII, and so every byte of a non-ASCII character, are encoded in every
// set. query adds space, quote, '#', '<' and '>'; path adds '?', backtick and braces to that;
// userinfo adds more to path; fragment is its own set; c0 adds nothing.
constexpr bool in_set(unsigned char b, EncodeSet set) {
  if (b < 0x20 || b > 0x7E) return true;
  const bool query = b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
  const bool path = query || b == '?' || b == '`' || b == '{' || b == '}';
  switch (set) {
    case EncodeSet::c0:
      return false;
    case EncodeSet::fragment:
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case EncodeSet::query:
      return query;
    case EncodeSet::special_query:
      return query || b == '\'';
    case EncodeSet::path:
      return path;
    case EncodeSet::userinfo:
      return path || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
             (b >= '[' && b <= '^') || b == '|';
  }
  return true;
}

// Bytes of a non-ASCII character are encoded one by one, which is the UTF-8 percent-encoding
// of the character.
void append_encoded(std::string& out, unsigned char b, EncodeSet set) {
  // Example: a space in the path set becomes "%20"; the hex digits are uppercase.
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (!in_set(b, set)) {
    out.push_back(static_cast<char>(b));
    return;
  }
  out.push_back('%');
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0xF]);
}

constexpr bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Domains also refuse C0 controls, '%' and DEL, which opaque hosts leave to percent-encoding.
constexpr bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Used so that an explicit port equal to the scheme's default is dropped.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// A '%' not followed by two hex digits stays as it is: "%41b" gives "Ab", while "%4g" stays "%4g".
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '%' && i + 2 < in.size() && is_hex(static_cast<unsigned char>(in[i + 1])) &&
        is_hex(static_cast<unsigned char>(in[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(in[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(in[i + 2]))));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// ---- IPv6 ----

std::optional<std::string> parse_ipv6(std::string_view in) {
  // Pieces never written stay zero, which both the compression step and the output rely on.
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = in.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : kEof; };

  // A leading "::" takes both colons; a lone leading ':' is refused.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(p) != kEof) {
    if (piece_index == 8) return std::nullopt;
    // A ':' at the top of the loop follows one consumed below, so this is "::"; a second one is
    // refused.
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits; a fifth is left under p and refused below.
    while (length < 4 && is_hex(at(p))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    // Embedded IPv4: p backs up to reparse the digits as decimal, and at most six pieces may come
    // before, so its four numbers fill the last two.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single ':' at the end is refused.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // The pieces after the "::" move to the end. Example "1::2": address is [1, 2, 0, ...], compress
  // 1, piece_index 2; one swap exchanges pieces 7 and 1, giving [1, 0, 0, 0, 0, 0, 0, 2].
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }

  // The first longest run of two or more zero pieces is written as "::".
  int best_start = -1;
  // Starting at 1 means a lone zero piece is never compressed, and the strict comparison keeps the
  // first of equal runs.
  int best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0)
      ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  // At the run's start only one ':' is added after a piece, which already wrote its own; the run's
  // zeros are then skipped. Example: [1, 0, 0, 0, 0, 0, 0, 2] gives "[1::2]", and all zeros give
  // "[::]".
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    // Hex digits without leading zeros, at least one.
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (v >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ---- IPv4 ----

constexpr std::uint64_t kTooBig = std::uint64_t{1} << 33;

// The IPv4 number parser: decimal, "0x" hexadecimal or "0" octal; values are capped at kTooBig,
// which every caller refuses anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x" alone leaves nothing to read and gives 0; a lone "0" stays decimal.
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char ch : in) {
    const int c = static_cast<unsigned char>(ch);
    unsigned digit = 0;
    if (radix == 16 && is_hex(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (is_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // Capping keeps long digit strings from overflowing; every limit in parse_ipv4 lies below
    // kTooBig, so a capped value is always refused.
    if (value > kTooBig) value = kTooBig;
  }
  return value;
}

// Always returns at least one part; empty text gives one empty part, and adjacent dots give empty
// parts.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// One trailing dot is ignored. The host is IPv4 when its last label is all digits or parses as an
// IPv4 number, as "0x1f" does; an empty last label does not.
bool ends_in_a_number(std::string_view host) {
  if (host.empty()) return false;
  std::string_view last = host;
  if (last.back() == '.') last.remove_suffix(1);
  const std::size_t dot = last.rfind('.');
  if (dot != std::string_view::npos) last = last.substr(dot + 1);
  if (!last.empty()) {
    bool digits = true;
    for (const char c : last)
      digits = digits && is_digit(static_cast<unsigned char>(c));
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  // One trailing dot is allowed: "1.2.3.4." has four parts.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::size_t count = numbers.size();
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < count; ++i)
    ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((ipv4 >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

// ---- domains ----

const UIDNA* uts46() {
  // WHATWG's flags: CheckBidi, CheckJoiners, nontransitional, no STD3 rules.
  static const UIDNA* const idna = [] {
    UErrorCode error = U_ZERO_ERROR;
    UIDNA* made =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &error);
    // A failed open gives null, and run_idna then refuses every name that needs ICU. The static is
    // initialised once, even when first calls are concurrent.
    return U_SUCCESS(error) ? made : nullptr;
  }();
  return idna;
}

// Errors that WHATWG does not count: it sets CheckHyphens and VerifyDnsLength to false.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// errors holds ICU's UIDNA_ERROR_ bits, for the caller to judge.
struct IdnaOutput {
  std::string text;
  std::uint32_t errors = 0;
};

using IdnaFunction = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*,
                                 UErrorCode*);

std::optional<IdnaOutput> run_idna(IdnaFunction function, std::string_view name) {
  const UIDNA* idna = uts46();
  // The bound keeps name.size() * 2 + 64 and the int32 casts in range.
  if (idna == nullptr || name.size() > INT32_MAX / 4) return std::nullopt;
  std::string out(name.size() * 2 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode error = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = function(idna, name.data(), static_cast<int32_t>(name.size()),
                                    out.data(), static_cast<int32_t>(out.size()), &info, &error);
    // On overflow ICU reports the needed length, so the second try uses exactly that size.
    if (error == U_BUFFER_OVERFLOW_ERROR && attempt == 0 && length > 0) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    // Only a failure of the call itself gives nullopt here; label errors are reported through
    // errors.
    if (U_FAILURE(error) || length < 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return IdnaOutput{std::move(out), info.errors};
  }
  return std::nullopt;
}

bool is_right_to_left(std::string_view valid) {
  // Right-to-left means ICU's classes R, AL or AN; one such character is enough.
  for (std::size_t pos = 0; pos < valid.size();) {
    const UCharDirection direction =
        u_charDirection(static_cast<UChar32>(text::next_char(valid, pos)));
    if (direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC ||
        direction == U_ARABIC_NUMBER) {
      return true;
    }
  }
  return false;
}

// ICU's time grows with the square of the label count, so a long name is handed over in
// chunks of whole labels. The Bidi rule spans the whole name (once any label is right-to-left,
// every label must obey it), so across chunks it is checked here.
constexpr std::size_t kIdnaChunkBytes = 2048;

// The length of the label separator at `i`: "." or one of the full stops UTS #46 maps to it.
std::size_t separator_length(std::string_view s, std::size_t i) {
  // Requires i < s.size(); substr clamps the three-byte view at the end of s.
  if (s[i] == '.') return 1;
  const std::string_view rest = s.substr(i, 3);
  return rest == "\u3002" || rest == "\uff0e" || rest == "\uff61" ? 3 : 0;
}

// A chunk is cut at the last separator seen before it grows past kIdnaChunkBytes, and that
// separator is dropped; a label longer than the limit stays whole, having no cut inside. Example:
// labels A, B, C of 1000 bytes each: neither separator triggers a cut, but at the end 3002 > 2048,
// so the chunks are "A.B" and "C".
std::vector<std::string_view> split_in_chunks(std::string_view domain) {
  std::vector<std::string_view> chunks;
  std::size_t start = 0;
  std::size_t cut = std::string_view::npos;  // the last separator inside the current chunk
  std::size_t cut_length = 0;
  for (std::size_t i = 0; i < domain.size();) {
    const std::size_t length = separator_length(domain, i);
    if (length == 0) {
      ++i;
      continue;
    }
    if (i - start > kIdnaChunkBytes && cut != std::string_view::npos) {
      chunks.push_back(domain.substr(start, cut - start));
      start = cut + cut_length;
      cut = std::string_view::npos;
      continue;  // this separator now ends the new chunk's first label
    }
    cut = i;
    cut_length = length;
    i += length;
  }
  if (domain.size() - start > kIdnaChunkBytes && cut != std::string_view::npos) {
    chunks.push_back(domain.substr(start, cut - start));
    start = cut + cut_length;
  }
  chunks.push_back(domain.substr(start));
  return chunks;
}

// Chunks are converted separately and joined with '.' in place of each dropped separator.
std::optional<std::string> idna_to_ascii(std::string_view domain) {
  const std::vector<std::string_view> chunks = split_in_chunks(domain);
  std::string ascii;
  bool right_to_left = false;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const std::string_view chunk = chunks[i];
    const auto converted = run_idna(uidna_nameToASCII_UTF8, chunk);
    // Any error beyond those WHATWG ignores refuses the whole name.
    if (!converted || (converted->errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
    if (i > 0) ascii.push_back('.');
    ascii += converted->text;
    // With one chunk ICU has already applied Bidi over the whole name; otherwise chunks are mapped
    // back to Unicode until one proves right-to-left.
    if (chunks.size() > 1 && !right_to_left) {
      const auto unicode = run_idna(uidna_nameToUnicodeUTF8, chunk);
      if (!unicode) return std::nullopt;
      right_to_left = is_right_to_left(unicode->text);
    }
  }
  if (right_to_left) {
    // A right-to-left label in front makes ICU apply the Bidi rule to every label of the chunk.
    for (const std::string_view chunk : chunks) {
      const auto checked = run_idna(uidna_nameToASCII_UTF8, "\u05D0." + std::string(chunk));
      if (!checked || (checked->errors & UIDNA_ERROR_BIDI) != 0) return std::nullopt;
    }
  }
  return ascii;
}

// "xn--", in either case, marks a Punycode label that the ASCII path cannot check, so ICU must see
// it.
bool has_ace_label(std::string_view domain) {
  for (const std::string_view label : split_dots(domain)) {
    if (label.size() >= 4 && lower(label[0]) == 'x' && lower(label[1]) == 'n' && label[2] == '-' &&
        label[3] == '-') {
      return true;
    }
  }
  return false;
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  bool ascii = true;
  for (const char c : domain)
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string result;
  // Example: "Example.COM" gives "example.com" here.
  if (ascii && !has_ace_label(domain)) {
    // What UTS #46 does to such a name, without asking ICU.
    result.reserve(domain.size());
    for (const char c : domain)
      result.push_back(lower(c));
  } else {
    auto converted = idna_to_ascii(domain);
    if (!converted) return std::nullopt;
    result = std::move(*converted);
  }
  // Both paths then refuse an empty result and forbidden domain bytes.
  if (result.empty()) return std::nullopt;
  for (const char c : result) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return result;
}

// For non-special schemes: case is kept and nothing is decoded; only controls, DEL and non-ASCII
// bytes are percent-encoded, so '%' passes unchanged.
std::optional<std::string> parse_opaque_host(std::string_view in) {
  std::string out;
  for (const char c : in) {
    const auto b = static_cast<unsigned char>(c);
    if (is_forbidden_host_byte(b)) return std::nullopt;
    append_encoded(out, b, EncodeSet::c0);
  }
  return out;
}

bool is_single_dot(std::string_view s) {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && lower(s[2]) == 'e');
}

// The four spellings of "..": "..", ".%2e", "%2e." and "%2e%2e", with e in either case.
bool is_double_dot(std::string_view s) {
  if (s == "..") return true;
  auto is_pct_e = [](std::string_view t) {
    return t.size() == 3 && t[0] == '%' && t[1] == '2' && lower(t[2]) == 'e';
  };
  if (s.size() == 4)
    return (s[0] == '.' && is_pct_e(s.substr(1))) || (is_pct_e(s.substr(0, 3)) && s[3] == '.');
  if (s.size() == 6) return is_pct_e(s.substr(0, 3)) && is_pct_e(s.substr(3));
  return false;
}

// Only the states reachable without a base URL and without the file scheme.
enum class State {
  scheme_start,
  scheme,
  special_authority_slashes,
  special_authority_ignore_slashes,
  path_or_authority,
  authority,
  host,
  port,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

std::optional<Url> parse_valid(std::string_view input) {
  // Leading and trailing C0 controls and spaces go, and so does every tab and newline.
  std::size_t begin = 0;
  std::size_t end = input.size();
  // Bytes up to 0x20, the C0 controls and space, are stripped from both ends; inside, only tab, LF
  // and CR are removed.
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20)
    ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20)
    --end;
  std::string s;
  s.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') s.push_back(input[i]);
  }

  Url url;
  std::vector<std::string> segments;
  std::string buffer;
  bool special = false;
  bool at_sign_seen = false;
  bool password_token_seen = false;
  bool inside_brackets = false;
  bool port_digits = false;
  std::uint32_t port_value = 0;
  State state = State::scheme_start;
  const auto n = static_cast<std::ptrdiff_t>(s.size());
  auto at = [&](std::ptrdiff_t i) -> int {
    return (i >= 0 && i < n) ? static_cast<unsigned char>(s[static_cast<std::size_t>(i)]) : kEof;
  };

  // States may step p back so another state reads the same byte again; the loop ends only after a
  // pass leaves p at or past n, so the end is read as kEof.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::scheme_start:
        if (!is_alpha(c)) return std::nullopt;
        buffer.push_back(lower(static_cast<char>(c)));
        state = State::scheme;
        break;

      case State::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(lower(static_cast<char>(c)));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          if (url.scheme == "file") return std::nullopt;
          special = is_special_scheme(url.scheme);
          if (special) {
            state = State::special_authority_slashes;
          } else if (at(p + 1) == '/') {
            state = State::path_or_authority;
            ++p;
          } else {
            url.opaque_path = true;
            state = State::opaque_path;
          }
        } else {
          return std::nullopt;  // no scheme, and there is no base URL
        }
        break;

      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::authority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (const char b : buffer) {
            // Only the first ':' splits username from password; later ones are encoded into the
            // password.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username,
                           static_cast<unsigned char>(b), EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          // Rewinds to the first byte of the host text (the loop's ++p adds the one back) so the
          // host state reads it again.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::host:
        // A ':' inside brackets belongs to an IPv6 address.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, special);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, special);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::port:
        if (is_digit(c)) {
          port_digits = true;
          port_value = port_value * 10 + static_cast<std::uint32_t>(c - '0');
          // Refused as soon as it passes 65535, so the value never overflows.
          if (port_value > 65535) return std::nullopt;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (port_digits) {
            const auto port = static_cast<std::uint16_t>(port_value);
            if (default_port(url.scheme) != port) url.port = port;
          }
          state = State::path_start;
          --p;
        } else {
          return std::nullopt;
        }
        break;

      case State::path_start:
        if (special) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query.emplace();
          state = State::query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          // ".." drops the last segment, and at the path's end an empty segment keeps the trailing
          // '/': "/a/b/.." gives "/a/", and "/a/./b" gives "/a/b".
          if (is_double_dot(buffer)) {
            if (!segments.empty()) segments.pop_back();
            if (!slash) segments.emplace_back();
          } else if (is_single_dot(buffer)) {
            if (!slash) segments.emplace_back();
          } else {
            segments.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query.emplace();
            state = State::query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::fragment;
          }
        } else {
          append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::path);
        }
        break;

      case State::opaque_path:
        if (c == '?') {
          url.query.emplace();
          state = State::query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::fragment;
        } else if (c != kEof) {
          append_encoded(url.path, static_cast<unsigned char>(c), EncodeSet::c0);
        }
        break;

      case State::query:
        if (c == '#') {
          url.fragment.emplace();
          state = State::fragment;
        } else if (c != kEof) {
          // Special schemes also encode the apostrophe in the query.
          append_encoded(*url.query, static_cast<unsigned char>(c),
                         special ? EncodeSet::special_query : EncodeSet::query);
        }
        break;

      case State::fragment:
        if (c != kEof) {
          append_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::fragment);
        }
        break;
    }
    if (p >= n) break;
  }

  // An opaque path was written into url.path directly; other paths are joined here, one '/' before
  // each segment.
  if (!url.opaque_path) {
    for (const std::string& segment : segments) {
      url.path.push_back('/');
      url.path += segment;
    }
  }
  return url;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  // "file" counts as special here, though parse_valid refuses it before asking.
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::string> parse_host(std::string_view input, bool is_special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    // "[" alone or an unclosed bracket is refused; the brackets are stripped for parse_ipv6, which
    // writes them back.
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!is_special) return parse_opaque_host(input);
  if (input.empty()) return std::nullopt;
  const std::string domain = text::lossy(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

std::optional<Url> parse(std::string_view input) {
  // Invalid input is repaired first, so the encoded components hold the UTF-8 of valid text.
  if (text::is_valid_utf8(input)) return parse_valid(input);
  return parse_valid(text::lossy(input));
}

std::string Url::href() const {
  std::string out = scheme;
  out.push_back(':');
  if (host) {
    out += "//";
    // Userinfo is written only when a part is non-empty, and ':' only with a password.
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out.push_back(':');
        out += password;
      }
      out.push_back('@');
    }
    out += *host;
    if (port) {
      out.push_back(':');
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path.size() >= 2 && path[0] == '/' && path[1] == '/') {
    out += "/.";
  }
  out += path;
  if (query) {
    out.push_back('?');
    out += *query;
  }
  if (fragment) {
    out.push_back('#');
    out += *fragment;
  }
  return out;
}

}  // namespace pelloria::url
