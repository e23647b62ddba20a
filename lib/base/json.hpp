#pragma once
// JSON values, the parser with the workspace's limits, the byte-exact writers, and the strict
// record reading that shared files and tool arguments go through.
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"

namespace pelloria::json {

// Generic value: objects keep keys in byte order; a key repeated in the text keeps its last value.
using Value = nlohmann::json;

// Nesting of this many levels or more is refused (one below is accepted).
inline constexpr int MAX_DEPTH = 128;

// Parses exactly one JSON value. Refuses a byte-order mark, any text after the value other than
// white space, invalid UTF-8, and nesting of MAX_DEPTH levels. Integers that fit a signed 64-bit
// value stay integers (non-negative ones above that fit unsigned), other numbers are doubles.
// Error texts read like "expected value at line 1 column 1".
Result<Value> parse(std::string_view text);

// A parsed value that keeps object members in text order with repeats. Strict record readers work
// on it, so that a field written twice can be refused; arrays and scalars are as in Value.
struct Node {
  enum class Kind { null, boolean, integer, unsigned_integer, floating, string, array, object };
#if defined(__clang__)
  // clang (the fuzz build) completes std::pair<std::string, Node> too early to judge a defaulted
  // default constructor of a Node; a provided one needs no such judgement.
  Node() noexcept {}
#endif
  Kind kind = Kind::null;
  bool boolean = false;
  long long integer = 0;                              // Kind::integer
  unsigned long long unsigned_integer = 0;            // Kind::unsigned_integer
  double floating = 0;                                // Kind::floating
  std::string string;                                 // Kind::string
  std::vector<Node> items;                            // Kind::array
  std::vector<std::pair<std::string, Node>> members;  // Kind::object, in text order

  bool is_object() const { return kind == Kind::object; }
  bool is_array() const { return kind == Kind::array; }
  bool is_string() const { return kind == Kind::string; }
  bool is_null() const { return kind == Kind::null; }
};

// Same syntax rules and messages as parse().
Result<Node> parse_node(std::string_view text);
// The same with another nesting limit: records that wrap a stored document in a few levels of
// their own must read back the deepest document its store accepted.
Result<Node> parse_node(std::string_view text, int max_depth);
// Objects become members in byte order of their keys.
Node node_of(const Value& value);
// Repeated members keep their last value.
Value value_of(const Node& node);

// Writers. Pretty: two-space indent, ": ", [] and {} for empty containers, no final newline.
// Compact: no white space. Both escape only '"', '\\' and U+0000..U+001F (\b \t \n \f \r by their
// short forms, others as \u00xx lowercase); invalid UTF-8 in strings is written as U+FFFD.
// Doubles are written in the shortest form that reads back the same, always with a fraction or
// an exponent (1.0, 0.1, 1e300, 1e-7, 1000000000000000.0, 1e16, -0.0); integers without one.
std::string write_pretty(const Value& value);
std::string write_compact(const Value& value);
// The same layouts for a Node, members in their stored order (records whose keys come in a
// declared order).
std::string write_pretty_node(const Node& node);
std::string write_compact_node(const Node& node);
// Appends s as a JSON string literal (quotes included) with the escapes above.
void write_string(std::string& out, std::string_view s);
// Appends a double in the form above; non-finite values are written as null.
void write_double(std::string& out, double d);

// --- Strict, serde-like reading -------------------------------------------------------------

// Names a value in reader messages: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Node& value);
// "invalid type: {describe(value)}, expected {expected}"
std::string invalid_type(const Node& value, std::string_view expected);
// "invalid length {n}, expected {expected}"
std::string invalid_length(std::size_t n, std::string_view expected);

struct Field {
  std::string_view name;
  bool required = true;  // a field that is not required may be left out (object or array form)
};

// Called for each field present, with its index in the declared list; an error ends the read.
using FieldVisitor = std::function<Status(std::size_t index, const Node& value)>;

// Reads a record named `record` from an object or from its positional array form.
// Object: members in their stored order; a declared field seen twice fails with
// "duplicate field `x`"; other keys are ignored; each declared field is visited when reached;
// then the first required field that was absent, in declared order, fails with
// "missing field `x`".
// Array: element i is field i; when the array ends before a required field, fails with
// "invalid length {i}, expected struct {record} with {n} elements"; elements past the last field
// fail with "invalid length {len}, expected fewer elements in array".
// Anything else: "invalid type: {}, expected struct {record}".
Status read_record(const Node& value, std::string_view record, std::span<const Field> fields,
                   const FieldVisitor& visit);

// Typed leaf readers with serde's messages ("invalid type: {}, expected a string", ...).
Result<std::string> read_string(const Node& value);
Result<bool> read_bool(const Node& value);
// Non-negative integer that fits 64 bits; otherwise "invalid type: {}, expected u64" for other
// kinds and "invalid value: integer `-1`, expected u64" for negatives.
// `expected` names the target in both messages (a count reads "usize").
Result<unsigned long long> read_u64(const Node& value, std::string_view expected = "u64");
Result<long long> read_i64(const Node& value, std::string_view expected = "i64");

}  // namespace pelloria::json
