// The windowed shell: GTK 3 window with a WebKitGTK 4.1 view showing the
// embedded page, the command bridge, events, the kelvra:// and asset://
// schemes, dialogs and the opener.
#pragma once

#include <functional>

#include "commands/dispatcher.hpp"
#include "shell/app.hpp"
#include "shell/state.hpp"
#include "util/result.hpp"

namespace shell::gtk {

struct RunOptions {
    const commands::CommandTable* table = nullptr;
    StateRegistry* state = nullptr;
    // Called once on the main thread right after the window exists.
    std::function<void(const AppHandle&)> setup_hook;
    // Started by WebKit's WebDriver: allow automation and create the view
    // the automation session asks for.
    bool automation = false;
};

// Creates the window and runs the event loop. Returns the exit status the
// loop ended with, or an error when the shell could not start.
util::Result<int> run(int argc, char** argv, RunOptions opts);

}  // namespace shell::gtk
