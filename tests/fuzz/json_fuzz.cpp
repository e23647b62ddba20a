// The JSON parser on any bytes: whatever it accepts, both writers write in a form that parses
// back to the same value, and the order-keeping parse agrees with the plain one.
#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "fuzz_support.hpp"

using namespace pelloria;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  auto value = json::parse(text);
  auto node = json::parse_node(text);
  fuzz::check(value.has_value() == node.has_value(), "parse and parse_node accept the same text");
  if (!value) {
    fuzz::check(value.error() == node.error(), "parse and parse_node fail alike");
    return 0;
  }
  fuzz::check(json::value_of(*node) == *value, "parse_node gives the value parse gives");

  const std::string compact = json::write_compact(*value);
  auto again = json::parse(compact);
  fuzz::check(again.has_value() && *again == *value, "compact form parses back to the value");
  fuzz::check(json::write_compact(*again) == compact, "compact form is stable");
  auto pretty = json::parse(json::write_pretty(*value));
  fuzz::check(pretty.has_value() && *pretty == *value, "pretty form parses back to the value");

  // Members in text order, repeats kept: writing them and reading again keeps them so.
  auto node_again = json::parse_node(json::write_compact_node(*node));
  fuzz::check(node_again.has_value() &&
                  json::write_pretty_node(*node_again) == json::write_pretty_node(*node),
              "node form survives writing");
  return 0;
}
