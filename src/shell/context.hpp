// The application context: identity, version, the window, the capability
// set for the shell's built-in commands. Fixed at build time.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "util/folders.hpp"

namespace shell {

inline constexpr const char* kIdentifier = "com.kelvra.helper";
inline constexpr const char* kProductName = "Kelvra Lightroom Plugin";
inline constexpr const char* kVersion = "0.1.0";
inline constexpr const char* kDescription = "Kelvra Lightroom Plugin - Helper App Sidecar";
inline constexpr const char* kPackageName = "kelvra-lightroom-plugin";
inline constexpr const char* kAuthors = "Kelvra";

struct WindowConfig {
    const char* label = "main";
    const char* url = "index.html";
    const char* title = kProductName;
    int width = 1000;
    int height = 800;
    int min_width = 900;
    int min_height = 700;
    bool maximized = true;
    bool decorations = false;
    bool resizable = true;
};

inline constexpr WindowConfig kMainWindow{};

// Whether the capability of the window "main" grants the built-in command
// `name` ("plugin:<service>|<command>").
bool capability_allows(std::string_view name);

// True for the names of the shell's built-in commands.
inline bool is_builtin_command(std::string_view name) { return name.rfind("plugin:", 0) == 0; }

// The opener admits only these schemes: mailto, tel, http, https.
bool opener_allows(std::string_view url);

// The asset protocol's scope is "**" where a component starting with "."
// matches only a literal dot: any absolute path without such a component.
bool asset_scope_allows(std::string_view decoded_path);

// True when `p` is `folder` or lies below it (by whole components).
using util::path_within;

// Whether the asset protocol serves the file it opened, judged by that
// file's resolved path `real`: a file of the preview cache `previews` with
// no component starting with "." below it, or else an image file of the
// kinds the page shows (by its extension) that lies in the scope, outside
// the data folder `data` and outside /proc, /sys and /dev. Both folders
// are given resolved; an empty one matches nothing.
bool asset_serves(const std::filesystem::path& real, const std::filesystem::path& previews,
                  const std::filesystem::path& data);

// Whether the file (device, inode) is one of the files in the folder tree
// under another name: a hard link to the account file is still the account
// file. Links inside the tree are not followed.
using util::folder_holds;

// The Content-Security-Policy of the page: scripts, styles and fonts from
// the page's own scheme (no inline script, no eval), images also from the
// asset protocol and data: URLs, connections only to the app's own schemes.
extern const char* const kPagePolicy;

}  // namespace shell
