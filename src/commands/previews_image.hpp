// Decoding, scaling and JPEG encoding of previews on libvips. Shared by the
// in-process image-library way of preview rendering and by kelvra-sips, our
// stand-in for the system image tool, so both treat bad files alike.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

typedef struct _VipsImage VipsImage;

namespace commands::previews::image {

// Which of libvips' loaders a process decodes with; the first init() fixes it.
enum class Loaders {
    // The app itself: JPEG, PNG, TIFF, WebP, HEIF and GIF. Loaders that
    // libvips marks untrusted (PDF, JPEG 2000, ImageMagick and the like) are
    // blocked: a crash in one of them would take the app with it.
    Photo,
    // kelvra-sips, a process of its own per run: every picture format that
    // libvips reads here, as the system image tool it stands in for does
    // (PSD, BMP, JPEG 2000, PDF, PPM...). Not text tables, vector drawings
    // or data formats; ImageMagick only with one of its bitmap coders (see
    // magick_coder).
    Any,
};

// Starts libvips once per process.
void init(Loaders loaders = Loaders::Photo);

// The ImageMagick coder that reads a picture with these leading bytes, for
// the bitmap formats that only ImageMagick reads here (PSD, BMP, DPX...);
// none for anything else. ImageMagick is told the coder by name, so that
// neither a file name nor its own guess picks one of its coders that read or
// write other files (MVG, MSL, text and the like).
std::optional<std::string> magick_coder(std::string_view head);

struct ImageDeleter {
    void operator()(VipsImage* img) const;
};
using ImagePtr = std::unique_ptr<VipsImage, ImageDeleter>;

// How the longer side relates to the requested size.
enum class Fit {
    Down,    // shrink to fit, never enlarge (the image tool's "-Z")
    Within,  // the largest size that fits, enlarging small images too
};

// Formats as far as the preview code cares.
enum class Format { Jpeg, Png, Tiff, Other, Unknown };

// The format named by the leading bytes, or Unknown when libvips knows none.
Format sniff_file(const std::string& path);
Format sniff_buffer(std::string_view bytes);
// The format named by a path's extension (ASCII case ignored).
Format format_from_extension(const std::string& path);
const char* format_name(Format f);

// The largest picture a preview is made of, read from its header before any
// of it is decoded: 1,073,741,824 pixels (1,024 megapixels) and 131,072 on a
// side. Twice what Lightroom Classic takes (512 megapixels, 65,000 on a
// side), over twice the largest raws (multi-shot backs, about 400
// megapixels) and drum scans of large format (about 320). Decoding one at
// the bound takes seconds; a hostile header asks for minutes and gigabytes.
inline constexpr uint64_t kMaxPixels = 1ULL << 30;
inline constexpr uint64_t kMaxSide = 131'072;
// Empty for a picture within those bounds, else the text that refuses it.
std::string bounds_text(uint64_t width, uint64_t height);

// Decodes and scales to a finished 8-bit, three-band sRGB image in memory,
// EXIF orientation applied. Truncated or damaged data fails here rather than
// producing a half-grey picture. The file is opened once, without waiting
// (a FIFO in a photo's place fails with "{path} is not a regular file"), and what
// libvips reads is that open file; its size is checked against the bounds
// above first.
util::Result<ImagePtr> load_scaled(const std::string& path, uint32_t max_px, Fit fit);
util::Result<ImagePtr> load_scaled_buffer(std::string_view bytes, uint32_t max_px, Fit fit);

// For tests: called by every decode in this process as it starts on the
// pixels, with the name the picture is read under (the open file's name in
// /proc, "" for data in memory), on the decoding thread. None by default.
void set_decode_hook(std::function<void(const std::string& name)> hook);

// Baseline JPEG at `quality`, metadata stripped (orientation is already applied).
util::Result<std::string> encode_jpeg(VipsImage* img, int quality);
// The same, written to an open file descriptor (not closed).
util::Status encode_jpeg_to_fd(VipsImage* img, int fd, int quality);

// kelvra-sips: exactly the two argument lists preview rendering passes.
//   -Z <px> -s format jpeg -s formatOptions <quality> <input> --out <output>
//   -Z <px> <file>                      (reduce the file in place)
struct SipsRequest {
    uint32_t max_px = 0;
    int quality = 80;
    std::string input;
    std::optional<std::string> output;  // none: in place
};
util::Result<SipsRequest> parse_sips_args(const std::vector<std::string>& args);

// Carries out one request. The output is written completely or not at all:
// a failure leaves no file at the output path, and the in-place form leaves
// the original untouched.
util::Status run_sips(const SipsRequest& req);

}  // namespace commands::previews::image
