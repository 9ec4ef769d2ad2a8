// Writing a photo's metadata through ExifTool, and blanking some of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "models/metadata.hpp"
#include "shell/app.hpp"
#include "util/result.hpp"

namespace commands::metadata {

// Absolute (against the working folder), then canonical when that works.
std::filesystem::path resolve_photo_path(const std::string& path);
// Camera raw by the lower-cased extension of the resolved path.
bool is_raw_file(const std::filesystem::path& resolved);

// What every write run deletes before it assigns (104 arguments for other
// files, 80 for raw files), without "-overwrite_original". The app's own
// group goes whole, so a film written earlier leaves nothing beside the new one.
std::vector<std::string> clearing_args(bool raw);
// The whole argument list of one write run, the photo path last.
std::vector<std::string> write_args(bool raw, const std::vector<std::string>& metadata_args,
                                    const std::filesystem::path& photo);

// ExifTool's text on standard error with its "Error:" lines, the cause, put
// ahead of the warnings that come before them; the lines otherwise as they were.
std::string cause_first(const std::string& text);

// One ExifTool run per photo, in order; fails at the first photo that fails.
util::Result<uint64_t> write_metadata(const shell::AppHandle& app, const std::vector<std::string>& photo_paths,
                                      const models::metadata::PhotoMetadata& metadata);
// Blanks the ISO and/or lens tags; counts the photos whose run succeeded.
util::Result<uint64_t> clear_kelvra_metadata(const shell::AppHandle& app, const std::vector<std::string>& photo_paths,
                                             bool include_iso, bool include_lens);

}  // namespace commands::metadata
