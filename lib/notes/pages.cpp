// Creating, saving, deleting and restoring note pages; each is one transaction under the notes
// lock.
#include <algorithm>

#include <fmt/format.h>

#include "base/fsx.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "notes/notes.hpp"
#include "section_file/section_file.hpp"

namespace pelloria::notes {

namespace {

using section_file::display;

// Holding the guard in the same value as the loaded entries keeps the lock held for as long as
// those entries are used. Destroying a Locked releases it.
struct Locked {
  NoteMutationGuard guard;
  NotesSectionRef section;
  std::vector<IndexEntry> entries;
};

// Takes the lock, then finds the section and loads its index.
Result<Locked> open_locked(const fs::path& root, std::string_view box_id,
                           std::string_view section_id, std::optional<std::string_view> page_id) {
  // The lock is taken before the page id is checked, so even a refused id waits for the lock.
  auto guard = mutation_lock(root);
  if (!guard) return fail(std::move(guard.error()));
  if (page_id && !uuid::is_uuid(*page_id))
    return fail(fmt::format("invalid note page id: {}", *page_id));
  auto section = resolve_notes_section(root, box_id, section_id);
  if (!section) return fail(std::move(section.error()));
  auto entries = load_index(*section);
  if (!entries) return fail(std::move(entries.error()));
  return Locked{std::move(*guard), std::move(*section), std::move(*entries)};
}

// Compares bytes exactly. Ids are stored without normalising, so an id that differs only in letter
// case does not match.
std::vector<IndexEntry>::iterator find_entry(std::vector<IndexEntry>& entries,
                                             std::string_view id) {
  return std::find_if(entries.begin(), entries.end(),
                      [&](const IndexEntry& e) { return e.id == id; });
}

// Writes a new page's body and puts it first in the index.
Status add_page_first(Locked& locked, const std::string& id, std::string_view body) {
  // The page file is written before the index names it, so the index never lists a page whose body
  // failed to write.
  if (auto ok = write_page_body(locked.section.section_dir, id, body); !ok) return ok;
  // New pages always go first, stamped with the current time.
  locked.entries.insert(locked.entries.begin(), {id, iso_now()});
  return write_index(locked.section, locked.entries);
}

// Rewrites an existing page's body and its time, keeping its position.
Status rewrite_page(Locked& locked, std::vector<IndexEntry>::iterator entry,
                    std::string_view body) {
  if (auto ok = write_page_body(locked.section.section_dir, entry->id, body); !ok) return ok;
  // The time changes only after the body write succeeds. The entry's position in the index stays
  // the same.
  entry->updated_at = iso_now();
  return write_index(locked.section, locked.entries);
}

}  // namespace

Result<NoteSectionSnapshot> create_note_page(const fs::path& root, std::string_view box_id,
                                             std::string_view section_id, std::string_view page_id,
                                             std::string_view body) {
  auto guard = mutation_lock(root);
  if (!guard) return fail(std::move(guard.error()));
  if (!uuid::is_uuid(page_id)) return fail(fmt::format("invalid note page id: {}", page_id));
  // The body is checked under the lock but before the section is resolved, so a refused body
  // touches no file.
  if (auto ok = validate_body(body); !ok) return fail(std::move(ok.error()));
  auto section = resolve_notes_section(root, box_id, section_id);
  if (!section) return fail(std::move(section.error()));
  auto entries = load_index(*section);
  if (!entries) return fail(std::move(entries.error()));
  Locked locked{std::move(*guard), std::move(*section), std::move(*entries)};

  // Calling this again with the same id is harmless. An existing page with the same body writes
  // nothing, a different body is rewritten in place, and a new id is added first.
  if (auto entry = find_entry(locked.entries, page_id); entry != locked.entries.end()) {
    auto stored = read_page_body(locked.section.section_dir, entry->id);
    if (!stored) return fail(std::move(stored.error()));
    if (*stored != body) {
      if (auto ok = rewrite_page(locked, entry, body); !ok) return fail(std::move(ok.error()));
    }
  } else if (auto ok = add_page_first(locked, std::string(page_id), body); !ok) {
    return fail(std::move(ok.error()));
  }
  return reload(locked.section);
}

Result<SaveNotePageResult> save_note_page_body(const fs::path& root, std::string_view box_id,
                                               std::string_view section_id,
                                               std::string_view page_id, std::string_view body,
                                               std::string_view expected_body) {
  // Only this entry point checks image references. save_note_page_body_as_is saves any body.
  if (auto ok = validate_body(body); !ok) return fail(std::move(ok.error()));
  return save_note_page_body_as_is(root, box_id, section_id, page_id, body, expected_body);
}

Result<SaveNotePageResult> save_note_page_body_as_is(const fs::path& root, std::string_view box_id,
                                                     std::string_view section_id,
                                                     std::string_view page_id,
                                                     std::string_view body,
                                                     std::string_view expected_body) {
  auto locked = open_locked(root, box_id, section_id, page_id);
  if (!locked) return fail(std::move(locked.error()));
  auto entry = find_entry(locked->entries, page_id);
  if (entry == locked->entries.end()) return fail(fmt::format("note page not found: {}", page_id));
  auto stored = read_page_body(locked->section.section_dir, entry->id);
  if (!stored) return fail(std::move(stored.error()));

  // An unchanged body writes nothing and keeps updatedAt. The snapshot is built from the entries
  // already loaded, and the page is reported as not forked.
  if (*stored == body) {
    auto snap = snapshot(locked->section, locked->entries);
    if (!snap) return fail(std::move(snap.error()));
    return SaveNotePageResult{std::move(*snap), std::string(page_id), false};
  }
  std::string target(page_id);
  bool forked = false;
  // Caller read "a", someone else then stored "b", and the caller now saves "c". The stored "b"
  // differs from the expected "a", so "c" goes into a new page with a fresh UUID placed first. The
  // page holding "b" is left untouched, and the new id is returned with forked set. If the stored
  // text already equals the new body, the branch above returns first and nothing forks.
  if (*stored != expected_body) {
    // Someone changed the page since the caller read it: keep their text, put ours beside it.
    target = uuid::new_v4();
    forked = true;
    if (auto ok = add_page_first(*locked, target, body); !ok) return fail(std::move(ok.error()));
  } else if (auto ok = rewrite_page(*locked, entry, body); !ok) {
    return fail(std::move(ok.error()));
  }
  auto snap = reload(locked->section);
  if (!snap) return fail(std::move(snap.error()));
  return SaveNotePageResult{std::move(*snap), std::move(target), forked};
}

Result<NoteDeleteResult> delete_note_page_with(const fs::path& root, std::string_view box_id,
                                               std::string_view section_id,
                                               std::string_view page_id,
                                               std::optional<std::string_view> expected_body,
                                               const PageRemover& remover) {
  auto locked = open_locked(root, box_id, section_id, page_id);
  if (!locked) return fail(std::move(locked.error()));
  auto entry = find_entry(locked->entries, page_id);
  if (entry == locked->entries.end()) return fail(fmt::format("note page not found: {}", page_id));
  // The 0-based position before removal, which the undo token carries so a restore can put the
  // page back in the same place.
  const auto position = static_cast<std::uint64_t>(entry - locked->entries.begin());
  const IndexEntry removed = *entry;
  const fs::path path = page_path(locked->section.section_dir, removed.id);

  // The body is read as raw bytes and must be valid UTF-8 before anything changes. The undo token
  // keeps it as text, and a rollback writes those same bytes back.
  auto bytes = fsx::read_file(path);
  if (!bytes)
    return fail(fmt::format("cannot read note page {} before delete: {}", display(path),
                            fsx::os_error(bytes.error())));
  if (!text::is_valid_utf8(*bytes))
    return fail(fmt::format("cannot read note page {} before delete: {}", display(path),
                            "stream did not contain valid UTF-8"));
  const std::string body = std::move(*bytes);
  // With no expected body, the check is skipped. A mismatch refuses before the index or the file
  // is touched.
  if (expected_body && *expected_body != body)
    return fail(
        fmt::format("note page {} changed since it was read; nothing was deleted", page_id));

  const std::vector<IndexEntry> before = locked->entries;
  // Put back byte for byte what the load left, not a re-encoding of it.
  const auto before_bytes = fsx::read_file(locked->section.index_path);
  auto put_index_back = [&]() -> Status {
    if (before_bytes)
      return section_file::atomic_write(section_file::NOTES, locked->section.index_path,
                                        *before_bytes);
    return write_index(locked->section, before);
  };
  std::vector<IndexEntry> after = before;
  after.erase(after.begin() + static_cast<std::ptrdiff_t>(position));
  // The index drops the page before the file is removed, so if the remover fails the index can be
  // put back.
  if (auto ok = write_index(locked->section, after); !ok) return fail(std::move(ok.error()));

  // When removal fails, the index is restored. If that restore also fails, both errors are
  // reported together.
  if (auto moved = remover(path); !moved) {
    if (auto back = put_index_back(); !back)
      return fail(fmt::format("cannot delete note page {}: {}; cannot restore index: {}",
                              display(path), moved.error(), back.error()));
    return fail(fmt::format("cannot delete note page {}: {}", display(path), moved.error()));
  }

  // If the reload after removal fails, the page body is written back first and the index is
  // restored only if that write succeeds. Any rollback error is added to the reload error.
  auto snap = reload(locked->section);
  if (!snap) {
    Status rolled = write_page_body(locked->section.section_dir, removed.id, body);
    if (rolled) rolled = put_index_back();
    if (!rolled)
      return fail(
          fmt::format("{}; cannot roll back deleted note page: {}", snap.error(), rolled.error()));
    return fail(std::move(snap.error()));
  }
  return NoteDeleteResult{std::move(*snap),
                          NoteDeleteUndoToken{removed.id, body, removed.updated_at, position}};
}

Result<NoteSectionSnapshot> restore_note_page(const fs::path& root, std::string_view box_id,
                                              std::string_view section_id,
                                              const NoteDeleteUndoToken& token) {
  auto locked = open_locked(root, box_id, section_id, token.page_id);
  if (!locked) return fail(std::move(locked.error()));
  // An id already in the index writes nothing and only reloads, so a repeated undo is a no-op.
  if (find_entry(locked->entries, token.page_id) == locked->entries.end()) {
    if (auto ok = write_page_body(locked->section.section_dir, token.page_id, token.body); !ok)
      return fail(std::move(ok.error()));
    // The position is clamped to the current length. For example, index 4 with 2 pages left
    // inserts at 2, the end.
    const auto at = std::min<std::uint64_t>(token.index, locked->entries.size());
    locked->entries.insert(locked->entries.begin() + static_cast<std::ptrdiff_t>(at),
                           {token.page_id, token.updated_at});
    // If the index cannot be written, the page file just written is removed. The result of that
    // removal is not checked, and the index write's error is returned.
    if (auto ok = write_index(locked->section, locked->entries); !ok) {
      section_file::remove_regular_file_if_present(
          page_path(locked->section.section_dir, token.page_id));
      return fail(std::move(ok.error()));
    }
  }
  return reload(locked->section);
}

Result<NoteSectionSnapshot> ensure_first_note_page(const fs::path& root, std::string_view box_id,
                                                   std::string_view section_id) {
  auto locked = open_locked(root, box_id, section_id, std::nullopt);
  if (!locked) return fail(std::move(locked.error()));
  // A section that already has pages is returned as loaded, with nothing written.
  if (!locked->entries.empty()) return snapshot(locked->section, locked->entries);
  // An empty section gets one page with a fresh UUID and an empty body.
  if (auto ok = add_page_first(*locked, uuid::new_v4(), ""); !ok)
    return fail(std::move(ok.error()));
  return reload(locked->section);
}

}  // namespace pelloria::notes
