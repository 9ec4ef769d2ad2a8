#include "commands/families.hpp"

namespace commands {

void register_presets(CommandTable&) {}

}  // namespace commands
