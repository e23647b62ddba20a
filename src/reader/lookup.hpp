#pragma once
// The small pure pieces every read answer is built from, and that the write replies borrow:
// one-line names, the comparison key of names, paging with a continuation hint, note titles, box
// labels and the lookups of the agent's box and section arguments. Nothing here touches a file.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "workspace/outline.hpp"

namespace pelloria::reader {

inline constexpr std::size_t LINE_CAP = 4000;      // characters of the longest row
inline constexpr std::size_t PAGE_BUDGET = 24000;  // characters of a page, one more per row
inline constexpr std::size_t TITLE_LIMIT = 80;     // characters of a note title
inline constexpr std::string_view CONTINUATION = "    … ";
inline constexpr std::string_view UNTITLED = "Untitled";
// How a cut page's hint ends; search with a group asks for the group again.
inline constexpr std::string_view HINT_TAIL = " to continue.]";
inline constexpr std::string_view HINT_TAIL_GROUP = " to continue; pass the same query and group.]";

// Whitespace runs collapsed to one space, ends trimmed.
std::string one_line(std::string_view text);
// The comparison key: one_line, NFKC, full lowercase.
std::string fold(std::string_view text);
bool same_name(std::string_view a, std::string_view b);

// One page of an answer. Lines longer than LINE_CAP characters are split into rows; `offset`
// counts rows. `tail` closes the truncation hint.
std::string paginate(std::span<const std::string> lines, std::uint64_t offset,
                     std::string_view tail = HINT_TAIL);

// The display title of a note page's Markdown, never empty.
std::string note_title(std::string_view markdown);

// A section's kind as answers show it: "drop" is "files".
std::string_view kind_shown(std::string_view kind);

// The box's one-line name, with its id when another box of `boxes` has the same name, and its
// archived and damaged marks.
std::string box_label(std::span<const workspace::BoxMeta> boxes, const workspace::BoxMeta& box);

// The fold of every box name of a listing with the number of boxes bearing it, so that labelling
// all boxes of a listing costs one fold per box rather than one per pair.
class NameCounts {
 public:
  explicit NameCounts(std::span<const workspace::BoxMeta> boxes);
  std::string label(const workspace::BoxMeta& box) const;

 private:
  std::unordered_map<std::string, std::size_t> counts_;
};

// By exact id, else by the one box of that name.
Result<const workspace::BoxMeta*> find_box(std::span<const workspace::BoxMeta> boxes,
                                           std::string_view query);
Result<const workspace::Section*> find_section(const workspace::BoxMeta& box,
                                               std::string_view query);

// Text split at line feeds, a carriage return before a line feed belonging to the break. A
// final line feed starts no further line only when `drop_final_empty` is set.
std::vector<std::string_view> split_lines(std::string_view text, bool drop_final_empty = false);

}  // namespace pelloria::reader
