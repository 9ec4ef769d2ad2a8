// Our DNG writer: a little-endian TIFF whose main image (IFD0) is an 8-bit
// RGB thumbnail and whose first sub-image holds the raw data as 256 x 256
// tiles of lossless JPEG, compressed in parallel and written in tile order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace commands::dng {

// Where the DNG bytes go, front to back.
class Sink {
public:
    virtual ~Sink() = default;
    virtual util::Status write(const void* data, size_t size) = 0;
};

// A sink on an open file descriptor; a short or failed write is an error.
class FdSink : public Sink {
public:
    explicit FdSink(int fd) : fd_(fd) {}
    util::Status write(const void* data, size_t size) override;

private:
    int fd_;
};

class MemorySink : public Sink {
public:
    util::Status write(const void* data, size_t size) override;
    std::vector<uint8_t> bytes;
};

struct DngContent {
    std::string make;
    std::string model;
    std::string unique_camera_model;
    std::string software = "Kelvra";
    std::string date_time;  // "%Y:%m:%d %H:%M:%S"
    uint16_t orientation = 1;

    // IFD0: 8-bit RGB, row-major, thumb_width * thumb_height * 3 bytes.
    uint32_t thumb_width = 0;
    uint32_t thumb_height = 0;
    std::vector<uint8_t> thumb_rgb;

    // The raw image, full sensor, as the camera stored it.
    const uint16_t* raw = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    ptrdiff_t row_stride = 0;       // in samples
    uint16_t samples_per_pixel = 1;  // 1: CFA or monochrome; 3: linear RGB
    bool cfa = true;
    uint16_t cfa_rows = 2;
    uint16_t cfa_cols = 2;
    std::vector<uint8_t> cfa_pattern;      // DNG colour codes, relative to the active area
    std::vector<uint8_t> cfa_plane_color;  // e.g. 0 1 2

    std::array<uint32_t, 4> active_area{};  // top, left, bottom, right
    std::array<uint32_t, 2> crop_origin{};  // x, y within the active area
    std::array<uint32_t, 2> crop_size{};    // width, height

    uint16_t black_rows = 1;
    uint16_t black_cols = 1;
    std::vector<uint32_t> black_level{0};  // rows * cols * samples_per_pixel
    uint32_t white_level = 65535;

    std::vector<double> color_matrix;     // colours x 3, XYZ to camera; empty for monochrome
    uint16_t calibration_illuminant = 21;  // of color_matrix, EXIF light source (21: D65)
    std::vector<double> as_shot_neutral;  // one per colour; may be empty
};

inline constexpr uint32_t kTileSize = 256;

// Writes the whole DNG into `sink`. Fails with the sink's text or a
// description of content that can't be written.
util::Status write_dng(const DngContent& content, Sink& sink);

}  // namespace commands::dng
