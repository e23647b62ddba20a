// Tool arguments on any JSON: the first byte picks the record, the rest is the arguments text.
// Decoding either gives a record or a message; it never crashes or runs away on deep input.
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "fuzz_support.hpp"
#include "reader/args.hpp"
#include "writer/args.hpp"

using namespace pelloria;

namespace {

template <class R>
void decode_both_ways(const json::Node& node) {
  auto from_node = args::decode<R>(node);
  // The server decodes from the parsed value, where a repeated key has kept its last value.
  auto from_value = args::decode_arguments<R>(json::value_of(node));
  if (!from_node) fuzz::check(!from_node.error().empty(), "a refusal says why");
  if (!from_value) fuzz::check(!from_value.error().empty(), "a refusal says why");
}

using Decoder = void (*)(const json::Node&);

constexpr Decoder DECODERS[] = {
    decode_both_ways<ListBoxesArgs>,
    decode_both_ways<ReadSectionArgs>,
    decode_both_ways<ReadNoteArgs>,
    decode_both_ways<SearchArgs>,
    decode_both_ways<ReadInboxArgs>,
    decode_both_ways<writer::CreateBoxArgs>,
    decode_both_ways<writer::AddSectionArgs>,
    decode_both_ways<writer::AddTasksArgs>,
    decode_both_ways<writer::WriteNoteArgs>,
    decode_both_ways<writer::AddLinksArgs>,
    decode_both_ways<writer::SetTaskDoneArgs>,
    decode_both_ways<writer::EditTaskArgs>,
    decode_both_ways<writer::ReplaceNoteArgs>,
    decode_both_ways<writer::EditLinkArgs>,
    decode_both_ways<writer::DeleteTaskArgs>,
    decode_both_ways<writer::DeleteNotePageArgs>,
    decode_both_ways<writer::DeleteLinkArgs>,
    decode_both_ways<writer::DeleteSectionArgs>,
    decode_both_ways<writer::DeleteBoxArgs>,
    decode_both_ways<writer::ListUndoableArgs>,
    decode_both_ways<writer::UndoArgs>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto node = json::parse_node(fuzz::text_of(data + 1, size - 1));
  if (!node) return 0;
  DECODERS[data[0] % std::size(DECODERS)](*node);
  return 0;
}
