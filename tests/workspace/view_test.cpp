// The listing reads a box document's members straight from its text; the view must be the one the
// parsed value gives, repeated keys, odd types and refused texts included.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "workspace/outline.hpp"

namespace pelloria::workspace {
namespace {

std::optional<BoxDocumentView> view_of_parsed(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::nullopt;
  return view_of(*value);
}

TEST(BoxDocumentView, TextGivesTheViewOfTheParsedValue) {
  const std::string documents[] = {
      // Refused texts and documents that are not objects.
      "",
      "{",
      "{\"name\":\"caf\xe9\"}",
      "\xef\xbb\xbf{}",
      "{} x",
      "null",
      "7",
      "\"box\"",
      R"([{"id":"x","name":"X"}])",
      // Plain documents.
      "{}",
      R"({"id":"b","name":"Box","group":"G","archived":true,"sections":[]})",
      R"({"archived":true,"colour":"red","defaultSectionIDs":["tasks","s1"],)"
      R"("group":"","id":"","name":"Plan","sections":[)"
      R"({"createdAt":1.5,"id":"s1","name":"Todo","type":"tasks","hidden":true},)"
      R"({"createdAt":3,"id":7,"name":"Ideas","type":"notes"},)"
      R"({"id":"s3","name":"Web","type":"links","createdAt":"x"},)"
      R"({"id":"s4","name":"F1","type":"files"},{"id":"s5","name":"F2","type":7},)"
      R"({"id":"s6","name":"F3"},{"id":"s7","name":"F4","type":"Tasks"},)"
      R"({"id":"s8"},{"id":"s9","name":5},"x",{"id":"s1","name":"Todo"}]})",
      // Repeated keys: the last one counts, whatever its type.
      R"({"id":"a","id":"b","name":"A","name":7,"group":"G","group":null})",
      R"({"archived":true,"archived":"true","name":"N"})",
      R"({"sections":[{"id":"t","name":"T","type":"tasks"}],"sections":"none"})",
      R"({"sections":{"x":1},"sections":[{"id":"t","name":"T","type":"tasks"}]})",
      R"({"sections":[{"id":"a","id":"b","name":"N","name":"M","type":"notes","type":5,)"
      R"("hidden":true,"hidden":1,"createdAt":2,"createdAt":"x"}]})",
      // Every kind of number a creation time can be, and types that are not one.
      R"({"sections":[{"name":"a","createdAt":-3},{"name":"b","createdAt":18446744073709551615},)"
      R"({"name":"c","createdAt":1e300},{"name":"d","createdAt":-0.0},{"name":"e","createdAt":[]},)"
      R"({"name":"f","createdAt":null},{"name":"g","createdAt":true},{"name":"h","hidden":"yes"}]})",
      // Defaults: pairs, a map with repeats, unknown kinds and non-text ids.
      R"({"defaultSectionIDs":["tasks","a","notes",5,"links","l","files","f","drop","d","tasks"]})",
      R"({"defaultSectionIDs":["tasks","a","tasks","b"]})",
      R"({"defaultSectionIDs":{"tasks":"a","tasks":5,"notes":"n","notes":"m","x":"y","drop":"d"}})",
      R"({"defaultSectionIDs":{"links":7,"links":"l"},"defaultSectionIDs":"tasks"})",
      R"({"defaultSectionIDs":{"drop":"x"},"defaultSectionIDs":{"links":"l"}})",
      // Escapes and text beyond ASCII in names and keys.
      R"({"id":"\u0041","n\u0061me":"\u00e9t\u00e9 \ud83d\ude00","sections":[{"n\u0061me":"\"q\""}]})",
      "{\"name\":\"\xd0\xbf\xd1\x80\xd0\xbe\",\"sections\":[{\"name\":\"\xe6\x97\x85\"}]}",
      // Deep nesting beside the members read, and at the limit of the parser.
      R"({"extra":{"a":[{"b":[[[]]]}]},"name":"Deep","sections":[{"name":"S","x":{"y":[1,2]}}]})",
      std::string(127, '[') + std::string(127, ']'),
      std::string(128, '[') + std::string(128, ']'),
  };
  for (const std::string& text : documents) {
    SCOPED_TRACE(text.substr(0, 120));
    EXPECT_EQ(view_of_text(text), view_of_parsed(text));
  }
}

TEST(BoxDocumentView, RepeatedKeysKeepTheLast) {
  auto view = view_of_text(R"({"id":"a","id":"b","name":"A","name":7,)"
                           R"("sections":[{"id":"x","name":"X","type":"tasks"}],)"
                           R"("sections":[{"id":"y","name":"Y","type":"notes","hidden":true}],)"
                           R"("defaultSectionIDs":{"tasks":"x","tasks":5,"notes":"y"}})");
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->object);
  EXPECT_EQ(view->id, std::optional<std::string>("b"));
  EXPECT_EQ(view->name, std::nullopt);
  ASSERT_TRUE(view->sections_array);
  ASSERT_EQ(view->sections.size(), 1U);
  EXPECT_EQ(view->sections[0].id, std::optional<std::string>("y"));
  EXPECT_TRUE(view->sections[0].hidden);
  EXPECT_EQ(view->default_keys, (std::map<std::string, std::string>{{"notes", "y"}}));
  EXPECT_EQ(view_of_text("{\"name\":\"caf\xe9\"}"), std::nullopt);
  EXPECT_FALSE(view_of_text("[]")->object);
}

}  // namespace
}  // namespace pelloria::workspace
