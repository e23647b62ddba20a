#pragma once
// The undo journal: one JSON file per undoable agent change in .pelloria/undo, kept 30 days, so
// that a later call or another server process can bring the change back. Writing operations
// expect the caller to hold the workspace write lock; list and load read without it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_write/agent_write.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"

namespace pelloria::undo {

namespace fs = std::filesystem;

// How long entries are shown (by their time) and kept (by their file's modification time).
inline constexpr std::int64_t MAX_AGE_US = 2'592'000'000'000;
inline constexpr std::int64_t MAX_AGE_SECONDS = 2'592'000;
inline constexpr int MAX_AGE_DAYS = 30;
// Entry files kept by the clean-up before a new one is written.
inline constexpr std::size_t MAX_ENTRIES = 2000;
// A clock file further ahead of now than this is taken for damage, not for a fast clock.
inline constexpr std::int64_t CLOCK_AHEAD_LIMIT_US = 86'400'000'000;

// Nesting limit of the entry reader: the entry wraps the undo record in one level of its own.
inline constexpr int ENTRY_MAX_DEPTH = agent_write::UNDO_RECORD_MAX_DEPTH + 1;

// One journal step; written with its keys in this order.
struct Entry {
  std::string id;                            // "id"
  std::int64_t at_us = 0;                    // "atUs": microseconds since 1970 UTC
  std::string client;                        // "client": the agent's client name, maybe empty
  std::string summary;                       // "summary": one line saying what changed
  std::string box_name;                      // "boxName"
  std::optional<std::int64_t> undone_at_us;  // "undoneAtUs": absent until undone
  agent_write::Undo undo;                    // "undo": the engine's record, nested
};

// "u" and 8 lowercase hexadecimal digits.
bool valid_id(std::string_view text);

// Makes .pelloria/undo as real folders (never through a link); fails with
// "the undo journal cannot be saved ({})".
Status prepare(const fs::path& root);

// Prunes, takes the next journal time and a free id, and writes the entry; returns its id.
// REQUIRES: the workspace write lock.
Result<std::string> record(const fs::path& root, std::string_view client, std::string summary,
                           std::string_view box_name, agent_write::Undo undo,
                           const clock::Now& now = clock::system_now);

// Replaces the entry file of entry.id atomically; the folder must exist.
// REQUIRES: the workspace write lock.
Status write(const fs::path& root, const Entry& entry);

// The entry of this id when it is readable, names this id and is at most 30 days old.
std::optional<Entry> load(const fs::path& root, std::string_view id,
                          const clock::Now& now = clock::system_now);

// Readable entries of the last 30 days, newest first (undone ones included).
std::vector<Entry> list(const fs::path& root, const clock::Now& now = clock::system_now);

// The entry file's exact bytes and its strict reader.
std::string encode(const Entry& entry);
Result<Entry> decode(std::string_view text);

// Microseconds since 1970 UTC, rounded down.
std::int64_t unix_micros(clock::SystemTime t);

}  // namespace pelloria::undo
