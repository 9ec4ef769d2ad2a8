/*
 * Runs an HTTP or HTTPS server on the loopback address, inside the test process, that plays an
 * account, update-check and document-sync service. One thread accepts connections and gives each
 * its own worker, which reads one request, logs it, gets an Answer from route() and writes it
 * before closing. Accounts, tokens, documents, canned replies and the log share mu_, while
 * stop_mu_ and its condition variable handle shutdown and held replies. The last part overrides
 * environment variables for a scope and runs the application's commands in-process, with HOME
 * redirected and emitted events collected.
 */
#include "support/fake_service.hpp"
#include "support/tools.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "commands/debug.hpp"
#include "storage/storage.hpp"

namespace testing_support {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string lower(std::string s) {
    // The cast matters because tolower() is undefined for negative values, which a plain char
    // above 127 can be.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Codes without a case share a filler phrase, so a 400 goes out as "HTTP/1.1 400 Status"; clients
// go by the number.
const char* reason_of(int status) {
    switch (status) {
        case 200: return "OK";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 409: return "Conflict";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

// One connection, plain or TLS.
struct Conn {
    int fd;
    // Null for plain HTTP. serve() sets it once the handshake has succeeded and frees it itself;
    // Conn owns neither handle.
    SSL* ssl = nullptr;
    // A TLS close or error becomes -1, while recv() gives 0 on a plain close, so callers must
    // treat any result of 0 or less as the end.
    ssize_t read(char* buf, size_t n) {
        if (ssl) {
            const int r = SSL_read(ssl, buf, static_cast<int>(n));
            return r > 0 ? r : -1;
        }
        return ::recv(fd, buf, n, 0);
    }
    // Loops because one call may take only part of the data. False means the peer can't be written
    // to any more, though some bytes may already have gone out.
    bool write(const std::string& s) {
        size_t off = 0;
        while (off < s.size()) {
            ssize_t w;
            if (ssl) {
                const int r = SSL_write(ssl, s.data() + off, static_cast<int>(s.size() - off));
                w = r > 0 ? r : -1;
            } else {
                // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise
                // SIGPIPE and end the whole test process.
                w = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            }
            if (w <= 0) return false;
            off += static_cast<size_t>(w);
        }
        return true;
    }
};

}  // namespace

std::optional<std::string> LoggedRequest::header(const std::string& name) const {
    // Header names are compared without regard to case, and the first match wins if a name is
    // repeated.
    for (const auto& [k, v] : headers)
        if (lower(k) == lower(name)) return v;
    return std::nullopt;
}

FakeService::FakeService(bool tls) : tls_(tls) {
    update_reply_ = json{{"success", true}, {"update_available", false}, {"latest", nullptr}};
    // mkdtemp() writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kelvra-fake-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    if (tls_) {
        make_test_certificate(dir_ / "cert.pem", dir_ / "key.pem");
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx || SSL_CTX_use_certificate_file(ctx, (dir_ / "cert.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, (dir_ / "key.pem").c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("TLS set-up failed");
        // A non-null context is also what makes serve() do a TLS handshake.
        ssl_ctx_ = ctx;
    }
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, so several services can run at once;
    // getsockname() below reads back the one chosen.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
        throw std::runtime_error("bind/listen failed");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because the accept thread and its workers use the socket and TLS context set
    // up above.
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeService::~FakeService() {
    {
        // The flag changes under the lock so that a waiter that has just checked it, but isn't
        // asleep yet, can't miss the notification.
        std::lock_guard<std::mutex> lk(stop_mu_);
        stop_ = true;
    }
    stop_cv_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    // Join the acceptor before collecting the workers: once it has ended, no new worker can be
    // added to the list.
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> ws;
    {
        std::lock_guard<std::mutex> lk(threads_mu_);
        ws.swap(workers_);
    }
    for (auto& t : ws) t.join();
    // Workers create their TLS sessions from this context, so it is freed only after they have
    // been joined.
    if (ssl_ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::string FakeService::base() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// A sleep that shutdown can cut short: false after the full `ms`, true as soon as stop_ is set.
bool FakeService::wait_stop(int ms) {
    std::unique_lock<std::mutex> lk(stop_mu_);
    return stop_cv_.wait_for(lk, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
}

// Blocks without a time limit until release_held() or shutdown. The result tells them apart: false
// means send the reply as planned, true means the service is stopping.
bool FakeService::wait_released() {
    std::unique_lock<std::mutex> lk(stop_mu_);
    stop_cv_.wait(lk, [this] { return stop_.load() || released_; });
    return stop_.load();
}

void FakeService::release_held() {
    {
        std::lock_guard<std::mutex> lk(stop_mu_);
        // A flag, not a one-off signal: a held reply that reaches wait_released() after this call
        // passes at once.
        released_ = true;
    }
    stop_cv_.notify_all();
}

void FakeService::accept_loop() {
    while (!stop_) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Shutdown makes accept4() fail, and this check turns that into a normal exit; a
            // failure while running is retried.
            if (stop_) return;
            continue;
        }
        // The worker starts at once, but its thread object stays in the list until the destructor
        // joins it.
        std::lock_guard<std::mutex> lk(threads_mu_);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

// Handles exactly one request per connection, in line with the "Connection: close" header it
// sends.
void FakeService::serve(int fd) {
    Conn c{fd};
    SSL* ssl = nullptr;
    if (ssl_ctx_) {
        ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
        SSL_set_fd(ssl, fd);
        // A client that refuses the certificate ends up here, so its attempt never appears in the
        // request log.
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            ::close(fd);
            return;
        }
        c.ssl = ssl;
    }
    std::string buf;
    char tmp[65536];
    size_t head_end = std::string::npos;
    // Headers may arrive in several reads, so the whole buffer is searched each time. It can also
    // pick up the start of the body, which is kept for later.
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = c.read(tmp, sizeof tmp);
        if (n <= 0) break;
        buf.append(tmp, static_cast<size_t>(n));
    }
    // If the client hung up before the blank line, nothing is logged or answered.
    if (head_end != std::string::npos) {
        LoggedRequest req;
        const std::string head = buf.substr(0, head_end);
        size_t pos = head.find("\r\n");
        const std::string first = head.substr(0, pos);
        // The target lies between the first and last space: "GET /a?x=1 HTTP/1.1" gives target
        // "/a?x=1", which is split into path "/a" and query "x=1".
        const auto sp1 = first.find(' ');
        const auto sp2 = first.rfind(' ');
        req.method = first.substr(0, sp1);
        req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        const auto q = req.target.find('?');
        req.path = req.target.substr(0, q);
        if (q != std::string::npos) req.query = req.target.substr(q + 1);
        size_t content_length = 0;
        // pos stands on the CRLF before the next header line. For "GET / HTTP/1.1\r\nHost: a" it
        // is 14, so the line starts at 16; no further CRLF follows, pos becomes npos and the loop
        // ends.
        while (pos != std::string::npos && pos < head.size()) {
            const size_t start = pos + 2;
            size_t end = head.find("\r\n", start);
            const std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
            // Moves on before the colon check, otherwise a line without a colon would be parsed
            // forever.
            pos = end;
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string v = line.substr(colon + 1);
            while (!v.empty() && v.front() == ' ') v.erase(v.begin());
            req.headers.emplace_back(line.substr(0, colon), v);
            if (lower(line.substr(0, colon)) == "content-length") content_length = std::stoul(v);
        }
        // Starts with the body bytes that came along with the headers; the 4 skips the blank-line
        // marker.
        std::string body = buf.substr(head_end + 4);
        // Content-Length alone decides how much to wait for. If the client stops early, the short
        // body is still logged and routed.
        while (body.size() < content_length) {
            const ssize_t n = c.read(tmp, sizeof tmp);
            if (n <= 0) break;
            body.append(tmp, static_cast<size_t>(n));
        }
        req.body = body;
        {
            // Logged before routing and before any delay, so wait_for_requests() can see a request
            // whose reply is still being held.
            std::lock_guard<std::mutex> lk(mu_);
            log_.push_back(req);
        }
        Answer a = route(req);
        // If shutdown interrupts a delay or a hold, the body is dropped so that the worker has
        // little left to send and can be joined.
        if (a.delay_ms > 0 && wait_stop(a.delay_ms)) a.mode = FileMode::Truncated, a.body.clear();
        if (a.held && wait_released()) a.mode = FileMode::Truncated, a.body.clear();
        // False means nothing has been written yet and the reply is sent here in one piece.
        if (!stream_body(&c, req.path, a)) {
            std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + reason_of(a.status) + "\r\n";
            if (!a.content_type.empty()) out += "Content-Type: " + a.content_type + "\r\n";
            // Without a length, the client can tell the end of the body only by the connection
            // closing.
            if (a.mode != FileMode::NoLength) out += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
            out += "Connection: close\r\n\r\n";
            // A truncated reply announces the full length but sends half: a 1000-byte body
            // declares 1000 and delivers 500.
            const size_t body = a.mode == FileMode::Truncated ? a.body.size() / 2 : a.body.size();
            out += a.body.substr(0, body);
            // Only body bytes count, and only when the whole write succeeded.
            if (c.write(out)) count_sent(req.path, body);
        }
    }
    if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

// Returns whether it took over the reply, not whether the writing worked. After a failed write it
// still returns true, so that serve() doesn't send a second set of headers. `conn` must point to a
// Conn, a type private to this source.
bool FakeService::stream_body(void* conn, const std::string& path, const Answer& a) {
    if (!a.endless && a.mode != FileMode::Trickle) return false;
    Conn& c = *static_cast<Conn*>(conn);
    std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + reason_of(a.status) + "\r\n";
    if (!a.content_type.empty()) head += "Content-Type: " + a.content_type + "\r\n";
    if (!a.endless) head += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (!c.write(head)) return true;
    auto count = [&](size_t n) { count_sent(path, n); };
    if (a.endless) {
        if (!c.write(a.body)) return true;
        count(a.body.size());
        // Whole copies of the fill text are added until the chunk holds at least 64 KiB, so a
        // 1000-byte fill gives 66 copies, or 66000 bytes.
        std::string chunk;
        while (chunk.size() < 64 * 1024) chunk += a.fill.empty() ? std::string("x") : a.fill;
        // The limit covers the body plus the fill and is checked before each chunk, so the last
        // one may overshoot. With an empty body, one-byte fill and a limit of 100000, two chunks
        // of 65536 go out, 131072 bytes in all.
        uint64_t sent = a.body.size();
        // Until the client hangs up (the write fails) or the limit is reached.
        while (!stop_ && sent < a.endless_limit && c.write(chunk)) {
            sent += chunk.size();
            count(chunk.size());
        }
        return true;
    }
    // One byte per second, counted as it goes, so a 10-byte body takes about ten seconds; shutdown
    // or a client that hangs up ends it early.
    for (char byte : a.body) {
        if (!c.write(std::string(1, byte))) break;
        count(1);
        if (wait_stop(1000)) break;
    }
    return true;
}

// Takes mu_ itself, so the caller must not be holding it.
void FakeService::count_sent(const std::string& path, uint64_t n) {
    std::lock_guard<std::mutex> lk(mu_);
    sent_[path] += n;
}

uint64_t FakeService::sent_bytes(const std::string& path) const {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = sent_.find(path);
    return it == sent_.end() ? 0 : it->second;
}

// Replaces any earlier canned reply for the path. It applies to every method and goes ahead of
// files and the built-in service.
void FakeService::set_reply(const std::string& path, CannedReply r) {
    std::lock_guard<std::mutex> lk(mu_);
    canned_[path] = std::move(r);
}
void FakeService::clear_reply(const std::string& path) {
    std::lock_guard<std::mutex> lk(mu_);
    canned_.erase(path);
}
std::vector<LoggedRequest> FakeService::requests() const {
    std::lock_guard<std::mutex> lk(mu_);
    return log_;
}
// Compares the path without its query, so a request for "/a?x=1" is found under "/a".
std::vector<LoggedRequest> FakeService::requests_to(const std::string& path) const {
    std::lock_guard<std::mutex> lk(mu_);
    std::vector<LoggedRequest> out;
    for (const auto& r : log_)
        if (r.path == path) out.push_back(r);
    return out;
}
// Polls every 10 ms and holds the lock only inside requests_to(), which lets workers add to the
// log in between. Requests removed by clear_log() no longer count.
bool FakeService::wait_for_requests(const std::string& path, size_t n, int timeout_ms) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (requests_to(path).size() < n) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
void FakeService::clear_log() {
    std::lock_guard<std::mutex> lk(mu_);
    log_.clear();
}

// An account already stored under this address is replaced, and the new one starts with no
// devices. No token is issued; that takes a login request.
uint64_t FakeService::add_account(const std::string& email, const std::string& password, const std::string& first,
                                  const std::string& last) {
    std::lock_guard<std::mutex> lk(mu_);
    const uint64_t id = next_id_++;
    accounts_[email] = Account{id, password, first, last, {}};
    return id;
}
void FakeService::revoke_token(const std::string& token, const std::string& reason) {
    std::lock_guard<std::mutex> lk(mu_);
    // A token not seen before gets an entry here too, so it is refused with this reason and not as
    // an unknown one.
    tokens_[token].revoked = reason;
}
// Devices come in order of their latest sign-in, because signing in again moves a device to the
// end. An unknown address gives an empty list.
std::vector<std::string> FakeService::device_ids(const std::string& email) const {
    std::lock_guard<std::mutex> lk(mu_);
    std::vector<std::string> out;
    auto it = accounts_.find(email);
    if (it == accounts_.end()) return out;
    for (const auto& d : it->second.devices) out.push_back(d["device_id"].get<std::string>());
    return out;
}
void FakeService::set_update_reply(const json& body) {
    std::lock_guard<std::mutex> lk(mu_);
    update_reply_ = body;
}
// Files are served for GET only; another method on the same path falls through to the service
// routes.
void FakeService::add_file(const std::string& path, const std::string& bytes, FileMode mode) {
    std::lock_guard<std::mutex> lk(mu_);
    files_[path] = File{bytes, mode};
}
std::map<std::string, FakeDoc> FakeService::docs() const {
    std::lock_guard<std::mutex> lk(mu_);
    return docs_;
}
uint64_t FakeService::server_version() const {
    std::lock_guard<std::mutex> lk(mu_);
    return server_version_;
}
// Stores a document without the base-version check that a push goes through, as if another client
// had changed it. A later push based on the previous version then gets a conflict.
uint64_t FakeService::put_doc(const std::string& collection, const std::string& key,
                              const std::optional<std::string>& payload, bool deleted) {
    std::lock_guard<std::mutex> lk(mu_);
    const uint64_t v = ++server_version_;
    docs_[collection + "/" + key] = FakeDoc{collection, key, deleted ? std::nullopt : payload, v, deleted};
    return v;
}

// ---- the service ------------------------------------------------------------------

FakeService::Answer FakeService::route(const LoggedRequest& req) {
    // Held for the whole request. The helpers called from here rely on it and don't lock, and
    // calling a public accessor such as server_version() from them would deadlock.
    std::lock_guard<std::mutex> lk(mu_);
    if (auto it = canned_.find(req.path); it != canned_.end()) {
        Answer a{it->second.status, it->second.body, it->second.content_type, it->second.delay_ms,
                 FileMode::Normal, it->second.held};
        a.endless = it->second.endless;
        a.fill = it->second.fill;
        a.endless_limit = it->second.endless_limit;
        return a;
    }
    if (auto it = files_.find(req.path); it != files_.end() && req.method == "GET") {
        if (it->second.mode == FileMode::NotFound) return Answer{404, "not found", "text/plain"};
        Answer a{200, it->second.bytes, "application/octet-stream"};
        a.mode = it->second.mode;
        return a;
    }
    if (req.method == "GET" && req.path == "/api/updates/check") return Answer{200, update_reply_.dump()};
    const std::string sync_prefix = "/api/account/sync/";
    const std::string account_prefix = "/api/account/";
    // Tested before the account prefix, which it also matches; the other way round,
    // "/api/account/sync/pull" would reach account() as the action "sync/pull".
    if (req.method == "POST" && req.path.rfind(sync_prefix, 0) == 0)
        return sync(req.path.substr(sync_prefix.size()), req);
    if (req.method == "POST" && req.path.rfind(account_prefix, 0) == 0)
        return account(req.path.substr(account_prefix.size()), req);
    return Answer{404, R"({"success":false,"message":"No such path"})"};
}

// The address must belong to an existing account, since at() throws otherwise.
json FakeService::user_json(const std::string& email) const {
    const Account& a = accounts_.at(email);
    return json{{"id", a.id}, {"email", email}, {"first_name", a.first}, {"last_name", a.last}};
}

json FakeService::devices_json(const std::string& email, const std::string& current) const {
    json out = json::array();
    // Each device is copied on purpose: is_current depends on who asks and must not end up in the
    // stored record.
    for (json d : accounts_.at(email).devices) {
        d["is_current"] = d["device_id"] == current;
        out.push_back(d);
    }
    return out;
}

// Returns the account address for a live token. Otherwise *reason holds the error code:
// INVALID_TOKEN for a missing header, another scheme or an unknown token, or the reason stored at
// revocation. After a success *reason means nothing.
std::optional<std::string> FakeService::auth_email(const LoggedRequest& req, std::string* reason) const {
    *reason = "INVALID_TOKEN";
    auto h = req.header("Authorization");
    if (!h || h->rfind("Bearer ", 0) != 0) return std::nullopt;
    auto it = tokens_.find(h->substr(7));
    if (it == tokens_.end()) return std::nullopt;
    if (it->second.revoked) {
        *reason = *it->second.revoked;
        return std::nullopt;
    }
    return it->second.email;
}

FakeService::Answer FakeService::account(const std::string& action, const LoggedRequest& req) {
    // With exceptions turned off, bad input yields a discarded value, which becomes a 400 reply
    // instead of an exception in the worker thread.
    const json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded()) return Answer{400, R"({"success":false,"message":"Bad JSON"})"};
    // Shared by login and register; the account must exist before it is called. Optional body
    // fields fall back to empty strings.
    auto sign_in = [&](const std::string& email, bool registered) {
        Account& acc = accounts_.at(email);
        const std::string device = body.value("device_id", "");
        const std::string token = "tok-" + std::to_string(next_token_++);
        tokens_[token] = Token{email, device, std::nullopt};
        // A device that signs in again replaces its own entry, so it is listed once. Tokens it got
        // earlier are left as they are.
        acc.devices.erase(std::remove_if(acc.devices.begin(), acc.devices.end(),
                                         [&](const json& d) { return d["device_id"] == device; }),
                          acc.devices.end());
        acc.devices.push_back(json{{"device_id", device},
                                   {"device_name", body.value("device_name", "")},
                                   {"platform", body.value("platform", "")},
                                   {"products", json::array({body.value("product", "")})},
                                   {"app_version", body.value("app_version", "")},
                                   {"activated_at", "2024-05-01T10:00:00Z"},
                                   {"last_seen_at", "2024-05-02T10:00:00Z"}});
        return Answer{200, json{{"success", true},
                                {"token", token},
                                {"user", user_json(email)},
                                {"devices", devices_json(email, device)},
                                {"registered", registered},
                                {"sync_version", server_version_}}
                               .dump()};
    };
    if (action == "login") {
        const std::string email = body.value("email", "");
        auto it = accounts_.find(email);
        // An unknown address and a wrong password get the same reply.
        if (it == accounts_.end() || it->second.password != body.value("password", ""))
            return Answer{401, R"({"success":false,"message":"Wrong e-mail or password","error_code":"INVALID_CREDENTIALS"})"};
        return sign_in(email, false);
    }
    if (action == "register") {
        const std::string email = body.value("email", "");
        if (accounts_.count(email))
            return Answer{409, R"({"success":false,"message":"This e-mail is taken","error_code":"EMAIL_TAKEN"})"};
        accounts_[email] = Account{next_id_++, body.value("password", ""), body.value("first_name", ""),
                                   body.value("last_name", ""), {}};
        return sign_in(email, true);
    }
    std::string reason;
    // Login and register are handled above because they carry no token; the actions below need
    // one.
    auto email = auth_email(req, &reason);
    if (!email) return Answer{401, json{{"success", false}, {"message", "Not signed in"}, {"error_code", reason}}.dump()};
    // auth_email() has succeeded, so the header is present and starts with the 7 characters of
    // "Bearer ".
    const std::string token = req.header("Authorization")->substr(7);
    const std::string current = tokens_[token].device_id;
    if (action == "session") {
        return Answer{200, json{{"success", true},
                                {"user", user_json(*email)},
                                {"devices", devices_json(*email, current)},
                                {"sync_version", server_version_}}
                               .dump()};
    }
    if (action == "logout") {
        // The token is marked and not erased, so using it again reports TOKEN_REVOKED instead of
        // INVALID_TOKEN.
        tokens_[token].revoked = "TOKEN_REVOKED";
        return Answer{200, R"({"success":true})"};
    }
    if (action == "deactivate-device") {
        const std::string target = body.value("device_id", "");
        auto& devs = accounts_.at(*email).devices;
        devs.erase(std::remove_if(devs.begin(), devs.end(), [&](const json& d) { return d["device_id"] == target; }),
                   devs.end());
        // Tokens that were already revoked keep their first reason. A device may deactivate
        // itself: this request is still answered, and the next one with its token gets 401.
        for (auto& [t, tok] : tokens_)
            if (tok.device_id == target && !tok.revoked) tok.revoked = "DEVICE_DEACTIVATED";
        return Answer{200, json{{"success", true}, {"devices", devices_json(*email, current)}}.dump()};
    }
    return Answer{404, R"({"success":false,"message":"No such action"})"};
}

FakeService::Answer FakeService::sync(const std::string& action, const LoggedRequest& req) {
    std::string reason;
    if (!auth_email(req, &reason))
        return Answer{401, json{{"success", false}, {"message", "Not signed in"}, {"error_code", reason}}.dump()};
    const json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded()) return Answer{400, R"({"success":false,"message":"Bad JSON"})"};
    auto doc_json = [](const FakeDoc& d) {
        return json{{"collection", d.collection},
                    {"doc_key", d.doc_key},
                    {"payload", d.payload ? json(*d.payload) : json(nullptr)},
                    {"version", d.version},
                    {"deleted", d.deleted}};
    };
    // The bound is exclusive: since_version 5 returns versions from 6 up, and a missing value
    // returns everything. Deleted documents are included, which is how clients learn of deletions.
    if (action == "pull") {
        const uint64_t since = body.value("since_version", uint64_t{0});
        // Pointers into docs_ stay valid here because mu_ is held and a pull changes nothing.
        std::vector<const FakeDoc*> out;
        for (const auto& [id, d] : docs_)
            if (d.version > since) out.push_back(&d);
        // The map is ordered by "collection/key", so sorting is needed to list the changes in the
        // order they were made.
        std::sort(out.begin(), out.end(), [](const FakeDoc* a, const FakeDoc* b) { return a->version < b->version; });
        json docs = json::array();
        for (const auto* d : out) docs.push_back(doc_json(*d));
        return Answer{200, json{{"success", true}, {"documents", docs}, {"server_version", server_version_}}.dump()};
    }
    if (action == "push") {
        // Each document is judged on its own, so one conflict doesn't undo or stop the others.
        json results = json::array();
        for (const auto& e : body.value("documents", json::array())) {
            const std::string id = e["collection"].get<std::string>() + "/" + e["doc_key"].get<std::string>();
            auto it = docs_.find(id);
            const bool has_base = !e["base_version"].is_null();
            const uint64_t base = has_base ? e["base_version"].get<uint64_t>() : 0;
            // A new document is accepted with no base or base 0. An existing one needs a base
            // equal to its current version: with version 7 stored, base 7 passes and base 6
            // conflicts. Without a base it passes only over a deleted document.
            const bool accept = it == docs_.end() ? !has_base || base == 0
                                                  : (has_base ? base == it->second.version : it->second.deleted);
            // The conflict carries the stored document so the client can reconcile with it. If the
            // client names a base for a document that isn't there, it gets version 0 and null.
            if (!accept) {
                results.push_back(json{{"collection", e["collection"]},
                                       {"doc_key", e["doc_key"]},
                                       {"status", "conflict"},
                                       {"version", it == docs_.end() ? 0 : it->second.version},
                                       {"server_document", it == docs_.end() ? json(nullptr) : doc_json(it->second)}});
                continue;
            }
            // Every accepted document takes its own version: three accepted on top of version 10
            // get 11, 12 and 13.
            const uint64_t v = ++server_version_;
            const bool deleted = e.value("deleted", false);
            // A deletion stays in the map without a payload, so that later pulls can report it.
            docs_[id] = FakeDoc{e["collection"], e["doc_key"],
                                deleted || e["payload"].is_null() ? std::nullopt
                                                                  : std::optional<std::string>(e["payload"].get<std::string>()),
                                v, deleted};
            results.push_back(json{{"collection", e["collection"]}, {"doc_key", e["doc_key"]}, {"status", "ok"}, {"version", v}});
        }
        return Answer{200, json{{"success", true}, {"results", results}, {"server_version", server_version_}}.dump()};
    }
    return Answer{404, R"({"success":false,"message":"No such action"})"};
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    // Copied before the change below, because setenv() and unsetenv() may invalidate the pointer
    // from getenv().
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}
ScopedEnv::~ScopedEnv() {
    // A variable that didn't exist before is removed again, not left empty. Nested scopes for the
    // same name must end in reverse order to restore the first value.
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

LocalApp::LocalApp(const std::string& api_base)
    : home_env_("HOME", home_.path().string()),
      api_env_("KELVRA_API_BASE", api_base),
      app_(&state_,
           [this](const std::string& event, const json& payload) {
               // The lock lets a command emit an event from one thread while the test reads the
               // list from another.
               std::lock_guard<std::mutex> lk(ev_mu_);
               events_.push_back(json{{"event", event}, {"payload", payload}});
           },
           nullptr) {
    // Runs after both environment overrides are in place, so the storage is created with the
    // redirected HOME.
    auto st = storage::Storage::create();
    if (!st) throw std::runtime_error(st.error());
    state_.manage(std::make_shared<storage::SharedStorage>(std::move(*st)));
    commands::register_all(table_);
}

commands::Reply LocalApp::call(const std::string& cmd, const json& args) { return table_.call(cmd, args, app_); }

fs::path LocalApp::data() const { return home_.path() / "Library" / "Application Support" / "Kelvra"; }

// Returns copies of the payloads only, in the order the events were emitted.
std::vector<json> LocalApp::events(const std::string& name) const {
    std::lock_guard<std::mutex> lk(ev_mu_);
    std::vector<json> out;
    for (const auto& e : events_)
        if (e["event"] == name) out.push_back(e["payload"]);
    return out;
}
// The constructor sets up no logger, so call this before running the commands whose log text
// matters.
void LocalApp::enable_log() {
    auto logger = commands::debug::DebugLogger::create();
    if (!logger) throw std::runtime_error(logger.error());
    state_.manage(std::make_shared<commands::debug::SharedLog>(std::move(*logger)));
}

std::string LocalApp::log_text() const {
    std::string all;
    std::error_code ec;
    // With the error_code overload a missing log folder yields an empty range, and so an empty
    // string. Files come in no particular order.
    for (const auto& e : fs::directory_iterator(home_.path() / "Kelvra" / "Logs", ec)) all += read_file(e.path());
    return all;
}

void LocalApp::poison_storage() {
    auto* st = app_.try_state<storage::SharedStorage>();
    if (!st) throw std::runtime_error("no storage");
    try {
        // The guard must still be alive at the throw, so that the lock is given up by stack
        // unwinding and not by a normal exit. The catch therefore stays outside the guard's scope
        // and only swallows the exception.
        auto g = st->lock();
        throw std::runtime_error("a command failed while holding the storage lock");
    } catch (const std::runtime_error&) {
    }
}

void LocalApp::clear_events() {
    std::lock_guard<std::mutex> lk(ev_mu_);
    events_.clear();
}

}  // namespace testing_support
