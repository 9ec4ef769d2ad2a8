/*
 * Turns nanosecond time stamps into text. Both formatters first call split(), then break the
 * seconds into calendar fields, in the local zone or in UTC, and add the fraction from the
 * nanoseconds themselves, since std::tm holds whole seconds only.
 */
#include "util/time.hpp"

#include <ctime>
#include <string_view>

#include <fmt/format.h>

namespace util::time {

void split(TimePoint t, int64_t& secs, int64_t& nanos) {
    const int64_t ns = t.time_since_epoch().count();
    int64_t s = ns / 1'000'000'000;
    int64_t r = ns % 1'000'000'000;
    // Division rounds toward zero, so times before the epoch need a step down: -1 ns gives s = 0
    // and r = -1, which become -1 s and 999999999 ns.
    if (r < 0) {
        r += 1'000'000'000;
        --s;
    }
    secs = s;
    nanos = r;
}

std::string local(const char* pattern, TimePoint t) {
    int64_t s64;
    int64_t nanos;
    split(t, s64, nanos);
    const auto secs = static_cast<std::time_t>(s64);
    std::tm tm{};
    localtime_r(&secs, &tm);
    std::string pat(pattern);
    // Filled in before strftime sees the pattern, and only at the first occurrence.
    const auto pos = pat.find("%.3f");
    if (pos != std::string::npos) pat.replace(pos, 4, fmt::format(".{:03d}", nanos / 1'000'000));
    char buf[256];
    const size_t n = std::strftime(buf, sizeof buf, pat.c_str(), &tm);
    return std::string(buf, n);
}

std::string rfc3339(TimePoint t, bool offset_form) {
    int64_t s64;
    int64_t nanos;
    split(t, s64, nanos);
    const auto secs = static_cast<std::time_t>(s64);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (nanos != 0) {
        // Zeros are dropped in groups of three: 500000000 gives .500, 1500000 gives .001500 and
        // 1500 gives .000001500.
        if (nanos % 1'000'000 == 0) {
            out += fmt::format(".{:03d}", nanos / 1'000'000);
        } else if (nanos % 1'000 == 0) {
            out += fmt::format(".{:06d}", nanos / 1'000);
        } else {
            out += fmt::format(".{:09d}", nanos);
        }
    }
    out += offset_form ? "+00:00" : "Z";
    return out;
}

}  // namespace util::time
