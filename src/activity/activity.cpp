/*
 * Writes and removes this process's activity marker, a JSON file named after the pid under
 * .pelloria/agents in the workspace root. record builds a Marker from the client given to
 * set_client and the current clock, encodes it and leaves it in pending_. A single writer thread,
 * started by the first record, takes the newest pending text and writes it through a temp file, a
 * full sync and a rename. flush waits until nothing is pending or being written. clear closes the
 * state, drops any pending record, waits out a write in progress and unlinks the marker; mutex_
 * guards all of this shared state.
 */
#include "activity/activity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

#include "agent_activity/agent_activity.hpp"
#include "base/fsx.hpp"
#include "base/result.hpp"
#include "base/text.hpp"

namespace pelloria::activity {

namespace {

std::string shown(const fs::path& path) {
  return text::lossy(path.native());
}

// The prefix names the server in standard error; a failed write to standard error is ignored,
// since there is nowhere else to report it.
void report(const std::string& line) {
  const std::string text = "pelloria-mcp: " + line + "\n";
  (void)fsx::write_all(STDERR_FILENO, text);
}

// ELOOP comes from a link refused by O_NOFOLLOW and ENOTDIR from a name that is not a folder;
// callers treat both as "not a real folder" rather than as an I/O failure.
bool not_a_folder_errno(int err) {
  return err == ELOOP || err == ENOTDIR;
}

// Opens parent/name as a real folder, creating it when missing. The folder is opened without
// following a link and inspected through its own descriptor, so that nothing swapped in at the name
// after the check is ever followed.
Result<fsx::Fd> open_folder(int parent_fd, const fs::path& parent_path, const char* name) {
  // Used only in messages; every system call below goes through parent_fd and name.
  const fs::path path = parent_path / name;
  struct stat st {};
  // Only a missing entry leads to creation; EEXIST from mkdirat is accepted, covering a folder
  // made by someone else between the check and the mkdir.
  if (::fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int err = errno;
    if (err != ENOENT)
      return fail(fmt::format("cannot inspect {}: {}", shown(path), fsx::os_error(err)));
    if (::mkdirat(parent_fd, name, 0777) != 0 && errno != EEXIST) {
      return fail(fmt::format("cannot create {}: {}", shown(path), fsx::os_error(errno)));
    }
  }
  // With O_DIRECTORY and O_NOFOLLOW a link or a non-folder fails here, and the fstat below
  // rechecks the object actually opened; O_PATH is enough because the descriptor only serves as a
  // base for the *at calls.
  auto fd = fsx::open_at(parent_fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW);
  if (!fd) {
    if (not_a_folder_errno(fd.error()))
      return fail(fmt::format("{} is not a regular folder", shown(path)));
    return fail(fmt::format("cannot inspect {}: {}", shown(path), fsx::os_error(fd.error())));
  }
  if (::fstat(fd->get(), &st) != 0) {
    return fail(fmt::format("cannot inspect {}: {}", shown(path), fsx::os_error(errno)));
  }
  if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{} is not a regular folder", shown(path)));
  return std::move(*fd);
}

// The root itself is opened following links; only .pelloria and agents beneath it are created and
// checked one level at a time, each through its parent's descriptor.
Result<fsx::Fd> make_agents_folder(const fs::path& root) {
  auto root_fd = fsx::open(root, O_PATH | O_DIRECTORY);
  if (!root_fd) {
    return fail(fmt::format("cannot inspect {}: {}", shown(root), fsx::os_error(root_fd.error())));
  }
  auto hidden = open_folder(root_fd->get(), root, ".pelloria");
  if (!hidden) return hidden;
  return open_folder(hidden->get(), root / ".pelloria", "agents");
}

// The agents folder as it is, never created and never through a link.
std::expected<fsx::Fd, int> existing_agents_folder(const fs::path& root) {
  // Errors stay raw errno values so that clear can tell a missing or non-folder entry apart from a
  // real failure.
  auto root_fd = fsx::open(root, O_PATH | O_DIRECTORY);
  if (!root_fd) return root_fd;
  auto hidden = fsx::open_at(root_fd->get(), ".pelloria", O_PATH | O_DIRECTORY | O_NOFOLLOW);
  if (!hidden) return hidden;
  return fsx::open_at(hidden->get(), "agents", O_PATH | O_DIRECTORY | O_NOFOLLOW);
}

// Writes "{pid}.json.tmp", syncs it and renames it over "{pid}.json", so a reader sees either the
// old marker or the new one whole; for pid 42 that is 42.json.tmp becoming 42.json.
Status write_marker(const fs::path& root, std::uint32_t pid, const std::string& bytes) {
  auto agents = make_agents_folder(root);
  if (!agents) return fail(agents.error());
  const fs::path marker = agent_activity::marker_path(root, pid);
  const std::string name = std::to_string(pid) + ".json";
  const std::string temp = name + ".tmp";
  const int dir = agents->get();
  // Every failure path removes the temp file before reporting, so no half-written temp is left
  // behind.
  const auto failed = [&](int err) -> Status {
    (void)::unlinkat(dir, temp.c_str(), 0);
    return fail(fmt::format("cannot write {}: {}", shown(marker), fsx::os_error(err)));
  };
  // A stale temp from an earlier failed write is removed first, because O_EXCL below would refuse
  // to open over it.
  if (::unlinkat(dir, temp.c_str(), 0) != 0 && errno != ENOENT) return failed(errno);
  auto file = fsx::open_at(dir, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (!file) return failed(file.error());
  if (int err = fsx::write_all(file->get(), bytes); err != 0) return failed(err);
  if (int err = fsx::full_sync(file->get()); err != 0) return failed(err);
  if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) return failed(errno);
  return {};
}

}  // namespace

// Uses the real pid and a default clock::Now, which the other constructor replaces with
// clock::system_now.
Activity::Activity(std::optional<fs::path> root)
    : Activity(std::move(root), static_cast<std::uint32_t>(::getpid()), clock::Now{}) {}

Activity::Activity(std::optional<fs::path> root, std::uint32_t pid, clock::Now now)
    : root_(std::move(root)), pid_(pid), now_(std::move(now)) {
  if (!now_) now_ = clock::system_now;
}

void Activity::set_client(std::string name, std::string version) {
  std::lock_guard lock(mutex_);
  state_.client.emplace(std::move(name), std::move(version));
}

std::string Activity::client_name() const {
  std::lock_guard lock(mutex_);
  return state_.client ? state_.client->first : std::string();
}

// stopping_ is set under the lock so the writer's wait predicate sees it. The writer returns only
// when nothing is pending, so a record still pending is written before the join returns.
Activity::~Activity() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void Activity::record(std::string_view action, std::string_view box_id, std::string_view box_name) {
  // Checked before locking because root_ never changes after construction.
  if (!root_) return;
  std::lock_guard lock(mutex_);
  if (state_.closed) return;
  agent_activity::Marker marker;
  if (state_.client) {
    marker.client = state_.client->first;
    marker.client_version = state_.client->second;
  }
  marker.pid = pid_;
  // The timestamp comes from now_, so a test clock given to the constructor controls it.
  marker.last_activity_at = clock::utc_millis(now_());
  marker.action = action;
  marker.box_id = box_id;
  marker.box_name = box_name;
  // Overwrites any record not yet written, so only the newest survives.
  pending_ = agent_activity::encode(marker);
  // The writer is started lazily; std::thread reports a failure to start by throwing
  // std::system_error.
  if (!writer_.joinable()) {
    try {
      writer_ = std::thread([this] { write_pending(); });
    } catch (const std::system_error& e) {
      // Without a thread the marker is written here, as late as that is.
      std::string bytes = std::move(*pending_);
      pending_.reset();
      // This fallback write runs while mutex_ is held, and writer_ stays not joinable, so the next
      // record tries again to start the thread.
      auto written = write_marker(*root_, pid_, bytes);
      if (!written) report("activity marker not written: " + written.error());
      return;
    }
  }
  wake_.notify_one();
}

// The writer thread: takes the newest pending record, writes it outside the lock, and repeats;
// records that arrive meanwhile replace one another.
void Activity::write_pending() {
  // The lock is held except around the hook and the write, so records arriving during a write only
  // replace pending_.
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return pending_.has_value() || stopping_; });
    // When woken for stopping with a record still pending, the record is written first and the
    // loop returns on a later pass.
    if (!pending_) return;
    std::string bytes = std::move(*pending_);
    pending_.reset();
    // writing_ is set before the unlock so that flush and clear wait for this write even though
    // pending_ is already empty.
    writing_ = true;
    // The hook is copied under the lock so a concurrent set_before_write_for_testing cannot change
    // it while it runs.
    const std::function<void()> hook = before_write_;
    lock.unlock();
    if (hook) hook();
    auto written = write_marker(*root_, pid_, bytes);
    if (!written) report("activity marker not written: " + written.error());
    lock.lock();
    writing_ = false;
    // Wakes flush and clear, which recheck their own conditions.
    idle_.notify_all();
  }
}

void Activity::set_before_write_for_testing(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  before_write_ = std::move(hook);
}

void Activity::flush() {
  std::unique_lock lock(mutex_);
  // Returns at once when nothing was ever recorded; the thread-less fallback in record resets
  // pending_ before writing, so it cannot leave flush waiting.
  idle_.wait(lock, [this] { return !pending_.has_value() && !writing_; });
}

void Activity::clear() {
  if (!root_) return;
  std::unique_lock lock(mutex_);
  // closed is set first so any record from now on returns early; the pending record is dropped,
  // never written.
  state_.closed = true;
  pending_.reset();
  idle_.wait(lock, [this] { return !writing_; });
  const fs::path marker = agent_activity::marker_path(*root_, pid_);
  const std::string name = std::to_string(pid_) + ".json";
  // The marker is looked up without creating folders and without following links.
  auto agents = existing_agents_folder(*root_);
  int err = 0;
  if (!agents) {
    // A folder that is missing, or is not a real folder, holds no marker of ours.
    if (agents.error() != ENOENT && !not_a_folder_errno(agents.error())) err = agents.error();
  } else if (::unlinkat(agents->get(), name.c_str(), 0) != 0 && errno != ENOENT) {
    err = errno;
  }
  if (err != 0) {
    report(fmt::format("activity marker not removed: cannot remove {}: {}", shown(marker),
                       fsx::os_error(err)));
  }
}

std::string name_in_action(std::string_view text, std::size_t limit) {
  // Double quotes become apostrophes so the name can sit inside the quotes reading_note adds, e.g.
  // say "hi" becomes say 'hi'.
  std::string quoted(text);
  for (char& c : quoted) {
    if (c == '"') c = '\'';
  }
  return agent_activity::tidy(quoted, limit);
}

std::string reading_section(std::string_view section_name) {
  // "Reading " plus at most 60 characters gives at most 68, within ACTION_LIMIT of 80, so encode
  // does not cut it further.
  return "Reading " + name_in_action(section_name, 60);
}

std::string reading_note(std::string_view page_title) {
  // 14 characters of prefix, at most 50 of title and a closing quote give at most 65, within
  // ACTION_LIMIT.
  return "Reading note \"" + name_in_action(page_title, 50) + "\"";
}

void record_read(Activity& activity, std::string_view action, std::string_view box_id,
                 std::string_view box_name) {
  // An empty box id means the answer named no box, and nothing is recorded.
  if (box_id.empty()) return;
  activity.record(action, box_id, box_name);
}

}  // namespace pelloria::activity
