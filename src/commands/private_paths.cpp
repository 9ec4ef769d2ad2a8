/*
 * Lists the folders the app keeps for itself and tests a given path against them. A folder is
 * entered as an absolute, normalized path and, where links make it differ, as its resolved path
 * too. The test compares both forms of the given path, then looks for hard links. No state is kept
 * between calls.
 */
#include "commands/private_paths.hpp"

#include <sys/stat.h>

#include "commands/account.hpp"
#include "commands/debug.hpp"
#include "storage/storage.hpp"
#include "util/folders.hpp"

namespace commands::private_paths {

namespace fs = std::filesystem;

std::vector<fs::path> folders(const shell::AppHandle* app) {
    std::vector<fs::path> out;
    const auto add = [&out](const fs::path& p) {
        if (p.empty()) return;
        std::error_code ec;
        const fs::path named = fs::absolute(p, ec).lexically_normal();
        if (ec) return;
        out.push_back(named);
        const fs::path real = fs::weakly_canonical(named, ec);
        // The resolved form is needed because a caller may name the link's target directly: for a
        // folder /a linked to /b, both are listed.
        if (!ec && !real.empty() && real != named) out.push_back(real);
    };
    if (auto data = storage::data_folder_path()) add(*data);
    add(debug::log_folder());
    add(account::get_kelvra_dir());
    if (app) {
        if (auto* st = app->try_state<storage::SharedStorage>()) add(st->base_dir());
        if (auto* log = app->try_state<debug::SharedLog>()) {
            if (auto g = log->lock()) add((**g).path().parent_path());
        }
    }
    return out;
}

std::optional<std::string> write_refusal(const fs::path& path, const shell::AppHandle* app) {
    std::error_code ec;
    const fs::path named = fs::absolute(path, ec).lexically_normal();
    if (ec) return std::nullopt;
    const fs::path real = fs::weakly_canonical(named, ec);
    struct stat st {};
    const bool exists = ::stat(named.c_str(), &st) == 0;
    for (const fs::path& folder : folders(app)) {
        if (util::path_within(named, folder) || (!ec && util::path_within(real, folder)))
            return path.string() + " is in the app's own folder " + folder.string() + "; nothing is written there";
        // Directories are left out and a link count above one is required, so the folder is
        // searched only when another name can exist.
        if (exists && !S_ISDIR(st.st_mode) && st.st_nlink > 1 && util::folder_holds(folder, st.st_dev, st.st_ino))
            return path.string() + " is a file of the app's own folder " + folder.string() +
                   " under another name; nothing is written there";
    }
    return std::nullopt;
}

}  // namespace commands::private_paths
