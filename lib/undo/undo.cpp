// The undo journal's files: the entry format, the folder opened through descriptors, the
// clean-up, the strictly increasing clock and the atomic entry writes.
#include "undo/undo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "base/fsx.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"

namespace pelloria::undo {

namespace {

constexpr std::string_view CLOCK_FILE = ".clock";
constexpr std::string_view ENTRY_SUFFIX = ".json";

std::string entry_name(std::string_view id) {
  return std::string(id) + std::string(ENTRY_SUFFIX);
}

std::string temp_name(std::string_view id) {
  return "." + entry_name(id) + ".tmp";
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

bool recent(const Entry& entry, std::int64_t now_us) {
  return saturating_sub(now_us, entry.at_us) <= MAX_AGE_US;
}

struct FolderError {
  int err;
  fs::path where;
};

// The journal folder, opened step by step from the root so that a link at ".pelloria" or at
// "undo" is never followed: the clean-up deletes files by age whatever their names, and through
// a link it would reach the person's own files.
std::expected<fsx::Fd, FolderError> open_journal(const fs::path& root, bool create) {
  auto root_fd = fsx::open(root, O_PATH | O_DIRECTORY);
  if (!root_fd) return std::unexpected(FolderError{root_fd.error(), root});
  auto hidden = fsx::open_dir_at(root_fd->get(), ".pelloria", create);
  if (!hidden) return std::unexpected(FolderError{hidden.error(), root / ".pelloria"});
  auto dir = fsx::open_dir_at(hidden->get(), "undo", create);
  if (!dir) return std::unexpected(FolderError{dir.error(), root / ".pelloria" / "undo"});
  return std::move(*dir);
}

std::string describe(const FolderError& e) {
  if (e.err == ENOTDIR) {
    return fmt::format("{} is not a folder (the journal never follows a symbolic link)",
                       text::lossy(e.where.native()));
  }
  return fsx::os_error(e.err);
}

Result<fsx::Fd> prepared_journal(const fs::path& root) {
  auto dir = open_journal(root, true);
  if (!dir)
    return fail(fmt::format("the undo journal cannot be saved ({})", describe(dir.error())));
  return std::move(*dir);
}

std::optional<Entry> read_entry(int dir, const std::string& name) {
  auto bytes = fsx::read_file_at(dir, name);
  if (!bytes) return std::nullopt;
  auto entry = decode(*bytes);
  if (!entry) return std::nullopt;
  return std::move(*entry);
}

std::chrono::system_clock::time_point mtime_of(const struct stat& st) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// Deletes files older than 30 days by modification time, then the oldest entry files beyond
// 2000, so that with the new entry at most 2001 remain. Every failure is ignored.
void prune(int dir, clock::SystemTime now) {
  auto listing = fsx::list_dir_at(dir);
  if (!listing) return;
  struct Candidate {
    clock::SystemTime mtime;
    std::string name;
  };
  std::vector<Candidate> candidates;
  const auto limit = std::chrono::seconds(MAX_AGE_SECONDS);
  for (const auto& item : *listing) {
    if (item.name == CLOCK_FILE) continue;
    struct stat st {};
    if (::fstatat(dir, item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const auto mtime = mtime_of(st);
    const auto age = mtime > now ? clock::SystemTime::duration::zero() : now - mtime;
    if (age > limit) {
      (void)::unlinkat(dir, item.name.c_str(), 0);
      continue;
    }
    const std::string name = text::lossy(item.name);
    if (name.size() >= ENTRY_SUFFIX.size() && name.ends_with(ENTRY_SUFFIX) &&
        valid_id(std::string_view(name).substr(0, name.size() - ENTRY_SUFFIX.size()))) {
      candidates.push_back({mtime, item.name});
    }
  }
  if (candidates.size() <= MAX_ENTRIES) return;
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.mtime > b.mtime; });
  for (std::size_t i = MAX_ENTRIES; i < candidates.size(); ++i) {
    (void)::unlinkat(dir, candidates[i].name.c_str(), 0);
  }
}

// A signed decimal: an optional sign and digits only, after trimming white space.
std::optional<std::int64_t> parse_clock(std::string_view bytes) {
  if (!text::is_valid_utf8(bytes)) return std::nullopt;
  std::string_view digits = text::trim(bytes);
  std::string number;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    if (digits[0] == '-') number = "-";
    digits.remove_prefix(1);
  }
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  number += digits;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

// The next journal time: now, but always past the latest recorded one. A clock file more than a
// day ahead is not trusted, so one bad value cannot pin every later entry to one time.
std::int64_t next_time(int dir, std::int64_t now_us) {
  std::int64_t at = now_us;
  if (auto bytes = fsx::read_file_at(dir, std::string(CLOCK_FILE))) {
    auto latest = parse_clock(*bytes);
    if (latest && *latest <= saturating_add(now_us, CLOCK_AHEAD_LIMIT_US)) {
      at = std::max(at, saturating_add(*latest, 1));
    }
  }
  // A plain rewrite, and only of a regular file: a link is not followed and a FIFO is not waited
  // on (this runs under the write lock), so anything else there just goes unwritten.
  if (auto file =
          fsx::open_regular_at(dir, std::string(CLOCK_FILE), O_WRONLY | O_CREAT | O_TRUNC, 0666)) {
    (void)fsx::write_all(file->get(), std::to_string(at));
  }
  return at;
}

std::string free_id(int dir) {
  for (;;) {
    std::string digits = uuid::new_v4().substr(0, 8);
    std::string id = "u" + digits;
    struct stat st {};
    if (::fstatat(dir, entry_name(id).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return id;
  }
}

Status write_in(int dir, const Entry& entry) {
  const std::string bytes = encode(entry);
  // A new file, never what stands at the name: through a planted link the write would land
  // elsewhere, and the open of a planted FIFO would wait, under the write lock, for a reader that
  // never comes. A name that is taken (also by a file a crash left) gives way to a fresh one.
  auto file = fsx::create_new_at(dir, temp_name(entry.id), 0666);
  if (!file) {
    return fail(fmt::format("cannot write the undo record: {}", fsx::os_error(file.error())));
  }
  const auto failed = [&](std::string_view what, int err) -> Status {
    (void)::unlinkat(dir, file->name.c_str(), 0);
    return fail(fmt::format("{}: {}", what, fsx::os_error(err)));
  };
  if (int err = fsx::write_all(file->fd.get(), bytes); err != 0) {
    return failed("cannot write the undo record", err);
  }
  if (int err = fsx::full_sync(file->fd.get()); err != 0) {
    return failed("cannot write the undo record", err);
  }
  if (int err = file->fd.close(); err != 0) return failed("cannot write the undo record", err);
  if (::renameat(dir, file->name.c_str(), dir, entry_name(entry.id).c_str()) != 0) {
    return failed("cannot save the undo record", errno);
  }
  return {};
}

constexpr std::array<json::Field, 7> ENTRY_FIELDS{
    {{"id"}, {"atUs"}, {"client"}, {"summary"}, {"boxName"}, {"undoneAtUs", false}, {"undo"}}};

}  // namespace

bool valid_id(std::string_view text) {
  if (text.size() != 9 || text[0] != 'u') return false;
  return std::all_of(text.begin() + 1, text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::int64_t unix_micros(clock::SystemTime t) {
  const std::int64_t nanos = clock::unix_nanos(t);
  // Rounded down, so that an instant just before 1970 is not taken for 1970 itself.
  return nanos / 1000 - (nanos % 1000 < 0 ? 1 : 0);
}

std::string encode(const Entry& entry) {
  std::string out = "{\n  \"id\": ";
  json::write_string(out, entry.id);
  out += ",\n  \"atUs\": " + std::to_string(entry.at_us);
  out += ",\n  \"client\": ";
  json::write_string(out, entry.client);
  out += ",\n  \"summary\": ";
  json::write_string(out, entry.summary);
  out += ",\n  \"boxName\": ";
  json::write_string(out, entry.box_name);
  if (entry.undone_at_us) out += ",\n  \"undoneAtUs\": " + std::to_string(*entry.undone_at_us);
  out += ",\n  \"undo\": ";
  entry.undo.serialize(out, 1);
  out += "\n}";
  return out;
}

Result<Entry> decode(std::string_view text) {
  auto node = json::parse_node(text, ENTRY_MAX_DEPTH);
  if (!node) return fail(node.error());
  if (!node->is_object()) return fail(json::invalid_type(*node, "struct Entry"));
  Entry entry;
  auto read = json::read_record(*node, "Entry", ENTRY_FIELDS,
                                [&](std::size_t index, const json::Node& value) -> Status {
                                  switch (index) {
                                    case 0:
                                    case 2:
                                    case 3:
                                    case 4: {
                                      auto s = json::read_string(value);
                                      if (!s) return fail(s.error());
                                      std::string* slots[] = {&entry.id, nullptr, &entry.client,
                                                              &entry.summary, &entry.box_name};
                                      *slots[index] = std::move(*s);
                                      return {};
                                    }
                                    case 1:
                                    case 5: {
                                      if (index == 5 && value.is_null()) return {};
                                      auto n = json::read_i64(value);
                                      if (!n) return fail(n.error());
                                      if (index == 1) {
                                        entry.at_us = *n;
                                      } else {
                                        entry.undone_at_us = *n;
                                      }
                                      return {};
                                    }
                                    default: {
                                      auto undo = agent_write::Undo::deserialize(value);
                                      if (!undo) return fail(undo.error());
                                      entry.undo = std::move(*undo);
                                      return {};
                                    }
                                  }
                                });
  if (!read) return fail(read.error());
  return entry;
}

Status prepare(const fs::path& root) {
  auto dir = prepared_journal(root);
  if (!dir) return fail(dir.error());
  return {};
}

Result<std::string> record(const fs::path& root, std::string_view client, std::string summary,
                           std::string_view box_name, agent_write::Undo undo,
                           const clock::Now& now) {
  auto dir = prepared_journal(root);
  if (!dir) return fail(dir.error());
  const clock::SystemTime at = now();
  prune(dir->get(), at);
  Entry entry;
  entry.at_us = next_time(dir->get(), unix_micros(at));
  entry.id = free_id(dir->get());
  entry.client = std::string(client);
  entry.summary = std::move(summary);
  entry.box_name = std::string(box_name);
  entry.undo = std::move(undo);
  if (auto written = write_in(dir->get(), entry); !written) return fail(written.error());
  return entry.id;
}

Status write(const fs::path& root, const Entry& entry) {
  // Checked before the id becomes part of any name.
  if (!valid_id(entry.id)) {
    return fail(fmt::format("cannot write the undo record: \"{}\" is not an undo id",
                            text::lossy(entry.id)));
  }
  auto dir = open_journal(root, false);
  if (!dir) {
    return fail(fmt::format("cannot write the undo record: {}", describe(dir.error())));
  }
  return write_in(dir->get(), entry);
}

std::optional<Entry> load(const fs::path& root, std::string_view id, const clock::Now& now) {
  if (!valid_id(id)) return std::nullopt;
  auto dir = open_journal(root, false);
  if (!dir) return std::nullopt;
  auto entry = read_entry(dir->get(), entry_name(id));
  if (!entry || entry->id != id || !recent(*entry, unix_micros(now()))) return std::nullopt;
  return entry;
}

std::vector<Entry> list(const fs::path& root, const clock::Now& now) {
  const std::int64_t now_us = unix_micros(now());
  std::vector<Entry> entries;
  auto dir = open_journal(root, false);
  if (!dir) return entries;
  auto listing = fsx::list_dir_at(dir->get());
  if (!listing) return entries;
  for (const auto& item : *listing) {
    const std::string_view name = item.name;
    if (!name.ends_with(ENTRY_SUFFIX)) continue;
    const std::string_view stem = name.substr(0, name.size() - ENTRY_SUFFIX.size());
    if (!valid_id(stem)) continue;
    auto entry = read_entry(dir->get(), item.name);
    if (entry && recent(*entry, now_us)) entries.push_back(std::move(*entry));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.at_us > b.at_us; });
  return entries;
}

}  // namespace pelloria::undo
