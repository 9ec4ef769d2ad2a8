// Finding, installing and running ExifTool.
#pragma once

#include <filesystem>

#include "shell/app.hpp"
#include "util/result.hpp"

namespace commands::exiftool {

// The ExifTool to run: the bundled copy, else one on PATH, else a copy
// installed into the per-application data folder (downloaded when missing).
util::Result<std::filesystem::path> ensure_exiftool(const shell::AppHandle& app);

}  // namespace commands::exiftool
