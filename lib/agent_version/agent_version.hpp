#pragma once
// Version tokens: "v:" and eight hex digits of the SHA-256 of an object's canonical text. Equal
// content gives equal tokens in every process; nothing is stored or cached.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelloria::tasks {
struct TaskItem;
}

namespace pelloria::agent_version {

// A canonical value: string, boolean, null, array or object. There is no number kind, so no
// count, index or time can enter a token.
class Canon {
 public:
  enum class Kind { string, boolean, null, array, object };
  using Array = std::vector<Canon>;
  // Kept sorted by the bytes of the keys, each key once.
  using Members = std::vector<std::pair<std::string, Canon>>;

  Canon() = default;  // null
  static Canon string(std::string text);
  static Canon boolean(bool value);
  static Canon null() { return Canon(); }
  static Canon array(Array items);
  static Canon strings(const std::vector<std::string>& texts);
  // Keys are sorted; when a key repeats, the later value wins.
  static Canon object(std::vector<std::pair<std::string, Canon>> members);

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  bool flag() const { return flag_; }
  const Array& items() const { return items_; }
  const Members& members() const { return members_; }

  // Appends the canonical text: compact JSON, keys in byte order, only '"', '\\' and
  // U+0000..U+001F escaped (\b \t \n \f \r, others as lowercase \u00xx).
  void write(std::string& out) const;
  std::string text_form() const;

 private:
  Kind kind_ = Kind::null;
  bool flag_ = false;
  std::string text_;
  Array items_;
  Members members_;
};

// "v:" followed by the first four bytes of the SHA-256 of the canonical text, in lowercase hex.
std::string token_of(const Canon& value);

// The object of the pair ("kind", word) and the given pairs.
Canon object(std::string_view kind, std::vector<std::pair<std::string, Canon>> pairs);

Canon task_canon(const tasks::TaskItem& task);
std::string task_version(const tasks::TaskItem& task);
std::string link_version(std::string_view id, std::string_view url, std::string_view title);
std::string page_version(std::string_view body);

// The member texts in the order the store produced them; none when the section is unreadable.
using Members = std::optional<std::vector<std::string>>;

struct SectionInventory {
  std::string id;
  std::string kind;  // "tasks", "notes", "links" or "drop"
  std::string name;
  Members members;
};

Canon section_canon(const SectionInventory& section);
std::string section_version(const SectionInventory& section);
// The sections may come in any order.
std::string box_version(std::string_view id, std::string_view name,
                        const std::optional<std::string>& group, bool archived,
                        const std::vector<SectionInventory>& sections);

// Ids of every task in pre-order: a task, then its subtasks, then its next sibling.
std::vector<std::string> task_ids(const std::vector<tasks::TaskItem>& tasks);

enum class VersionCheck { current, changed, malformed };

// Judges the agent's text against a token made by token_of: blanks around it, letter case and a
// missing "v:" are forgiven.
VersionCheck check(std::string_view given, std::string_view current);

}  // namespace pelloria::agent_version
