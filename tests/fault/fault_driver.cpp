// The generated workspace and the checks after a fault, done with the stores' own readers.
#include "fault/fault_driver.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include <nlohmann/json.hpp>

#include "agent_version/agent_version.hpp"
#include "agent_write/agent_write.hpp"
#include "base/fsx.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "links/links.hpp"
#include "notes/notes.hpp"
#include "tasks/tasks.hpp"
#include "usage/usage.hpp"

namespace pelloria::fault {

// Each box's id comes from its index, written in as four and as twelve zero-padded digits: index 3
// gives "b0c50003-0000-4000-8000-000000000003". Each box registers a tasks, a notes and a links
// section whose ids carry the same index.
std::vector<BoxLayout> generate(const testing::TempWorkspace& ws, int boxes) {
  std::vector<BoxLayout> out;
  for (int i = 0; i < boxes; ++i) {
    char id[64];
    std::snprintf(id, sizeof id, "b0c5%04d-0000-4000-8000-%012d", i, i);
    BoxLayout box{"box" + std::to_string(i),    id,
                  "Box " + std::to_string(i),   "tasks-" + std::to_string(i),
                  "notes-" + std::to_string(i), "links-" + std::to_string(i)};
    ws.box(box.folder, box.id, box.name,
           {{box.tasks_id, "Tasks", "tasks"},
            {box.notes_id, "Notes", "notes"},
            {box.links_id, "Links", "links"}});
    // The two list stores start as empty JSON arrays and the notes store as an empty folder, so
    // every reader finds an empty but valid section before any fault is planted.
    ws.write(fs::path(box.folder) / "Tasks.json", "[]");
    ws.write(fs::path(box.folder) / "Links.json", "[]");
    ws.mkdir(fs::path(box.folder) / "Notes");
    out.push_back(std::move(box));
  }
  return out;
}

fs::path settings_dir(const fs::path& home) {
  return home / "Library/Application Support" / usage::BUNDLE_ID;
}

std::string json_text(std::string_view text) {
  std::string out;
  // The serialized string, quotes included, is appended to `out`, so the result can be pasted
  // straight into hand-built JSON arguments.
  json::write_string(out, text);
  return out;
}

std::vector<std::string> unreadable_sections(const fs::path& root,
                                             const std::vector<BoxLayout>& boxes) {
  std::vector<std::string> failures;
  for (const auto& box : boxes) {
    // All three readers run for every box even when an earlier one fails, so one broken section
    // never hides another.
    if (auto t = tasks::read_section_tasks_readonly(root, box.id, box.tasks_id); !t)
      failures.push_back(box.folder + " tasks: " + t.error());
    if (auto n = notes::read_section_notes_readonly(root, box.id, box.notes_id); !n)
      failures.push_back(box.folder + " notes: " + n.error());
    if (auto l = links::load_section_links(root, box.id, box.links_id); !l)
      failures.push_back(box.folder + " links: " + l.error());
  }
  return failures;
}

std::vector<std::string> unreadable_through(testing::ServerProcess& server,
                                            const std::vector<BoxLayout>& boxes) {
  std::vector<std::string> failures;
  for (const auto& box : boxes) {
    for (Kind kind : {Kind::task, Kind::note, Kind::link}) {
      const std::string section(section_of(kind));
      // The arguments name the box by id and the section by its kind's name. A missing reply and
      // an error reply are recorded differently, so a hang can be told apart from a refusal.
      const auto reply =
          server.call("read_section",
                      "{\"box\":" + json_text(box.id) + ",\"section\":" + json_text(section) + "}");
      if (!reply)
        failures.push_back(box.folder + " " + section + ": no answer");
      else if (reply->is_error)
        failures.push_back(box.folder + " " + section + ": " + reply->text);
    }
  }
  return failures;
}

std::vector<std::string> torn_journal_entries(const fs::path& root) {
  std::vector<std::string> torn;
  std::error_code ec;
  // The error_code overload makes a missing or unreadable undo folder give an empty list instead
  // of throwing.
  for (const auto& entry : fs::directory_iterator(root / ".pelloria" / "undo", ec)) {
    const std::string name = entry.path().filename().string();
    // Names starting with a dot, such as ".clock" or ".u0000beef.json.tmp", are passed over, as is
    // anything not ending in ".json".
    if (name.starts_with(".") || !name.ends_with(".json")) continue;
    auto bytes = fsx::read_file(entry.path());
    // A failed file read is turned into the same failed Result a bad parse gives, so one test
    // below covers both.
    auto value = bytes ? json::parse(*bytes) : Result<json::Value>(fail("unreadable"));
    if (!value || !value->is_object() || !value->contains("undo")) {
      torn.push_back(name);
      continue;
    }
    // An entry also counts as torn when its "undo" member parses as JSON but the engine cannot
    // deserialize it.
    if (!agent_write::Undo::deserialize(json::node_of((*value)["undo"]))) torn.push_back(name);
  }
  return torn;
}

std::vector<std::string> temporary_files(const fs::path& root) {
  std::vector<std::string> found;
  std::error_code ec;
  // The walk stops at its first error, and a name matches if ".tmp" appears anywhere in it, not
  // only at the end.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find(".tmp") != std::string::npos) found.push_back(it->path().string());
  }
  return found;
}

namespace {

// Depth first, each task's text comes before the texts of its subtasks.
void collect_texts(const std::vector<tasks::TaskItem>& items, std::vector<std::string>& out) {
  for (const auto& task : items) {
    out.push_back(task.text);
    collect_texts(task.subtasks, out);
  }
}

}  // namespace

// Unlike task_texts, only top-level tasks are listed. A section whose reader fails adds nothing
// and raises no error.
std::vector<Item> live_items(const fs::path& root, const std::vector<BoxLayout>& boxes) {
  std::vector<Item> out;
  for (std::size_t b = 0; b < boxes.size(); ++b) {
    const BoxLayout& box = boxes[b];
    if (auto t = tasks::read_section_tasks_readonly(root, box.id, box.tasks_id)) {
      for (const auto& task : t->tasks)
        out.push_back({Kind::task, b, task.id, agent_version::task_version(task), task.text});
    }
    if (auto n = notes::read_section_notes_readonly(root, box.id, box.notes_id)) {
      for (const auto& page : n->pages)
        out.push_back({Kind::note, b, page.id, agent_version::page_version(page.body),
                       std::string(text::trim(page.body))});
    }
    if (auto l = links::load_section_links(root, box.id, box.links_id)) {
      for (const auto& link : *l) {
        out.push_back({Kind::link, b, link.id,
                       agent_version::link_version(link.id, link.url, link.title),
                       link.url.substr(link.url.rfind('/') + 1)});
      }
    }
  }
  return out;
}

std::string_view section_of(Kind kind) {
  // Every kind other than task and note maps to "Links".
  return kind == Kind::task ? "Tasks" : kind == Kind::note ? "Notes" : "Links";
}

std::optional<std::string> undo_id_in(std::string_view reply) {
  constexpr std::string_view LEAD = "call undo with id ";
  const std::size_t at = reply.find(LEAD);
  if (at == std::string_view::npos) return std::nullopt;
  // Exactly nine characters after the lead are taken. Only the length and the leading 'u' are
  // checked, not that the rest is hex.
  std::string_view id = reply.substr(at + LEAD.size(), 9);
  if (id.size() != 9 || id[0] != 'u') return std::nullopt;
  return std::string(id);
}

std::vector<std::string> task_texts(const fs::path& root, const BoxLayout& box) {
  std::vector<std::string> out;
  if (auto t = tasks::read_section_tasks_readonly(root, box.id, box.tasks_id))
    collect_texts(t->tasks, out);
  return out;
}

std::vector<std::string> note_bodies(const fs::path& root, const BoxLayout& box) {
  std::vector<std::string> out;
  if (auto n = notes::read_section_notes_readonly(root, box.id, box.notes_id)) {
    for (const auto& page : n->pages)
      out.push_back(page.body);
  }
  return out;
}

std::vector<std::string> link_urls(const fs::path& root, const BoxLayout& box) {
  std::vector<std::string> out;
  if (auto l = links::load_section_links(root, box.id, box.links_id)) {
    for (const auto& link : *l)
      out.push_back(link.url);
  }
  return out;
}

Snapshot snapshot(const fs::path& base, const std::vector<fs::path>& skip) {
  Snapshot out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    bool skipped = false;
    for (const auto& s : skip)
      skipped = skipped || it->path() == s;
    if (skipped) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    // lstat describes a symlink itself rather than its target; an entry that cannot be statted is
    // left out of the snapshot.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    out[it->path().string()] = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                               std::to_string(st.st_mtim.tv_sec) + "." +
                               std::to_string(st.st_mtim.tv_nsec);
  }
  return out;
}

std::size_t occurrences(const std::vector<std::string>& haystack, std::string_view needle) {
  std::size_t n = 0;
  for (const auto& s : haystack) {
    // The next search starts one past the last match, so overlaps count: "aa" occurs twice in
    // "aaa". An empty needle counts the length of each string plus one.
    for (std::size_t at = s.find(needle); at != std::string::npos; at = s.find(needle, at + 1))
      ++n;
  }
  return n;
}

long env_number(const char* name, long fallback) {
  // The variable is looked up under exactly the name passed; an unset or empty one gives
  // `fallback`.
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  // Text that is not a number makes strtol return 0, not `fallback`.
  return std::strtol(value, nullptr, 10);
}

}  // namespace pelloria::fault
