// Link addresses of any text: the URL parser's output parses to itself, and normalising an
// address the normaliser produced changes nothing.
#include "agent_write/link_address.hpp"
#include "base/url.hpp"
#include "fuzz_support.hpp"

using namespace pelloria;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  if (auto parsed = url::parse(text)) {
    const std::string href = parsed->href();
    auto again = url::parse(href);
    fuzz::check(again.has_value() && again->href() == href, "a serialised URL parses to itself");
  }
  if (auto normalised = agent_write::normalize_external_url(text)) {
    auto twice = agent_write::normalize_external_url(*normalised);
    fuzz::check(twice.has_value() && *twice == *normalised, "normalising twice changes nothing");
  }
  return 0;
}
