// The windowed shell's state, shared by its parts (window and bridge in
// shell.cpp, URI schemes in schemes.cpp, built-in services in services.cpp).
// Everything here is touched on the GTK main thread only, except `queue`.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "shell/gtk/acceleration.hpp"
#include "shell/gtk/main_queue.hpp"
#include "shell/gtk/runtime.hpp"

namespace shell::gtk {

struct Listener {
    uint64_t id;
    std::string event;
    int64_t handler;  // the page-side handler number
};

// An application event that went out while the page had no listener of its
// name yet; the first such listener receives it.
struct KeptEvent {
    std::string event;
    nlohmann::ordered_json payload;
};

struct Shell {
    RunOptions opts;
    std::unique_ptr<MainQueue> queue;
    std::unique_ptr<util::ThreadPool> pool;
    std::unique_ptr<AppHandle> app;

    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* window = nullptr;

    std::string invoke_key;  // of the page load in progress
    std::vector<Listener> listeners;
    std::deque<KeptEvent> kept;             // oldest first, bounded
    std::vector<std::string> ever_listened;  // event names listened to on this page load
    // Calls dropped for a wrong key: held unanswered (an unanswered reply
    // that WebKit frees resolves the page's promise), released with the page.
    std::deque<WebKitScriptMessageReply*> dropped;
    uint64_t next_listener = 1;
    // Counts page loads: a reply to a call of an earlier page is not sent.
    uint64_t page_load = 0;

    // Events, and replies to calls the page made together, gathered by the
    // queue's batched jobs and sent as one script (`flush_to_page`): the
    // items as JSON texts joined by commas, and how many there are.
    std::string to_page;
    size_t to_page_items = 0;
    // When each script sent and not yet finished by the page went
    // (monotonic microseconds, oldest first). Finished scripts of an earlier
    // page (`scripts_epoch`) no longer count.
    std::deque<int64_t> scripts_out;
    uint64_t scripts_epoch = 0;
    guint to_page_timer = 0;

    // Scripted dialogs for automated runs (KELVRA_TEST_DIALOGS): the answers
    // file, and how many of its lines have been used.
    std::string test_dialogs;
    size_t test_dialog_answers_used = 0;

    // Reloads after the page's web process ended abnormally: how many in the
    // current row, and when the last one was (monotonic microseconds).
    int crash_reloads = 0;
    int64_t last_crash_reload = 0;

    // Whether the page is composited with OpenGL, chosen before the view exists.
    AccelerationChoice acceleration;

    // How the app ends while a batch run is under way (ending.cpp): the
    // signal that asked it to end, the stop begun (once), whether the page
    // takes part in it, and when its time to do so runs out (monotonic
    // microseconds; 0 while the photo in flight is being finished).
    int end_signal = 0;
    bool stop_begun = false;
    bool stop_by_page = false;
    int64_t page_grace_until = 0;
    std::string stop_why;
    int stop_code = 0;
    // The close requests put to the page during a run: the latest one's
    // number, whether the page has taken it, and when it was put
    // (monotonic microseconds).
    uint64_t close_asked = 0;
    bool close_taken = false;
    int64_t close_asked_at = 0;
    // The page can't be brought back: the window shows a notice in its place.
    bool gave_up = false;
    GtkWidget* notice = nullptr;  // the notice's batch paragraph

    int exit_code = 0;
    bool quitting = false;
};

// Called once the page has run its listeners of an event (true), or when it
// could not (false: the page went away first). A page that is frozen never
// calls it.
using Delivered = std::function<void(bool ran)>;

// Sends `event` with `payload` to the page's listeners of that name.
// Main thread only; other threads go through Shell::queue.
void deliver_event(Shell& s, const std::string& event, const nlohmann::ordered_json& payload,
                   Delivered delivered = nullptr);
// The same for an event of the application: when the page has never listened
// to its name, it is kept for the first listener of that name.
void deliver_app_event(Shell& s, const std::string& event, const nlohmann::ordered_json& payload);
// Sends what the batched jobs gathered for the page as one script: at once
// (`now`), or once the page has finished the scripts it was sent before.
void flush_to_page(Shell& s, bool now = true);
// Registers a listener and hands it the events kept for its name.
uint64_t add_listener(Shell& s, const std::string& event, int64_t handler);

// Ends the event loop with `code` once the jobs queued so far have run.
void request_exit(Shell& s, int code);

// Whether the page has a listener for `event`.
bool page_listens(const Shell& s, const std::string& event);

// The window's close request and SIGTERM, SIGHUP and SIGINT, during a run
// and outside one (ending.cpp).
void install_endings(Shell& s);
// The page's web process can't be brought back: the window says so in
// native text, and the batch is ended for the plug-in.
void page_gave_up(Shell& s, const std::string& what_happened);
// One line of the run's debug log (skipped without a log), as an error or as
// information.
void log_line(Shell& s, bool error, const std::string& text);

// The kelvra:// and asset:// schemes.
void register_schemes(Shell& s);

// "plugin:<service>|<command>" calls already admitted by the capability.
void serve_builtin(Shell& s, const std::string& name, const nlohmann::ordered_json& args, commands::Responder respond);

}  // namespace shell::gtk
