// Backup archives come from anywhere (another machine, a mail attachment): the
// ZIP index scan, the bounded libarchive decoding, the manifest checks and the
// preset readers must turn any bytes into a backup or an error text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commands/backup.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto parsed = commands::backup::parse_backup_bytes(bytes);
    if (parsed) {
        // Keys and validation run on whatever the archive held.
        for (const auto& p : parsed->cameras) (void)commands::backup::camera_key(p);
        for (const auto& p : parsed->films) (void)commands::backup::film_key(p);
        for (const auto& p : parsed->lenses) (void)commands::backup::lens_key(p);
    } else if (parsed.error().empty()) {
        __builtin_trap();
    }
    return 0;
}
