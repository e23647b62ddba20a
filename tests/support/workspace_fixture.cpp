/*
 * Creates a fresh temporary tree per test, points HOME and XDG_DATA_HOME into it while the object
 * lives, and writes and reads files under the workspace root, home/pelloria. The destructor
 * restores or unsets both variables, makes every folder owner-writable and removes the tree,
 * swallowing errors. box hand-writes a box.json from SectionSpec lists, quoting strings with
 * json_text.
 */
#include "support/workspace_fixture.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pelloria::testing {

namespace {

// Escapes only quote and backslash: a"b becomes "a\"b"; every other byte is copied as it is.
std::string json_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

TempWorkspace::TempWorkspace() {
  std::string pattern = (fs::temp_directory_path() / "pelloria-test-XXXXXX").string();
  // mkdtemp fills in the six X in place, which is why pattern is passed as writable data.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  base_ = pattern;
  home_ = base_ / "home";
  root_ = home_ / "pelloria";
  fs::create_directories(root_);
  fs::create_directories(base_ / "data");
  // The had_ flags tell the destructor whether to restore the old value or unset the variable.
  if (const char* h = getenv("HOME")) had_home_ = true, old_home_ = h;
  if (const char* x = getenv("XDG_DATA_HOME")) had_xdg_ = true, old_xdg_ = x;
  setenv("HOME", home_.c_str(), 1);
  setenv("XDG_DATA_HOME", (base_ / "data").c_str(), 1);
}

TempWorkspace::~TempWorkspace() {
  if (had_home_)
    setenv("HOME", old_home_.c_str(), 1);
  else
    unsetenv("HOME");
  if (had_xdg_)
    setenv("XDG_DATA_HOME", old_xdg_.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable so removal succeeds.
  for (auto it = fs::recursive_directory_iterator(base_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // Links are skipped so that permissions are not changed on a folder outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(base_, ec);
}

fs::path TempWorkspace::trash_files() const {
  return base_ / "data" / "Trash" / "files";
}

fs::path TempWorkspace::write(const fs::path& relative, std::string_view bytes) const {
  fs::path p = root_ / relative;
  fs::create_directories(p.parent_path());
  // trunc drops any earlier content; a failed write throws with the full path.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
  return p;
}

fs::path TempWorkspace::mkdir(const fs::path& relative) const {
  fs::path p = root_ / relative;
  fs::create_directories(p);
  return p;
}

fs::path TempWorkspace::symlink(const fs::path& relative, const fs::path& target) const {
  fs::path p = root_ / relative;
  fs::create_directories(p.parent_path());
  // target is stored as given, so a relative target resolves from the link's own folder.
  fs::create_symlink(target, p);
  return p;
}

std::string TempWorkspace::read(const fs::path& relative) const {
  std::ifstream in(root_ / relative, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + (root_ / relative).string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool TempWorkspace::exists(const fs::path& relative) const {
  std::error_code ec;
  // symlink_status makes a dangling link count as existing; an error other than absence also gives
  // true.
  return fs::symlink_status(root_ / relative, ec).type() != fs::file_type::not_found;
}

fs::path TempWorkspace::box(const std::string& folder, const std::string& id,
                            const std::string& name,
                            std::initializer_list<SectionSpec> sections) const {
  std::string doc =
      "{\"archived\":false,\"id\":" + json_text(id) + ",\"name\":" + json_text(name) + ",\"sections\":[";
  bool first = true;
  for (const auto& s : sections) {
    if (!first) doc += ",";
    first = false;
    // Every section gets createdAt 0.5, and sections keep the order they were given in.
    doc += "{\"createdAt\":0.5,\"id\":" + json_text(s.id) + ",\"name\":" + json_text(s.name) +
           ",\"type\":" + json_text(s.type) + "}";
  }
  doc += "],\"version\":3}";
  write(fs::path(folder) / "box.json", doc);
  return root_ / folder;
}

}  // namespace pelloria::testing
