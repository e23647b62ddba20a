/*
 * Writes undo records as indented JSON and reads them back. Each record is one of six kinds held
 * in a variant: task, note page, link, section, box or note text. Serialization writes the "kind"
 * tag first and then each kind's members by hand, two spaces per indent level, handing nested
 * payloads to their own serializers. Parsing judges the tag before anything else, then hands the
 * node to one reader per kind, which checks the fields against a fixed list and accepts both the
 * object and the array form. For trashed boxes and sections the record can also tell whether the
 * files it would restore are still in place, using lstat and device/inode pairs.
 */
#include <array>
#include <cerrno>
#include <span>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "agent_write/agent_write_internal.hpp"
#include "base/fsx.hpp"

namespace pelloria::agent_write {

namespace {

// The order matches the variant's alternatives: kind() indexes this by record.index(), and
// deserialize maps the same index to a reader, so the two must stay aligned.
constexpr std::array<std::string_view, 6> TAGS{"task",    "note_page", "link",
                                               "section", "box",       "note_text"};

void pad(std::string& out, int depth) {
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// Writes the comma that separates members, so it serves every member after "kind", which serialize
// writes without one.
void key(std::string& out, int depth, std::string_view name) {
  out += ",\n";
  pad(out, depth);
  json::write_string(out, name);
  out += ": ";
}

void text_member(std::string& out, int depth, std::string_view name, std::string_view value) {
  key(out, depth, name);
  json::write_string(out, value);
}

// The pretty form breaks lines only between tokens (strings escape their line feeds), so
// indenting every following line nests it.
void write_nested(std::string& out, const json::Node& node, int depth) {
  for (char c : json::write_pretty_node(node)) {
    out += c;
    if (c == '\n') pad(out, depth);
  }
}

// An absent id is written as null. Otherwise the braces close at `depth` and the members sit one
// level in; the caller has already placed the opening brace.
void write_file_id(std::string& out, const std::optional<FileId>& id, int depth) {
  if (!id) {
    out += "null";
    return;
  }
  out += "{\n";
  pad(out, depth + 1);
  out += "\"dev\": " + std::to_string(id->dev) + ",\n";
  pad(out, depth + 1);
  out += "\"ino\": " + std::to_string(id->ino) + "\n";
  pad(out, depth);
  out += '}';
}

Result<std::string> read_text(const json::Node& value) {
  return json::read_string(value);
}

// Field 0 goes to dev and field 1 to ino; both must be unsigned 64-bit numbers.
Result<FileId> read_file_id(const json::Node& value) {
  static constexpr std::array<json::Field, 2> FIELDS{{{"dev"}, {"ino"}}};
  FileId id;
  auto read = json::read_record(value, "FileId", FIELDS,
                                [&](std::size_t index, const json::Node& item) -> Status {
                                  auto number = json::read_u64(item);
                                  if (!number) return fail(number.error());
                                  (index == 0 ? id.dev : id.ino) = *number;
                                  return {};
                                });
  if (!read) return fail(read.error());
  return id;
}

// Null entries stay as empty optionals, so positions keep lining up with the receipt's artifacts
// in unavailable().
Result<std::vector<std::optional<FileId>>> read_file_ids(const json::Node& value) {
  if (!value.is_array()) return fail(json::invalid_type(value, "a sequence"));
  std::vector<std::optional<FileId>> ids;
  ids.reserve(value.items.size());
  for (const auto& item : value.items) {
    if (item.is_null()) {
      ids.emplace_back();
      continue;
    }
    auto id = read_file_id(item);
    if (!id) return fail(id.error());
    ids.emplace_back(*id);
  }
  return ids;
}

// Assigns a read text to `slot`, or passes the reader's failure on.
Status take_text(std::string& slot, const json::Node& value) {
  auto text = read_text(value);
  if (!text) return fail(text.error());
  slot = std::move(*text);
  return {};
}

template <std::size_t N>
Status read_kind(const json::Node& node, std::string_view record,
                 const std::array<json::Field, N>& fields, const json::FieldVisitor& visit) {
  // Field 0 is "kind", already judged; it takes part so that a repeat of it is refused.
  return json::read_record(node, record, std::span<const json::Field>(fields),
                           [&](std::size_t index, const json::Node& value) -> Status {
                             if (index == 0) return {};
                             return visit(index, value);
                           });
}

Result<Undo::Task> read_task(const json::Node& node) {
  // A top-level task may leave "parent_id" out of the object form; the array form has every
  // position.
  static constexpr std::array<json::Field, 6> OBJECT{
      {{"kind"}, {"box_id"}, {"section_id"}, {"parent_id", false}, {"index"}, {"task"}}};
  static constexpr std::array<json::Field, 6> ARRAY{
      {{"kind"}, {"box_id"}, {"section_id"}, {"parent_id"}, {"index"}, {"task"}}};
  // Index 5, the default case, is the task item itself; indexes 1 to 4 are the location it came
  // from.
  Undo::Task task;
  auto read = read_kind(node, "Task", node.is_array() ? ARRAY : OBJECT,
                        [&](std::size_t index, const json::Node& value) -> Status {
                          switch (index) {
                            case 1:
                              return take_text(task.box_id, value);
                            case 2:
                              return take_text(task.section_id, value);
                            case 3: {
                              // Null marks a top-level task, matching the null that serialize
                              // writes.
                              if (value.is_null()) {
                                task.parent_id.reset();
                                return {};
                              }
                              auto text = read_text(value);
                              if (!text) return fail(text.error());
                              task.parent_id = std::move(*text);
                              return {};
                            }
                            case 4: {
                              auto number = json::read_u64(value);
                              if (!number) return fail(number.error());
                              task.index = *number;
                              return {};
                            }
                            default: {
                              auto item = tasks::TaskItem::deserialize(value);
                              if (!item) return fail(item.error());
                              task.task = std::move(*item);
                              return {};
                            }
                          }
                        });
  if (!read) return fail(read.error());
  return task;
}

Result<Undo::NotePage> read_note_page(const json::Node& node) {
  // Records of an earlier version also carry "trashed" and "trashed_id" (where the page's copy
  // landed in the Trash); like any other key they are read past and not written again.
  static constexpr std::array<json::Field, 4> FIELDS{
      {{"kind"}, {"box_id"}, {"section_id"}, {"page"}}};
  Undo::NotePage page;
  auto read = read_kind(node, "NotePage", FIELDS,
                        [&](std::size_t index, const json::Node& value) -> Status {
                          if (index == 1) return take_text(page.box_id, value);
                          if (index == 2) return take_text(page.section_id, value);
                          // Any index past 2 is "page", the last field.
                          auto token = notes::undo_token_from_node(value);
                          if (!token) return fail(token.error());
                          page.page = std::move(*token);
                          return {};
                        });
  if (!read) return fail(read.error());
  return page;
}

Result<Undo::Link> read_link(const json::Node& node) {
  static constexpr std::array<json::Field, 4> FIELDS{
      {{"kind"}, {"box_id"}, {"section_id"}, {"link"}}};
  Undo::Link link;
  auto read =
      read_kind(node, "Link", FIELDS, [&](std::size_t index, const json::Node& value) -> Status {
        if (index == 1) return take_text(link.box_id, value);
        if (index == 2) return take_text(link.section_id, value);
        auto data = links::LinkDeleteUndo::deserialize(value);
        if (!data) return fail(data.error());
        link.link = std::move(*data);
        return {};
      });
  if (!read) return fail(read.error());
  return link;
}

// "trashed_ids" may be left out; trashed_ids then stays empty, and unavailable() does no identity
// check for that section.
Result<Undo::Section> read_section(const json::Node& node) {
  static constexpr std::array<json::Field, 3> FIELDS{
      {{"kind"}, {"receipt"}, {"trashed_ids", false}}};
  Undo::Section section;
  auto read =
      read_kind(node, "Section", FIELDS, [&](std::size_t index, const json::Node& value) -> Status {
        if (index == 1) {
          auto receipt = workspace::SectionDeleteReceipt::deserialize(value);
          if (!receipt) return fail(receipt.error());
          section.receipt = std::move(*receipt);
          return {};
        }
        auto ids = read_file_ids(value);
        if (!ids) return fail(ids.error());
        section.trashed_ids = std::move(*ids);
        return {};
      });
  if (!read) return fail(read.error());
  return section;
}

Result<Undo::Box> read_box(const json::Node& node) {
  static constexpr std::array<json::Field, 4> FIELDS{
      {{"kind"}, {"box_id"}, {"original"}, {"trashed"}}};
  Undo::Box box;
  auto read =
      read_kind(node, "Box", FIELDS, [&](std::size_t index, const json::Node& value) -> Status {
        if (index == 1) return take_text(box.box_id, value);
        if (index == 2) return take_text(box.original, value);
        return take_text(box.trashed, value);
      });
  if (!read) return fail(read.error());
  return box;
}

Result<Undo::NoteText> read_note_text(const json::Node& node) {
  static constexpr std::array<json::Field, 6> FIELDS{
      {{"kind"}, {"box_id"}, {"section_id"}, {"page_id"}, {"before"}, {"after_version"}}};
  Undo::NoteText note;
  auto read = read_kind(node, "NoteText", FIELDS,
                        [&](std::size_t index, const json::Node& value) -> Status {
                          // Indexed by field position; read_kind never passes index 0, so the null
                          // slot is never dereferenced.
                          std::string* slots[] = {nullptr,       &note.box_id, &note.section_id,
                                                  &note.page_id, &note.before, &note.after_version};
                          return take_text(*slots[index], value);
                        });
  if (!read) return fail(read.error());
  return note;
}

// The tag's index, judged before the fields so that a missing or repeated tag refuses the
// record whatever else it holds.
Result<std::size_t> read_tag(const json::Node& node) {
  const json::Node* tag = nullptr;
  if (node.is_object()) {
    // Every member is scanned, so a second "kind" anywhere is caught.
    for (const auto& [name, value] : node.members) {
      if (name != "kind") continue;
      if (tag) return fail(std::string("duplicate field `kind`"));
      tag = &value;
    }
    if (!tag) return fail(std::string("missing field `kind`"));
  } else if (node.is_array()) {
    // In the array form the tag is the first element.
    if (node.items.empty()) return fail(json::invalid_length(0, "tag of enum Undo"));
    tag = &node.items.front();
  } else {
    return fail(json::invalid_type(node, "internally tagged enum Undo"));
  }
  if (!tag->is_string()) return fail(json::invalid_type(*tag, "variant identifier"));
  // The returned index is the position in TAGS, which deserialize turns into a reader.
  for (std::size_t i = 0; i < TAGS.size(); ++i) {
    if (tag->string == TAGS[i]) return i;
  }
  return fail(fmt::format(
      "unknown variant `{}`, expected one of `task`, `note_page`, `link`, `section`, `box`, "
      "`note_text`",
      tag->string));
}

template <class T>
Result<Undo> wrap(Result<T> kind) {
  if (!kind) return fail(kind.error());
  return Undo{std::move(*kind)};
}

}  // namespace

// lstat does not follow a final symlink, so the link itself is identified; any failure gives
// nullopt.
std::optional<FileId> file_id_of(const fs::path& path) {
  auto st = fsx::lstat(path);
  if (!st) return std::nullopt;
  // dev_t is unsigned and 64 bits wide here; it is kept as lstat gives it.
  return FileId{static_cast<std::uint64_t>(st->st_dev), static_cast<std::uint64_t>(st->st_ino)};
}

// Only ENOENT counts as missing; other lstat failures leave the path counted as present.
bool missing(const fs::path& path) {
  auto st = fsx::lstat(path);
  return !st && st.error() == ENOENT;
}

std::string_view Undo::kind() const {
  return TAGS[record.index()];
}

// `depth` is the indent of the closing brace, and members sit one level deeper. The opening brace
// gets no padding, so the record can follow a key on the same line.
void Undo::serialize(std::string& out, int depth) const {
  const int inner = depth + 1;
  out += "{\n";
  pad(out, inner);
  out += "\"kind\": ";
  json::write_string(out, kind());
  std::visit(
      [&](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, Task>) {
          text_member(out, inner, "box_id", r.box_id);
          text_member(out, inner, "section_id", r.section_id);
          key(out, inner, "parent_id");
          if (r.parent_id) {
            json::write_string(out, *r.parent_id);
          } else {
            out += "null";
          }
          key(out, inner, "index");
          out += std::to_string(r.index);
          key(out, inner, "task");
          r.task.serialize(out, inner);
        } else if constexpr (std::is_same_v<R, NotePage>) {
          text_member(out, inner, "box_id", r.box_id);
          text_member(out, inner, "section_id", r.section_id);
          key(out, inner, "page");
          write_nested(out, notes::undo_token_node(r.page), inner);
        } else if constexpr (std::is_same_v<R, Link>) {
          text_member(out, inner, "box_id", r.box_id);
          text_member(out, inner, "section_id", r.section_id);
          key(out, inner, "link");
          r.link.serialize(out, inner);
        } else if constexpr (std::is_same_v<R, Section>) {
          key(out, inner, "receipt");
          r.receipt.serialize(out, inner);
          key(out, inner, "trashed_ids");
          // An empty list is written inline as [], and a non-empty one as one id per line.
          if (r.trashed_ids.empty()) {
            out += "[]";
          } else {
            out += '[';
            for (std::size_t i = 0; i < r.trashed_ids.size(); ++i) {
              out += i == 0 ? "\n" : ",\n";
              pad(out, inner + 1);
              write_file_id(out, r.trashed_ids[i], inner + 1);
            }
            out += '\n';
            pad(out, inner);
            out += ']';
          }
        } else if constexpr (std::is_same_v<R, Box>) {
          text_member(out, inner, "box_id", r.box_id);
          text_member(out, inner, "original", r.original);
          text_member(out, inner, "trashed", r.trashed);
        } else {
          text_member(out, inner, "box_id", r.box_id);
          text_member(out, inner, "section_id", r.section_id);
          text_member(out, inner, "page_id", r.page_id);
          text_member(out, inner, "before", r.before);
          text_member(out, inner, "after_version", r.after_version);
        }
      },
      record);
  out += '\n';
  pad(out, depth);
  out += '}';
}

std::string Undo::serialize() const {
  std::string out;
  serialize(out, 0);
  return out;
}

// The tag is judged first, so a bad tag fails before any field is read.
Result<Undo> Undo::deserialize(const json::Node& node) {
  auto tag = read_tag(node);
  if (!tag) return fail(tag.error());
  switch (*tag) {
    case 0:
      return wrap(read_task(node));
    case 1:
      return wrap(read_note_page(node));
    case 2:
      return wrap(read_link(node));
    case 3:
      return wrap(read_section(node));
    case 4:
      return wrap(read_box(node));
    default:
      return wrap(read_note_text(node));
  }
}

// Nesting deeper than UNDO_RECORD_MAX_DEPTH fails the parse.
Result<Undo> Undo::parse(std::string_view text) {
  auto node = json::parse_node(text, UNDO_RECORD_MAX_DEPTH);
  if (!node) return fail(node.error());
  return deserialize(*node);
}

// Only Box and Section records are inspected; every other kind gives nullopt. A box is unavailable
// when its trashed path is gone. A section is unavailable when any artifact is missing from both
// its original and its trashed place, or when the trashed file now carries a device/inode pair
// other than the recorded one.
std::optional<std::string> Undo::unavailable() const {
  if (const auto* box = std::get_if<Box>(&record)) {
    if (missing(fs::path(box->trashed))) return std::string(NOT_IN_TRASH);
    return std::nullopt;
  }
  const auto* section = std::get_if<Section>(&record);
  if (!section) return std::nullopt;
  const auto& artifacts = section->receipt.artifacts;
  for (std::size_t i = 0; i < artifacts.size(); ++i) {
    const fs::path original(artifacts[i].original);
    const fs::path trashed(artifacts[i].trashed);
    // One surviving copy in either place is enough for this artifact.
    if (missing(original) && missing(trashed)) return std::string(NOT_IN_TRASH);
    if (i < section->trashed_ids.size() && section->trashed_ids[i]) {
      // Only a successful lstat can tell another file from the one this delete put there.
      if (auto now = file_id_of(trashed); now && *now != *section->trashed_ids[i]) {
        return std::string(NOT_IN_TRASH);
      }
    }
  }
  return std::nullopt;
}

// The section's id is taken from the "id" string of the receipt's section entry; a receipt without
// such a string gives nullopt.
std::optional<std::string_view> Undo::deleted_section_id() const {
  const auto* section = std::get_if<Section>(&record);
  if (!section) return std::nullopt;
  const json::Value& entry = section->receipt.section;
  if (!entry.is_object()) return std::nullopt;
  auto id = entry.find("id");
  if (id == entry.end() || !id->is_string()) return std::nullopt;
  return std::string_view(id->get_ref<const std::string&>());
}

// A Section record keeps its box id inside the receipt; every other kind holds it directly.
std::string_view Undo::box_id() const {
  return std::visit(
      [](const auto& r) -> std::string_view {
        if constexpr (std::is_same_v<std::decay_t<decltype(r)>, Section>) {
          return r.receipt.box_id;
        } else {
          return r.box_id;
        }
      },
      record);
}

// Section and Box records name no section of their own here, so they give nullopt.
std::optional<std::string_view> Undo::section_id() const {
  return std::visit(
      [](const auto& r) -> std::optional<std::string_view> {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, Section> || std::is_same_v<R, Box>) {
          return std::nullopt;
        } else {
          return std::string_view(r.section_id);
        }
      },
      record);
}

}  // namespace pelloria::agent_write
