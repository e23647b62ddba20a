/*
 * Exercises Activity, which keeps a JSON marker for one process at .pelloria/agents/<pid>.json
 * under a workspace root and reports failures on standard error with a "pelloria-mcp:" prefix.
 * record hands the newest action to a writer thread and returns at once, so each test calls flush
 * before it reads the file or the captured error text. Writes go through a ".tmp" file beside the
 * marker. The tests check that links or plain files standing in for the folders or for the
 * temporary name are not written or removed through. clear waits for a write in progress, deletes
 * the marker, and makes later records write nothing; WriteGate pauses the writer so these
 * orderings can be tested.
 */
#include "activity/activity.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "support/workspace_fixture.hpp"

namespace pelloria::activity {
namespace {

using namespace std::chrono;
using pelloria::testing::TempWorkspace;

// Fixed process id, so the marker is at ".pelloria/agents/4242.json", as kMarker spells out.
constexpr std::uint32_t kPid = 4242;
const fs::path kMarker = ".pelloria/agents/4242.json";

// Clock stub handed to each Activity so lastActivityAt is the same in every run; the 120
// milliseconds show up as ".120" just before the "Z" in the marker text.
clock::SystemTime fixed_time() {
  return sys_days{year{2026} / 3 / 5} + hours{14} + minutes{7} + seconds{9} + milliseconds{120};
}

// ws is declared before activity, so the workspace exists when activity's initializer reads
// ws.root(), and it is destroyed only after activity.
class ActivityTest : public ::testing::Test {
 protected:
  TempWorkspace ws;
  Activity activity{ws.root(), kPid, [] { return fixed_time(); }};

  // Runs `f` and returns what it wrote to standard error.
  template <class F>
  std::string stderr_of(F f) {
    ::testing::internal::CaptureStderr();
    f();
    // flush sits inside the capture because the writer thread prints the errors; without it a
    // message could arrive after GetCapturedStderr, and the test would see "".
    activity.flush();
    return ::testing::internal::GetCapturedStderr();
  }
  // Absolute form of a workspace-relative path, spelled the way the error messages spell paths.
  std::string path_text(const fs::path& relative) const { return (ws.root() / relative).string(); }
};

// The quotes in the box name come out escaped as \" in the JSON. Nothing is printed on success,
// and the ".tmp" file used for the write is gone afterwards.
TEST_F(ActivityTest, WritesTheMarkerByteForByte) {
  activity.set_client("test-agent", "1.2.3");
  const std::string err = stderr_of([&] { activity.record("Reading Plans", "b-1", "Home \"x\""); });
  EXPECT_EQ(err, "");
  EXPECT_EQ(ws.read(kMarker),
            "{\"pid\":4242,\"client\":\"test-agent\",\"clientVersion\":\"1.2.3\","
            "\"lastActivityAt\":\"2026-03-05T14:07:09.120Z\",\"action\":\"Reading Plans\","
            "\"boxId\":\"b-1\",\"boxName\":\"Home \\\"x\\\"\"}");
  EXPECT_FALSE(ws.exists(".pelloria/agents/4242.json.tmp"));
}

// With no set_client call both client fields are empty strings, and the tab and double spaces in
// "Box\tname  here" collapse to single spaces. A second set_client replaces the first, and the
// next record rewrites the whole marker.
TEST_F(ActivityTest, NoClientGivesEmptyTextsAndALaterRecordReplacesTheMarker) {
  EXPECT_EQ(activity.client_name(), "");
  activity.record("Added 1 task", "b", "Box\tname  here");
  activity.flush();
  EXPECT_EQ(ws.read(kMarker),
            "{\"pid\":4242,\"client\":\"\",\"clientVersion\":\"\","
            "\"lastActivityAt\":\"2026-03-05T14:07:09.120Z\",\"action\":\"Added 1 task\","
            "\"boxId\":\"b\",\"boxName\":\"Box name here\"}");
  activity.set_client("one", "1");
  activity.set_client("two", "2");
  EXPECT_EQ(activity.client_name(), "two");
  activity.record("Next", "c", "C");
  activity.flush();
  EXPECT_NE(ws.read(kMarker).find("\"client\":\"two\",\"clientVersion\":\"2\""), std::string::npos);
  EXPECT_NE(ws.read(kMarker).find("\"boxId\":\"c\""), std::string::npos);
}

TEST_F(ActivityTest, CreatesMissingFolders) {
  ASSERT_FALSE(ws.exists(".pelloria"));
  activity.record("Reading X", "b", "B");
  activity.flush();
  EXPECT_TRUE(ws.exists(kMarker));
  struct stat st {};
  // lstat rather than stat, so a link in place of the folder fails S_ISDIR instead of reporting on
  // its target.
  ASSERT_EQ(::lstat(path_text(".pelloria/agents").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// Each case puts a link or a plain file where one of the two folders should be, and expects record
// to refuse and name the offending path.
TEST_F(ActivityTest, RefusesLinksAndFilesInPlaceOfItsFolders) {
  struct Case {
    const char* what;
    std::function<void()> lay_out;
    fs::path refused;
  };
  // The link targets are real folders: a write that followed a link would land there.
  const fs::path elsewhere = ws.base() / "elsewhere";
  fs::create_directories(elsewhere / "agents");
  const Case cases[] = {
      {"link at .pelloria", [&] { ws.symlink(".pelloria", elsewhere); }, ".pelloria"},
      {"file at .pelloria", [&] { ws.write(".pelloria", "x"); }, ".pelloria"},
      {"link at agents", [&] { ws.symlink(".pelloria/agents", elsewhere / "agents"); },
       ".pelloria/agents"},
      {"file at agents", [&] { ws.write(".pelloria/agents", "x"); }, ".pelloria/agents"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts with no .pelloria at all, so the previous case's link or file is not left
    // in place.
    fs::remove_all(ws.root() / ".pelloria");
    c.lay_out();
    const std::string err = stderr_of([&] { activity.record("Reading X", "b", "B"); });
    // The message names the first path that is not a real folder, in the absolute form of
    // c.refused.
    EXPECT_EQ(err, "pelloria-mcp: activity marker not written: " + path_text(c.refused) +
                       " is not a regular folder\n");
    // Both link targets stay untouched: nothing is created in elsewhere/agents, and nothing is
    // written as elsewhere/4242.json through the .pelloria link.
    EXPECT_TRUE(fs::is_empty(elsewhere / "agents"));
    EXPECT_FALSE(fs::exists(elsewhere / "4242.json"));
    // Nothing to remove through the link either, and nothing said about it.
    EXPECT_EQ(stderr_of([&] {
                // A separate instance is cleared because clearing the fixture's activity would
                // make it ignore the records of the remaining cases.
                Activity other(ws.root(), kPid, [] { return fixed_time(); });
                other.clear();
              }),
              "");
  }
}

// The marker-named file behind a linked .pelloria belongs to the link target; clear leaves it in
// place and prints nothing.
TEST_F(ActivityTest, ClearDoesNotRemoveThroughALink) {
  const fs::path elsewhere = ws.base() / "elsewhere";
  fs::create_directories(elsewhere / "agents");
  std::ofstream(elsewhere / "agents" / "4242.json") << "theirs";
  ws.symlink(".pelloria", elsewhere);
  EXPECT_EQ(stderr_of([&] { activity.clear(); }), "");
  EXPECT_TRUE(fs::exists(elsewhere / "agents" / "4242.json"));
}

// A stale ".tmp" from an earlier run does not block the write and is not left behind.
TEST_F(ActivityTest, RemovesALeftoverTemporaryFile) {
  ws.write(".pelloria/agents/4242.json.tmp", "left over from a crash");
  activity.record("Reading X", "b", "B");
  activity.flush();
  EXPECT_FALSE(ws.exists(".pelloria/agents/4242.json.tmp"));
  EXPECT_NE(ws.read(kMarker).find("\"action\":\"Reading X\""), std::string::npos);
}

// The link at the temporary name is deleted, not written through, so the file it points to still
// holds "keep" while the marker is written normally.
TEST_F(ActivityTest, RemovesALinkAtTheTemporaryNameWithoutFollowingIt) {
  const fs::path target = ws.base() / "target.txt";
  std::ofstream(target) << "keep";
  ws.symlink(".pelloria/agents/4242.json.tmp", target);
  activity.record("Reading X", "b", "B");
  activity.flush();
  EXPECT_FALSE(ws.exists(".pelloria/agents/4242.json.tmp"));
  EXPECT_TRUE(ws.exists(kMarker));
  std::ifstream in(target);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "keep");
}

// A folder at the temporary name cannot be replaced. The error names the marker path together with
// the OS error text, and the marker from "First" stays as it was.
TEST_F(ActivityTest, AFolderAtTheTemporaryNameFailsAndKeepsThePreviousMarker) {
  activity.record("First", "b", "B");
  activity.flush();
  const std::string before = ws.read(kMarker);
  ws.mkdir(".pelloria/agents/4242.json.tmp");
  const std::string err = stderr_of([&] { activity.record("Second", "b", "B"); });
  EXPECT_EQ(err, "pelloria-mcp: activity marker not written: cannot write " + path_text(kMarker) +
                     ": Is a directory (os error 21)\n");
  EXPECT_EQ(ws.read(kMarker), before);
}

// After clear the marker is gone but the agents folder stays. A later record followed by flush
// writes neither the marker nor a ".tmp".
TEST_F(ActivityTest, ClearRemovesTheMarkerAndStopsLaterRecords) {
  activity.set_client("agent", "1");
  activity.record("Reading X", "b", "B");
  activity.flush();
  ASSERT_TRUE(ws.exists(kMarker));
  EXPECT_EQ(stderr_of([&] { activity.clear(); }), "");
  EXPECT_FALSE(ws.exists(kMarker));
  EXPECT_TRUE(ws.exists(".pelloria/agents"));
  activity.record("Too late", "b", "B");
  activity.flush();
  EXPECT_FALSE(ws.exists(kMarker));
  EXPECT_FALSE(ws.exists(".pelloria/agents/4242.json.tmp"));
  // The client is still known after clearing, and clearing twice is harmless.
  EXPECT_EQ(activity.client_name(), "agent");
  EXPECT_EQ(stderr_of([&] { activity.clear(); }), "");
}

// Holds the writer thread inside its next write until released.
class WriteGate {
 public:
  // The hook runs on the writer thread. It counts the entry, wakes any wait_entered caller, then
  // blocks until open_ is set. Once opened, open_ stays true, so every later write passes straight
  // through.
  explicit WriteGate(Activity& activity) : activity_(activity) {
    activity.set_before_write_for_testing([this] {
      std::unique_lock lock(mutex_);
      ++entered_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
    });
  }
  // Opens the gate first so a writer blocked in the hook can finish, then removes the hook so
  // later writes are not held on a gate that no longer exists.
  ~WriteGate() {
    open();
    activity_.set_before_write_for_testing({});
  }
  WriteGate(const WriteGate&) = delete;
  WriteGate& operator=(const WriteGate&) = delete;
  // Blocks the test thread until at least n writes have reached the hook.
  void wait_entered(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_ >= n; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }

 private:
  Activity& activity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // entered_ and open_ are read and written only under mutex_, by both the test thread and the
  // writer.
  int entered_ = 0;
  bool open_ = false;
};

// While "First" is held, the three later records only replace the pending one. Once the gate opens
// exactly one more write runs, which gives entered() == 2 and a marker holding "Fourth".
TEST_F(ActivityTest, RecordsDuringAWriteReplaceOneAnotherAndTheNewestIsWritten) {
  WriteGate gate(activity);
  activity.record("First", "b", "B");
  gate.wait_entered(1);
  // The first write is held; these calls return at once and only the last is kept.
  for (const char* action : {"Second", "Third", "Fourth"})
    activity.record(action, "b", "B");
  gate.open();
  activity.flush();
  EXPECT_EQ(gate.entered(), 2);
  EXPECT_NE(ws.read(kMarker).find("\"action\":\"Fourth\""), std::string::npos) << ws.read(kMarker);
}

TEST_F(ActivityTest, ClearWaitsForTheWriteInProgressThenRemovesTheMarker) {
  WriteGate gate(activity);
  activity.record("Reading X", "b", "B");
  gate.wait_entered(1);
  std::atomic<bool> cleared{false};
  // clear runs on its own thread because it blocks while the writer is held in the gate.
  std::thread clearing([&] {
    activity.clear();
    cleared = true;
  });
  // 100 ms gives clear time to return if it did not wait; cleared still being false shows it is
  // waiting on the held write.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_FALSE(cleared);
  gate.open();
  clearing.join();
  EXPECT_TRUE(cleared);
  // The write ended before the removal: no marker is left behind.
  EXPECT_FALSE(ws.exists(kMarker));
  EXPECT_FALSE(ws.exists(".pelloria/agents/4242.json.tmp"));
}

// clear with nothing written creates no folders, and records after it write nothing either.
TEST_F(ActivityTest, ClearWithoutAMarkerPrintsNothing) {
  EXPECT_EQ(stderr_of([&] { activity.clear(); }), "");
  EXPECT_FALSE(ws.exists(".pelloria"));
  activity.record("Reading X", "b", "B");
  activity.flush();
  EXPECT_FALSE(ws.exists(".pelloria"));
}

TEST_F(ActivityTest, WithoutARootNothingIsWritten) {
  // With no root, record and clear print nothing and touch nothing, while set_client still stores
  // the client name.
  Activity rootless(std::nullopt, kPid, [] { return fixed_time(); });
  rootless.set_client("a", "1");
  EXPECT_EQ(stderr_of([&] {
              rootless.record("Reading X", "b", "B");
              rootless.clear();
            }),
            "");
  EXPECT_EQ(rootless.client_name(), "a");
  EXPECT_FALSE(ws.exists(".pelloria"));
}

// record_read skips the write when the box id is empty, as for the section read here. A note read
// with a box id writes the action text built by reading_note.
TEST_F(ActivityTest, ReadsAreRecordedOnlyWhenTheyNameABox) {
  record_read(activity, reading_section("Plans"), "", "");
  activity.flush();
  EXPECT_FALSE(ws.exists(kMarker));
  record_read(activity, reading_note("Trip"), "b-9", "Travel");
  activity.flush();
  EXPECT_NE(ws.read(kMarker).find("\"action\":\"Reading note \\\"Trip\\\"\",\"boxId\":\"b-9\""),
            std::string::npos);
}

// The one-argument constructor uses getpid and the real clock, so only the pid prefix of the
// marker is checked: rfind at position 0 returns 0 only when the text starts with that prefix.
TEST(ActivityProcess, UsesTheProcessIdAndTheSystemClock) {
  TempWorkspace ws;
  Activity activity(ws.root());
  EXPECT_EQ(activity.pid(), static_cast<std::uint32_t>(::getpid()));
  activity.record("Reading X", "b", "B");
  activity.flush();
  const std::string marker =
      ws.read(fs::path(".pelloria/agents") / (std::to_string(::getpid()) + ".json"));
  EXPECT_EQ(marker.rfind("{\"pid\":" + std::to_string(::getpid()) + ",", 0), 0u);
  activity.clear();
}

}  // namespace
}  // namespace pelloria::activity
