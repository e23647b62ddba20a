/*
 * Deletes sections and boxes by handing their paths to a caller-supplied mover, and restores a
 * deleted section from the receipt that the delete returns, finding its items through the Trash. A
 * section delete writes box.json without the section first and only then moves its artifacts. If a
 * move fails, the items already moved are put back, box.json is rewritten from the bytes read at
 * the start, and one message reports how each part went. restore_section succeeds at once when the
 * section is already listed, finds every trashed item before moving any, and reinserts the section
 * at its old index. Each public operation holds WORKSPACE_MUTATION_LOCK throughout.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "base/fsx.hpp"
#include "base/text.hpp"
#include "trash/trash.hpp"
#include "workspace/delete.hpp"
#include "workspace/document.hpp"
#include "workspace/names.hpp"
#include "workspace/outline.hpp"

namespace pelloria::workspace {

namespace {

bool exists_following(const fs::path& path) {
  // stat follows links, so a dangling link counts as missing.
  return fsx::stat(path).has_value();
}

std::string shown(const fs::path& path) {
  // Lossy text, used in messages and in the receipt's paths.
  return text::lossy(path.native());
}

bool has_string_id(const json::Value& entry, std::string_view id) {
  if (!entry.is_object()) return false;
  auto it = entry.find("id");
  return it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == id;
}

bool is_string_equal(const json::Value& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// Moves an item back out of the Trash without ever replacing what is at `original`; the errno
// of the move, or 0.
int move_back(const fs::path& trashed, const fs::path& original) {
  // rename_noreplace returns an errno rather than overwriting; the Trash info record is dropped
  // only once the item has left the Trash.
  int err = fsx::rename_noreplace(trashed, original);
  if (err == 0) trash::forget_trashinfo(trashed);
  return err;
}

struct MovedArtifact {
  fs::path original;
  fs::path trashed;
};

// Snapshot taken before the section delete writes anything: the parsed document for the final
// comparison and the raw bytes for the rewrite.
struct FirstRead {
  fs::path box_dir;
  json::Value document;
  std::string bytes;
};

// Puts the moved items back (last moved first) and box.json's first bytes, and says how that
// went after the cause.
std::string failed_section_delete(const FirstRead& first, const std::vector<MovedArtifact>& moved,
                                  std::string_view cause) {
  std::vector<std::string> problems;
  // Moves are undone last first. An item stays in the Trash when its original path is now taken or
  // its Trash copy is gone; each such case is noted and the remaining items are still tried.
  for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
    std::string original = shown(it->original);
    if (exists_following(it->original)) {
      problems.push_back(
          fmt::format("cannot roll back {}: the original path already exists", original));
    } else if (!exists_following(it->trashed)) {
      problems.push_back(fmt::format("cannot roll back {}: the Trash path is missing", original));
    } else if (int err = move_back(it->trashed, it->original); err != 0) {
      problems.push_back(
          fmt::format("cannot roll back {} from the Trash: {}", original, fsx::os_error(err)));
    }
  }

  std::optional<std::string> metadata_problem;
  const fs::path file = first.box_dir / BOX_DOCUMENT;
  // box.json is rewritten even when not every artifact could be put back, then read back and
  // checked twice: as bytes against the snapshot and, once parsed, against the first document.
  if (auto written = atomic_write(file, first.bytes); !written) {
    metadata_problem = written.error();
  } else if (auto bytes = fsx::read_file(file); !bytes) {
    metadata_problem = fsx::os_error(bytes.error());
  } else if (*bytes != first.bytes) {
    metadata_problem = "restored box metadata bytes do not match their original contents";
  } else if (auto document = read_box_document(first.box_dir); !document) {
    metadata_problem = document.error();
  } else if (*document != first.document) {
    metadata_problem = "restored box metadata does not match its original contents";
  }

  // A full rollback reads: cannot delete section: <cause>; section artifacts were rolled back; box
  // metadata was rolled back.
  std::string out = fmt::format("cannot delete section: {}; ", cause);
  if (problems.empty()) {
    out += "section artifacts were rolled back";
  } else {
    out += "artifact rollback incomplete: ";
    for (std::size_t i = 0; i < problems.size(); ++i) {
      if (i > 0) out += "; ";
      out += problems[i];
    }
  }
  out += "; ";
  if (metadata_problem) {
    out += "metadata rollback incomplete: " + *metadata_problem;
  } else {
    out += "box metadata was rolled back";
  }
  return out;
}

}  // namespace

// defaultSectionIDs holds either an object mapping keys to section ids or a flat array of key, id
// pairs; any other value is left as it is.
void remove_section_from_defaults(json::Value& document, std::string_view section_id) {
  if (!document.is_object()) return;
  auto it = document.find("defaultSectionIDs");
  if (it == document.end()) return;
  json::Value& defaults = *it;
  if (defaults.is_object()) {
    for (auto entry = defaults.begin(); entry != defaults.end();) {
      if (is_string_equal(entry.value(), section_id)) {
        entry = defaults.erase(entry);
      } else {
        ++entry;
      }
    }
  } else if (defaults.is_array()) {
    json::Value kept = json::Value::array();
    // Pairs are read two at a time and a trailing unpaired item is dropped: deleting s1 from
    // ["a","s1","b","s2","c"] leaves ["b","s2"].
    for (std::size_t i = 0; i + 1 < defaults.size(); i += 2) {
      if (is_string_equal(defaults[i + 1], section_id)) continue;
      kept.push_back(defaults[i]);
      kept.push_back(defaults[i + 1]);
    }
    defaults = std::move(kept);
  } else {
    return;
  }
  // An emptied object or array removes the key itself.
  if (defaults.empty()) document.erase(it);
}

void restore_section_in_defaults(json::Value& document, std::string_view section_id,
                                 const std::vector<std::string>& keys) {
  if (keys.empty() || !document.is_object()) return;
  // operator[] adds a null value when the key is missing, and the last branch turns that into a
  // pair array: restoring keys ["a"] for s1 gives ["a","s1"] even if the key held an object before
  // the delete removed it.
  json::Value& defaults = document["defaultSectionIDs"];
  if (defaults.is_object()) {
    for (const auto& key : keys) {
      // A key that has been given another section since the delete keeps it.
      if (!defaults.contains(key)) defaults[key] = std::string(section_id);
    }
  } else if (defaults.is_array()) {
    // A trailing odd element belongs to no pair; appending after it would shift every pair
    // that follows, so it goes, as a delete drops it too.
    if (defaults.size() % 2 != 0) defaults.erase(defaults.size() - 1);
    for (const auto& key : keys) {
      // Only even positions are keys; a key that is already paired is skipped.
      bool present = false;
      for (std::size_t i = 0; i + 1 < defaults.size(); i += 2) {
        if (is_string_equal(defaults[i], key)) {
          present = true;
          break;
        }
      }
      if (present) continue;
      defaults.push_back(key);
      defaults.push_back(std::string(section_id));
    }
  } else {
    // Any other value, including the null from a missing key, is replaced by the pairs.
    json::Value pairs = json::Value::array();
    for (const auto& key : keys) {
      pairs.push_back(key);
      pairs.push_back(std::string(section_id));
    }
    defaults = std::move(pairs);
  }
}

Result<SectionDeleteReceipt> delete_section_with(const fs::path& root, std::string_view box_id,
                                                 std::string_view section_id,
                                                 const SectionMover& mover) {
  auto lock = WORKSPACE_MUTATION_LOCK.lock(SECTION_LOCK_POISONED);
  if (!lock) return fail(lock.error());
  auto canonical = canonical_workspace_root(root);
  if (!canonical) return fail(canonical.error());
  auto box_dir = resolve_box_dir(*canonical, box_id);
  if (!box_dir) return fail(box_dir.error());
  auto document = read_box_document(*box_dir);
  if (!document) return fail(document.error());

  std::vector<json::Value> sections = sections_of(*document);
  auto found = std::find_if(sections.begin(), sections.end(), [&](const json::Value& entry) {
    return has_string_id(entry, section_id);
  });
  // Both refusals come before anything is written: an id that is not listed, and the only listed
  // section.
  if (found == sections.end()) return fail(fmt::format("unknown section: {}", section_id));
  if (sections.size() == 1) return fail("the last section cannot be deleted");

  std::string name;
  if (auto it = found->find("name"); it != found->end() && it->is_string()) {
    name = it->get<std::string>();
  }
  // The name is joined to box_dir as path components below, so it must pass as one safe component.
  if (auto safe = fsx::ensure_component(name, "section name"); !safe) return fail(safe.error());

  // The raw bytes are read apart from the parsed document, so a rollback can restore box.json byte
  // for byte.
  auto bytes = fsx::read_file(*box_dir / BOX_DOCUMENT);
  if (!bytes) {
    return fail(fmt::format("cannot read box metadata: {}", fsx::os_error(bytes.error())));
  }
  FirstRead first{*box_dir, *document, std::move(*bytes)};

  SectionDeleteReceipt receipt;
  receipt.box_id = std::string(box_id);
  receipt.section = *found;
  // Position among the listed sections, used by restore to put the section back in place.
  receipt.index = static_cast<std::uint64_t>(found - sections.begin());
  receipt.default_keys = default_keys_for_section(*document, section_id);

  std::vector<json::Value> remaining;
  for (auto& entry : sections) {
    // Every entry carrying this id is removed, not only the first one found.
    if (!has_string_id(entry, section_id)) remaining.push_back(std::move(entry));
  }
  // Older workspaces can hold sections whose artifact names meet ("Plan" beside a files section
  // "Plan.photos"): what another listed section also owns, and the box's own document, stay.
  KeySet kept = section_artifact_keys(remaining);
  kept.insert(canonical_component_key(BOX_DOCUMENT));
  (*document)["sections"] = json::Value(std::move(remaining));
  remove_section_from_defaults(*document, section_id);
  // The document is written before any artifact moves; if this write fails, nothing has moved and
  // nothing needs undoing.
  if (auto written = write_box_document(*box_dir, *document); !written) {
    return fail(written.error());
  }

  std::vector<MovedArtifact> moved;
  for (const auto& artifact : section_artifact_names(name)) {
    if (kept.contains(canonical_component_key(artifact))) continue;
    fs::path path = *box_dir / artifact;
    auto st = fsx::lstat(path);
    if (!st) {
      // A missing artifact is skipped; a section need not have every one of its artifact names on
      // disk.
      if (st.error() == ENOENT) continue;
      return fail(failed_section_delete(first, moved,
                                        fmt::format("cannot inspect section artifact {}: {}",
                                                    shown(path), fsx::os_error(st.error()))));
    }
    // lstat reports links themselves; a link is refused rather than moved or followed.
    if (S_ISLNK(st->st_mode)) {
      return fail(failed_section_delete(
          first, moved,
          fmt::format("cannot move section artifact {} to the Trash: symbolic links are not "
                      "supported",
                      shown(path))));
    }
    auto landed = mover(path);
    if (!landed) return fail(failed_section_delete(first, moved, landed.error()));
    // The receipt gets the text form; moved keeps the real paths for rollback.
    receipt.artifacts.push_back({shown(path), shown(*landed)});
    moved.push_back({std::move(path), std::move(*landed)});
  }
  return receipt;
}

Status restore_section(const fs::path& root, const SectionDeleteReceipt& receipt) {
  auto lock = WORKSPACE_MUTATION_LOCK.lock(SECTION_LOCK_POISONED);
  if (!lock) return fail(lock.error());
  auto canonical = canonical_workspace_root(root);
  if (!canonical) return fail(canonical.error());
  auto box_dir = resolve_box_dir(*canonical, receipt.box_id);
  if (!box_dir) return fail(box_dir.error());

  if (!receipt.section.is_object() || !receipt.section.contains("id") ||
      !receipt.section.at("id").is_string()) {
    return fail("the receipt does not name a section");
  }
  const std::string& section_id = receipt.section.at("id").get_ref<const std::string&>();

  auto document = read_box_document(*box_dir);
  if (!document) return fail(document.error());
  std::vector<json::Value> sections = sections_of(*document);
  for (const auto& entry : sections) {
    // An id that is already listed counts as restored: success without touching files, so a
    // repeated restore does nothing.
    if (has_string_id(entry, section_id)) return {};
  }

  auto occupied = [](const std::string& original) {
    return fmt::format("cannot restore {} because a new artifact already occupies that path",
                       original);
  };
  // Each item to move is found in the Trash before any moves, and moved through the folders
  // opened then: a link on its way, even one put there after the caller's checks, is refused.
  std::vector<std::optional<trash::InTrash>> to_move;
  for (const auto& artifact : receipt.artifacts) {
    bool original = exists_following(fs::path(artifact.original));
    bool trashed = exists_following(fs::path(artifact.trashed));
    // Each artifact must be in exactly one place: at both paths is a conflict, and at neither
    // means its Trash copy is gone.
    if (original && trashed) return fail(occupied(artifact.original));
    if (!original && !trashed) {
      return fail("some files of this section are no longer in the Trash — it cannot be restored");
    }
    // An item already at its original path, for instance after an earlier restore that moved it
    // and then failed, needs no move; the empty slot keeps to_move aligned with receipt.artifacts.
    if (original) {
      to_move.emplace_back();
      continue;
    }
    auto item = trash::find_in_trash(fs::path(artifact.trashed));
    if (!item) {
      return fail(
          fmt::format("cannot restore {}: {}", artifact.original, fsx::os_error(item.error())));
    }
    to_move.emplace_back(std::move(*item));
  }
  for (std::size_t i = 0; i < receipt.artifacts.size(); ++i) {
    if (!to_move[i]) continue;
    const auto& artifact = receipt.artifacts[i];
    // Items moved before a failure here stay at their originals; a retry finds them there and
    // skips them.
    if (int err = trash::move_out(*to_move[i], fs::path(artifact.original)); err != 0) {
      if (err == EEXIST) return fail(occupied(artifact.original));
      return fail(fmt::format("cannot restore {}: {}", artifact.original, fsx::os_error(err)));
    }
  }

  // The old index is clamped to the current count: index 5 with 3 sections listed appends at
  // position 3.
  auto at = static_cast<std::ptrdiff_t>(
      std::min<std::uint64_t>(receipt.index, static_cast<std::uint64_t>(sections.size())));
  sections.insert(sections.begin() + at, receipt.section);
  (*document)["sections"] = json::Value(std::move(sections));
  restore_section_in_defaults(*document, section_id, receipt.default_keys);
  return write_box_document(*box_dir, *document);
}

Status delete_box_with(const fs::path& root, std::string_view box_id, const BoxMover& mover) {
  auto lock = WORKSPACE_MUTATION_LOCK.lock(BOX_LOCK_POISONED);
  if (!lock) return fail(lock.error());
  auto canonical = canonical_workspace_root(root);
  if (!canonical) return fail(canonical.error());
  auto box_dir = resolve_box_dir(*canonical, box_id);
  if (!box_dir) return fail(box_dir.error());

  // Only a direct child of the canonical root may be deleted.
  if (!box_dir->has_parent_path() || box_dir->parent_path() != *canonical) {
    return fail("box directory is outside the workspace");
  }
  auto st = fsx::lstat(*box_dir);
  if (!st) return fail(fmt::format("cannot inspect box directory: {}", fsx::os_error(st.error())));
  // A link is refused, so the mover never acts on the link or on its target.
  if (S_ISLNK(st->st_mode)) return fail("box directory is a symlink");

  if (auto moved = mover(*box_dir); !moved) return fail(moved.error());
  // The mover's success is checked against the disk: the path must be gone afterwards, with links
  // followed.
  if (exists_following(*box_dir)) return fail("box directory still exists after deletion");
  return {};
}

}  // namespace pelloria::workspace
