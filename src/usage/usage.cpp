/*
 * Sends at most one usage event per local day, from a detached thread that runs curl.
 * note_tool_call checks, in order, the day already sent in this process, the retry wait after a
 * failed attempt, and the in_flight flag, then starts the sender with a Job. run reads the install
 * id from usage.json and skips the post when mcp-usage.json already records today. Otherwise it
 * reads and validates the endpoint file, posts the event, and records the day. finish then clears
 * or starts the retry wait and releases in_flight. Hooks let tests replace the clock, the curl
 * path and thread start.
 */
#include "usage/usage.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/fsx.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"

// Passed to posix_spawn so curl inherits this process's environment.
extern char** environ;

namespace pelloria::usage {

namespace {

using Instant = std::chrono::steady_clock::time_point;

// The process-wide memory. It is allocated once and never destroyed, so that a sender still
// running while the process exits never touches a destroyed object.
struct Memory {
  std::mutex sent_lock;
  // The day whose event this process has already seen sent; once it equals today, note_tool_call
  // returns at once.
  std::optional<std::string> sent_in_process;
  std::mutex attempt_lock;
  // Time of the last failed attempt; reset on success, and blocks retries for RETRY_AFTER.
  std::optional<Instant> last_attempt;
  // Set by note_tool_call's exchange and cleared only by finish, so at most one sender runs at a
  // time.
  std::atomic<bool> in_flight{false};
  std::mutex hooks_lock;
  Hooks hooks;
};

Memory& memory() {
  static Memory* const m = new Memory;
  return *m;
}

Hooks current_hooks() {
  Memory& m = memory();
  std::lock_guard lock(m.hooks_lock);
  // A copy is returned so that callers use the hooks without holding the lock.
  return m.hooks;
}

Instant monotonic_now(const Hooks& hooks) {
  return hooks.monotonic ? hooks.monotonic() : std::chrono::steady_clock::now();
}

// Everything the sender needs travels by value, so the thread shares only Memory with the rest of
// the process.
struct Job {
  std::string day;
  std::string client_name;
  std::string client_version;
  std::optional<fs::path> settings;
  Hooks hooks;
};

bool is_control(char32_t c) {
  // Matches C0 controls, DEL and the C1 range.
  return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Decimal without leading zeros, at most `max`.
bool decimal_at_most(std::string_view s, unsigned max) {
  // The five-digit cap keeps the value below 100000, so the unsigned sum cannot overflow; "08" is
  // refused, while "0" passes.
  if (!all_digits(s) || s.size() > 5 || (s.size() > 1 && s[0] == '0')) return false;
  unsigned value = 0;
  for (char c : s)
    value = value * 10 + static_cast<unsigned>(c - '0');
  return value <= max;
}

// Empty parts are kept: "a..b" gives "a", "", "b", and a trailing dot gives an empty last part
// that the label check refuses.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = s.find(sep, start);
    parts.push_back(
        s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

bool valid_label(std::string_view label) {
  // A label is 1 to 63 ASCII letters, digits or hyphens, not starting or ending with a hyphen.
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
    return false;
  }
  for (char c : label) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Starts curl with the body on its standard input; true when it exited with status 0.
bool post_with_curl(const std::string& curl, const std::string& url, const std::string& body) {
  int pipe_fds[2];
  // O_CLOEXEC keeps the pipe out of other children; the child still gets the read end as stdin
  // through dup2, whose new descriptor has no close-on-exec flag.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  fsx::Fd read_end(pipe_fds[0]);
  fsx::Fd write_end(pipe_fds[1]);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  // The sender thread blocks every signal and a spawned child inherits that mask, so curl gets an
  // empty mask and SIGPIPE restored to its default.
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  bool ready =
      posix_spawn_file_actions_adddup2(&actions, read_end.get(), STDIN_FILENO) == 0 &&
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
      posix_spawnattr_setsigmask(&attr, &no_signals) == 0 &&
      posix_spawnattr_setsigdefault(&attr, &pipe_signal) == 0 &&
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;

  // --fail makes curl exit nonzero on an HTTP error status, --max-time 5 bounds the request, and
  // "@-" reads the body from stdin.
  std::array<std::string, 12> args{"curl",          "--silent", "--fail",
                                   "--max-time",    "5",        "--output",
                                   "/dev/null",     "--header", "Content-Type: application/json",
                                   "--data-binary", "@-",       url};
  std::vector<char*> argv;
  for (auto& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn does no PATH search, so the curl path from the hooks is used as given.
  if (ready) ready = posix_spawn(&pid, curl.c_str(), &actions, &attr, argv.data(), environ) == 0;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (!ready) return false;
  // The parent drops its read end so that curl sees end of input once the write end closes, and a
  // curl that already exited shows up as EPIPE.
  read_end.close();

  // SIGPIPE is blocked on this thread, so a curl that went away gives EPIPE here.
  const bool passed = fsx::write_all(write_end.get(), body) == 0 && write_end.close() == 0;
  // A curl that did not receive the whole body is killed so that the waitpid below returns
  // promptly.
  if (!passed) ::kill(pid, SIGKILL);
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (!passed || waited != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Records the day in mcp-usage.json; failures leave the file as it was.
void record_sent_day(const fs::path& settings, usage_event::UsageState state,
                     const std::string& day) {
  // state is a copy, so only the written file changes.
  state.last_sent_day = day;
  const fs::path target = settings / "mcp-usage.json";
  // The file is written under a unique temp name with O_EXCL and O_NOFOLLOW, then renamed over the
  // target; on any failure the temp is removed and the old file stays.
  const fs::path temp = settings / (".mcp-usage.json.tmp-" + uuid::new_v4());
  auto file = fsx::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (!file) return;
  const bool written =
      fsx::write_all(file->get(), usage_event::write_state(state)) == 0 && file->close() == 0;
  if (!written || ::rename(temp.c_str(), target.c_str()) != 0) ::unlink(temp.c_str());
}

// One run of the sender; true when the event was accepted or another process had sent it.
bool run(const Job& job) {
  if (!job.settings) return false;
  const fs::path& settings = *job.settings;
  const usage_event::UsageState app = read_state(settings / "usage.json");
  if (!app.install_id) return false;
  const usage_event::UsageState ours = read_state(settings / "mcp-usage.json");
  // Another process already sent today's event, so this counts as success without a post.
  if (ours.last_sent_day == job.day) {
    mark_sent_in_process(job.day);
    return true;
  }
  const std::optional<Endpoint> endpoint = read_endpoint(settings);
  if (!endpoint) return false;
  const json::Value body = usage_event::event_body(endpoint->key, EVENT_NAME, *app.install_id,
                                                   {{"agent", clip(job.client_name, 64)},
                                                    {"agent_version", clip(job.client_version, 64)},
                                                    {"app_version", std::string(APP_VERSION)}});
  const std::string url = "https://" + endpoint->host + "/i/v0/e/";
  if (!post_with_curl(job.hooks.curl, url, json::write_compact(body))) return false;
  // The day is marked in memory before the file is written, so a failed record still stops resends
  // from this process.
  mark_sent_in_process(job.day);
  record_sent_day(settings, ours, job.day);
  return true;
}

void finish(bool succeeded, const Hooks& hooks) {
  Memory& m = memory();
  {
    std::lock_guard lock(m.attempt_lock);
    // Success clears the retry wait; failure starts it from now.
    if (succeeded)
      m.last_attempt.reset();
    else
      m.last_attempt = monotonic_now(hooks);
  }
  // Released only after last_attempt is updated, pairing with the acquire side of note_tool_call's
  // exchange.
  m.in_flight.store(false, std::memory_order_release);
}

void sender(Job job) {
  bool succeeded = false;
  // Every exception is caught so that finish always runs; otherwise in_flight would stay set.
  try {
    succeeded = run(job);
  } catch (...) {
    succeeded = false;
  }
  finish(succeeded, job.hooks);
}

// Starts the detached sender with every signal blocked, so that it never takes a signal meant for
// the process and a vanished curl shows up as EPIPE.
bool start_sender(Job job) {
  if (job.hooks.refuse_thread_start) return false;
  sigset_t all;
  sigfillset(&all);
  sigset_t previous;
  // The new thread inherits the calling thread's mask, so everything is blocked just around its
  // creation and the old mask is restored afterwards.
  if (pthread_sigmask(SIG_SETMASK, &all, &previous) != 0) return false;
  bool started = true;
  try {
    std::thread(sender, std::move(job)).detach();
  } catch (...) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started;
}

}  // namespace

std::optional<fs::path> config_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  return fs::path(home) / "Library/Application Support" / BUNDLE_ID;
}

usage_event::UsageState read_state(const fs::path& path) {
  auto bytes = fsx::read_file(path);
  // A missing or unreadable file gives a default state, which run treats as having no install id
  // or sent day.
  if (!bytes) return {};
  return usage_event::parse_state(*bytes);
}

void mark_sent_in_process(std::string day) {
  Memory& m = memory();
  std::lock_guard lock(m.sent_lock);
  m.sent_in_process = std::move(day);
}

// Counts characters, not bytes, after the lossy conversion, and drops control characters without
// counting them: "ab\ncd" with limit 3 gives "abc".
std::string clip(std::string_view text, std::size_t limit) {
  const std::string valid = text::lossy(text);
  std::string out;
  std::size_t kept = 0;
  for (std::size_t pos = 0; pos < valid.size() && kept < limit;) {
    const std::size_t start = pos;
    if (is_control(text::next_char(valid, pos))) continue;
    out.append(valid, start, pos - start);
    ++kept;
  }
  return out;
}

bool valid_key(std::string_view key) {
  // Exactly 48 characters: three lowercase letters, an underscore, then 44 ASCII letters or
  // digits.
  if (key.size() != 48 || key[3] != '_') return false;
  for (std::size_t i = 0; i < 3; ++i) {
    if (key[i] < 'a' || key[i] > 'z') return false;
  }
  for (std::size_t i = 4; i < key.size(); ++i) {
    const char c = key[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

bool valid_host(std::string_view host) {
  if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon + 1);
    // Port "0" is refused separately because decimal_at_most accepts it.
    if (!decimal_at_most(port, 65535) || port == "0") return false;
    host = host.substr(0, colon);
  }
  if (host.empty() || host.size() > 253) return false;
  const std::vector<std::string_view> labels = split(host, '.');
  // A name whose last label is a number is read as an IPv4 address, so it must be one.
  if (all_digits(labels.back())) {
    if (labels.size() != 4) return false;
    for (std::string_view part : labels) {
      if (!decimal_at_most(part, 255)) return false;
    }
    return true;
  }
  for (std::string_view label : labels) {
    if (!valid_label(label)) return false;
  }
  return true;
}

std::optional<Endpoint> read_endpoint(const fs::path& settings) {
  auto bytes = fsx::read_file(settings / ENDPOINT_FILE);
  if (!bytes) return std::nullopt;
  auto node = json::parse_node(*bytes);
  if (!node) return std::nullopt;
  // Both fields are required, and the index follows this array: 0 is host, 1 is key.
  static constexpr std::array<json::Field, 2> fields{{{"host", true}, {"key", true}}};
  Endpoint endpoint;
  auto read = json::read_record(*node, "Endpoint", fields,
                                [&endpoint](std::size_t index, const json::Node& value) -> Status {
                                  auto text = json::read_string(value);
                                  if (!text) return fail(text.error());
                                  (index == 0 ? endpoint.host : endpoint.key) = std::move(*text);
                                  return {};
                                });
  // Any bad field means no endpoint, and run then skips the post.
  if (!read || !valid_host(endpoint.host) || !valid_key(endpoint.key)) return std::nullopt;
  return endpoint;
}

void note_tool_call(std::string_view client_name, std::string_view client_version) {
  Memory& m = memory();
  const Hooks hooks = current_hooks();
  // Today's local date as YYYY-MM-DD unless a hook supplies it.
  std::string today =
      hooks.today ? hooks.today() : clock::local_format(clock::system_now(), "%Y-%m-%d");
  {
    std::lock_guard lock(m.sent_lock);
    if (m.sent_in_process == today) return;
  }
  {
    std::lock_guard lock(m.attempt_lock);
    if (m.last_attempt) {
      const auto waited =
          std::chrono::duration_cast<std::chrono::seconds>(monotonic_now(hooks) - *m.last_attempt);
      // Within RETRY_AFTER of a failure nothing is tried, even by another client.
      if (waited < RETRY_AFTER) return;
    }
  }
  // exchange returns the old value, so a sender already running makes this call return; since the
  // flag is set before the start, a failed start must clear it through finish.
  if (m.in_flight.exchange(true, std::memory_order_acq_rel)) return;
  Job job{std::move(today), std::string(client_name), std::string(client_version), config_dir(),
          hooks};
  // A copy kept because the job, hooks included, is moved into start_sender.
  Hooks for_finish = hooks;
  // A thread that cannot start counts as a failed attempt, so the retry wait applies.
  if (!start_sender(std::move(job))) finish(false, for_finish);
}

void set_hooks_for_testing(Hooks hooks) {
  Memory& m = memory();
  std::lock_guard lock(m.hooks_lock);
  m.hooks = std::move(hooks);
}

// in_flight is left alone; wait_idle_for_testing waits for a running sender to clear it.
void reset_for_testing() {
  Memory& m = memory();
  {
    std::lock_guard lock(m.sent_lock);
    m.sent_in_process.reset();
  }
  {
    std::lock_guard lock(m.attempt_lock);
    m.last_attempt.reset();
  }
  std::lock_guard lock(m.hooks_lock);
  m.hooks = Hooks{};
}

bool wait_idle_for_testing(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // Polls every 2 ms until the sender clears in_flight or the limit passes.
  while (memory().in_flight.load(std::memory_order_acquire)) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::optional<std::string> sent_in_process_for_testing() {
  Memory& m = memory();
  std::lock_guard lock(m.sent_lock);
  return m.sent_in_process;
}

}  // namespace pelloria::usage
