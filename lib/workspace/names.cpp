/*
 * Validates and de-duplicates names for boxes, sections and groups, and gathers the names already
 * taken. Names are compared through canonical_component_key, which first replaces invalid UTF-8,
 * so two texts that share a key collide. occupied_box_names and occupied_section_names_and_paths
 * scan the disk and documents into key sets. allocate_box_name and allocate_section_name then try
 * the plain name, then "name 2", "name 3" and so on, until a candidate clears every set.
 * add_section_name records a newly placed section so later allocations that use the same sets see
 * it.
 */
#include <fmt/format.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/fsx.hpp"
#include "base/text.hpp"
#include "workspace/document.hpp"
#include "workspace/listing.hpp"
#include "workspace/names.hpp"

namespace pelloria::workspace {

namespace {

bool is_unsafe_char(char32_t c) {
  // C0 controls, DEL and C1 controls are refused, along with the punctuation listed below that
  // file systems commonly reserve.
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
      return true;
    default:
      return false;
  }
}

std::string trimmed(std::string_view raw) {
  // Invalid UTF-8 is replaced before trimming, so the trim works on the replaced text rather than
  // on raw bytes.
  std::string valid = text::lossy(raw);
  return std::string(text::trim(valid));
}

// The kind as the read model sees it: anything unknown is a files section.
std::string_view read_kind(std::string_view kind) {
  // Unknown kinds fall back to drop, so their primary path is the bare name.
  if (kind == KIND_TASKS || kind == KIND_NOTES || kind == KIND_LINKS) return kind;
  return KIND_DROP;
}

// Candidate n: the name cut to leave room for " n" within the limit, then the suffix.
std::string candidate(std::string_view name, std::size_t n) {
  // Candidate 1 has no suffix, and n ≥ 2 adds " n". The name is cut at a character boundary no
  // later than NAME_LIMIT minus the suffix length, so "Plan" with n = 3 gives "Plan 3", while a
  // name already at the limit loses trailing characters to fit.
  std::string suffix = n == 1 ? std::string() : fmt::format(" {}", n);
  std::size_t budget = suffix.size() > NAME_LIMIT ? 0 : NAME_LIMIT - suffix.size();
  std::size_t cut = name.size() <= budget ? name.size() : text::floor_char_boundary(name, budget);
  return std::string(name.substr(0, cut)) + suffix;
}

std::string key_of_entry(const std::string& raw_name) {
  return canonical_component_key(text::lossy(raw_name));
}

}  // namespace

Result<std::string> validated_component_name(std::string_view raw, std::string_view default_name,
                                             std::string_view label) {
  std::string name = trimmed(raw);
  // A blank name takes the default before the checks below run, so the default must pass them too.
  if (name.empty()) name = std::string(default_name);
  if (name.size() > NAME_LIMIT) {
    return fail(fmt::format("{} name exceeds {} UTF-8 bytes", label, NAME_LIMIT));
  }
  if (name == "." || name == "..") return fail(fmt::format("{} name cannot be . or ..", label));
  // next_char advances pos past each decoded character, so every code point is tested once.
  for (std::size_t pos = 0; pos < name.size();) {
    if (is_unsafe_char(text::next_char(name, pos))) {
      return fail(fmt::format("{} name contains an unsafe path character", label));
    }
  }
  return name;
}

std::string default_section_name(std::string_view kind) {
  if (kind == KIND_TASKS) return "Tasks";
  if (kind == KIND_NOTES) return "Notes";
  if (kind == KIND_LINKS) return "Links";
  // Drop and any unrecognised kind share the "Files" default.
  return "Files";
}

Result<std::string> validated_section_name(std::string_view raw, std::string_view kind) {
  return validated_component_name(raw, default_section_name(kind), "section");
}

Result<std::string> validated_group_name(std::string_view raw) {
  // Groups get no default and no unsafe-character check, only trimming and the length limit.
  std::string name = trimmed(raw);
  if (name.empty()) return fail("group name is empty");
  if (name.size() > NAME_LIMIT) {
    return fail(fmt::format("group name exceeds {} UTF-8 bytes", NAME_LIMIT));
  }
  return name;
}

Result<std::string> validate_section_type(std::string_view kind) {
  if (kind == KIND_TASKS || kind == KIND_NOTES || kind == KIND_LINKS || kind == KIND_DROP) {
    return std::string(kind);
  }
  return fail(fmt::format("unsupported section type: {}", kind));
}

std::string canonical_component_key(std::string_view text) {
  // Invalid UTF-8 is replaced first, so text::component_key is handed only the replaced text.
  if (!text::is_valid_utf8(text)) return text::component_key(text::lossy(text));
  return text::component_key(text);
}

std::string allocate_box_name(std::string_view name, const KeySet& box_keys,
                              const KeySet& entry_keys) {
  // n = 1 tries the name itself, and a candidate must be free among both the box names and the
  // root's entry names.
  for (std::size_t n = 1;; ++n) {
    std::string name_n = candidate(name, n);
    std::string key = canonical_component_key(name_n);
    if (!box_keys.contains(key) && !entry_keys.contains(key)) return name_n;
  }
}

std::string allocate_section_name(std::string_view name, std::string_view kind,
                                  const SectionNameSets& taken) {
  // A candidate must clear three sets: section names, the kind's primary path and all five
  // artifact names. For kind tasks, "Plan" is skipped when a "Plan.json" entry is already in the
  // box folder, because its primary path is "Plan.json", and "Plan 2" is tried next.
  for (std::size_t n = 1;; ++n) {
    std::string name_n = candidate(name, n);
    if (taken.section_keys.contains(canonical_component_key(name_n))) continue;
    if (taken.path_keys.contains(canonical_component_key(derived_path_name(name_n, kind))))
      continue;
    const auto artifacts = section_artifact_names(name_n);
    if (std::any_of(artifacts.begin(), artifacts.end(), [&](const std::string& artifact) {
          return taken.artifact_keys.contains(canonical_component_key(artifact));
        }))
      continue;
    return name_n;
  }
}

Result<BoxNameSets> occupied_box_names(const fs::path& root) {
  auto entries = fsx::list_dir(root);
  if (!entries) {
    return fail(detail::listing_error(
        root, entries.error(), "cannot read workspace: ", "cannot inspect workspace entry: "));
  }
  BoxNameSets sets;
  // Inbox is reserved even when no such folder exists, and every entry, file or folder, reserves
  // its own name.
  sets.entry_keys.insert(canonical_component_key(INBOX_FOLDER));
  for (const auto& entry : *entries) {
    sets.entry_keys.insert(key_of_entry(entry.name));
    if (entry.type != fsx::EntryType::dir) continue;
    fs::path box_dir = root / entry.name;
    // Only folders with a real box.json that parses to an object with a text "name" add a box
    // name; a read or parse failure skips the folder silently.
    if (!fsx::is_real_file(box_dir / BOX_DOCUMENT)) continue;
    auto bytes = fsx::read_file(box_dir / BOX_DOCUMENT);
    if (!bytes) continue;
    auto document = json::parse(*bytes);
    if (!document || !document->is_object()) continue;
    auto name = document->find("name");
    if (name != document->end() && name->is_string()) {
      sets.box_keys.insert(canonical_component_key(name->get_ref<const std::string&>()));
    }
  }
  return sets;
}

SectionNameSets new_box_section_names() {
  SectionNameSets sets;
  // box.json is reserved as a path, so no section's primary path can take it.
  sets.path_keys.insert(canonical_component_key(BOX_DOCUMENT));
  return sets;
}

void add_section_name(SectionNameSets& sets, std::string_view name, std::string_view kind) {
  sets.section_keys.insert(canonical_component_key(name));
  // The primary path uses read_kind, so a section of unknown type reserves its bare name.
  sets.path_keys.insert(canonical_component_key(derived_path_name(name, read_kind(kind))));
  for (const auto& artifact : section_artifact_names(name))
    sets.artifact_keys.insert(canonical_component_key(artifact));
}

// Gathers only the artifact names of sections that have a text name; section and path keys are not
// collected here.
KeySet section_artifact_keys(const std::vector<json::Value>& sections) {
  KeySet keys;
  for (const auto& section : sections) {
    if (!section.is_object()) continue;
    auto name = section.find("name");
    if (name == section.end() || !name->is_string()) continue;
    for (const auto& artifact : section_artifact_names(name->get_ref<const std::string&>()))
      keys.insert(canonical_component_key(artifact));
  }
  return keys;
}

Result<SectionNameSets> occupied_section_names_and_paths(const fs::path& box_dir,
                                                         const std::vector<json::Value>& sections) {
  SectionNameSets sets = new_box_section_names();
  auto entries = fsx::list_dir(box_dir);
  if (!entries) {
    return fail(detail::listing_error(box_dir, entries.error(),
                                      "cannot read box directory: ", "cannot inspect box entry: "));
  }
  // Every existing entry in the box folder blocks that name as a primary path.
  for (const auto& entry : *entries)
    sets.path_keys.insert(key_of_entry(entry.name));
  for (const auto& section : sections) {
    if (!section.is_object()) continue;
    auto name = section.find("name");
    if (name == section.end() || !name->is_string()) continue;
    auto type = section.find("type");
    // Both arms are views: a ?: mixing std::string and "" would yield a temporary string.
    std::string_view kind = type != section.end() && type->is_string()
                                ? std::string_view(type->get_ref<const std::string&>())
                                : std::string_view();
    // A missing or non-text type gives an empty kind, which read_kind treats as drop.
    add_section_name(sets, name->get_ref<const std::string&>(), kind);
  }
  return sets;
}

}  // namespace pelloria::workspace
