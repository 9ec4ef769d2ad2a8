// The app's own folders, which no path the page (or a manifest) gives may
// reach: the data folder (presets, usage, the account), the debug logs and
// ~/.kelvra (the device identifier). The asset protocol serves no file of
// them; the commands that write, or remove, at a given path write nothing
// there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace commands::private_paths {

// The folders, each as it is named and as it really is (links resolved):
// the data folder and the log folder under the home folder, ~/.kelvra, and,
// from `app` when it has them, the shared storage's folder and the folder of
// this run's log file.
std::vector<std::filesystem::path> folders(const shell::AppHandle* app);

// Why nothing may be written (or removed) at `path` for a caller, or
// nothing: by its resolved path (links followed; a path that does not exist
// yet by its resolved folder) it lies in one of the folders, or it is a file
// of theirs under another name (a hard link, by device and inode).
std::optional<std::string> write_refusal(const std::filesystem::path& path, const shell::AppHandle* app);

}  // namespace commands::private_paths
