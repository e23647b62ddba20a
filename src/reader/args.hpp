#pragma once
// Argument records of the read tools, and the decoding and input-schema rules that the arguments
// of every tool follow: keys are matched exactly, unknown keys are ignored, members are examined
// in byte order of their keys and the first misfit wins, then the first missing required field
// in declaration order.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/json.hpp"
#include "base/result.hpp"

namespace pelloria {

namespace args {

// Readers of the field kinds, with the decoder's messages.
Result<std::string> text(const json::Node& value);
Result<std::optional<std::string>> optional_text(const json::Node& value);  // null = absent
Result<bool> flag(const json::Node& value);                                 // null refused
Result<std::uint64_t> count(const json::Node& value);  // "usize": 0 to 2^64-1, no fraction
Result<std::vector<std::string>> text_list(const json::Node& value);

// Stores a read value in its field, or passes the failure on.
template <class T>
Status assign(T& field, Result<T> read) {
  if (!read) return fail(std::move(read.error()));
  field = std::move(*read);
  return {};
}

// Every argument record R specialises Record<R> with
//   static constexpr std::string_view name;               type name used in messages
//   static constexpr std::array<json::Field, N> fields;    declaration order; required = no default
//   static Status set(R& record, std::size_t index, const json::Node& value);
//   static const json::Value& schema();                   the announced input schema
template <class R>
struct Record;

// Decodes a record from an object, or from its positional array form.
template <class R>
Result<R> decode(const json::Node& value) {
  R record{};
  auto read = json::read_record(value, Record<R>::name, Record<R>::fields,
                                [&record](std::size_t index, const json::Node& member) {
                                  return Record<R>::set(record, index, member);
                                });
  if (!read) return fail(std::move(read.error()));
  return record;
}

// Decodes the arguments object of a tools/call request.
template <class R>
Result<R> decode_arguments(const json::Value& arguments) {
  return decode<R>(json::node_of(arguments));
}

// The text a decoding failure is answered with.
std::string deserialize_failure(std::string_view message);

// Parses a schema literal and adds the draft 2020-12 "$schema" member. Literals are fixed, so a
// failure is a programming error and aborts.
json::Value root_schema(std::string_view literal);

inline constexpr std::string_view SCHEMA_DRAFT = "https://json-schema.org/draft/2020-12/schema";

}  // namespace args

struct ListBoxesArgs {
  bool include_archived = false;
  std::uint64_t offset = 0;
};

struct ReadSectionArgs {
  std::string box;
  std::string section;
  std::uint64_t offset = 0;
};

struct ReadNoteArgs {
  std::string box;
  std::string section;
  std::optional<std::string> page;
  std::uint64_t offset = 0;
};

struct SearchArgs {
  std::string query;
  std::optional<std::string> group;
  bool include_archived = false;
  std::uint64_t offset = 0;
};

struct ReadInboxArgs {
  std::uint64_t offset = 0;
};

namespace args {

template <>
struct Record<ListBoxesArgs> {
  static constexpr std::string_view name = "ListBoxesArgs";
  static constexpr std::array<json::Field, 2> fields{
      {{"include_archived", false}, {"offset", false}}};
  static Status set(ListBoxesArgs& record, std::size_t index, const json::Node& value);
  static const json::Value& schema();
};

template <>
struct Record<ReadSectionArgs> {
  static constexpr std::string_view name = "ReadSectionArgs";
  static constexpr std::array<json::Field, 3> fields{
      {{"box", true}, {"section", true}, {"offset", false}}};
  static Status set(ReadSectionArgs& record, std::size_t index, const json::Node& value);
  static const json::Value& schema();
};

template <>
struct Record<ReadNoteArgs> {
  static constexpr std::string_view name = "ReadNoteArgs";
  static constexpr std::array<json::Field, 4> fields{
      {{"box", true}, {"section", true}, {"page", false}, {"offset", false}}};
  static Status set(ReadNoteArgs& record, std::size_t index, const json::Node& value);
  static const json::Value& schema();
};

template <>
struct Record<SearchArgs> {
  static constexpr std::string_view name = "SearchArgs";
  static constexpr std::array<json::Field, 4> fields{
      {{"query", true}, {"group", false}, {"include_archived", false}, {"offset", false}}};
  static Status set(SearchArgs& record, std::size_t index, const json::Node& value);
  static const json::Value& schema();
};

template <>
struct Record<ReadInboxArgs> {
  static constexpr std::string_view name = "ReadInboxArgs";
  static constexpr std::array<json::Field, 1> fields{{{"offset", false}}};
  static Status set(ReadInboxArgs& record, std::size_t index, const json::Node& value);
  static const json::Value& schema();
};

}  // namespace args

}  // namespace pelloria
