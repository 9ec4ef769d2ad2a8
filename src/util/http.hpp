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
};
using HeadFn =
    std::function<Status(long status, std::optional<uint64_t> content_length, const std::string& content_type)>;
using ChunkFn = std::function<Status(std::string_view piece)>;
// Returns nothing on success, or where and why it stopped.
std::optional<StreamFailure> stream(const Request& req, const HeadFn& on_head, const ChunkFn& on_chunk);

// Refuses URLs that are not https, except plain http to a loopback address.
Status check_url(const std::string& url);
bool is_loopback_host(std::string_view host);

// Body bytes as UTF-8 text, decoded from the charset the Content-Type names
// (UTF-8 when none or an unknown one); a byte order mark decides instead, and
// malformed bytes become U+FFFD.
std::string decode_text(const std::string& body, const std::string& content_type);

// The time-out to use: `normal`, or KELVRA_HTTP_TIMEOUT_MS when set (tests).
std::chrono::milliseconds timeout_or_override(std::chrono::milliseconds normal);

// Form-encodes one query value (application/x-www-form-urlencoded).
std::string form_encode(std::string_view s);

}  // namespace util::http
