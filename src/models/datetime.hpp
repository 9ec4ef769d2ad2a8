// An instant in UTC kept to the nanosecond, as records store it: written as
// RFC 3339 text with the fewest fraction digits that show it (none, 3, 6 or
// 9) and read from RFC 3339 text with any offset, which is converted to UTC.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/json_reader.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

namespace models {

struct DateTime {
    int64_t secs = 0;    // seconds since the Unix epoch, UTC
    uint32_t nanos = 0;  // 0 ..= 999,999,999

    static DateTime now();
    static DateTime from_time_point(util::time::TimePoint t);

    // "2024-05-01T10:00:00.120Z", or "+00:00" in place of "Z" with `offset_form`.
    std::string to_rfc3339(bool offset_form = false) const;

    // Date, "T"/"t"/" ", time with an optional fraction, optional white space,
    // then "Z"/"z", "UTC" in any case, or a signed hours-and-minutes offset
    // with or without a colon; nothing may follow. The failure texts are
    // "premature end of input", "input contains invalid characters",
    // "trailing input" and "input is out of range".
    static util::Result<DateTime> parse_rfc3339(std::string_view text);

    friend bool operator==(const DateTime&, const DateTime&) = default;
    friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

// Strict reader hook: a JSON string in the form above; any other value fails
// with the expectation "an RFC 3339 formatted date and time string".
void read(util::json::De& de, DateTime& out);

// nlohmann hook: the RFC 3339 text ending in "Z".
template <class BasicJson>
void to_json(BasicJson& j, const DateTime& d) {
    j = d.to_rfc3339();
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d);
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d);

}  // namespace models
