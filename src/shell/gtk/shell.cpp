// The window, the web view and the command bridge.
#include "shell/gtk/shell.hpp"
#include "shell/gtk/icon.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>
#include <utility>

#include "commands/debug.hpp"
#include "shell/context.hpp"
#include "shell/gtk/bridge_script.hpp"
#include "shell/gtk/gobject.hpp"
#include "util/json_reader.hpp"

namespace shell::gtk {

using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kPageOrigin = "kelvra://localhost";
constexpr const char* kStartPage = "kelvra://localhost/index.html";
constexpr const char* kChannel = "kelvra";

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// One script carries at most this many items or bytes: the page handles a
// script as one task, which must stay short.
constexpr size_t kMaxItemsPerScript = 2000;
constexpr size_t kMaxBytesPerScript = 512 * 1024;
// How long a script the page has not finished holds the next one back. The
// page runs what it is sent in arrival order, ahead of everything else
// (input, WebDriver, drawing): scripts sent faster than it runs them would
// queue up in front of all of that. A page that takes longer than this (a
// hung one) gets the rest as it comes.
constexpr gint64 kPageBusyUs = 1'000'000;

bool page_busy(const Shell& s) {
    return !s.scripts_out.empty() && g_get_monotonic_time() - s.scripts_out.front() < kPageBusyUs;
}

bool to_page_full(const Shell& s) {
    return s.to_page_items >= kMaxItemsPerScript || s.to_page.size() >= kMaxBytesPerScript;
}

// Adds one item for the page's bridge script (window.__KELVRA_IPC__.batch).
// Outside a drain of the queue nothing else is gathered: it goes at once.
void add_to_page(Shell& s, std::string item) {
    if (!s.to_page.empty()) s.to_page += ',';
    s.to_page += item;
    ++s.to_page_items;
    if (!s.queue->draining()) {
        flush_to_page(s, true);
    } else if (to_page_full(s)) {
        flush_to_page(s, false);  // while the page is busy the queue's gate holds what follows
    }
}

void page_took_script(Shell& s) {
    flush_to_page(s, false);
    s.queue->resume();
}

struct ScriptSent {
    Shell* s;
    uint64_t epoch;
};

void on_script_done(GObject* view, GAsyncResult* res, gpointer data) {
    std::unique_ptr<ScriptSent> sent(static_cast<ScriptSent*>(data));
    GError* error = nullptr;
    if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, &error)) g_object_unref(v);
    if (error) g_error_free(error);
    Shell& s = *sent->s;
    if (sent->epoch != s.scripts_epoch || s.scripts_out.empty()) return;
    s.scripts_out.pop_front();
    page_took_script(s);
}

gboolean on_page_busy_too_long(gpointer data) {
    Shell& s = *static_cast<Shell*>(data);
    s.to_page_timer = 0;
    page_took_script(s);
    return G_SOURCE_REMOVE;
}

// The page is gone (a new load, an ended web process): what it had not
// finished holds nothing back.
void forget_scripts_out(Shell& s) {
    s.scripts_out.clear();
    ++s.scripts_epoch;
    s.queue->resume();
}

std::string random_key() {
    unsigned char raw[16];
    if (RAND_bytes(raw, sizeof raw) != 1) {
        for (auto& b : raw) b = static_cast<unsigned char>(g_random_int());
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : raw) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

bool same_key(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool on_page_origin(const char* uri) {
    if (!uri) return false;
    const std::string u(uri);
    const std::string o(kPageOrigin);
    return u == o || u.rfind(o + "/", 0) == 0;
}

// A fresh invoke key for the next page load, handed to the bridge script.
void install_bridge(Shell& s) {
    s.invoke_key = random_key();
    std::string src = kBridgeScript;
    const auto at = src.find("@@KEY@@");
    src.replace(at, 7, s.invoke_key);
    static const char* allow[] = {"kelvra://localhost/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(src.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_remove_all_scripts(s.content);
    webkit_user_content_manager_add_script(s.content, script);
    webkit_user_script_unref(script);
}

// One pending reply. WebKit's reply object is answered and released on the
// main thread only: released unanswered, WebKit answers it itself with a
// script value, which must not be made on a worker.
//
// A reply travels as WebKit's error message: a plain text that WebKit hands
// to the page as it is, with no script value made in this process (the
// bridge script reads the envelope out of it). A reply given as a script
// value must be made in the script context WebKit reads it in at the moment
// of the reply, and WebKit gives that context up after ten seconds without
// bridge traffic and makes a new one for the next message: a value made in
// the context of the call and read in the new one corrupts the script
// engine's heap (it crashed the app on a reply that came after a quiet
// spell). So nothing here keeps a script context or value beyond the signal
// that delivered the call.
struct ReplyTicket {
    ReplyTicket(MainQueue& q, WebKitScriptMessageReply* r) : queue(q), reply(webkit_script_message_reply_ref(r)) {}
    ReplyTicket(const ReplyTicket&) = delete;
    ReplyTicket& operator=(const ReplyTicket&) = delete;
    // A call that was never answered (its responder was dropped) is released
    // on the main thread, where WebKit settles the page's promise.
    ~ReplyTicket() {
        if (WebKitScriptMessageReply* r = reply) queue.post([r] { webkit_script_message_reply_unref(r); });
    }

    MainQueue& queue;
    WebKitScriptMessageReply* reply;  // main thread only, until answered
    std::atomic<bool> used{false};
};

// The text of one reply: {"ok":true,"value":...} or {"ok":false,"error":...},
// valid UTF-8 without NUL bytes, as WebKit's error message needs.
// The value is written out where it stands, not copied into an envelope
// object first: a backup preview's value holds tens of thousands of presets,
// and the copy cost as much as writing them.
std::string envelope(bool ok, const Json& value) {
    std::string text = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
    text += dump(value);
    text += '}';
    return text;
}

commands::Responder make_responder(Shell& s, WebKitScriptMessageReply* reply) {
    auto ticket = std::make_shared<ReplyTicket>(*s.queue, reply);
    return [ticket](bool ok, const Json& value) {
        if (ticket->used.exchange(true)) return;
        ticket->queue.post([ticket, text = envelope(ok, value)] {
            webkit_script_message_reply_return_error_message(ticket->reply, text.c_str());
            webkit_script_message_reply_unref(std::exchange(ticket->reply, nullptr));
        });
    };
}

// One call of several the page sent in one message. Its reply goes with
// the events and the other replies ready at the same time, as one script
// the page handles in one task; a page loaded since gets none.
struct BatchedTicket {
    BatchedTicket(Shell& sh, Json call_id) : s(sh), id(std::move(call_id)), page_load(sh.page_load) {}
    BatchedTicket(const BatchedTicket&) = delete;
    BatchedTicket& operator=(const BatchedTicket&) = delete;
    // A call that was never answered is settled as WebKit settles one.
    ~BatchedTicket() {
        if (!used.exchange(true)) answer(R"({"ok":false,"error":"no reply"})");
    }
    void answer(std::string text) {
        s.queue->post_batched([&sh = s, load = page_load, item = "[1," + dump(id) + "," + text + "]"]() mutable {
            if (sh.page_load == load) add_to_page(sh, std::move(item));
        });
    }

    Shell& s;
    const Json id;
    const uint64_t page_load;
    std::atomic<bool> used{false};
};

commands::Responder make_batched_responder(Shell& s, Json id) {
    auto ticket = std::make_shared<BatchedTicket>(s, std::move(id));
    return [ticket](bool ok, const Json& value) {
        if (ticket->used.exchange(true)) return;
        ticket->answer(envelope(ok, value));
    };
}

void release_dropped(Shell& s) {
    for (auto* r : s.dropped) webkit_script_message_reply_unref(r);
    s.dropped.clear();
}

void hold_unanswered(Shell& s, WebKitScriptMessageReply* reply) {
    constexpr size_t kMaxHeld = 256;
    if (s.dropped.size() >= kMaxHeld) {
        webkit_script_message_reply_unref(s.dropped.front());
        s.dropped.pop_front();
    }
    s.dropped.push_back(webkit_script_message_reply_ref(reply));
}

// Hands one call to its handler (a built-in one or the command table).
void dispatch_call(Shell& s, const std::string& cmd, Json args, commands::Responder respond) {
    if (is_builtin_command(cmd)) {
        if (!capability_allows(cmd)) {
            respond(false, Json("Command " + cmd + " not allowed by ACL"));
        } else {
            serve_builtin(s, cmd, args, respond);
        }
        return;
    }
    commands::Request req{cmd, std::move(args), false, respond};
    if (!s.opts.table->dispatch(std::move(req), *s.app, *s.pool)) respond(false, Json(commands::not_found(cmd)));
}

bool is_call(const Json& c) { return c.is_object() && c.contains("cmd") && c["cmd"].is_string(); }

// The calls of a message: {"key", "cmd", "args"} for one, answered through
// WebKit's reply; {"key", "calls": [{"id", "cmd", "args"}, ...]} for the
// calls the page made together, each answered through the page's script by
// its id (a short text), the message itself with an empty reply.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    Shell& s = *static_cast<Shell*>(data);
    if (!jsc_value_is_string(value)) {
        std::fprintf(stderr, "Dropped a bridge message that is not a command call\n");
        hold_unanswered(s, reply);
        return TRUE;
    }
    GCharPtr raw(jsc_value_to_string(value));
    auto parsed = util::json::parse_message(raw.get());
    Json msg = parsed ? std::move(parsed).value() : Json();
    const bool batch = msg.is_object() && msg.contains("calls") && msg["calls"].is_array() && !msg["calls"].empty() &&
                       std::all_of(msg["calls"].begin(), msg["calls"].end(), [](const Json& c) {
                           return is_call(c) && c.contains("id") && c["id"].is_string() &&
                                  c["id"].get_ref<const std::string&>().size() <= 64;
                       });
    if (!batch && (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string())) {
        std::fprintf(stderr, "Dropped a bridge message that is not a command call\n");
        hold_unanswered(s, reply);
        return TRUE;
    }
    const std::string cmd = batch ? msg["calls"][0]["cmd"].get<std::string>() : msg["cmd"].get<std::string>();
    const auto key = msg.find("key");
    if (key == msg.end() || !key->is_string() || !same_key(key->get<std::string>(), s.invoke_key)) {
        // The expected key stays out of the message: it would hand it to
        // whoever reads the terminal or a log collected from it.
        std::fprintf(stderr, "Dropped command %s%s: its invoke key does not match the key of this page load\n",
                     cmd.c_str(), batch ? fmt::format(" and {} sent with it", msg["calls"].size() - 1).c_str() : "");
        hold_unanswered(s, reply);
        return TRUE;
    }
    if (!batch) {
        Json args = msg.contains("args") ? std::move(msg["args"]) : Json::object();
        dispatch_call(s, cmd, std::move(args), make_responder(s, reply));
        return TRUE;
    }
    for (auto& c : msg["calls"]) {
        Json args = c.contains("args") ? std::move(c["args"]) : Json::object();
        dispatch_call(s, c["cmd"].get<std::string>(), std::move(args), make_batched_responder(s, std::move(c["id"])));
    }
    make_responder(s, reply)(true, Json(nullptr));
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    Shell& s = *static_cast<Shell*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // No second window: web, mail and phone links go to the system.
        webkit_policy_decision_ignore(decision);
        if (uri && opener_allows(uri)) serve_builtin(s, "plugin:opener|open_url", Json{{"url", uri}}, nullptr);
        return TRUE;
    }
    if (!on_page_origin(uri)) {
        std::fprintf(stderr, "Refused navigation to %s\n", uri ? uri : "(none)");
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    webkit_policy_decision_use(decision);
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    Shell& s = *static_cast<Shell*>(data);
    if (event != WEBKIT_LOAD_STARTED) return;
    // A new document: the old page's listeners are gone with it, and the new
    // page gets a key of its own.
    s.listeners.clear();
    s.ever_listened.clear();
    release_dropped(s);
    ++s.page_load;
    forget_scripts_out(s);
    static bool first = true;
    if (first) {
        first = false;  // the key installed before the first load is still unused
        return;
    }
    install_bridge(s);
}

gboolean on_quit(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
    Shell& s = *static_cast<Shell*>(data);
    s.window = nullptr;
    s.view = nullptr;
    if (!s.quitting) {
        s.quitting = true;
        gtk_main_quit();
    }
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "kelvra-helper");
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

gboolean reload_page(gpointer data) {
    Shell& s = *static_cast<Shell*>(data);
    if (s.view && !s.quitting) webkit_web_view_load_uri(s.view, kStartPage);
    return G_SOURCE_REMOVE;
}

// A web process that ends abnormally takes the page with it and leaves the
// window blank. The page is loaded again, and the batch comes back from its
// manifest (the page asks for it as it does at start-up); a page that keeps
// crashing is loaded again at most kMaxReloads times in a row. A page that
// then runs for kSteady without crashing starts a new row.
constexpr int kMaxReloads = 3;
constexpr gint64 kSteady = 60 * G_USEC_PER_SEC;

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    Shell& s = *static_cast<Shell*>(data);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                   ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                             : "ended";
    std::fprintf(stderr, "The page's web process ended (%s)\n", why);
    // Its listeners went with it.
    s.listeners.clear();
    forget_scripts_out(s);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || s.quitting || !s.view) return;
    const gint64 now = g_get_monotonic_time();
    if (s.crash_reloads > 0 && now - s.last_crash_reload > kSteady) s.crash_reloads = 0;
    if (s.crash_reloads >= kMaxReloads) {
        log_line(s, true,
                 fmt::format("The page's web process ended ({}) after {} reloads in a row; the page is not loaded again",
                             why, kMaxReloads));
        page_gave_up(s, fmt::format("The window's page {} {} times in a row and can't be loaded again.", why,
                                    kMaxReloads + 1));
        return;
    }
    ++s.crash_reloads;
    s.last_crash_reload = now;
    log_line(s, true,
             fmt::format("The page's web process ended ({}); loading the page again ({} of {} in a row)", why,
                         s.crash_reloads, kMaxReloads));
    g_idle_add(reload_page, &s);
}

void build_window(Shell& s) {
    if (s.opts.automation) {
        // Each automated run starts from empty storage.
        auto manager = adopt(webkit_website_data_manager_new_ephemeral());
        s.context = webkit_web_context_new_with_website_data_manager(manager.get());
        webkit_web_context_set_automation_allowed(s.context, TRUE);
        g_signal_connect(s.context, "automation-started", G_CALLBACK(on_automation_started), &s);
    } else {
        // The page's own storage goes into the app's folders (named after its
        // identifier, like the preview cache), never into the folder named
        // after the program, where an install to ~/.local puts its resources.
        const std::string data = (s.app->app_data_dir() / "webview").string();
        const std::string cache = (s.app->app_cache_dir() / "webview").string();
        auto manager = adopt(webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                             cache.c_str(), nullptr));
        s.context = webkit_web_context_new_with_website_data_manager(manager.get());
    }
    // Stands in for switching off the system's automatic text corrections.
    webkit_web_context_set_spell_checking_enabled(s.context, FALSE);
    register_schemes(s);

    s.content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(s.content, kChannel, nullptr);
    g_signal_connect(s.content, "script-message-with-reply-received::kelvra", G_CALLBACK(on_message), &s);
    install_bridge(s);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (s.acceleration.policy == AccelerationPolicy::Never) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    } else if (s.acceleration.policy == AccelerationPolicy::Always) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
    }

    s.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.context, "user-content-manager",
                                          s.content, "settings", settings, "is-controlled-by-automation",
                                          s.opts.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_signal_connect(s.view, "decide-policy", G_CALLBACK(on_decide_policy), &s);
    g_signal_connect(s.view, "load-changed", G_CALLBACK(on_load_changed), &s);
    g_signal_connect(s.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &s);

    const WindowConfig& cfg = kMainWindow;
    s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(s.window);
    gtk_window_set_title(win, cfg.title);
    gtk_window_set_default_size(win, cfg.width, cfg.height);
    GdkGeometry hints{};
    hints.min_width = cfg.min_width;
    hints.min_height = cfg.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(win, cfg.decorations);
    gtk_window_set_resizable(win, cfg.resizable);
    gtk_window_set_role(win, cfg.label);
    {
        GdkPixbuf* icon = gdk_pixbuf_new_from_data(kWindowIcon, GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize,
                                                   kWindowIconSize, kWindowIconSize * 4, nullptr, nullptr);
        gtk_window_set_icon(win, icon);
        g_object_unref(icon);
    }
    g_signal_connect(s.window, "destroy", G_CALLBACK(on_window_destroy), &s);
    install_endings(s);
    gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
    if (cfg.maximized) gtk_window_maximize(win);
    gtk_widget_show_all(s.window);
    gtk_widget_grab_focus(GTK_WIDGET(s.view));
    webkit_web_view_load_uri(s.view, kStartPage);
}

}  // namespace

namespace {

void on_delivered(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Delivered> done(static_cast<Delivered*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    (*done)(value != nullptr);
}

// An event for the listeners `pick` chooses: [0, [[handler, eventId], ...], event, payload].
// One whose delivery is watched (`delivered`) goes in a script of its own,
// after everything gathered before it, so its callback says whether the
// page ran it.
template <class Pick>
void deliver_to(Shell& s, Pick pick, const std::string& event, const Json& payload, Delivered delivered = nullptr) {
    if (!s.view) return;
    Json targets = Json::array();
    for (const auto& l : s.listeners)
        if (pick(l)) targets.push_back(Json::array({l.handler, l.id}));
    if (targets.empty()) return;
    std::string item = "[0," + dump(targets) + "," + dump(Json(event)) + "," + dump(payload) + "]";
    if (!delivered) return add_to_page(s, std::move(item));
    flush_to_page(s, true);
    const std::string script = "window.__KELVRA_IPC__&&window.__KELVRA_IPC__.batch([" + item + "])";
    webkit_web_view_evaluate_javascript(s.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, on_delivered, new Delivered(std::move(delivered)));
}

}  // namespace

void flush_to_page(Shell& s, bool now) {
    if (s.to_page.empty()) return;
    if (!now && page_busy(s)) {
        if (!s.to_page_timer) {
            const gint64 left_ms = (s.scripts_out.front() + kPageBusyUs - g_get_monotonic_time()) / 1000 + 1;
            s.to_page_timer = g_timeout_add(static_cast<guint>(std::max<gint64>(1, left_ms)), on_page_busy_too_long, &s);
        }
        return;
    }
    std::string script = "window.__KELVRA_IPC__&&window.__KELVRA_IPC__.batch([";
    script += s.to_page;
    script += "])";
    s.to_page.clear();
    s.to_page_items = 0;
    if (!s.view) return;
    s.scripts_out.push_back(g_get_monotonic_time());
    webkit_web_view_evaluate_javascript(s.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, on_script_done, new ScriptSent{&s, s.scripts_epoch});
}

void deliver_event(Shell& s, const std::string& event, const Json& payload, Delivered delivered) {
    deliver_to(s, [&event](const Listener& l) { return l.event == event; }, event, payload, std::move(delivered));
}

void deliver_app_event(Shell& s, const std::string& event, const Json& payload) {
    const bool listened = std::find(s.ever_listened.begin(), s.ever_listened.end(), event) != s.ever_listened.end();
    if (listened) return deliver_event(s, event, payload);
    // Start-up sends "manifest-path" before the page can listen; a page
    // that never listens to a name must not make the shell hoard it.
    constexpr size_t kMaxKept = 32;
    if (s.kept.size() >= kMaxKept) s.kept.pop_front();
    s.kept.push_back({event, payload});
}

uint64_t add_listener(Shell& s, const std::string& event, int64_t handler) {
    const uint64_t id = s.next_listener++;
    s.listeners.push_back({id, event, handler});
    if (std::find(s.ever_listened.begin(), s.ever_listened.end(), event) != s.ever_listened.end()) return id;
    s.ever_listened.push_back(event);
    std::vector<Json> mine;
    for (auto it = s.kept.begin(); it != s.kept.end();) {
        if (it->event == event) {
            mine.push_back(std::move(it->payload));
            it = s.kept.erase(it);
        } else {
            ++it;
        }
    }
    // Through the one FIFO, in the order they were sent; the page has put
    // the handler in place before it asked to listen.
    for (auto& payload : mine) {
        s.queue->post_batched([&s, id, event, payload = std::move(payload)] {
            deliver_to(s, [id](const Listener& l) { return l.id == id; }, event, payload);
        });
    }
    return id;
}

// One line of the run's debug log (skipped when the log is not there or its
// lock is poisoned), as an error or as information.
void log_line(Shell& s, bool error, const std::string& text) {
    auto* log = s.app ? s.app->try_state<commands::debug::SharedLog>() : nullptr;
    if (!log) return;
    auto g = log->lock();
    if (!g) return;
    if (error) {
        (**g).log_error(text);
    } else {
        (**g).write_log("INFO", text);
    }
}

bool page_listens(const Shell& s, const std::string& event) {
    return std::any_of(s.listeners.begin(), s.listeners.end(), [&event](const Listener& l) { return l.event == event; });
}

void request_exit(Shell& s, int code) {
    if (s.quitting) return;
    s.quitting = true;
    // Asked to end by a signal, the app ends with its status, however the
    // page then leaves (exit_app once the run has stopped).
    s.exit_code = s.end_signal ? 128 + s.end_signal : code;
    // Low priority: the replies already queued (exit_app's own) go out first.
    g_idle_add_full(G_PRIORITY_LOW, on_quit, nullptr, nullptr);
}

util::Result<int> run(int argc, char** argv, RunOptions opts) {
    if (!opts.table || !opts.state) return util::err("the shell was started without its command table");
    // The GL renderer is looked for on a thread of its own while GTK starts.
    const char* asked = std::getenv(kAccelerationEnv);
    const AccelerationRequest request = parse_acceleration_request(asked, opts.automation);
    if (request == AccelerationRequest::Unknown)
        std::fprintf(stderr, "%s=%s is none of auto, on, off: decided by the GL renderer\n", kAccelerationEnv, asked);
    struct Probe {
        std::optional<std::string> renderer;
        std::string failure;
        double ms = 0;
    };
    // Detached: a driver that hangs must not hold the window (nor its end).
    std::future<Probe> probe;
    if (request == AccelerationRequest::Auto || request == AccelerationRequest::Unknown ||
        request == AccelerationRequest::Unset) {
        const GlPlatform platform =
            gl_platform_from(std::getenv("GDK_BACKEND"), std::getenv("WAYLAND_DISPLAY"), std::getenv("DISPLAY"));
        auto promise = std::make_shared<std::promise<Probe>>();
        probe = promise->get_future();
        std::thread([platform, promise] {
            const gint64 t0 = g_get_monotonic_time();
            Probe p;
            p.renderer = probe_gl_renderer(platform, p.failure);
            p.ms = static_cast<double>(g_get_monotonic_time() - t0) / 1000.0;
            promise->set_value(std::move(p));
        }).detach();
    }

    if (!gtk_init_check(&argc, &argv))
        return util::err("cannot open the display: start it on a desktop, or where there is none under xvfb-run "
                         "(xvfb-run -a kelvra-helper ...)");

    // Before any command can run: the debug report names the web view.
    opts.state->manage(std::make_shared<WebViewInfo>(WebViewInfo{fmt::format(
        "WebKitGTK {}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version())}));

    // Lives until the process ends: worker jobs may still hold the handle.
    auto* s = new Shell();
    s->opts = std::move(opts);
    s->queue = std::make_unique<MainQueue>();
    s->queue->set_flush([s](bool before_job) { flush_to_page(*s, before_job); });
    s->queue->set_gate([s] { return to_page_full(*s) && page_busy(*s); });
    // Grows on demand: previews, downloads and tool runs each wait on a
    // worker, and no command should queue behind them.
    s->pool = std::make_unique<util::ThreadPool>(std::max(4u, std::thread::hardware_concurrency()), 256);
    s->app = std::make_unique<AppHandle>(
        s->opts.state,
        [s](const std::string& event, const Json& payload) {
            s->queue->post_batched([s, event, payload] { deliver_app_event(*s, event, payload); });
        },
        [s](int code) { s->queue->post([s, code] { request_exit(*s, code); }); });

    // Only an automated run may script its dialogs: a variable left in a
    // user's environment must never answer their questions for them.
    if (s->opts.automation) {
        const char* dialogs = std::getenv("KELVRA_TEST_DIALOGS");
        if (dialogs && *dialogs) s->test_dialogs = dialogs;
    }

    // Before the view exists: its settings take the policy.
    std::string probe_time;
    if (probe.valid()) {
        // A bound on a hung driver, far beyond a probe on a busy machine.
        constexpr auto kProbeBound = std::chrono::seconds(20);
        const gint64 t0 = g_get_monotonic_time();
        if (probe.wait_for(kProbeBound) == std::future_status::ready) {
            Probe p = probe.get();
            s->acceleration = choose_acceleration(request, p.renderer, p.failure);
            probe_time = fmt::format(" (found in {:.0f} ms, {:.0f} ms of it waited for)", p.ms,
                                     static_cast<double>(g_get_monotonic_time() - t0) / 1000.0);
        } else {
            s->acceleration = choose_acceleration(request, std::nullopt, "the probe did not answer within 20 s");
        }
    } else {
        s->acceleration = choose_acceleration(request, std::nullopt);
    }
    // Before the web process starts: it takes the variable from this process.
    if (s->acceleration.cpu_painting) g_setenv(kCpuPaintingEnv, "1", FALSE);
    build_window(*s);
    log_line(*s, false, "Hardware acceleration " + s->acceleration.reason + probe_time);
    if (s->opts.setup_hook) s->opts.setup_hook(*s->app);
    gtk_main();
    return s->exit_code;
}

}  // namespace shell::gtk
