// Lossless JPEG (ITU T.81 process 14, SOF3) encoder for 16-bit samples, as
// DNG stores raw tiles. libjpeg-turbo 2.1 only encodes the lossy processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace util::ljpeg {

// One frame: `height` rows of `width` pixels of `components` interleaved
// samples each. Row r starts at samples + r * row_stride (in samples).
struct Frame {
    const uint16_t* samples = nullptr;
    int width = 0;
    int height = 0;
    int components = 1;
    ptrdiff_t row_stride = 0;
};

// Encodes with predictor 1 (left neighbour), point transform 0 and a
// Huffman table built for this frame's own differences. The first row is
// predicted from the left, the first column from above and the first sample
// from 2^15, as the standard prescribes. Appends the whole JPEG stream
// (SOI to EOI) to `out`.
void encode(const Frame& frame, std::vector<uint8_t>& out);

}  // namespace util::ljpeg
