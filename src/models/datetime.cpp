/*
 * Turns a count of UTC seconds and nanoseconds into RFC 3339 text and back, by way of day numbers
 * counted from 1970-01-01. Writing splits the seconds into a day and a time of day, then the day
 * into a date. Parsing walks the text once with a scanner, checks the ranges and adds the parts up
 * again. Scanner and range checks give up by throwing ParseFail, which parse_rfc3339 catches and
 * returns as a failed Result.
 */
#include "models/datetime.hpp"

#include <fmt/format.h>

namespace models {

// Howard Hinnant's civil-date algorithms: exact for every proleptic
// Gregorian date, no time zone involved.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so that a leap day comes last: 2024-02-29 belongs to year 2023
    // here.
    y -= m <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are shifted first to round down: year -1
    // gives era -1 and year 399 within it.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Days before the month, counted from March: May gives (153 * 2 + 2) / 5 = 61, the 31 days of
    // March and 30 of April.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01,
    // which therefore comes out as 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. The last term matters on an era's final day:
    // 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // Months 10 and 11 counted from March are January and February, which fall in the next
    // calendar year; the line below adds it.
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

DateTime DateTime::from_time_point(util::time::TimePoint t) {
    int64_t s, r;
    util::time::split(t, s, r);
    return DateTime{s, static_cast<uint32_t>(r)};
}

DateTime DateTime::now() {
    return from_time_point(std::chrono::time_point_cast<std::chrono::nanoseconds>(util::time::Clock::now()));
}

std::string DateTime::to_rfc3339(bool offset_form) const {
    int64_t days = secs / 86400;
    int64_t rest = secs % 86400;
    // Before 1970 the remainder is negative: -1 second becomes day -1 and 86399, thus
    // 1969-12-31T23:59:59. The nanoseconds count forward from secs and need no change.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int64_t y;
    unsigned mo, d;
    civil_from_days(days, y, mo, d);
    std::string out;
    out.reserve(36);
    if (y >= 0 && y <= 9999) {
        out = fmt::format("{:04d}", y);
    } else {
        // The reader refuses such instants; a clock or file time this far
        // off still gets an unambiguous text.
        out = fmt::format("{}{:04d}", y < 0 ? '-' : '+', y < 0 ? -y : y);
    }
    fmt::format_to(std::back_inserter(out), "-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", mo, d, rest / 3600, rest / 60 % 60,
                   rest % 60);
    // Picks the shortest width that loses nothing: 120,000,000 prints .120 and 120,000 prints
    // .000120.
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0) {
            fmt::format_to(std::back_inserter(out), ".{:03d}", nanos / 1'000'000);
        } else if (nanos % 1'000 == 0) {
            fmt::format_to(std::back_inserter(out), ".{:06d}", nanos / 1'000);
        } else {
            fmt::format_to(std::back_inserter(out), ".{:09d}", nanos);
        }
    }
    out += offset_form ? "+00:00" : "Z";
    return out;
}

namespace {

constexpr const char* kTooShort = "premature end of input";
constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kTooLong = "trailing input";
constexpr const char* kOutOfRange = "input is out of range";

struct ParseFail {
    const char* message;
};

// Holds a view, so the text must outlive it. peek does not check for the end; callers test at_end
// first.
class Scanner {
public:
    explicit Scanner(std::string_view s) : s_(s) {}

    bool at_end() const { return i_ >= s_.size(); }
    char peek() const { return s_[i_]; }
    void eat() { ++i_; }
    std::string_view rest() const { return s_.substr(i_); }

    // Reads exactly n digits, and tells text that ends early from a wrong character. Callers ask
    // for at most four, so the int cannot overflow.
    int digits(int n) {
        int v = 0;
        for (int k = 0; k < n; ++k) {
            if (at_end()) throw ParseFail{kTooShort};
            const char c = peek();
            if (c < '0' || c > '9') throw ParseFail{kInvalid};
            v = v * 10 + (c - '0');
            eat();
        }
        return v;
    }
    void expect(char c) {
        if (at_end()) throw ParseFail{kTooShort};
        if (peek() != c) throw ParseFail{kInvalid};
        eat();
    }
    void skip_space() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r' || peek() == '\f' ||
                             peek() == '\v'))
            eat();
    }

private:
    std::string_view s_;
    size_t i_ = 0;
};

bool is_leap(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must be 1 to 12, as it indexes the table; the parser has checked that before it calls.
unsigned days_in_month(int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
constexpr int64_t kFirstSecond = -62167219200;
constexpr int64_t kLastSecond = 253402300799;

void in_range(bool ok) {
    if (!ok) throw ParseFail{kOutOfRange};
}

}  // namespace

// The order of the checks decides which message is returned: "2024-13" is out of range, not too
// short, as the month is tested as soon as it is read.
util::Result<DateTime> DateTime::parse_rfc3339(std::string_view text) {
    try {
        Scanner sc(text);
        const int year = sc.digits(4);
        sc.expect('-');
        const int month = sc.digits(2);
        in_range(month >= 1 && month <= 12);
        sc.expect('-');
        const int day = sc.digits(2);
        in_range(day >= 1 && day <= 31);
        if (sc.at_end()) throw ParseFail{kTooShort};
        if (sc.peek() != 'T' && sc.peek() != 't' && sc.peek() != ' ') throw ParseFail{kInvalid};
        sc.eat();
        const int hour = sc.digits(2);
        in_range(hour <= 23);
        sc.expect(':');
        const int minute = sc.digits(2);
        in_range(minute <= 59);
        sc.expect(':');
        const int second = sc.digits(2);
        // 60 passes for now, so that faults in the rest of the text are reported first; it is
        // refused further down.
        in_range(second <= 60);
        uint32_t nanos = 0;
        if (!sc.at_end() && sc.peek() == '.') {
            sc.eat();
            if (sc.at_end()) throw ParseFail{kTooShort};
            if (sc.peek() < '0' || sc.peek() > '9') throw ParseFail{kInvalid};
            uint32_t scale = 100'000'000;
            while (!sc.at_end() && sc.peek() >= '0' && sc.peek() <= '9') {
                // Digits past the ninth are below a nanosecond: read and dropped.
                nanos += static_cast<uint32_t>(sc.peek() - '0') * scale;
                // The first digit is worth 100,000,000 ns, so ".12" gives 120,000,000. After the
                // ninth digit the scale becomes 0 and later digits add nothing.
                scale /= 10;
                sc.eat();
            }
        }
        sc.skip_space();
        // An offset is required: a time without one names no instant.
        if (sc.at_end()) throw ParseFail{kTooShort};
        int offset = 0;
        const std::string_view r = sc.rest();
        if (r.size() >= 3 && (r[0] == 'U' || r[0] == 'u') && (r[1] == 'T' || r[1] == 't') &&
            (r[2] == 'C' || r[2] == 'c')) {
            sc.eat();
            sc.eat();
            sc.eat();
        } else if (sc.peek() == 'Z' || sc.peek() == 'z') {
            sc.eat();
        } else if (sc.peek() == '+' || sc.peek() == '-') {
            const int sign = sc.peek() == '-' ? -1 : 1;
            sc.eat();
            const int oh = sc.digits(2);
            if (!sc.at_end() && sc.peek() == ':') sc.eat();
            const int om = sc.digits(2);
            in_range(om <= 59);
            in_range(oh <= 23);
            // Seconds ahead of UTC, hence subtracted below: 10:00 at +02:00 gives 7200 and is
            // stored as 08:00.
            offset = sign * (oh * 3600 + om * 60);
        } else {
            throw ParseFail{kInvalid};
        }
        if (!sc.at_end()) throw ParseFail{kTooLong};
        // A leap second has no place in a count of seconds since the epoch.
        in_range(second <= 59);
        // days_from_civil does not check its input; without this test 2023-02-30 would be stored
        // as 2 March.
        in_range(static_cast<unsigned>(day) <= days_in_month(year, static_cast<unsigned>(month)));
        const int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
        const int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset;
        // An offset may push year 0000 or 9999 over the edge; such an instant
        // could not be written back in the four-digit form.
        in_range(secs >= kFirstSecond && secs <= kLastSecond);
        return DateTime{secs, nanos};
    } catch (const ParseFail& f) {
        return util::err(f.message);
    }
}

// The text is parsed inside check, where a failure is handed to custom with the parser's own
// message. The value is then taken without a further test, so custom must not return.
void read(util::json::De& de, DateTime& out) {
    const std::string s = de.str("an RFC 3339 formatted date and time string");
    de.check([&] {
        auto r = DateTime::parse_rfc3339(s);
        if (!r) util::json::custom(r.error());
        out = *r;
    });
}

}  // namespace models
