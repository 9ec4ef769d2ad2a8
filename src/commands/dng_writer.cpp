/*
 * Turns a DngContent into a complete DNG byte stream and hands it to a Sink strictly front to
 * back, so a sink never has to seek. The content is checked first, then the tiles are compressed
 * in parallel and kept in memory, because their sizes decide the offsets stored ahead of them. Two
 * Ifd objects collect the tags with zero placeholders for offsets; once their sizes fix the
 * layout, the placeholders are patched and both are serialised. Sizes computed for the layout must
 * match the bytes emitted later, padding included.
 */
#include "commands/dng_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>
#include <unistd.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "util/lossless_jpeg.hpp"
#include "util/os_error.hpp"

namespace commands::dng {

// Loops because a descriptor may accept only part of a buffer. After an error, the bytes already
// accepted stay written.
util::Status FdSink::write(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            // Interrupted by a signal before anything was transferred: `p` and `size` still hold,
            // so the same call is repeated.
            if (errno == EINTR) continue;
            return util::err("Failed to write DNG data: " + util::os_error_text(errno));
        }
        // Without this exit a call that keeps accepting nothing would loop forever.
        if (n == 0) return util::err("Failed to write DNG data: nothing was written");
        p += n;
        size -= static_cast<size_t>(n);
    }
    return {};
}

util::Status MemorySink::write(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
    return {};
}

namespace {

// TIFF field type codes, stored as they are in each directory entry.
enum Type : uint16_t { BYTE = 1, ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5, SRATIONAL = 10 };

// One directory entry. `data` is already in file byte order, and `count` is in values, not bytes:
// two RATIONALs have count 2 and 16 bytes of data.
struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::vector<uint8_t> data;
};

// Low byte first, matching the "II" header: 0x1234 becomes 34 12.
void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Overwrites four bytes in place without growing the buffer; `at + 3` must already lie inside it.
void set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Rational with a fixed denominator, as colour matrices are usually stored.
void put_srational(std::vector<uint8_t>& b, double v) {
    const double scaled = std::round(v * 10000.0);
    // Clamped before the cast, since converting an out-of-range double to an integer is undefined.
    // NaN and infinity become 0.
    const double clamped = std::fmax(-2147483647.0, std::fmin(2147483647.0, std::isfinite(scaled) ? scaled : 0.0));
    // The step through int32_t keeps the sign as two's complement: -0.5 is stored as -5000 over
    // 10000.
    put32(b, static_cast<uint32_t>(static_cast<int32_t>(clamped)));
    put32(b, 10000);
}
void put_rational(std::vector<uint8_t>& b, double v) {
    const double scaled = std::round(v * 1000000.0);
    // Unsigned, so negatives become 0, and the largest value that fits is 4294.967295.
    const double clamped = std::fmax(0.0, std::fmin(4294967295.0, std::isfinite(scaled) ? scaled : 0.0));
    put32(b, static_cast<uint32_t>(clamped));
    put32(b, 1000000);
}

// Collects tags in any order and writes them as one TIFF directory. Add every tag before calling
// size(), because another one would shift all that follows; set_long() is fine afterwards, as it
// keeps lengths unchanged.
class Ifd {
public:
    void bytes(uint16_t tag, const std::vector<uint8_t>& v) { add(tag, BYTE, static_cast<uint32_t>(v.size()), v); }
    void ascii(uint16_t tag, const std::string& s) {
        std::vector<uint8_t> d(s.begin(), s.end());
        // TIFF counts the terminating NUL, so "abc" has count 4 and still fits inside its entry.
        d.push_back(0);
        const auto n = static_cast<uint32_t>(d.size());
        add(tag, ASCII, n, std::move(d));
    }
    void shorts(uint16_t tag, const std::vector<uint16_t>& v) {
        std::vector<uint8_t> d;
        for (auto x : v) put16(d, x);
        add(tag, SHORT, static_cast<uint32_t>(v.size()), std::move(d));
    }
    void longs(uint16_t tag, const std::vector<uint32_t>& v) {
        std::vector<uint8_t> d;
        for (auto x : v) put32(d, x);
        add(tag, LONG, static_cast<uint32_t>(v.size()), std::move(d));
    }
    void rationals(uint16_t tag, const std::vector<double>& v) {
        std::vector<uint8_t> d;
        for (auto x : v) put_rational(d, x);
        add(tag, RATIONAL, static_cast<uint32_t>(v.size()), std::move(d));
    }
    void srationals(uint16_t tag, const std::vector<double>& v) {
        std::vector<uint8_t> d;
        for (auto x : v) put_srational(d, x);
        add(tag, SRATIONAL, static_cast<uint32_t>(v.size()), std::move(d));
    }

    // Size of the directory and the values that don't fit into an entry.
    uint32_t size() const {
        // Entry count (2 bytes), 12 bytes per entry, next-directory offset (4). A single entry of
        // three SHORTs gives 2 + 12 + 4 + 6 = 24.
        uint32_t s = 2 + 12 * static_cast<uint32_t>(entries_.size()) + 4;
        // Rounds longer values up to even, 5 bytes to 6, exactly as serialize() pads them.
        for (const auto& e : entries_)
            if (e.data.size() > 4) s += static_cast<uint32_t>((e.data.size() + 1) & ~size_t{1});
        return s;
    }

    // Replaces the first LONG value of `tag` (an offset known only after layout).
    void set_long(uint16_t tag, size_t index, uint32_t v) {
        // Writes the value at position `index`; the caller keeps it below the entry's count. A tag
        // that was not added changes nothing.
        for (auto& e : entries_)
            if (e.tag == tag) set32(e.data, index * 4, v);
    }

    // Serialises the directory placed at file offset `at`.
    void serialize(uint32_t at, uint32_t next, std::vector<uint8_t>& out) const {
        std::vector<Entry> sorted = entries_;
        // TIFF requires entries in ascending tag order.
        std::sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        // File offset of the first value stored outside its entry: with `at` 8 and two entries, 8
        // + 2 + 24 + 4 = 38.
        uint32_t extra = at + 2 + 12 * static_cast<uint32_t>(sorted.size()) + 4;
        std::vector<uint8_t> values;
        put16(out, static_cast<uint16_t>(sorted.size()));
        for (const auto& e : sorted) {
            put16(out, e.tag);
            put16(out, e.type);
            put32(out, e.count);
            if (e.data.size() <= 4) {
                std::vector<uint8_t> inl = e.data;
                // Short values sit at the front of the four-byte field: a SHORT of 7 becomes 07 00
                // 00 00.
                inl.resize(4, 0);
                out.insert(out.end(), inl.begin(), inl.end());
            } else {
                // Must come before the insert below, while `values.size()` is still where this
                // value starts.
                put32(out, extra + static_cast<uint32_t>(values.size()));
                values.insert(values.end(), e.data.begin(), e.data.end());
                if (values.size() & 1) values.push_back(0);
            }
        }
        put32(out, next);
        out.insert(out.end(), values.begin(), values.end());
    }

private:
    // `count` is taken before `data` is moved in: the caller computes it first.
    void add(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> data) {
        entries_.push_back(Entry{tag, type, count, std::move(data)});
    }
    std::vector<Entry> entries_;
};

// The pool that compresses tiles: one worker per processor, made on first use.
tbb::task_arena& tile_arena() {
    // hardware_concurrency() may return 0 when the number is unknown, hence the minimum of 1.
    static tbb::task_arena arena(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    return arena;
}

// Copies one tile out of the raw image, repeating the last column and row
// into the padding so the padded edge costs almost nothing to compress.
void gather_tile(const DngContent& c, uint32_t tx, uint32_t ty, std::vector<uint16_t>& tile) {
    const uint32_t spp = c.samples_per_pixel;
    tile.resize(static_cast<size_t>(kTileSize) * kTileSize * spp);
    const uint32_t x0 = tx * kTileSize, y0 = ty * kTileSize;
    // Tile counts are rounded up from the image size, so each tile holds at least one real column
    // and row and `w - 1` and `h - 1` can't wrap.
    const uint32_t w = std::min(kTileSize, c.width - x0), h = std::min(kTileSize, c.height - y0);
    // A CFA keeps its colour phase in the padding: repeat the last full period.
    const uint32_t px = c.cfa ? c.cfa_cols : 1, py = c.cfa ? c.cfa_rows : 1;
    for (uint32_t y = 0; y < kTileSize; ++y) {
        uint32_t sy = y;
        // With h = 5 and py = 2, rows 5, 6, 7 copy rows 3, 4, 3, so odd rows stay odd. A tile
        // shorter than one period repeats its last row.
        if (sy >= h) sy = h >= py ? h - py + (y - h) % py : h - 1;
        // `row_stride` counts samples, not bytes.
        const uint16_t* src = c.raw + static_cast<ptrdiff_t>(y0 + sy) * c.row_stride + static_cast<ptrdiff_t>(x0) * spp;
        uint16_t* dst = tile.data() + static_cast<size_t>(y) * kTileSize * spp;
        std::memcpy(dst, src, static_cast<size_t>(w) * spp * sizeof(uint16_t));
        for (uint32_t x = w; x < kTileSize; ++x) {
            const uint32_t sx = w >= px ? w - px + (x - w) % px : w - 1;
            for (uint32_t s = 0; s < spp; ++s) dst[x * spp + s] = src[sx * spp + s];
        }
    }
}

// Returns the tiles in row-major order whatever order they finish in: each index owns a
// preallocated slot, so no lock is needed. With 3 across, index 7 is column 1, row 2.
std::vector<std::vector<uint8_t>> compress_tiles(const DngContent& c, uint32_t across, uint32_t down) {
    std::vector<std::vector<uint8_t>> tiles(static_cast<size_t>(across) * down);
    // execute() returns only when the loop is done, which keeps the captured references valid.
    tile_arena().execute([&] {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, tiles.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
            // One buffer per range, reused for its tiles and not shared between threads.
            std::vector<uint16_t> buf;
            for (size_t i = r.begin(); i != r.end(); ++i) {
                gather_tile(c, static_cast<uint32_t>(i % across), static_cast<uint32_t>(i / across), buf);
                util::ljpeg::Frame f;
                f.samples = buf.data();
                // A CFA tile is coded as two interleaved components of half
                // the width, so each sample is predicted from its own colour.
                if (c.cfa) {
                    f.width = kTileSize / 2;
                    f.components = 2;
                } else {
                    f.width = kTileSize;
                    f.components = c.samples_per_pixel;
                }
                f.height = kTileSize;
                // A full tile row in samples in both cases; for a CFA, two components of half the
                // width add up to the same length.
                f.row_stride = static_cast<ptrdiff_t>(kTileSize) * c.samples_per_pixel;
                util::ljpeg::encode(f, tiles[i]);
            }
        });
    });
    return tiles;
}

// Guards what the later steps assume, such as nonzero pattern sizes for the `%` in gather_tile().
util::Status check(const DngContent& c) {
    if (!c.raw || c.width == 0 || c.height == 0) return util::err("no raw image data");
    if (c.width > 65535 || c.height > 65535) return util::err("raw image too large");
    if (c.samples_per_pixel != 1 && c.samples_per_pixel != 3) return util::err("unsupported samples per pixel");
    // Also rejects negative strides. A width of 100 with 3 samples needs at least 300.
    if (c.row_stride < static_cast<ptrdiff_t>(c.width) * c.samples_per_pixel) return util::err("bad raw row stride");
    // An even column period keeps each pattern column within one of the two components that
    // compress_tiles() codes.
    if (c.cfa && (c.samples_per_pixel != 1 || c.cfa_rows == 0 || c.cfa_cols == 0 ||
                  c.cfa_pattern.size() != static_cast<size_t>(c.cfa_rows) * c.cfa_cols || c.cfa_cols > kTileSize ||
                  (c.cfa_cols & 1) != 0 || c.cfa_plane_color.empty()))
        return util::err("unsupported colour filter layout");
    // Zero sizes are tested separately, since an empty thumbnail would pass the product test as 0
    // == 0.
    if (c.thumb_rgb.size() != static_cast<size_t>(c.thumb_width) * c.thumb_height * 3 || c.thumb_width == 0 ||
        c.thumb_height == 0)
        return util::err("bad thumbnail");
    if (c.black_level.size() != static_cast<size_t>(c.black_rows) * c.black_cols * c.samples_per_pixel)
        return util::err("bad black level");
    // Top, left, bottom, right; the last two are exclusive and may equal the image size.
    const auto& a = c.active_area;
    if (a[0] >= a[2] || a[1] >= a[3] || a[2] > c.height || a[3] > c.width) return util::err("bad active area");
    return {};
}

}  // namespace

// A failed check or an oversized layout returns before the sink is touched; a failed write may
// leave a partial file.
util::Status write_dng(const DngContent& c, Sink& sink) {
    KV_TRY(check(c));
    const uint32_t across = (c.width + kTileSize - 1) / kTileSize;
    const uint32_t down = (c.height + kTileSize - 1) / kTileSize;
    const auto tiles = compress_tiles(c, across, down);

    // IFD0: the thumbnail and the file-wide tags.
    Ifd ifd0;
    ifd0.longs(254, {1});
    ifd0.longs(256, {c.thumb_width});
    ifd0.longs(257, {c.thumb_height});
    ifd0.shorts(258, {8, 8, 8});
    ifd0.shorts(259, {1});
    ifd0.shorts(262, {2});
    if (!c.make.empty()) ifd0.ascii(271, c.make);
    if (!c.model.empty()) ifd0.ascii(272, c.model);
    // Placeholder for the thumbnail offset, present now so that size() counts its entry.
    ifd0.longs(273, {0});
    ifd0.shorts(274, {c.orientation});
    ifd0.shorts(277, {3});
    // The whole thumbnail is one uncompressed strip, so rows per strip equals its height.
    ifd0.longs(278, {c.thumb_height});
    ifd0.longs(279, {static_cast<uint32_t>(c.thumb_rgb.size())});
    ifd0.shorts(284, {1});
    ifd0.ascii(305, c.software);
    ifd0.ascii(306, c.date_time);
    // Placeholder for the raw directory's offset, the link through which readers find the full
    // image.
    ifd0.longs(330, {0});
    ifd0.bytes(50706, {1, 4, 0, 0});
    ifd0.bytes(50707, {1, 1, 0, 0});
    ifd0.ascii(50708, c.unique_camera_model.empty() ? std::string("Unknown") : c.unique_camera_model);
    if (!c.color_matrix.empty()) {
        ifd0.srationals(50721, c.color_matrix);
        ifd0.shorts(50778, {c.calibration_illuminant});
    }
    if (!c.as_shot_neutral.empty()) ifd0.rationals(50728, c.as_shot_neutral);

    // The raw image.
    Ifd raw;
    raw.longs(254, {0});
    raw.longs(256, {c.width});
    raw.longs(257, {c.height});
    raw.shorts(258, std::vector<uint16_t>(c.samples_per_pixel, 16));
    raw.shorts(259, {7});
    raw.shorts(262, {static_cast<uint16_t>(c.cfa ? 32803 : 34892)});
    raw.shorts(277, {c.samples_per_pixel});
    raw.shorts(284, {1});
    raw.longs(322, {kTileSize});
    raw.longs(323, {kTileSize});
    // One slot per tile, so the offset table has its final length before any offset is known.
    raw.longs(324, std::vector<uint32_t>(tiles.size(), 0));
    {
        std::vector<uint32_t> counts;
        // True compressed lengths, without the padding byte that may follow a tile.
        for (const auto& t : tiles) counts.push_back(static_cast<uint32_t>(t.size()));
        raw.longs(325, counts);
    }
    if (c.cfa) {
        raw.shorts(33421, {c.cfa_rows, c.cfa_cols});
        raw.bytes(33422, c.cfa_pattern);
        raw.bytes(50710, c.cfa_plane_color);
        raw.shorts(50711, {1});
    }
    if (c.black_rows * c.black_cols > 1) raw.shorts(50713, {c.black_rows, c.black_cols});
    raw.longs(50714, c.black_level);
    raw.longs(50717, std::vector<uint32_t>(c.samples_per_pixel, c.white_level));
    raw.rationals(50718, {1.0, 1.0});
    raw.longs(50719, {c.crop_origin[0], c.crop_origin[1]});
    raw.longs(50720, {c.crop_size[0], c.crop_size[1]});
    raw.longs(50829, {c.active_area[0], c.active_area[1], c.active_area[2], c.active_area[3]});

    // Layout: header, IFD0, raw IFD, thumbnail, tiles (each on an even offset).
    const uint32_t at_ifd0 = 8;
    const uint32_t at_raw = at_ifd0 + ifd0.size();
    const uint32_t at_thumb = at_raw + raw.size();
    // 64 bits wide, so a sum past 4 GiB is noticed below instead of wrapping.
    uint64_t pos = at_thumb + ((c.thumb_rgb.size() + 1) & ~size_t{1});
    ifd0.set_long(273, 0, at_thumb);
    ifd0.set_long(330, 0, at_raw);
    for (size_t i = 0; i < tiles.size(); ++i) {
        // Checked before the cast, as TIFF offsets have 32 bits; the test after the loop covers
        // the end of the last tile.
        if (pos > 0xFFFFFFFFull) return util::err("DNG data exceeds 4 GiB");
        raw.set_long(324, i, static_cast<uint32_t>(pos));
        pos += (tiles[i].size() + 1) & ~size_t{1};
    }
    if (pos > 0xFFFFFFFFull) return util::err("DNG data exceeds 4 GiB");

    // Little-endian mark and the TIFF number 42; with the offset that follows, the header fills
    // the 8 bytes `at_ifd0` assumes.
    std::vector<uint8_t> head{'I', 'I', 42, 0};
    put32(head, at_ifd0);
    // Both directories end with next offset 0: the raw one hangs off tag 330, not off the chain.
    // The order here must follow the layout above.
    ifd0.serialize(at_ifd0, 0, head);
    raw.serialize(at_raw, 0, head);
    head.insert(head.end(), c.thumb_rgb.begin(), c.thumb_rgb.end());
    if (head.size() & 1) head.push_back(0);
    KV_TRY(sink.write(head.data(), head.size()));
    static const uint8_t zero = 0;
    for (const auto& t : tiles) {
        KV_TRY(sink.write(t.data(), t.size()));
        // Matches the rounding of `pos`: a tile of 101 bytes takes 102, so the next one starts at
        // its recorded offset.
        if (t.size() & 1) KV_TRY(sink.write(&zero, 1));
    }
    return {};
}

}  // namespace commands::dng
