/*
 * Adds two synchronous commands to the caller's table: one asks the app to exit with code 0, the
 * other replies with the version.
 */
#include "commands/dispatcher.hpp"
#include "shell/context.hpp"

namespace commands {

void register_app_control(CommandTable& t) {
    t.add("exit_app", Runs::Sync, [](const Args&, const shell::AppHandle& app) -> Reply {
        app.exit(0);
        // The handler must return a Reply, so a command without a result gives JSON null.
        return Json(nullptr);
    });
    t.add("get_app_version", Runs::Sync,
          [](const Args&, const shell::AppHandle&) -> Reply { return Json(shell::kVersion); });
}

}  // namespace commands
