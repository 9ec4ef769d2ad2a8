// A stand-in for the maker's web service on 127.0.0.1: HTTP/1.1 (or HTTPS
// with a certificate made at start) speaking the account, sync and update
// paths, serving installers, logging every request, and answering a chosen
// status, body, charset or delay when told to.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "shell/app.hpp"
#include "shell/state.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

struct LoggedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;
    std::string query;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string body;
    // The value of a header (name compared without case), or nothing.
    std::optional<std::string> header(const std::string& name) const;
};

struct CannedReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    int delay_ms = 0;
    // Answered only after release_held() (or cut off when the service stops):
    // a reply that never comes, or one that waits for the test's next step.
    bool held = false;
    // A body that grows without end: `body`, then `fill` over and over, with
    // no Content-Length, until the client hangs up or `endless_limit` bytes
    // in all have gone out (a bound that keeps a client that reads it all
    // from taking the machine's memory).
    bool endless = false;
    std::string fill = "x";
    uint64_t endless_limit = 0;
};

// Trickle: the length announced, then one byte a second (a stalled server).
enum class FileMode { Normal, NoLength, Truncated, NotFound, Trickle };

struct FakeDoc {
    std::string collection;
    std::string doc_key;
    std::optional<std::string> payload;
    uint64_t version = 0;
    bool deleted = false;
};

class FakeService {
public:
    explicit FakeService(bool tls = false);
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
    std::string base() const;
    // The certificate to trust (HTTPS only).
    std::string ca_file() const { return (dir_ / "cert.pem").string(); }

    // Every request to `path` gets this answer until cleared.
    void set_reply(const std::string& path, CannedReply r);
    void clear_reply(const std::string& path);

    // Lets every held reply go, those waiting and those to come.
    void release_held();

    // The body bytes sent so far in answers to `path`, all of them (the
    // client has read them, or they wait in the socket's buffers).
    uint64_t sent_bytes(const std::string& path) const;

    std::vector<LoggedRequest> requests() const;
    std::vector<LoggedRequest> requests_to(const std::string& path) const;
    // Waits until `n` requests to `path` have come in (a bound on a hang);
    // false when they have not.
    bool wait_for_requests(const std::string& path, size_t n, int timeout_ms = 60000) const;
    void clear_log();

    // Accounts.
    uint64_t add_account(const std::string& email, const std::string& password, const std::string& first = "Ada",
                         const std::string& last = "Lovelace");
    // Makes later checks of `token` fail with 401 and this error code.
    void revoke_token(const std::string& token, const std::string& reason);
    std::vector<std::string> device_ids(const std::string& email) const;

    // The update check's answer (default: success, nothing available).
    void set_update_reply(const nlohmann::json& body);
    // Serves `bytes` at `path` (GET).
    void add_file(const std::string& path, const std::string& bytes, FileMode mode = FileMode::Normal);

    // Sync documents (one store for the whole service).
    std::map<std::string, FakeDoc> docs() const;
    uint64_t server_version() const;
    // Stores a document as if another device had pushed it; returns its version.
    uint64_t put_doc(const std::string& collection, const std::string& key, const std::optional<std::string>& payload,
                     bool deleted = false);

private:
    void accept_loop();
    void serve(int fd);
    struct Answer {
        int status = 200;
        std::string body;
        std::string content_type = "application/json";
        int delay_ms = 0;
        FileMode mode = FileMode::Normal;
        bool held = false;
        bool endless = false;
        std::string fill;
        uint64_t endless_limit = 0;
    };
    // Sends an endless or trickled body; false when it is not one.
    bool stream_body(void* conn, const std::string& path, const Answer& a);
    void count_sent(const std::string& path, uint64_t n);
    Answer route(const LoggedRequest& req);
    Answer account(const std::string& action, const LoggedRequest& req);
    Answer sync(const std::string& action, const LoggedRequest& req);
    nlohmann::json user_json(const std::string& email) const;
    nlohmann::json devices_json(const std::string& email, const std::string& current) const;
    std::optional<std::string> auth_email(const LoggedRequest& req, std::string* reason) const;
    bool wait_stop(int ms);
    // Waits for release_held(); true when the service stops first.
    bool wait_released();

    struct Account {
        uint64_t id;
        std::string password, first, last;
        std::vector<nlohmann::json> devices;
    };
    struct Token {
        std::string email, device_id;
        std::optional<std::string> revoked;
    };
    struct File {
        std::string bytes;
        FileMode mode;
    };

    bool tls_;
    std::filesystem::path dir_;
    void* ssl_ctx_ = nullptr;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex threads_mu_;
    std::vector<std::thread> workers_;
    std::condition_variable stop_cv_;
    std::mutex stop_mu_;
    bool released_ = false;  // under stop_mu_

    mutable std::mutex mu_;
    std::vector<LoggedRequest> log_;
    std::map<std::string, CannedReply> canned_;
    std::map<std::string, Account> accounts_;
    std::map<std::string, Token> tokens_;
    uint64_t next_id_ = 1;
    uint64_t next_token_ = 1;
    nlohmann::json update_reply_;
    std::map<std::string, File> files_;
    std::map<std::string, FakeDoc> docs_;
    uint64_t server_version_ = 0;
    std::map<std::string, uint64_t> sent_;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// The back end in this process: HOME in a temp folder, the data folder
// registered as storage, every command in the table, events recorded.
class LocalApp {
public:
    explicit LocalApp(const std::string& api_base);
    commands::Reply call(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object());
    std::filesystem::path home() const { return home_.path(); }
    std::filesystem::path data() const;
    std::vector<nlohmann::json> events(const std::string& name) const;
    void clear_events();
    const shell::AppHandle& app() const { return app_; }
    shell::StateRegistry& state() { return state_; }
    // Registers a debug log of this run (under the temp HOME), so the
    // commands' log lines can be read back with log_text().
    void enable_log();
    std::string log_text() const;
    // Poisons the storage lock, as a command failing inside it would.
    void poison_storage();

private:
    TempDir home_;
    ScopedEnv home_env_;
    ScopedEnv api_env_;
    shell::StateRegistry state_;
    commands::CommandTable table_;
    mutable std::mutex ev_mu_;
    std::vector<nlohmann::json> events_;
    shell::AppHandle app_;
};

}  // namespace testing_support
