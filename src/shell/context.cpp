/*
 * Answers the yes-or-no questions that limit what the page can do: which built-in commands it may
 * call, which links may be opened and which files may be served to it. Command names are looked up
 * in a fixed table, links are judged by their scheme, and files by where they lie and what they
 * are called. asset_serves combines the path checks, and the content policy for the page stands at
 * the end.
 */
#include "shell/context.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <string>
#include <vector>

namespace shell {
namespace {

// An initializer_list doesn't own its elements; here they live as long as the static table that is
// brace-initialised with them.
struct ServiceCommands {
    std::string_view service;
    std::initializer_list<std::string_view> commands;
};

// The default permission sets of the shell's core services, the dialog and
// opener services, plus four single window permissions.
const std::array<ServiceCommands, 11>& granted() {
    // The size must follow the number of services: one entry too many fails to compile, one too
    // few leaves a blank entry with no commands, which grants nothing.
    static const std::array<ServiceCommands, 11> table{{
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "shell_version"}},
        {"dialog", {"ask", "confirm", "message", "open", "save"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
          "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
          "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
          "set_text", "text"}},
        {"opener", {"open_url", "reveal_item_in_dir"}},
        {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
          "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
          "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
          "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
          "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
          "scale_factor", "theme", "title", "start_dragging", "set_title", "close", "destroy"}},
    }};
    return table;
}

}  // namespace

bool capability_allows(std::string_view name) {
    if (!is_builtin_command(name)) return false;
    // Skips the first seven characters, relying on is_builtin_command to refuse shorter names. If
    // window|close remains, the service is window and the command close.
    const auto rest = name.substr(7);
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos) return false;
    const auto service = rest.substr(0, bar);
    const auto command = rest.substr(bar + 1);
    for (const auto& s : granted()) {
        if (s.service != service) continue;
        for (const auto c : s.commands)
            if (c == command) return true;
    }
    // Whatever the table doesn't list is refused: window|is_minimized passes, window|minimize
    // doesn't.
    return false;
}

bool opener_allows(std::string_view url) {
    for (std::string_view scheme : {"mailto:", "tel:", "http://", "https://"}) {
        if (url.size() >= scheme.size()) {
            bool same = true;
            for (size_t i = 0; i < scheme.size(); ++i) {
                char c = url[i];
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                if (c != scheme[i]) {
                    same = false;
                    break;
                }
            }
            if (same) return true;
        }
    }
    return false;
}

// Accepts an absolute path in which no part starts with a dot, which rules out . and .. as well as
// hidden names: /a/.b/c.jpg is refused, /a//b.jpg passes.
bool asset_scope_allows(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        // i stands on the first character of a part here, so the dot in b.jpg is never tested.
        if (i < path.size() && path[i] == '.') return false;
        while (i < path.size() && path[i] != '/') ++i;
    }
    return true;
}

namespace {

// Looks for a dot name only in the parts of p below folder. With folder /u/.cache/k and p
// /u/.cache/k/x.jpg, the four parts of folder are skipped and only x.jpg is tested, so the hidden
// .cache doesn't count. p must lie within folder, or the skipping could run past its end.
bool hidden_below(const std::filesystem::path& p, const std::filesystem::path& folder) {
    auto pi = p.begin();
    for (auto fi = folder.begin(); fi != folder.end(); ++fi)
        if (!fi->empty()) ++pi;
    for (; pi != p.end(); ++pi)
        if (!pi->empty() && pi->string().front() == '.') return true;
    return false;
}

// The photos the page shows in place of a missing preview, and the
// previews themselves: still images a web view can draw.
bool is_image_name(const std::filesystem::path& p) {
    // Takes the last extension with its dot, so a.b.JPG is compared as .jpg. Only the name is
    // judged; the file isn't opened.
    std::string ext = p.extension().string();
    for (auto& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    static constexpr std::array<std::string_view, 11> kinds = {".jpg",  ".jpeg", ".png",  ".gif",  ".webp", ".tif",
                                                               ".tiff", ".bmp",  ".avif", ".heic", ".heif"};
    for (auto k : kinds)
        if (ext == k) return true;
    return false;
}

}  // namespace

// Judges the path as given and resolves no links itself. The order of the tests matters, since the
// first rule that applies decides.
bool asset_serves(const std::filesystem::path& real, const std::filesystem::path& previews,
                  const std::filesystem::path& data) {
    if (!real.is_absolute()) return false;
    // Comes before the other rules so that previews are served even if their folder lies in a
    // hidden place or inside data; there the file extension isn't checked either.
    if (path_within(real, previews)) return !hidden_below(real, previews);
    for (const char* system : {"/proc", "/sys", "/dev"})
        if (path_within(real, system)) return false;
    // Keeps the application's own data away from the page, images included, apart from previews
    // already handled above.
    if (path_within(real, data)) return false;
    return asset_scope_allows(real.string()) && is_image_name(real);
}

// The default of none blocks each kind of content not listed, and inline scripts aren't allowed.
// base-uri, form-action and frame-ancestors don't fall back to default-src, so they are spelled
// out. The pieces join into one string, so the space at each break must stay.
const char* const kPagePolicy =
    "default-src 'none'; script-src kelvra:; style-src kelvra:; font-src kelvra:; "
    "img-src kelvra: asset: data:; connect-src kelvra: asset:; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

}  // namespace shell
