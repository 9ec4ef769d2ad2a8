// Preview rendering, the preview cache and its upkeep.
#pragma once

#include "shell/app.hpp"

namespace commands::previews {

// Removes stale and partial previews and keeps the cache under its size cap.
void prune_preview_cache(const shell::AppHandle& app);

}  // namespace commands::previews
