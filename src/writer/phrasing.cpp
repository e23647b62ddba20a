// The reply phrasing of the write tools; every function is pure and returns a new text.
#include "writer/phrasing.hpp"

#include <time.h>

#include <array>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "base/text.hpp"
#include "reader/lookup.hpp"

namespace pelloria::writer {

namespace {

constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";

// Only the ASCII double-quote byte is replaced, one for one, so a name can sit inside the "..."
// quoting the replies use.
std::string quotes_to_apostrophes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '"') c = '\'';
  }
  return out;
}

// A count of 1 takes the one form, and every other count, 0 included, takes the many form:
// plural(0, "task", "tasks") gives "0 tasks".
std::string plural(std::size_t count, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", count, count == 1 ? one : many);
}

}  // namespace

std::string one_line(std::string_view text) {
  return reader::one_line(text);
}

// With n = 3, "abcdef" becomes "abc" followed by the ellipsis, so a clipped result holds n + 1
// characters. The count and the cut run on the lossy text, so they see valid UTF-8.
std::string clip(std::string_view text, std::size_t n) {
  const std::string valid = text::lossy(text);
  if (text::char_count(valid) <= n) return valid;
  std::string out(text::first_chars(valid, n));
  out += ELLIPSIS;
  return out;
}

// The order matters: quotes are replaced first, then white space collapses, and the clip at 80
// runs last, so it counts the final one-line characters.
std::string name_of(std::string_view text) {
  return clip(one_line(quotes_to_apostrophes(text)), 80);
}

std::string short_name(std::string_view text) {
  return clip(one_line(quotes_to_apostrophes(text)), 36);
}

// The names only pass through one_line, so a long name stays whole and a double quote in it is not
// replaced.
std::string place_of(const agent_write::Target& target) {
  return fmt::format("\"{} / {}\" (box id {}, section id {})", one_line(target.box_name),
                     one_line(target.section_name), target.box_id, target.section_id);
}

std::string place_text(std::string_view box_name, std::optional<std::string_view> section_name) {
  return fmt::format("\"{} / {}\"", name_of(box_name),
                     section_name ? name_of(*section_name) : std::string());
}

// A kind of "drop" is shown as "files"; any other kind appears as stored. The first page id part
// is added only when it is present.
std::string describe_section(const agent_write::CreatedSection& section) {
  const std::string_view kind = section.kind == "drop" ? "files" : std::string_view(section.kind);
  if (!section.first_page_id) {
    return fmt::format("\"{}\" ({}, id {})", one_line(section.name), kind, section.id);
  }
  return fmt::format("\"{}\" ({}, id {}, first page id {})", one_line(section.name), kind,
                     section.id, *section.first_page_id);
}

// The recursion is depth first, so the lines of each subtask follow its parent's line before the
// next sibling; depth 2 is indented four spaces.
void render_created(const agent_write::CreatedTask& task, std::size_t depth,
                    std::vector<std::string>& lines) {
  lines.push_back(fmt::format("{}- {} \xE2\x80\x94 id: {}", std::string(2 * depth, ' '),
                              clip(one_line(task.text), 70), task.id));
  for (const agent_write::CreatedTask& subtask : task.subtasks)
    render_created(subtask, depth + 1, lines);
}

// One task with two subtasks, one of which has a subtask of its own, gives 4.
std::size_t count_created(const std::vector<agent_write::CreatedTask>& tasks) {
  std::size_t count = tasks.size();
  for (const agent_write::CreatedTask& task : tasks)
    count += count_created(task.subtasks);
  return count;
}

// The nouns follow the array order and zero counts are skipped: tasks = 2 and links = 1 give "2
// tasks, 1 link". The result is none only when every count, unreadable sections included, is zero.
std::optional<std::string> contents_of(const agent_write::ContentCounts& counts) {
  struct Noun {
    std::size_t count;
    std::string_view one;
    std::string_view many;
  };
  const std::array<Noun, 5> nouns{{
      {counts.subtasks, "subtask", "subtasks"},
      {counts.tasks, "task", "tasks"},
      {counts.note_pages, "note page", "note pages"},
      {counts.links, "link", "links"},
      {counts.files, "file", "files"},
  }};
  std::string out;
  const auto add = [&out](std::string_view part) {
    if (!out.empty()) out += ", ";
    out += part;
  };
  for (const Noun& noun : nouns) {
    if (noun.count != 0) add(plural(noun.count, noun.one, noun.many));
  }
  if (counts.unreadable_sections != 0) {
    add(fmt::format("{} that could not be read, so there may be more",
                    plural(counts.unreadable_sections, "section", "sections")));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::string trash_paths(const std::vector<std::filesystem::path>& paths) {
  std::string out;
  for (const std::filesystem::path& path : paths) {
    if (!out.empty()) out += ", ";
    out += text::lossy(path.native());
  }
  return out;
}

// The first line with content after trimming becomes the title. A CR is dropped only from a line
// that ended in a newline.
std::string page_title_of(std::string_view page_text) {
  const std::string valid = text::lossy(page_text);
  std::string_view rest = valid;
  std::string_view first;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view trimmed = text::trim(line);
    if (!trimmed.empty()) {
      first = trimmed;
      break;
    }
  }
  const std::string title = reader::note_title(first);
  if (text::trim(title).empty()) return "Untitled";
  return name_of(title);
}

// Integer division truncates toward zero, so a negative value with a remainder is stepped down to
// its floor: -1 microsecond gives -1 second, not 0.
std::string local_time(std::int64_t micros) {
  std::int64_t seconds = micros / 1'000'000;
  if (micros % 1'000'000 < 0) --seconds;
  // A value outside time_t, a failed localtime_r or an empty strftime result each give an empty
  // string.
  if (seconds < std::numeric_limits<time_t>::min() || seconds > std::numeric_limits<time_t>::max())
    return "";
  const time_t when = static_cast<time_t>(seconds);
  struct tm local {};
  if (::localtime_r(&when, &local) == nullptr) return "";
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local);
  if (n == 0) return "";
  return std::string(buf, n);
}

}  // namespace pelloria::writer
