// The preset commands: load, save and delete for each kind, and the page's
// custom configuration file.
#pragma once

#include <string>

#include "storage/storage.hpp"
#include "util/result.hpp"

namespace commands::presets {

// Removes the preset file named by `id` when it is a regular ".txt" file
// directly in the presets folder; any other id removes nothing. Takes no
// lock: the data folder never changes after start-up.
util::Status remove_preset_file(const storage::SharedStorage& storage, const std::string& id);

// The text of "custom_config.json", or "" when there is none.
util::Result<std::string> load_custom_config(storage::SharedStorage& storage);

}  // namespace commands::presets
