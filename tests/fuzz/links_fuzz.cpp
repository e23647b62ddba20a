// The links file reader on any file bytes, and the undo data of a deleted link: an accepted file
// is written back as one that reads as the same objects, and the undo data survives writing.
#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "links/links.hpp"

using namespace pelloria;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::text_of(data, size);
  if (auto documents = links::read_documents(fuzz::scratch_file("Links.json", bytes))) {
    const std::string written = links::encode_documents(*documents);
    auto again = links::read_documents(fuzz::scratch_file("Links.json", written));
    fuzz::check(again.has_value() && *again == *documents,
                "written links file reads as the same objects");
  }
  auto node = json::parse_node(bytes);
  if (!node) return 0;
  if (auto undo = links::LinkDeleteUndo::deserialize(*node)) {
    const std::string written = undo->serialize();
    auto reparsed = json::parse_node(written);
    fuzz::check(reparsed.has_value(), "link undo data is JSON");
    auto again = links::LinkDeleteUndo::deserialize(*reparsed);
    fuzz::check(again.has_value() && again->index == undo->index &&
                    again->document == undo->document && again->serialize() == written,
                "link undo data survives writing");
  }
  return 0;
}
