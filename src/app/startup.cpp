#include "app/startup.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <thread>

#include "commands/debug.hpp"
#include "commands/dng.hpp"
#include "commands/debug_settings.hpp"
#include "commands/previews.hpp"
#include "commands/updates.hpp"
#include "storage/storage.hpp"
#include "util/utf8.hpp"

namespace app {

std::optional<std::string> manifest_from_args(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-m" || args[i] == "--manifest") {
            if (i + 1 < args.size()) return args[i + 1];
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void fail_startup(const std::string& message, const std::string& cause) {
    std::fprintf(stderr, "%s: %s\n", message.c_str(), cause.c_str());
    std::fflush(stderr);
    std::fflush(stdout);
    std::_Exit(101);
}

namespace {

void out_line(const std::string& s) {
    const std::string line = s + "\n";  // one write, so no other thread's line lands inside it
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// The page reports a manifest it can't load only inside the window; whoever
// started the program from a terminal learns of it here.
void warn_if_unreadable(const std::string& path) {
    int err = 0;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fgetc(f);
        if (std::ferror(f)) err = errno;
        std::fclose(f);
    } else {
        err = errno;
    }
    if (err == 0) return;
    const std::string line = "Cannot read the manifest file " + path + ": " + std::strerror(err) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Start-up housekeeping beside the window, on a thread of its own.
template <class F>
void run_detached(F&& fn) {
    try {
        std::thread(std::forward<F>(fn)).detach();
    } catch (const std::system_error&) {
        std::fprintf(stderr, "failed to spawn thread\n");
        std::abort();
    }
}

}  // namespace

std::unique_ptr<Backend> start_backend(int argc, char** argv) {
    auto b = std::make_unique<Backend>();

    std::vector<std::string> args(argv, argv + argc);
    b->manifest_path = manifest_from_args(args);
    if (!b->manifest_path) {
        if (const char* env = util::text_env("KELVRA_MANIFEST")) b->manifest_path = std::string(env);
    }
    if (b->manifest_path) {
        setenv("KELVRA_MANIFEST", b->manifest_path->c_str(), 1);
        out_line("Manifest path set: " + *b->manifest_path);
    } else {
        unsetenv("KELVRA_MANIFEST");
        out_line("No manifest path provided via CLI args - cleared KELVRA_MANIFEST env var to prevent stale data");
    }

    auto storage = storage::Storage::create();
    if (!storage) fail_startup("Failed to initialize storage", storage.error());
    // Under the data folder's lock: another window of the app may be saving
    // presets. A folder held for long (a big import) is tidied at a later start.
    util::Result<std::vector<std::string>> messages = std::vector<std::string>{};
    {
        auto folder = storage::FolderLock::acquire(storage->base_dir, std::chrono::seconds(5));
        messages = folder ? storage->migrate_presets() : util::err(folder.error());
    }
    if (!messages) {
        std::fprintf(stderr, "Preset housekeeping failed: %s\n", messages.error().c_str());
    } else if (!messages->empty()) {
        std::string joined;
        for (size_t i = 0; i < messages->size(); ++i) {
            if (i) joined += "; ";
            joined += (*messages)[i];
        }
        std::fprintf(stderr, "Preset housekeeping: %s\n", joined.c_str());
    }
    // Partial installer downloads of a run that was killed mid-transfer.
    for (const auto& part : commands::updates::remove_unfinished_downloads())
        std::fprintf(stderr, "Download housekeeping: removed %s\n", part.c_str());
    std::fflush(stderr);
    const auto data_dir = storage->base_dir;
    b->state.manage(std::make_shared<storage::SharedStorage>(std::move(storage).value()));

    auto log = commands::debug::DebugLogger::create();
    if (!log) fail_startup("Failed to initialize debug logger", log.error());
    log->set_detail(commands::debug::read_debug_switch(data_dir));
    b->state.manage(std::make_shared<commands::debug::SharedLog>(std::move(log).value()));

    // After the failures that end the start, so their message stays the first line.
    if (b->manifest_path) warn_if_unreadable(*b->manifest_path);

    commands::register_all(b->table);
    return b;
}

void setup_hook(const shell::AppHandle& app, const std::optional<std::string>& manifest_path) {
    if (manifest_path) {
        out_line("Emitting manifest-path event to frontend: " + *manifest_path);
        app.emit("manifest-path", nlohmann::json(*manifest_path));
    } else {
        out_line("No manifest path to emit to frontend");
    }
    run_detached([app] { commands::previews::prune_preview_cache(app); });
    // Work files that DNG conversions stopped outright left behind.
    run_detached([app] { commands::dng::remove_left_work_files(commands::dng::work_notes_dir(app)); });
}

}  // namespace app
