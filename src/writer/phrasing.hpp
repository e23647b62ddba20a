#pragma once
// How the write tools phrase their replies: names as safe one-line quotations, the place of a
// change, created tasks and sections, counts of deleted contents, journal times. Pure functions.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_write/agent_write.hpp"

namespace pelloria::writer {

// The white-space-separated words joined by single spaces.
std::string one_line(std::string_view text);
// At most n characters; a longer text keeps n of them followed by "…".
std::string clip(std::string_view text, std::size_t n);
// Double quotes become apostrophes, then one line, clipped at 80.
std::string name_of(std::string_view text);
// As name_of, clipped at 36: names inside activity labels.
std::string short_name(std::string_view text);
// "Box / Section" (box id …, section id …) with the names on one line, unclipped.
std::string place_of(const agent_write::Target& target);
// "Box / Section" with both names as name_of gives them.
std::string place_text(std::string_view box_name, std::optional<std::string_view> section_name);
// "Name" (kind, id …[, first page id …]) with the files kind shown as "files".
std::string describe_section(const agent_write::CreatedSection& section);
// Appends the task's line, indented two spaces per depth, then its subtasks' lines.
void render_created(const agent_write::CreatedTask& task, std::size_t depth,
                    std::vector<std::string>& lines);
// Every task of the list and of their subtasks at every depth.
std::size_t count_created(const std::vector<agent_write::CreatedTask>& tasks);
// "2 tasks, 1 note page, …"; none when nothing but the sections count is set.
std::optional<std::string> contents_of(const agent_write::ContentCounts& counts);
// The paths as text (invalid UTF-8 shown as U+FFFD), joined by ", ".
std::string trash_paths(const std::vector<std::filesystem::path>& paths);
// The title of a note page from its first line that is not blank; "Untitled" when there is none.
std::string page_title_of(std::string_view page_text);
// "%Y-%m-%d %H:%M" in the local time zone; empty when the time cannot be represented.
std::string local_time(std::int64_t micros);

}  // namespace pelloria::writer
