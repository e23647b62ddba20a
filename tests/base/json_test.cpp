/*
 * Tests the JSON layer, which has two trees: Value, used through nlohmann::json's interface,
 * holding keys in byte order and only the last of repeated keys, and Node, which keeps members in
 * text order with repeats. The writers must print doubles in shortest round-trip digits with a
 * fraction or exponent, escape strings and replace invalid UTF-8, and lay out pretty output
 * exactly. parse and parse_node must accept and reject the same texts with identical messages that
 * carry line and column, and both cap nesting depth. The strict readers turn Node values into
 * typed results with fixed error texts, and read_record maps an object or array onto a table of
 * fields.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace pelloria::json {
namespace {

// For objects each level but the innermost opens with a key so the text stays valid: 2 levels give
// {"a":{}}, while arrays give plain brackets.
std::string nested(int levels, char open, char close, std::string_view inner = "") {
  std::string s;
  for (int i = 0; i < levels; ++i)
    s += open == '{' ? (i + 1 < levels ? "{\"a\":" : "{") : "[";
  s += inner;
  for (int i = 0; i < levels; ++i)
    s += close;
  return s;
}

// Parses and rewrites compactly; a parse failure fails the test and yields empty text.
std::string compact_of(std::string_view text) {
  auto v = parse(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << v.error();
  return v ? write_compact(*v) : std::string();
}

// ---- Writer ----------------------------------------------------------------------------------

TEST(JsonWrite, DoublesUseShortestFormWithFractionOrExponent) {
  struct Case {
    double value;
    std::string_view text;
  };
  // Whole values get .0 so they read back as floats. The cases switch to exponent form below 1e-5
  // and from 1e16 up: 1e-5 prints as 0.00001 but 1.5e-6 as 1.5e-6, and 1e15 as sixteen digits with
  // .0 but 1e16 as 1e16.
  const Case cases[] = {
      {3.0, "3.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {12.34, "12.34"},
      {-1.5, "-1.5"},
      {1e300, "1e300"},
      {1e-7, "1e-7"},
      {2.5e-5, "0.000025"},
      {1e-5, "0.00001"},
      {1.5e-6, "1.5e-6"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1234567890123456.7, "1234567890123456.8"},
      {18446744073709551616.0, "1.8446744073709552e19"},
      {1700000000.123, "1700000000.123"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {-2.5e-300, "-2.5e-300"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_double(out, c.value);
    EXPECT_EQ(out, c.text) << c.value;
    // Each printed form must also survive a parse and compact write unchanged.
    EXPECT_EQ(compact_of(out), out);
  }
  std::string out;
  // NaN and infinity have no JSON form and are written as null.
  write_double(out, std::nan(""));
  write_double(out, HUGE_VAL);
  EXPECT_EQ(out, "nullnull");
}

// Integers stay integers and floats stay floats: integer -0 becomes 0 while -0.0 keeps its sign,
// 1e-400 underflows to 0.0, 18446744073709551615 fits unsigned 64-bit while one more becomes a
// double, and one below the signed 64-bit minimum likewise becomes a double.
TEST(JsonWrite, NumbersKeepTheirKindThroughParseAndWrite) {
  EXPECT_EQ(compact_of("[3,3.0,-0,-0.0,1E2,1e-400,18446744073709551615,18446744073709551616]"),
            "[3,3.0,0,-0.0,100.0,0.0,18446744073709551615,1.8446744073709552e19]");
  EXPECT_EQ(compact_of("-9223372036854775808"), "-9223372036854775808");
  EXPECT_EQ(compact_of("-9223372036854775809"), "-9.223372036854776e18");
  EXPECT_EQ(compact_of("18446744073709551616"), "1.8446744073709552e19");
  EXPECT_EQ(compact_of("1700000000.5"), "1700000000.5");
}

TEST(JsonWrite, StringEscapes) {
  struct Case {
    std::string_view raw;
    std::string_view text;
  };
  // Only quote, backslash and control bytes are escaped: the five with short forms use them, other
  // control bytes use the four-digit form, and DEL, slash and valid multi-byte sequences pass
  // through as they are.
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b\x1b", R"("\u000b\u001b")"},
      {"\x7f/", "\"\x7f/\""},
      {"h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"\xE2\x80\xA8", "\"\xE2\x80\xA8\""},
      // Each maximal invalid subpart becomes one U+FFFD.
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xE2\x82", "\"\xEF\xBF\xBD\""},
      {"\xE2\x82x", "\"\xEF\xBF\xBDx\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xF0\x9F\x98", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    std::string out;
    write_string(out, c.raw);
    EXPECT_EQ(out, c.text);
  }
}

// Pretty output indents by two spaces, puts a colon and space after each key and one element per
// line, writes empty containers as [] or {}, and sorts keys by byte, so Zeta comes before
// createdAt.
TEST(JsonWrite, PrettyLayoutIsExact) {
  Value v = Value::object();
  v["version"] = 3;
  v["createdAt"] = 1700000000.25;
  v["sections"] = Value::array({Value::object({{"id", "s1"}, {"name", "Tasks"}}), 1});
  v["empty"] = Value::array();
  v["none"] = Value::object();
  v["Zeta"] = nullptr;
  v["nested"] = Value::array({Value::array({true, false}), Value::array()});
  EXPECT_EQ(write_pretty(v),
            "{\n"
            "  \"Zeta\": null,\n"
            "  \"createdAt\": 1700000000.25,\n"
            "  \"empty\": [],\n"
            "  \"nested\": [\n"
            "    [\n"
            "      true,\n"
            "      false\n"
            "    ],\n"
            "    []\n"
            "  ],\n"
            "  \"none\": {},\n"
            "  \"sections\": [\n"
            "    {\n"
            "      \"id\": \"s1\",\n"
            "      \"name\": \"Tasks\"\n"
            "    },\n"
            "    1\n"
            "  ],\n"
            "  \"version\": 3\n"
            "}");
  EXPECT_EQ(write_compact(v),
            R"({"Zeta":null,"createdAt":1700000000.25,"empty":[],"nested":[[true,false],[]],)"
            R"("none":{},"sections":[{"id":"s1","name":"Tasks"},1],"version":3})");
  EXPECT_EQ(write_pretty(Value::array()), "[]");
  EXPECT_EQ(write_pretty(Value::object()), "{}");
  EXPECT_EQ(write_pretty("x"), "\"x\"");
  EXPECT_EQ(write_pretty(Value(-7)), "-7");
}

// Byte order puts the empty key first, uppercase before lowercase, a key before its longer
// extensions, and multi-byte keys after all ASCII ones.
TEST(JsonWrite, KeysInByteOrder) {
  auto v = parse(R"({"b":1,"a":2,"\u00e9":3,"B":4,"aa":5,"":6})");
  ASSERT_TRUE(v);
  EXPECT_EQ(write_compact(*v), "{\"\":6,\"B\":4,\"a\":2,\"aa\":5,\"b\":1,\"\xC3\xA9\":3}");
}

// The node writers print members in text order and keep both occurrences of z, where Value keeps
// only one.
TEST(JsonWrite, NodeWritersKeepMemberOrder) {
  auto n = parse_node(R"({"z":1,"a":[1.0,{}],"z":2})");
  ASSERT_TRUE(n);
  EXPECT_EQ(write_compact_node(*n), R"({"z":1,"a":[1.0,{}],"z":2})");
  EXPECT_EQ(write_pretty_node(*n),
            "{\n  \"z\": 1,\n  \"a\": [\n    1.0,\n    {}\n  ],\n  \"z\": 2\n}");
}

// Each document is parsed both ways and the trees compared through value_of; both writer outputs
// must then parse back to the same Value and the same compact text.
TEST(JsonWrite, RoundTripsThroughParse) {
  const std::string_view docs[] = {
      R"({"version":3,"createdAt":1712345678.123456,"name":"Caf\u00e9 \"x\"","tags":[]})",
      R"([null,true,false,0,-1,1.5e-9,1e22,"\u0000\u001f\u007f\ud83d\ude00",{"":{"":[]}}])",
      R"({"a":{"b":{"c":[1,[2,[3,[4.25]]]]}},"x":"line\nbreak\ttab\\slash/"})",
      R"("just text")",
      R"(-12.5e-3)",
      R"([[1,2],[3,[4,5],{"k":[6,{"k":7}]}],{"a":{"x":1},"b":{"y":[{"z":2},{"w":3}]}},8])",
  };
  for (auto doc : docs) {
    auto v = parse(doc);
    ASSERT_TRUE(v) << doc << ": " << v.error();
    auto n = parse_node(doc);
    ASSERT_TRUE(n);
    EXPECT_EQ(value_of(*n), *v) << doc;
    for (const auto& text : {write_pretty(*v), write_compact(*v)}) {
      auto back = parse(text);
      ASSERT_TRUE(back) << text;
      EXPECT_EQ(*back, *v) << text;
      EXPECT_EQ(write_compact(*back), write_compact(*v));
    }
  }
}

// ---- Parser ----------------------------------------------------------------------------------

TEST(JsonParse, NestingLimit) {
  // 127 levels parse and 128 fail for both parsers; for arrays the error column is that of the
  // 128th opening bracket.
  for (char open : {'[', '{'}) {
    const char close = open == '[' ? ']' : '}';
    EXPECT_TRUE(parse(nested(127, open, close))) << open;
    EXPECT_TRUE(parse_node(nested(127, open, close))) << open;
    auto deep = parse(nested(128, open, close));
    ASSERT_FALSE(deep);
    if (open == '[') {
      EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 128");
    }
    EXPECT_FALSE(parse_node(nested(128, open, close)));
  }
  // Arrays and objects count together.
  std::string mixed;
  // Each group of 6 bytes opens two levels, so the 128th opener is the brace of group 64, at
  // column 63 times 6 plus 2, which is 380.
  for (int i = 0; i < 64; ++i)
    mixed += "[{\"k\":";
  EXPECT_EQ(parse(mixed).error(), "recursion limit exceeded at line 1 column 380");
  // Far deeper input fails the same way, without exhausting the stack.
  EXPECT_EQ(parse(std::string(1000000, '[')).error(),
            "recursion limit exceeded at line 1 column 128");
}

// Messages read as the problem followed by line and column. Columns count bytes from 1, and column
// 0 means the reader stopped just after a newline, or at the start of empty input. A leading byte
// order mark and whitespace other than space, tab, CR and LF are not accepted before a value.
TEST(JsonParse, ErrorMessages) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1]]", "trailing characters at line 1 column 4"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[\n1,\n", "EOF while parsing a value at line 3 column 0"},
      {"[\n  tru]", "expected ident at line 2 column 6"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xE2\x82\"", "invalid unicode code point at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e3", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"\v1", "expected value at line 1 column 1"},
      {"1\f", "trailing characters at line 1 column 2"},
      {"\xC2\xA0"
       "1",
       "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error(), c.message) << c.text;
    auto n = parse_node(c.text);
    ASSERT_FALSE(n) << c.text;
    EXPECT_EQ(n.error(), c.message) << c.text;
  }
}

// The four JSON whitespace bytes are allowed around every token, escaped surrogate pairs combine
// into one character, a repeated key keeps its last value in Value, and an out-of-range exponent
// on a zero mantissa still gives 0.0.
TEST(JsonParse, AcceptedForms) {
  EXPECT_EQ(compact_of(" \t\r\n{ \"a\" : [ 1 , 2 ] } \n\t\r "), R"({"a":[1,2]})");
  EXPECT_EQ(compact_of(R"("\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\ude00")"),
            "\"\\\"\\\\/\\b\\f\\n\\r\\tA\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"");
  EXPECT_EQ(compact_of(R"("\uD83D\uDE00")"), "\"\xF0\x9F\x98\x80\"");
  EXPECT_EQ(compact_of("\"\x7f\xF4\x8F\xBF\xBF\""), "\"\x7f\xF4\x8F\xBF\xBF\"");
  EXPECT_EQ(compact_of(R"("\u0000")"), R"("\u0000")");
  EXPECT_EQ(compact_of(R"({"a":1,"b":2,"a":{"x":3}})"), R"({"a":{"x":3},"b":2})");
  EXPECT_EQ(compact_of("[1e-400,-1e-400,0e999999999999999999,1E+2]"), "[0.0,-0.0,0.0,100.0]");
}

// Every truncation and many single-byte changes of a document: both parsers agree, nothing
// crashes.
TEST(JsonParse, DamagedDocumentsFailCleanly) {
  // Every prefix of doc and every position replaced by one of nine bytes, ten inputs per position.
  // Whatever the outcome, the two parsers must agree, and each error must carry a position.
  const std::string doc =
      "{\"a\": [1, -2.5e3, true, null, \"x\\u00e9\\n\xC3\xA9\"], \"b\": {\"c\": false}}";
  ASSERT_TRUE(parse(doc));
  std::vector<std::string> variants;
  for (std::size_t i = 0; i < doc.size(); ++i) {
    variants.push_back(doc.substr(0, i));
    for (char c : {'\0', '"', '\\', ',', ']', '}', 'e', '\xC3', '\xFF'}) {
      std::string changed = doc;
      changed[i] = c;
      variants.push_back(changed);
    }
  }
  for (const auto& text : variants) {
    auto v = parse(text);
    auto n = parse_node(text);
    ASSERT_EQ(v.has_value(), n.has_value()) << text;
    if (v) {
      EXPECT_EQ(value_of(*n), *v) << text;
      EXPECT_EQ(parse(write_compact(*v)).value(), *v) << text;
    } else {
      EXPECT_EQ(v.error(), n.error()) << text;
      EXPECT_NE(v.error().find(" at line "), std::string::npos) << v.error();
    }
  }
}

// A non-negative integer that fits signed 64-bit keeps the signed kind, 2^63 and up switch to
// unsigned, and values past 2^64-1 or written with a point or exponent become floats.
TEST(JsonParse, NumberKinds) {
  auto v = parse(
      "[0,-1,9223372036854775807,9223372036854775808,18446744073709551615,"
      "18446744073709551616,1.0,1e0]");
  ASSERT_TRUE(v);
  const auto& a = *v;
  EXPECT_TRUE(a[0].is_number_integer() && !a[0].is_number_unsigned());
  EXPECT_EQ(a[1].get<long long>(), -1);
  EXPECT_EQ(a[2].type(), Value::value_t::number_integer);
  EXPECT_EQ(a[3].type(), Value::value_t::number_unsigned);
  EXPECT_EQ(a[4].get<unsigned long long>(), 18446744073709551615ull);
  EXPECT_EQ(a[5].type(), Value::value_t::number_float);
  EXPECT_EQ(a[6].type(), Value::value_t::number_float);
  EXPECT_EQ(a[7].type(), Value::value_t::number_float);

  // Node mirrors Value's kinds, keeping 2^63 as unsigned_integer and the signed minimum as
  // integer.
  auto n = parse_node("[9223372036854775807,9223372036854775808,-9223372036854775808,2.5]");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->items[0].kind, Node::Kind::integer);
  EXPECT_EQ(n->items[1].kind, Node::Kind::unsigned_integer);
  EXPECT_EQ(n->items[1].unsigned_integer, 9223372036854775808ull);
  EXPECT_EQ(n->items[2].integer, std::numeric_limits<long long>::min());
  EXPECT_EQ(n->items[3].floating, 2.5);
}

// Node keeps all three members in order; converting to Value sorts the keys and lets the later b
// win.
TEST(JsonNode, KeepsMembersInTextOrderWithRepeats) {
  auto n = parse_node(R"({"b":1,"a":2,"b":{"c":[null]}})");
  ASSERT_TRUE(n);
  ASSERT_EQ(n->members.size(), 3u);
  EXPECT_EQ(n->members[0].first, "b");
  EXPECT_EQ(n->members[1].first, "a");
  EXPECT_EQ(n->members[2].first, "b");
  EXPECT_TRUE(n->members[2].second.is_object());
  EXPECT_EQ(write_compact(value_of(*n)), R"({"a":2,"b":{"c":[null]}})");

  auto v = parse(R"({"z":[1,"x",true,1.5,18446744073709551615],"a":{}})");
  ASSERT_TRUE(v);
  // node_of takes members in the Value's byte order, so a comes before z.
  const Node back = node_of(*v);
  ASSERT_EQ(back.members.size(), 2u);
  EXPECT_EQ(back.members[0].first, "a");
  EXPECT_EQ(back.members[1].second.items[4].kind, Node::Kind::unsigned_integer);
  EXPECT_EQ(value_of(back), *v);
  // Unsigned values that fit a signed one read as plain integers.
  EXPECT_EQ(node_of(Value(5u)).kind, Node::Kind::integer);
}

// ---- Strict reading --------------------------------------------------------------------------

Node node(std::string_view text) {
  // Parses text for a reader test, failing the test on bad input and returning a default Node so
  // the test can go on.
  auto n = parse_node(text);
  EXPECT_TRUE(n) << text;
  return n ? *n : Node{};
}

// describe names the kind and shows scalar values. Floats always carry a fraction and use plain
// digits even for 1e-7 or past 2^64, where only the shortest significant digits are kept. Strings
// are quoted with backslash escapes, and control and some other characters are shown as a hex code
// in braces.
TEST(JsonRead, DescribeNamesValues) {
  struct Case {
    std::string_view text;
    std::string_view name;
  };
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-1", "integer `-1`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"1.5", "floating point `1.5`"},
      {"1.0", "floating point `1.0`"},
      {"1e2", "floating point `100.0`"},
      {"-0.0", "floating point `-0.0`"},
      {"1e-7", "floating point `0.0000001`"},
      {"18446744073709551616", "floating point `18446744073709552000.0`"},
      {R"("x")", R"(string "x")"},
      {R"("")", R"(string "")"},
      {R"("true")", R"(string "true")"},
      {R"("a\"b\\c\n\r\t\u0000")", R"(string "a\"b\\c\n\r\t\0")"},
      {R"("\u0001\u007f\u00a0\u200b\u2028\ue000")",
       R"(string "\u{1}\u{7f}\u{a0}\u{200b}\u{2028}\u{e000}")"},
      {"\"caf\xC3\xA9 '/' \xF0\x9F\x98\x80\"", "string \"caf\xC3\xA9 '/' \xF0\x9F\x98\x80\""},
      {"\"e\xCC\x81\"", R"(string "e\u{301}")"},
      {"[]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe(node(c.text)), c.name) << c.text;
  // A hand-built Node may hold bytes that parsing would reject; describe shows the invalid byte as
  // a replacement character.
  Node bytes;
  bytes.kind = Node::Kind::string;
  bytes.string = "a\xFF";
  EXPECT_EQ(describe(bytes), "string \"a\xEF\xBF\xBD\"");
}

// A wrong kind reports invalid type, an integer outside the range reports invalid value, and a
// float never counts as an integer even when whole. The optional second argument replaces the
// expected type's name in the message.
TEST(JsonRead, LeafReaders) {
  EXPECT_EQ(read_string(node(R"("")")).value(), "");
  EXPECT_EQ(read_string(node("5")).error(), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read_bool(node("true")).value(), true);
  EXPECT_EQ(read_bool(node("null")).error(), "invalid type: null, expected a boolean");
  EXPECT_EQ(read_bool(node(R"("true")")).error(),
            "invalid type: string \"true\", expected a boolean");

  EXPECT_EQ(read_u64(node("0")).value(), 0u);
  EXPECT_EQ(read_u64(node("18446744073709551615")).value(), 18446744073709551615ull);
  EXPECT_EQ(read_u64(node("-1")).error(), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read_u64(node("-1"), "usize").error(), "invalid value: integer `-1`, expected usize");
  EXPECT_EQ(read_u64(node("1.0")).error(), "invalid type: floating point `1.0`, expected u64");
  EXPECT_EQ(read_u64(node("18446744073709551616")).error(),
            "invalid type: floating point `18446744073709552000.0`, expected u64");
  EXPECT_EQ(read_u64(node(R"("40")"), "usize").error(),
            "invalid type: string \"40\", expected usize");

  EXPECT_EQ(read_i64(node("-9223372036854775808")).value(), std::numeric_limits<long long>::min());
  EXPECT_EQ(read_i64(node("9223372036854775808")).error(),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(read_i64(node("[]")).error(), "invalid type: sequence, expected i64");
}

// Target of read_task; done starts false, so leaving it out keeps it false.
struct TaskArg {
  std::string text;
  std::string note;
  bool done = false;
};

// A record of three fields; the last two may be left out.
Result<TaskArg> read_task(const Node& value) {
  // Each Field pairs a name with whether it is required; read_record passes the callback a field's
  // index in this table and its value.
  static constexpr Field kFields[] = {{"text", true}, {"note", false}, {"done", false}};
  TaskArg out;
  auto st = read_record(value, "TaskArg", kFields, [&](std::size_t i, const Node& v) -> Status {
    if (i == 0) {
      auto s = read_string(v);
      if (!s) return fail(s.error());
      out.text = *s;
    } else if (i == 1) {
      // A null note is accepted and leaves note empty, which lets positional form skip it with
      // null.
      if (v.is_null()) return {};
      auto s = read_string(v);
      if (!s) return fail(s.error());
      out.note = *s;
    } else {
      auto b = read_bool(v);
      if (!b) return fail(b.error());
      out.done = *b;
    }
    return {};
  });
  if (!st) return fail(st.error());
  return out;
}

// In object form unknown keys are ignored, even when repeated, while a repeated known key is an
// error. Names match case by case, a bad value is reported before any missing field, and members
// are checked in stored order, so done fails before text.
TEST(JsonRead, RecordObjectForm) {
  auto t = read_task(node(R"({"note":"n","text":"t","extra":[1],"extra":{}})"));
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->text, "t");
  EXPECT_EQ(t->note, "n");
  EXPECT_FALSE(t->done);

  EXPECT_EQ(read_task(node(R"({"text":"a","text":"b"})")).error(), "duplicate field `text`");
  EXPECT_EQ(read_task(node(R"({"note":"a"})")).error(), "missing field `text`");
  EXPECT_EQ(read_task(node(R"({"Text":"a"})")).error(), "missing field `text`");
  // A misfit value is reported before a missing field.
  EXPECT_EQ(read_task(node(R"({"note":5})")).error(),
            "invalid type: integer `5`, expected a string");
  // Members are visited in their stored order.
  EXPECT_EQ(read_task(node(R"({"done":"x","text":1})")).error(),
            "invalid type: string \"x\", expected a boolean");
}

// In positional form the array needs at least the required fields and at most all of them; the
// too-short message names the struct and its total field count. Elements are read before the
// surplus check, so a bad third element is reported before the extra fourth.
TEST(JsonRead, RecordPositionalForm) {
  auto one = read_task(node(R"(["t"])"));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->text, "t");
  auto three = read_task(node(R"(["t",null,true])"));
  ASSERT_TRUE(three);
  EXPECT_TRUE(three->done);

  EXPECT_EQ(read_task(node("[]")).error(),
            "invalid length 0, expected struct TaskArg with 3 elements");
  EXPECT_EQ(read_task(node(R"(["t",null,true,1])")).error(),
            "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(read_task(node(R"([null])")).error(), "invalid type: null, expected a string");
  // Element errors come before the surplus check.
  EXPECT_EQ(read_task(node(R"(["t",null,1,1])")).error(),
            "invalid type: integer `1`, expected a boolean");

  // Two required fields with a callback that accepts anything, isolating read_record's own length
  // and kind checks; anything other than an object or array is an invalid type.
  static constexpr Field kPair[] = {{"name", true}, {"type", true}};
  auto ok = [](std::size_t, const Node&) -> Status { return {}; };
  EXPECT_EQ(read_record(node(R"(["n"])"), "SectionArg", kPair, ok).error(),
            "invalid length 1, expected struct SectionArg with 2 elements");
  EXPECT_TRUE(read_record(node(R"(["n","tasks"])"), "SectionArg", kPair, ok));
  EXPECT_EQ(read_record(node(R"("tasks")"), "SectionArg", kPair, ok).error(),
            "invalid type: string \"tasks\", expected struct SectionArg");
  EXPECT_EQ(read_record(node("2.5"), "SectionArg", kPair, ok).error(),
            "invalid type: floating point `2.5`, expected struct SectionArg");
  EXPECT_EQ(invalid_length(7, "x"), "invalid length 7, expected x");
}

}  // namespace
}  // namespace pelloria::json
