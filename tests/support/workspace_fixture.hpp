#pragma once
// Builds a throw-away workspace for a test: its own temporary folder, its own HOME and
// XDG_DATA_HOME inside it, and a few lines to lay out boxes, sections and files with exact bytes.
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace pelloria::testing {

namespace fs = std::filesystem;

struct SectionSpec {
  std::string id;
  std::string name;
  std::string type;  // "tasks", "notes", "links", "drop" (or anything, to test odd entries)
};

class TempWorkspace {
 public:
  // Makes <tmp>/pelloria-test-XXXXXX with home/ and data/ inside and the workspace at
  // home/pelloria; sets HOME and XDG_DATA_HOME for the test's duration.
  TempWorkspace();
  ~TempWorkspace();
  TempWorkspace(const TempWorkspace&) = delete;
  TempWorkspace& operator=(const TempWorkspace&) = delete;

  const fs::path& base() const { return base_; }  // the temporary folder
  const fs::path& home() const { return home_; }  // $HOME
  const fs::path& root() const { return root_; }  // the workspace root (created)
  fs::path trash_files() const;                   // $XDG_DATA_HOME/Trash/files

  // Writes exactly these bytes at root/relative, creating parent folders.
  fs::path write(const fs::path& relative, std::string_view bytes) const;
  fs::path mkdir(const fs::path& relative) const;
  fs::path symlink(const fs::path& relative, const fs::path& target) const;
  std::string read(const fs::path& relative) const;
  bool exists(const fs::path& relative) const;  // without following a final link

  // A box folder with a box.json naming these sections (compact JSON written by hand, so that
  // the fixture does not depend on the writer under test). Returns the box folder.
  fs::path box(const std::string& folder, const std::string& id, const std::string& name,
               std::initializer_list<SectionSpec> sections = {}) const;

 private:
  fs::path base_, home_, root_;
  std::string old_home_, old_xdg_;
  bool had_home_ = false, had_xdg_ = false;
};

}  // namespace pelloria::testing
