#include "commands/families.hpp"

namespace commands {

void register_dng(CommandTable&) {}

}  // namespace commands
