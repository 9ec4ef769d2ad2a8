// How the app ends while photos are being written. The window's close
// request asks the page, which puts the question "Cancel & Return to
// Lightroom" puts; SIGTERM, SIGHUP and SIGINT (a session that ends, kill,
// Ctrl-C) have the page stop the run after the photo in flight. Where the
// page can't do its part in time, or is gone, the back end ends the batch
// itself: the photo in flight is finished, results that tell the plug-in
// which photos changed are written and the lock is released.
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "commands/batch_run.hpp"
#include "commands/debug.hpp"
#include "shell/gtk/gobject.hpp"
#include "shell/gtk/shell.hpp"

namespace shell::gtk {

namespace {

using Json = nlohmann::ordered_json;

// The event by which the page is asked to stop its run.
constexpr const char* kStopEvent = "stop-requested";
// What the page may take, once the photo in flight is done, to write the
// run's results, release the lock and exit: a few calls, with room for a
// loaded machine.
constexpr gint64 kPageGrace = 30 * G_USEC_PER_SEC;
constexpr guint kWatchMs = 200;
// What a page that answers takes to run its listener of a close request:
// milliseconds, seconds on a machine that is very busy. A page that has not
// run it by then does not answer (its process stopped or hung).
constexpr gint64 kCloseTaken = 10 * G_USEC_PER_SEC;

const char* signal_name(int sig) {
    switch (sig) {
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        case SIGINT:
            return "SIGINT";
        default:
            return "a signal";
    }
}

std::string log_path(Shell& s) {
    auto* log = s.app ? s.app->try_state<commands::debug::SharedLog>() : nullptr;
    if (!log) return commands::debug::log_folder().string();
    auto g = log->lock();
    if (!g) return commands::debug::log_folder().string();
    return (**g).path().string();
}

void report(Shell& s, const commands::batch_run::Outcome& o) {
    if (o.results_written) {
        log_line(s, false, fmt::format("Wrote the results of the stopped run ({} of {} photos written) to {}",
                                       o.written, o.total, o.results_path));
    } else if (o.results_needed) {
        log_line(s, true, fmt::format("The results of the stopped run ({} of {} photos written) could not be "
                                      "written: {}",
                                      o.written, o.total, o.results_error));
    }
    if (o.lock_released) log_line(s, false, "Released the batch's lock file");
}

// No photo is being written any more, or the writes are past their limit.
bool writes_settled() {
    return commands::batch_run::wait_for_writes(std::chrono::milliseconds(0)) || commands::batch_run::writes_overdue();
}

// Once the photo in flight is done and the page had its time: the batch is
// ended here, if the page has not ended it, and the app ends.
gboolean watch_stop(gpointer data) {
    Shell& s = *static_cast<Shell*>(data);
    if (s.quitting) return G_SOURCE_REMOVE;
    if (!writes_settled()) return G_SOURCE_CONTINUE;
    if (s.stop_by_page && s.view && !s.gave_up) {
        const gint64 now = g_get_monotonic_time();
        if (s.page_grace_until == 0) s.page_grace_until = now + kPageGrace;
        if (now < s.page_grace_until) return G_SOURCE_CONTINUE;
        log_line(s, true, "The page did not end the stopped run in time; the app ends it");
    }
    const auto o = commands::batch_run::finish(s.stop_why, true);
    report(s, o);
    request_exit(s, s.stop_code);
    return G_SOURCE_REMOVE;
}

// Stops the run under way: through the page when it listens, else here.
void begin_stop(Shell& s, const char* reason, std::string why, int code) {
    if (s.stop_begun) return;
    s.stop_begun = true;
    s.stop_why = std::move(why);
    s.stop_code = code;
    s.stop_by_page = s.view && !s.gave_up && page_listens(s, kStopEvent);
    if (s.stop_by_page) {
        // The page's results say what the back end's would.
        deliver_event(s, kStopEvent, Json{{"reason", reason}, {"why", s.stop_why}});
    } else {
        // No page to finish the run: no photo is started after the one in flight.
        commands::batch_run::stop_new_writes();
    }
    g_timeout_add(kWatchMs, watch_stop, &s);
}

struct SignalSource {
    Shell* shell;
    int sig;
};

gboolean on_end_signal(gpointer data) {
    const auto* src = static_cast<const SignalSource*>(data);
    Shell& s = *src->shell;
    if (s.quitting) return G_SOURCE_CONTINUE;
    if (!s.end_signal) s.end_signal = src->sig;
    if (!commands::batch_run::run_under_way()) {
        request_exit(s, 128 + src->sig);
        return G_SOURCE_CONTINUE;
    }
    if (!s.stop_begun) {
        log_line(s, false,
                 fmt::format("Asked to end ({}) while photos are being written: stopping after the photo in flight",
                             signal_name(src->sig)));
    }
    begin_stop(s, "signal", commands::batch_run::asked_to_end_text(signal_name(src->sig)), 128 + src->sig);
    return G_SOURCE_CONTINUE;
}

// A close request the page has not taken in time: the page does not answer,
// and nobody can answer its question. The run stops as on a signal: the page
// is told to stop (should it come back), and the back end ends the batch
// once the photo in flight and the page's time are over.
gboolean watch_close(gpointer data) {
    Shell& s = *static_cast<Shell*>(data);
    if (s.quitting || s.stop_begun || s.close_taken) return G_SOURCE_REMOVE;
    if (g_get_monotonic_time() - s.close_asked_at < kCloseTaken) return G_SOURCE_CONTINUE;
    log_line(s, true,
             fmt::format("The page did not take the close request within {} s: stopping after the photo in flight",
                         kCloseTaken / G_USEC_PER_SEC));
    begin_stop(s, "signal", "the window was closed", 0);
    return G_SOURCE_REMOVE;
}

// The close button: while photos are being written, the page asks first, as
// Cancel does; without a page able to ask, the run is stopped as Cancel's
// "Stop" would stop it. Otherwise the window closes and the app ends.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    Shell& s = *static_cast<Shell*>(data);
    if (s.quitting || s.gave_up || s.stop_begun) return FALSE;
    if (!commands::batch_run::run_under_way()) return FALSE;
    if (s.view && page_listens(s, kStopEvent)) {
        // The GTK side answers even while the page's process is stopped, so
        // no window manager offers to end the app: whether the page took the
        // request is watched, and a page that did not is stopped without it.
        const uint64_t asked = ++s.close_asked;
        const bool watching = s.close_asked_at != 0 && !s.close_taken;
        if (!watching) s.close_asked_at = g_get_monotonic_time();
        s.close_taken = false;
        deliver_event(s, kStopEvent, Json{{"reason", "close"}}, [&s, asked](bool ran) {
            if (ran && asked == s.close_asked) {
                s.close_taken = true;
                s.close_asked_at = 0;
            }
        });
        if (!watching) g_timeout_add(kWatchMs, watch_close, &s);
        return TRUE;
    }
    begin_stop(s, "close", "the window was closed", 0);
    return TRUE;
}

GtkWidget* paragraph(const std::string& text, bool title = false) {
    GtkWidget* label = gtk_label_new(nullptr);
    if (title) {
        GCharPtr markup(g_markup_printf_escaped("<span size=\"x-large\" weight=\"bold\">%s</span>", text.c_str()));
        gtk_label_set_markup(GTK_LABEL(label), markup.get());
    } else {
        gtk_label_set_text(GTK_LABEL(label), text.c_str());
    }
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 70);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    // The log's path can be copied from it.
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    return label;
}

std::string batch_text(const commands::batch_run::Outcome& o, bool finishing) {
    return commands::batch_run::notice_text(o, finishing);
}

void show_batch(Shell& s, const std::string& text) {
    if (s.notice) gtk_label_set_text(GTK_LABEL(s.notice), text.c_str());
    std::fprintf(stderr, "%s\n", text.c_str());
    log_line(s, false, "The window shows: " + text);
}

gboolean watch_gave_up(gpointer data) {
    Shell& s = *static_cast<Shell*>(data);
    if (s.quitting) return G_SOURCE_REMOVE;
    if (!writes_settled()) return G_SOURCE_CONTINUE;
    const auto o = commands::batch_run::finish("the window's page stopped working", true);
    report(s, o);
    show_batch(s, batch_text(o, false));
    return G_SOURCE_REMOVE;
}

void on_close_clicked(GtkButton*, gpointer data) { request_exit(*static_cast<Shell*>(data), 0); }

struct GiveUp {
    Shell* shell;
    std::string what;
};

// Off the web view's own signal: the view leaves the window here.
gboolean show_notice(gpointer data) {
    auto* job = static_cast<GiveUp*>(data);
    Shell& s = *job->shell;
    if (!s.window || s.quitting) {
        delete job;
        return G_SOURCE_REMOVE;
    }
    if (s.view) {
        // Kept: WebKit may still call into it while it ends.
        g_object_ref(s.view);
        gtk_container_remove(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
        s.view = nullptr;
    }
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
    gtk_container_set_border_width(GTK_CONTAINER(box), 40);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    const std::string title = "Kelvra Helper can't go on";
    const std::string log = "The debug log is at " + log_path(s) + ".";
    const std::string batch = batch_text(commands::batch_run::status(), commands::batch_run::writes_in_flight() > 0);
    gtk_box_pack_start(GTK_BOX(box), paragraph(title, true), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), paragraph(job->what), FALSE, FALSE, 0);
    s.notice = paragraph(batch);
    gtk_box_pack_start(GTK_BOX(box), s.notice, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), paragraph(log), FALSE, FALSE, 0);
    GtkWidget* close = gtk_button_new_with_label("Close");
    gtk_widget_set_halign(close, GTK_ALIGN_END);
    g_signal_connect(close, "clicked", G_CALLBACK(on_close_clicked), &s);
    gtk_box_pack_start(GTK_BOX(box), close, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(s.window), box);
    gtk_widget_show_all(box);
    gtk_widget_grab_focus(close);
    for (const std::string& line : {title, job->what, batch, log}) {
        std::fprintf(stderr, "%s\n", line.c_str());
        log_line(s, false, "The window shows: " + line);
    }
    delete job;
    g_timeout_add(kWatchMs, watch_gave_up, &s);
    return G_SOURCE_REMOVE;
}

}  // namespace

void install_endings(Shell& s) {
    g_signal_connect(s.window, "delete-event", G_CALLBACK(on_delete), &s);
    // The sources live as long as the process.
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) g_unix_signal_add(sig, on_end_signal, new SignalSource{&s, sig});
}

void page_gave_up(Shell& s, const std::string& what_happened) {
    if (s.gave_up) return;
    s.gave_up = true;
    // No page is left to go on with the run: nothing more is written.
    commands::batch_run::stop_new_writes();
    g_idle_add(show_notice, new GiveUp{&s, what_happened});
}

}  // namespace shell::gtk
