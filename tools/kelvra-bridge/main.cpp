// kelvra-bridge: the back end without a window. Reads one JSON request per
// line on standard input ({"id":1,"cmd":"load_manifest","args":{...}}), runs
// it through the application's dispatcher and prints one JSON line per reply
// ({"id":1,"ok":true,"value":...} or {"id":1,"ok":false,"error":"..."}) and
// per event ({"event":"preview-ready","payload":{...}}). Start-up is the
// application's own, so its lines go to standard output and standard error
// as usual; protocol lines are prefixed by nothing and are always one line.
// With --strict-args a call whose arguments hold a key its command never
// reads is answered with an error naming that key (the page's calls are
// held against the table that way).
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "app/startup.hpp"
#include "commands/exiftool_batch.hpp"
#include "commands/dispatcher.hpp"
#include "shell/context.hpp"
#include "util/json_reader.hpp"
#include "util/thread_pool.hpp"

namespace {

std::mutex out_mu;

std::string dump(const nlohmann::ordered_json& j) {
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void print_text(std::string s) {
    // One write per line: log entries echoed by other threads share stdout,
    // and a line split in two writes could get one of them in its middle.
    s += '\n';
    std::lock_guard<std::mutex> lk(out_mu);
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

void print_line(const nlohmann::ordered_json& j) { print_text(dump(j)); }

// {"id":...,"ok":...,"value" or "error":...}, the value written out where it
// stands rather than copied into the line's object: a backup preview's
// value holds tens of thousands of presets.
void reply(const nlohmann::ordered_json& id, bool ok, const nlohmann::ordered_json& value) {
    std::string s = R"({"id":)" + dump(id) + (ok ? R"(,"ok":true,"value":)" : R"(,"ok":false,"error":)");
    s += dump(value);
    s += '}';
    print_text(std::move(s));
}

// The signal that ends the bridge, once one came.
std::atomic<int> ending_signal{0};

// SIGTERM, SIGHUP and SIGINT end the bridge as exit_app does: an ExifTool
// in the middle of a photo is interrupted and removes its temporary file.
// The signals are blocked in every thread (so this is called before any
// starts) and taken by one thread of their own; children start with none
// blocked.
void end_on_signals() {
    static sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&set, sig);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([] {
        int sig = 0;
        while (sigwait(&set, &sig) != 0) {
        }
        ending_signal.store(sig);
        commands::exiftool::end_all_batched();
        std::lock_guard<std::mutex> lk(out_mu);
        std::fflush(stdout);
        std::_Exit(128 + sig);
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    end_on_signals();
    auto backend = app::start_backend(argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--strict-args") backend->table.set_strict_args(true);

    std::atomic<int> exit_code{-1};
    shell::AppHandle handle(
        &backend->state,
        [](const std::string& event, const nlohmann::ordered_json& payload) {
            nlohmann::ordered_json j;
            j["event"] = event;
            j["payload"] = payload;
            print_line(j);
        },
        [&exit_code](int code) { exit_code.store(code); });

    // Grows on demand, as the window's pool does.
    util::ThreadPool pool(std::max(8u, std::thread::hardware_concurrency()), 256);
    app::setup_hook(handle, backend->manifest_path);

    // Requests are read through the stream's own buffer, not a character at
    // a time through stdio: a request can be megabytes long (a custom
    // configuration). Nothing else reads standard input, and the replies go
    // out through stdio (print_line).
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        auto message = util::json::parse_message(line);
        if (!message) {
            reply(nullptr, false, "request is not a JSON object: " + message.error());
            continue;
        }
        nlohmann::ordered_json parsed = std::move(message).value();
        if (!parsed.is_object()) {
            reply(nullptr, false, "request is not a JSON object");
            continue;
        }
        const nlohmann::ordered_json id = parsed.value("id", nlohmann::ordered_json());
        if (!parsed.contains("cmd") || !parsed["cmd"].is_string()) {
            reply(id, false, "request has no \"cmd\" text");
            continue;
        }
        const std::string name = parsed["cmd"].get<std::string>();
        // Moved, not copied: a copy walks the whole value.
        nlohmann::ordered_json args =
            parsed.contains("args") ? std::move(parsed["args"]) : nlohmann::ordered_json::object();

        if (shell::is_builtin_command(name)) {
            // No shell services without a window: admitted names are not found.
            reply(id, false,
                  shell::capability_allows(name) ? commands::not_found(name)
                                                 : "Command " + name + " not allowed by ACL");
            continue;
        }
        commands::Request req{name, std::move(args), false,
                              [id](bool ok, const nlohmann::ordered_json& v) { reply(id, ok, v); }};
        if (!backend->table.dispatch(std::move(req), handle, pool)) reply(id, false, commands::not_found(name));
        if (exit_code.load() >= 0) {
            // The ordered commands sent before exit_app are done first, as the
            // window does it.
            backend->table.wait_ordered(std::chrono::seconds(10));
            commands::exiftool::end_all_batched();
            std::fflush(stdout);
            std::_Exit(exit_code.load());
        }
    }
    pool.wait_idle();
    commands::exiftool::end_all_batched();
    std::fflush(stdout);
    // Input that ended because of a signal ends with the signal's status.
    if (const int sig = ending_signal.load()) std::_Exit(128 + sig);
    std::_Exit(exit_code.load() >= 0 ? exit_code.load() : 0);
}
