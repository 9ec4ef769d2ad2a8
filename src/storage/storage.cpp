#include "storage/storage.hpp"

#include <cstdlib>

#include "util/os_error.hpp"

namespace storage {

namespace fs = std::filesystem;

util::Result<Storage> Storage::create() {
    const char* home = std::getenv("HOME");
    if (!home) return util::err("HOME is not set");
    Storage s{fs::path(home) / "Library" / "Application Support" / "Kelvra"};
    std::error_code ec;
    fs::create_directories(s.presets_dir(), ec);
    if (ec) return util::err(util::os_error_text(ec));
    return s;
}

util::Result<std::vector<std::string>> Storage::migrate_presets() const { return std::vector<std::string>{}; }

}  // namespace storage
