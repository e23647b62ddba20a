// The section file primitives with the task store's words.
#include "section_file/section_file.hpp"
#include "tasks/tasks.hpp"

namespace pelloria::tasks {

using section_file::TASKS;

// Like the calls below, this forwards to the shared section file rule; the wrappers that take a
// profile pass TASKS, so failures read as task messages.
Status ensure_component(std::string_view value, std::string_view label) {
  return section_file::ensure_component(value, label);
}

Result<fs::path> canonical_directory(const fs::path& path, std::string_view label) {
  return section_file::canonical_directory(path, label);
}

Status validate_optional_regular_file(const fs::path& path, std::string_view label) {
  return section_file::validate_optional_regular_file(path, label);
}

// The label is fixed, since the task store checks only one optional folder: its photos folder.
Status validate_optional_directory(const fs::path& path) {
  return section_file::validate_optional_directory(path, "task photos");
}

// Creates only this folder; a missing parent is an error.
Status ensure_directory(const fs::path& path) {
  return section_file::ensure_directory(path, false);
}

Status atomic_write(const fs::path& path, std::string_view bytes) {
  return section_file::atomic_write(TASKS, path, bytes);
}

Status sync_directory(const fs::path& path) {
  return section_file::sync_directory(TASKS, path);
}

Status remove_regular_file(const fs::path& path) {
  return section_file::remove_regular_file(TASKS, path);
}

void remove_regular_file_if_present(const fs::path& path) {
  section_file::remove_regular_file_if_present(path);
}

}  // namespace pelloria::tasks
