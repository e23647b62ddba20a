/*
 * Builds canonical values and turns them into short version tokens. Each kind of content (task,
 * link, page, section, box) becomes an object tagged with "kind". That object is written as
 * compact JSON with sorted keys and hashed with SHA-256, and the first four digest bytes become
 * the token. check normalizes a token an agent sends back and compares it with one computed from
 * the current content. Nothing is kept between calls.
 */
#include "agent_version/agent_version.hpp"

#include <algorithm>

#include "base/json.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "tasks/tasks.hpp"

namespace pelloria::agent_version {

namespace {

constexpr char HEX[] = "0123456789abcdef";

// Texts are Unicode; bytes that are not UTF-8 (file names can be anything) enter as U+FFFD.
void write_text(std::string& out, std::string_view bytes) {
  json::write_string(out, bytes);
}

// Pre-order collection: a task's id is pushed before its subtasks' ids. The recursion goes as deep
// as the tasks nest.
void walk(const std::vector<tasks::TaskItem>& list, std::vector<std::string>& ids) {
  for (const tasks::TaskItem& task : list) {
    ids.push_back(task.id);
    walk(task.subtasks, ids);
  }
}

}  // namespace

Canon Canon::string(std::string text) {
  Canon c;
  c.kind_ = Kind::string;
  c.text_ = std::move(text);
  return c;
}

Canon Canon::boolean(bool value) {
  Canon c;
  c.kind_ = Kind::boolean;
  c.flag_ = value;
  return c;
}

Canon Canon::array(Array items) {
  Canon c;
  c.kind_ = Kind::array;
  c.items_ = std::move(items);
  return c;
}

Canon Canon::strings(const std::vector<std::string>& texts) {
  Array items;
  items.reserve(texts.size());
  for (const std::string& t : texts)
    items.push_back(string(t));
  return array(std::move(items));
}

// The sort is stable, so equal keys keep their input order and the merge loop keeps the last one.
// For example, [("b",x),("a",y),("b",z)] sorts to a:y, b:x, b:z, and then b:z overwrites b:x,
// giving {a:y,b:z}.
Canon Canon::object(std::vector<std::pair<std::string, Canon>> members) {
  Canon c;
  c.kind_ = Kind::object;
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& member : members) {
    if (!c.members_.empty() && c.members_.back().first == member.first) {
      c.members_.back().second = std::move(member.second);
    } else {
      c.members_.push_back(std::move(member));
    }
  }
  return c;
}

// Objects need no sorting here because Canon::object already stored their members sorted and
// unique. Arrays keep their given order, so their order is part of the text.
void Canon::write(std::string& out) const {
  switch (kind_) {
    case Kind::string:
      write_text(out, text_);
      return;
    case Kind::boolean:
      out += flag_ ? "true" : "false";
      return;
    case Kind::null:
      out += "null";
      return;
    case Kind::array: {
      out.push_back('[');
      bool first = true;
      for (const Canon& item : items_) {
        if (!first) out.push_back(',');
        first = false;
        item.write(out);
      }
      out.push_back(']');
      return;
    }
    case Kind::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, value] : members_) {
        if (!first) out.push_back(',');
        first = false;
        write_text(out, key);
        out.push_back(':');
        value.write(out);
      }
      out.push_back('}');
      return;
    }
  }
}

std::string Canon::text_form() const {
  std::string out;
  write(out);
  return out;
}

// Each digest byte becomes two hex digits, high nibble first. A first byte of 0x3f gives "3f", so
// the token has eight digits and carries 32 bits of the hash.
std::string token_of(const Canon& value) {
  const auto digest = sha256::digest(value.text_form());
  std::string token = "v:";
  for (std::size_t i = 0; i < 4; ++i) {
    token.push_back(HEX[digest[i] >> 4]);
    token.push_back(HEX[digest[i] & 0x0F]);
  }
  return token;
}

// The "kind" pair is appended last, but Canon::object sorts the keys anyway. If a caller also
// passes a "kind" pair, the appended one replaces it.
Canon object(std::string_view kind, std::vector<std::pair<std::string, Canon>> pairs) {
  pairs.emplace_back("kind", Canon::string(std::string(kind)));
  return Canon::object(std::move(pairs));
}

// Subtasks are canonicalized recursively and kept in their stored order. Editing, reordering or
// completing any descendant therefore changes the parent's token too.
Canon task_canon(const tasks::TaskItem& task) {
  Canon::Array subtasks;
  subtasks.reserve(task.subtasks.size());
  for (const tasks::TaskItem& sub : task.subtasks)
    subtasks.push_back(task_canon(sub));
  return object("task", {{"done", Canon::boolean(task.done)},
                         {"id", Canon::string(task.id)},
                         {"note", Canon::string(task.note)},
                         {"photoNames", Canon::strings(task.photo_names)},
                         {"subtasks", Canon::array(std::move(subtasks))},
                         {"text", Canon::string(task.text)}});
}

std::string task_version(const tasks::TaskItem& task) {
  return token_of(task_canon(task));
}

std::string link_version(std::string_view id, std::string_view url, std::string_view title) {
  return token_of(object("link", {{"id", Canon::string(std::string(id))},
                                  {"title", Canon::string(std::string(title))},
                                  {"url", Canon::string(std::string(url))}}));
}

std::string page_version(std::string_view body) {
  return token_of(object("page", {{"body", Canon::string(std::string(body))}}));
}

// Members are sorted and deduplicated, so the order the store listed them in never affects the
// token. An unreadable section (no members) stays null, which is a different text and token from
// an empty array.
Canon section_canon(const SectionInventory& section) {
  Canon members;
  if (section.members) {
    std::vector<std::string> sorted = *section.members;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    members = Canon::strings(sorted);
  }
  return object("section", {{"id", Canon::string(section.id)},
                            {"members", std::move(members)},
                            {"name", Canon::string(section.name)},
                            {"type", Canon::string(section.kind)}});
}

std::string section_version(const SectionInventory& section) {
  return token_of(section_canon(section));
}

// Sorting pointers by id avoids copying the inventories. Because the sort is stable, sections
// passed in different orders give the same token as long as their ids differ.
std::string box_version(std::string_view id, std::string_view name,
                        const std::optional<std::string>& group, bool archived,
                        const std::vector<SectionInventory>& sections) {
  std::vector<const SectionInventory*> order;
  order.reserve(sections.size());
  for (const SectionInventory& s : sections)
    order.push_back(&s);
  std::stable_sort(
      order.begin(), order.end(),
      [](const SectionInventory* a, const SectionInventory* b) { return a->id < b->id; });
  Canon::Array canons;
  canons.reserve(order.size());
  for (const SectionInventory* s : order)
    canons.push_back(section_canon(*s));
  return token_of(object("box", {{"archived", Canon::boolean(archived)},
                                 {"group", group ? Canon::string(*group) : Canon::null()},
                                 {"id", Canon::string(std::string(id))},
                                 {"name", Canon::string(std::string(name))},
                                 {"sections", Canon::array(std::move(canons))}}));
}

std::vector<std::string> task_ids(const std::vector<tasks::TaskItem>& tasks) {
  std::vector<std::string> ids;
  walk(tasks, ids);
  return ids;
}

// Bytes that are not valid UTF-8 are first replaced through text::lossy, so trimming and
// comparison see valid text. For example, " V:3FA0C1D2 " trims to "V:3FA0C1D2", lowercases to
// "v:3fa0c1d2" and loses its prefix. The remaining "3fa0c1d2" passes the length and hex checks.
VersionCheck check(std::string_view given, std::string_view current) {
  const std::string valid = text::is_valid_utf8(given) ? std::string(given) : text::lossy(given);
  std::string rest(text::trim(valid));
  if (rest.empty()) return VersionCheck::malformed;
  for (char& ch : rest) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  if (rest.starts_with("v:")) rest.erase(0, 2);
  if (rest.size() != 8) return VersionCheck::malformed;
  for (char ch : rest) {
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return VersionCheck::malformed;
  }
  // The prefix is restored and the comparison is byte for byte, so `current` must be in token_of's
  // lowercase "v:" form. Any well-formed but different value counts as changed.
  return "v:" + rest == current ? VersionCheck::current : VersionCheck::changed;
}

}  // namespace pelloria::agent_version
