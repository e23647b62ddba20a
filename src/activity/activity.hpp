#pragma once
// This process's activity marker: which agent is working on which box, for the desktop app.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "base/clock.hpp"

namespace pelloria::activity {

namespace fs = std::filesystem;

struct State {
  std::optional<std::pair<std::string, std::string>> client;  // name, version
  bool closed = false;
};

class Activity {
 public:
  // Without a root, record and clear do nothing. `now` defaults to the system clock.
  explicit Activity(std::optional<fs::path> root);
  Activity(std::optional<fs::path> root, std::uint32_t pid, clock::Now now);
  Activity(const Activity&) = delete;
  Activity& operator=(const Activity&) = delete;
  // Writes what is still pending, then stops the writer thread.
  ~Activity();

  void set_client(std::string name, std::string version);
  // Empty until a client reported its name.
  std::string client_name() const;
  // Replaces the marker with this action; failures go to standard error only. Does nothing once
  // cleared. The marker is written, with its full sync, by a writer thread of its own that keeps
  // only the newest record, so that no reply waits for the disk.
  void record(std::string_view action, std::string_view box_id, std::string_view box_name);
  // Returns once the newest record has been written (or has failed).
  void flush();
  // Removes the marker for good: later records write nothing. Waits for a write in progress, so
  // that no marker is left behind by a write that ends after the removal.
  void clear();

  // Test seam: called by the writer thread before each write, outside the lock, so that a test
  // can hold a write in progress.
  void set_before_write_for_testing(std::function<void()> hook);

  const std::optional<fs::path>& root() const { return root_; }
  std::uint32_t pid() const { return pid_; }

 private:
  void write_pending();

  std::optional<fs::path> root_;
  std::uint32_t pid_;
  clock::Now now_;
  mutable std::mutex mutex_;      // guards everything below
  std::condition_variable wake_;  // a record is pending, or the writer must stop
  std::condition_variable idle_;  // a write ended
  State state_;
  std::optional<std::string> pending_;  // the newest marker not written yet
  bool writing_ = false;
  bool stopping_ = false;
  std::thread writer_;  // started by the first record
  std::function<void()> before_write_;
};

// Double quotes become apostrophes, then the text is tidied to `limit` characters.
std::string name_in_action(std::string_view text, std::size_t limit);
// "Reading {section}"
std::string reading_section(std::string_view section_name);
// "Reading note "{title}""
std::string reading_note(std::string_view page_title);
// What the read tools do after a successful read: record the action when the answer named a box.
void record_read(Activity& activity, std::string_view action, std::string_view box_id,
                 std::string_view box_name);

}  // namespace pelloria::activity
