// The members of a box document that the read model uses, taken from a parsed value or straight
// from a parse that keeps members in text order (where the last of a repeated key counts, as it
// does in a parsed value).
#include <nlohmann/json.hpp>

#include "workspace/document.hpp"
#include "workspace/outline.hpp"

namespace pelloria::workspace {

namespace {

// "drop" counts as known here, unlike in parse_sections, which gives "drop" only to types it does
// not recognise.
bool is_known_kind(std::string_view kind) {
  return kind == KIND_TASKS || kind == KIND_NOTES || kind == KIND_LINKS || kind == KIND_DROP;
}

// --- From a parsed value -----------------------------------------------------------------------

std::optional<std::string> text_of(const json::Value& object, const char* key) {
  // A missing member or one that is not a string gives none, just as a member of another type does
  // in the text-order reader.
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only a boolean true counts; a string "true" or the number 1 gives false.
bool true_of(const json::Value& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

SectionEntry entry_of(const json::Value& element) {
  SectionEntry entry;
  entry.id = text_of(element, "id");
  entry.name = text_of(element, "name");
  entry.type = text_of(element, "type");
  entry.hidden = true_of(element, "hidden");
  auto created = element.find("createdAt");
  // Any JSON number is accepted, integer or floating, and is read as a double.
  if (created != element.end() && created->is_number()) entry.created_at = created->get<double>();
  return entry;
}

// --- From the members in text order ------------------------------------------------------------

std::optional<std::string> text_of(json::Node& value) {
  // The string is moved out of the node, so each member can be read only once.
  if (!value.is_string()) return std::nullopt;
  return std::move(value.string);
}

bool true_of(const json::Node& value) {
  return value.kind == json::Node::Kind::boolean && value.boolean;
}

SectionEntry entry_of(json::Node& element) {
  SectionEntry entry;
  // Members arrive in text order, so a repeated key overwrites the earlier one, even with none: in
  // {"name":"A","name":3} the name ends up none, just as a parsed value keeps only the last
  // member.
  for (auto& [key, value] : element.members) {
    if (key == "id") {
      entry.id = text_of(value);
    } else if (key == "name") {
      entry.name = text_of(value);
    } else if (key == "type") {
      entry.type = text_of(value);
    } else if (key == "hidden") {
      entry.hidden = true_of(value);
    } else if (key == "createdAt") {
      // Integers are converted to double. Any other kind resets the value, so a later non-number
      // erases an earlier number.
      switch (value.kind) {
        case json::Node::Kind::integer:
          entry.created_at = static_cast<double>(value.integer);
          break;
        case json::Node::Kind::unsigned_integer:
          entry.created_at = static_cast<double>(value.unsigned_integer);
          break;
        case json::Node::Kind::floating:
          entry.created_at = value.floating;
          break;
        default:
          entry.created_at.reset();
      }
    }
  }
  return entry;
}

// default_section_ids of the "defaultSectionIDs" value.
std::map<std::string, std::string> defaults_of(json::Node& ids) {
  std::map<std::string, std::string> defaults;
  if (ids.is_array()) {
    // The array form is read as pairs of kind and id. Stopping at i + 1 drops an odd trailing
    // element, so ["tasks","a","notes"] gives {tasks: a}. A pair with an unknown kind or a
    // non-string element is skipped without erasing anything, and a later pair of the same kind
    // overwrites an earlier one.
    for (std::size_t i = 0; i + 1 < ids.items.size(); i += 2) {
      json::Node& kind = ids.items[i];
      json::Node& id = ids.items[i + 1];
      if (kind.is_string() && id.is_string() && is_known_kind(kind.string))
        defaults[kind.string] = id.string;
    }
  } else if (ids.is_object()) {
    // The last member of a kind decides, whatever came before it.
    for (auto& [kind, id] : ids.members) {
      if (!is_known_kind(kind)) continue;
      if (id.is_string()) {
        defaults[kind] = id.string;
      } else {
        defaults.erase(kind);
      }
    }
  }
  return defaults;
}

}  // namespace

BoxDocumentView view_of(const json::Value& document) {
  BoxDocumentView view;
  // A document that is not an object yields a view with `object` false and nothing else set.
  if (!document.is_object()) return view;
  view.object = true;
  view.id = text_of(document, "id");
  view.name = text_of(document, "name");
  view.group = text_of(document, "group");
  view.archived = true_of(document, "archived");
  auto sections = document.find("sections");
  if (sections != document.end() && sections->is_array()) {
    view.sections_array = true;
    for (const auto& element : *sections) {
      if (element.is_object()) view.sections.push_back(entry_of(element));
    }
  }
  view.default_keys = default_section_ids(document);
  return view;
}

std::optional<BoxDocumentView> view_of_text(std::string_view text) {
  auto parsed = json::parse_node(text);
  if (!parsed) return std::nullopt;
  BoxDocumentView view;
  json::Node& document = *parsed;
  // Text that parses to something other than an object gives a view with `object` false, which is
  // distinct from the none returned for text that does not parse.
  if (!document.is_object()) return view;
  view.object = true;
  for (auto& [key, value] : document.members) {
    if (key == "id") {
      view.id = text_of(value);
    } else if (key == "name") {
      view.name = text_of(value);
    } else if (key == "group") {
      view.group = text_of(value);
    } else if (key == "archived") {
      view.archived = true_of(value);
    } else if (key == "sections") {
      view.sections_array = value.is_array();
      // Clearing drops the elements of an earlier "sections" member, so only the last one counts.
      view.sections.clear();
      for (json::Node& element : value.items) {
        if (element.is_object()) view.sections.push_back(entry_of(element));
      }
    } else if (key == "defaultSectionIDs") {
      // A repeated "defaultSectionIDs" member replaces the map built from an earlier one.
      view.default_keys = defaults_of(value);
    }
  }
  return view;
}

std::vector<Section> parse_sections(const BoxDocumentView& document) {
  std::vector<Section> sections;
  sections.reserve(document.sections.size());
  for (const SectionEntry& entry : document.sections) {
    // Entries without a text name are skipped. The id falls back to the name, and a type that is
    // missing or not tasks, notes or links becomes drop: {"name":"X"} gives id "X" and kind drop.
    if (!entry.name) continue;
    const bool known = entry.type && (*entry.type == KIND_TASKS || *entry.type == KIND_NOTES ||
                                      *entry.type == KIND_LINKS);
    sections.push_back(Section{.created_at = entry.created_at,
                               .id = entry.id ? *entry.id : *entry.name,
                               .name = *entry.name,
                               .kind = known ? *entry.type : std::string(KIND_DROP),
                               .hidden = entry.hidden});
  }
  return sections;
}

std::vector<Section> parse_sections(const json::Value& document) {
  return parse_sections(view_of(document));
}

}  // namespace pelloria::workspace
