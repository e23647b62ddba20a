/*
 * Tests the usage state reader and writer and the event body. parse_state accepts an object with
 * installId, lastSentDay and areasSent, or an array of install, day and areas. It returns an empty
 * state for anything it refuses. write_state always writes installId and lastSentDay, using null
 * when one is absent, and writes areasSent only when it has entries, with keys sorted.
 */
#include "usage_event/usage_event.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace pelloria::usage_event {
namespace {

UsageState state(std::optional<std::string> install, std::optional<std::string> day,
                 std::map<std::string, std::string> areas = {}) {
  return UsageState{std::move(install), std::move(day), std::move(areas)};
}

// In the array form, a third element that is not an object is ignored, but a non-string first
// element, a single element or more than three elements refuses the state. A byte-order mark
// before the object refuses it too.
TEST(UsageEvent, ReadsStateStrictly) {
  struct Case {
    std::string text;
    UsageState want;
  };
  const UsageState empty;
  const Case cases[] = {
      {R"({"installId":"i-1","lastSentDay":"2026-12-14","areasSent":{"b":"2","a":"1"}})",
       state("i-1", "2026-12-14", {{"a", "1"}, {"b", "2"}})},
      {R"({"lastSentDay":"2026-12-14","other":[1,2],"installId":null})",
       state(std::nullopt, "2026-12-14")},
      {R"({})", empty},
      {R"(  {"installId":"i"}  )", state("i", std::nullopt)},
      // A repeated unknown key is ignored; a repeated known key refuses the state.
      {R"({"x":1,"x":2,"installId":"i"})", state("i", std::nullopt)},
      {R"({"installId":"i","installId":"j"})", empty},
      {R"({"installId":"i","areasSent":{},"areasSent":{}})", empty},
      // areasSent is read leniently.
      {R"({"installId":"i","areasSent":{"a":1}})", state("i", std::nullopt)},
      {R"({"installId":"i","areasSent":5})", state("i", std::nullopt)},
      {R"({"installId":"i","areasSent":null})", state("i", std::nullopt)},
      {R"({"installId":"i","areasSent":["a"]})", state("i", std::nullopt)},
      // installId and lastSentDay take a string or null only.
      {R"({"installId":5,"lastSentDay":"d"})", empty},
      {R"({"installId":"i","lastSentDay":true})", empty},
      // The array form.
      {R"(["i","d"])", state("i", "d")},
      {R"(["i",null,{"a":"1"}])", state("i", std::nullopt, {{"a", "1"}})},
      {R"([null,"d",7])", state(std::nullopt, "d")},
      {R"(["i"])", empty},
      {R"([])", empty},
      {R"(["i","d",{},1])", empty},
      {R"([1,"d"])", empty},
      // Not a state at all.
      {R"({"installId":"i"} x)", empty},
      {R"({"installId":"i"}{})", empty},
      {R"("i")", empty},
      {R"(null)", empty},
      {"", empty},
      {"{\"installId\":\"i\"", empty},
      {"\xEF\xBB\xBF{\"installId\":\"i\"}", empty},
  };
  for (const auto& c : cases) {
    const UsageState got = parse_state(c.text);
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(UsageEvent, WritesStateByteForByte) {
  EXPECT_EQ(write_state(UsageState{}), "{\n  \"installId\": null,\n  \"lastSentDay\": null\n}");
  EXPECT_EQ(write_state(state(std::nullopt, "2026-12-14")),
            "{\n  \"installId\": null,\n  \"lastSentDay\": \"2026-12-14\"\n}");
  EXPECT_EQ(write_state(state("i\"d", "2026-12-14", {{"b", "2"}, {"a", "1\n"}})),
            "{\n  \"installId\": \"i\\\"d\",\n  \"lastSentDay\": \"2026-12-14\",\n"
            "  \"areasSent\": {\n    \"a\": \"1\\n\",\n    \"b\": \"2\"\n  }\n}");
  const UsageState round = state("i", "d", {{"x", "y"}});
  EXPECT_EQ(parse_state(write_state(round)), round);
}

// The body's keys are api_key, distinct_id, event and properties. The properties begin with a
// false "$process_person_profile" and then the given pairs, with quotes in values escaped.
TEST(UsageEvent, BuildsTheEventBody) {
  const json::Value body =
      event_body("abc_key", "mcp_used", "install-1",
                 {{"agent", "tool \"x\""}, {"agent_version", ""}, {"app_version", "0.1.17"}});
  EXPECT_EQ(json::write_compact(body),
            "{\"api_key\":\"abc_key\",\"distinct_id\":\"install-1\",\"event\":\"mcp_used\","
            "\"properties\":{\"$process_person_profile\":false,\"agent\":\"tool \\\"x\\\"\","
            "\"agent_version\":\"\",\"app_version\":\"0.1.17\"}}");
}

}  // namespace
}  // namespace pelloria::usage_event
