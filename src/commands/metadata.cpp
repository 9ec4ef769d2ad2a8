#include "commands/families.hpp"

namespace commands {

void register_metadata(CommandTable&) {}

}  // namespace commands
