#include "commands/families.hpp"

namespace commands {

void register_utils(CommandTable&) {}

}  // namespace commands
