/*
 * Checks the shell layer's allow and refuse decisions: which built-in commands, web addresses and
 * file paths it lets through. Each test walks a table of inputs with the expected answer and asks
 * one pure yes-or-no function, so the tests share no changing state and can run in any order. The
 * rows use EXPECT and print their input, so one wrong answer does not hide the rest. A change to a
 * rule in the shell needs a matching change to its table here.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "shell/context.hpp"

namespace {

// Every built-in command the window "main" may call, by service. Anything
// else under "plugin:" must be refused before a handler runs.
const std::map<std::string, std::vector<std::string>>& granted() {
    // Built once on the first call and then shared by reference. The key is the service and the
    // list holds the command names, which the test joins as "plugin:" + service + "|" + command,
    // for example "plugin:app|version".
    static const std::map<std::string, std::vector<std::string>> t = {
        {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
                 "shell_version"}},
        {"dialog", {"ask", "confirm", "message", "open", "save"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                  "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                  "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                  "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
        {"opener", {"open_url", "reveal_item_in_dir"}},
        {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                  "resolve_directory"}},
        {"resources", {"close"}},
        {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                  "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window", {"available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                    "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                    "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                    "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                    "outer_position", "outer_size", "primary_monitor", "scale_factor", "theme", "title",
                    "start_dragging", "set_title", "close", "destroy"}},
    };
    return t;
}

// Asks for every pair in the table, then for a list of names that must be refused.
TEST(Capability, GrantsExactlyTheNinetyNineBuiltIns) {
    size_t count = 0;
    for (const auto& [service, cmds] : granted())
        for (const auto& c : cmds) {
            EXPECT_TRUE(shell::capability_allows("plugin:" + service + "|" + c)) << service << "|" << c;
            ++count;
        }
    // The count guards the table itself: a row added or dropped here by accident changes the sum,
    // so a deliberate change must update this number as well.
    EXPECT_EQ(count, 99u);

    // A command granted under one service is not granted under another, and
    // near misses of the name shape are refused.
    const std::vector<std::string> refused = {
        "plugin:window|set_fullscreen", "plugin:window|set_size", "plugin:window|maximize",
        "plugin:window|set_always_on_top", "plugin:webview|create_webview", "plugin:webview|set_webview_zoom",
        "plugin:fs|read_file", "plugin:fs|write_file", "plugin:shell|execute", "plugin:opener|open_path",
        "plugin:dialog|set_title", "plugin:event|close", "plugin:tray|title", "plugin:app|set_app_theme",
        "plugin:window", "plugin:window|", "plugin:|close", "plugin:Window|close", "plugin:window|Close",
        "plugin:window|close ", "plugin:window|close|x", "window|close", "get_app_version", ""};
    // Among these, "set_title" is granted for tray and window but refused for dialog, and "close"
    // is granted for window and resources but refused for event. The rest cover an empty service
    // or command, a different letter case, a trailing space and a second bar.
    for (const auto& name : refused) EXPECT_FALSE(shell::capability_allows(name)) << name;
}

// The scheme is matched without regard to case, and it must start at the first character: a
// leading space is enough to refuse the address. "http:/x" is refused because it has one slash,
// while mailto and tel need none.
TEST(Capability, OpenerSchemes) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"https://example.org/help", true}, {"http://127.0.0.1:8080/", true}, {"mailto:help@example.org", true},
        {"tel:+441234", true},              {"HTTPS://EXAMPLE.ORG", true},    {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},     {"ftp://example.org", false},      {"http:/x", false},
        {"https", false},                   {"", false},                       {" https://example.org", false},
    };
    for (const auto& [url, ok] : cases) EXPECT_EQ(shell::opener_allows(url), ok) << url;
}

// A path must be absolute, and no component may begin with a dot, which covers hidden names as
// well as "." and "..". A dot inside a component is fine, as in "/a.b/c", and so is the empty
// component that a double slash makes.
TEST(AssetScope, AnyPathWithoutADotComponent) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"/home/u/Photos/a.jpg", true},
        {"/home/u/.cache/com.kelvra.helper/previews/x.jpg", false},
        {"/home/u/.hidden/a.jpg", false},
        {"/home/u/Photos/.a.jpg", false},
        {"/home/u/Photos/../a.jpg", false},
        {"/home/u/./a.jpg", false},
        {"/home/u//a.jpg", true},
        {"/a.b/c", true},
        {"relative/a.jpg", false},
        {"", false},
    };
    for (const auto& [path, ok] : cases) EXPECT_EQ(shell::asset_scope_allows(path), ok) << path;
}

// Two rules meet here. Directly in the previews folder any name without a leading dot is served,
// even without an extension and although ".cache" is itself a dot component. Elsewhere the general
// path rule applies, and the name must also end in a listed image extension, in either letter
// case.
TEST(AssetScope, ServesPreviewsAndImagesOnly) {
    const std::string previews = "/home/u/.cache/com.kelvra.helper/previews";
    const std::string data = "/home/u/Library/Application Support/Kelvra";
    // The data folder is refused even for a .png, but a sibling whose name merely begins with the
    // same text is not, so the prefix has to be compared by whole components. Image names under
    // /proc, /sys and /dev are refused too.
    const std::vector<std::pair<std::string, bool>> cases = {
        {previews + "/0123abcd.jpg", true},
        {previews + "/any-name", true},
        {previews + "/.work.jpg", false},
        {"/home/u/.cache/com.kelvra.helper/other.jpg", false},
        {"/home/u/Photos/a.jpg", true},
        {"/home/u/Photos/A.JPEG", true},
        {"/home/u/Photos/b.tif", true},
        {"/home/u/Photos/c.heic", true},
        {"/home/u/Photos/raw.nef", false},
        {"/home/u/Photos/page.svg", false},
        {"/home/u/Photos/notes.txt", false},
        {"/home/u/Photos/jpg", false},
        {data + "/account.json", false},
        {data + "/presets/picture.png", false},
        {"/home/u/Library/Application Support/Kelvra2/a.png", true},
        {"/proc/self/environ", false},
        {"/proc/1/root/home/u/a.jpg", false},
        {"/sys/a.png", false},
        {"/dev/shm/a.png", false},
        {"/home/u/.hidden/a.jpg", false},
        {"relative/a.jpg", false},
    };
    for (const auto& [path, ok] : cases) EXPECT_EQ(shell::asset_serves(path, previews, data), ok) << path;
    // Without a known data folder or cache, images elsewhere are still served.
    EXPECT_TRUE(shell::asset_serves("/home/u/Photos/a.jpg", "", ""));
    // With no previews folder given, this path loses its exemption and fails the ordinary rules,
    // both for its ".cache" component and for the missing image extension.
    EXPECT_FALSE(shell::asset_serves(previews + "/x", "", ""));
}

}  // namespace
