/*
 * Parses JSON text with one recursive-descent Parser, templated on a sink that builds either an
 * nlohmann Value or an order-keeping Node; parse and parse_node choose the sink and the depth
 * limit. The parser reads the bytes once, calls the sink's static setters for scalars and its
 * make, push, member and end calls for containers. The first failure stores its text and offset,
 * every caller returns false at once, and run formats that one error with a line and column.
 * node_of and value_of convert between the two trees.
 */
#include <array>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/json_utf8.hpp"
#include "base/text.hpp"

namespace pelloria::json {
namespace {

// Bytes a string can hold as they are: printable ASCII other than '"' and '\\'.
constexpr auto kPlain = [] {
  // Bytes 0x20 to 0x7F except '"' and '\\' stay true; control bytes, the quote, the backslash and
  // every byte from 0x80 end the fast scan in string().
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c)
    t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

bool is_ws(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// -1 makes hex4 report "invalid escape" at the offending byte.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// How the parser fills the two result types; the syntax is read once, in Parser.
struct ValueSink {
  using T = Value;
  // Takes the depth only so Parser can build either sink with sink_(max_depth); this sink keeps no
  // state.
  explicit ValueSink(int) {}
  static void set_null(Value& v) { v = nullptr; }
  static void set_bool(Value& v, bool b) { v = b; }
  static void set_integer(Value& v, std::int64_t i) { v = static_cast<Value::number_integer_t>(i); }
  static void set_unsigned(Value& v, std::uint64_t u) {
    v = static_cast<Value::number_unsigned_t>(u);
  }
  static void set_double(Value& v, double d) { v = d; }
  // Returns a reference into the value so the string parser appends decoded bytes straight into
  // it.
  static std::string& make_string(Value& v) {
    v = Value::string_t();
    return v.get_ref<Value::string_t&>();
  }
  static void make_array(Value& v, int) { v = Value::array(); }
  static Value& push_item(Value& v, int) { return v.get_ref<Value::array_t&>().emplace_back(); }
  static void end_array(Value&, int) {}
  static void make_object(Value& v, int) { v = Value::object(); }
  // A repeated key reaches the same slot through operator[]; it is reset here and then
  // overwritten, so the last occurrence wins, e.g. {"a":1,"a":2} holds 2. The key is copied into
  // the map before the shared key buffer is reused.
  static Value& member(Value& v, std::string& key, int) {
    Value& slot = v.get_ref<Value::object_t&>()[key];
    slot = nullptr;
    return slot;
  }
  static void end_object(Value&, int) {}
};

struct NodeSink {
  using T = Node;
  static void set_null(Node& n) { n.kind = Node::Kind::null; }
  static void set_bool(Node& n, bool b) {
    n.kind = Node::Kind::boolean;
    n.boolean = b;
  }
  static void set_integer(Node& n, std::int64_t i) {
    n.kind = Node::Kind::integer;
    n.integer = i;
  }
  static void set_unsigned(Node& n, std::uint64_t u) {
    n.kind = Node::Kind::unsigned_integer;
    n.unsigned_integer = u;
  }
  static void set_double(Node& n, double d) {
    n.kind = Node::Kind::floating;
    n.floating = d;
  }
  static std::string& make_string(Node& n) {
    n.kind = Node::Kind::string;
    return n.string;
  }
  // Children are gathered in one reused list per level and moved out once, at their final size.
  // The lists are made for the levels a text reaches, not for every level it could: most texts
  // are a few levels deep, and parsing many small ones is what the listings do.
  explicit NodeSink(int) {}
  // Indexed by depth: the children of the one container open at depth d gather in items_at[d],
  // since nested containers always use d + 1.
  std::vector<std::vector<Node>> items_at;
  std::vector<std::vector<std::pair<std::string, Node>>> members_at;

  // The outer lists grow only when a text first reaches a deeper level.
  void make_array(Node& n, int depth) {
    n.kind = Node::Kind::array;
    if (items_at.size() <= static_cast<std::size_t>(depth))
      items_at.resize(static_cast<std::size_t>(depth) + 1);
    items_at[static_cast<std::size_t>(depth)].clear();
  }
  // The returned reference stays valid while the child is parsed: the child only touches deeper
  // lists, and resizing the outer list moves the inner vectors without moving their elements.
  Node& push_item(Node&, int depth) {
    return items_at[static_cast<std::size_t>(depth)].emplace_back();
  }
  // Moves the children out at their final size and empties the level for the next container at
  // this depth; an empty array returns before this call and keeps its empty items.
  void end_array(Node& n, int depth) {
    auto& items = items_at[static_cast<std::size_t>(depth)];
    n.items.assign(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    items.clear();
  }
  void make_object(Node& n, int depth) {
    n.kind = Node::Kind::object;
    if (members_at.size() <= static_cast<std::size_t>(depth))
      members_at.resize(static_cast<std::size_t>(depth) + 1);
    members_at[static_cast<std::size_t>(depth)].clear();
  }
  Node& member(Node&, std::string& key, int depth) {
    // The key is copied, so the parser's key buffer can be reused by nested objects.
    return members_at[static_cast<std::size_t>(depth)].emplace_back(key, Node{}).second;
  }
  void end_object(Node& n, int depth) {
    auto& members = members_at[static_cast<std::size_t>(depth)];
    n.members.assign(std::make_move_iterator(members.begin()),
                     std::make_move_iterator(members.end()));
    members.clear();
  }
};

template <class Sink>
class Parser {
 public:
  Parser(std::string_view text, int max_depth)
      : s_(text), max_depth_(max_depth), sink_(max_depth) {}

  Result<typename Sink::T> run() {
    typename Sink::T out;
    skip_ws();
    // The top value starts at depth 0 and each container adds one, so the outermost array is at
    // depth 1.
    if (!value(out, 0)) return fail(message());
    skip_ws();
    if (pos_ != s_.size()) {
      error("trailing characters", pos_);
      return fail(message());
    }
    return out;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  int max_depth_;
  std::string_view what_;
  std::size_t where_ = 0;
  bool at_eof_ = false;
  std::string key_;
  Sink sink_;

  // Only the first failure is recorded: every caller returns false without trying anything else.
  bool error(std::string_view what, std::size_t at) {
    what_ = what;
    where_ = at;
    at_eof_ = false;
    return false;
  }
  // An end-of-input error keeps at_eof_ so message() does not add 1 and points at the last byte
  // read.
  bool eof(std::string_view what) {
    what_ = what;
    where_ = s_.size();
    at_eof_ = true;
    return false;
  }

  // Lines and columns count bytes from 1; an end-of-input error points at the last byte read.
  std::string message() const {
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < where_ && i < s_.size(); ++i) {
      if (s_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    // For "[1," the error is at offset 3 with at_eof_, giving column 3, the comma; "expected
    // value" at offset 0 gives column 1.
    const std::size_t column = where_ - line_start + (at_eof_ ? 0 : 1);
    return fmt::format("{} at line {} column {}", what_, line, column);
  }

  void skip_ws() {
    while (pos_ < s_.size() && is_ws(s_[pos_]))
      ++pos_;
  }

  bool value(typename Sink::T& out, int depth) {
    if (pos_ >= s_.size()) return eof("EOF while parsing a value");
    switch (s_[pos_]) {
      case 'n':
        if (!literal("null")) return false;
        Sink::set_null(out);
        return true;
      case 't':
        if (!literal("true")) return false;
        Sink::set_bool(out, true);
        return true;
      case 'f':
        if (!literal("false")) return false;
        Sink::set_bool(out, false);
        return true;
      case '"':
        ++pos_;
        return string(Sink::make_string(out));
      case '[':
        return array(out, depth + 1);
      case '{':
        return object(out, depth + 1);
      default:
        if (s_[pos_] == '-' || is_digit(s_[pos_])) return number(out);
        return error("expected value", pos_);
    }
  }

  bool literal(std::string_view word) {
    for (char c : word) {
      if (pos_ >= s_.size()) return eof("EOF while parsing a value");
      if (s_[pos_] != c) return error("expected ident", pos_);
      ++pos_;
    }
    return true;
  }

  bool array(typename Sink::T& out, int depth) {
    // With max_depth 128, 127 nested arrays parse and the 128th, at depth 128, fails here before
    // its bracket is consumed.
    if (depth >= max_depth_) return error("recursion limit exceeded", pos_);
    ++pos_;
    sink_.make_array(out, depth);
    skip_ws();
    if (pos_ >= s_.size()) return eof("EOF while parsing a list");
    // An empty list ends here without end_array; the node's items stay empty.
    if (s_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      if (!value(sink_.push_item(out, depth), depth)) return false;
      skip_ws();
      if (pos_ >= s_.size()) return eof("EOF while parsing a list");
      const char c = s_[pos_];
      if (c == ']') {
        ++pos_;
        sink_.end_array(out, depth);
        return true;
      }
      if (c != ',') return error("expected `,` or `]`", pos_);
      ++pos_;
      skip_ws();
      // "[1,]" fails with "trailing comma" at column 4, the bracket.
      if (pos_ < s_.size() && s_[pos_] == ']') return error("trailing comma", pos_);
    }
  }

  bool object(typename Sink::T& out, int depth) {
    if (depth >= max_depth_) return error("recursion limit exceeded", pos_);
    ++pos_;
    sink_.make_object(out, depth);
    skip_ws();
    if (pos_ >= s_.size()) return eof("EOF while parsing an object");
    if (s_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      // pos_ is in range here: checked before the loop and again at the end of each pass.
      if (s_[pos_] != '"') return error("key must be a string", pos_);
      ++pos_;
      // key_ is one buffer for every level; the sink copies it in member before value() can parse
      // a nested object that reuses it.
      key_.clear();
      if (!string(key_)) return false;
      skip_ws();
      if (pos_ >= s_.size()) return eof("EOF while parsing an object");
      if (s_[pos_] != ':') return error("expected `:`", pos_);
      ++pos_;
      skip_ws();
      if (!value(sink_.member(out, key_, depth), depth)) return false;
      skip_ws();
      if (pos_ >= s_.size()) return eof("EOF while parsing an object");
      const char c = s_[pos_];
      if (c == '}') {
        ++pos_;
        sink_.end_object(out, depth);
        return true;
      }
      if (c != ',') return error("expected `,` or `}`", pos_);
      ++pos_;
      skip_ws();
      if (pos_ >= s_.size()) return eof("EOF while parsing an object");
      if (s_[pos_] == '}') return error("trailing comma", pos_);
    }
  }

  // pos_ is just past the opening quote; appends the decoded text to out.
  bool string(std::string& out) {
    // run marks the first byte not yet appended: plain bytes and valid UTF-8 sequences stay in the
    // run and are copied in one append at the closing quote or a backslash.
    std::size_t run = pos_;
    const std::size_t n = s_.size();
    for (;;) {
      while (pos_ < n && kPlain[static_cast<unsigned char>(s_[pos_])])
        ++pos_;
      if (pos_ >= n) return eof("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        out.append(s_.data() + run, pos_ - run);
        ++pos_;
        return true;
      }
      if (c >= 0x80) {
        std::size_t bad = 0;
        // A length of 0 means the bytes at pos_ are not valid UTF-8; the error offset is derived
        // from bad.
        const std::size_t len = detail::utf8_sequence(s_, pos_, bad);
        if (len == 0) return error("invalid unicode code point", pos_ + bad - 1);
        pos_ += len;
        continue;
      }
      if (c < 0x20) {
        return error("control character (\\u0000-\\u001F) found while parsing a string", pos_);
      }
      // A backslash.
      out.append(s_.data() + run, pos_ - run);
      ++pos_;
      if (!escape(out)) return false;
      // The escape appended its decoded bytes itself, so the next run starts after it.
      run = pos_;
    }
  }

  bool escape(std::string& out) {
    if (pos_ >= s_.size()) return eof("EOF while parsing a string");
    const char c = s_[pos_++];
    switch (c) {
      case '"':
        out.push_back('"');
        return true;
      case '\\':
        out.push_back('\\');
        return true;
      case '/':
        out.push_back('/');
        return true;
      case 'b':
        out.push_back('\b');
        return true;
      case 'f':
        out.push_back('\f');
        return true;
      case 'n':
        out.push_back('\n');
        return true;
      case 'r':
        out.push_back('\r');
        return true;
      case 't':
        out.push_back('\t');
        return true;
      case 'u':
        break;
      default:
        return error("invalid escape", pos_ - 1);
    }
    char32_t first = 0;
    if (!hex4(first)) return false;
    if (first >= 0xDC00 && first <= 0xDFFF) {
      return error("lone leading surrogate in hex escape", pos_ - 1);
    }
    if (first >= 0xD800 && first <= 0xDBFF) {
      if (pos_ >= s_.size()) return eof("EOF while parsing a string");
      if (s_[pos_] != '\\') return error("unexpected end of hex escape", pos_);
      ++pos_;
      if (pos_ >= s_.size()) return eof("EOF while parsing a string");
      if (s_[pos_] != 'u') return error("unexpected end of hex escape", pos_);
      ++pos_;
      char32_t second = 0;
      if (!hex4(second)) return false;
      if (second < 0xDC00 || second > 0xDFFF) {
        return error("lone leading surrogate in hex escape", pos_ - 1);
      }
      first = 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
    }
    text::append_utf8(out, first);
    return true;
  }

  bool hex4(char32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= s_.size()) return eof("EOF while parsing a string");
      const int h = hex_value(s_[pos_]);
      if (h < 0) return error("invalid escape", pos_);
      // Four digits, four bits each: "00e9" becomes 0xE9.
      out = (out << 4) | static_cast<char32_t>(h);
      ++pos_;
    }
    return true;
  }

  // Scans the token once for syntax and for what decides integer or double, then leaves double
  // conversion of the whole token, sign included, to from_chars.
  bool number(typename Sink::T& out) {
    const std::size_t start = pos_;
    const std::size_t n = s_.size();
    const bool negative = s_[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ >= n) return eof("EOF while parsing a value");
    std::uint64_t mantissa = 0;
    bool overflow = false;
    // int_digits and frac_zeros only feed the magnitude estimate used when from_chars reports out
    // of range.
    int int_digits = 0;  // significant digits before the point
    bool any_nonzero = false;
    if (s_[pos_] == '0') {
      ++pos_;
      // "01" is refused: a leading zero may only be followed by a point, an exponent or the end.
      if (pos_ < n && is_digit(s_[pos_])) return error("invalid number", pos_);
    } else if (is_digit(s_[pos_])) {
      while (pos_ < n && is_digit(s_[pos_])) {
        const auto d = static_cast<unsigned>(s_[pos_] - '0');
        // Overflow is flagged but digits keep being read: 18446744073709551615 fits,
        // 18446744073709551616 becomes a double.
        if (mantissa > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
        mantissa = mantissa * 10 + d;
        any_nonzero = true;
        ++int_digits;
        ++pos_;
      }
    } else {
      return error("invalid number", pos_);
    }
    bool is_float = false;
    int frac_zeros = 0;  // zeros right after the point when the integer part is 0
    if (pos_ < n && s_[pos_] == '.') {
      is_float = true;
      ++pos_;
      if (pos_ >= n) return eof("EOF while parsing a value");
      if (!is_digit(s_[pos_])) return error("invalid number", pos_);
      bool leading = int_digits == 0;
      while (pos_ < n && is_digit(s_[pos_])) {
        if (s_[pos_] != '0') {
          any_nonzero = true;
          leading = false;
        } else if (leading) {
          ++frac_zeros;
        }
        ++pos_;
      }
    }
    long exponent = 0;
    if (pos_ < n && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      is_float = true;
      ++pos_;
      bool exp_negative = false;
      if (pos_ < n && (s_[pos_] == '+' || s_[pos_] == '-')) {
        exp_negative = s_[pos_] == '-';
        ++pos_;
      }
      if (pos_ >= n) return eof("EOF while parsing a value");
      if (!is_digit(s_[pos_])) return error("invalid number", pos_);
      while (pos_ < n && is_digit(s_[pos_])) {
        // The cap keeps the long from overflowing; an exponent that large is out of range or zero
        // either way.
        if (exponent < 100000) exponent = exponent * 10 + (s_[pos_] - '0');
        ++pos_;
      }
      if (exp_negative) exponent = -exponent;
    }
    if (!is_float && !overflow) {
      if (!negative) {
        // Up to 9223372036854775807 stays signed; 9223372036854775808 up to the 64-bit maximum
        // becomes unsigned.
        if (mantissa <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          Sink::set_integer(out, static_cast<std::int64_t>(mantissa));
        } else {
          Sink::set_unsigned(out, mantissa);
        }
        return true;
      }
      constexpr auto kMinMagnitude =
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
      if (mantissa < kMinMagnitude) {
        // Negation is safe because the magnitude is below 2^63.
        Sink::set_integer(out, -static_cast<std::int64_t>(mantissa));
        return true;
      }
      if (mantissa == kMinMagnitude) {
        // 2^63 cannot be cast to int64 and then negated, so -9223372036854775808 is set directly;
        // larger negatives fall through to double.
        Sink::set_integer(out, std::numeric_limits<std::int64_t>::min());
        return true;
      }
    }
    double d = 0;
    const char* first = s_.data() + start;
    const char* last = s_.data() + pos_;
    const auto [ptr, ec] = std::from_chars(first, last, d);
    // When every digit is zero, as in "-0.000" or "0e999999", the result is a signed zero whatever
    // the exponent, and from_chars' answer is ignored.
    if (!any_nonzero) {
      d = negative ? -0.0 : 0.0;
    } else if (ec == std::errc::result_out_of_range) {
      // Too small to hold reads as zero; too large is refused.
      const long magnitude = (int_digits > 0 ? int_digits : -frac_zeros) + exponent;
      // Points at the number's last byte.
      if (magnitude > 0) return error("number out of range", pos_ - 1);
      d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || ptr != last) {
      return error("invalid number", start);
    }
    Sink::set_double(out, d);
    return true;
  }
};

}  // namespace

Result<Value> parse(std::string_view text) {
  return Parser<ValueSink>(text, MAX_DEPTH).run();
}

// The default limit, as parse() uses.
Result<Node> parse_node(std::string_view text) {
  return parse_node(text, MAX_DEPTH);
}

Result<Node> parse_node(std::string_view text, int max_depth) {
  return Parser<NodeSink>(text, max_depth).run();
}

Node node_of(const Value& value) {
  Node n;
  switch (value.type()) {
    case Value::value_t::boolean:
      n.kind = Node::Kind::boolean;
      n.boolean = value.get<bool>();
      break;
    case Value::value_t::number_integer:
      n.kind = Node::Kind::integer;
      n.integer = value.get<Value::number_integer_t>();
      break;
    case Value::value_t::number_unsigned: {
      const auto u = value.get<Value::number_unsigned_t>();
      // Unsigned values that fit int64 become integers, as the parser makes them, so
      // node_of(parse(t)) and parse_node(t) agree on integer kinds.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        n.kind = Node::Kind::integer;
        n.integer = static_cast<long long>(u);
      } else {
        n.kind = Node::Kind::unsigned_integer;
        n.unsigned_integer = u;
      }
      break;
    }
    case Value::value_t::number_float:
      n.kind = Node::Kind::floating;
      n.floating = value.get<double>();
      break;
    case Value::value_t::string:
      n.kind = Node::Kind::string;
      n.string = value.get_ref<const Value::string_t&>();
      break;
    case Value::value_t::array:
      n.kind = Node::Kind::array;
      n.items.reserve(value.size());
      for (const auto& item : value)
        n.items.push_back(node_of(item));
      break;
    case Value::value_t::object:
      n.kind = Node::Kind::object;
      n.members.reserve(value.size());
      // The object map iterates in key order, which gives the byte-ordered members the header
      // promises.
      for (const auto& [key, item] : value.get_ref<const Value::object_t&>()) {
        n.members.emplace_back(key, node_of(item));
      }
      break;
    // Null and any other kind leave the default null node.
    default:
      break;
  }
  return n;
}

Value value_of(const Node& node) {
  switch (node.kind) {
    case Node::Kind::null:
      return nullptr;
    case Node::Kind::boolean:
      return node.boolean;
    case Node::Kind::integer:
      return static_cast<Value::number_integer_t>(node.integer);
    case Node::Kind::unsigned_integer:
      return static_cast<Value::number_unsigned_t>(node.unsigned_integer);
    case Node::Kind::floating:
      return node.floating;
    case Node::Kind::string:
      return node.string;
    case Node::Kind::array: {
      Value v = Value::array();
      auto& arr = v.get_ref<Value::array_t&>();
      arr.reserve(node.items.size());
      for (const auto& item : node.items)
        arr.push_back(value_of(item));
      return v;
    }
    case Node::Kind::object: {
      Value v = Value::object();
      auto& obj = v.get_ref<Value::object_t&>();
      // insert_or_assign lets a repeated member overwrite the earlier one, so the last repeat
      // wins.
      for (const auto& [key, item] : node.members)
        obj.insert_or_assign(key, value_of(item));
      return v;
    }
  }
  // Reached only for a kind outside the enumerators; answers null.
  return nullptr;
}

}  // namespace pelloria::json
