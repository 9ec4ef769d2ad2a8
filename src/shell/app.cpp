/*
 * Works out the application's folders from environment variables, the home folder and the location
 * of the running program; it only builds paths and doesn't create or check the folders.
 */
#include "shell/app.hpp"

#include <cstdlib>
#include <unistd.h>

#include "shell/context.hpp"

namespace shell {

namespace fs = std::filesystem;

namespace {
fs::path home() {
    const char* h = std::getenv("HOME");
    return h ? fs::path(h) : fs::path("/tmp");
}
// A relative or empty value is ignored in favour of the fallback: with HOME=/home/u and no
// XDG_CACHE_HOME the result is /home/u/.cache.
fs::path xdg(const char* var, const char* fallback) {
    const char* v = std::getenv(var);
    if (v && *v == '/') return fs::path(v);
    return home() / fallback;
}
}  // namespace

fs::path AppHandle::app_cache_dir() const { return xdg("XDG_CACHE_HOME", ".cache") / kIdentifier; }
fs::path AppHandle::app_data_dir() const { return xdg("XDG_DATA_HOME", ".local/share") / kIdentifier; }

fs::path AppHandle::resource_dir() const { return default_resource_dir(); }

fs::path AppHandle::program_dir() {
    std::error_code ec;
    // On Linux this link names the running executable. Failure gives an empty path, which
    // default_resource_dir tests for.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path();
}

fs::path AppHandle::default_resource_dir() {
    if (const char* r = std::getenv("KELVRA_RESOURCE_DIR"); r && *r) return fs::path(r);
    const fs::path dir = program_dir();
    if (dir.empty()) return fs::path("/usr/share/kelvra-helper");
    // A program in /opt/k/bin gets /opt/k/share/kelvra-helper.
    return dir.parent_path() / "share" / "kelvra-helper";
}

}  // namespace shell
