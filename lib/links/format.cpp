// The links file: strict validation, the written form, the view, and the undo data's JSON.
#include <array>
#include <unordered_set>

#include <fmt/core.h>

#include "base/fsx.hpp"
#include "links/links.hpp"
#include "section_file/section_file.hpp"

namespace pelloria::links {

// Checks the whole array before moving any element out, so one bad element fails the read. An
// absent file is an empty list, and any other read error fails. Ids must be non-empty, unique
// strings, and url must be a string, which may be empty. The index in messages counts every
// element.
Result<std::vector<json::Value>> read_documents(const fs::path& path) {
  std::string where = section_file::display(path);
  auto bytes = fsx::read_file(path);
  if (!bytes) {
    if (bytes.error() == ENOENT) return std::vector<json::Value>{};
    return fail(
        fmt::format("cannot read link section {}: {}", where, fsx::os_error(bytes.error())));
  }
  auto value = json::parse(*bytes);
  if (!value) return fail(fmt::format("invalid link JSON {}: {}", where, value.error()));
  if (!value->is_array()) return fail(fmt::format("link JSON must be an array: {}", where));
  std::unordered_set<std::string> seen;
  std::size_t index = 0;
  for (const auto& element : *value) {
    if (!element.is_object()) return fail(fmt::format("link at index {} must be an object", index));
    auto id = element.find("id");
    if (id == element.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
      return fail(
          fmt::format("link at index {} has no stable id; {} is left untouched", index, where));
    }
    if (!seen.insert(id->get<std::string>()).second) {
      return fail(fmt::format("duplicate link id {}; {} is left untouched",
                              id->get_ref<const std::string&>(), where));
    }
    auto url = element.find("url");
    if (url == element.end() || !url->is_string()) {
      return fail(
          fmt::format("link at index {} has no address; {} is left untouched", index, where));
    }
    ++index;
  }
  std::vector<json::Value> documents;
  documents.reserve(value->size());
  for (auto& element : *value)
    documents.push_back(std::move(element));
  return documents;
}

// Each object is copied into a fresh array; layout and key order come from json::write_pretty.
std::string encode_documents(const std::vector<json::Value>& documents) {
  json::Value array = json::Value::array();
  for (const auto& d : documents)
    array.push_back(d);
  return json::write_pretty(array);
}

Status write_documents(const fs::path& path, const std::vector<json::Value>& documents) {
  return section_file::atomic_write(section_file::LINKS, path, encode_documents(documents));
}

// Skips non-objects and entries without string id and url, so it tolerates documents that never
// passed read_documents.
std::vector<LinkItem> view(const std::vector<json::Value>& documents) {
  std::vector<LinkItem> links;
  links.reserve(documents.size());
  for (const auto& d : documents) {
    if (!d.is_object()) continue;
    auto id = d.find("id");
    auto url = d.find("url");
    if (id == d.end() || !id->is_string() || url == d.end() || !url->is_string()) continue;
    auto title = d.find("title");
    links.push_back({id->get<std::string>(), url->get<std::string>(),
                     title != d.end() && title->is_string() ? title->get<std::string>() : ""});
  }
  return links;
}

Result<std::vector<LinkItem>> reload(const fs::path& path) {
  auto documents = read_documents(path);
  // The read error is passed on unchanged.
  if (!documents) return fail(documents.error());
  return view(*documents);
}

// --- Undo data -------------------------------------------------------------------------------

void LinkDeleteUndo::serialize(std::string& out, int depth) const {
  // pad is one level deeper than `depth`, at two spaces per level, and the closing brace sits at
  // depth's indent. At depth 0, the keys are indented by 2, every later line of the nested
  // document shifts by 2, and the brace lands at column 0.
  std::string pad(static_cast<std::size_t>(depth + 1) * 2, ' ');
  out += "{\n";
  out += pad;
  out += "\"index\": ";
  out += std::to_string(index);
  out += ",\n";
  out += pad;
  out += "\"document\": ";
  // The pretty form breaks lines only between tokens (strings escape their line feeds), so
  // indenting every following line nests it.
  for (char c : json::write_pretty(document)) {
    out += c;
    if (c == '\n') out += pad;
  }
  out += '\n';
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  out += '}';
}

std::string LinkDeleteUndo::serialize() const {
  std::string out;
  serialize(out, 0);
  return out;
}

namespace {

// Positions match the callback index in deserialize: 0 is index, 1 is document.
constexpr std::array<json::Field, 2> UNDO_FIELDS{{{"index"}, {"document"}}};

}  // namespace

// index must read as an unsigned 64-bit number. document is taken as any JSON value and is not
// checked as a link object here.
Result<LinkDeleteUndo> LinkDeleteUndo::deserialize(const json::Node& node) {
  LinkDeleteUndo undo;
  auto read = json::read_record(node, "LinkDeleteUndo", UNDO_FIELDS,
                                [&](std::size_t index, const json::Node& value) -> Status {
                                  if (index == 0) {
                                    auto n = json::read_u64(value);
                                    if (!n) return fail(n.error());
                                    undo.index = *n;
                                  } else {
                                    undo.document = json::value_of(value);
                                  }
                                  return {};
                                });
  if (!read) return fail(read.error());
  return undo;
}

}  // namespace pelloria::links
