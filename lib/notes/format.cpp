// pages.json, the migration receipt and the undo token of a deleted page.
#include <array>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/uuid.hpp"
#include "notes/notes.hpp"
#include "section_file/section_file.hpp"

namespace pelloria::notes {

// Current UTC time to the second. The writers of pages.json use it as a page's updatedAt.
std::string iso_now() {
  return clock::utc_seconds(clock::system_now());
}

// The whole input must be one JSON array. Any bad element fails the entire index, naming its
// 1-based position: number is raised before the checks, so the first element is entry 1. Repeated
// ids are kept here as they appear.
Result<std::vector<IndexEntry>> decode_index(std::string_view bytes, const fs::path& index_path) {
  const std::string path = section_file::display(index_path);
  auto value = json::parse(bytes);
  if (!value) return fail(fmt::format("invalid note index {}: {}", path, value.error()));
  if (!value->is_array()) return fail(fmt::format("note index must be an array: {}", path));
  std::vector<IndexEntry> entries;
  std::size_t number = 0;
  for (const auto& element : *value) {
    ++number;
    if (!element.is_object())
      return fail(
          fmt::format("invalid note index entry {}: expected an object in {}", number, path));
    auto id = element.find("id");
    if (id == element.end() || !id->is_string() ||
        !uuid::is_uuid(id->get_ref<const std::string&>()))
      return fail(fmt::format("invalid note index entry {}: expected a UUID in {}", number, path));
    // updated_at starts empty. A missing or null updatedAt leaves it empty, and any other
    // non-string value fails the index.
    IndexEntry entry{id->get<std::string>(), ""};
    if (auto updated = element.find("updatedAt"); updated != element.end() && !updated->is_null()) {
      if (!updated->is_string())
        return fail(fmt::format("invalid note index entry {}: updatedAt must be a string in {}",
                                number, path));
      entry.updated_at = updated->get<std::string>();
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string encode_index(const std::vector<IndexEntry>& entries) {
  // An empty list is written as "[]" with no newlines.
  if (entries.empty()) return "[]";
  std::string out = "[\n";
  // Lays out the JSON by hand with two-space indents. Every entry always gets both keys, with an
  // empty updated_at written as "". A comma follows every object but the last, so one entry gives
  // "[\n  {\n    \"id\": ...,\n    \"updatedAt\": ...\n  }\n]".
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out += "  {\n    \"id\": ";
    json::write_string(out, entries[i].id);
    out += ",\n    \"updatedAt\": ";
    json::write_string(out, entries[i].updated_at);
    out += i + 1 < entries.size() ? "\n  },\n" : "\n  }\n";
  }
  out += "]";
  return out;
}

Result<MigrationReceipt> decode_migration_receipt(std::string_view bytes) {
  auto node = json::parse_node(bytes);
  if (!node) return fail(std::move(node.error()));
  // The receipt has exactly one declared field, pageId. Its value must be a string, and it is not
  // checked to be a UUID here.
  static constexpr std::array<json::Field, 1> FIELDS{json::Field{"pageId"}};
  MigrationReceipt receipt;
  auto read = json::read_record(*node, "MigrationReceipt", FIELDS,
                                [&](std::size_t, const json::Node& value) -> Status {
                                  auto id = json::read_string(value);
                                  if (!id) return fail(std::move(id.error()));
                                  receipt.page_id = std::move(*id);
                                  return {};
                                });
  if (!read) return fail(std::move(read.error()));
  return receipt;
}

std::string encode_migration_receipt(std::string_view page_id) {
  // Writes the same one-field shape the decoder declares.
  std::string out = "{\n  \"pageId\": ";
  json::write_string(out, page_id);
  out += "\n}";
  return out;
}

json::Node undo_token_node(const NoteDeleteUndoToken& token) {
  auto text = [](const std::string& s) {
    json::Node node;
    node.kind = json::Node::Kind::string;
    node.string = s;
    return node;
  };
  json::Node index;
  // An index up to 2^63−1 is stored as a signed integer. Anything larger is stored as unsigned, so
  // no value is turned negative by the cast.
  if (token.index <= static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) {
    index.kind = json::Node::Kind::integer;
    index.integer = static_cast<long long>(token.index);
  } else {
    index.kind = json::Node::Kind::unsigned_integer;
    index.unsigned_integer = token.index;
  }
  json::Node node;
  node.kind = json::Node::Kind::object;
  node.members.emplace_back("pageId", text(token.page_id));
  node.members.emplace_back("body", text(token.body));
  node.members.emplace_back("updatedAt", text(token.updated_at));
  node.members.emplace_back("index", std::move(index));
  return node;
}

Result<NoteDeleteUndoToken> undo_token_from_node(const json::Node& node) {
  // The callback's field number is the position in this array: 3 is the index, read as an unsigned
  // 64-bit number, and 0, 1 and 2 are strings.
  static constexpr std::array<json::Field, 4> FIELDS{
      json::Field{"pageId"}, json::Field{"body"}, json::Field{"updatedAt"}, json::Field{"index"}};
  NoteDeleteUndoToken token;
  auto read = json::read_record(
      node, "NoteDeleteUndoToken", FIELDS,
      [&](std::size_t field, const json::Node& value) -> Status {
        if (field == 3) {
          auto index = json::read_u64(value);
          if (!index) return fail(std::move(index.error()));
          token.index = *index;
          return {};
        }
        auto s = json::read_string(value);
        if (!s) return fail(std::move(s.error()));
        (field == 0 ? token.page_id : field == 1 ? token.body : token.updated_at) = std::move(*s);
        return {};
      });
  if (!read) return fail(std::move(read.error()));
  return token;
}

}  // namespace pelloria::notes
