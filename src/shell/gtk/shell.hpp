// The windowed shell's state, shared by its parts (window and bridge in
// shell.cpp, URI schemes in schemes.cpp, built-in services in services.cpp).
// Everything here is touched on the GTK main thread only, except `queue`.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "shell/gtk/main_queue.hpp"
#include "shell/gtk/runtime.hpp"

namespace shell::gtk {

struct Listener {
    uint64_t id;
    std::string event;
    int64_t handler;  // the page-side handler number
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
    // Calls dropped for a wrong key: held unanswered (an unanswered reply
    // that WebKit frees resolves the page's promise), released with the page.
    std::deque<WebKitScriptMessageReply*> dropped;
    uint64_t next_listener = 1;

    // Scripted dialogs for automated runs (KELVRA_TEST_DIALOGS): the answers
    // file, and how many of its lines have been used.
    std::string test_dialogs;
    size_t test_dialog_answers_used = 0;

    int exit_code = 0;
    bool quitting = false;
};

// Sends `event` with `payload` to the page's listeners of that name.
// Main thread only; other threads go through Shell::queue.
void deliver_event(Shell& s, const std::string& event, const nlohmann::ordered_json& payload);

// Ends the event loop with `code` once the jobs queued so far have run.
void request_exit(Shell& s, int code);

// The kelvra:// and asset:// schemes.
void register_schemes(Shell& s);

// "plugin:<service>|<command>" calls already admitted by the capability.
void serve_builtin(Shell& s, const std::string& name, const nlohmann::ordered_json& args, commands::Responder respond);

}  // namespace shell::gtk
