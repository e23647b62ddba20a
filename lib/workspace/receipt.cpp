/*
 * Converts the receipt of a section deletion to and from json::Node trees: the box id, the section
 * value, its index, the default keys, and the artifacts that were moved to the trash, each with
 * its original and its trashed name. to_node builds the tree. Both serialize forms write that tree
 * in the pretty form, either alone or spliced into an enclosing document at a nesting depth.
 * deserialize reads the tree back through json::read_record with a fixed field list, and the first
 * failing field's error becomes the result's error.
 */
#include <array>
#include <utility>

#include "workspace/delete.hpp"

namespace pelloria::workspace {

namespace {

// Each of these three builders sets only the kind and the one member that kind uses, and leaves
// the Node's other members at their defaults.
json::Node string_node(std::string text) {
  json::Node node;
  node.kind = json::Node::Kind::string;
  node.string = std::move(text);
  return node;
}

json::Node array_node(std::vector<json::Node> items) {
  json::Node node;
  node.kind = json::Node::Kind::array;
  node.items = std::move(items);
  return node;
}

json::Node object_node(std::vector<std::pair<std::string, json::Node>> members) {
  json::Node node;
  node.kind = json::Node::Kind::object;
  node.members = std::move(members);
  return node;
}

// The pretty form breaks lines only between tokens (strings escape their line feeds), so
// indenting every following line nests it `depth` levels deep.
void write_nested(std::string& out, const json::Node& node, int depth) {
  // The pad is two spaces per level, so depth 2 gives four spaces after each line feed. The first
  // line gets no pad because the caller has already placed it after its own key or indentation.
  const std::string pad(static_cast<std::size_t>(depth) * 2, ' ');
  for (char c : json::write_pretty_node(node)) {
    out += c;
    if (c == '\n') out += pad;
  }
}

// The element type is the value_type of whatever `read` returns. A non-array fails, an empty array
// gives an empty vector, and the first item that fails to read ends the loop with that item's
// error.
template <class Read>
auto read_sequence(const json::Node& value, Read read)
    -> Result<std::vector<typename decltype(read(value))::value_type>> {
  if (!value.is_array()) return fail(json::invalid_type(value, "a sequence"));
  std::vector<typename decltype(read(value))::value_type> out;
  out.reserve(value.items.size());
  for (const auto& item : value.items) {
    auto one = read(item);
    if (!one) return fail(one.error());
    out.push_back(std::move(*one));
  }
  return out;
}

// read_record hands its callback the position of the field in these arrays. The deserializers
// below switch on that position, so reordering either array would send values into the wrong
// members.
constexpr std::array<json::Field, 2> ARTIFACT_FIELDS{{{"original"}, {"trashed"}}};
constexpr std::array<json::Field, 5> RECEIPT_FIELDS{
    {{"boxId"}, {"section"}, {"index"}, {"defaultKeys"}, {"artifacts"}}};

}  // namespace

json::Node TrashedArtifact::to_node() const {
  return object_node({{"original", string_node(original)}, {"trashed", string_node(trashed)}});
}

void TrashedArtifact::serialize(std::string& out, int depth) const {
  write_nested(out, to_node(), depth);
}

std::string TrashedArtifact::serialize() const {
  return json::write_pretty_node(to_node());
}

Result<TrashedArtifact> TrashedArtifact::deserialize(const json::Node& node) {
  TrashedArtifact artifact;
  auto read = json::read_record(node, "TrashedArtifact", ARTIFACT_FIELDS,
                                [&](std::size_t index, const json::Node& value) -> Status {
                                  auto text = json::read_string(value);
                                  if (!text) return fail(text.error());
                                  (index == 0 ? artifact.original : artifact.trashed) =
                                      std::move(*text);
                                  return {};
                                });
  if (!read) return fail(read.error());
  return artifact;
}

json::Node SectionDeleteReceipt::to_node() const {
  json::Node index_node;
  // The index is written as an unsigned integer so that read_u64 accepts it on the way back.
  index_node.kind = json::Node::Kind::unsigned_integer;
  index_node.unsigned_integer = index;
  std::vector<json::Node> keys;
  for (const auto& key : default_keys)
    keys.push_back(string_node(key));
  std::vector<json::Node> moved;
  for (const auto& artifact : artifacts)
    moved.push_back(artifact.to_node());
  return object_node({{"boxId", string_node(box_id)},
                      {"section", json::node_of(section)},
                      {"index", std::move(index_node)},
                      {"defaultKeys", array_node(std::move(keys))},
                      {"artifacts", array_node(std::move(moved))}});
}

void SectionDeleteReceipt::serialize(std::string& out, int depth) const {
  write_nested(out, to_node(), depth);
}

std::string SectionDeleteReceipt::serialize() const {
  return json::write_pretty_node(to_node());
}

Result<SectionDeleteReceipt> SectionDeleteReceipt::deserialize(const json::Node& node) {
  SectionDeleteReceipt receipt;
  auto read = json::read_record(node, "SectionDeleteReceipt", RECEIPT_FIELDS,
                                [&](std::size_t index, const json::Node& value) -> Status {
                                  switch (index) {
                                    case 0: {
                                      auto text = json::read_string(value);
                                      if (!text) return fail(text.error());
                                      receipt.box_id = std::move(*text);
                                      return {};
                                    }
                                    case 1:
                                      // Any JSON value is accepted for the section; it is taken as
                                      // it stands, with no check of its type.
                                      receipt.section = json::value_of(value);
                                      return {};
                                    case 2: {
                                      auto n = json::read_u64(value);
                                      if (!n) return fail(n.error());
                                      receipt.index = *n;
                                      return {};
                                    }
                                    case 3: {
                                      // json::read_string reads each element, so a single
                                      // non-string key fails the whole receipt.
                                      auto keys = read_sequence(value, json::read_string);
                                      if (!keys) return fail(keys.error());
                                      receipt.default_keys = std::move(*keys);
                                      return {};
                                    }
                                    // Position 4, "artifacts": every element must be a valid
                                    // TrashedArtifact record.
                                    default: {
                                      auto moved =
                                          read_sequence(value, TrashedArtifact::deserialize);
                                      if (!moved) return fail(moved.error());
                                      receipt.artifacts = std::move(*moved);
                                      return {};
                                    }
                                  }
                                });
  if (!read) return fail(read.error());
  return receipt;
}

}  // namespace pelloria::workspace
