// The command dispatcher: one table of named commands, argument extraction
// with the bridge's refusal texts, and sync/async execution.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "util/json_reader.hpp"
#include "util/result.hpp"
#include "util/thread_pool.hpp"

namespace commands {

using Json = nlohmann::ordered_json;  // replies keep the record's field order
using Reply = util::Result<Json>;

// An argument that could not be extracted; the dispatcher turns it into the
// rejection text.
struct ArgError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The arguments of one call. Handlers extract them in catalogue order, all
// before doing any work, so the first failing argument is the one reported.
class Args {
public:
    Args(const std::string& command, const Json& payload, bool bytes_payload = false)
        : command_(command), payload_(payload), bytes_(bytes_payload) {}

    template <class T>
    T get(const char* key) const {
        const Json* v = lookup(key);
        if (!v) fail(key, "command " + command_ + " missing required key " + key);
        return convert<T>(key, *v);
    }

    // Optional kinds: a missing key or null gives no value.
    template <class T>
    std::optional<T> opt(const char* key) const {
        const Json* v = lookup(key);
        if (!v || v->is_null()) return std::nullopt;
        return convert<T>(key, *v);
    }

    const std::string& command() const { return command_; }

    // The keys of the call that the handler never asked for, in the call's
    // order: a key the page sends that no handler reads is a misspelt or
    // stale key (the strict mode of the table reports them).
    std::vector<std::string> unread_keys() const {
        std::vector<std::string> out;
        if (bytes_ || !payload_.is_object()) return out;
        for (auto it = payload_.begin(); it != payload_.end(); ++it)
            if (std::find(read_.begin(), read_.end(), it.key()) == read_.end()) out.push_back(it.key());
        return out;
    }

private:
    const Json* lookup(const char* key) const {
        if (bytes_)
            fail(key, "command " + command_ + " expected a value for key " + key +
                          " but the IPC call used a bytes payload");
        read_.emplace_back(key);
        if (!payload_.is_object()) return nullptr;
        auto it = payload_.find(key);
        return it == payload_.end() ? nullptr : &*it;
    }
    template <class T>
    T convert(const char* key, const Json& v) const {
        auto r = util::json::from_value<T>(util::json::Value(v));
        if (!r) fail(key, r.error());
        return std::move(r).value();
    }
    [[noreturn]] void fail(const char* key, const std::string& cause) const {
        throw ArgError("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + cause);
    }

    const std::string& command_;
    const Json& payload_;
    bool bytes_;
    mutable std::vector<std::string> read_;
};

// Where a command runs (docs/architecture.md, "Threads"):
//   Sync     on the thread that received the call (the GTK main thread),
//            answered before the next call is read: only for commands that
//            touch nothing but memory, so they can never hold up the window;
//   Async    on the worker pool, as many at once as come: network calls,
//            tool runs and long work whose order does not matter;
//   Ordered  on the worker pool, one at a time in the order the calls came,
//            in the lane of the files they touch: disk and catalogue work,
//            where a write and the read after it must keep their order.
enum class Runs { Sync, Async, Ordered };

// The lanes of the ordered commands, one per set of files. Calls in one lane
// keep the order they were sent in (their replies too); lanes go on beside
// each other and beside the async commands.
enum class Lane {
    presets,   // the preset files
    config,    // custom_config.json
    usage,     // usage.json
    settings,  // update_prefs.json, sync_state.json, account.json (read)
    log,       // the debug log and its switch
    previews,  // the preview cache
};
inline constexpr size_t kLaneCount = 6;

using Handler = std::function<Reply(const Args&, const shell::AppHandle&)>;

// How a reply leaves: ok with a value, or a rejection with a JSON string.
using Responder = std::function<void(bool ok, const Json& value)>;

struct Request {
    std::string name;
    Json payload;
    bool bytes_payload = false;
    Responder respond;
};

class CommandTable {
public:
    CommandTable();
    ~CommandTable();
    CommandTable(const CommandTable&) = delete;
    CommandTable& operator=(const CommandTable&) = delete;

    // Adds a sync or async command; a name added twice is a programming
    // error and throws.
    void add(const std::string& name, Runs runs, Handler handler);
    // Adds an ordered command in `lane`.
    void add(const std::string& name, Lane lane, Handler handler);

    bool contains(const std::string& name) const { return rows_.count(name) != 0; }

    // Strict arguments (kelvra-bridge --strict-args, for the tests that hold
    // the page's calls against this table): a call that carries a key its
    // handler never reads is answered with an error naming the key, after
    // the handler ran. The window never sets it: extra keys are ignored there.
    void set_strict_args(bool on) { strict_args_ = on; }
    size_t size() const { return rows_.size(); }
    std::optional<Runs> runs(const std::string& name) const;
    std::optional<Lane> lane(const std::string& name) const;

    // Serves the request when the name is known and returns true; returns
    // false for unknown names (the shell then answers "Command {} not found").
    // Sync commands run here; async and ordered ones on `pool`.
    bool dispatch(Request&& req, const shell::AppHandle& app, util::ThreadPool& pool) const;

    // Waits until the ordered commands dispatched so far have answered, or
    // `bound` has passed (false then): what the page sent before it asked
    // the app to end (the usage of a finished batch) is done before it ends.
    bool wait_ordered(std::chrono::milliseconds bound) const;

    // Runs a command to completion on this thread (for tests and the sync path).
    Reply call(const std::string& name, const Json& payload, const shell::AppHandle& app,
               bool bytes_payload = false) const;

private:
    struct Row {
        Runs runs;
        Lane lane;  // ordered commands only
        Handler handler;
    };
    void add_row(const std::string& name, Row row);
    std::map<std::string, Row> rows_;
    bool strict_args_ = false;
    // One queue per lane; each keeps its own order, whatever the table's constness.
    std::unique_ptr<util::SerialQueue[]> lanes_;
};

// Answers a request that no command serves.
inline std::string not_found(const std::string& name) { return "Command " + name + " not found"; }

// Adds every command of the program to the table.
void register_all(CommandTable& table);

}  // namespace commands
