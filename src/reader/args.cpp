/*
 * Turns JSON members into the fields of the read tools' argument records, and builds the input
 * schemas those tools announce. json::read_record walks a request's members and calls each
 * Record<R>::set with the member's position in Record<R>::fields; set picks a field reader here
 * and stores its result through assign. Each schema is parsed once, on the first call to its
 * schema(), and kept in a function-local static.
 */
#include "reader/args.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace pelloria {

namespace args {

Result<std::string> text(const json::Node& value) {
  return json::read_string(value);
}

// A JSON null gives an empty optional, so "page": null decodes the same as leaving "page" out.
Result<std::optional<std::string>> optional_text(const json::Node& value) {
  if (value.is_null()) return std::optional<std::string>();
  auto read = json::read_string(value);
  if (!read) return fail(std::move(read.error()));
  return std::optional<std::string>(std::move(*read));
}

Result<bool> flag(const json::Node& value) {
  return json::read_bool(value);
}

// Accepts both integer kinds the parser yields. A negative value fails with an "invalid value"
// message that names usize. Floats, strings and any other kind fail with the decoder's
// invalid-type message.
Result<std::uint64_t> count(const json::Node& value) {
  using Kind = json::Node::Kind;
  switch (value.kind) {
    case Kind::unsigned_integer:
      return std::uint64_t{value.unsigned_integer};
    case Kind::integer:
      // A non-negative signed integer always fits in std::uint64_t, so the cast keeps its value.
      if (value.integer >= 0) return static_cast<std::uint64_t>(value.integer);
      return fail(fmt::format("invalid value: {}, expected usize", json::describe(value)));
    default:
      return fail(json::invalid_type(value, "usize"));
  }
}

// Stops at the first item that is not a string and returns that item's error. No partial list is
// ever returned.
Result<std::vector<std::string>> text_list(const json::Node& value) {
  if (!value.is_array()) return fail(json::invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.items.size());
  for (const json::Node& item : value.items) {
    auto read = json::read_string(item);
    if (!read) return fail(std::move(read.error()));
    out.push_back(std::move(*read));
  }
  return out;
}

std::string deserialize_failure(std::string_view message) {
  return fmt::format("failed to deserialize parameters: {}", message);
}

// Any "$schema" member already in the literal is overwritten. Aborting keeps a broken built-in
// schema from being announced to clients.
json::Value root_schema(std::string_view literal) {
  auto parsed = json::parse(literal);
  if (!parsed || !parsed->is_object()) {
    std::fprintf(stderr, "pelloria-mcp: a built-in input schema is not valid JSON\n");
    std::abort();
  }
  (*parsed)["$schema"] = std::string(SCHEMA_DRAFT);
  return std::move(*parsed);
}

// Index 0 is include_archived. The default branch takes index 1, offset, the last entry in fields.
Status Record<ListBoxesArgs>::set(ListBoxesArgs& record, std::size_t index,
                                  const json::Node& value) {
  switch (index) {
    case 0:
      return assign(record.include_archived, flag(value));
    default:
      return assign(record.offset, count(value));
  }
}

// The "default" values in this schema restate the member initialisers of ListBoxesArgs. The
// decoder never reads them, so both places must change together.
const json::Value& Record<ListBoxesArgs>::schema() {
  static const json::Value schema = root_schema(R"json({"type": "object",
 "properties": {
  "include_archived": {"default": false, "type": "boolean",
   "description": "Also list archived boxes. They are hidden by default."},
  "offset": {"default": 0, "format": "uint", "minimum": 0, "type": "integer",
   "description": "Line to start from. Use the value given in a \"truncated\" notice."}
 }})json");
  return schema;
}

// The cases follow the order of Record<ReadSectionArgs>::fields: box, section, then offset through
// the default branch.
Status Record<ReadSectionArgs>::set(ReadSectionArgs& record, std::size_t index,
                                    const json::Node& value) {
  switch (index) {
    case 0:
      return assign(record.box, text(value));
    case 1:
      return assign(record.section, text(value));
    default:
      return assign(record.offset, count(value));
  }
}

const json::Value& Record<ReadSectionArgs>::schema() {
  static const json::Value schema = root_schema(R"json({"type": "object",
 "properties": {
  "box": {"type": "string",
   "description": "Box name (case-insensitive) or box id, as shown by list_boxes."},
  "section": {"type": "string",
   "description": "Section name (case-insensitive) or section id."},
  "offset": {"default": 0, "format": "uint", "minimum": 0, "type": "integer",
   "description": "Line to start from. Use the value given in a \"truncated\" notice."}
 },
 "required": ["box", "section"]})json");
  return schema;
}

// Here page is optional text, so null is accepted; box and section are plain text, so null fails
// for them.
Status Record<ReadNoteArgs>::set(ReadNoteArgs& record, std::size_t index, const json::Node& value) {
  switch (index) {
    case 0:
      return assign(record.box, text(value));
    case 1:
      return assign(record.section, text(value));
    case 2:
      return assign(record.page, optional_text(value));
    default:
      return assign(record.offset, count(value));
  }
}

const json::Value& Record<ReadNoteArgs>::schema() {
  static const json::Value schema = root_schema(R"json({"type": "object",
 "properties": {
  "box": {"type": "string",
   "description": "Box name (case-insensitive) or box id."},
  "section": {"type": "string",
   "description": "Name or id of a notes section."},
  "page": {"default": null, "type": ["string", "null"],
   "description": "Page title (case-insensitive) or page id from read_section. May be\nomitted when the section has a single page."},
  "offset": {"default": 0, "format": "uint", "minimum": 0, "type": "integer",
   "description": "Line to start from. Use the value given in a \"truncated\" notice."}
 },
 "required": ["box", "section"]})json");
  return schema;
}

// Indices follow fields: query, group, include_archived, offset. Moving an entry in fields means
// renumbering these cases to match.
Status Record<SearchArgs>::set(SearchArgs& record, std::size_t index, const json::Node& value) {
  switch (index) {
    case 0:
      return assign(record.query, text(value));
    case 1:
      return assign(record.group, optional_text(value));
    case 2:
      return assign(record.include_archived, flag(value));
    default:
      return assign(record.offset, count(value));
  }
}

const json::Value& Record<SearchArgs>::schema() {
  static const json::Value schema = root_schema(R"json({"type": "object",
 "properties": {
  "query": {"type": "string",
   "description": "Word or phrase to find, case-insensitive. Prefer a short stem: \"прораб\"\nalso finds \"прорабом\", \"calend\" finds \"calendar\"."},
  "group": {"default": null, "type": ["string", "null"],
   "description": "Search only the boxes of this group, as list_boxes names it (case-insensitive).\nThe Inbox belongs to no group and is skipped then. Repeat the same group on\nevery page of a long answer."},
  "include_archived": {"default": false, "type": "boolean",
   "description": "Also search archived boxes. They are skipped by default."},
  "offset": {"default": 0, "format": "uint", "minimum": 0, "type": "integer",
   "description": "Line to start from. Use the value given in a \"truncated\" notice."}
 },
 "required": ["query"]})json");
  return schema;
}

// With a single field, every index can only mean offset.
Status Record<ReadInboxArgs>::set(ReadInboxArgs& record, std::size_t /*index*/,
                                  const json::Node& value) {
  return assign(record.offset, count(value));
}

const json::Value& Record<ReadInboxArgs>::schema() {
  static const json::Value schema = root_schema(R"json({"type": "object",
 "properties": {
  "offset": {"default": 0, "format": "uint", "minimum": 0, "type": "integer",
   "description": "Line to start from. Use the value given in a \"truncated\" notice."}
 }})json");
  return schema;
}

}  // namespace args

}  // namespace pelloria
