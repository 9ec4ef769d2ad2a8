// Raw test inputs made by the tests themselves: an uncompressed CFA DNG
// with active-area margins, a colour matrix and, when asked, an embedded JPEG
// preview; plus the readers the tests check outputs with (a TIFF directory
// reader and a lossless JPEG decoder of their own, independent of the code
// under test).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct RawFixture {
    uint32_t width = 0;   // full sensor
    uint32_t height = 0;
    std::array<uint32_t, 4> active_area{};  // top, left, bottom, right
    std::optional<std::array<uint32_t, 4>> default_crop;  // x, y, width, height within the active area
    uint16_t cfa_rows = 2;
    uint16_t cfa_cols = 2;
    std::vector<uint8_t> cfa_pattern{0, 1, 1, 2};  // RGGB
    uint32_t black = 512;
    uint32_t white = 16383;
    std::array<double, 9> color_matrix{0.6722, -0.0635, -0.0963, -0.4287, 1.2460, 0.2028,
                                       -0.0908, 0.2162, 0.5668};
    std::array<double, 3> as_shot_neutral{0.4535, 1.0, 0.6660};
    std::string make = "Fixturecam";
    std::string model = "FX-1";
    uint16_t orientation = 1;  // TIFF Orientation
    std::vector<uint16_t> pixels;  // width * height
    // An embedded preview: baseline JPEG of this size filled with this colour.
    std::optional<std::array<uint32_t, 2>> preview_size;
    std::array<uint8_t, 3> preview_rgb{200, 40, 160};
    // In place of that JPEG: these bytes, a preview that is no picture.
    std::optional<std::string> preview_bytes;
    // The preview's data said to lie past the end of the file, as in a file
    // whose preview was cut off.
    bool preview_past_end = false;
};

// A smooth, camera-like scene (gradients and soft blobs) with mild
// signal-dependent noise, in the 14-bit range above the black level.
RawFixture smooth_fixture(uint32_t width, uint32_t height, uint32_t margin_top, uint32_t margin_left,
                          uint32_t seed = 1);

// The fixture as an uncompressed DNG file.
std::vector<uint8_t> fixture_dng(const RawFixture& f);
void write_fixture(const std::filesystem::path& p, const RawFixture& f);

// Baseline JPEG of one colour, through libjpeg.
std::vector<uint8_t> solid_jpeg(uint32_t width, uint32_t height, std::array<uint8_t, 3> rgb);

// ---- readers ------------------------------------------------------------------------

struct TiffEntry {
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t value_offset = 0;  // where the value bytes are in the file
    std::vector<uint64_t> values;  // integers (rationals: numerator, denominator pairs)
};
using TiffIfd = std::map<uint16_t, TiffEntry>;

// Reads a little-endian TIFF: IFD0 and the chain of IFDs after it, then
// every SubIFD (tag 330) of those. Throws on malformed files.
struct TiffFile {
    std::vector<TiffIfd> ifds;     // main chain
    std::vector<TiffIfd> subifds;  // from tag 330, in order
};
TiffFile read_tiff(const std::vector<uint8_t>& bytes);

struct LjpegImage {
    int width = 0;
    int height = 0;
    int components = 0;
    int precision = 0;
    int predictor = 0;
    std::vector<uint16_t> samples;  // interleaved, row-major
};
// Decodes a lossless JPEG (SOF3) stream; throws on anything it can't read.
LjpegImage decode_ljpeg(const uint8_t* data, size_t size);

std::vector<uint8_t> read_bytes(const std::filesystem::path& p);

}  // namespace testing_support
