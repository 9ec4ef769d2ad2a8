#include "commands/families.hpp"

namespace commands {

void register_backup(CommandTable&) {}

}  // namespace commands
