// Drives the real kelvra-bridge executable over its JSON-lines protocol.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace testing_support {

struct Reply {
    bool ok = false;
    nlohmann::json value;  // the value, or the error text
    std::string error() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
};

class Bridge {
public:
    // Starts the bridge with HOME (and XDG folders) under `home`, the extra
    // environment `env` and the arguments `args`.
    explicit Bridge(const std::filesystem::path& home, std::vector<std::string> args = {},
                    std::map<std::string, std::string> env = {});
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Sends one request and waits for its reply (events seen meanwhile are kept).
    Reply call(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object(),
               std::chrono::seconds timeout = std::chrono::seconds(120));
    // Sends a raw line; returns the id it will be answered with (if any).
    void send_raw(const std::string& line);
    // Next reply with this id.
    Reply wait_reply(long id, std::chrono::seconds timeout = std::chrono::seconds(120));
    long send(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object());

    // Events received so far, in order ({"event":..., "payload":...}).
    const std::vector<nlohmann::json>& events() const { return events_; }
    // Waits until `n` events named `name` have arrived.
    std::vector<nlohmann::json> wait_events(const std::string& name, size_t n,
                                            std::chrono::seconds timeout = std::chrono::seconds(120));
    // Every protocol line in arrival order (replies and events).
    const std::vector<nlohmann::json>& lines() const { return lines_; }

    // Closes standard input and waits for the exit status; returns the
    // captured standard output (non-protocol lines included) and error.
    int finish(std::chrono::seconds timeout = std::chrono::seconds(120));
    const std::string& stdout_text() const { return out_text_; }
    pid_t pid() const { return pid_; }
    std::string stderr_text() const;

private:
    bool read_some(std::chrono::milliseconds timeout);
    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    std::filesystem::path err_path_;
    std::string buf_;
    std::string out_text_;
    std::vector<nlohmann::json> lines_;
    std::vector<nlohmann::json> events_;
    std::map<long, Reply> replies_;
    long next_id_ = 1;
    int status_ = -1;
};

// The peak resident memory of a running process ("VmHWM"), in KiB; 0 when
// it can't be read.
uint64_t peak_memory_kib(pid_t pid);

// Runs the bridge to completion with the given standard input; for start-up checks.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};
RunResult run_bridge(const std::filesystem::path& home, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, const std::string& input);

}  // namespace testing_support
