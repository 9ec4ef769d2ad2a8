/*
 * Runs one blocking HTTP transfer per call and decodes reply bodies to UTF-8. stream() refuses a
 * bad URL or header before a handle exists; then libcurl calls header_cb and write_cb, which share
 * one Transfer. The head goes to the caller before the first body piece, and a refusal is recorded
 * in Transfer::failure while the callback's short return stops libcurl. That record takes
 * precedence over libcurl's own code afterwards. send() is built on stream() and collects the
 * pieces in a Response.
 */
#include "util/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cctype>
#include <cstdlib>
#include <mutex>

#include <unicode/unistr.h>
#include <unicode/ucnv.h>

#include "util/utf8.hpp"

namespace util::http {

namespace {

void global_init() {
    // curl_global_init is not thread-safe in every libcurl build, so concurrent first requests
    // wait here for a single initialisation.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

// State of one transfer, shared by both callbacks. The pointers refer to the arguments and the
// handle of stream(), which outlive it; `failure` holds the reason when a callback ends the
// transfer itself.
struct Transfer {
    const Request* req = nullptr;
    const HeadFn* on_head = nullptr;
    const ChunkFn* on_chunk = nullptr;
    CURL* curl = nullptr;
    bool head_sent = false;
    uint64_t received = 0;
    std::optional<StreamFailure> failure;

    // Dereferences max_body, so it may be called only when a bound is set.
    std::string too_large() const { return "the reply is larger than " + size_text(*req->max_body); }

    // Runs on_head at most once, at whichever comes first: the end of the final headers, the first
    // body piece or the end of the transfer. A refusal sets `failure` and returns false; a later
    // call would return true, so callers must stop at the first false.
    bool deliver_head() {
        if (head_sent) return true;
        head_sent = true;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_off_t len = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
        std::optional<uint64_t> length;
        // libcurl reports -1 for an unknown length, which becomes an empty optional rather than a
        // huge unsigned number.
        if (len >= 0) length = static_cast<uint64_t>(len);
        char* ct = nullptr;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &ct);
        // A reply that announces more than the caller takes is not read at all.
        if (req->max_body && length && *length > *req->max_body) {
            failure = StreamFailure{StreamFailure::Phase::Head, too_large()};
            return false;
        }
        if (*on_head) {
            auto s = (*on_head)(status, length, ct ? std::string(ct) : std::string());
            if (!s) {
                failure = StreamFailure{StreamFailure::Phase::Head, s.error()};
                return false;
            }
        }
        return true;
    }
};

size_t header_cb(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    std::string_view line(data, len);
    // The empty line ends one block of headers, and a transfer can bring several: a "100
    // Continue", or one for each redirect followed.
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        // With follow_redirects a 302's headers are passed over and those of the final reply
        // delivered; without it the 302 is itself the reply. A 3xx that leads nowhere, such as a
        // 304, gets its head delivered at the end of stream().
        const bool interim = status < 200 || (t->req->follow_redirects && status >= 300 && status < 400);
        // A count other than `len` makes libcurl abort; stream() then reports `failure` instead of
        // the write error.
        if (!interim && !t->deliver_head()) return 0;
    }
    return len;
}

size_t write_cb(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    if (!t->deliver_head()) return 0;
    // Stops at the first piece past the bound: returning short aborts the
    // transfer, so memory never holds more than the bound and one piece.
    t->received += len;
    // A body of exactly max_body bytes passes. For a reply that announces no length, such as a
    // chunked one, the bound takes effect here.
    if (t->req->max_body && t->received > *t->req->max_body) {
        t->failure = StreamFailure{StreamFailure::Phase::Body, t->too_large()};
        return 0;
    }
    if (*t->on_chunk) {
        auto s = (*t->on_chunk)(std::string_view(data, len));
        if (!s) {
            t->failure = StreamFailure{StreamFailure::Phase::Sink, s.error()};
            return 0;
        }
    }
    return len;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
    std::string h = lower(host);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    if (h == "localhost" || h == "::1") return true;
    // 127.0.0.0/8 written as a dotted quad.
    if (h.rfind("127.", 0) != 0) return false;
    int parts = 0;
    size_t i = 0;
    while (i <= h.size()) {
        size_t j = h.find('.', i);
        if (j == std::string::npos) j = h.size();
        const std::string part = h.substr(i, j - i);
        if (part.empty() || part.size() > 3) return false;
        for (char c : part)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        if (std::atoi(part.c_str()) > 255) return false;
        ++parts;
        i = j + 1;
    }
    return parts == 4;
}

Status check_url(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return err("out of memory");
    Status result;
    // With flags 0 libcurl guesses no scheme: "example.com/x" fails here instead of being taken as
    // http.
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        result = err("invalid URL: " + url);
    } else {
        char* scheme = nullptr;
        char* host = nullptr;
        // curl_url_get allocates each part, hence the curl_free calls below; a missing part leaves
        // its pointer null.
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
        curl_url_get(u, CURLUPART_HOST, &host, 0);
        const std::string s = scheme ? lower(scheme) : "";
        const std::string h = host ? host : "";
        if (s == "https") {
        } else if (s == "http") {
            if (!is_loopback_host(h)) result = err("plain http is only allowed to loopback addresses: " + url);
        } else {
            result = err("unsupported URL scheme: " + url);
        }
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(u);
    return result;
}

Status check_header(std::string_view name, std::string_view value) {
    // The explicit length 3 keeps the NUL in the set; a view built from the bare literal would end
    // before it.
    auto breaks = [](std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; };
    if (breaks(name)) return err("refused to send a request header whose name holds a line break or a NUL character");
    if (breaks(value))
        return err("refused to send the " + std::string(name) +
                   " header: its value holds a line break or a NUL character");
    return {};
}

// A unit is used only when it divides exactly: 2097152 gives "2 MiB", 1049600 "1025 KiB" and 1536
// "1536 bytes".
std::string size_text(uint64_t bytes) {
    constexpr uint64_t kKiB = 1024, kMiB = 1024 * 1024;
    if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
    if (bytes >= kKiB && bytes % kKiB == 0) return fmt::format("{} KiB", bytes / kKiB);
    return fmt::format("{} bytes", bytes);
}

std::chrono::seconds low_speed_time_or_override(std::chrono::seconds normal) {
    if (const char* v = std::getenv("KELVRA_LOW_SPEED_TIME_S"); v && *v) {
        char* end = nullptr;
        const long long s = std::strtoll(v, &end, 10);
        // The whole text must be a number above zero: "30s", "0" and "-5" all fall back to
        // `normal`.
        if (end && *end == '\0' && s > 0) return std::chrono::seconds(s);
    }
    return normal;
}

std::chrono::milliseconds timeout_or_override(std::chrono::milliseconds normal) {
    if (const char* v = std::getenv("KELVRA_HTTP_TIMEOUT_MS"); v && *v) {
        char* end = nullptr;
        const long long ms = std::strtoll(v, &end, 10);
        if (end && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
    }
    return normal;
}

std::optional<StreamFailure> stream(const Request& req, const HeadFn& on_head, const ChunkFn& on_chunk) {
    global_init();
    if (auto ok = check_url(req.url); !ok) return StreamFailure{StreamFailure::Phase::Send, ok.error()};
    // Whatever a header's source (a stored token, a reply of the service),
    // a line break in it would become headers of its own: nothing is sent.
    for (const auto& [k, v] : req.headers)
        if (auto ok = check_header(k, v); !ok) return StreamFailure{StreamFailure::Phase::Send, ok.error()};

    CURL* curl = curl_easy_init();
    if (!curl) return StreamFailure{StreamFailure::Phase::Send, "could not create an HTTP client"};
    Transfer t;
    t.req = &req;
    t.on_head = &on_head;
    t.on_chunk = &on_chunk;
    t.curl = curl;

    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // check_url sees only the first URL, so the rule for redirect targets is set here: they must
    // be https, loopback or not.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    // To libcurl a time-out of 0 means no limit.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
    if (req.low_speed_bytes > 0 && req.low_speed_time.count() > 0) {
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, req.low_speed_bytes);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(req.low_speed_time.count()));
    }
    // TLS verification stays on (the library default); tests trust their own CA.
    if (const char* ca = std::getenv("KELVRA_CA_FILE"); ca && *ca) curl_easy_setopt(curl, CURLOPT_CAINFO, ca);

    if (req.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl keeps only this pointer, so req.body must stay unchanged until curl_easy_perform
        // returns. The size is passed separately, which lets a body hold NUL bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    } else if (req.method != "GET") {
        // This changes only the method word; `body` is sent for POST alone.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }

    curl_slist* headers = nullptr;
    for (const auto& [k, v] : req.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
    // Bodies over 1 KiB would otherwise wait for a "100 Continue".
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header_cb);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);

    const CURLcode rc = curl_easy_perform(curl);
    std::optional<StreamFailure> out;
    // A callback that stopped the transfer makes libcurl report a mere write error; the stored
    // failure says why, so it is looked at first.
    if (t.failure) {
        out = t.failure;
    } else if (rc != CURLE_OK) {
        std::string msg = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
        while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
        out = StreamFailure{t.head_sent ? StreamFailure::Phase::Body : StreamFailure::Phase::Send, msg};
        // The whole-transfer time-out gives the same code; only the low-speed
        // check words its text this way.
        out->too_slow = rc == CURLE_OPERATION_TIMEDOUT && req.low_speed_bytes > 0 &&
                        msg.rfind("Operation too slow", 0) == 0;
    } else if (!t.deliver_head()) {
        // The deliver_head call above catches replies whose head neither callback passed on, such
        // as a 304 under follow_redirects; when on_head refuses one, `failure` has just been set.
        out = t.failure;
    }
    // The handle refers to this list during the transfer, so it is freed only after
    // curl_easy_perform.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return out;
}

// The HTTP status is not judged: a 404 is a successful call with status 404.
Result<Response> send(const Request& req) {
    Response resp;
    auto failure = stream(
        req,
        [&](long status, std::optional<uint64_t> len, const std::string& type) -> Status {
            resp.status = status;
            resp.content_type = type;
            resp.content_length = len;
            // One allocation for a body of known length within the bound (a
            // longer one was refused before this runs).
            if (len && req.max_body) resp.body.reserve(static_cast<size_t>(*len));
            return {};
        },
        [&](std::string_view piece) -> Status {
            resp.body.append(piece);
            return {};
        });
    if (failure) return err(failure->message);
    return resp;
}

namespace {

// The charset a body is in and where its text starts: the Content-Type's
// charset (UTF-8 when none or an unknown one), unless a byte order mark
// decides.
struct Encoding {
    std::string charset;
    size_t skip = 0;
};

Encoding encoding_of(std::string_view data, const std::string& content_type) {
    Encoding e{"utf-8", 0};
    {
        const std::string ct = lower(content_type);
        auto pos = ct.find("charset=");
        if (pos != std::string::npos) {
            // A header ending in `Charset="ISO-8859-1"; x=1` is lowered, cut at the semicolon,
            // trimmed and unquoted to iso-8859-1, which the alias rule below turns into
            // windows-1252.
            std::string v = ct.substr(pos + 8);
            auto semi = v.find(';');
            if (semi != std::string::npos) v = v.substr(0, semi);
            v = trim(v);
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            if (!v.empty()) e.charset = v;
        }
    }
    // A byte order mark wins over the declared charset.
    if (data.size() >= 3 && data.substr(0, 3) == "\xEF\xBB\xBF") {
        e = {"utf-8", 3};
    } else if (data.size() >= 2 && data.substr(0, 2) == "\xFF\xFE") {
        e = {"utf-16le", 2};
    } else if (data.size() >= 2 && data.substr(0, 2) == "\xFE\xFF") {
        e = {"utf-16be", 2};
    }
    // Web content labelled Latin-1 or ASCII is windows-1252 in practice.
    if (e.charset == "iso-8859-1" || e.charset == "latin1" || e.charset == "us-ascii" || e.charset == "ascii")
        e.charset = "windows-1252";
    UErrorCode status = U_ZERO_ERROR;
    // The converter is opened only to learn whether ICU knows the name; an unknown one falls back
    // to UTF-8, and `skip` stays as it is.
    UConverter* conv = ucnv_open(e.charset.c_str(), &status);
    if (U_FAILURE(status) || !conv) {
        e.charset = "utf-8";
    } else {
        ucnv_close(conv);
    }
    return e;
}

bool is_utf8_label(const std::string& charset) {
    return charset == "utf-8" || charset == "utf8";
}

std::string convert(std::string_view data, const std::string& charset) {
    icu::UnicodeString u(data.data(), static_cast<int32_t>(data.size()), charset.c_str());
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

std::string decode_text(const std::string& body, const std::string& content_type) {
    const Encoding e = encoding_of(body, content_type);
    return convert(std::string_view(body).substr(e.skip), e.charset);
}

std::string decode_text(std::string&& body, const std::string& content_type) {
    const Encoding e = encoding_of(body, content_type);
    // `data` points into `body`, so it must not be used once the erase below has run.
    const std::string_view data = std::string_view(body).substr(e.skip);
    // Well-formed UTF-8 converts to itself: no second and third copy of a
    // reply that may be megabytes long.
    if (is_utf8_label(e.charset) && util::is_utf8(data)) {
        body.erase(0, e.skip);
        return std::move(body);
    }
    return convert(data, e.charset);
}

// Works on bytes, so a character beyond ASCII gives one escape per UTF-8 byte: "a b&é" becomes
// "a+b%26%C3%A9".
std::string form_encode(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace util::http
