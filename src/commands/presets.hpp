// The preset commands: load, save and delete for each kind, and the page's
// custom configuration file.
#pragma once

#include <cstddef>
#include <string>

#include "storage/storage.hpp"
#include "util/result.hpp"
#include "util/zip_reader.hpp"

namespace commands::presets {

// Removes the preset file named by `id` when it is a regular ".txt" file
// directly in the presets folder; any other id removes nothing. Takes no
// lock: the data folder never changes after start-up.
util::Status remove_preset_file(const storage::SharedStorage& storage, const std::string& id);

// The text of "custom_config.json", or "" when there is none.
util::Result<std::string> load_custom_config(storage::SharedStorage& storage);

// The largest custom configuration saved: the largest entry a backup
// archive may hold, so that every saved configuration can be backed up and
// restored again.
inline constexpr size_t kMaxCustomConfigBytes = util::zip::kEntryCap;

// Replaces "custom_config.json" with `text` (a work file beside it, flushed,
// renamed over it, the folder flushed), so that a reader, and a kill at any
// moment, sees the old file or the new one whole. The text must be one JSON
// object no larger than kMaxCustomConfigBytes, nested no deeper than the
// JSON readers allow; anything else is refused and the file left as it was.
util::Status save_custom_config(storage::SharedStorage& storage, const std::string& text);

}  // namespace commands::presets
