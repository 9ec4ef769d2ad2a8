// The data folder: "Library/Application Support/Kelvra" under the home folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "shell/state.hpp"
#include "util/result.hpp"

namespace storage {

struct Storage {
    std::filesystem::path base_dir;

    // Creates the data folder (and its "presets" folder) and returns its handle.
    static util::Result<Storage> create();
    // Start-up housekeeping of the preset files; returns its messages.
    util::Result<std::vector<std::string>> migrate_presets() const;

    std::filesystem::path presets_dir() const { return base_dir / "presets"; }
};

using SharedStorage = shell::PoisonMutex<Storage>;

}  // namespace storage
