#include "commands/families.hpp"

namespace commands {

void register_updates(CommandTable&) {}

}  // namespace commands
