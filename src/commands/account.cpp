#include "commands/families.hpp"

namespace commands {

void register_account(CommandTable&) {}

}  // namespace commands
