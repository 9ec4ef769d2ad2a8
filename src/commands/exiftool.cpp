#include "commands/exiftool.hpp"

#include "commands/families.hpp"
#include "util/process.hpp"

namespace commands::exiftool {

util::Result<std::filesystem::path> ensure_exiftool(const shell::AppHandle&) {
    if (auto p = util::process::find_on_path("exiftool")) return *p;
    return util::err("ExifTool not found");
}

}  // namespace commands::exiftool

namespace commands {

void register_exiftool(CommandTable&) {}

}  // namespace commands
