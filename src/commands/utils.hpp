// Small file commands of a batch: the lock file, the clean-up on cancel,
// file stats and the image-path check.
#pragma once

#include <cstdint>
#include <string>

#include "util/result.hpp"

namespace commands::utils {

// RFC 3339 UTC with "+00:00" and a fraction of 3, 6 or 9 digits only when the
// time is not a whole second.
util::Result<std::string> system_time_to_iso8601(int64_t seconds, uint32_t nanoseconds);

// Writes the time stamp where nothing is or where a lock is; anything else
// at the path is refused and left as it is.
util::Status update_lock_file(const std::string& path);
util::Status remove_lock_file(const std::string& path);
util::Status cleanup_manifest_artifacts(const std::string& manifest_path);

}  // namespace commands::utils
