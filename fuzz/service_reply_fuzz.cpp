// The readers of the service's replies: account, update check, sync
// documents and state, charset decoding and the wrapped-file payloads.
#include <cstddef>
#include <cstdint>
#include <string>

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
        const std::string decoded = util::http::decode_text(text.substr(1), types[data[0] % 6]);
        (void)from_text<commands::account::ServerSignIn>(decoded);
    }
    return 0;
}
