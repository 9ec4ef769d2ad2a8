// The manifest comes from another program: read it (and results, which
// share the reader) from arbitrary bytes, and write back what was read; and
// the content of the lock file it names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/batch_files.hpp"
#include "commands/manifest.hpp"
#include "models/manifest.hpp"
#include "util/json_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // load_manifest reads no more than its bound.
    if (size > commands::manifest::kMaxManifestBytes) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto m = util::json::from_text<models::manifest::Manifest>(text)) {
        (void)models::manifest::to_json(*m).dump();
    }
    if (auto r = util::json::from_text<models::manifest::Results>(text)) {
        try {
            (void)models::manifest::results_text(*r);
        } catch (const std::exception&) {
            // Text that is not UTF-8 cannot reach the file; refusing it is fine.
        }
    }
    // The lock file's content decides whether the manifest's lockFile may be
    // overwritten: never a text with anything but digits and white space.
    if (commands::batch_files::is_lock_text(text)) {
        if (size > 32) std::abort();
        for (size_t i = 0; i < size; ++i) {
            const char c = text[i];
            if (!(c >= '0' && c <= '9') && c != ' ' && c != '\t' && c != '\r' && c != '\n' && !(c == '-' && i == 0))
                std::abort();
        }
    }
    return 0;
}
