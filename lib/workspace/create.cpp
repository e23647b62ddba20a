/*
 * Creates boxes and sections in a workspace. Everything is checked and named first, then folders
 * are made, then the box document is written, and the folders this call made are removed when a
 * later step fails. Both creators take WORKSPACE_MUTATION_LOCK before reading the disk, so name
 * allocation and the writes after it do not interleave with another mutation that holds that lock.
 * Folders are made with a single mkdir after an lstat check, so a link or file already at the path
 * is refused rather than followed. The rollback helpers use rmdir, which removes only empty
 * folders, and they ignore its errors.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/fsx.hpp"
#include "base/uuid.hpp"
#include "workspace/create.hpp"
#include "workspace/document.hpp"
#include "workspace/names.hpp"

namespace pelloria::workspace {

namespace {

// Requires created_at to be set; both creators fill it in before calling this.
json::Value section_document(const Section& section) {
  json::Value entry = json::Value::object();
  entry["createdAt"] = *section.created_at;
  entry["id"] = section.id;
  entry["name"] = section.name;
  entry["type"] = section.kind;
  return entry;
}

// Step 5 of box creation: the root may not exist yet.
Status ensure_workspace_root(const fs::path& root) {
  // lstat, not stat: a link at the root is not a directory here, so it is refused below rather
  // than followed.
  auto st = fsx::lstat(root);
  if (!st) {
    if (st.error() != ENOENT) {
      return fail(fmt::format("cannot inspect workspace: {}", fsx::os_error(st.error())));
    }
    std::error_code ec;
    // create_directories also makes any missing parents of the root.
    fs::create_directories(root, ec);
    if (ec)
      return fail(fmt::format("cannot create workspace directory: {}", fsx::os_error(ec.value())));
    return {};
  }
  if (!S_ISDIR(st->st_mode)) return fail("workspace is not a safe directory");
  return {};
}

}  // namespace

Result<bool> prepare_section_directory(const fs::path& path) {
  auto st = fsx::lstat(path);
  if (st) {
    // An existing folder is reused and reported as not created, so rollback leaves it alone.
    if (S_ISDIR(st->st_mode)) return false;
    return fail("section path is not a safe directory");
  }
  if (st.error() != ENOENT) {
    return fail(fmt::format("cannot inspect section path: {}", fsx::os_error(st.error())));
  }
  // If something appears at the path after the lstat, mkdir fails with EEXIST instead of accepting
  // it.
  if (::mkdir(path.c_str(), 0777) != 0) {
    return fail(fmt::format("cannot create section directory: {}", fsx::os_error(errno)));
  }
  return true;
}

void rollback_empty_directory(const fs::path& path, bool created_now) {
  // rmdir removes only an empty folder; a failure is ignored.
  if (created_now) ::rmdir(path.c_str());
}

void rollback_new_box(const fs::path& box_dir, const std::vector<fs::path>& created_dirs) {
  // Reverse order removes folders made later before ones made earlier; the box folder goes last
  // and stays if anything left in it keeps it non-empty.
  for (auto it = created_dirs.rbegin(); it != created_dirs.rend(); ++it)
    ::rmdir(it->c_str());
  ::rmdir(box_dir.c_str());
}

Result<CreatedBox> create_box_with_sections(const fs::path& root, std::string_view wanted_name,
                                            const std::vector<SectionRequest>& sections) {
  auto guard = WORKSPACE_MUTATION_LOCK.lock(BOX_LOCK_POISONED);
  if (!guard) return fail(guard.error());
  auto box_name = validated_component_name(wanted_name, DEFAULT_BOX_NAME, "box");
  if (!box_name) return fail(box_name.error());
  if (sections.empty()) return fail("a box needs at least one section");

  CreatedBox created;
  SectionNameSets taken = new_box_section_names();
  // taken starts from new_box_section_names() and grows with each allocated name, so two requests
  // for the same name get distinct names. All requests are checked before the disk is touched, so
  // one bad kind or name fails the call with nothing created.
  for (const auto& [kind, wanted] : sections) {
    auto valid_kind = validate_section_type(kind);
    if (!valid_kind) return fail(valid_kind.error());
    auto name = validated_section_name(wanted, *valid_kind);
    if (!name) return fail(name.error());
    std::string free = allocate_section_name(*name, *valid_kind, taken);
    add_section_name(taken, free, *valid_kind);
    Section section;
    section.name = std::move(free);
    section.kind = std::move(*valid_kind);
    created.sections.push_back(std::move(section));
  }

  // The root is made only after every request has passed.
  if (auto ready = ensure_workspace_root(root); !ready) return fail(ready.error());
  auto canonical = canonical_workspace_root(root);
  if (!canonical) return fail(canonical.error());
  auto box_names = occupied_box_names(*canonical);
  if (!box_names) return fail(box_names.error());
  // Allocated against the box and entry names now on disk; if the name is taken before the mkdir
  // below, EEXIST reports it.
  created.name = allocate_box_name(*box_name, box_names->box_keys, box_names->entry_keys);

  created.id = uuid::new_v4();
  auto now = reference_date_now();
  if (!now) return fail(now.error());
  const std::size_t n = created.sections.size();
  for (std::size_t i = 0; i < n; ++i) {
    created.sections[i].id = uuid::new_v4();
    // The first section is the oldest, so sorting by creation time keeps the given order.
    created.sections[i].created_at = *now - static_cast<double>(n - 1 - i);
  }

  fs::path box_dir = *canonical / created.name;
  if (::mkdir(box_dir.c_str(), 0777) != 0) {
    if (errno == EEXIST) return fail("box path became occupied while creating");
    return fail(fmt::format("cannot create box directory: {}", fsx::os_error(errno)));
  }
  std::vector<fs::path> created_dirs;
  for (const auto& section : created.sections) {
    // Only drop sections get a folder at box creation, named by the section name itself.
    if (section.kind != KIND_DROP) continue;
    fs::path dir = box_dir / section.name;
    auto prepared = prepare_section_directory(dir);
    if (!prepared) {
      rollback_new_box(box_dir, created_dirs);
      return fail(prepared.error());
    }
    // Only folders this call made are recorded for rollback.
    if (*prepared) created_dirs.push_back(dir);
  }

  json::Value document = json::Value::object();
  document["archived"] = false;
  document["id"] = created.id;
  document["name"] = created.name;
  document["sections"] = json::Value::array();
  for (const auto& section : created.sections) {
    document["sections"].push_back(section_document(section));
  }
  document["version"] = 3;
  // If the document write fails, the folders made above are removed.
  if (auto written = write_box_document(box_dir, document); !written) {
    rollback_new_box(box_dir, created_dirs);
    return fail(written.error());
  }
  return created;
}

Result<Section> create_section(const fs::path& root, std::string_view box_id, std::string_view kind,
                               std::string_view wanted_name) {
  Section section;
  // The id is drawn before the lock, which guards only disk state.
  section.id = uuid::new_v4();
  auto guard = WORKSPACE_MUTATION_LOCK.lock(SECTION_LOCK_POISONED);
  if (!guard) return fail(guard.error());
  auto valid_kind = validate_section_type(kind);
  if (!valid_kind) return fail(valid_kind.error());
  auto name = validated_section_name(wanted_name, *valid_kind);
  if (!name) return fail(name.error());

  auto canonical = canonical_workspace_root(root);
  if (!canonical) return fail(canonical.error());
  auto box_dir = resolve_box_dir(*canonical, box_id);
  if (!box_dir) return fail(box_dir.error());
  auto document = read_box_document(*box_dir);
  if (!document) return fail(document.error());
  auto existing = document->find("sections");
  // A missing sections key is allowed and created below; any other non-array value is refused.
  if (existing != document->end() && !existing->is_array()) {
    return fail("box metadata sections must be an array");
  }

  // The new name must be free both among the listed sections and among the paths already in the
  // box folder.
  auto taken = occupied_section_names_and_paths(*box_dir, sections_of(*document));
  if (!taken) return fail(taken.error());
  section.name = allocate_section_name(*name, *valid_kind, *taken);
  section.kind = std::move(*valid_kind);
  auto now = reference_date_now();
  if (!now) return fail(now.error());
  section.created_at = *now;

  // Unlike box creation, the folder name here is derived from both the section name and its kind.
  fs::path path = *box_dir / derived_path_name(section.name, section.kind);
  bool created_now = false;
  // Notes and drop sections need a folder; other kinds get only their document entry.
  if (section.kind == KIND_NOTES || section.kind == KIND_DROP) {
    auto prepared = prepare_section_directory(path);
    if (!prepared) return fail(prepared.error());
    created_now = *prepared;
  }

  if (existing == document->end()) (*document)["sections"] = json::Value::array();
  (*document)["sections"].push_back(section_document(section));
  if (auto written = write_box_document(*box_dir, *document); !written) {
    // Only a folder made by this call is removed; a reused one stays.
    rollback_empty_directory(path, created_now);
    return fail(written.error());
  }
  return section;
}

}  // namespace pelloria::workspace
