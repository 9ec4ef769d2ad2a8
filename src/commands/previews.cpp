#include "commands/previews.hpp"

#include "commands/families.hpp"

namespace commands::previews {

void prune_preview_cache(const shell::AppHandle&) {}

}  // namespace commands::previews

namespace commands {

void register_previews(CommandTable&) {}

}  // namespace commands
