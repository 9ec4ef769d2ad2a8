/*
 * One background thread accepts a TLS connection on loopback, reads the request's headers, records
 * them, asks the handler for an answer, writes it and closes. The constructor has the certificate
 * and the listening socket ready before that thread starts, and the destructor stops the thread
 * before it closes the socket. The request list is shared between the server thread and the test's
 * threads, so both sides take mu_ for it.
 */
#include "support/https_server.hpp"
#include "support/tools.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <stdexcept>

#include "util/process.hpp"

namespace testing_support {

namespace {

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 302: return "Found";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

}  // namespace

HttpsServer::HttpsServer(const std::filesystem::path& workdir, Handler handler)
    : cert_(workdir / "server-cert.pem"), key_(workdir / "server-key.pem"), handler_(std::move(handler)) {
    std::filesystem::create_directories(workdir);
    make_test_certificate(cert_, key_);

    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname() reads the choice back for base_url().
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0)
        throw std::runtime_error("bind/listen failed");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because serve() uses the certificate files and the listening socket at once.
    thread_ = std::thread([this] { serve(); });
}

HttpsServer::~HttpsServer() {
    stop_ = true;
    // Joined before the close, so serve() never polls a closed descriptor.
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::string HttpsServer::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::vector<HttpsServer::Request> HttpsServer::requests() const {
    std::lock_guard<std::mutex> lk(mu_);
    return requests_;
}

size_t HttpsServer::count(const std::string& path) const {
    std::lock_guard<std::mutex> lk(mu_);
    size_t n = 0;
    for (const auto& r : requests_) n += r.path == path;
    return n;
}

void HttpsServer::serve() {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx, cert_.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx, key_.c_str(), SSL_FILETYPE_PEM);
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The 50 ms limit makes an idle loop come back to look at stop_.
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Connections are served one by one, so a silent client would block the others and the
        // destructor's join; a read gives up after five seconds.
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            std::string head;
            char buf[4096];
            while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
                const int n = SSL_read(ssl, buf, sizeof buf);
                if (n <= 0) break;
                head.append(buf, static_cast<size_t>(n));
            }
            Request req;
            // Without a blank line find() gives npos, and substr() then keeps all that came.
            req.head = head.substr(0, head.find("\r\n\r\n"));
            const auto sp1 = head.find(' ');
            const auto sp2 = head.find(' ', sp1 + 1);
            // For "GET /a HTTP/1.1" the spaces are at 3 and 6, giving method "GET" and path "/a";
            // a query stays in the path.
            if (sp1 != std::string::npos && sp2 != std::string::npos) {
                req.method = head.substr(0, sp1);
                req.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
            }
            {
                // Recorded before the answer goes out, so a client holding its reply finds the
                // request listed. The lock ends before the handler runs, which may therefore call
                // requests() or count().
                std::lock_guard<std::mutex> lk(mu_);
                requests_.push_back(req);
            }
            const Response resp = handler_(req);
            std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + reason(resp.status) + "\r\n";
            out += "Content-Type: " + resp.content_type + "\r\n";
            if (!resp.location.empty()) out += "Location: " + resp.location + "\r\n";
            out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
            out += "Connection: close\r\n\r\n";
            out += resp.body;
            size_t off = 0;
            while (off < out.size()) {
                const int n = SSL_write(ssl, out.data() + off, static_cast<int>(std::min<size_t>(out.size() - off, 1 << 20)));
                if (n <= 0) break;
                off += static_cast<size_t>(n);
            }
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(fd);
    }
    SSL_CTX_free(ctx);
}

}  // namespace testing_support
