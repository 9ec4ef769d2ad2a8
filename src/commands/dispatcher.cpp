/*
 * Looks a command up by name, runs its handler and hands the reply to the request's responder. A
 * sync command is answered before `dispatch` returns; the others become jobs on the pool, and
 * ordered ones pass through their lane's queue first. Whichever way a handler runs, it goes
 * through one wrapper that turns its exceptions into rejections and traces the call. Jobs keep
 * pointers into the table, so it must outlive them.
 */
#include "commands/dispatcher.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>

#include "commands/debug.hpp"

namespace commands {

// A lane's value is its index in `lanes_`: `previews` is 5, so 6 queues are needed. A lane added
// behind it must be named here instead.
static_assert(static_cast<size_t>(Lane::previews) + 1 == kLaneCount, "one queue per lane");

CommandTable::CommandTable() : lanes_(std::make_unique<util::SerialQueue[]>(kLaneCount)) {}
CommandTable::~CommandTable() = default;

void CommandTable::add_row(const std::string& name, Row row) {
    // `emplace` keeps the existing row, so a duplicate is noticed here instead of replacing a
    // handler.
    if (!rows_.emplace(name, std::move(row)).second) throw std::logic_error("command registered twice: " + name);
}

void CommandTable::add(const std::string& name, Runs runs, Handler handler) {
    if (runs == Runs::Ordered) throw std::logic_error("an ordered command needs its lane: " + name);
    // The lane is a filler: `lane` hides it and `dispatch` does not read it unless the row is
    // ordered.
    add_row(name, Row{runs, Lane::presets, std::move(handler)});
}

void CommandTable::add(const std::string& name, Lane lane, Handler handler) {
    add_row(name, Row{Runs::Ordered, lane, std::move(handler)});
}

std::optional<Runs> CommandTable::runs(const std::string& name) const {
    auto it = rows_.find(name);
    if (it == rows_.end()) return std::nullopt;
    return it->second.runs;
}

std::optional<Lane> CommandTable::lane(const std::string& name) const {
    auto it = rows_.find(name);
    if (it == rows_.end() || it->second.runs != Runs::Ordered) return std::nullopt;
    return it->second.lane;
}

bool CommandTable::wait_ordered(std::chrono::milliseconds bound) const {
    // One deadline for all lanes: if the first takes 300 ms of 500, the rest share 200.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool all = true;
    // The wait stands before `&& all`, so a lane that timed out does not cause the later ones to
    // be skipped.
    for (size_t i = 0; i < kLaneCount; ++i) all = lanes_[i].wait_idle_until(deadline) && all;
    return all;
}

namespace {

// Runs one handler: argument errors and handler errors become rejections.
// Anything else that escapes the handler has already poisoned the locks it
// held while unwinding; it stops here and rejects the call.
Reply run_handler_untraced(const Handler& h, const std::string& name, const Json& payload, bool bytes,
                           bool strict, const shell::AppHandle& app) {
    try {
        Args args(name, payload, bytes);
        Reply r = h(args, app);
        // Checked after the handler, as keys count as read once it has asked for them; its effects
        // stand even when the call is refused.
        if (strict) {
            if (const auto unread = args.unread_keys(); !unread.empty())
                return util::err("invalid args `" + unread.front() + "` for command `" + name +
                                 "`: the command takes no such key" +
                                 (r.ok() ? std::string() : " (it answered: " + r.error() + ")"));
        }
        return r;
    } catch (const ArgError& e) {
        // Must come before `std::exception`, its base, which would word a bad argument as an
        // unexpected failure.
        return util::err(e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "command %s failed unexpectedly: %s\n", name.c_str(), e.what());
        return util::err("Command " + name + " failed unexpectedly: " + e.what());
    } catch (...) {
        std::fprintf(stderr, "command %s failed unexpectedly\n", name.c_str());
        return util::err("Command " + name + " failed unexpectedly");
    }
}

// The same, with its detail line in the debug log while the switch is on.
Reply run_handler(const Handler& h, const std::string& name, const Json& payload, bool bytes, bool strict,
                  const shell::AppHandle& app) {
    const auto start = std::chrono::steady_clock::now();
    Reply r = run_handler_untraced(h, name, payload, bytes, strict, app);
    debug::trace_command(app, name, std::chrono::steady_clock::now() - start, r.ok() ? nullptr : &r.error());
    return r;
}

void answer(const Responder& respond, const Reply& r) {
    if (!respond) return;
    if (r.ok()) {
        respond(true, r.value());
    } else {
        respond(false, Json(r.error()));
    }
}

}  // namespace

Reply CommandTable::call(const std::string& name, const Json& payload, const shell::AppHandle& app,
                         bool bytes_payload) const {
    // Runs on the calling thread whatever the row says, so an ordered command called this way does
    // not wait for its lane.
    auto it = rows_.find(name);
    if (it == rows_.end()) return util::err(not_found(name));
    return run_handler(it->second.handler, name, payload, bytes_payload, strict_args_, app);
}

bool CommandTable::dispatch(Request&& req, const shell::AppHandle& app, util::ThreadPool& pool) const {
    auto it = rows_.find(req.name);
    // `req` has not been moved from yet, so the caller can still answer it.
    if (it == rows_.end()) return false;
    const Row& row = it->second;
    if (row.runs == Runs::Sync) {
        answer(req.respond, run_handler(row.handler, req.name, req.payload, req.bytes_payload, strict_args_, app));
        return true;
    }
    // Keeps name, payload and responder alive until the job has answered.
    auto shared = std::make_shared<Request>(std::move(req));
    const Handler* handler = &row.handler;
    // The application handle outlives the pool's jobs: both live until exit.
    const shell::AppHandle* app_ptr = &app;
    // Copied now, so a later `set_strict_args` does not affect queued calls.
    const bool strict = strict_args_;
    auto job = [shared, handler, app_ptr, strict] {
        // Answering inside the job keeps a lane's replies in order too.
        answer(shared->respond,
               run_handler(*handler, shared->name, shared->payload, shared->bytes_payload, strict, *app_ptr));
    };
    if (row.runs == Runs::Ordered) {
        lanes_[static_cast<size_t>(row.lane)].submit(pool, std::move(job));
    } else {
        pool.submit(std::move(job));
    }
    return true;
}

}  // namespace commands
