/*
 * Tests how the read tools' JSON arguments decode into typed records, and the schemas those
 * records announce. decode_text parses the text and hands the value to args::decode_arguments. The
 * tests then check either the record's fields or the exact error text. The table test pins down
 * which error wins when an object holds several faults. Further tests cover defaults, duplicate
 * keys, the deserialize_failure wrapper, the positional array form and the compact schema output.
 */
#include "reader/args.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pelloria {
namespace {

// If the text does not parse, the test is marked failed and an empty object is decoded instead, so
// the case still yields a result.
template <class R>
Result<R> decode_text(std::string_view arguments) {
  auto value = json::parse(arguments);
  EXPECT_TRUE(value.has_value()) << arguments;
  return args::decode_arguments<R>(value.value_or(json::Value::object()));
}

template <class R>
std::string failure(std::string_view arguments) {
  // An unexpected success is flagged and gives an empty string, so a later comparison also fails.
  auto decoded = decode_text<R>(arguments);
  EXPECT_FALSE(decoded.has_value()) << arguments;
  return decoded ? std::string() : decoded.error();
}

struct Case {
  std::string_view tool;
  std::string_view arguments;
  // An empty message means the case should decode without error.
  std::string_view message;  // empty: decodes
};

std::string decode_error(std::string_view tool, std::string_view arguments) {
  // The templated lambda lets one body serve every record type. Each tool name picks its type
  // through an explicit operator() call.
  const auto error = [&]<class R>() -> std::string {
    auto decoded = decode_text<R>(arguments);
    return decoded ? std::string() : decoded.error();
  };
  if (tool == "list_boxes") return error.operator()<ListBoxesArgs>();
  if (tool == "read_section") return error.operator()<ReadSectionArgs>();
  if (tool == "read_note") return error.operator()<ReadNoteArgs>();
  if (tool == "search") return error.operator()<SearchArgs>();
  if (tool == "read_inbox") return error.operator()<ReadInboxArgs>();
  // An unknown tool name is a test-table mistake, so it fails the test rather than passing
  // silently.
  ADD_FAILURE() << tool;
  return {};
}

TEST(ReadArgs, MessagesAndWhichFailureWins) {
  // Unknown members such as "extra" are ignored, whatever their shape. Several rows depend on
  // check order. For {"offset": -1, "box": 7}, "box" sorts before "offset" in byte order, so its
  // type error is reported. In the search row, "group" < "include_archived" < "query", so group's
  // error wins.
  const Case cases[] = {
      {"list_boxes", "{}", ""},
      {"read_inbox", R"({"offset": 40, "extra": [1, {"x": null}]})", ""},
      // Keys are exact: "Box" is not "box".
      {"read_section", R"({"Box": "Work", "section": "Tasks"})", "missing field `box`"},
      // A misfit of a present member wins over a missing field.
      {"read_section", R"({"section": 5})", "invalid type: integer `5`, expected a string"},
      // Members are examined in byte order of their keys, whatever the text order.
      {"read_section", R"({"offset": -1, "box": 7})",
       "invalid type: integer `7`, expected a string"},
      {"search", R"({"offset": "12"})", "invalid type: string \"12\", expected usize"},
      {"search", R"({"query": "x", "include_archived": 1, "group": 2})",
       "invalid type: integer `2`, expected a string"},
      // Counts: integers from 0 to 2^64-1 written without fraction or exponent.
      {"list_boxes", R"({"offset": -1})", "invalid value: integer `-1`, expected usize"},
      {"list_boxes", R"({"offset": 1.0})", "invalid type: floating point `1.0`, expected usize"},
      {"list_boxes", R"({"offset": 1e2})", "invalid type: floating point `100.0`, expected usize"},
      {"list_boxes", R"({"offset": 2.5})", "invalid type: floating point `2.5`, expected usize"},
      {"list_boxes", R"({"offset": 18446744073709551615})", ""},
      {"list_boxes", R"({"offset": 18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected usize"},
      {"list_boxes", R"({"offset": null})", "invalid type: null, expected usize"},
      // Flags: true or false only.
      {"list_boxes", R"({"include_archived": null})", "invalid type: null, expected a boolean"},
      {"list_boxes", R"({"include_archived": "true"})",
       "invalid type: string \"true\", expected a boolean"},
      {"list_boxes", R"({"include_archived": [true]})",
       "invalid type: sequence, expected a boolean"},
      {"read_note", R"({"box": "b", "section": "s", "page": {}})",
       "invalid type: map, expected a string"},
      {"read_note", R"({"box": "b", "section": "s", "page": null})", ""},
      {"read_note", R"({"box": "b", "page": ""})", "missing field `section`"},
      {"search", R"({"query": "a\"\\\n\t\u0000\u0007é"})", ""},
      {"search", R"({"offset": "a\"\\\n\r\t\u0000\u0007é"})",
       "invalid type: string \"a\\\"\\\\\\n\\r\\t\\0\\u{7}é\", expected usize"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_error(c.tool, c.arguments), c.message) << c.tool << " " << c.arguments;
  }
}

TEST(ReadArgs, ValuesAndDefaults) {
  // Missing optional members take their defaults: include_archived false and offset 0.
  const auto boxes = decode_text<ListBoxesArgs>("{}");
  ASSERT_TRUE(boxes);
  EXPECT_FALSE(boxes->include_archived);
  EXPECT_EQ(boxes->offset, 0u);

  const auto inbox = decode_text<ReadInboxArgs>(R"({"offset": 40, "more": [1, 2]})");
  ASSERT_TRUE(inbox);
  EXPECT_EQ(inbox->offset, 40u);

  const auto far = decode_text<ListBoxesArgs>(R"({"offset": 18446744073709551615})");
  ASSERT_TRUE(far);
  EXPECT_EQ(far->offset, 18446744073709551615u);

  // Strings are kept byte for byte, with no trimming at decode time. A null page gives an empty
  // optional, while "" gives a present empty string.
  const auto absent = decode_text<ReadNoteArgs>(R"({"box": " ", "section": "", "page": null})");
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->box, " ");
  EXPECT_EQ(absent->section, "");
  EXPECT_FALSE(absent->page.has_value());
  const auto empty = decode_text<ReadNoteArgs>(R"({"box": "b", "section": "s", "page": ""})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->page, std::optional<std::string>(""));

  // A key written twice keeps its last value.
  const auto search = decode_text<SearchArgs>(
      R"({"query": 1, "query": "  Prorab ", "group": "G", "include_archived": true})");
  ASSERT_TRUE(search);
  EXPECT_EQ(search->query, "  Prorab ");
  EXPECT_EQ(search->group, std::optional<std::string>("G"));
  EXPECT_TRUE(search->include_archived);
}

TEST(ReadArgs, FailureText) {
  // deserialize_failure adds a fixed prefix in front of the decoder's message.
  EXPECT_EQ(args::deserialize_failure(failure<ReadSectionArgs>(R"({"section": "s"})")),
            "failed to deserialize parameters: missing field `box`");
}

TEST(ReadArgs, PositionalFormOfARecord) {
  // Tool arguments are objects; the array form matters for nested records, and follows the
  // same reader.
  const auto positional =
      args::decode<ReadSectionArgs>(json::node_of(*json::parse(R"(["b", "s"])")));
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->section, "s");
  EXPECT_EQ(args::decode<ReadSectionArgs>(json::node_of(*json::parse(R"(["b"])"))).error(),
            "invalid length 1, expected struct ReadSectionArgs with 3 elements");
  // A scalar is refused as the record as a whole, naming the struct.
  EXPECT_EQ(args::decode<ReadSectionArgs>(json::node_of(*json::parse("5"))).error(),
            "invalid type: integer `5`, expected struct ReadSectionArgs");
}

TEST(ReadArgs, AnnouncedSchemas) {
  // Every schema with an offset embeds this same property text, so it is built once and spliced
  // in.
  const std::string offset =
      R"("offset":{"default":0,"description":"Line to start from. Use the value given in a \"truncated\" notice.","format":"uint","minimum":0,"type":"integer"})";
  // Properties are written in key order. Fields with a default carry it, and "required" lists only
  // the fields without one. A nullable string is typed ["string","null"].
  EXPECT_EQ(
      json::write_compact(args::Record<ListBoxesArgs>::schema()),
      R"({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"include_archived":{"default":false,"description":"Also list archived boxes. They are hidden by default.","type":"boolean"},)" +
          offset + R"(},"type":"object"})");
  EXPECT_EQ(json::write_compact(args::Record<ReadInboxArgs>::schema()),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{)" + offset +
                R"(},"type":"object"})");
  EXPECT_EQ(
      json::write_compact(args::Record<ReadNoteArgs>::schema()),
      R"({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"box":{"description":"Box name (case-insensitive) or box id.","type":"string"},)" +
          offset +
          R"(,"page":{"default":null,"description":"Page title (case-insensitive) or page id from read_section. May be\nomitted when the section has a single page.","type":["string","null"]},"section":{"description":"Name or id of a notes section.","type":"string"}},"required":["box","section"],"type":"object"})");
  EXPECT_EQ(
      json::write_compact(args::Record<SearchArgs>::schema()),
      R"({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"group":{"default":null,"description":"Search only the boxes of this group, as list_boxes names it (case-insensitive).\nThe Inbox belongs to no group and is skipped then. Repeat the same group on\nevery page of a long answer.","type":["string","null"]},"include_archived":{"default":false,"description":"Also search archived boxes. They are skipped by default.","type":"boolean"},)" +
          offset +
          R"(,"query":{"description":"Word or phrase to find, case-insensitive. Prefer a short stem: \"прораб\"\nalso finds \"прорабом\", \"calend\" finds \"calendar\".","type":"string"}},"required":["query"],"type":"object"})");
  EXPECT_EQ(
      json::write_compact(args::Record<ReadSectionArgs>::schema()),
      R"({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"box":{"description":"Box name (case-insensitive) or box id, as shown by list_boxes.","type":"string"},)" +
          offset +
          R"(,"section":{"description":"Section name (case-insensitive) or section id.","type":"string"}},"required":["box","section"],"type":"object"})");
  // The same shared object every time.
  EXPECT_EQ(&args::Record<SearchArgs>::schema(), &args::Record<SearchArgs>::schema());
}

}  // namespace
}  // namespace pelloria
