// A small HTTPS server on 127.0.0.1 for tests: a self-signed certificate made
// with `openssl req` at start, one connection at a time, answers from a
// handler, stopped at scope exit.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class HttpsServer {
public:
    struct Response {
        int status = 200;
        std::string body;
        std::string content_type = "application/json";
        std::string location;  // sent as a Location header when not empty
    };
    struct Request {
        std::string method;
        std::string path;
        std::string head;  // request line and headers as received
    };
    using Handler = std::function<Response(const Request&)>;

    // Keeps its certificate and key in `workdir`.
    HttpsServer(const std::filesystem::path& workdir, Handler handler);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    std::string base_url() const;                                    // https://127.0.0.1:<port>
    const std::filesystem::path& ca_file() const { return cert_; }  // trust this to reach the server
    std::vector<Request> requests() const;
    size_t count(const std::string& path) const;

private:
    void serve();
    std::filesystem::path cert_, key_;
    Handler handler_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mu_;
    std::vector<Request> requests_;
    std::thread thread_;
};

}  // namespace testing_support
