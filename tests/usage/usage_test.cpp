/*
 * Checks the usage reporter: its settings path, text clipping, endpoint and key validation,
 * reading the endpoint and state files, and the once-a-day send that note_tool_call triggers. The
 * UsageTrigger fixture installs hooks for the day, the monotonic clock and the curl path, and
 * writes a shell script in place of curl that logs each start, its arguments and its input under
 * the workspace. Tests then count runs and read the posted body. Each test clears process memory
 * with reset_for_testing, rebuilds files with prepare, and waits with wait_idle_for_testing before
 * it checks the results. One test runs this same binary as curl, and the static initializer below
 * then turns it into a signal reporter.
 */
#include "usage/usage.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/workspace_fixture.hpp"

namespace pelloria::usage {
namespace {

using namespace std::chrono_literals;
using pelloria::testing::TempWorkspace;

// 44 letters and digits after the prefix; a made-up key for the fake endpoint.
const std::string kKey = "tst_0123456789abcdefghijABCDEFGHIJ0123456789wxyz";

// Name of the variable that switches this binary into reporter mode and gives the file to write.
constexpr const char* kSignalReport = "PELLORIA_TEST_SIGNAL_REPORT";

// Started as the fake curl of the signal test, this binary writes its signal mask and ignored set
// to the named file, drains its input and ends before any test runs.
const bool kReportsSignals = [] {
  // This runs during static initialization, before gtest's main, so a child started with the
  // variable set never reaches any test.
  const char* out = std::getenv(kSignalReport);
  if (out == nullptr) return false;
  std::ifstream status("/proc/self/status");
  std::ofstream report(out);
  for (std::string line; std::getline(status, line);) {
    // rfind with position 0 is a starts-with check; only the blocked and ignored signal masks are
    // copied.
    if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) report << line << "\n";
  }
  report.close();
  // The sender writes the request body to this process's input, so reading until end of input lets
  // that write finish instead of meeting a closed pipe.
  char buf[4096];
  while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  // _Exit skips static destructors and atexit handlers, and ends with status 0, which the sender
  // counts as a successful run.
  std::_Exit(0);
}();

// A missing file gives an empty string, because the stream fails to open and the iterator range is
// empty; count_lines relies on this to return 0.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates the parent folders and truncates, so each call replaces the whole file.
void put(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::size_t count_lines(const fs::path& path) {
  const std::string text = slurp(path);
  // The fake curl appends one line per start, so the newline count is the number of runs.
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(Usage, ConfigDirFollowsHome) {
  TempWorkspace ws;
  EXPECT_EQ(config_dir(), ws.home() / "Library/Application Support/app.pelloria.desktop");
  ::unsetenv("HOME");
  // With HOME unset there is no settings folder at all.
  EXPECT_EQ(config_dir(), std::nullopt);
}

TEST(Usage, ClipDropsControlsAndKeepsTheFirstCharacters) {
  std::string name;
  // Builds 98 letters cycling a to z; the tab at 10 and the newline at 30 make 100 characters.
  // Once those two are dropped, the first 64 that remain equal the first 64 of the cycle.
  for (int i = 0; i < 98; ++i)
    name += static_cast<char>('a' + i % 26);
  name.insert(10, "\t");
  name.insert(30, "\n");
  std::string want;
  for (int i = 0; i < 64; ++i)
    want += static_cast<char>('a' + i % 26);
  EXPECT_EQ(clip(name, 64), want);
  // DEL and the two-byte sequences \xC2\x80 and \xC2\x9F, the ends of the C1 control range in
  // UTF-8, are dropped, while \xC2\xA0 just above that range is kept.
  EXPECT_EQ(clip("a\x7f"
                 "b\xC2\x80"
                 "c\xC2\x9F"
                 "d\xC2\xA0"
                 "e",
                 64),
            "abcd\xC2\xA0"
            "e");
  // The limit counts characters, not bytes: three two-byte characters clipped to 2 keep four
  // bytes.
  EXPECT_EQ(clip("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(clip("", 64), "");
}

TEST(Usage, ValidatesTheEndpoint) {
  // Accepted hosts are dotted IPv4 addresses or names whose labels may hold inner hyphens, with an
  // optional port from 1 to 65535.
  for (const char* host : {"127.0.0.1", "127.0.0.1:9", "events.example.org", "a-b.c:65535",
                           "localhost", "x1.example"}) {
    EXPECT_TRUE(valid_host(host)) << host;
  }
  // Rejects empty parts, port 0, ports above 65535 or with a leading zero, the wrong octet count,
  // an octet above 255 or with a leading zero, a trailing dot, hyphens at label ends, spaces,
  // paths, user info, brackets, a second port, queries, empty labels, schemes and non-ASCII bytes.
  for (const char* host : {"",
                           ":80",
                           "127.0.0.1:",
                           "127.0.0.1:0",
                           "127.0.0.1:65536",
                           "127.0.0.1:080",
                           "1.2.3",
                           "256.1.1.1",
                           "01.2.3.4",
                           "1.2.3.4.5",
                           "example.org.",
                           "-a.example",
                           "a-.example",
                           "exa mple.org",
                           "example.org/path",
                           "user@example.org",
                           "[::1]",
                           "example.org:8080:1",
                           "example.org?x",
                           "a..b",
                           "http://example.org",
                           "ex\xC3\xA4mple.org"}) {
    EXPECT_FALSE(valid_host(host)) << host;
  }
  EXPECT_TRUE(valid_key(kKey));
  // In turn: one character short, one too long, an upper-case prefix, a hyphen in place of the
  // underscore, a hyphen as the last character, and empty.
  for (std::string key : {kKey.substr(1), kKey + "z", "TST" + kKey.substr(3),
                          "tst-" + kKey.substr(4), kKey.substr(0, 47) + "-", std::string()}) {
    EXPECT_FALSE(valid_key(key)) << key;
  }
}

TEST(Usage, ReadsTheEndpointFileStrictly) {
  TempWorkspace ws;
  // A fresh workspace has no endpoint file, so read_endpoint gives nothing.
  const fs::path settings = *config_dir();
  EXPECT_EQ(read_endpoint(settings), std::nullopt);
  struct Case {
    std::string text;
    bool valid;
  };
  // Both fields are required and extra keys are allowed. The key must pass valid_key, and the host
  // must be a string that passes valid_host. A duplicate key and text that is not JSON are
  // refused.
  const Case cases[] = {
      {R"({"host":"127.0.0.1:9","key":")" + kKey + R"("})", true},
      {R"({"key":")" + kKey + R"(","host":"events.example.org","note":1})", true},
      {R"({"host":"127.0.0.1:9"})", false},
      {R"({"host":"127.0.0.1:9","key":"abc"})", false},
      {R"({"host":"127.0.0.1/x","key":")" + kKey + R"("})", false},
      {R"({"host":5,"key":")" + kKey + R"("})", false},
      {R"({"host":"a","host":"b","key":")" + kKey + R"("})", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same file, so every read sees only that case's text.
    put(settings / "usage-endpoint.json", c.text);
    EXPECT_EQ(read_endpoint(settings).has_value(), c.valid) << c.text;
  }
  put(settings / "usage-endpoint.json", R"({"host":"127.0.0.1:9","key":")" + kKey + R"("})");
  EXPECT_EQ(read_endpoint(settings)->host, "127.0.0.1:9");
  EXPECT_EQ(read_endpoint(settings)->key, kKey);
}

TEST(Usage, ReadStateOfAMissingFileIsEmpty) {
  TempWorkspace ws;
  // A missing file yields a default UsageState, and fields absent from a file keep their defaults;
  // only install_id is set here.
  EXPECT_EQ(read_state(ws.base() / "none.json"), usage_event::UsageState{});
  put(ws.base() / "u.json", R"({"installId":"i"})");
  EXPECT_EQ(read_state(ws.base() / "u.json").install_id, "i");
}

// Clocks the trigger and the sender read; the test moves them.
struct Clocks {
  // The hooks read these fields from the sender thread while the test changes them, so each access
  // takes this lock.
  std::mutex mutex;
  std::string today = "2026-12-14";
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
};

class UsageTrigger : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears the in-process day memory and back-off first, so nothing carries over from an earlier
    // test.
    reset_for_testing();
    prepare();
  }
  // Lays out a working settings folder and fake curl, and forgets what earlier runs left, but
  // keeps the process memory.
  void prepare() {
    // Removes the fake curl's logs, so run counts restart at zero when a test calls prepare again.
    for (const char* name : {"calls", "args", "stdin", "hold", "go"})
      fs::remove(ws_.base() / name);
    settings_ = *config_dir();
    // Without this file there is no recorded day, so the first call sends.
    fs::remove(settings_ / "mcp-usage.json");
    put(settings_ / "usage.json", R"({"installId":"install-1","lastSentDay":null})");
    put(settings_ / "usage-endpoint.json", R"({"host":"127.0.0.1:9","key":")" + kKey + R"("})");
    curl_ = ws_.base() / "fake-curl";
    // The fake curl exits with the number in this file; 0 means success.
    exit_status(0);
    // Records each run's arguments and standard input; never touches the network. It may be held
    // at its start until the test creates the "go" file.
    put(curl_,
        "#!/bin/sh\n"
        "d=" +
            ws_.base().string() +
            "\n"
            "echo run >> \"$d/calls\"\n"
            "while [ -e \"$d/hold\" ] && [ ! -e \"$d/go\" ]; do sleep 0.01; done\n"
            ": > \"$d/args\"\n"
            "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/args\"; done\n"
            "cat > \"$d/stdin\"\n"
            "exit $(cat \"$d/status\")\n");
    ::chmod(curl_.c_str(), 0755);
    Hooks hooks;
    // The lambdas hold their own copy of the shared_ptr, so Clocks stays alive for as long as the
    // hooks are kept.
    hooks.today = [c = clocks_] {
      std::lock_guard lock(c->mutex);
      return c->today;
    };
    hooks.monotonic = [c = clocks_] {
      std::lock_guard lock(c->mutex);
      return c->now;
    };
    hooks.curl = curl_.string();
    set_hooks_for_testing(hooks);
  }
  void TearDown() override {
    // Waiting before the reset keeps a sender thread from outliving the workspace it writes into.
    EXPECT_TRUE(wait_idle_for_testing(20s));
    reset_for_testing();
  }

  void exit_status(int status) { put(ws_.base() / "status", std::to_string(status) + "\n"); }
  void set_today(std::string day) {
    std::lock_guard lock(clocks_->mutex);
    clocks_->today = std::move(day);
  }
  void advance(std::chrono::milliseconds by) {
    std::lock_guard lock(clocks_->mutex);
    clocks_->now += by;
  }
  // One tool call, waited out.
  void call(std::string_view name = "agent", std::string_view version = "1.0") {
    note_tool_call(name, version);
    // ASSERT in a void helper returns only from the helper; the calling test carries on after a
    // failure.
    ASSERT_TRUE(wait_idle_for_testing(20s));
  }
  std::size_t curl_runs() const { return count_lines(ws_.base() / "calls"); }
  std::string body() const { return slurp(ws_.base() / "stdin"); }
  fs::path ours() const { return settings_ / "mcp-usage.json"; }

  TempWorkspace ws_;
  fs::path settings_;
  fs::path curl_;
  std::shared_ptr<Clocks> clocks_ = std::make_shared<Clocks>();
};

TEST_F(UsageTrigger, SendsOncePerDay) {
  call("agent", "1.0");
  ASSERT_EQ(curl_runs(), 1u);
  // The fake curl logs $0 first and then each argument, one per line. The body arrives on standard
  // input through @-, the output is discarded, a 5-second limit applies, and the URL is https to
  // the configured host.
  EXPECT_EQ(slurp(ws_.base() / "args"),
            curl_.string() +
                "\n--silent\n--fail\n--max-time\n5\n--output\n/dev/null\n--header\n"
                "Content-Type: application/json\n--data-binary\n@-\n"
                "https://127.0.0.1:9/i/v0/e/\n");
  // distinct_id is the installId from usage.json.
  EXPECT_EQ(body(), "{\"api_key\":\"" + kKey +
                        "\",\"distinct_id\":\"install-1\",\"event\":\"mcp_used\",\"properties\":{"
                        "\"$process_person_profile\":false,\"agent\":\"agent\","
                        "\"agent_version\":\"1.0\",\"app_version\":\"0.1.17\"}}");
  // The state file is created here with installId null, since there was none before.
  EXPECT_EQ(slurp(ours()), "{\n  \"installId\": null,\n  \"lastSentDay\": \"2026-12-14\"\n}");
  EXPECT_EQ(sent_in_process_for_testing(), "2026-12-14");
  // Only the state file is left in the settings folder: no temporary file.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(settings_))
    ++entries;
  // usage.json, usage-endpoint.json and mcp-usage.json.
  EXPECT_EQ(entries, 3u);

  // Same day: the day memory stops a second run.
  call();
  EXPECT_EQ(curl_runs(), 1u);

  // A new day lets the next call send again.
  set_today("2026-12-15");
  call();
  EXPECT_EQ(curl_runs(), 2u);
  EXPECT_EQ(slurp(ours()), "{\n  \"installId\": null,\n  \"lastSentDay\": \"2026-12-15\"\n}");
}

TEST_F(UsageTrigger, AClientWithoutInfoAndALongName) {
  // The client name and an empty version are sent as given.
  call("unknown", "");
  EXPECT_NE(body().find("\"agent\":\"unknown\",\"agent_version\":\"\""), std::string::npos);

  set_today("2026-12-15");
  // The tab and newline are dropped, which leaves 98 'n' characters clipped to 64; the control
  // byte in the version is dropped, giving "v2".
  std::string name(100, 'n');
  name[5] = '\t';
  name[50] = '\n';
  call(name,
       "v\x01"
       "2");
  EXPECT_NE(body().find("\"agent\":\"" + std::string(64, 'n') + "\",\"agent_version\":\"v2\""),
            std::string::npos);
}

TEST_F(UsageTrigger, NothingStartsWhileASenderRuns) {
  // With the hold file present, the fake curl waits at its start until the go file exists.
  put(ws_.base() / "hold", "");
  note_tool_call("agent", "1.0");
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Polls for up to 20 seconds until the held run has logged its start.
  while (curl_runs() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(curl_runs(), 1u);
  set_today("2026-12-15");  // whatever the day memory says
  // While a sender runs, further calls start nothing, even on a new day.
  note_tool_call("agent", "1.0");
  note_tool_call("agent", "1.0");
  // Releases the held run.
  put(ws_.base() / "go", "");
  ASSERT_TRUE(wait_idle_for_testing(20s));
  EXPECT_EQ(curl_runs(), 1u);
  // The day memory keeps the day the held run started with, not the later one.
  EXPECT_EQ(sent_in_process_for_testing(), "2026-12-14");
}

TEST_F(UsageTrigger, AFailedRunHoldsBackTheNextFor600Seconds) {
  // Exit status 22 makes the run fail.
  exit_status(22);
  call();
  ASSERT_EQ(curl_runs(), 1u);
  // A failed run writes no state file and sets no day memory.
  EXPECT_FALSE(fs::exists(ours()));
  EXPECT_EQ(sent_in_process_for_testing(), std::nullopt);

  // Just under the 600-second limit, the call is still held back.
  advance(599900ms);  // 599 whole seconds
  call();
  EXPECT_EQ(curl_runs(), 1u);
  // The back-off holds across midnight too.
  set_today("2026-12-15");
  call();
  EXPECT_EQ(curl_runs(), 1u);

  exit_status(0);
  // Exactly 600 seconds after the failure a run is allowed.
  advance(100ms);  // 600 seconds
  call();
  EXPECT_EQ(curl_runs(), 2u);
  EXPECT_EQ(sent_in_process_for_testing(), "2026-12-15");
  // A success clears the back-off: the next day's call sends at once.
  set_today("2026-12-16");
  call();
  EXPECT_EQ(curl_runs(), 3u);
}

TEST_F(UsageTrigger, TodayAlreadyRecordedByAnotherProcess) {
  const std::string recorded = R"({"installId":"x","lastSentDay":"2026-12-14"})";
  // Another process has already recorded today in the shared state file.
  put(ours(), recorded);
  call();
  EXPECT_EQ(curl_runs(), 0u);
  // No run happens, the file is left byte for byte, and the day memory adopts the recorded day.
  EXPECT_EQ(slurp(ours()), recorded);
  EXPECT_EQ(sent_in_process_for_testing(), "2026-12-14");
  // With the file gone, the day memory alone still stops a run, and nothing is written.
  fs::remove(ours());
  call();
  EXPECT_EQ(curl_runs(), 0u);
  EXPECT_FALSE(fs::exists(ours()));
}

TEST_F(UsageTrigger, CarriesTheStateOverWhenRecordingTheDay) {
  struct Case {
    std::string before;
    std::string after;
  };
  const std::string day = "  \"lastSentDay\": \"2026-12-14\"";
  // An areasSent object is carried over with its keys sorted, an areasSent that is not an object
  // is dropped, and unparseable text is replaced by a null installId and the day.
  const Case cases[] = {
      {R"({"installId":"x","lastSentDay":"2026-12-13","areasSent":{"b":"2","a":"1"}})",
       "{\n  \"installId\": \"x\",\n" + day +
           ",\n  \"areasSent\": {\n    \"a\": \"1\",\n    \"b\": \"2\"\n  }\n}"},
      {R"({"installId":"x","lastSentDay":"2026-12-13","areasSent":5})",
       "{\n  \"installId\": \"x\",\n" + day + "\n}"},
      {"{not json", "{\n  \"installId\": null,\n" + day + "\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    // Each case needs no day memory or back-off, so both are reset before the files are rebuilt.
    reset_for_testing();
    prepare();
    // Written after prepare, because prepare removes this file.
    put(ours(), c.before);
    call();
    EXPECT_EQ(slurp(ours()), c.after);
  }
}

TEST_F(UsageTrigger, FailsWithoutSendingWhenSomethingIsMissing) {
  struct Case {
    const char* what;
    std::function<void()> break_it;
  };
  // Covers a missing usage.json, an installId that is null or a number, trailing text after the
  // JSON, a missing endpoint file, a bad host, a bad key and an unset HOME.
  const Case cases[] = {
      {"no usage.json", [&] { fs::remove(settings_ / "usage.json"); }},
      {"null install id", [&] { put(settings_ / "usage.json", R"({"installId":null})"); }},
      {"number install id", [&] { put(settings_ / "usage.json", R"({"installId":5})"); }},
      {"invalid usage.json", [&] { put(settings_ / "usage.json", R"({"installId":"i"} x)"); }},
      {"no endpoint file", [&] { fs::remove(settings_ / "usage-endpoint.json"); }},
      {"invalid host",
       [&] {
         // A host carrying a path and an option-like word fails valid_host, so it never reaches
         // curl's arguments.
         put(settings_ / "usage-endpoint.json",
             R"({"host":"127.0.0.1/x --next","key":")" + kKey + R"("})");
       }},
      {"invalid key",
       [&] { put(settings_ / "usage-endpoint.json", R"({"host":"127.0.0.1","key":"k"})"); }},
      {"no HOME", [&] { ::unsetenv("HOME"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset_for_testing();
    prepare();
    // Breaks a freshly prepared setup, so exactly one thing is missing in each case.
    c.break_it();
    call();
    EXPECT_EQ(curl_runs(), 0u);
    EXPECT_FALSE(fs::exists(ours()));
    EXPECT_EQ(sent_in_process_for_testing(), std::nullopt);
    // The failure counts against the back-off.
    ::setenv("HOME", ws_.home().c_str(), 1);
    prepare();
    call();
    EXPECT_EQ(curl_runs(), 0u);
  }
}

TEST_F(UsageTrigger, CurlStartsWithACleanSignalMaskAndDefaultSigpipe) {
  // This test binary stands in for curl and reports its signal state before main.
  Hooks hooks;
  hooks.today = [] { return std::string("2026-12-14"); };
  // This test binary becomes curl; the reporter in its static initializer runs before any test.
  hooks.curl = fs::read_symlink("/proc/self/exe").string();
  set_hooks_for_testing(hooks);
  ::setenv(kSignalReport, (ws_.base() / "signals").c_str(), 1);
  // Ignored signals and the blocked mask both survive exec, so ignoring SIGPIPE and blocking
  // SIGUSR1 here shows whether the sender resets them in the child.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_pipe {};
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigset_t old_mask;
  ::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);
  call();
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::unsetenv(kSignalReport);
  const std::string signals = slurp(ws_.base() / "signals");
  EXPECT_NE(signals.find("SigBlk:\t0000000000000000\n"), std::string::npos) << signals;
  const std::size_t ign = signals.find("SigIgn:\t");
  ASSERT_NE(ign, std::string::npos) << signals;
  // The SigIgn field is 16 hex digits after its 8-character label; bit signum minus 1 is set when
  // that signal is ignored.
  const unsigned long long ignored = std::stoull(signals.substr(ign + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << signals;
  EXPECT_EQ(sent_in_process_for_testing(), "2026-12-14");
}

// The real curl, kept on this machine: the endpoint is a listener on 127.0.0.1 that takes the
// start of the TLS handshake and hangs up, so the run fails and is held back.
TEST_F(UsageTrigger, RealCurlReachesOnlyTheLocalListener) {
  if (!fs::exists("/usr/bin/curl")) GTEST_SKIP() << "no /usr/bin/curl";
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed port asks the kernel for a free port, which getsockname reads back.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string host = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  // The endpoint file now points at this listener.
  put(settings_ / "usage-endpoint.json", R"({"host":")" + host + R"(","key":")" + kKey + R"("})");
  // No proxy from the environment may take the request elsewhere.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(name);
  }
  ::setenv("NO_PROXY", "*", 1);
  ::setenv("no_proxy", "*", 1);

  // -1 stays when no byte arrives.
  std::atomic<int> first_byte{-1};
  std::thread server([&] {
    pollfd p{listener, POLLIN, 0};
    // The 15-second waits let the thread end, and join return, even if curl never connects.
    if (::poll(&p, 1, 15000) != 1) return;
    const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return;
    pollfd q{conn, POLLIN, 0};
    unsigned char byte = 0;
    // Reads a single byte and closes the connection, so the handshake fails and the run counts as
    // a failure.
    if (::poll(&q, 1, 15000) == 1 && ::read(conn, &byte, 1) == 1) first_byte = byte;
    ::close(conn);
  });
  Hooks hooks;
  hooks.today = [] { return std::string("2026-12-14"); };
  hooks.monotonic = [c = clocks_] {
    std::lock_guard lock(c->mutex);
    return c->now;
  };
  // hooks.curl is left unset, so the library's default curl runs.
  set_hooks_for_testing(hooks);  // the default curl
  call();
  server.join();
  ::close(listener);
  EXPECT_EQ(first_byte.load(), 0x16);  // a TLS handshake record
  // A failed run leaves no day memory and no state file.
  EXPECT_EQ(sent_in_process_for_testing(), std::nullopt);
  EXPECT_FALSE(fs::exists(ours()));
}

TEST_F(UsageTrigger, ACurlThatCannotStartCountsAsAFailure) {
  Hooks hooks;
  hooks.today = [] { return std::string("2026-12-14"); };
  hooks.monotonic = [c = clocks_] {
    std::lock_guard lock(c->mutex);
    return c->now;
  };
  // A path with no file behind it, so curl cannot start.
  hooks.curl = (ws_.base() / "no-such-curl").string();
  set_hooks_for_testing(hooks);
  call();
  EXPECT_EQ(sent_in_process_for_testing(), std::nullopt);
  hooks.curl = curl_.string();
  set_hooks_for_testing(hooks);
  // The start failure began the back-off, so the working curl is not run within the 600 seconds.
  call();
  EXPECT_EQ(curl_runs(), 0u);
  // After 600 seconds the next call runs.
  advance(600s);
  call();
  EXPECT_EQ(curl_runs(), 1u);
}

TEST_F(UsageTrigger, AThreadThatCannotStartReleasesTheClaimAndBacksOff) {
  Hooks hooks;
  hooks.today = [] { return std::string("2026-12-14"); };
  hooks.monotonic = [c = clocks_] {
    std::lock_guard lock(c->mutex);
    return c->now;
  };
  hooks.curl = curl_.string();
  // Makes the sender thread fail to start.
  hooks.refuse_thread_start = true;
  set_hooks_for_testing(hooks);
  note_tool_call("agent", "1.0");
  // A zero wait succeeds only if nothing is busy, so the claim was given back at once.
  EXPECT_TRUE(wait_idle_for_testing(0ms));  // the claim was released at once
  hooks.refuse_thread_start = false;
  set_hooks_for_testing(hooks);
  call();
  // The refused start also counts against the back-off.
  EXPECT_EQ(curl_runs(), 0u);
  advance(600s);
  call();
  EXPECT_EQ(curl_runs(), 1u);
}

}  // namespace
}  // namespace pelloria::usage
