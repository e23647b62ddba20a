#pragma once
// The notes store: one Markdown file per page in the section folder, the page order in
// pages.json, migration of legacy one-file notes, note images, and the page operations. Every
// changing operation runs under the notes lock (a process-wide mutex, then a flock on
// .pelloria-notes.lock in the workspace root) so that this process and the desktop app never
// interleave their changes of a section.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fsx.hpp"
#include "base/json.hpp"
#include "base/poison_mutex.hpp"
#include "base/result.hpp"

namespace pelloria::workspace {
struct RootListing;
}

namespace pelloria::notes {

namespace fs = std::filesystem;

inline constexpr std::string_view INDEX_FILE = "pages.json";
inline constexpr std::string_view IMAGES_DIR = ".images";
inline constexpr std::string_view RECEIPT_FILE = ".notes-migration.json";
inline constexpr std::string_view LOCK_FILE = ".pelloria-notes.lock";
// The page the read-only pass shows for legacy notes that are not migrated yet.
inline constexpr std::string_view LEGACY_PAGE_ID = "legacy";

// One element of pages.json.
struct IndexEntry {
  std::string id;          // as stored, never normalised
  std::string updated_at;  // "%Y-%m-%dT%H:%M:%SZ"; may be empty in memory
  bool operator==(const IndexEntry&) const = default;
};

struct NotePageReadout {
  std::string id;
  std::string body;
  std::string updated_at;
  bool operator==(const NotePageReadout&) const = default;
};

struct NotesReadout {
  std::vector<NotePageReadout> pages;
  bool legacy = false;  // the first page is the virtual page "legacy"
};

struct NotesSectionRef {
  fs::path section_dir;
  fs::path index_path;
  fs::path images_dir;
  fs::path legacy_path;
  fs::path legacy_images_dir;
  std::string legacy_image_prefix;  // section name + ".images/"
};

struct MigrationReceipt {
  std::string page_id;
};

struct NoteImage {
  std::string reference;  // the target as written
  std::string path;       // canonical path of the image file
  bool operator==(const NoteImage&) const = default;
};

struct NoteSectionSnapshot {
  std::vector<NotePageReadout> pages;
  std::vector<NoteImage> images;  // sorted by reference, each once
};

struct SaveNotePageResult {
  NoteSectionSnapshot snapshot;
  std::string page_id;  // the page holding the new text
  bool forked = false;
};

struct NoteDeleteUndoToken {
  std::string page_id;
  std::string body;
  std::string updated_at;
  std::uint64_t index = 0;  // 0-based position in the index at the time of the delete
  bool operator==(const NoteDeleteUndoToken&) const = default;
};

struct NoteDeleteResult {
  NoteSectionSnapshot snapshot;
  NoteDeleteUndoToken token;
};

// Moves or removes the page file at the given path; must not call back into this store.
using PageRemover = std::function<Status(const fs::path& page_path)>;

// --- Lock ------------------------------------------------------------------------------------

extern PoisonMutex NOTE_MUTATION_LOCK;

// Holds NOTE_MUTATION_LOCK and the flock on the lock file; ending it releases the mutex first.
class NoteMutationGuard {
 public:
  NoteMutationGuard(PoisonMutex::Guard mutex, fsx::Fd lock_file);
  NoteMutationGuard(NoteMutationGuard&&) noexcept = default;
  NoteMutationGuard& operator=(NoteMutationGuard&&) = delete;
  ~NoteMutationGuard();

 private:
  std::optional<PoisonMutex::Guard> mutex_;
  fsx::Fd lock_file_;
};

Result<NoteMutationGuard> mutation_lock(const fs::path& root);

// --- Layout, index, pages --------------------------------------------------------------------

Result<NotesSectionRef> resolve_notes_section(const fs::path& root, std::string_view box_id,
                                              std::string_view section_id,
                                              const workspace::RootListing* listing = nullptr);

// Inspects without following links; absent gives nothing, a regular file its bytes.
Result<std::optional<std::string>> read_regular_file(const fs::path& path, std::string_view label);

Result<std::vector<IndexEntry>> decode_index(std::string_view bytes, const fs::path& index_path);
std::string encode_index(const std::vector<IndexEntry>& entries);
Status write_index(const NotesSectionRef& section, const std::vector<IndexEntry>& entries);

fs::path page_path(const fs::path& section_dir, std::string_view page_id);
Result<std::string> read_page_body(const fs::path& section_dir, std::string_view page_id);
Status write_page_body(const fs::path& section_dir, std::string_view page_id,
                       std::string_view body);

Result<MigrationReceipt> decode_migration_receipt(std::string_view bytes);
std::string encode_migration_receipt(std::string_view page_id);
// The pinned page id, or nothing when there is no receipt.
Result<std::optional<std::string>> read_migration_receipt(const fs::path& receipt_path);

// Drops repeated and missing pages, refuses unsafe ones, adopts orphan page files; never writes.
Result<std::vector<IndexEntry>> heal(const fs::path& section_dir,
                                     const std::vector<IndexEntry>& entries);

struct ReadOnce {
  NotesReadout readout;
  bool index_existed = false;
};
Result<ReadOnce> read_notes_once(const NotesSectionRef& section);
// Takes no lock and never writes.
// With a listing of the root taken earlier in the same call, the root is not listed again.
Result<NotesReadout> read_section_notes_readonly(const fs::path& root, std::string_view box_id,
                                                 std::string_view section_id,
                                                 const workspace::RootListing* listing = nullptr);

std::string iso_now();

// --- Locked load and migration (the caller holds the guard) --------------------------------

Result<std::vector<IndexEntry>> load_index(const NotesSectionRef& section);
void move_legacy_images(const NotesSectionRef& section);

// --- Images and snapshots --------------------------------------------------------------------

std::vector<std::string> markdown_image_references(std::string_view body);
Status validate_body(std::string_view body);
std::vector<NoteImage> resolve_images(const NotesSectionRef& section,
                                      const std::vector<NotePageReadout>& pages);
Result<NoteSectionSnapshot> snapshot(const NotesSectionRef& section,
                                     const std::vector<IndexEntry>& entries);
Result<NoteSectionSnapshot> reload(const NotesSectionRef& section);
Result<NoteSectionSnapshot> load_section_notes(const fs::path& root, std::string_view box_id,
                                               std::string_view section_id);

// --- Page operations -------------------------------------------------------------------------

Result<NoteSectionSnapshot> create_note_page(const fs::path& root, std::string_view box_id,
                                             std::string_view section_id, std::string_view page_id,
                                             std::string_view body);
Result<SaveNotePageResult> save_note_page_body(const fs::path& root, std::string_view box_id,
                                               std::string_view section_id,
                                               std::string_view page_id, std::string_view body,
                                               std::string_view expected_body);
Result<SaveNotePageResult> save_note_page_body_as_is(const fs::path& root, std::string_view box_id,
                                                     std::string_view section_id,
                                                     std::string_view page_id,
                                                     std::string_view body,
                                                     std::string_view expected_body);
Result<NoteDeleteResult> delete_note_page_with(const fs::path& root, std::string_view box_id,
                                               std::string_view section_id,
                                               std::string_view page_id,
                                               std::optional<std::string_view> expected_body,
                                               const PageRemover& remover);
Result<NoteSectionSnapshot> restore_note_page(const fs::path& root, std::string_view box_id,
                                              std::string_view section_id,
                                              const NoteDeleteUndoToken& token);
Result<NoteSectionSnapshot> ensure_first_note_page(const fs::path& root, std::string_view box_id,
                                                   std::string_view section_id);

// JSON form of the undo token: {"pageId", "body", "updatedAt", "index"} in that order.
json::Node undo_token_node(const NoteDeleteUndoToken& token);
Result<NoteDeleteUndoToken> undo_token_from_node(const json::Node& node);

}  // namespace pelloria::notes
