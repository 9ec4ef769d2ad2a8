// The shell's built-in services the page may call ("plugin:..." names that
// the capability admits): events, native dialogs, the opener, window control
// and application facts. Admitted names served by nothing here are "not found".
#include <gio/gio.h>

#include <fstream>
#include <map>

#include "shell/context.hpp"
#include "shell/gtk/gobject.hpp"
#include "shell/gtk/shell.hpp"

namespace shell::gtk {

using Json = nlohmann::ordered_json;
using commands::Responder;

namespace {

// Every reply of these services passes through here, by way of `ok` or `fail`. An empty Responder
// is skipped, so callers need no check of their own.
void answer(const Responder& r, bool ok, Json v) {
    if (r) r(ok, v);
}
void ok(const Responder& r, Json v = nullptr) { answer(r, true, std::move(v)); }
// The error goes out as a plain JSON string, not as an object.
void fail(const Responder& r, const std::string& text) { answer(r, false, Json(text)); }

// The fallback stands in for a missing key, a value that is not a string, or arguments that are no
// object. An empty string that is present is returned as it is: {"title": ""} gives "", while
// {"title": 5} gives the fallback.
std::string text_arg(const Json& o, const char* key, std::string fallback = {}) {
    if (o.is_object()) {
        auto it = o.find(key);
        if (it != o.end() && it->is_string()) return it->get<std::string>();
    }
    return fallback;
}
// Only a JSON true counts; 1 or "true" reads as false, just like a missing key.
bool bool_arg(const Json& o, const char* key) {
    if (!o.is_object()) return false;
    auto it = o.find(key);
    return it != o.end() && it->is_boolean() && it->get<bool>();
}
// An indent of -1 keeps the value on one line, as the dialog log needs. Bytes that are not valid
// UTF-8 are replaced, where the default handler would throw.
std::string dump_line(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Callers pass the full name and not the part after the bar, so the text reads like: invalid args
// `event` for command `plugin:event|listen`: expected ...
std::string bad_arg(const std::string& cmd, const char* key, const std::string& cause) {
    return "invalid args `" + std::string(key) + "` for command `" + cmd + "`: " + cause;
}

// ---- events ---------------------------------------------------------------------

void event_service(Shell& s, const std::string& name, const std::string& cmd, const Json& args, Responder r) {
    // With arguments that are no object the iterator is a default one that must not be compared or
    // read; `has_event` tests is_object first for that reason. Once `has_event` is true, `args` is
    // known to be an object, and the branches below rely on that.
    const auto event = args.is_object() ? args.find("event") : Json::const_iterator();
    const bool has_event = args.is_object() && event != args.end() && event->is_string() &&
                           !event->get_ref<const std::string&>().empty();
    if (cmd == "listen") {
        if (!has_event) return fail(r, bad_arg(name, "event", "expected the event name as a text"));
        const auto h = args.find("handler");
        if (h == args.end() || !h->is_number_integer())
            return fail(r, bad_arg(name, "handler", "expected the handler number"));
        return ok(r, add_listener(s, event->get<std::string>(), h->get<int64_t>()));
    }
    if (cmd == "unlisten") {
        const auto id = args.is_object() ? args.find("eventId") : Json::const_iterator();
        // The JSON parser stores whole numbers from zero up as unsigned, so a negative or
        // fractional id is refused here and does not wrap into some other id.
        if (!args.is_object() || id == args.end() || !id->is_number_unsigned())
            return fail(r, bad_arg(name, "eventId", "expected the listener id"));
        const uint64_t want = id->get<uint64_t>();
        // An id that is not in the list removes nothing and is still answered with success, so a
        // second unlisten for the same listener is no error.
        std::erase_if(s.listeners, [want](const Listener& l) { return l.id == want; });
        return ok(r);
    }
    if (cmd == "emit" || cmd == "emit_to") {
        if (!has_event) return fail(r, bad_arg(name, "event", "expected the event name as a text"));
        // A missing payload is delivered as null. The test comes first because operator[] on a
        // const object requires the key to exist.
        const Json payload = args.contains("payload") ? args["payload"] : Json(nullptr);
        // In line with every other event: through the one FIFO.
        const std::string ev = event->get<std::string>();
        // The name and the payload are copied into the job, since it runs in a later drain, after
        // this call has returned. A batched job never runs at once, so the reply below is given
        // before the event is delivered. The shell is captured by reference and must outlive the
        // queued job.
        s.queue->post_batched([&s, ev, payload] { deliver_event(s, ev, payload); });
        return ok(r);
    }
    fail(r, commands::not_found(name));
}

// ---- dialogs --------------------------------------------------------------------

void add_filters(GtkFileChooser* chooser, const Json& options) {
    // `options` is an object by the time it gets here, as `file_dialog` sees to that. Malformed
    // entries are skipped one by one, so a bad filter does not cost the dialog the others.
    const auto it = options.find("filters");
    if (it == options.end() || !it->is_array()) return;
    for (const auto& f : *it) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, text_arg(f, "name", "Files").c_str());
        const auto exts = f.find("extensions");
        if (exts != f.end() && exts->is_array()) {
            for (const auto& e : *exts) {
                if (!e.is_string()) continue;
                const std::string ext = e.get<std::string>();
                // The plain star also matches names without a dot, which "*.*" would leave out.
                if (ext == "*") {
                    gtk_file_filter_add_pattern(filter, "*");
                    continue;
                }
                // GTK 3 matches these patterns by case, so each ASCII letter becomes a pair in
                // brackets: "jpg" gives "*.[jJ][pP][gG]" and "mp4" gives "*.[mM][pP]4". Digits and
                // other bytes have no second case and are added as they are.
                std::string pattern = "*.";
                for (char c : ext) {
                    const char lo = static_cast<char>(g_ascii_tolower(c));
                    const char up = static_cast<char>(g_ascii_toupper(c));
                    if (lo == up) {
                        pattern += c;
                    } else {
                        pattern += '[';
                        pattern += lo;
                        pattern += up;
                        pattern += ']';
                    }
                }
                gtk_file_filter_add_pattern(filter, pattern.c_str());
            }
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

// An existing folder is simply opened. Otherwise the path is split: "/home/a/x.json" for a save
// opens /home/a with x.json typed in, while for an open the file is selected only if it exists.
void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool save) {
    if (path.empty()) return;
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    GCharPtr dir(g_path_get_dirname(path.c_str()));
    GCharPtr base(g_path_get_basename(path.c_str()));
    // For a bare name such as "x.json" the dirname is ".", which is a folder too. Without the test
    // for a slash the dialog would jump to the working directory of the process.
    if (path.find('/') != std::string::npos && g_file_test(dir.get(), G_FILE_TEST_IS_DIR))
        gtk_file_chooser_set_current_folder(chooser, dir.get());
    if (save) {
        gtk_file_chooser_set_current_name(chooser, base.get());
    } else if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
        gtk_file_chooser_set_filename(chooser, path.c_str());
    }
}

// Lives on the heap from `file_dialog` until `on_file_response`, which takes ownership and frees
// it.
struct FileDialog {
    Responder respond;
    bool multiple = false;
    // For a save: the first filter's first extension, added to a typed name
    // that does not end in it ("Kelvra-Cameras" saves as "Kelvra-Cameras.kvcameras").
    std::string extension;
};

// Filters of the wrong shape, empty extensions and "*" are passed over, even across filters: ["*"]
// followed by ["json"] gives "json". The choice depends on the options alone, not on the filter
// the user picks in the dialog.
std::string first_filter_extension(const Json& options) {
    if (!options.contains("filters") || !options["filters"].is_array()) return {};
    for (const auto& f : options["filters"]) {
        if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array()) continue;
        for (const auto& e : f["extensions"]) {
            if (e.is_string() && !e.get<std::string>().empty() && e.get<std::string>() != "*") return e.get<std::string>();
        }
    }
    return {};
}

// The comparison ignores ASCII case: with "json", "a.JSON" stays as it is, while "a.txt" becomes
// "a.txt.json", because another ending is kept and not replaced.
std::string with_extension(std::string path, const std::string& extension) {
    if (extension.empty()) return path;
    const std::string suffix = "." + extension;
    auto lower = [](std::string t) {
        for (auto& c : t) c = static_cast<char>(g_ascii_tolower(c));
        return t;
    };
    // The length test comes first so that the subtraction cannot wrap below zero for a path
    // shorter than the suffix.
    if (path.size() > suffix.size() && lower(path.substr(path.size() - suffix.size())) == lower(suffix)) return path;
    return path + suffix;
}

// Any response but accept answers null, which is how the page learns of a cancel. With `multiple`
// the answer is an array even for a single file; otherwise it is one string.
void on_file_response(GtkNativeDialog* dialog, int response, gpointer data) {
    std::unique_ptr<FileDialog> d(static_cast<FileDialog*>(data));
    Json result = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        if (d->multiple) {
            result = Json::array();
            GSList* files = gtk_file_chooser_get_filenames(chooser);
            for (GSList* l = files; l; l = l->next) {
                // The JSON value makes its own copy of the name, so the GLib string can be freed
                // at once; the list cells are freed separately after the loop.
                result.push_back(static_cast<const char*>(l->data));
                g_free(l->data);
            }
            g_slist_free(files);
        } else {
            GCharPtr f(gtk_file_chooser_get_filename(chooser));
            // The name is null when the choice has no local path, and the answer then stays null.
            if (f) result = with_extension(f.get(), d->extension);
        }
    }
    ok(d->respond, std::move(result));
    // Gives back the reference that gtk_file_chooser_native_new returned. A native dialog is no
    // widget, so it is not destroyed the way the message dialog is.
    g_object_unref(dialog);
}

// Only shows the dialog and returns; the reply comes later from `on_file_response`, while the main
// loop goes on running.
void file_dialog(Shell& s, bool save, const Json& args, Responder r) {
    // The options may sit under "options" or directly in the arguments. Anything that is no object
    // becomes an empty one, so that the lookups below fall back to their defaults.
    const Json options = args.is_object() && args.contains("options") && args["options"].is_object()
                             ? args["options"]
                             : (args.is_object() ? args : Json::object());
    const bool directory = !save && bool_arg(options, "directory");
    const bool multiple = !save && bool_arg(options, "multiple");
    const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
    const std::string title = text_arg(options, "title", save ? "Save File" : "Open File");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), s.window ? GTK_WINDOW(s.window) : nullptr, action, save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!directory) add_filters(chooser, options);
    apply_default_path(chooser, text_arg(options, "defaultPath"), save);
    // From here the responder belongs to the state. The extension is filled in for a save only, so
    // `with_extension` leaves opened paths alone.
    auto* state = new FileDialog{std::move(r), multiple, save ? first_filter_extension(options) : std::string()};
    g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), state);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

struct MessageDialog {
    Responder respond;
    bool answers_bool;
};

// Yes comes from an ask and OK from a confirm; any other response, such as closing the dialog,
// answers false. A plain message answers null however it was closed.
void on_message_response(GtkDialog* dialog, int response, gpointer data) {
    std::unique_ptr<MessageDialog> d(static_cast<MessageDialog*>(data));
    if (d->answers_bool) {
        ok(d->respond, response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK);
    } else {
        ok(d->respond);
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void message_dialog(Shell& s, const std::string& cmd, const Json& args, Responder r) {
    const std::string kind = text_arg(args, "kind", "info");
    // A kind of warning or error decides the icon for all three commands. Any other kind gives the
    // info icon to a message and the question icon to ask and confirm.
    const GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                                : kind == "error" ? GTK_MESSAGE_ERROR
                                : cmd == "message" ? GTK_MESSAGE_INFO
                                                   : GTK_MESSAGE_QUESTION;
    const std::string title = text_arg(args, "title", kProductName);
    const std::string message = text_arg(args, "message");
    // The text is passed as an argument to "%s" and never as the format, so a percent sign in it
    // is shown literally.
    GtkWidget* dialog = gtk_message_dialog_new(s.window ? GTK_WINDOW(s.window) : nullptr,
                                               static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                               GTK_BUTTONS_NONE, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    GtkDialog* d = GTK_DIALOG(dialog);
    if (cmd == "ask") {
        gtk_dialog_add_button(d, text_arg(args, "noButtonLabel", "No").c_str(), GTK_RESPONSE_NO);
        gtk_dialog_add_button(d, text_arg(args, "yesButtonLabel", "Yes").c_str(), GTK_RESPONSE_YES);
        gtk_dialog_set_default_response(d, GTK_RESPONSE_YES);
    } else if (cmd == "confirm") {
        gtk_dialog_add_button(d, text_arg(args, "cancelButtonLabel", "Cancel").c_str(), GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(d, text_arg(args, "okButtonLabel", "OK").c_str(), GTK_RESPONSE_OK);
        gtk_dialog_set_default_response(d, GTK_RESPONSE_OK);
    } else {
        gtk_dialog_add_button(d, text_arg(args, "okButtonLabel", "OK").c_str(), GTK_RESPONSE_OK);
    }
    auto* state = new MessageDialog{std::move(r), cmd != "message"};
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), state);
    gtk_widget_show_all(dialog);
}

// Scripted dialogs of an automated run: each dialog is appended as one JSON
// line {"dialog": ..., "options": ...} to "<file>.log" and answered with the
// next unused line of <file> (JSON: true/false, a path, a list of paths or
// null; a line that is not JSON is taken as a path). No window is shown.
// Without a line left an ask is declined and a file dialog cancelled. A
// message dialog is logged only; it takes no answer.
void scripted_dialog(Shell& s, const std::string& cmd, const Json& args, Responder r) {
    const bool file = cmd == "open" || cmd == "save";
    Json options = args;
    if (file && args.is_object() && args.contains("options") && args["options"].is_object()) options = args["options"];
    {
        Json line = Json::object();
        line["dialog"] = cmd;
        line["options"] = options;
        std::ofstream log(s.test_dialogs + ".log", std::ios::app);
        log << dump_line(line) << '\n';
    }
    // Returns before a line is taken, so a message does not shift the answers meant for later
    // dialogs.
    if (cmd == "message") return ok(r);

    // The file is read afresh for each dialog and only the count of used lines is kept, so lines
    // appended during the run are still found. Blank lines are kept and use up a turn like any
    // other.
    std::vector<std::string> lines;
    {
        std::ifstream in(s.test_dialogs);
        std::string l;
        while (std::getline(in, l)) {
            if (!l.empty() && l.back() == '\r') l.pop_back();
            lines.push_back(l);
        }
    }
    Json answer = nullptr;
    if (s.test_dialog_answers_used < lines.size()) {
        const std::string& text = lines[s.test_dialog_answers_used++];
        // With exceptions off, bad JSON comes back as a discarded value. A bare /home/a/x.json is
        // such a case and is then taken as text.
        answer = Json::parse(text, nullptr, false);
        if (answer.is_discarded()) answer = text;
    }
    if (file) {
        // A file dialog accepts a string or a list; true or a number counts as a cancel. The path
        // is answered as written, without the extension a real save would add.
        if (!answer.is_string() && !answer.is_array()) answer = nullptr;
        return ok(r, std::move(answer));
    }
    ok(r, answer.is_boolean() && answer.get<bool>());
}

// ---- opener ---------------------------------------------------------------------

// xdg-open with an argument vector: the URL or path is never seen by a shell.
bool spawn_xdg_open(const std::string& target, std::string& error) {
    const char* argv[] = {"xdg-open", target.c_str(), nullptr};
    GErrorPtr err;
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                G_SPAWN_STDERR_TO_DEV_NULL);
    // Success means that xdg-open was started, not that it opened the target. The temporary from
    // `out` ends with this condition, so `err` is already filled when the body reads it.
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, flags, nullptr, nullptr, nullptr, out(err))) {
        error = error_text(err.get());
        return false;
    }
    return true;
}

// Handed from `opener_service` to `on_bus` and on to `on_show_items`. Whichever step ends the
// chain answers and frees it.
struct Reveal {
    Responder respond;
    std::string path;
};

// Opens the folder that holds the item, without selecting it. The page gets an error only if this
// fails too.
void reveal_fallback(std::unique_ptr<Reveal> rv) {
    GCharPtr dir(g_path_get_dirname(rv->path.c_str()));
    std::string error;
    if (spawn_xdg_open(dir.get(), error)) return ok(rv->respond);
    fail(rv->respond, "Failed to reveal " + rv->path + ": " + error);
}

void on_show_items(GObject* source, GAsyncResult* res, gpointer data) {
    std::unique_ptr<Reveal> rv(static_cast<Reveal*>(data));
    GErrorPtr err;
    GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, out(err));
    if (v) {
        g_variant_unref(v);
        return ok(rv->respond);
    }
    // Any D-Bus error ends here, including a desktop with no file manager behind that name and a
    // call that timed out.
    reveal_fallback(std::move(rv));
}

void on_bus(GObject*, GAsyncResult* res, gpointer data) {
    std::unique_ptr<Reveal> rv(static_cast<Reveal*>(data));
    GErrorPtr err;
    GDBusConnection* bus = g_bus_get_finish(res, out(err));
    if (!bus) return reveal_fallback(std::move(rv));
    GCharPtr uri(g_filename_to_uri(rv->path.c_str(), nullptr, nullptr));
    if (!uri) {
        g_object_unref(bus);
        return reveal_fallback(std::move(rv));
    }
    const char* uris[] = {uri.get(), nullptr};
    // The variant copies the URI strings, so `uri` may be freed on return. The state passes to
    // `on_show_items` through release(), or it would be freed here while the call is still
    // pending. The call is given 5000 ms.
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_show_items, rv.release());
    g_object_unref(bus);
}

void opener_service(Shell&, const std::string& name, const std::string& cmd, const Json& args, Responder r) {
    if (cmd == "open_url") {
        const std::string url = text_arg(args, "url");
        if (url.empty()) return fail(r, bad_arg(name, "url", "expected the URL as a text"));
        // Checked before anything is started, so a refused URL never reaches xdg-open.
        if (!opener_allows(url)) return fail(r, "Not allowed to open url " + url);
        std::string error;
        if (!spawn_xdg_open(url, error)) return fail(r, "Failed to open " + url + ": " + error);
        return ok(r);
    }
    if (cmd == "reveal_item_in_dir") {
        std::string path = text_arg(args, "path");
        // Without a "path" the first entry of "paths" is used; further entries are ignored.
        if (path.empty() && args.is_object() && args.contains("paths") && args["paths"].is_array() &&
            !args["paths"].empty() && args["paths"][0].is_string())
            path = args["paths"][0].get<std::string>();
        if (path.empty()) return fail(r, bad_arg(name, "path", "expected the path as a text"));
        // A file URI can only be built from an absolute path, and a relative one would depend on
        // the working directory of the process.
        if (!g_path_is_absolute(path.c_str())) return fail(r, "Failed to reveal " + path + ": not an absolute path");
        g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new Reveal{std::move(r), path});
        return;
    }
    fail(r, commands::not_found(name));
}

// ---- window and application ------------------------------------------------------

void window_service(Shell& s, const std::string& name, const std::string& cmd, const Json& args, Responder r) {
    // The window can already be gone while calls still arrive; every command below needs it.
    if (!s.window) return fail(r, "window not found");
    GtkWindow* win = GTK_WINDOW(s.window);
    if (cmd == "start_dragging") {
        // The call carries no GDK event, so the pointer position is asked from the device, in root
        // coordinates as the drag expects. Button 1 and GDK_CURRENT_TIME stand in for the press
        // that the page saw.
        GdkDisplay* display = gtk_widget_get_display(s.window);
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(win, 1, x, y, GDK_CURRENT_TIME);
        return ok(r);
    }
    if (cmd == "internal_toggle_maximize") {
        if (gtk_window_is_maximized(win)) {
            gtk_window_unmaximize(win);
        } else {
            gtk_window_maximize(win);
        }
        return ok(r);
    }
    if (cmd == "is_maximized") return ok(r, static_cast<bool>(gtk_window_is_maximized(win)));
    // GTK returns null for a window without a title; the page gets an empty string then.
    if (cmd == "title") return ok(r, gtk_window_get_title(win) ? gtk_window_get_title(win) : "");
    if (cmd == "set_title") {
        if (!args.is_object() || (!args.contains("value") && !args.contains("title")))
            return fail(r, bad_arg(name, "value", "expected the title as a text"));
        // "value" wins over "title". If neither holds a string, the title is set to an empty one.
        const std::string title = text_arg(args, "value", text_arg(args, "title"));
        gtk_window_set_title(win, title.c_str());
        return ok(r);
    }
    if (cmd == "close" || cmd == "destroy") {
        ok(r);
        // After the reply: the window takes the event loop with it.
        s.queue->post([&s, cmd] {
            // Tested again because the job may run later, when an earlier job or the user has
            // already closed the window.
            if (!s.window) return;
            if (cmd == "close") {
                // This is a request that goes through the delete event, which a handler can
                // refuse; the destroy below cannot be refused.
                gtk_window_close(GTK_WINDOW(s.window));
            } else {
                gtk_widget_destroy(s.window);
            }
        });
        return;
    }
    fail(r, commands::not_found(name));
}

void app_service(const std::string& name, const std::string& cmd, Responder r) {
    if (cmd == "version") return ok(r, kVersion);
    if (cmd == "name") return ok(r, kProductName);
    if (cmd == "identifier") return ok(r, kIdentifier);
    fail(r, commands::not_found(name));
}

}  // namespace

void serve_builtin(Shell& s, const std::string& name, const Json& args, Responder r) {
    const auto bar = name.find('|');
    // The 7 is the length of "plugin:", so the name must start with that prefix; a shorter name
    // would make substr throw. For "plugin:event|listen" the bar is at 12, which gives the service
    // "event" (5 characters) and the command "listen". Without a bar the count is huge and substr
    // stops at the end, and the command stays empty.
    const std::string service = name.substr(7, bar - 7);
    const std::string cmd = bar == std::string::npos ? std::string() : name.substr(bar + 1);
    if (service == "event") return event_service(s, name, cmd, args, std::move(r));
    // Must come before the real dialogs, so that an automated run with an answer file never opens
    // a window. Other dialog commands match neither branch and end in the "not found" at the
    // bottom.
    if (service == "dialog" && !s.test_dialogs.empty() &&
        (cmd == "open" || cmd == "save" || cmd == "ask" || cmd == "confirm" || cmd == "message"))
        return scripted_dialog(s, cmd, args, std::move(r));
    if (service == "dialog") {
        if (cmd == "open" || cmd == "save") return file_dialog(s, cmd == "save", args, std::move(r));
        if (cmd == "ask" || cmd == "confirm" || cmd == "message") return message_dialog(s, cmd, args, std::move(r));
    }
    if (service == "opener") return opener_service(s, name, cmd, args, std::move(r));
    if (service == "window") return window_service(s, name, cmd, args, std::move(r));
    if (service == "app") return app_service(name, cmd, std::move(r));
    fail(r, commands::not_found(name));
}

}  // namespace shell::gtk
