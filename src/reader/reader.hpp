#pragma once
// The bodies of the five read tools: list_boxes, read_section, read_note, read_inbox and search.
// Each lists the workspace, reads what it shows through the stores' read-only calls, renders the
// whole answer as lines and returns one page of it. Nothing is written and nothing is kept
// between calls.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "inbox/inbox.hpp"
#include "reader/lookup.hpp"
#include "tasks/tasks.hpp"

namespace pelloria::reader {

namespace fs = std::filesystem;

// What a read_section or read_note answer was about, for the activity marker.
struct Seen {
  std::string box_id;
  std::string box_name;
  std::string section_name;
  std::string page_title;
};

using SeenPage = std::pair<std::string, Seen>;

inline constexpr std::string_view ORGANIZE_NOTE =
    "Note: renaming or moving a box or section is not finished (in progress, or interrupted "
    "until the app next starts); this answer may be incomplete.";

// How the section reads of one call find their box folders: through the root listing the call
// took once, or each by listing the root again (the plain walk, kept to compare answers with).
enum class RootReads { once, per_read };

// `threads`: how many threads read the sections of one call (0: as many as the machine has, at
// most eight, fewer for a small workspace); the answer is the same for any number.
Result<std::string> list_boxes(const fs::path& root, bool include_archived, std::uint64_t offset,
                               RootReads reads = RootReads::once, unsigned threads = 0);
Result<SeenPage> read_section_seen(const fs::path& root, std::string_view box,
                                   std::string_view section, std::uint64_t offset);
Result<SeenPage> read_note_seen(const fs::path& root, std::string_view box,
                                std::string_view section, const std::optional<std::string>& page,
                                std::uint64_t offset);
Result<std::string> read_inbox(const fs::path& root, std::uint64_t offset);
Result<std::string> search(const fs::path& root, std::string_view query,
                           const std::optional<std::string>& group, bool include_archived,
                           std::uint64_t offset, RootReads reads = RootReads::once,
                           unsigned threads = 0);

// True when the desktop app's journal of a box or section rename or move is unfinished.
bool organize_in_flight(const fs::path& root);

// "{} B", "{} KB" or "{:.1} MB".
std::string size_text(std::uint64_t bytes);
// A path on one line: line feeds and carriage returns written as \n and \r.
std::string escaped_path(std::string_view path);

void render_task(const tasks::TaskItem& task, std::size_t depth, std::vector<std::string>& lines);
std::string task_counts(const std::vector<tasks::TaskItem>& tasks);
void render_inbox_subtask(const inbox::TaskItem& task, std::size_t depth,
                          std::vector<std::string>& lines);

// An excerpt of at most 200 characters of `text` around the first match of `query`.
std::string snippet(std::string_view text, std::string_view query);
// The same, as the steps are written: a fold of a window at every position. Kept for the
// differential test of the fast path.
std::string snippet_plain(std::string_view text, std::string_view query);

struct GroupFilter {
  std::string name;
  std::string folded;
  bool exact = false;
};
Result<GroupFilter> resolve_group(std::string_view group, const workspace::Outline& outline);
void collect_inbox_texts(const std::vector<inbox::TaskItem>& tasks,
                         std::vector<std::string_view>& texts);

}  // namespace pelloria::reader
