#pragma once
// Wall-clock helpers and the time formats the workspace files and answers use.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/result.hpp"

namespace pelloria::clock {

using SystemTime = std::chrono::system_clock::time_point;
// Injected where a test must fix the time.
using Now = std::function<SystemTime()>;
SystemTime system_now();

// Signed nanoseconds since 1970-01-01 00:00:00 UTC.
std::int64_t unix_nanos(SystemTime t);
// "%Y-%m-%dT%H:%M:%SZ" in UTC.
std::string utc_seconds(SystemTime t);
// RFC 3339 with milliseconds and "Z": "2026-12-14T09:30:00.123Z".
std::string utc_millis(SystemTime t);
// strftime-style format in the local time zone.
std::string local_format(SystemTime t, const char* format);

}  // namespace pelloria::clock
