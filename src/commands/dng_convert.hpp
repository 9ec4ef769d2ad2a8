// The converter: LibRaw decodes a camera raw file, our writer stores it as
// DNG with the program's fixed options (first image, lossless JPEG with
// predictor 1, the mosaic kept, values unscaled, best crop, no full-size
// preview, an RGB thumbnail within 240 x 120).
#pragma once

#include <cstddef>
#include <string>

#include "commands/dng_writer.hpp"
#include "util/result.hpp"

namespace commands::dng {

inline constexpr uint32_t kThumbMaxWidth = 240;
inline constexpr uint32_t kThumbMaxHeight = 120;

// Converts the raw file at `input_path` into `sink`; the error text says why
// not. `read_from`, when given, is read in its place (an opened copy of the
// same file) while the texts still name `input_path`.
util::Status convert_file(const std::string& input_path, Sink& sink, const std::string& read_from = {});
// The same for a raw file held in memory; `max_raw_memory_mb` caps what
// LibRaw may allocate for the raw data (0: LibRaw's own cap).
util::Status convert_buffer(const void* data, size_t size, Sink& sink, unsigned max_raw_memory_mb = 0);
// The decoder's own steps of `convert_buffer` alone, in the same order (open,
// the DNG crop probe, the raw data unpacked, then the preview), without our
// writer: what the conversion's child process leaves to the decoder.
util::Status decode_buffer(const void* data, size_t size, unsigned max_raw_memory_mb = 0);

}  // namespace commands::dng
