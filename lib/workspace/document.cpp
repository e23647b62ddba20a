/*
 * Implements the box document, group index and timestamp helpers declared beside it. Every
 * document write goes through atomic_write, which puts the bytes in a uniquely named temporary
 * beside the target and then has fsx replace the target with it, turning each failed step into its
 * own message. Readers of "sections" and "defaultSectionIDs" meet a missing or wrongly typed value
 * with an empty result. "defaultSectionIDs" is read in two shapes: an object from kind to id, or a
 * flat array of alternating kind and id. The group index is read leniently but always written back
 * as {"order": [...]}.
 */
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/fsx.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "workspace/document.hpp"

namespace pelloria::workspace {

PoisonMutex WORKSPACE_MUTATION_LOCK;

namespace {

// The last component, or nothing when there is none a file could have.
std::optional<std::string> file_name_of(const fs::path& path) {
  // std::filesystem gives an empty filename for a path ending in a separator, such as "/w/box/",
  // so such a path is refused here along with "." and "..".
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name)) {
    return std::nullopt;
  }
  return name;
}

bool is_known_kind(std::string_view kind) {
  // Only default_section_ids filters by this; default_keys_for_section keeps any kind text.
  return kind == KIND_TASKS || kind == KIND_NOTES || kind == KIND_LINKS || kind == KIND_DROP;
}

}  // namespace

Status atomic_write(const fs::path& path, std::string_view bytes) {
  // Only an empty path or a bare root has nowhere to put a sibling temporary file.
  if (path.empty() || path == path.root_path()) return fail("metadata path has no parent");
  std::optional<std::string> name = file_name_of(path);
  if (!name) return fail("metadata path has an invalid file name");
  // The temporary sits in the target's own folder and carries a fresh v4 UUID, so concurrent
  // writes of the same file get different temporaries.
  fs::path temp = path.parent_path() / fmt::format(".{}.tmp-{}", *name, uuid::new_v4());
  auto replaced = fsx::atomic_replace(temp, path, bytes, 0666);
  if (replaced) return {};
  std::string os = fsx::os_error(replaced.error().err);
  // Create, write and sync failures each get their own message; a rename failure, or any step
  // value not listed, falls through to the replace message below.
  switch (replaced.error().step) {
    case fsx::AtomicStep::create:
      return fail(fmt::format("cannot create metadata temp file: {}", os));
    case fsx::AtomicStep::write:
      return fail(fmt::format("cannot write metadata temp file: {}", os));
    case fsx::AtomicStep::sync:
      return fail(fmt::format("cannot flush metadata temp file: {}", os));
    case fsx::AtomicStep::rename:
      break;
  }
  return fail(fmt::format("cannot replace box metadata: {}", os));
}

Result<json::Value> read_box_document(const fs::path& box_dir) {
  auto bytes = fsx::read_file(box_dir / BOX_DOCUMENT);
  if (!bytes)
    return fail(fmt::format("cannot read box metadata: {}", fsx::os_error(bytes.error())));
  auto value = json::parse(*bytes);
  if (!value) return fail(fmt::format("cannot parse box metadata: {}", value.error()));
  // Callers look up keys of the result directly, so an array or scalar at the top level is refused
  // rather than returned.
  if (!value->is_object()) return fail("box metadata must be a JSON object");
  return std::move(*value);
}

Status write_box_document(const fs::path& box_dir, const json::Value& document) {
  return atomic_write(box_dir / BOX_DOCUMENT, json::write_pretty(document));
}

Result<double> reference_date_at(clock::SystemTime t) {
  std::int64_t nanos = clock::unix_nanos(t);
  // Times before 1970 are refused, so the split below only sees non-negative counts and the
  // remainder is never negative.
  if (nanos < 0) return fail("cannot read system clock: system time is before the Unix epoch");
  // Seconds and the nanosecond remainder are converted separately because the whole nanosecond
  // count is larger than a double holds exactly; 978307200500000000 ns becomes 978307200 + 0.5,
  // and after subtracting the offset, 0.5.
  std::int64_t seconds = nanos / 1'000'000'000;
  std::int64_t sub = nanos % 1'000'000'000;
  return (static_cast<double>(seconds) + static_cast<double>(sub) / 1e9) - REFERENCE_DATE_OFFSET;
}

Result<double> reference_date_now() {
  return reference_date_at(clock::system_now());
}

std::string derived_path_name(std::string_view name, std::string_view kind) {
  // Any other kind, unknown ones included, keeps the bare name, so notes and drop sections get no
  // added extension.
  if (kind == KIND_TASKS || kind == KIND_LINKS) return fmt::format("{}.json", name);
  return std::string(name);
}

std::array<std::string, 5> section_artifact_names(std::string_view name) {
  return {fmt::format("{}.md", name), fmt::format("{}.json", name), std::string(name),
          fmt::format("{}.photos", name), fmt::format("{}.images", name)};
}

std::vector<json::Value> sections_of(const json::Value& document) {
  if (!document.is_object()) return {};
  auto it = document.find("sections");
  if (it == document.end() || !it->is_array()) return {};
  // A copy, so callers may edit the vector without touching the document.
  return std::vector<json::Value>(it->begin(), it->end());
}

std::optional<json::Value> section_entry(const std::vector<json::Value>& sections,
                                         std::string_view id) {
  // Non-object elements are skipped, and with duplicate ids the first entry wins.
  for (const auto& entry : sections) {
    if (!entry.is_object()) continue;
    auto it = entry.find("id");
    if (it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == id) {
      return entry;
    }
  }
  return std::nullopt;
}

namespace {

const json::Value* default_ids_of(const json::Value& document) {
  if (!document.is_object()) return nullptr;
  auto it = document.find("defaultSectionIDs");
  // The pointer points into `document` and is valid only while that document is not modified.
  return it == document.end() ? nullptr : &*it;
}

}  // namespace

std::vector<std::string> default_keys_for_section(const json::Value& document,
                                                  std::string_view section_id) {
  std::vector<std::string> kinds;
  const json::Value* ids = default_ids_of(document);
  if (ids == nullptr) return kinds;
  if (ids->is_array()) {
    // In the flat form elements pair up as kind and id, and a trailing unpaired element is
    // ignored, so ["tasks","A","notes","A","links"] with section A yields tasks and notes.
    for (std::size_t i = 0; i + 1 < ids->size(); i += 2) {
      const auto& kind = (*ids)[i];
      const auto& id = (*ids)[i + 1];
      if (kind.is_string() && id.is_string() && id.get_ref<const std::string&>() == section_id) {
        kinds.push_back(kind.get<std::string>());
      }
    }
  } else if (ids->is_object()) {
    // In the object form this takes every key whose value is this id, without checking the key
    // against the four kinds.
    for (const auto& [kind, id] : ids->items()) {
      if (id.is_string() && id.get_ref<const std::string&>() == section_id) kinds.push_back(kind);
    }
  }
  return kinds;
}

std::map<std::string, std::string> default_section_ids(const json::Value& document) {
  std::map<std::string, std::string> defaults;
  const json::Value* ids = default_ids_of(document);
  if (ids == nullptr) return defaults;
  if (ids->is_array()) {
    // In the flat form a later pair for the same kind replaces an earlier one, so
    // ["tasks","A","tasks","B"] gives tasks → B; unknown kinds and non-text pairs are dropped.
    for (std::size_t i = 0; i + 1 < ids->size(); i += 2) {
      const auto& kind = (*ids)[i];
      const auto& id = (*ids)[i + 1];
      if (kind.is_string() && id.is_string() && is_known_kind(kind.get_ref<const std::string&>())) {
        defaults[kind.get<std::string>()] = id.get<std::string>();
      }
    }
  } else if (ids->is_object()) {
    for (const auto& [kind, id] : ids->items()) {
      if (id.is_string() && is_known_kind(kind)) defaults[kind] = id.get<std::string>();
    }
  }
  return defaults;
}

std::vector<std::string> group_index_names(const json::Value& index) {
  const json::Value* list = nullptr;
  if (index.is_array()) {
    list = &index;
  } else if (index.is_object()) {
    auto order = index.find("order");
    auto groups = index.find("groups");
    // "order" wins over "groups" whenever it exists, even when it is not an array; in that case
    // the check below returns an empty list.
    if (order != index.end()) {
      list = &*order;
    } else if (groups != index.end()) {
      list = &*groups;
    }
  }
  std::vector<std::string> names;
  if (list == nullptr || !list->is_array()) return names;
  for (const auto& item : *list) {
    // Empty texts and non-texts are skipped; duplicates are kept.
    if (item.is_string() && !item.get_ref<const std::string&>().empty()) {
      names.push_back(item.get<std::string>());
    }
  }
  return names;
}

std::vector<std::string> read_group_index_order(const fs::path& root) {
  auto bytes = fsx::read_file(root / GROUP_INDEX);
  // A missing file, an unreadable file and unparsable bytes all give the same empty list.
  if (!bytes) return {};
  auto value = json::parse(*bytes);
  if (!value) return {};
  return group_index_names(*value);
}

Status write_group_index_order(const fs::path& root, const std::vector<std::string>& names) {
  json::Value index = json::Value::object();
  // Always written in the "order" form, so an index that used "groups" or a bare array changes
  // shape on its next write.
  index["order"] = names;
  return atomic_write(root / GROUP_INDEX, json::write_pretty(index));
}

}  // namespace pelloria::workspace
