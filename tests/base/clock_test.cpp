/*
 * Tests the clock helpers: UTC text in whole seconds and in milliseconds, signed nanosecond counts
 * since the Unix epoch, reading the current time, and strftime-style formatting in the process's
 * local zone. Every case builds its time point with at, so one nanosecond value feeds each
 * formatter and the round trip back through unix_nanos. The local-zone tests change the TZ
 * environment variable, and the LocalZone fixture saves and restores it around each test.
 */
#include "base/clock.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace pelloria::clock {
namespace {

using namespace std::chrono;

// Turns a signed nanosecond count since the epoch into a system time point; duration_cast
// truncates toward zero if the system clock's tick is coarser than a nanosecond.
SystemTime at(long long nanos) {
  return SystemTime(duration_cast<system_clock::duration>(nanoseconds(nanos)));
}

TEST(Clock, UtcFormats) {
  struct Case {
    long long nanos;
    std::string seconds, millis;
  };
  const std::vector<Case> cases = {
      {0, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000Z"},
      {1797240600123456789LL, "2026-12-14T09:30:00Z", "2026-12-14T09:30:00.123Z"},
      {1797240600005000000LL, "2026-12-14T09:30:00Z", "2026-12-14T09:30:00.005Z"},
      {1797240600999999999LL, "2026-12-14T09:30:00Z", "2026-12-14T09:30:00.999Z"},
      {978307200500000000LL, "2001-01-01T00:00:00Z", "2001-01-01T00:00:00.500Z"},
      // Before 1970 the fraction still counts forward from the earlier second.
      {-1, "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.999Z"},
      {-1500000000LL, "1969-12-31T23:59:58Z", "1969-12-31T23:59:58.500Z"},
      {-86400000000000LL, "1969-12-31T00:00:00Z", "1969-12-31T00:00:00.000Z"},
      {-2208988800000000000LL, "1900-01-01T00:00:00Z", "1900-01-01T00:00:00.000Z"},
  };
  // Milliseconds are truncated, not rounded: .999999999 gives .999 and never carries into the next
  // second. For -1500000000 the whole second is the floor, -2, which is 23:59:58, and .500 counts
  // up from it.
  for (const auto& c : cases) {
    EXPECT_EQ(utc_seconds(at(c.nanos)), c.seconds) << c.nanos;
    EXPECT_EQ(utc_millis(at(c.nanos)), c.millis) << c.nanos;
    EXPECT_EQ(unix_nanos(at(c.nanos)), c.nanos);
  }
}

// The seconds from std::time are read just before the clock, so the clock's value divided down to
// whole seconds must not be earlier; the five-second slack allows for a slow machine.
TEST(Clock, NowIsCurrent) {
  const auto before = static_cast<long long>(std::time(nullptr));
  const long long nanos = unix_nanos(system_now());
  EXPECT_GE(nanos / 1000000000, before);
  EXPECT_LE(nanos / 1000000000, before + 5);
}

// Saves TZ before each test and puts it back afterwards, or removes it if it was absent, so a zone
// chosen by one test does not leak into later tests.
class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    // A TZ that is set, even to an empty string, counts as present and is restored as such rather
    // than unset.
    if (const char* tz = std::getenv("TZ")) had_ = true, old_ = tz;
  }
  void TearDown() override {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  // tzset must follow setenv, because the C library keeps the zone it last read until told to
  // reread it.
  void zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST_F(LocalZone, FormatsInTheLocalZone) {
  zone("UTC0");
  EXPECT_EQ(local_format(at(1797240600123456789LL), "%Y-%m-%d %H:%M"), "2026-12-14 09:30");
  zone("XST-3");  // three hours east of UTC, no daylight saving
  EXPECT_EQ(local_format(at(1797240600123456789LL), "%Y-%m-%d %H:%M"), "2026-12-14 12:30");
  // XST-3 is three hours ahead of UTC, so one nanosecond before the epoch, 23:59:59 UTC on the day
  // before, reads as 02:59:59 local on the first.
  EXPECT_EQ(local_format(at(-1), "%Y-%m-%d %H:%M:%S"), "1970-01-01 02:59:59");
  EXPECT_EQ(local_format(at(0), ""), "");
  // A format of 300 literal characters followed by the year must come back whole, so output longer
  // than any small fixed buffer is still produced completely.
  const std::string long_format(300, 'x');
  EXPECT_EQ(local_format(at(0), (long_format + "%Y").c_str()), long_format + "1970");
}

}  // namespace
}  // namespace pelloria::clock
