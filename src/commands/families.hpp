// One registration function per command family; register_all calls them all.
#pragma once

#include "commands/dispatcher.hpp"

namespace commands {

void register_app_control(CommandTable& t);
void register_debug(CommandTable& t);
void register_debug_settings(CommandTable& t);
void register_presets(CommandTable& t);
void register_usage(CommandTable& t);
void register_backup(CommandTable& t);
// Adds load_manifest and write_results; each tells batch_run once it has succeeded, and a failure
// returns before that call.
void register_manifest(CommandTable& t);
void register_utils(CommandTable& t);
// Adds write_metadata, which stops at the first photo that fails, and clear_kelvra_metadata, which
// passes over read-only photos and returns how many were cleared.
void register_metadata(CommandTable& t);
void register_exiftool(CommandTable& t);
void register_previews(CommandTable& t);
void register_dng(CommandTable& t);
void register_account(CommandTable& t);
void register_sync(CommandTable& t);
void register_updates(CommandTable& t);

}  // namespace commands
