// The note page index, the migration receipt and the undo token of a deleted page on any bytes:
// what reads is written in a form that reads back the same.
#include "fuzz_support.hpp"
#include "notes/notes.hpp"

using namespace pelloria;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::text_of(data, size);
  const fuzz::fs::path path = "/w/Box/Notes/pages.json";
  if (auto entries = notes::decode_index(bytes, path)) {
    const std::string written = notes::encode_index(*entries);
    auto again = notes::decode_index(written, path);
    fuzz::check(again.has_value() && *again == *entries, "written index reads as the same");
  }
  if (auto receipt = notes::decode_migration_receipt(bytes)) {
    auto again = notes::decode_migration_receipt(notes::encode_migration_receipt(receipt->page_id));
    fuzz::check(again.has_value() && again->page_id == receipt->page_id,
                "written migration receipt reads as the same");
  }
  auto node = json::parse_node(bytes);
  if (!node) return 0;
  if (auto token = notes::undo_token_from_node(*node)) {
    auto again = notes::undo_token_from_node(notes::undo_token_node(*token));
    fuzz::check(again.has_value() && *again == *token, "page undo token survives writing");
  }
  return 0;
}
