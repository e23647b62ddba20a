// read_section: one section of one box as a checklist, a page list, a link list or a file list,
// with the ids and version tokens the write tools ask for; and the desktop app's unfinished
// renames, which several read tools report.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

#include <fmt/format.h>

#include "agent_write/agent_write.hpp"
#include "base/fsx.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "reader/reader.hpp"
#include "reader/sections.hpp"

namespace pelloria::reader {

namespace {

using detail::Source;

constexpr std::string_view TASK_MOVE_NOTE =
    "Note: a task in this box is being moved between sections and the move is not finished (in "
    "progress, or interrupted until the app next opens these sections); the task may appear in two "
    "sections.";
constexpr std::string_view LEGACY_NOTE =
    "Note: this section is still in the old single-file format; the app converts it when the "
    "section is opened, and the page id changes then.";

// Recurses through every depth, adding each task to the shared counters. Callers pass the children
// of top-level tasks, so top-level tasks are never counted here.
void count_subtasks(const std::vector<tasks::TaskItem>& tasks, std::size_t& sub,
                    std::size_t& sub_open) {
  for (const tasks::TaskItem& task : tasks) {
    ++sub;
    if (!task.done) ++sub_open;
    count_subtasks(task.subtasks, sub, sub_open);
  }
}

// Adds the section's lines; returns its members, or the store's error.
Result<std::vector<std::string>> files_lines(const Source& source, const workspace::BoxMeta& box,
                                             const workspace::Section& section,
                                             std::vector<std::string>& lines) {
  auto listed = detail::files_of(source, box, section);
  if (!listed) return fail(std::move(listed.error()));
  if (listed->empty()) lines.emplace_back("(no files)");
  lines.emplace_back();
  for (const files::FileMetadata& file : *listed) {
    std::string line =
        fmt::format("- {} ({}, {})", one_line(file.name), file.kind, size_text(file.size));
    // A caption is appended only when it is not blank after trimming.
    if (file.caption && !text::trim(*file.caption).empty()) {
      line += " — " + one_line(*file.caption);
    }
    lines.push_back(std::move(line));
    lines.push_back("  path: " + escaped_path(file.path));
  }
  // The returned members feed the section version token in read_section_seen.
  return agent_write::file_members(*listed);
}

Result<std::vector<std::string>> tasks_lines(const Source& source, const workspace::BoxMeta& box,
                                             const workspace::Section& section,
                                             std::vector<std::string>& lines) {
  auto read = detail::tasks_of(source, box, section);
  if (!read) return fail(std::move(read.error()));
  // The counts row appears only when there are tasks. The move note can appear either way.
  if (!read->tasks.empty()) lines.push_back(task_counts(read->tasks));
  if (read->move_pending) lines.emplace_back(TASK_MOVE_NOTE);
  if (read->tasks.empty()) lines.emplace_back("(no tasks)");
  lines.emplace_back();
  for (const tasks::TaskItem& task : read->tasks)
    render_task(task, 0, lines);
  return agent_version::task_ids(read->tasks);
}

Result<std::vector<std::string>> notes_lines(const Source& source, const workspace::BoxMeta& box,
                                             const workspace::Section& section,
                                             std::vector<std::string>& lines) {
  auto read = detail::notes_of(source, box, section);
  if (!read) return fail(std::move(read.error()));
  if (read->legacy) lines.emplace_back(LEGACY_NOTE);
  if (read->pages.empty()) {
    lines.emplace_back("(no pages)");
  } else {
    lines.push_back(
        fmt::format("{} pages. Read one with read_note (page = title or id).", read->pages.size()));
  }
  lines.emplace_back();
  for (const notes::NotePageReadout& page : read->pages) {
    // Length is the character count of the lossy body, not its byte count.
    std::string line = fmt::format("- {} — {} chars", note_title(page.body),
                                   text::char_count(text::lossy(page.body)));
    if (!page.updated_at.empty()) line += ", updated " + page.updated_at;
    line += fmt::format(", id: {} {}", page.id, agent_version::page_version(page.body));
    lines.push_back(std::move(line));
  }
  return agent_write::page_members(*read);
}

Result<std::vector<std::string>> links_lines(const Source& source, const workspace::BoxMeta& box,
                                             const workspace::Section& section,
                                             std::vector<std::string>& lines) {
  auto loaded = detail::links_of(source, box, section);
  if (!loaded) return fail(std::move(loaded.error()));
  if (loaded->empty()) lines.emplace_back("(no links)");
  lines.emplace_back();
  for (const links::LinkItem& link : *loaded) {
    const std::string title = one_line(link.title);
    const std::string url = one_line(link.url);
    const std::string id = fmt::format("id: {} {}", link.id,
                                       agent_version::link_version(link.id, link.url, link.title));
    // The title is dropped when it is empty or reads the same as the URL after one_line.
    if (title.empty() || title == url) {
      lines.push_back(fmt::format("- {} — {}", url, id));
    } else {
      lines.push_back(fmt::format("- {} — {} — {}", title, url, id));
    }
  }
  return agent_write::link_members(*loaded);
}

}  // namespace

// Below 1024 bytes sizes are exact bytes, and below 1 MiB they are whole KiB rounded down. For
// example, 1536 gives "1 KB" and 1048575 gives "1023 KB". At 1 MiB and above there is one decimal:
// 1572864 gives "1.5 MB".
std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  if (bytes < 1024 * 1024) return fmt::format("{} KB", bytes / 1024);
  // printf rounds the exact binary value, an exact half to the even digit.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
  return buffer;
}

// Only line feed and carriage return are rewritten; every other byte is copied as is. The reserve
// is a lower bound, since each escape adds one byte.
std::string escaped_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Each row carries the task id and a token computed from task_canon of that task, including its
// subtasks. The write tools compare against that token. Subtasks recurse two spaces deeper.
void render_task(const tasks::TaskItem& task, std::size_t depth, std::vector<std::string>& lines) {
  const std::string indent(2 * depth, ' ');
  lines.push_back(fmt::format("{}- [{}] {} — id: {} {}", indent, task.done ? "x" : " ",
                              one_line(task.text), task.id,
                              agent_version::token_of(agent_version::task_canon(task))));
  detail::quote_lines(task.note, indent, lines);
  if (!task.photo_names.empty()) {
    lines.push_back(fmt::format("{}  (photos: {})", indent, task.photo_names.size()));
  }
  for (const tasks::TaskItem& sub : task.subtasks)
    render_task(sub, depth + 1, lines);
}

// The first counts cover top-level tasks only. Subtasks at every depth are counted separately. For
// example, three tasks with one done, where one task holds two subtasks with one open, gives "3
// tasks: 2 open, 1 done; 2 subtasks, 1 of them open". The subtask part is added only when there is
// at least one.
std::string task_counts(const std::vector<tasks::TaskItem>& tasks) {
  const std::size_t total = tasks.size();
  std::size_t open = 0;
  for (const tasks::TaskItem& task : tasks) {
    if (!task.done) ++open;
  }
  std::string text = fmt::format("{} tasks: {} open, {} done", total, open, total - open);
  std::size_t sub = 0;
  std::size_t sub_open = 0;
  for (const tasks::TaskItem& task : tasks)
    count_subtasks(task.subtasks, sub, sub_open);
  if (sub >= 1) text += fmt::format("; {} subtasks, {} of them open", sub, sub_open);
  return text;
}

// An absent or unlistable .organize folder means nothing is in flight.
bool organize_in_flight(const fs::path& root) {
  const fs::path folder = root / ".organize";
  auto entries = fsx::list_dir(folder);
  if (!entries) return false;
  for (const fsx::DirEntry& entry : *entries) {
    const std::string_view name = entry.name;
    const std::size_t dot = name.rfind('.');
    // A name needs a non-leading dot and a "json" extension. For example, "a.json" passes, while
    // ".json" and "a.json.tmp" are skipped.
    if (dot == std::string_view::npos || dot == 0 || name.substr(dot + 1) != "json") continue;
    const fs::path path = folder / entry.name;
    auto st = fsx::lstat(path);
    // lstat does not follow links, so only regular files are considered and symlinks are skipped.
    if (!st || !S_ISREG(st->st_mode)) continue;
    auto bytes = fsx::read_file(path);
    // A journal that cannot be read or parsed, is not an object, or has a missing or null
    // "completed" counts as unfinished. The first such file returns true.
    if (!bytes) return true;
    auto value = json::parse(*bytes);
    if (!value || !value->is_object()) return true;
    auto completed = value->find("completed");
    if (completed == value->end() || completed->is_null()) return true;
  }
  return false;
}

Result<SeenPage> read_section_seen(const fs::path& root, std::string_view box,
                                   std::string_view section, std::uint64_t offset) {
  workspace::RootListing listing;
  auto located = detail::locate(root, listing, box, section);
  if (!located) return fail(std::move(located.error()));
  const workspace::BoxMeta& b = *located->box;
  const workspace::Section& s = *located->section;

  std::vector<std::string> lines;
  lines.push_back(fmt::format("{} / {} ({}){}", one_line(b.name), one_line(s.name),
                              kind_shown(s.kind), s.hidden ? " [hidden in the app]" : ""));
  if (organize_in_flight(root)) lines.emplace_back(ORGANIZE_NOTE);

  const Source source{root, &listing};
  // Starts as an empty failure; every branch below replaces it.
  Result<std::vector<std::string>> members = fail(std::string());
  // Any kind other than tasks, notes or links is rendered as a file list.
  if (s.kind == "tasks") {
    members = tasks_lines(source, b, s, lines);
  } else if (s.kind == "notes") {
    members = notes_lines(source, b, s, lines);
  } else if (s.kind == "links") {
    members = links_lines(source, b, s, lines);
  } else {
    members = files_lines(source, b, s, lines);
  }
  if (!members) return fail(std::move(members.error()));
  // The token depends on the members, which are known only after rendering. That is why it is
  // appended to the already built first row rather than written with it.
  const std::string token = agent_version::section_version(
      agent_version::SectionInventory{s.id, s.kind, s.name, std::move(*members)});
  lines.front() += " — " + token;
  // No single page was read, so the page title stays empty.
  Seen seen{b.id, b.name, s.name, std::string()};
  return SeenPage{paginate(lines, offset), std::move(seen)};
}

}  // namespace pelloria::reader
