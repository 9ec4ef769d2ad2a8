#include "commands/families.hpp"

namespace commands {

void register_sync(CommandTable&) {}

}  // namespace commands
