// Start-up shared by the application and the headless bridge: the manifest
// path, the data folder and its housekeeping, the debug log, the command
// table; and the set-up step run once the window exists.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "shell/app.hpp"
#include "shell/state.hpp"

namespace app {

struct Backend {
    shell::StateRegistry state;
    commands::CommandTable table;
    std::optional<std::string> manifest_path;
};

// The path after the first "-m" or "--manifest" (whatever it looks like), or
// nothing when that option is last or absent. Later options are not looked at.
std::optional<std::string> manifest_from_args(const std::vector<std::string>& args);

// Decides the manifest path, mirrors it into KELVRA_MANIFEST, creates and
// registers the storage and the debug log and fills the command table. A
// failure writes its message and ends the process with status 101.
std::unique_ptr<Backend> start_backend(int argc, char** argv);

// Writes "{message}: {cause}" to standard error and exits with status 101.
[[noreturn]] void fail_startup(const std::string& message, const std::string& cause);

// Runs once the window exists: tells the page the manifest path and starts
// the one-off pruning of the preview cache.
void setup_hook(const shell::AppHandle& app, const std::optional<std::string>& manifest_path);

}  // namespace app
