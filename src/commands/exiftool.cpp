#include "commands/families.hpp"

namespace commands {

void register_exiftool(CommandTable&) {}

}  // namespace commands
