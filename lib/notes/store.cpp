// Finding a notes section, the notes lock, page files, heal, the read-only read, and the locked
// load with the migration of legacy one-file notes.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/uuid.hpp"
#include "notes/notes.hpp"
#include "section_file/section_file.hpp"

namespace pelloria::notes {

// Process-wide poisonable mutex that mutation_lock takes before the workspace lock file, so
// threads of this process queue here rather than on flock; the NoteMutationGuard holds it for the
// guard's lifetime.
PoisonMutex NOTE_MUTATION_LOCK;

namespace {

using section_file::display;

// The decoder's account of the first bad sequence.
std::string utf8_problem(std::string_view bytes) {
  // Walks the bytes as UTF-8 and describes the first bad spot. The reported length counts the
  // bytes accepted before the bad one. Example: "a\xC3(" gives lead 0xC3 at index 1 with len 2,
  // then '(' fails the first continuation check at k=1, so the result is "invalid utf-8 sequence
  // of 1 bytes from index 1".
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    // The first continuation byte gets narrower bounds after some lead bytes, which rejects
    // overlong forms, surrogates and code points above U+10FFFF, as UTF-8 requires.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    }
    for (std::size_t k = 1; k < len; ++k) {
      if (i + k >= n) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
      if (!ok) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
    }
    i += len;
  }
  // Reached only when the whole input decodes, so callers are expected to pass bytes that already
  // failed text::is_valid_utf8.
  return "invalid utf-8";
}

constexpr std::string_view NOT_UTF8 = "stream did not contain valid UTF-8";

// Whitespace-only legacy notes count as empty: they are neither migrated nor shown as a page.
bool blank(std::string_view valid) {
  return text::trim(valid).empty();
}

fs::path receipt_path(const NotesSectionRef& section) {
  return section.section_dir / std::string(RECEIPT_FILE);
}

// A receipt pins the page id chosen for a migration before the page is written, so a retried
// migration reuses that id instead of making a second page. Anything but a UUID is refused, so
// only a UUID ever becomes a page file name.
Result<std::optional<std::string>> pinned_id_from(std::string_view bytes, const fs::path& path) {
  auto receipt = decode_migration_receipt(bytes);
  if (!receipt)
    return fail(
        fmt::format("invalid notes migration receipt {}: {}", display(path), receipt.error()));
  if (!uuid::is_uuid(receipt->page_id))
    return fail(fmt::format("invalid note page id: {}", receipt->page_id));
  return std::optional<std::string>(std::move(receipt->page_id));
}

// Read of pages.json for the locked load (a regular file only); absent gives nothing.
Result<std::optional<std::string>> read_index_locked(const NotesSectionRef& section) {
  auto bytes = fsx::read_file(section.index_path);
  if (!bytes) {
    if (bytes.error() == ENOENT) return std::optional<std::string>();
    return fail(fmt::format("cannot read note index {}: {}", display(section.index_path),
                            fsx::os_error(bytes.error())));
  }
  return std::optional<std::string>(std::move(*bytes));
}

Status migrate_legacy_section(const NotesSectionRef& section, const std::string& legacy_text,
                              const std::optional<std::string>& pinned) {
  // Steps run in a fixed order so that a stop at any point can be resumed: receipt, then page
  // body, then read-back check, then images, then index, then removal of the legacy file and
  // finally of the receipt.
  if (auto ok = section_file::ensure_directory(section.section_dir, true); !ok) return ok;
  std::string page_id;
  if (pinned) {
    page_id = *pinned;
  } else {
    // A fresh id is written to the receipt before the page exists. If the process stops after the
    // page write, the next load finds the receipt and overwrites that same page.
    page_id = uuid::new_v4();
    if (auto ok = section_file::atomic_write(section_file::NOTES, receipt_path(section),
                                             encode_migration_receipt(page_id));
        !ok)
      return ok;
  }
  if (auto ok = write_page_body(section.section_dir, page_id, legacy_text); !ok) return ok;
  auto written = read_page_body(section.section_dir, page_id);
  if (!written) return fail(std::move(written.error()));
  // The index is written only after the stored body matches the legacy text byte for byte, so a
  // page that did not round-trip never becomes indexed.
  if (*written != legacy_text) return fail("notes migration could not verify the new page body");
  // Failures here are ignored; images that cannot be moved stay in the legacy folder, and
  // migration carries on.
  move_legacy_images(section);
  // Once the index exists, later loads skip migration even if the legacy file or the receipt below
  // could not be removed.
  if (auto ok = write_index(section, {{page_id, iso_now()}}); !ok) return ok;
  section_file::remove_regular_file_if_present(section.legacy_path);
  section_file::remove_regular_file_if_present(receipt_path(section));
  return {};
}

}  // namespace

// --- Lock ------------------------------------------------------------------------------------

NoteMutationGuard::NoteMutationGuard(PoisonMutex::Guard mutex, fsx::Fd lock_file)
    : mutex_(std::move(mutex)), lock_file_(std::move(lock_file)) {}

// Drops the in-process mutex first, then unlocks and closes the lock file; a guard whose file was
// moved from holds no descriptor and skips the unlock.
NoteMutationGuard::~NoteMutationGuard() {
  mutex_.reset();
  if (lock_file_) {
    (void)::flock(lock_file_.get(), LOCK_UN);
    (void)lock_file_.close();
  }
}

// Takes the in-process mutex, then an exclusive flock on the lock file in the canonical workspace
// root, and returns both as one guard.
Result<NoteMutationGuard> mutation_lock(const fs::path& root) {
  auto mutex = NOTE_MUTATION_LOCK.lock("note mutation lock is poisoned");
  if (!mutex) return fail(std::move(mutex.error()));
  auto canonical = section_file::canonical_directory(root, "workspace");
  if (!canonical) return fail(std::move(canonical.error()));
  const fs::path lock_path = *canonical / std::string(LOCK_FILE);
  for (;;) {
    // Only a regular file: a planted link must not make this process create or lock a file
    // elsewhere, and a planted FIFO or device must not hold up a write that holds the write lock.
    auto file = fsx::open_regular(lock_path, O_RDWR | O_CREAT, 0666);
    if (!file)
      return fail(fmt::format("cannot open notes workspace lock {}: {}", display(lock_path),
                              fsx::os_error(file.error())));
    // flock blocks until granted; an interrupting signal just restarts the wait.
    while (::flock(file->get(), LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("cannot lock notes workspace {}: {}", display(lock_path),
                              fsx::os_error(errno)));
    }
    // A lock file deleted or replaced while this process waited keeps nobody out: lock the file
    // the path names now instead.
    auto same = fsx::names_open_file(lock_path, file->get());
    if (!same)
      return fail(fmt::format("cannot lock notes workspace {}: {}", display(lock_path),
                              fsx::os_error(same.error())));
    // If the path no longer names the locked file, that file is dropped and the loop opens and
    // locks whatever the path names now.
    if (*same) return NoteMutationGuard(std::move(*mutex), std::move(*file));
  }
}

// --- Layout ----------------------------------------------------------------------------------

Result<NotesSectionRef> resolve_notes_section(const fs::path& root, std::string_view box_id,
                                              std::string_view section_id,
                                              const workspace::RootListing* listing) {
  // Layout: the section folder is box_dir/name and holds the index and images. The legacy files
  // sit beside it, so name "Ideas" gives "Ideas.md", "Ideas.images" and the prefix
  // "Ideas.images/".
  auto location =
      section_file::resolve_section(section_file::NOTES, root, box_id, section_id, listing);
  if (!location) return fail(std::move(location.error()));
  NotesSectionRef section;
  section.section_dir = location->box_dir / location->name;
  // The section folder may be absent, as sections are created lazily, but if present it must be a
  // real directory and not a link.
  if (auto ok = section_file::validate_optional_directory(section.section_dir, "notes section");
      !ok)
    return fail(std::move(ok.error()));
  section.index_path = section.section_dir / std::string(INDEX_FILE);
  section.images_dir = section.section_dir / std::string(IMAGES_DIR);
  section.legacy_path = location->box_dir / (location->name + ".md");
  section.legacy_images_dir = location->box_dir / (location->name + ".images");
  section.legacy_image_prefix = location->name + ".images/";
  return section;
}

Result<std::optional<std::string>> read_regular_file(const fs::path& path, std::string_view label) {
  // Uses lstat, so a link is reported as not regular rather than followed. ENOENT is accepted at
  // both steps because the file can vanish between the check and the read.
  auto st = fsx::lstat(path);
  if (!st) {
    if (st.error() == ENOENT) return std::optional<std::string>();
    return fail(
        fmt::format("cannot inspect {} {}: {}", label, display(path), fsx::os_error(st.error())));
  }
  if (!S_ISREG(st->st_mode))
    return fail(fmt::format("{} is not a regular file: {}", label, display(path)));
  auto bytes = fsx::read_file(path);
  if (!bytes) {
    if (bytes.error() == ENOENT) return std::optional<std::string>();
    return fail(
        fmt::format("cannot read {} {}: {}", label, display(path), fsx::os_error(bytes.error())));
  }
  return std::optional<std::string>(std::move(*bytes));
}

Status write_index(const NotesSectionRef& section, const std::vector<IndexEntry>& entries) {
  if (auto ok = section_file::ensure_directory(section.section_dir, true); !ok) return ok;
  return section_file::atomic_write(section_file::NOTES, section.index_path, encode_index(entries));
}

fs::path page_path(const fs::path& section_dir, std::string_view page_id) {
  return section_dir / (std::string(page_id) + ".md");
}

// A missing page reads as an empty body, not an error; only a read failure or bytes that are not
// UTF-8 fail.
Result<std::string> read_page_body(const fs::path& section_dir, std::string_view page_id) {
  const fs::path path = page_path(section_dir, page_id);
  auto bytes = fsx::read_file(path);
  if (!bytes) {
    if (bytes.error() == ENOENT) return std::string();
    return fail(
        fmt::format("cannot read note page {}: {}", display(path), fsx::os_error(bytes.error())));
  }
  if (!text::is_valid_utf8(*bytes))
    return fail(
        fmt::format("note page is not valid UTF-8 {}: {}", display(path), utf8_problem(*bytes)));
  return std::move(*bytes);
}

Status write_page_body(const fs::path& section_dir, std::string_view page_id,
                       std::string_view body) {
  if (auto ok = section_file::ensure_directory(section_dir, true); !ok) return ok;
  return section_file::atomic_write(section_file::NOTES, page_path(section_dir, page_id), body);
}

Result<std::optional<std::string>> read_migration_receipt(const fs::path& path) {
  auto bytes = fsx::read_file(path);
  if (!bytes) {
    if (bytes.error() == ENOENT) return std::optional<std::string>();
    return fail(fmt::format("cannot read notes migration receipt {}: {}", display(path),
                            fsx::os_error(bytes.error())));
  }
  return pinned_id_from(*bytes, path);
}

// --- Heal and the read-only read -------------------------------------------------------------

Result<std::vector<IndexEntry>> heal(const fs::path& section_dir,
                                     const std::vector<IndexEntry>& entries) {
  // Keeps the first entry for each id and drops entries whose page file is gone. It fails on a
  // page that is not a regular file and stamps entries that lack a time. It then appends unindexed
  // UUID-named .md files.
  std::set<std::string> seen;
  std::vector<IndexEntry> kept;
  for (const auto& entry : entries) {
    if (seen.contains(entry.id)) continue;
    const fs::path path = page_path(section_dir, entry.id);
    auto st = fsx::lstat(path);
    if (!st) {
      // An entry whose page is missing is dropped silently, and its id is not marked seen, so a
      // later duplicate is checked again.
      if (st.error() == ENOENT) continue;
      return fail(
          fmt::format("cannot inspect note page {}: {}", display(path), fsx::os_error(st.error())));
    }
    if (!S_ISREG(st->st_mode))
      return fail(fmt::format("note page is not a safe regular file: {}", display(path)));
    seen.insert(entry.id);
    kept.push_back(entry);
    if (kept.back().updated_at.empty()) kept.back().updated_at = iso_now();
  }

  auto listing = fsx::list_dir(section_dir);
  if (!listing) {
    // No section folder means no orphan pages to add.
    if (listing.error() == ENOENT) return kept;
    return fail(fmt::format("cannot inspect note section: {}", fsx::os_error(listing.error())));
  }
  std::vector<std::string> orphans;
  for (const auto& dir_entry : *listing) {
    std::string name = text::lossy(dir_entry.name);
    if (name.size() < 3 || !name.ends_with(".md")) continue;
    std::string id = name.substr(0, name.size() - 3);
    if (!uuid::is_uuid(id) || seen.contains(id)) continue;
    // Only plain files are adopted; a link or folder named like a page is ignored.
    if (dir_entry.type != fsx::EntryType::file) continue;
    orphans.push_back(std::move(id));
  }
  if (!orphans.empty()) {
    // Sorting makes the order of adopted pages stable. Example: index [A, A, B] with B.md missing
    // and C.md, D.md on disk yields [A, C, D], with C and D sharing one timestamp.
    std::sort(orphans.begin(), orphans.end());
    const std::string now = iso_now();
    for (auto& id : orphans)
      kept.push_back({std::move(id), now});
  }
  return kept;
}

Result<ReadOnce> read_notes_once(const NotesSectionRef& section) {
  ReadOnce once;
  auto index_bytes = read_regular_file(section.index_path, "note index");
  if (!index_bytes) return fail(std::move(index_bytes.error()));
  std::vector<IndexEntry> decoded;
  if (*index_bytes) {
    once.index_existed = true;
    auto entries = decode_index(**index_bytes, section.index_path);
    if (!entries) return fail(std::move(entries.error()));
    decoded = std::move(*entries);
  }
  auto healed = heal(section.section_dir, decoded);
  if (!healed) return fail(std::move(healed.error()));
  for (const auto& entry : *healed) {
    auto body = read_page_body(section.section_dir, entry.id);
    if (!body) return fail(std::move(body.error()));
    // Times come from the stored index, not from heal, so in this read-only pass adopted pages and
    // entries without a stored time report an empty time.
    auto stored = std::find_if(decoded.begin(), decoded.end(),
                               [&](const IndexEntry& e) { return e.id == entry.id; });
    once.readout.pages.push_back(
        {entry.id, std::move(*body), stored == decoded.end() ? std::string() : stored->updated_at});
  }
  // An existing index means migration has already happened or is not needed, so legacy notes are
  // not consulted.
  if (once.index_existed) return once;

  auto legacy = read_regular_file(section.legacy_path, "legacy notes");
  if (!legacy) return fail(std::move(legacy.error()));
  if (!*legacy) return once;
  if (!text::is_valid_utf8(**legacy))
    return fail(fmt::format("legacy notes are not valid UTF-8 {}: {}", display(section.legacy_path),
                            utf8_problem(**legacy)));
  if (blank(**legacy)) return once;
  const fs::path receipt = receipt_path(section);
  auto receipt_bytes = read_regular_file(receipt, "notes migration receipt");
  if (!receipt_bytes) return fail(std::move(receipt_bytes.error()));
  // A receipt whose page is already among the healed pages means a migration wrote that page but
  // has not finished. Showing the legacy text too would list the same notes twice.
  if (*receipt_bytes) {
    auto pinned = pinned_id_from(**receipt_bytes, receipt);
    if (!pinned) return fail(std::move(pinned.error()));
    const auto& pages = once.readout.pages;
    if (std::any_of(pages.begin(), pages.end(),
                    [&](const NotePageReadout& p) { return p.id == **pinned; }))
      return once;
  }
  // The legacy text is shown first, under the fixed legacy id, with no time, and the readout is
  // flagged as legacy.
  once.readout.pages.insert(once.readout.pages.begin(),
                            {std::string(LEGACY_PAGE_ID), std::move(**legacy), ""});
  once.readout.legacy = true;
  return once;
}

Result<NotesReadout> read_section_notes_readonly(const fs::path& root, std::string_view box_id,
                                                 std::string_view section_id,
                                                 const workspace::RootListing* listing) {
  auto section = resolve_notes_section(root, box_id, section_id, listing);
  if (!section) return fail(std::move(section.error()));
  auto first = read_notes_once(*section);
  if (!first) return fail(std::move(first.error()));
  // With an index, one pass is enough; only a pass that found no index can have raced with a
  // migration.
  if (first->index_existed) return std::move(first->readout);
  // A migration may have finished while this pass read the legacy file.
  auto index_now = read_regular_file(section->index_path, "note index");
  if (!index_now) return fail(std::move(index_now.error()));
  if (!*index_now) return std::move(first->readout);
  auto second = read_notes_once(*section);
  if (!second) return fail(std::move(second.error()));
  return std::move(second->readout);
}

// --- Locked load -----------------------------------------------------------------------------

void move_legacy_images(const NotesSectionRef& section) {
  // Images move only when the legacy folder is a real directory and nothing, of any kind, exists
  // at the new images path; the no-replace rename keeps anything created in between, and its
  // failure is ignored.
  if (!fsx::is_real_dir(section.legacy_images_dir)) return;
  if (fsx::lstat(section.images_dir)) return;
  (void)fsx::rename_noreplace(section.legacy_images_dir, section.images_dir);
}

// Loads the index, migrating legacy notes first when there is none, and then heals it. Because it
// writes files, it belongs to the locked load rather than the read-only read.
Result<std::vector<IndexEntry>> load_index(const NotesSectionRef& section) {
  auto index_bytes = read_index_locked(section);
  if (!index_bytes) return fail(std::move(index_bytes.error()));
  if (!*index_bytes) {
    // Legacy notes are read without following a link, so that no file outside the section can
    // be copied into a page.
    auto legacy = read_regular_file(section.legacy_path, "legacy notes");
    if (!legacy) return fail(std::move(legacy.error()));
    if (*legacy && !text::is_valid_utf8(**legacy))
      return fail(
          fmt::format("cannot read legacy notes {}: {}", display(section.legacy_path), NOT_UTF8));
    // The receipt is read even when there is no legacy text to migrate, so that a receipt left
    // behind can be cleared below.
    auto pinned = read_migration_receipt(receipt_path(section));
    if (!pinned) return fail(std::move(pinned.error()));
    if (*legacy && !blank(**legacy)) {
      if (auto ok = migrate_legacy_section(section, **legacy, *pinned); !ok)
        return fail(std::move(ok.error()));
    } else if (*pinned) {
      section_file::remove_regular_file_if_present(receipt_path(section));
    }
    // The index is read again because a successful migration has just written it; without
    // migration it is still absent and decodes to no entries.
    index_bytes = read_index_locked(section);
    if (!index_bytes) return fail(std::move(index_bytes.error()));
  }
  std::vector<IndexEntry> decoded;
  if (*index_bytes) {
    auto entries = decode_index(**index_bytes, section.index_path);
    if (!entries) return fail(std::move(entries.error()));
    decoded = std::move(*entries);
  }
  auto healed = heal(section.section_dir, decoded);
  if (!healed) return fail(std::move(healed.error()));
  // The index is rewritten only when heal changed something, so a clean load writes nothing.
  if (*healed != decoded) {
    if (auto ok = write_index(section, *healed); !ok) return fail(std::move(ok.error()));
  }
  return healed;
}

}  // namespace pelloria::notes
