#include "commands/families.hpp"

namespace commands {

void register_manifest(CommandTable&) {}

}  // namespace commands
