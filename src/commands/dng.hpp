// Camera raw to DNG: `convert_to_dng` and `convert_multiple_to_dng`.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/debug.hpp"
#include "util/result.hpp"

namespace shell {
class AppHandle;
}

namespace commands::dng {

// A conversion writes its DNG into a hidden work file beside the output and
// renames it into place once complete. One that is stopped outright (a
// kill, a power cut) leaves that work file behind; the next conversion into
// the same folder removes it, and so does the next start, through a note
// that each conversion keeps in `notes_dir` while it writes (none when the
// folder is empty).

// Converts one file to `output_path`; answers that path exactly as received.
util::Result<std::string> convert_to_dng_impl(const std::string& input_path, const std::string& output_path,
                                              debug::SharedLog* log, const std::filesystem::path& notes_dir = {});

// Converts each input to "{stem}.dng" in `output_dir`, one after another;
// answers the outputs of the files that converted, in input order. A list
// in which every file failed fails with the first file's text.
util::Result<std::vector<std::string>> convert_multiple_to_dng_impl(const std::vector<std::string>& input_paths,
                                                                    const std::string& output_dir,
                                                                    debug::SharedLog* log,
                                                                    const std::filesystem::path& notes_dir = {});

// The notes folder of the app's conversions: "dng-work" in its
// per-application data folder.
std::filesystem::path work_notes_dir(const shell::AppHandle& app);

// Removes the work files that stopped conversions left, in every folder
// noted in `notes_dir` (the start-up sweep). Returns their paths.
std::vector<std::filesystem::path> remove_left_work_files(const std::filesystem::path& notes_dir);

// Tests: runs in the decoder's child process before it reads the input
// (to make it crash); empty for none.
void set_decoder_child_hook(std::function<void(const std::string& input_path)> hook);

// The stem used for an input's output name, or nothing when the input has no
// file name (the empty text, "/", a path ending in "..").
std::optional<std::string> output_stem(const std::string& input_path);

}  // namespace commands::dng
