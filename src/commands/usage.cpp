#include "commands/families.hpp"

namespace commands {

void register_usage(CommandTable&) {}

}  // namespace commands
