// Time stamps: local wall time for the debug log and preset files, RFC 3339
// UTC text for everything the back end stores or sends.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace util::time {

using Clock = std::chrono::system_clock;
using TimePoint = std::chrono::time_point<Clock, std::chrono::nanoseconds>;

// Whole seconds since the epoch (rounded down) and the nanoseconds past them.
void split(TimePoint t, int64_t& secs, int64_t& nanos);

// strftime-style local time; "%.3f" in the pattern becomes ".mmm" (milliseconds).
std::string local(const char* pattern, TimePoint t = Clock::now());

// RFC 3339 UTC with the fewest fraction digits (none, 3, 6 or 9) that show
// every non-zero digit; ends in "Z" or, with `offset_form`, "+00:00".
std::string rfc3339(TimePoint t, bool offset_form = false);
inline std::string rfc3339_now(bool offset_form = false) { return rfc3339(Clock::now(), offset_form); }

}  // namespace util::time
