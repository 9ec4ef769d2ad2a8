/*
 * Fills the caller's command table by passing it by reference through the register functions of
 * the command families, one after another.
 */
#include "commands/families.hpp"

namespace commands {

void register_all(CommandTable& t) {
    register_app_control(t);
    register_debug(t);
    register_debug_settings(t);
    register_presets(t);
    register_usage(t);
    register_backup(t);
    register_manifest(t);
    register_utils(t);
    register_metadata(t);
    register_exiftool(t);
    register_previews(t);
    register_dng(t);
    register_account(t);
    register_sync(t);
    register_updates(t);
}

}  // namespace commands
