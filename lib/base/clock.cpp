/*
 * Turns system_clock time points into a nanosecond count or into text: UTC stamps to the second or
 * the millisecond, or strftime output in the local zone. Each formatter floors the time to whole
 * seconds, splits it into calendar fields with gmtime_r or localtime_r, and passes them to
 * format_tm, which grows its buffer until strftime fits.
 */
#include "base/clock.hpp"

#include <ctime>

#include <fmt/format.h>

namespace pelloria::clock {

namespace {

using std::chrono::floor;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

std::string format_tm(const std::tm& tm, const char* format) {
  // An empty format would make strftime return 0 at every size, so it is answered at once instead
  // of growing the buffer to the cap.
  if (format == nullptr || *format == '\0') return {};
  std::string buf(128, '\0');
  // strftime reports 0 both for a full buffer and for an empty result; give up growing at 64 KiB.
  while (buf.size() <= 65536) {
    const std::size_t n = std::strftime(buf.data(), buf.size(), format, &tm);
    if (n > 0) {
      buf.resize(n);
      return buf;
    }
    // Sizes tried are 128, 512, 2048, 8192 and 32768; the next, 131072, ends the loop with an
    // empty result.
    buf.resize(buf.size() * 4);
  }
  return {};
}

std::tm utc_tm(std::time_t secs) {
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  return tm;
}

}  // namespace

SystemTime system_now() {
  return std::chrono::system_clock::now();
}

std::int64_t unix_nanos(SystemTime t) {
  return std::chrono::duration_cast<nanoseconds>(t.time_since_epoch()).count();
}

std::string utc_seconds(SystemTime t) {
  // floor, not truncation, so times before 1970 round down: -1.5 s gives -2 s.
  const auto secs = floor<seconds>(t.time_since_epoch());
  return format_tm(utc_tm(static_cast<std::time_t>(secs.count())), "%Y-%m-%dT%H:%M:%SZ");
}

std::string utc_millis(SystemTime t) {
  const auto ms = floor<milliseconds>(t.time_since_epoch());
  const auto secs = floor<seconds>(ms);
  // Always 0 to 999: for -1500 ms, secs is -2 s and frac 500, giving "1969-12-31T23:59:58.500Z".
  const auto frac = (ms - secs).count();
  return fmt::format("{}.{:03}Z",
                     format_tm(utc_tm(static_cast<std::time_t>(secs.count())), "%Y-%m-%dT%H:%M:%S"),
                     frac);
}

std::string local_format(SystemTime t, const char* format) {
  const auto secs = floor<seconds>(t.time_since_epoch());
  const std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  ::localtime_r(&tt, &tm);
  return format_tm(tm, format);
}

}  // namespace pelloria::clock
