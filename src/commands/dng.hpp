// Camera raw to DNG: `convert_to_dng` and `convert_multiple_to_dng`.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/debug.hpp"
#include "util/result.hpp"

namespace commands::dng {

// Converts one file to `output_path`; answers that path exactly as received.
util::Result<std::string> convert_to_dng_impl(const std::string& input_path, const std::string& output_path,
                                              debug::SharedLog* log);

// Converts each input to "{stem}.dng" in `output_dir`, one after another;
// answers the outputs of the files that converted, in input order.
util::Result<std::vector<std::string>> convert_multiple_to_dng_impl(const std::vector<std::string>& input_paths,
                                                                    const std::string& output_dir,
                                                                    debug::SharedLog* log);

// Tests: runs in the decoder's child process before it reads the input
// (to make it crash); empty for none.
void set_decoder_child_hook(std::function<void(const std::string& input_path)> hook);

// The stem used for an input's output name, or nothing when the input has no
// file name (the empty text, "/", a path ending in "..").
std::optional<std::string> output_stem(const std::string& input_path);

}  // namespace commands::dng
