// Usage state files of any bytes: reading never fails, and a state written reads as the same.
#include "fuzz_support.hpp"
#include "usage_event/usage_event.hpp"

using namespace pelloria;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto state = usage_event::parse_state(fuzz::text_of(data, size));
  const std::string written = usage_event::write_state(state);
  fuzz::check(usage_event::parse_state(written) == state, "written usage state reads the same");
  return 0;
}
