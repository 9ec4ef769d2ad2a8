// The readers of the service's replies: account, update check, sync
// documents and state, charset decoding and the wrapped-file payloads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/account.hpp"
#include "commands/sync.hpp"
#include "commands/updates.hpp"
#include "util/http.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    using util::json::from_text;
    (void)from_text<commands::account::ServerSignIn>(text);
    (void)from_text<commands::account::SessionReply>(text);
    (void)from_text<commands::account::DeactivateReply>(text);
    (void)from_text<commands::account::AccountSession>(text);
    (void)from_text<commands::updates::ServerResponse>(text);
    (void)from_text<std::vector<commands::sync::RemoteDoc>>(text);
    (void)from_text<commands::sync::SyncState>(text);
    (void)commands::sync::unwrap_file(text);
    (void)commands::sync::hydrate(text);
    (void)commands::sync::norm(text);
    (void)commands::updates::compare_versions(text, "0.1.0");
    (void)commands::updates::safe_filename(text);
    // The first byte picks the declared charset of the rest.
    static const char* types[] = {"", "application/json; charset=utf-8", "text/plain; charset=ISO-8859-1",
                                  "application/json; charset=\"utf-16le\"", "text/html; charset=shift_jis",
                                  "application/json; charset=nonsense"};
    if (size > 0) {
        const std::string body = text.substr(1);
        const std::string decoded = util::http::decode_text(body, types[data[0] % 6]);
        (void)from_text<commands::account::ServerSignIn>(decoded);
        // Handing the body over (no copy for UTF-8) decodes it the same.
        if (util::http::decode_text(std::string(body), types[data[0] % 6]) != decoded) std::abort();
    }
    // A token or header that passes goes into a request as one line.
    auto breaks = [](std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; };
    if (commands::account::usable_token(text) && breaks(text)) std::abort();
    const size_t half = size / 2;
    const std::string_view name = std::string_view(text).substr(0, half), value = std::string_view(text).substr(half);
    if (util::http::check_header(name, value).ok() && (breaks(name) || breaks(value))) std::abort();
    if (!util::http::check_header(name, value).ok() && !breaks(name) && !breaks(value)) std::abort();
    return 0;
}
