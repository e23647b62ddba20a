/*
 * Gives each notes test a fresh temporary workspace: box 'b' holds a notes section stored at
 * 'b/Notes' and a tasks section, with fixed box, section and page ids. Path helpers return paths
 * relative to the root. load(), load_error() and readonly() call the library and record gtest
 * failures instead of returning errors, so tests can compare values directly.
 */
#pragma once
// A workspace with one box holding one notes section, and small helpers for the notes tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fsx.hpp"
#include "notes/notes.hpp"
#include "support/workspace_fixture.hpp"

namespace pelloria::notes::test {

namespace fs = std::filesystem;

inline constexpr const char* BOX = "box-1";
inline constexpr const char* SEC = "sec-1";
// Page ids the library accepts as valid, unlike 'nope', 'x' or '../x', which the tests show
// refused.
inline constexpr const char* P1 = "11111111-1111-4111-8111-111111111111";
inline constexpr const char* P2 = "22222222-2222-4222-8222-222222222222";
inline constexpr const char* P3 = "33333333-3333-4333-8333-333333333333";

struct NotesWorkspace {
  testing::TempWorkspace ws;
  NotesWorkspace() {
    // The second, tasks section gives tests a section id that exists but is not a notes section.
    ws.box("b", BOX, "Box", {{SEC, "Notes", "notes"}, {"sec-t", "Tasks", "tasks"}});
  }
  // Paths relative to the workspace root.
  static fs::path sec(const std::string& name = "") {
    return name.empty() ? fs::path("b/Notes") : fs::path("b/Notes") / name;
  }
  static fs::path page(const std::string& id) { return sec(id + ".md"); }
  void write_page(const std::string& id, const std::string& body) const {
    ws.write(page(id), body);
  }
  void write_index(const std::vector<IndexEntry>& entries) const {
    ws.write(sec("pages.json"), encode_index(entries));
  }
  std::string index() const { return ws.read(sec("pages.json")); }
  NotesSectionRef section() const {
    auto ref = resolve_notes_section(ws.root(), BOX, SEC);
    EXPECT_TRUE(ref) << ref.error();
    // A failed lookup records a test failure and returns a default ref, so the caller still runs
    // on to its own checks.
    return ref.value_or(NotesSectionRef{});
  }
  std::vector<IndexEntry> load() const {
    // load_index runs under the write lock, so the guard is taken first and held until the
    // function returns.
    auto guard = mutation_lock(ws.root());
    EXPECT_TRUE(guard) << guard.error();
    auto entries = load_index(section());
    EXPECT_TRUE(entries) << entries.error();
    return entries.value_or(std::vector<IndexEntry>{});
  }
  std::string load_error() const {
    auto guard = mutation_lock(ws.root());
    // The lock result is not checked here; an unexpected success records a failure and returns an
    // empty string.
    auto entries = load_index(section());
    EXPECT_FALSE(entries);
    return entries ? std::string() : entries.error();
  }
  NotesReadout readonly() const {
    auto readout = read_section_notes_readonly(ws.root(), BOX, SEC);
    EXPECT_TRUE(readout) << readout.error();
    return readout.value_or(NotesReadout{});
  }
  std::string real(const fs::path& relative) const {
    // value() is called unchecked, so this is only for paths that exist; links along the path are
    // resolved.
    return fsx::realpath(ws.root() / relative).value().string();
  }
};

inline bool is_iso_time(const std::string& s) {
  const std::string shape = "dddd-dd-ddTdd:dd:ddZ";
  if (s.size() != shape.size()) return false;
  // A value like 't1' fails on length alone. Otherwise each 'd' position must be a digit and every
  // other character must match exactly.
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (shape[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != shape[i]) return false;
  }
  return true;
}

inline std::vector<std::string> ids_of(const std::vector<IndexEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries)
    out.push_back(e.id);
  return out;
}

inline std::vector<std::string> ids_of(const std::vector<NotePageReadout>& pages) {
  std::vector<std::string> out;
  for (const auto& p : pages)
    out.push_back(p.id);
  return out;
}

}  // namespace pelloria::notes::test
