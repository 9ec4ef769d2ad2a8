// A small HTTP client on libcurl: a new handle per request, the system CA
// store and proxy variables, no redirects unless asked, https everywhere
// except loopback addresses.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace util::http {

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds timeout{15000};
    // Only for requests without credentials; redirects then stay on https.
    bool follow_redirects = false;
    // The most body bytes the caller takes: a reply that announces or sends
    // more ends the call as soon as the bound is passed, and nothing more of
    // it is read. Unset: no bound (a body streamed to a file).
    std::optional<uint64_t> max_body;
    // A transfer that moves fewer than `low_speed_bytes` a second for
    // `low_speed_time` ends (StreamFailure::too_slow). 0: no such limit.
    long low_speed_bytes = 0;
    std::chrono::seconds low_speed_time{0};
};

struct Response {
    long status = 0;
    std::string content_type;              // as sent, empty when absent
    std::optional<uint64_t> content_length;
    std::string body;                      // raw bytes
};

// Sends the request and reads the whole body. The error is the client's
// description of what went wrong (connection, TLS, time-out, refused URL).
Result<Response> send(const Request& req);

// Streaming form for large bodies. `on_head` runs once the status line and
// headers are in (a failure aborts with Phase::Head); `on_chunk` runs for each
// piece of the body (a failure aborts with Phase::Sink).
struct StreamFailure {
    enum class Phase { Send, Head, Body, Sink } phase;
    std::string message;
    // The transfer stayed under the request's low-speed limit.
    bool too_slow = false;
};
using HeadFn =
    std::function<Status(long status, std::optional<uint64_t> content_length, const std::string& content_type)>;
using ChunkFn = std::function<Status(std::string_view piece)>;
// Returns nothing on success, or where and why it stopped.
std::optional<StreamFailure> stream(const Request& req, const HeadFn& on_head, const ChunkFn& on_chunk);

// Refuses URLs that are not https, except plain http to a loopback address.
Status check_url(const std::string& url);
// Refuses a header whose name or value holds CR, LF or NUL: sent as it is,
// such a value would end its line and start headers of its own. The text
// names the header, never the value (it may be a token).
Status check_header(std::string_view name, std::string_view value);
bool is_loopback_host(std::string_view host);

// Body bytes as UTF-8 text, decoded from the charset the Content-Type names
// (UTF-8 when none or an unknown one); a byte order mark decides instead, and
// malformed bytes become U+FFFD.
std::string decode_text(const std::string& body, const std::string& content_type);
// The same, taking the body: well-formed UTF-8 (the usual reply) is handed
// back as it is, without a copy.
std::string decode_text(std::string&& body, const std::string& content_type);

// The time-out to use: `normal`, or KELVRA_HTTP_TIMEOUT_MS when set (tests).
std::chrono::milliseconds timeout_or_override(std::chrono::milliseconds normal);
// The low-speed window to use: `normal`, or KELVRA_LOW_SPEED_TIME_S when set
// to a whole number of seconds from 1 on (tests).
std::chrono::seconds low_speed_time_or_override(std::chrono::seconds normal);

// "4 MiB", "512 KiB" or "1000 bytes": a bound as its texts show it.
std::string size_text(uint64_t bytes);

// Form-encodes one query value (application/x-www-form-urlencoded).
std::string form_encode(std::string_view s);

}  // namespace util::http
