// Undo records of any bytes: a record that reads is written in a form that reads as the same
// record, and writing that again gives the same bytes.
#include "agent_write/agent_write.hpp"
#include "fuzz_support.hpp"

using namespace pelloria;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto record = agent_write::Undo::parse(fuzz::text_of(data, size));
  if (!record) return 0;
  const std::string written = record->serialize();
  auto again = agent_write::Undo::parse(written);
  fuzz::check(again.has_value(), "a written undo record reads");
  fuzz::check(again->kind() == record->kind(), "the record keeps its kind");
  fuzz::check(again->serialize() == written, "undo record bytes are stable");
  return 0;
}
