/*
 * Serializes two tree forms to JSON text: Value through write_value and Node through write_node.
 * Each is written compact or pretty, with two spaces of indentation per depth level. Both writers
 * recurse through containers, passing every string to write_string and every float to
 * write_double. write_string copies runs of bytes that need no change in one append, escapes
 * quotes, backslashes and controls, and replaces malformed UTF-8 with U+FFFD. write_double prints
 * the shortest round-trip digits in plain or exponent form.
 */
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/json_utf8.hpp"

namespace pelloria::json {
namespace {

// 0: written as is; 1: needs an escape; 2: starts a multi-byte sequence to check.
constexpr auto kClass = [] {
  // Bytes below 0x20, plus the quote and the backslash, are escaped; 0x7F stays in class 0 and is
  // copied.
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c)
    t[static_cast<std::size_t>(c)] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  // Continuation bytes that appear without a lead byte also land here; utf8_sequence rejects them
  // with bad set to 1.
  for (int c = 0x80; c < 0x100; ++c)
    t[static_cast<std::size_t>(c)] = 2;
  return t;
}();

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

template <class Int>
void write_integer(std::string& out, Int i) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}

void indent(std::string& out, int depth) {
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void write_value(std::string& out, const Value& v, bool pretty, int depth) {
  switch (v.type()) {
    case Value::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Value::value_t::number_integer:
      write_integer(out, v.get<Value::number_integer_t>());
      return;
    case Value::value_t::number_unsigned:
      write_integer(out, v.get<Value::number_unsigned_t>());
      return;
    case Value::value_t::number_float:
      write_double(out, v.get<double>());
      return;
    case Value::value_t::string:
      write_string(out, v.get_ref<const Value::string_t&>());
      return;
    case Value::value_t::array: {
      const auto& arr = v.get_ref<const Value::array_t&>();
      // Empty containers stay on one line even in pretty mode.
      if (arr.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : arr) {
        if (!first) out.push_back(',');
        first = false;
        if (pretty) {
          out.push_back('\n');
          indent(out, depth + 1);
        }
        write_value(out, item, pretty, depth + 1);
      }
      // The closing bracket goes on its own line at the parent's depth.
      if (pretty) {
        out.push_back('\n');
        indent(out, depth);
      }
      out.push_back(']');
      return;
    }
    case Value::value_t::object: {
      const auto& obj = v.get_ref<const Value::object_t&>();
      if (obj.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      // Members are written in object_t's iteration order.
      for (const auto& [key, item] : obj) {
        if (!first) out.push_back(',');
        first = false;
        if (pretty) {
          out.push_back('\n');
          indent(out, depth + 1);
        }
        write_string(out, key);
        out += pretty ? ": " : ":";
        write_value(out, item, pretty, depth + 1);
      }
      if (pretty) {
        out.push_back('\n');
        indent(out, depth);
      }
      out.push_back('}');
      return;
    }
    // Null, and any type not listed above, is written as null.
    default:
      out += "null";
      return;
  }
}

void write_node(std::string& out, const Node& n, bool pretty, int depth) {
  switch (n.kind) {
    case Node::Kind::null:
      out += "null";
      return;
    case Node::Kind::boolean:
      out += n.boolean ? "true" : "false";
      return;
    case Node::Kind::integer:
      write_integer(out, n.integer);
      return;
    case Node::Kind::unsigned_integer:
      write_integer(out, n.unsigned_integer);
      return;
    case Node::Kind::floating:
      write_double(out, n.floating);
      return;
    case Node::Kind::string:
      write_string(out, n.string);
      return;
    case Node::Kind::array:
    // Arrays and objects share one loop; members are written in their stored index order.
    case Node::Kind::object: {
      const bool is_array = n.kind == Node::Kind::array;
      const std::size_t count = is_array ? n.items.size() : n.members.size();
      if (count == 0) {
        out += is_array ? "[]" : "{}";
        return;
      }
      out.push_back(is_array ? '[' : '{');
      for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out.push_back(',');
        if (pretty) {
          out.push_back('\n');
          indent(out, depth + 1);
        }
        if (is_array) {
          write_node(out, n.items[i], pretty, depth + 1);
        } else {
          write_string(out, n.members[i].first);
          out += pretty ? ": " : ":";
          write_node(out, n.members[i].second, pretty, depth + 1);
        }
      }
      if (pretty) {
        out.push_back('\n');
        indent(out, depth);
      }
      out.push_back(is_array ? ']' : '}');
      return;
    }
  }
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // run marks the first byte not yet copied. Class-0 bytes and valid sequences only advance i, and
  // are flushed before each escape or replacement and at the end.
  std::size_t run = 0;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    const unsigned char cls = kClass[c];
    if (cls == 0) {
      ++i;
      continue;
    }
    if (cls == 2) {
      std::size_t bad = 0;
      const std::size_t len = detail::utf8_sequence(s, i, bad);
      if (len != 0) {
        i += len;
        continue;
      }
      // A lone 0xFF flushes the pending run, emits one U+FFFD and skips 1 byte.
      out.append(s.data() + run, i - run);
      out += kReplacement;
      i += bad;
      run = i;
      continue;
    }
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, 6);
      }
    }
    ++i;
    run = i;
  }
  out.append(s.data() + run, n - run);
  out.push_back('"');
}

void write_double(std::string& out, double d) {
  // NaN and the infinities become null because JSON has no literal for them.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // The sign bit catches -0.0, which is written as "-0.0".
  if (std::signbit(d)) {
    out.push_back('-');
    d = -d;
  }
  const detail::ShortestDigits sd = detail::shortest_digits(d);
  const int len = sd.len;
  const int exp10 = sd.exp10;
  const char* digits = sd.digits;

  // value = digits x 10^k; kk is the position of the decimal point relative to the digits.
  const int k = exp10 - (len - 1);
  const int kk = len + k;
  const std::string_view ds(digits, static_cast<std::size_t>(len));
  // 1e15 has k=15 and kk=16, giving "1000000000000000.0". 1e16 has kk=17 and falls through to
  // "1e16".
  if (k >= 0 && kk <= 16) {
    out += ds;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += ds.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += ds.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += ds;
  } else {
    // 1.25e-7 has digits "125" and kk=-6, giving "1.25e-7"; kk-1 equals exp10.
    out.push_back(ds[0]);
    if (len > 1) {
      out.push_back('.');
      out += ds.substr(1);
    }
    out.push_back('e');
    write_integer(out, kk - 1);
  }
}

// Each public writer starts a fresh string at depth 0; pretty output ends without a trailing
// newline.
std::string write_pretty(const Value& value) {
  std::string out;
  write_value(out, value, true, 0);
  return out;
}

std::string write_compact(const Value& value) {
  std::string out;
  write_value(out, value, false, 0);
  return out;
}

std::string write_pretty_node(const Node& node) {
  std::string out;
  write_node(out, node, true, 0);
  return out;
}

std::string write_compact_node(const Node& node) {
  std::string out;
  write_node(out, node, false, 0);
  return out;
}

}  // namespace pelloria::json
