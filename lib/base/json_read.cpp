/*
 * Builds the error messages and typed reads used when turning parsed JSON nodes into program
 * values. describe names a node's kind and value for a message, using quote_text to show strings
 * with visible escapes and decimal_text to show floats without an exponent. invalid_type and
 * invalid_length wrap such names in fixed message shapes. read_record matches an object's keys, or
 * an array's positions, to a field list, hands each match to a visitor, then checks required
 * fields. The scalar readers check the node kind and return either the value or a failure message.
 */
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "base/json.hpp"
#include "base/json_utf8.hpp"

namespace pelloria::json {
namespace {

// Characters shown as \u{..} when a text is quoted in a message: controls, format characters,
// separators other than the space, unassigned and private-use code points, and combining marks.
bool needs_hex_escape(char32_t c) {
  // The space is kept literal even though its category is a space separator, which would otherwise
  // hex-escape it.
  if (c == ' ') return false;
  // Printable ASCII skips the ICU lookup.
  if (c > 0x20 && c < 0x7F) return false;
  const auto uc = static_cast<UChar32>(c);
  switch (u_charType(uc)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      // Other categories are escaped only when the character has the Grapheme_Extend property,
      // such as a combining mark.
      return u_hasBinaryProperty(uc, UCHAR_GRAPHEME_EXTEND) != 0;
  }
}

void quote_text(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    char32_t c = b;
    std::size_t len = 1;
    bool invalid = false;
    if (b >= 0x80) {
      std::size_t bad = 0;
      // On failure, bad is the length of the invalid subpart, so "\xE2\x82" followed by ASCII
      // consumes 2 bytes and yields one U+FFFD.
      len = detail::utf8_sequence(s, i, bad, &c);
      if (len == 0) {
        c = 0xFFFD;
        len = bad;
        // The flag makes the default branch write the replacement character's bytes instead of
        // copying the malformed ones.
        invalid = true;
      }
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (needs_hex_escape(c)) {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else if (invalid) {
          out += "\xEF\xBF\xBD";
        } else {
          // Copies the original bytes, so valid multi-byte characters pass through unchanged.
          out.append(s.data() + i, len);
        }
    }
    i += len;
  }
  out.push_back('"');
}

// Plain decimal digits, never an exponent, with ".0" when there is no fraction.
void decimal_text(std::string& out, double d) {
  // NaN and the infinities get words because no digit string can show them.
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-inf" : "inf";
    return;
  }
  // Tested through the sign bit, so -0.0 shows as "-0.0".
  if (std::signbit(d)) {
    out.push_back('-');
    d = -d;
  }
  const detail::ShortestDigits sd = detail::shortest_digits(d);
  const std::string_view digits(sd.digits, static_cast<std::size_t>(sd.len));
  const int exp10 = sd.exp10;
  const int len = static_cast<int>(digits.size());
  // For 0.00125, digits are "125" and exp10 is -3, giving "0." plus 2 zeros plus "125".
  if (exp10 < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp10 - 1), '0');
    out += digits;
  } else if (len <= exp10 + 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exp10 + 1 - len), '0');
    out += ".0";
  } else {
    out.append(digits, 0, static_cast<std::size_t>(exp10 + 1));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(exp10 + 1));
  }
}

}  // namespace

// Arrays and objects are named only by kind, never by their contents.
std::string describe(const Node& value) {
  switch (value.kind) {
    case Node::Kind::null:
      return "null";
    case Node::Kind::boolean:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Kind::integer:
      return fmt::format("integer `{}`", value.integer);
    case Node::Kind::unsigned_integer:
      return fmt::format("integer `{}`", value.unsigned_integer);
    case Node::Kind::floating: {
      std::string out = "floating point `";
      decimal_text(out, value.floating);
      out.push_back('`');
      return out;
    }
    case Node::Kind::string: {
      std::string out = "string ";
      quote_text(out, value.string);
      return out;
    }
    case Node::Kind::array:
      return "sequence";
    case Node::Kind::object:
      return "map";
  }
  // Reached only if kind holds a value outside the listed enumerators.
  return "null";
}

std::string invalid_type(const Node& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", n, expected);
}

// Object keys are matched by a linear search over the field names. Keys that match no field are
// skipped, and every required field must have been seen once the loop ends. In the array form,
// item i goes to field i.
Status read_record(const Node& value, std::string_view record, std::span<const Field> fields,
                   const FieldVisitor& visit) {
  if (value.kind == Node::Kind::object) {
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, item] : value.members) {
      std::size_t index = 0;
      while (index < fields.size() && fields[index].name != key)
        ++index;
      if (index == fields.size()) continue;
      // The check comes before the visit, so the visitor sees each field at most once.
      if (seen[index]) return fail(fmt::format("duplicate field `{}`", fields[index].name));
      seen[index] = true;
      // The first failure from the visitor stops the read and is returned unchanged.
      if (auto r = visit(index, item); !r) return r;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !seen[i]) {
        return fail(fmt::format("missing field `{}`", fields[i].name));
      }
    }
    return {};
  }
  if (value.kind == Node::Kind::array) {
    const std::size_t len = value.items.size();
    // With three fields, the last optional, and two items, fields 0 and 1 are visited and field 2
    // is skipped. If field 1 were required and only one item were given, the read fails with
    // "invalid length 1, expected struct R with 3 elements".
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i < len) {
        if (auto r = visit(i, value.items[i]); !r) return r;
      } else if (fields[i].required) {
        return fail(
            invalid_length(i, fmt::format("struct {} with {} elements", record, fields.size())));
      }
    }
    // Extra items are reported only after all fields have been visited.
    if (len > fields.size()) return fail(invalid_length(len, "fewer elements in array"));
    return {};
  }
  return fail(invalid_type(value, fmt::format("struct {}", record)));
}

Result<std::string> read_string(const Node& value) {
  if (value.kind != Node::Kind::string) return fail(invalid_type(value, "a string"));
  return value.string;
}

Result<bool> read_bool(const Node& value) {
  if (value.kind != Node::Kind::boolean) return fail(invalid_type(value, "a boolean"));
  return value.boolean;
}

Result<unsigned long long> read_u64(const Node& value, std::string_view expected) {
  if (value.kind == Node::Kind::unsigned_integer) return value.unsigned_integer;
  if (value.kind == Node::Kind::integer) {
    // A non-negative signed value is widened. A negative one gets an invalid value message, not an
    // invalid type one.
    if (value.integer >= 0) return static_cast<unsigned long long>(value.integer);
    return fail(fmt::format("invalid value: {}, expected {}", describe(value), expected));
  }
  return fail(invalid_type(value, expected));
}

Result<long long> read_i64(const Node& value, std::string_view expected) {
  if (value.kind == Node::Kind::integer) return value.integer;
  // A node of unsigned_integer kind fails with an invalid value message rather than an invalid
  // type one.
  if (value.kind == Node::Kind::unsigned_integer) {
    return fail(fmt::format("invalid value: {}, expected {}", describe(value), expected));
  }
  return fail(invalid_type(value, expected));
}

}  // namespace pelloria::json
