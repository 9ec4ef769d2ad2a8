/*
 * Turns one camera raw file or memory buffer into a DNG by filling a DngContent and passing it to
 * write_dng. The entry points open the source in a LibRaw decoder, and convert_opened then unpacks
 * it and settles the layout, colour planes, black levels, crop, matrix, white balance and
 * thumbnail; the order matters, as later steps use what earlier ones set. An Opener opens the same
 * source again in another decoder, so reading the crop or the preview cannot disturb the raw data.
 * The DngContent only points at the samples, so the first decoder has to live until write_dng
 * returns. decode_buffer runs the decoding alone and writes nothing.
 */
#include "commands/dng_convert.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <numeric>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>
#include <libraw/libraw.h>

#include "util/os_error.hpp"
#include "util/time.hpp"

namespace commands::dng {

namespace {

struct Rgb8 {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

// The size within 240 x 120 that keeps the aspect; smaller images stay as they are.
std::pair<uint32_t, uint32_t> thumb_size(uint32_t w, uint32_t h) {
    // An empty side would divide by zero below, so it gets the smallest size there is.
    if (w == 0 || h == 0) return {1, 1};
    // For 6000 x 4000 the ratios are 0.04 and 0.03; the smaller wins and gives 180 x 120. The 1.0
    // prevents enlarging.
    const double s = std::min({double(kThumbMaxWidth) / w, double(kThumbMaxHeight) / h, 1.0});
    // The lower bound matters for very long images: 10000 x 10 scales by 0.024, and the height of
    // 0.24 would round to 0.
    const auto tw = static_cast<uint32_t>(std::clamp(std::lround(w * s), 1L, long(kThumbMaxWidth)));
    const auto th = static_cast<uint32_t>(std::clamp(std::lround(h * s), 1L, long(kThumbMaxHeight)));
    return {tw, th};
}

// Area average of an 8-bit RGB image down to tw x th.
Rgb8 shrink(const Rgb8& src, uint32_t tw, uint32_t th) {
    Rgb8 out{tw, th, std::vector<uint8_t>(size_t{tw} * th * 3)};
    for (uint32_t y = 0; y < th; ++y) {
        // Each output row covers source rows y0 up to but not including y1, and the next one
        // starts where it ends: 10 rows onto 4 give 0-2, 2-5, 5-7 and 7-10. The product is taken
        // in 64 bits so that it cannot overflow.
        const uint32_t y0 = static_cast<uint32_t>(uint64_t{y} * src.height / th);
        // At least one row is taken, which keeps the pixel count n above zero.
        const uint32_t y1 = std::max(y0 + 1, static_cast<uint32_t>(uint64_t{y + 1} * src.height / th));
        for (uint32_t x = 0; x < tw; ++x) {
            const uint32_t x0 = static_cast<uint32_t>(uint64_t{x} * src.width / tw);
            const uint32_t x1 = std::max(x0 + 1, static_cast<uint32_t>(uint64_t{x + 1} * src.width / tw));
            uint64_t sum[3] = {0, 0, 0};
            for (uint32_t sy = y0; sy < y1; ++sy)
                for (uint32_t sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 3; ++c) sum[c] += src.pixels[(size_t{sy} * src.width + sx) * 3 + c];
            const uint64_t n = uint64_t{y1 - y0} * (x1 - x0);
            // Adding half of n rounds to the nearest value: a sum of 7 over 4 pixels gives 2,
            // where plain division would give 1.
            for (int c = 0; c < 3; ++c)
                out.pixels[(size_t{y} * tw + x) * 3 + c] = static_cast<uint8_t>((sum[c] + n / 2) / n);
        }
    }
    return out;
}

// mgr has to stay the first member: libjpeg hands back a pointer to it alone, and jpeg_fail casts
// that pointer to the whole struct.
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// libjpeg does not expect error_exit to return, and its default one ends the process. The jump
// lands in decode_jpeg, which gives up on the preview only.
void jpeg_fail(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
// Drops warnings and trace messages; a preview that merely causes warnings is still decoded.
void jpeg_quiet(j_common_ptr, int) {}

// Decodes the embedded JPEG preview, shrunk on load as far as the thumbnail allows.
std::optional<Rgb8> decode_jpeg(const uint8_t* data, size_t size) {
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    // The handlers are in place before the decompressor is created, so that a failure in creating
    // it is caught too.
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    err.mgr.emit_message = jpeg_quiet;
    // Declared before setjmp so that a jump back does not skip its destructor: the early return
    // below frees the pixels as usual.
    Rgb8 img;
    // setjmp gives 0 when called and 1 after jpeg_fail. Destroying is valid even if creation
    // failed, as cinfo started out zeroed.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    // The size comes from the header alone, so it is bounded before any pixel memory is taken. The
    // 64-bit product keeps huge sides from wrapping below the limit.
    if (cinfo.image_width == 0 || cinfo.image_height == 0 ||
        uint64_t{cinfo.image_width} * cinfo.image_height > 200'000'000ull) {
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    const auto [tw, th] = thumb_size(cinfo.image_width, cinfo.image_height);
    // Takes the largest of 1, 2, 4 and 8 that leaves both sides no smaller than the thumbnail. For
    // 800 x 533 the target is 180 x 120: a quarter gives 200 x 133, an eighth would be too small,
    // so it stops at 4 and shrink does the rest.
    unsigned denom = 1;
    while (denom < 8 && cinfo.image_width / (denom * 2) >= tw && cinfo.image_height / (denom * 2) >= th) denom *= 2;
    cinfo.scale_num = 1;
    cinfo.scale_denom = denom;
    // Set after the header is read, which fills in defaults, and before the start, which uses it.
    // The buffer below counts on three bytes per pixel.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    // The scaled size is known only once decompression has started.
    img.width = cinfo.output_width;
    img.height = cinfo.output_height;
    img.pixels.resize(size_t{img.width} * img.height * 3);
    // libjpeg advances output_scanline itself with each row read, so it serves as both loop
    // counter and row offset.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = img.pixels.data() + size_t{cinfo.output_scanline} * img.width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return img;
}

void quiet_data_error(void*, const char*, int) {}

// Each call gives an independent decoder set to the first image of a source that holds several.
// The settings have to be made before the source is opened.
std::unique_ptr<LibRaw> make_decoder() {
    auto lr = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    lr->imgdata.params.shot_select = 0;
    // Damaged data is reported through error_count(), not on standard error.
    lr->set_dataerror_handler(quiet_data_error, nullptr);
    return lr;
}

// Opens the source in a fresh decoder (the caller's settings applied).
using Opener = std::function<int(LibRaw&)>;

// The preview the raw file embeds, when LibRaw can hand it over as JPEG or
// RGB. It is read by a decoder of its own, after the raw data: LibRaw drops
// all it has read, unpacked raw data included, when a thumbnail turns out
// damaged, and the raw data's decoder would then answer every later call
// with "Out of order call of libraw function".
std::optional<Rgb8> embedded_thumbnail(const Opener& open) {
    auto owned = make_decoder();
    LibRaw& lr = *owned;
    // No failure in here fails the conversion: the caller develops a thumbnail from the raw data
    // instead.
    if (open(lr) != LIBRAW_SUCCESS) return std::nullopt;
    if (lr.unpack_thumb() != LIBRAW_SUCCESS) return std::nullopt;
    const auto& t = lr.imgdata.thumbnail;
    if (!t.thumb || t.tlength == 0) return std::nullopt;
    // These bytes belong to the local decoder and go with it, so both kinds of preview are copied
    // out before returning.
    const auto* bytes = reinterpret_cast<const uint8_t*>(t.thumb);
    if (t.tformat == LIBRAW_THUMBNAIL_JPEG) return decode_jpeg(bytes, t.tlength);
    // The length is checked against three bytes per pixel before copying, so that the copy stays
    // inside the thumbnail: 160 x 120 needs 57600 bytes.
    if (t.tformat == LIBRAW_THUMBNAIL_BITMAP && t.twidth > 0 && t.theight > 0 &&
        t.tlength >= size_t{t.twidth} * t.theight * 3) {
        Rgb8 img{t.twidth, t.theight, {}};
        img.pixels.assign(bytes, bytes + size_t{t.twidth} * t.theight * 3);
        return img;
    }
    return std::nullopt;
}

// Encodes a linear value for sRGB. Clamping first keeps the result within a byte, so overexposed
// values become 255; 0.5 becomes 188.
uint8_t srgb8(double v) {
    v = std::clamp(v, 0.0, 1.0);
    v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return static_cast<uint8_t>(std::lround(v * 255.0));
}

// Everything the converter learnt about the colours of the raw data.
struct ColourInfo {
    int planes = 0;                     // 1 monochrome, 3 RGB, 4 for four-colour filters
    std::vector<int> plane_of_index;    // LibRaw colour index -> plane
    double black[4] = {0, 0, 0, 0};     // per plane, for developing
    double scale[4] = {1, 1, 1, 1};     // white balance per plane
};

// Develops a thumbnail from the raw data by averaging blocks of the active
// area per colour plane, white-balancing and converting to sRGB.
Rgb8 develop_thumbnail(const DngContent& c, const ColourInfo& ci, const double to_srgb[3][4],
                       const std::vector<int>& plane_map, uint32_t map_rows, uint32_t map_cols) {
    // active_area holds top, left, bottom, right, with the last two exclusive, so the differences
    // are the height and width.
    const uint32_t top = c.active_area[0], left = c.active_area[1];
    const uint32_t aw = c.active_area[3] - left, ah = c.active_area[2] - top;
    const auto [tw, th] = thumb_size(aw, ah);
    Rgb8 out{tw, th, std::vector<uint8_t>(size_t{tw} * th * 3)};
    // One range, taken from the first plane's black level, serves all planes; the floor of 1 keeps
    // the division below valid.
    const double range = std::max(1.0, double(c.white_level) - ci.black[0]);
    const uint32_t spp = c.samples_per_pixel;
    // A window of a few colour periods per output pixel is plenty for a
    // thumbnail and keeps a large sensor from costing a full pass.
    const uint32_t win_y = map_rows * std::max(1u, 24 / map_rows), win_x = map_cols * std::max(1u, 24 / map_cols);
    for (uint32_t y = 0; y < th; ++y) {
        uint32_t y0 = static_cast<uint32_t>(uint64_t{y} * ah / th);
        uint32_t y1 = std::max(y0 + 1, static_cast<uint32_t>(uint64_t{y + 1} * ah / th));
        // A tall block is cut to a window near its middle. With a 2-row pattern the window is 24
        // rows, so a block of rows 0 to 99 is read from 38 to 61. Whole pattern periods give each
        // colour its usual share of the samples.
        if (y1 - y0 > win_y) {
            y0 = y0 + ((y1 - y0 - win_y) / 2 / map_rows) * map_rows;
            y1 = y0 + win_y;
        }
        for (uint32_t x = 0; x < tw; ++x) {
            uint32_t x0 = static_cast<uint32_t>(uint64_t{x} * aw / tw);
            uint32_t x1 = std::max(x0 + 1, static_cast<uint32_t>(uint64_t{x + 1} * aw / tw));
            if (x1 - x0 > win_x) {
                x0 = x0 + ((x1 - x0 - win_x) / 2 / map_cols) * map_cols;
                x1 = x0 + win_x;
            }
            double sum[4] = {0, 0, 0, 0};
            uint64_t n[4] = {0, 0, 0, 0};
            for (uint32_t sy = y0; sy < y1; ++sy) {
                // c.raw starts at the corner of the whole sensor, so the active area's offset is
                // added here; row_stride counts 16-bit samples, not bytes.
                const uint16_t* row = c.raw + static_cast<ptrdiff_t>(top + sy) * c.row_stride;
                const int* map_row = plane_map.data() + size_t{sy % map_rows} * map_cols;
                for (uint32_t sx = x0; sx < x1; ++sx) {
                    // With several samples per pixel each plane is present everywhere, and the
                    // pattern map is not consulted.
                    if (spp > 1) {
                        for (uint32_t p = 0; p < spp; ++p) sum[p] += row[(left + sx) * spp + p], ++n[p];
                    } else {
                        const int p = map_row[sx % map_cols];
                        // A map entry of -1 marks a colour index that has no plane.
                        if (p < 0 || p > 3) continue;
                        sum[p] += row[left + sx];
                        ++n[p];
                    }
                }
            }
            // Per plane: mean less black, cut at 0, over the range, times white balance. A mean of
            // 1536 with black 512, range 4096 and scale 2 gives 0.5; a plane with no samples gives
            // 0.
            double cam[4];
            for (int p = 0; p < 4; ++p)
                cam[p] = n[p] ? std::max(0.0, sum[p] / n[p] - ci.black[p]) / range * ci.scale[p] : 0.0;
            uint8_t* px = &out.pixels[(size_t{y} * tw + x) * 3];
            if (ci.planes == 1) {
                px[0] = px[1] = px[2] = srgb8(cam[0]);
                continue;
            }
            for (int i = 0; i < 3; ++i) {
                double v = 0;
                for (int p = 0; p < ci.planes; ++p) v += to_srgb[i][p] * cam[p];
                px[i] = srgb8(v);
            }
        }
    }
    return out;
}

// Any other letter gives -1, on which convert_opened refuses the source.
int dng_colour_code(char c) {
    switch (c) {
        case 'R': return 0;
        case 'G': return 1;
        case 'B': return 2;
        case 'C': return 3;
        case 'M': return 4;
        case 'Y': return 5;
        default: return -1;
    }
}

// Divides the adjugate by the determinant. A determinant near zero is replaced by 1, so the result
// stays finite but is then no inverse. out must not be the same array as m, which is still read
// while out is filled.
void invert3(const double m[3][3], double out[3][3]) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    const double d = std::fabs(det) < 1e-12 ? 1.0 : det;
    out[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / d;
    out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / d;
    out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / d;
    out[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / d;
    out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / d;
    out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / d;
    out[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / d;
    out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / d;
    out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / d;
}

std::string libraw_text(int code) { return libraw_strerror(code); }

// LibRaw's flip code back to the TIFF Orientation it was read from (LibRaw
// maps TIFF 1..8 to 0 1 3 2 4 6 7 5), mirrored orientations included.
uint16_t tiff_orientation(int flip) {
    // The inverse of the mapping above, indexed by flip: TIFF 8 is read as 5, and tiff[5] gives 8
    // back. Codes outside the table count as upright.
    static const uint16_t tiff[8] = {1, 2, 4, 3, 5, 8, 6, 7};
    return flip >= 0 && flip < 8 ? tiff[flip] : 1;
}

// The crop a DNG source names, in sensor coordinates. LibRaw 0.20 only
// tells it by applying it to the visible area, so a second, metadata-only
// open with that option reads it.
struct SensorCrop {
    uint32_t left, top, width, height;
};

std::optional<SensorCrop> probe_dng_crop(const Opener& open) {
    auto lr = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    // Has to be set before the open, which applies the crop to the margins and size read below.
    // Other openings leave it unset and see the full visible area.
    lr->imgdata.params.raw_processing_options |= LIBRAW_PROCESSING_USE_DNG_DEFAULT_CROP;
    if (open(*lr) != LIBRAW_SUCCESS || lr->imgdata.idata.dng_version == 0) return std::nullopt;
    const auto& s = lr->imgdata.sizes;
    return SensorCrop{s.left_margin, s.top_margin, s.width, s.height};
}

// Converts the source that `lr` has opened; `open` opens it once more, for
// the embedded preview.
util::Status convert_opened(LibRaw& lr, const std::optional<SensorCrop>& dng_crop, const Opener& open, Sink& sink) {
    // The raw data first: its fault is the one a failed conversion names.
    int rc = lr.unpack();
    if (rc == LIBRAW_IO_ERROR)
        return util::err("Cannot decode the raw data: the file is cut short or damaged (" + libraw_text(rc) + ")");
    if (rc != LIBRAW_SUCCESS) return util::err("Cannot decode the raw data: " + libraw_text(rc));
    // unpack can report success although the decoder met damaged data on the way; the count is
    // what reveals it.
    if (lr.error_count() > 0) return util::err("Cannot decode the raw data: the raw data is damaged or truncated");
    auto& d = lr.imgdata;
    const auto& s = d.sizes;
    const auto& idata = d.idata;
    const auto& col = d.color;

    DngContent c;
    c.make = idata.make;
    c.model = idata.model;
    // Joins make and model with a space only when both are present.
    c.unique_camera_model = c.make.empty() ? c.model : c.model.empty() ? c.make : c.make + " " + c.model;
    c.date_time = util::time::local("%Y:%m:%d %H:%M:%S");
    c.orientation = tiff_orientation(s.flip);
    // This is the whole sensor frame, masked borders included; active_area below marks the visible
    // part.
    c.width = s.raw_width;
    c.height = s.raw_height;
    // Later steps index the samples by these margins and sizes without checking again, so the
    // visible area has to lie inside the frame.
    if (s.width == 0 || s.height == 0 || uint32_t{s.top_margin} + s.height > s.raw_height ||
        uint32_t{s.left_margin} + s.width > s.raw_width)
        return util::err("Cannot decode the raw data: inconsistent image size");
    c.active_area = {s.top_margin, s.left_margin, uint32_t{s.top_margin} + s.height,
                     uint32_t{s.left_margin} + s.width};

    ColourInfo ci;
    // Stays empty for sources without a colour pattern, and calling it then would throw; its uses
    // below depend on c.cfa.
    std::function<int(uint32_t, uint32_t)> index_at;  // LibRaw colour index, active-area coordinates
    if (d.rawdata.raw_image && idata.filters >= 1000) {
        const unsigned filters = idata.filters;
        // LibRaw packs 8 rows of 2 cells into filters, two bits per cell, lowest bits first. Row
        // 1, column 1 is cell 3, so the shift is 6; with 0x94949494 that gives index 2.
        index_at = [filters](uint32_t r, uint32_t cc) {
            return int(filters >> ((((r << 1) & 14) | (cc & 1)) << 1) & 3);
        };
        uint16_t rows = 8;
        // Looks for the shortest row period, 2 then 4, by comparing each row with the one p below
        // it; a pattern with neither keeps all 8 rows.
        for (uint16_t p : {2, 4}) {
            bool same = true;
            for (uint32_t r = 0; r + p < 8 && same; ++r)
                for (uint32_t cc = 0; cc < 2; ++cc) same = same && index_at(r, cc) == index_at(r + p, cc);
            if (same) {
                rows = p;
                break;
            }
        }
        c.cfa_rows = rows;
        c.cfa_cols = 2;
    } else if (d.rawdata.raw_image && idata.filters == 9) {
        // This is a pointer into the decoder's data, not a copy, so index_at is valid only while
        // lr lives.
        const auto xtrans = idata.xtrans;
        index_at = [xtrans](uint32_t r, uint32_t cc) { return int(xtrans[r % 6][cc % 6]); };
        c.cfa_rows = c.cfa_cols = 6;
    } else if (d.rawdata.raw_image && idata.filters == 0 && idata.colors == 1) {
        c.cfa = false;
    } else if (d.rawdata.color3_image && idata.filters == 0) {
        c.cfa = false;
        c.samples_per_pixel = 3;
    } else {
        // What is left, four samples per pixel for one, has no form here and is refused.
        return util::err("Cannot convert this raw data layout to DNG");
    }
    c.raw = c.samples_per_pixel == 3 ? &d.rawdata.color3_image[0][0] : d.rawdata.raw_image;
    // raw_pitch is in bytes and a sample takes two, so a pitch of 12000 is a stride of 6000.
    c.row_stride = static_cast<ptrdiff_t>(s.raw_pitch / 2);

    // Colour planes in the order of LibRaw's colour description.
    std::vector<int> plane_index;  // plane -> first LibRaw index with that colour
    std::vector<uint8_t> codes;    // plane -> DNG colour code
    ci.plane_of_index.assign(4, -1);
    if (c.cfa || c.samples_per_pixel == 3) {
        // Repeated letters share a plane. "RGBG" gives codes 0, 1, 2 and maps the indices 0 to 3
        // onto planes 0, 1, 2, 1, so both greens end up together.
        for (int i = 0; i < 4 && idata.cdesc[i]; ++i) {
            const int code = dng_colour_code(idata.cdesc[i]);
            if (code < 0) return util::err("Cannot convert this raw data layout to DNG");
            auto it = std::find(codes.begin(), codes.end(), static_cast<uint8_t>(code));
            if (it == codes.end()) {
                codes.push_back(static_cast<uint8_t>(code));
                plane_index.push_back(i);
                ci.plane_of_index[i] = static_cast<int>(codes.size() - 1);
            } else {
                ci.plane_of_index[i] = static_cast<int>(it - codes.begin());
            }
        }
        if (codes.empty()) return util::err("Cannot convert this raw data layout to DNG");
        ci.planes = static_cast<int>(codes.size());
        if (c.samples_per_pixel == 3 && ci.planes != 3) return util::err("Cannot convert this raw data layout to DNG");
        if (c.cfa) {
            c.cfa_plane_color = codes;
            for (uint32_t r = 0; r < c.cfa_rows; ++r)
                for (uint32_t cc = 0; cc < c.cfa_cols; ++cc) {
                    // Checked before use as an index: a cell whose colour has no letter in the
                    // description cannot be given a code.
                    const int idx = index_at(r, cc);
                    if (idx < 0 || idx > 3 || ci.plane_of_index[idx] < 0)
                        return util::err("Cannot convert this raw data layout to DNG");
                    c.cfa_pattern.push_back(codes[ci.plane_of_index[idx]]);
                }
        }
    } else {
        ci.planes = 1;
        plane_index.push_back(0);
        ci.plane_of_index[0] = 0;
    }

    // Black level per position of the colour pattern (or per sample).
    const unsigned pr = col.cblack[4], pc = col.cblack[5];
    // The repeating part starts at entry 6 of cblack, so its cells may not exceed what the array
    // holds after that.
    const bool pattern = pr > 0 && pc > 0 && pr * pc <= LIBRAW_CBLACK_SIZE - 6;
    // Adds the common level, the one of the colour index and the one of the pattern cell: 500, 12
    // and 1 give 513. The sum is held to the 16-bit range of the samples.
    auto black_at = [&](uint32_t r, uint32_t cc, int idx) -> uint32_t {
        uint64_t b = uint64_t{col.black} + col.cblack[std::clamp(idx, 0, 3)];
        if (pattern) b += col.cblack[6 + (r % pr) * pc + (cc % pc)];
        return static_cast<uint32_t>(std::min<uint64_t>(b, 65535));
    };
    if (c.cfa) {
        uint32_t br = c.cfa_rows, bc = c.cfa_cols;
        // The block has to repeat with both the colours and the black pattern, hence the least
        // common multiple: 6 rows of colours with 4 of black need 12.
        if (pattern) {
            br = std::lcm(br, pr);
            bc = std::lcm(bc, pc);
        }
        // A block over 16 on either side goes back to the size of the colour pattern, and its
        // levels then come from the first cells of the black pattern.
        if (br > 16 || bc > 16) br = c.cfa_rows, bc = c.cfa_cols;
        c.black_rows = static_cast<uint16_t>(br);
        c.black_cols = static_cast<uint16_t>(bc);
        c.black_level.clear();
        for (uint32_t r = 0; r < br; ++r)
            for (uint32_t cc = 0; cc < bc; ++cc) c.black_level.push_back(black_at(r, cc, index_at(r, cc)));
        // Equal levels are stored once, as a 1 x 1 block.
        if (std::all_of(c.black_level.begin(), c.black_level.end(),
                        [&](uint32_t b) { return b == c.black_level[0]; })) {
            c.black_rows = c.black_cols = 1;
            c.black_level.resize(1);
        }
    } else {
        c.black_level.clear();
        for (int p = 0; p < c.samples_per_pixel; ++p) c.black_level.push_back(black_at(0, 0, p));
    }
    // One level per plane, taken at the pattern's first cell; only the developed thumbnail uses
    // these.
    for (int p = 0; p < ci.planes && p < 4; ++p) ci.black[p] = black_at(0, 0, plane_index[p]);
    c.white_level = col.maximum > 0 ? std::min<unsigned>(col.maximum, 65535) : 65535;

    // Crop: LibRaw's crop for the camera, else the whole active area.
    const uint32_t aw = s.width, ah = s.height;
    // The crop is counted from the corner of the active area, not of the sensor.
    c.crop_origin = {0, 0};
    c.crop_size = {aw, ah};
    const auto& ic = s.raw_inset_crop;
    // The offsets are compared with the margins before subtracting: the values are unsigned, and a
    // crop starting outside the area would wrap to a huge offset.
    if (dng_crop && dng_crop->left >= s.left_margin && dng_crop->top >= s.top_margin &&
        dng_crop->left - s.left_margin < aw && dng_crop->top - s.top_margin < ah && dng_crop->width > 0 &&
        dng_crop->height > 0) {
        // With a margin of 20 and a crop from 28, x is 8; a width of 3000 in an area 3004 wide is
        // then cut to 2996.
        const uint32_t x = dng_crop->left - s.left_margin, y = dng_crop->top - s.top_margin;
        c.crop_origin = {x, y};
        c.crop_size = {std::min(dng_crop->width, aw - x), std::min(dng_crop->height, ah - y)};
    } else if (ic.cwidth > 0 && ic.cheight > 0 && ic.cwidth != 0xffff && ic.cheight != 0xffff &&
        ic.cleft != 0xffff && ic.ctop != 0xffff && ic.cleft >= s.left_margin && ic.ctop >= s.top_margin) {
        const uint32_t x = ic.cleft - s.left_margin, y = ic.ctop - s.top_margin;
        // A corner beyond the area leaves the whole-area crop set above.
        if (x < aw && y < ah) {
            c.crop_origin = {x, y};
            c.crop_size = {std::min<uint32_t>(ic.cwidth, aw - x), std::min<uint32_t>(ic.cheight, ah - y)};
        }
    }

    // Colour: the XYZ-to-camera matrix LibRaw knows, else one derived from its camera-to-sRGB matrix.
    if (ci.planes > 1) {
        // A DNG source carries its own matrix; LibRaw's table covers known cameras.
        const auto& dm = col.dng_color[0].colormatrix;
        // An all-zero matrix means that LibRaw has none, so a single non-zero entry among the
        // planes in use is enough.
        bool from_dng = false, known = false;
        for (int p = 0; p < ci.planes; ++p)
            for (int j = 0; j < 3; ++j) {
                from_dng = from_dng || dm[plane_index[p]][j] != 0.0f;
                known = known || col.cam_xyz[plane_index[p]][j] != 0.0f;
            }
        if (from_dng) {
            for (int p = 0; p < ci.planes; ++p)
                for (int j = 0; j < 3; ++j) c.color_matrix.push_back(dm[plane_index[p]][j]);
            // The illuminant is taken only along with the source's own matrix, since it names the
            // light that matrix was made for.
            if (col.dng_color[0].illuminant > 0 && col.dng_color[0].illuminant < 256)
                c.calibration_illuminant = col.dng_color[0].illuminant;
        } else if (known) {
            for (int p = 0; p < ci.planes; ++p)
                for (int j = 0; j < 3; ++j) c.color_matrix.push_back(col.cam_xyz[plane_index[p]][j]);
        } else if (ci.planes == 3) {
            // Linear sRGB to XYZ under D65.
            static const double xyz_rgb[3][3] = {{0.412453, 0.357580, 0.180423},
                                                 {0.212671, 0.715160, 0.072169},
                                                 {0.019334, 0.119193, 0.950227}};
            double m[3][3], inv[3][3];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    m[i][j] = 0;
                    // Camera to sRGB, then sRGB to XYZ, makes m camera to XYZ. Its inverse runs
                    // from XYZ to camera, the direction the other two branches store.
                    for (int k = 0; k < 3; ++k) m[i][j] += xyz_rgb[i][k] * col.rgb_cam[k][plane_index[j]];
                }
            invert3(m, inv);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) c.color_matrix.push_back(inv[i][j]);
        } else {
            // The derivation above inverts a 3 x 3 matrix, so it cannot serve a source with two or
            // four planes.
            return util::err("No colour matrix is known for this camera");
        }
        // As-shot white balance: the camera's multipliers, else the daylight ones.
        for (const float* mul : {col.cam_mul, col.pre_mul}) {
            // Multipliers are divided by below, so a set counts only when it is positive for each
            // plane. If neither set does, no neutral is stored and the scales stay 1.
            bool valid = true;
            for (int p = 0; p < ci.planes; ++p) valid = valid && mul[plane_index[p]] > 0.0f;
            if (!valid) continue;
            // Code 1 is green, the reference. Without a green plane the search ends past the last
            // one, and min brings it back to that.
            const int green = static_cast<int>(std::find(codes.begin(), codes.end(), 1) - codes.begin());
            const double ref = mul[plane_index[std::min(green, ci.planes - 1)]];
            for (int p = 0; p < ci.planes; ++p) {
                // The neutral is the inverse of the gain: multipliers 2, 1, 1.5 give neutrals 0.5,
                // 1, 0.667 and scales 2, 1, 1.5.
                c.as_shot_neutral.push_back(ref / mul[plane_index[p]]);
                ci.scale[p] = mul[plane_index[p]] / ref;
            }
            break;
        }
    }

    // Thumbnail: the embedded preview, else developed from the raw data.
    std::optional<Rgb8> thumb = embedded_thumbnail(open);
    if (thumb && thumb->width > 0 && thumb->height > 0) {
        // decode_jpeg scales only by powers of two and a bitmap comes at full size, so the exact
        // size is reached here; an image that already fits is left alone.
        const auto [tw, th] = thumb_size(thumb->width, thumb->height);
        if (tw != thumb->width || th != thumb->height) thumb = shrink(*thumb, tw, th);
    } else {
        double to_srgb[3][4] = {};
        for (int i = 0; i < 3; ++i)
            for (int p = 0; p < ci.planes && p < 4; ++p) to_srgb[i][p] = col.rgb_cam[i][plane_index[p]];
        // Without a colour pattern the map is a single cell for plane 0, which lets monochrome
        // data take the same path through develop_thumbnail.
        const uint32_t map_rows = c.cfa ? c.cfa_rows : 1, map_cols = c.cfa ? c.cfa_cols : 1;
        std::vector<int> plane_map(size_t{map_rows} * map_cols, 0);
        for (uint32_t r = 0; r < map_rows && c.cfa; ++r)
            for (uint32_t cc = 0; cc < map_cols; ++cc) {
                const int idx = index_at(r, cc);
                plane_map[r * map_cols + cc] = idx >= 0 && idx < 4 ? ci.plane_of_index[idx] : -1;
            }
        thumb = develop_thumbnail(c, ci, to_srgb, plane_map, map_rows, map_cols);
    }
    c.thumb_width = thumb->width;
    c.thumb_height = thumb->height;
    c.thumb_rgb = std::move(thumb->pixels);
    // c.raw still points into lr here, so the writing has to finish before the decoder goes.
    return write_dng(c, sink);
}

}  // namespace

util::Status convert_file(const std::string& input_path, Sink& sink, const std::string& read_from) {
    // Only reading uses source; the messages name input_path, the path the caller knows.
    const std::string& source = read_from.empty() ? input_path : read_from;
    // LibRaw's own texts don't say what the system said; open the file first for that.
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return util::err("Cannot open " + input_path + ": " + util::os_error_text(errno));
    struct stat st {};
    const bool stat_ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    // Opening a folder for reading succeeds, so it has to be told apart here and given the
    // system's text.
    if (stat_ok && S_ISDIR(st.st_mode)) return util::err("Cannot open " + input_path + ": " + util::os_error_text(EISDIR));
    if (stat_ok && S_ISREG(st.st_mode) && st.st_size == 0) return util::err("Cannot read " + input_path + ": the file is empty");
    auto lr = make_decoder();
    const int rc = lr->open_file(source.c_str());
    // LibRaw reports a file too short for its own header as an I/O error.
    if (rc == LIBRAW_IO_ERROR)
        return util::err("Cannot read " + input_path + ": not a raw file, or cut short (" + libraw_text(rc) + ")");
    if (rc != LIBRAW_SUCCESS) return util::err("Cannot read " + input_path + ": " + libraw_text(rc));
    // Holds source by reference, which is enough as convert_opened is done with it before this
    // function returns.
    const Opener open = [&](LibRaw& p) { return p.open_file(source.c_str()); };
    const auto crop = lr->imgdata.idata.dng_version ? probe_dng_crop(open) : std::nullopt;
    return convert_opened(*lr, crop, open, sink);
}

namespace {

// Copies the pointer and the size but not the bytes, so the buffer has to outlive the Opener and
// the decoders it opens.
Opener buffer_opener(const void* data, size_t size, unsigned max_raw_memory_mb) {
    return [=](LibRaw& p) {
        // 0 keeps LibRaw's own memory limit.
        if (max_raw_memory_mb > 0) p.imgdata.params.max_raw_memory_mb = max_raw_memory_mb;
        return p.open_buffer(const_cast<void*>(data), size);
    };
}

}  // namespace

util::Status convert_buffer(const void* data, size_t size, Sink& sink, unsigned max_raw_memory_mb) {
    auto lr = make_decoder();
    const Opener open = buffer_opener(data, size, max_raw_memory_mb);
    // The main decoder goes through the same Opener as the crop and preview ones, so the memory
    // limit holds for all three.
    const int rc = open(*lr);
    if (rc != LIBRAW_SUCCESS) return util::err("Cannot read the raw data: " + libraw_text(rc));
    const auto crop = lr->imgdata.idata.dng_version ? probe_dng_crop(open) : std::nullopt;
    return convert_opened(*lr, crop, open, sink);
}

// Makes the decoder calls of convert_buffer in the same order, without a sink. Only opening and
// unpacking decide the answer; the results of the crop and preview steps are dropped.
util::Status decode_buffer(const void* data, size_t size, unsigned max_raw_memory_mb) {
    auto lr = make_decoder();
    const Opener open = buffer_opener(data, size, max_raw_memory_mb);
    const int rc = open(*lr);
    if (rc != LIBRAW_SUCCESS) return util::err(libraw_text(rc));
    if (lr->imgdata.idata.dng_version) (void)probe_dng_crop(open);
    const int unpacked = lr->unpack();
    if (unpacked != LIBRAW_SUCCESS) return util::err(libraw_text(unpacked));
    (void)embedded_thumbnail(open);
    return {};
}

}  // namespace commands::dng
