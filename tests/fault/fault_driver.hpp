#pragma once
// What the fault suite shares: a generated workspace of a few boxes with one section of each
// kind, calls that name them, and the checks made after every fault.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/server_process.hpp"
#include "support/workspace_fixture.hpp"

namespace pelloria::fault {

namespace fs = std::filesystem;

struct BoxLayout {
  std::string folder, id, name;
  std::string tasks_id, notes_id, links_id;  // sections "Tasks", "Notes", "Links"
};

// Boxes "Box 0".."Box n-1" in folders box0.., each with empty Tasks, Notes and Links sections.
std::vector<BoxLayout> generate(const testing::TempWorkspace& ws, int boxes);

// The settings folder the server reads in this home.
fs::path settings_dir(const fs::path& home);

// A JSON string literal.
std::string json_text(std::string_view text);

// Every section of every box reads through the stores' read-only paths; failures name the
// section and the store's message.
std::vector<std::string> unreadable_sections(const fs::path& root,
                                             const std::vector<BoxLayout>& boxes);
// The same through a server: read_section of every section, the ones answered with an error.
std::vector<std::string> unreadable_through(testing::ServerProcess& server,
                                            const std::vector<BoxLayout>& boxes);
// Journal entries that are not whole JSON objects with an undo record the engine reads.
std::vector<std::string> torn_journal_entries(const fs::path& root);
// Files under `root` whose names mark them as temporary files of an atomic write.
std::vector<std::string> temporary_files(const fs::path& root);

// An item of a generated section as stored, with the version token a write must name.
enum class Kind { task, note, link };
struct Item {
  Kind kind;
  std::size_t box;  // index into the layout
  std::string id, version;
  std::string mark;  // a task's text, a page's body, the last path segment of a link's address
};
// Every top-level task, page and link of every box, read with the stores' read-only readers.
std::vector<Item> live_items(const fs::path& root, const std::vector<BoxLayout>& boxes);

// Each section kind's name in the generated boxes ("Tasks", "Notes", "Links").
std::string_view section_of(Kind kind);

// The undo id ("u" and 8 hex digits) a reply names, or nothing.
std::optional<std::string> undo_id_in(std::string_view reply);

// Texts stored in each section kind, for finding what a write put there.
std::vector<std::string> task_texts(const fs::path& root, const BoxLayout& box);
std::vector<std::string> note_bodies(const fs::path& root, const BoxLayout& box);
std::vector<std::string> link_urls(const fs::path& root, const BoxLayout& box);

// Type, size and modification time of every entry below `base` (links not followed), leaving
// out the given subtrees.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const fs::path& base, const std::vector<fs::path>& skip);

// The number of times `needle` occurs in `haystack`.
std::size_t occurrences(const std::vector<std::string>& haystack, std::string_view needle);

// PELLORIA_FAULT_<name> as a number, or `fallback`.
long env_number(const char* name, long fallback);

}  // namespace pelloria::fault
