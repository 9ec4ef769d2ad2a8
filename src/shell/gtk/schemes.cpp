// The page's own scheme kelvra://localhost/ (embedded assets) and the asset
// protocol asset://localhost/<percent-encoded absolute path> (local files).
#include <brotli/decode.h>
#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "commands/account.hpp"
#include "commands/batch_run.hpp"
#include "commands/debug.hpp"
#include "commands/private_paths.hpp"
#include "shell/assets.hpp"
#include "shell/context.hpp"
#include "shell/gtk/gobject.hpp"
#include "shell/gtk/shell.hpp"
#include "storage/storage.hpp"

namespace shell {

std::optional<std::string> unpack_asset(const Asset& a) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::nullopt;
    std::string out;
    size_t avail_in = a.size;
    const uint8_t* next_in = a.data;
    uint8_t buf[65536];
    BrotliDecoderResult r;
    do {
        size_t avail_out = sizeof buf;
        uint8_t* next_out = buf;
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(st);
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

}  // namespace shell

namespace shell::gtk {

namespace fs = std::filesystem;

namespace {

// Only the page itself may read what the asset protocol serves.
constexpr const char* kPageOrigin = "kelvra://localhost";

void finish_status(WebKitURISchemeRequest* req, unsigned status, const char* reason) {
    // An answer with a status (not a load error), so fetch() sees it too.
    GBytes* body = g_bytes_new_static(reason, std::strlen(reason));
    auto stream = adopt(g_memory_input_stream_new_from_bytes(body));
    g_bytes_unref(body);
    auto resp = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(std::strlen(reason))));
    webkit_uri_scheme_response_set_status(resp.get(), status, reason);
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Content-Type", "text/plain; charset=utf-8");
    soup_message_headers_append(h, "Access-Control-Allow-Origin", kPageOrigin);
    webkit_uri_scheme_response_set_http_headers(resp.get(), h);
    webkit_uri_scheme_response_set_content_type(resp.get(), "text/plain; charset=utf-8");
    webkit_uri_scheme_request_finish_with_response(req, resp.get());
}

void finish_stream(WebKitURISchemeRequest* req, GInputStream* stream, gint64 size, const std::string& mime,
                   bool cors) {
    auto resp = adopt(webkit_uri_scheme_response_new(stream, size));
    webkit_uri_scheme_response_set_status(resp.get(), 200, "OK");
    // WebKit drops the response's content type unless it is in the headers too.
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Content-Type", mime.c_str());
    if (cors) {
        soup_message_headers_append(h, "Access-Control-Allow-Origin", kPageOrigin);
    } else {
        // The page's own files: the document is held to its policy.
        soup_message_headers_append(h, "Content-Security-Policy", kPagePolicy);
    }
    soup_message_headers_append(h, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(resp.get(), h);
    webkit_uri_scheme_response_set_content_type(resp.get(), mime.c_str());
    webkit_uri_scheme_request_finish_with_response(req, resp.get());
}

std::string with_charset(std::string_view mime) {
    std::string m(mime);
    if (m.rfind("text/", 0) == 0 || m == "application/json" || m == "image/svg+xml") m += "; charset=utf-8";
    return m;
}

// The request's path without query or fragment, still percent-encoded.
std::string raw_path(WebKitURISchemeRequest* req, std::string_view prefix) {
    std::string uri = webkit_uri_scheme_request_get_uri(req);
    if (uri.compare(0, prefix.size(), prefix) != 0) return {};
    std::string p = uri.substr(prefix.size());
    const auto cut = p.find_first_of("?#");
    if (cut != std::string::npos) p.erase(cut);
    return p;
}

void serve_page(WebKitURISchemeRequest* req, gpointer) {
    std::string key = "/" + raw_path(req, "kelvra://localhost/");
    if (key == "/") key = "/index.html";
    GCharPtr decoded(g_uri_unescape_string(key.c_str(), nullptr));
    const Asset* a = decoded ? find_asset(decoded.get()) : nullptr;
    if (!a) return finish_status(req, 404, "Not Found");
    auto bytes = unpack_asset(*a);
    if (!bytes) return finish_status(req, 500, "Internal Server Error");
    const gint64 size = static_cast<gint64>(bytes->size());
    auto* owned = new std::string(std::move(*bytes));
    GBytes* body = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    auto stream = adopt(g_memory_input_stream_new_from_bytes(body));
    g_bytes_unref(body);
    finish_stream(req, stream.get(), size, with_charset(a->mime), false);
}

std::string file_mime(const fs::path& p) {
    std::string ext = p.extension().string();
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::pair<const char*, const char*> table[] = {
        {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".png", "image/png"},   {".gif", "image/gif"},
        {".webp", "image/webp"}, {".tif", "image/tiff"}, {".tiff", "image/tiff"}, {".bmp", "image/bmp"},
        {".svg", "image/svg+xml"}, {".avif", "image/avif"}, {".heic", "image/heic"}, {".ico", "image/x-icon"},
        {".json", "application/json"}, {".txt", "text/plain"}, {".html", "text/html"}, {".css", "text/css"},
        {".js", "text/javascript"}, {".mp4", "video/mp4"}, {".pdf", "application/pdf"},
    };
    for (const auto& [e, m] : table)
        if (ext == e) return m;
    return "application/octet-stream";
}

// The scope of the asked path, before anything is opened: no component
// starting with "." (links are judged again once resolved), but the
// preview cache, which lies under ~/.cache.
bool asked_path_allowed(const fs::path& p, const fs::path& previews) {
    if (asset_scope_allows(p.string())) return true;
    if (!path_within(p, previews)) return false;
    const std::string below = p.lexically_relative(previews).string();
    return below == "." || asset_scope_allows("/" + below);
}

// The path of what a descriptor refers to, as the kernel resolved it.
std::optional<fs::path> opened_path(int fd) {
    std::error_code ec;
    const fs::path p = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (ec) return std::nullopt;
    return p;
}

void serve_file(WebKitURISchemeRequest* req, gpointer data) {
    auto* s = static_cast<Shell*>(data);
    const std::string raw = raw_path(req, "asset://localhost/");
    GCharPtr decoded(raw.empty() ? nullptr : g_uri_unescape_string(raw.c_str(), nullptr));
    if (!decoded) return finish_status(req, 403, "Forbidden");
    const fs::path path(decoded.get());
    std::error_code ec;
    // The preview cache as the page names it (under HOME, which may go
    // through a link) and as it really is; the data folder as it really is.
    const fs::path named_previews = (s->app->app_cache_dir() / "previews").lexically_normal();
    const fs::path previews = fs::weakly_canonical(named_previews, ec);
    fs::path data_folder;
    if (auto* st = s->app->try_state<storage::SharedStorage>()) data_folder = fs::weakly_canonical(st->base_dir(), ec);
    const fs::path asked = path.lexically_normal();
    // What the page shows: the previews, and the photos of the batch (as
    // the manifest names them) that have none. Nothing else on the disk.
    const bool preview = path_within(asked, named_previews) || path_within(asked, previews);
    const bool photo = commands::batch_run::is_batch_photo(decoded.get());
    if (!path.is_absolute() || !(preview || photo) ||
        !(asked_path_allowed(asked, named_previews) || asked_path_allowed(asked, previews)))
        return finish_status(req, 403, "Forbidden");

    // Opened once, without reading (O_PATH opens no device), and judged by
    // what was opened: a link swapped after the check changes nothing.
    const int probe = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (probe < 0) return finish_status(req, errno == ENOENT ? 404 : 403, errno == ENOENT ? "Not Found" : "Forbidden");
    struct stat st {};
    const auto real = opened_path(probe);
    // A preview is a file of the cache itself, not one a link there leads to.
    if (::fstat(probe, &st) != 0 || !S_ISREG(st.st_mode) || !real || !asset_serves(*real, previews, data_folder) ||
        (!photo && !path_within(*real, previews))) {
        ::close(probe);
        return finish_status(req, 403, "Forbidden");
    }
    // A file of the private folders, reached through a link, or under a
    // name of its own (a hard link to the account file or to the device
    // identifier beside a photo): judged by where it is and, for a file with
    // more than one name, by device and inode.
    for (const fs::path& folder : commands::private_paths::folders(s->app.get())) {
        if (path_within(*real, folder) || (st.st_nlink > 1 && folder_holds(folder, st.st_dev, st.st_ino))) {
            ::close(probe);
            return finish_status(req, 403, "Forbidden");
        }
    }
    // Reopened through the descriptor: the same file, now for reading.
    const int fd = ::open(("/proc/self/fd/" + std::to_string(probe)).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    ::close(probe);
    struct stat again {};
    if (fd < 0) return finish_status(req, 403, "Forbidden");
    if (::fstat(fd, &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino) {
        ::close(fd);
        return finish_status(req, 403, "Forbidden");
    }
    auto stream = adopt(g_unix_input_stream_new(fd, TRUE));
    finish_stream(req, stream.get(), static_cast<gint64>(again.st_size), file_mime(*real), true);
}

}  // namespace

void register_schemes(Shell& s) {
    webkit_web_context_register_uri_scheme(s.context, "kelvra", serve_page, &s, nullptr);
    webkit_web_context_register_uri_scheme(s.context, "asset", serve_file, &s, nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(s.context);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "asset");
}

}  // namespace shell::gtk
