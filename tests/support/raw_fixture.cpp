/*
 * Builds synthetic DNG files in memory and reads TIFF and lossless JPEG data back with small
 * parsers of its own. smooth_fixture() makes sensor samples, fixture_dng() lays them out as a
 * little-endian TIFF, with or without a JPEG preview in front, and write_fixture() puts the result
 * on disk. In the other direction, read_tiff() collects directories and decode_ljpeg() restores
 * samples, both throwing on malformed input they detect. The writer computes file offsets from
 * Dir::size() before anything is emitted, so size() and emit() must agree to the byte.
 */
#include "support/raw_fixture.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <jpeglib.h>

namespace testing_support {

namespace {

// A xorshift generator: the same starting state gives the same sequence, which keeps fixtures
// repeatable. The state must not be zero, since shifts and XORs of zero stay zero.
struct Rng {
    uint64_t s;
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    // The top 53 bits times 2^-53 give a double from 0 up to but not including 1.
    double uniform() { return (next() >> 11) * (1.0 / 9007199254740992.0); }
    // Box-Muller: two uniform draws make one normal value with mean 0 and deviation 1. The floor
    // of 1e-12 keeps log() away from zero.
    double gauss() {
        const double u = std::max(uniform(), 1e-12), v = uniform();
        return std::sqrt(-2 * std::log(u)) * std::cos(6.283185307179586 * v);
    }
};

// Low byte first, and bits above the sixteenth are dropped: 0x1234 becomes 34 12.
void p16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void p32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A minimal TIFF directory writer of the fixture's own.
struct Dir {
    // One directory entry. `data` holds the value already in file byte order, and `count` is in
    // values, not bytes: three shorts have count 3 and six bytes.
    struct E {
        uint16_t tag, type;
        uint32_t count;
        std::vector<uint8_t> data;
        int patch = -1;  // index into offsets to write as the value
    };
    std::vector<E> e;
    void shorts(uint16_t tag, std::vector<uint32_t> v) {
        E x{tag, 3, uint32_t(v.size()), {}};
        for (auto s : v) p16(x.data, s);
        e.push_back(x);
    }
    void longs(uint16_t tag, std::vector<uint32_t> v) {
        E x{tag, 4, uint32_t(v.size()), {}};
        for (auto s : v) p32(x.data, s);
        e.push_back(x);
    }
    void bytes(uint16_t tag, std::vector<uint8_t> v) { e.push_back(E{tag, 1, uint32_t(v.size()), v}); }
    // The closing zero byte belongs to the count, as TIFF asks: "abc" has count 4.
    void ascii(uint16_t tag, const std::string& s) {
        std::vector<uint8_t> d(s.begin(), s.end());
        d.push_back(0);
        e.push_back(E{tag, 2, uint32_t(d.size()), d});
    }
    // Each value becomes a numerator over 10000, so four decimals survive: -0.1234 is stored as
    // -1234/10000. The cast through int32_t keeps the sign's bit pattern.
    void srat(uint16_t tag, const std::vector<double>& v) {
        E x{tag, 10, uint32_t(v.size()), {}};
        for (double d : v) p32(x.data, uint32_t(int32_t(std::lround(d * 10000)))), p32(x.data, 10000);
        e.push_back(x);
    }
    void rat(uint16_t tag, const std::vector<double>& v) {
        E x{tag, 5, uint32_t(v.size()), {}};
        for (double d : v) p32(x.data, uint32_t(std::lround(d * 10000))), p32(x.data, 10000);
        e.push_back(x);
    }
    // An entry whose value is a file position not known yet. emit() writes offsets[which]; the
    // four zero bytes only hold the place.
    void offset(uint16_t tag, int which) {
        E x{tag, 4, 1, {0, 0, 0, 0}};
        x.patch = which;
        e.push_back(x);
    }
    // Two bytes for the entry count, four for the next-directory link, twelve per entry, then
    // values over four bytes rounded up to even: nine bytes take ten. Any change here needs its
    // match in emit().
    size_t size() const {
        size_t s = 6 + 12 * e.size();
        for (auto& x : e)
            if (x.data.size() > 4) s += (x.data.size() + 1) & ~size_t(1);
        return s;
    }
    void emit(std::vector<uint8_t>& out, const std::vector<uint32_t>& offsets) const {
        auto sorted = e;
        // TIFF wants entries in ascending tag order; sorting here lets callers add them in any
        // order.
        std::sort(sorted.begin(), sorted.end(), [](const E& a, const E& b) { return a.tag < b.tag; });
        const uint32_t base = uint32_t(out.size());
        // Long values start right behind the directory: at base 8 with two entries, at 8 + 6 + 24
        // = 38. Since base is out.size(), `out` must hold the file from its first byte.
        uint32_t extra = base + 6 + 12 * uint32_t(sorted.size());
        std::vector<uint8_t> tail;
        p16(out, uint32_t(sorted.size()));
        for (auto& x : sorted) {
            p16(out, x.tag);
            p16(out, x.type);
            p32(out, x.count);
            if (x.patch >= 0) {
                p32(out, offsets[x.patch]);
            } else if (x.data.size() <= 4) {
                // Values of up to four bytes sit in the entry itself, left-aligned and padded with
                // zeros: the short 1 becomes 01 00 00 00.
                auto d = x.data;
                d.resize(4, 0);
                out.insert(out.end(), d.begin(), d.end());
            } else {
                p32(out, extra + uint32_t(tail.size()));
                tail.insert(tail.end(), x.data.begin(), x.data.end());
                // Keeps the next value on an even offset, by the same rounding as in size().
                if (tail.size() & 1) tail.push_back(0);
            }
        }
        // A zero link ends the directory chain; with a preview, the raw directory is reached
        // through tag 330 instead.
        p32(out, 0);
        out.insert(out.end(), tail.begin(), tail.end());
    }
};

}  // namespace

// Sums a gradient and six soft blobs, scales by filter colour, then adds noise. Width and height
// include the masked margins, and the active area is given as top, left, bottom, right.
RawFixture smooth_fixture(uint32_t width, uint32_t height, uint32_t margin_top, uint32_t margin_left,
                          uint32_t seed) {
    RawFixture f;
    f.width = width;
    f.height = height;
    f.active_area = {margin_top, margin_left, height, width};
    f.pixels.resize(size_t(width) * height);
    // Seed 0 still leaves a nonzero state, which the generator needs.
    Rng rng{0x9E3779B97F4A7C15ull ^ (uint64_t(seed) * 0x100000001B3ull)};
    struct Blob {
        double x, y, r, a;
    };
    std::vector<Blob> blobs;
    // Braces evaluate their items from left to right, so the random draws fall in a fixed order.
    // Radii run from 0.05 to 0.3 of the frame, heights from 2000 to 7000.
    for (int i = 0; i < 6; ++i)
        blobs.push_back({rng.uniform(), rng.uniform(), 0.05 + 0.25 * rng.uniform(), 2000 + 5000 * rng.uniform()});
    const double range = f.white - f.black;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            double v;
            if (y < margin_top || x < margin_left) {
                v = 0;  // masked pixels: black plus read noise
            } else {
                // Positions are fractions of the frame, so a seed gives the same scene at any
                // size.
                const double u = double(x) / width, w = double(y) / height;
                v = 1500 + 3000 * u + 1200 * w * w;
                for (const auto& b : blobs) {
                    // Distance squared in units of the blob's radius: at one radius the blob has
                    // dropped to 1/e of its height.
                    const double d2 = ((u - b.x) * (u - b.x) + (w - b.y) * (w - b.y)) / (b.r * b.r);
                    v += b.a * std::exp(-d2);
                }
                // Colour channels differ in strength, as behind a real filter array.
                const uint8_t colour = f.cfa_pattern[((y - margin_top) % 2) * 2 + (x - margin_left) % 2];
                // A level of 1000 stays 1000 under colour 1, becomes 550 under colour 0 and 700
                // under the rest. The pattern is indexed from the active area's corner, not from
                // the frame's.
                v *= colour == 1 ? 1.0 : colour == 0 ? 0.55 : 0.7;
            }
            // Noise grows with the signal: the deviation is 1.5 at level 0 and 11.5 at level
            // 10000.
            v += (1.5 + std::sqrt(std::max(v, 0.0)) / 10) * rng.gauss();
            // Capped at the white level before black is added. Noise may take a sample below
            // black, and the clamp keeps it from wrapping round in 16 bits.
            f.pixels[size_t(y) * width + x] = uint16_t(std::clamp(std::lround(f.black + std::min(v, range)), 0L, 65535L));
        }
    }
    return f;
}

std::vector<uint8_t> solid_jpeg(uint32_t width, uint32_t height, std::array<uint8_t, 3> rgb) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // Given a null buffer of size 0, jpeg_mem_dest() allocates its own and leaves freeing it to
    // the caller.
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = width;
    c.image_height = height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(width) * 3);
    // The colour is the same throughout, so one row is filled once and handed over for each
    // scanline.
    for (uint32_t x = 0; x < width; ++x) std::copy(rgb.begin(), rgb.end(), row.begin() + x * 3);
    while (c.next_scanline < height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    // Only after this call do `mem` and `size` describe the finished stream, so the copy has to
    // follow it.
    jpeg_finish_compress(&c);
    std::vector<uint8_t> out(mem, mem + size);
    jpeg_destroy_compress(&c);
    free(mem);
    return out;
}

// With a preview the order is header, preview directory, raw directory, JPEG, pixels; without one
// it is header, raw directory, pixels.
std::vector<uint8_t> fixture_dng(const RawFixture& f) {
    // Tag 279 states the strip length from width and height, so the sample count has to match
    // them.
    if (f.pixels.size() != size_t(f.width) * f.height) throw std::invalid_argument("fixture pixels");
    const auto& a = f.active_area;
    const uint32_t aw = a[3] - a[1], ah = a[2] - a[0];
    // The crop is left, top, width, height, counted from the active area's corner. An active area
    // of {4, 8, 104, 208} gives the default {0, 0, 200, 100}.
    const auto crop = f.default_crop.value_or(std::array<uint32_t, 4>{0, 0, aw, ah});

    Dir raw;
    raw.longs(254, {0});
    raw.longs(256, {f.width});
    raw.longs(257, {f.height});
    raw.shorts(258, {16});
    raw.shorts(259, {1});
    // 32803 marks the samples as a colour filter array, one value per pixel.
    raw.shorts(262, {32803});
    raw.offset(273, 0);
    raw.shorts(277, {1});
    raw.longs(278, {f.height});
    // A single strip holds the whole image at two bytes a sample.
    raw.longs(279, {f.width * f.height * 2});
    raw.shorts(284, {1});
    raw.shorts(33421, {f.cfa_rows, f.cfa_cols});
    raw.bytes(33422, f.cfa_pattern);
    raw.bytes(50710, {0, 1, 2});
    raw.shorts(50711, {1});
    raw.longs(50714, {f.black});
    raw.longs(50717, {f.white});
    raw.longs(50719, {crop[0], crop[1]});
    raw.longs(50720, {crop[2], crop[3]});
    raw.longs(50829, {a[0], a[1], a[2], a[3]});

    // Camera and colour tags belong to the first directory, which is the preview's when there is
    // one and the raw image's otherwise.
    auto add_main = [&](Dir& d) {
        d.ascii(271, f.make);
        d.ascii(272, f.model);
        d.shorts(274, {f.orientation});
        d.ascii(305, "raw fixture");
        d.bytes(50706, {1, 4, 0, 0});
        d.bytes(50707, {1, 1, 0, 0});
        d.ascii(50708, f.make + " " + f.model);
        d.srat(50721, std::vector<double>(f.color_matrix.begin(), f.color_matrix.end()));
        d.rat(50728, std::vector<double>(f.as_shot_neutral.begin(), f.as_shot_neutral.end()));
        d.shorts(50778, {21});
    };

    std::vector<uint8_t> jpeg;
    // "II" for little-endian, the TIFF number 42, and 8 as the offset of the first directory,
    // right behind this header.
    std::vector<uint8_t> out{'I', 'I', 42, 0, 8, 0, 0, 0};
    std::vector<uint8_t> pix;
    pix.reserve(f.pixels.size() * 2);
    for (uint16_t v : f.pixels) p16(pix, v);
    if (f.preview_size) {
        // Supplied bytes are embedded unchanged, while tags 256 and 257 go on stating
        // preview_size, whatever the bytes hold.
        jpeg = f.preview_bytes ? std::vector<uint8_t>(f.preview_bytes->begin(), f.preview_bytes->end())
                               : solid_jpeg((*f.preview_size)[0], (*f.preview_size)[1], f.preview_rgb);
        Dir ifd0;
        ifd0.longs(254, {1});
        ifd0.longs(256, {(*f.preview_size)[0]});
        ifd0.longs(257, {(*f.preview_size)[1]});
        ifd0.shorts(258, {8, 8, 8});
        // Compression 7 is JPEG, and photometric 6 below is YCbCr, the form libjpeg stores RGB
        // input in by default.
        ifd0.shorts(259, {7});
        ifd0.shorts(262, {6});
        ifd0.offset(273, 0);
        ifd0.shorts(277, {3});
        ifd0.longs(278, {(*f.preview_size)[1]});
        ifd0.longs(279, {uint32_t(jpeg.size())});
        ifd0.shorts(284, {1});
        ifd0.offset(330, 1);
        add_main(ifd0);
        // Both directories must be complete by now, as a later entry would shift what follows.
        // With sizes 300 and 250 and a JPEG of 1001 bytes, the raw directory is at 308, the JPEG
        // at 558 and the pixels at 1560.
        const uint32_t at_raw = 8 + uint32_t(ifd0.size());
        const uint32_t at_jpeg = at_raw + uint32_t(raw.size());
        const uint32_t at_pix = at_jpeg + uint32_t((jpeg.size() + 1) & ~size_t(1));
        // The order matches the indexes given to offset(): 0 is the strip, 1 the raw directory.
        // preview_past_end points the preview strip almost 2 GiB into the file.
        ifd0.emit(out, {f.preview_past_end ? 0x7FFF0000u : at_jpeg, at_raw});
        raw.emit(out, {at_pix});
        out.insert(out.end(), jpeg.begin(), jpeg.end());
        // Makes up the odd byte that at_pix already counted; what precedes the JPEG has an even
        // length.
        if (out.size() & 1) out.push_back(0);
    } else {
        add_main(raw);
        const uint32_t at_pix = 8 + uint32_t(raw.size());
        raw.emit(out, {at_pix});
    }
    out.insert(out.end(), pix.begin(), pix.end());
    return out;
}

void write_fixture(const std::filesystem::path& p, const RawFixture& f) {
    const auto bytes = fixture_dng(f);
    std::ofstream o(p, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!o) throw std::runtime_error("cannot write fixture " + p.string());
}

// A file that can't be opened gives an empty vector, not an error; read_tiff() rejects that as too
// short.
std::vector<uint8_t> read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// ---- TIFF reader --------------------------------------------------------------------

namespace {

uint32_t g16(const std::vector<uint8_t>& b, size_t at) {
    if (at + 2 > b.size()) throw std::runtime_error("TIFF: read past end");
    return b[at] | (b[at + 1] << 8);
}
uint32_t g32(const std::vector<uint8_t>& b, size_t at) {
    if (at + 4 > b.size()) throw std::runtime_error("TIFF: read past end");
    // The top byte is widened to unsigned first, because shifting it as an int could reach the
    // sign bit.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

// Parses the directory at `at` and stores the link behind it in `next`, 0 at the chain's end. If a
// tag occurs twice, the later entry wins.
TiffIfd read_ifd(const std::vector<uint8_t>& b, uint32_t at, uint32_t* next) {
    TiffIfd ifd;
    const uint32_t n = g16(b, at);
    for (uint32_t i = 0; i < n; ++i) {
        const size_t e = at + 2 + 12 * size_t(i);
        TiffEntry t;
        const uint16_t tag = uint16_t(g16(b, e));
        t.type = uint16_t(g16(b, e + 2));
        t.count = g32(b, e + 4);
        // Bytes per value, indexed by TIFF type number: 2 for a short (3), 8 for a rational (5).
        static const int sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
        if (t.type == 0 || t.type > 13) throw std::runtime_error("TIFF: bad type");
        const size_t bytes = size_t(sizes[t.type]) * t.count;
        // Up to four bytes the value lies in the entry, at e + 8; beyond that the field holds its
        // offset. Two shorts fit, three don't.
        t.value_offset = bytes <= 4 ? uint32_t(e + 8) : g32(b, e + 8);
        for (uint32_t k = 0; k < t.count; ++k) {
            const size_t v = t.value_offset + size_t(k) * sizes[t.type];
            switch (t.type) {
                case 1: case 2: case 6: case 7:
                    if (v >= b.size()) throw std::runtime_error("TIFF: read past end");
                    t.values.push_back(b[v]);
                    break;
                case 3: case 8: t.values.push_back(g16(b, v)); break;
                case 4: case 9: case 13: t.values.push_back(g32(b, v)); break;
                case 5: case 10:
                    // A rational yields two values, numerator then denominator, so `values` is
                    // twice as long as `count`. Signed ones arrive as unsigned bit patterns.
                    t.values.push_back(g32(b, v));
                    t.values.push_back(g32(b, v + 4));
                    break;
                // Floats and doubles (types 11 and 12) leave `values` empty; their count and
                // offset are still recorded.
                default: break;
            }
        }
        ifd[tag] = t;
    }
    *next = g32(b, at + 2 + 12 * size_t(n));
    return ifd;
}

}  // namespace

TiffFile read_tiff(const std::vector<uint8_t>& b) {
    if (b.size() < 8 || b[0] != 'I' || b[1] != 'I' || g16(b, 2) != 42) throw std::runtime_error("not a little-endian TIFF");
    TiffFile f;
    uint32_t at = g32(b, 4);
    // The limit of 16 also ends a chain whose links form a loop.
    while (at != 0 && f.ifds.size() < 16) {
        uint32_t next = 0;
        f.ifds.push_back(read_ifd(b, at, &next));
        at = next;
    }
    for (const auto& ifd : f.ifds) {
        auto it = ifd.find(330);
        if (it == ifd.end()) continue;
        for (auto off : it->second.values) {
            uint32_t next = 0;
            // The link behind a sub-directory is read but not followed.
            f.subifds.push_back(read_ifd(b, uint32_t(off), &next));
        }
    }
    return f;
}

// ---- lossless JPEG decoder ----------------------------------------------------------

namespace {

// Maps a pair of code length and code to its symbol. The length is part of the key because the
// codes 0 and 00 are the same number.
struct Huff {
    // code length -> (first code, symbols)
    std::map<std::pair<int, uint32_t>, int> codes;
};

// Reads scan data from the highest bit of each byte down. A data byte FF is followed by a stuffed
// 00, which is dropped; any other byte after FF is a marker and throws.
class Bits {
public:
    Bits(const uint8_t* d, size_t n) : d_(d), n_(n) {}
    int bit() {
        if (left_ == 0) {
            if (pos_ >= n_) throw std::runtime_error("LJPEG: data ended");
            cur_ = d_[pos_++];
            if (cur_ == 0xFF) {
                if (pos_ >= n_) throw std::runtime_error("LJPEG: data ended");
                if (d_[pos_] != 0x00) throw std::runtime_error("LJPEG: marker inside scan data");
                ++pos_;
            }
            left_ = 8;
        }
        --left_;
        return (cur_ >> left_) & 1;
    }
    uint32_t bits(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | uint32_t(bit());
        return v;
    }
    // A byte counts as consumed once its first bit is read, so after the last sample this is
    // already past the padding bits.
    size_t pos() const { return pos_; }

private:
    const uint8_t* d_;
    size_t n_;
    size_t pos_ = 0;
    uint8_t cur_ = 0;
    int left_ = 0;
};

}  // namespace

// Walks the marker segments, gathering Huffman tables and frame sizes up to the scan header, then
// decodes the samples in one pass, interleaved by component.
LjpegImage decode_ljpeg(const uint8_t* d, size_t n) {
    auto need = [&](size_t at, size_t k) {
        if (at + k > n) throw std::runtime_error("LJPEG: truncated");
    };
    need(0, 2);
    if (d[0] != 0xFF || d[1] != 0xD8) throw std::runtime_error("LJPEG: no SOI");
    size_t p = 2;
    std::map<int, Huff> tables;
    LjpegImage img;
    std::vector<int> comp_table;
    for (;;) {
        need(p, 4);
        if (d[p] != 0xFF) throw std::runtime_error("LJPEG: expected a marker");
        const int marker = d[p + 1];
        // The length counts its own two bytes but not the marker, so the payload is len - 2 and
        // the next marker is at p + 2 + len.
        const size_t len = (d[p + 2] << 8) | d[p + 3];
        need(p + 2, len);
        const uint8_t* seg = d + p + 4;
        if (marker == 0xC4) {
            size_t q = 0;
            // One segment may carry several tables, each of one id byte, sixteen counts and k
            // symbols: 17 + k bytes.
            while (q < len - 2) {
                const int id = seg[q] & 0x0F;
                const uint8_t* counts = seg + q + 1;
                const uint8_t* syms = seg + q + 17;
                Huff h;
                uint32_t code = 0;
                int k = 0;
                for (int l = 1; l <= 16; ++l) {
                    // Codes run on within a length and double at the next. Two codes of length 2
                    // and one of length 3 come out as 00, 01 and 100.
                    for (int i = 0; i < counts[l - 1]; ++i) h.codes[{l, code++}] = syms[k++];
                    code <<= 1;
                }
                tables[id] = h;
                q += 17 + k;
            }
        } else if (marker == 0xC3) {
            img.precision = seg[0];
            img.height = (seg[1] << 8) | seg[2];
            img.width = (seg[3] << 8) | seg[4];
            img.components = seg[5];
        } else if (marker == 0xDA) {
            if (img.components == 0) throw std::runtime_error("LJPEG: scan before frame");
            const int ns = seg[0];
            if (ns != img.components) throw std::runtime_error("LJPEG: scan must hold every component");
            for (int i = 0; i < ns; ++i) comp_table.push_back(seg[2 + 2 * i] >> 4);
            // In a lossless scan the byte behind the component list selects the predictor.
            img.predictor = seg[1 + 2 * ns];
            p += 2 + len;
            break;
        } else if ((marker & 0xF0) == 0xC0 && marker != 0xC4) {
            // Other frame types end up here, such as C0 for baseline; unrelated segments are
            // skipped by their length.
            throw std::runtime_error("LJPEG: not a lossless frame");
        }
        p += 2 + len;
    }
    const int W = img.width, H = img.height, C = img.components, P = img.precision;
    if (W <= 0 || H <= 0 || C <= 0 || P < 2 || P > 16) throw std::runtime_error("LJPEG: bad frame");
    img.samples.assign(size_t(W) * H * C, 0);
    Bits bits(d + p, n - p);
    const uint32_t mask = (P == 16) ? 0xFFFF : ((1u << P) - 1);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            for (int c = 0; c < C; ++c) {
                const Huff& h = tables.at(comp_table[c]);
                uint32_t code = 0;
                int s = -1;
                // Adds one bit at a time until length and code match an entry; s stays -1 if
                // sixteen bits match nothing.
                for (int l = 1; l <= 16 && s < 0; ++l) {
                    code = (code << 1) | uint32_t(bits.bit());
                    auto it = h.codes.find({l, code});
                    if (it != h.codes.end()) s = it->second;
                }
                if (s < 0) throw std::runtime_error("LJPEG: bad Huffman code");
                int diff;
                if (s == 0) {
                    diff = 0;
                } else if (s == 16) {
                    // Category 16 has no extra bits in the stream; reading some would throw off
                    // the samples after it.
                    diff = 32768;
                } else {
                    const int v = int(bits.bits(s));
                    // The lower half of the range stands for negative differences: with s = 3, v =
                    // 2 gives 2 - 8 + 1 = -5, while v = 5 stays 5.
                    diff = v < (1 << (s - 1)) ? v - (1 << s) + 1 : v;
                }
                auto at = [&](int yy, int xx) -> int { return img.samples[(size_t(yy) * W + xx) * C + c]; };
                int pred;
                if (y == 0 && x == 0) {
                    // Nothing precedes the first sample, so it is predicted as half the range:
                    // 8192 at 14 bits.
                    pred = 1 << (P - 1);
                } else if (y == 0) {
                    // The first row uses the left neighbour and the first column the one above,
                    // whichever predictor the scan names.
                    pred = at(0, x - 1);
                } else if (x == 0) {
                    pred = at(y - 1, 0);
                } else {
                    const int ra = at(y, x - 1), rb = at(y - 1, x), rc = at(y - 1, x - 1);
                    switch (img.predictor) {
                        case 1: pred = ra; break;
                        case 2: pred = rb; break;
                        case 3: pred = rc; break;
                        case 4: pred = ra + rb - rc; break;
                        // The shift rounds down where division would round towards zero: -3 >> 1
                        // is -2, but -3 / 2 is -1.
                        case 5: pred = ra + ((rb - rc) >> 1); break;
                        case 6: pred = rb + ((ra - rc) >> 1); break;
                        case 7: pred = (ra + rb) / 2; break;
                        default: throw std::runtime_error("LJPEG: bad predictor");
                    }
                }
                // Sums wrap modulo 2^P: at 16 bits, 65535 plus 1 gives 0, and 0 minus 1 gives
                // 65535.
                img.samples[(size_t(y) * W + x) * C + c] = uint16_t(uint32_t(pred + diff) & mask);
            }
        }
    }
    // What follows the scan must be the end of the image.
    size_t q = p + bits.pos();
    need(q, 2);
    if (d[q] != 0xFF || d[q + 1] != 0xD9) throw std::runtime_error("LJPEG: no EOI after the scan");
    return img;
}

}  // namespace testing_support
