// Photo fixtures for the preview tests, made on the spot: JPEG, PNG and TIFF
// files through libvips, and a minimal DNG (a TIFF with a DNG version tag)
// whose second IFD carries a JPEG thumbnail that ExifTool extracts.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/previews_image.hpp"
#include "support/temp_dir.hpp"

namespace previews_fixtures {

namespace fs = std::filesystem;

// A smooth colour image `w` x `h` saved as `kind`: "jpeg", "png", "tiff",
// "jp2" (JPEG 2000), or a format ImageMagick writes ("bmp", "psd", "miff").
inline void write_image(const fs::path& path, int w, int h, const std::string& kind, int quality = 90) {
    commands::previews::image::init();
    // The app's libvips blocks ImageMagick; the fixtures need its saver.
    vips_operation_block_set("VipsForeignSaveMagick", FALSE);
    VipsImage* xyz = nullptr;
    if (vips_xyz(&xyz, w, h, nullptr) != 0) throw std::runtime_error("vips_xyz");
    VipsImage* x = nullptr;
    VipsImage* y = nullptr;
    vips_extract_band(xyz, &x, 0, nullptr);
    vips_extract_band(xyz, &y, 1, nullptr);
    VipsImage* xs = nullptr;
    VipsImage* ys = nullptr;
    vips_linear1(x, &xs, 255.0 / w, 0, nullptr);
    vips_linear1(y, &ys, 255.0 / h, 0, nullptr);
    VipsImage* sum = nullptr;
    vips_add(xs, ys, &sum, nullptr);
    VipsImage* half = nullptr;
    vips_linear1(sum, &half, 0.5, 0, nullptr);
    VipsImage* bands[3] = {xs, ys, half};
    VipsImage* rgb = nullptr;
    vips_bandjoin(bands, &rgb, 3, nullptr);
    VipsImage* u8 = nullptr;
    vips_cast_uchar(rgb, &u8, nullptr);
    VipsImage* srgb = nullptr;
    vips_copy(u8, &srgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
    int rc = -1;
    if (kind == "jpeg") rc = vips_jpegsave(srgb, path.c_str(), "Q", quality, nullptr);
    if (kind == "png") rc = vips_pngsave(srgb, path.c_str(), nullptr);
    if (kind == "tiff") rc = vips_tiffsave(srgb, path.c_str(), nullptr);
    if (kind == "jp2") rc = vips_jp2ksave(srgb, path.c_str(), nullptr);
    if (kind == "bmp" || kind == "psd" || kind == "miff")
        rc = vips_magicksave(srgb, path.c_str(), "format", kind.c_str(), nullptr);
    for (VipsImage* i : {xyz, x, y, xs, ys, sum, half, rgb, u8, srgb}) g_object_unref(i);
    if (rc != 0) throw std::runtime_error("cannot write fixture " + path.string() + ": " + vips_error_buffer());
}

// A one-page PDF of `w` x `h` points, filled with one colour (r, g, b in 0..1).
inline void write_pdf(const fs::path& path, int w, int h, const std::string& rgb = "0.8 0.2 0.6") {
    const std::string content = rgb + " rg 0 0 " + std::to_string(w) + " " + std::to_string(h) + " re f\n";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) +
            "] /Contents 4 0 R /Resources << >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t at : offsets) {
        char line[21];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    testing_support::write_file(path, pdf);
}

// Width and height of an image file, or {0, 0} when libvips cannot read it.
inline std::pair<int, int> image_size(const fs::path& path) {
    commands::previews::image::init();
    VipsImage* img = vips_image_new_from_file(path.c_str(), nullptr);
    if (!img) {
        vips_error_clear();
        return {0, 0};
    }
    std::pair<int, int> wh{img->Xsize, img->Ysize};
    g_object_unref(img);
    return wh;
}

inline bool is_jpeg(const fs::path& path) {
    const std::string head = testing_support::read_file(path).substr(0, 3);
    return head == "\xFF\xD8\xFF";
}

namespace detail {

inline void put16(std::string& b, uint16_t v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>(v >> 8);
}
inline void put32(std::string& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}
struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
};
inline std::string ifd(std::vector<Entry> entries, uint32_t next) {
    std::string b;
    put16(b, static_cast<uint16_t>(entries.size()));
    for (const auto& e : entries) {
        put16(b, e.tag);
        put16(b, e.type);
        put32(b, e.count);
        if (e.type == 3) {
            put16(b, static_cast<uint16_t>(e.value));
            put16(b, 0);
        } else {
            put32(b, e.value);
        }
    }
    put32(b, next);
    return b;
}

}  // namespace detail

// A little-endian DNG: IFD0 holds a 16 x 16 CFA image whose strip lies past
// the end of the file (no decoder makes a picture of it, and ExifTool reads
// the file without complaint); with `thumbnail`, IFD1 carries those JPEG
// bytes as the embedded preview.
inline void write_dng(const fs::path& path, const std::string& thumbnail = "") {
    using detail::Entry;
    const uint32_t ifd0_off = 12;
    const uint32_t dng_version = 1u | (4u << 8);
    std::vector<Entry> e0 = {
        {256, 3, 1, 16},      {257, 3, 1, 16}, {258, 3, 1, 16}, {259, 3, 1, 1},   {262, 3, 1, 32803},
        {273, 4, 1, 1000000}, {277, 3, 1, 1},  {278, 3, 1, 16}, {279, 4, 1, 512}, {0xC612, 1, 4, dng_version}};
    const uint32_t ifd1_off = ifd0_off + 2 + static_cast<uint32_t>(e0.size()) * 12 + 4;
    std::string data = "II*";
    data += '\0';
    detail::put32(data, ifd0_off);
    data += std::string("\x00\x01\x02\x03", 4);
    data += detail::ifd(e0, thumbnail.empty() ? 0 : ifd1_off);
    if (!thumbnail.empty()) {
        const uint32_t jpeg_off = ifd1_off + 2 + 3 * 12 + 4;
        data += detail::ifd(
            {{259, 3, 1, 6}, {0x201, 4, 1, jpeg_off}, {0x202, 4, 1, static_cast<uint32_t>(thumbnail.size())}}, 0);
        data += thumbnail;
    }
    testing_support::write_file(path, data);
}

// A valid black PNG of `w` x `h` pixels, one bit each, made in moments
// whatever its size: the rows are all zero bytes, compressed once in
// independent blocks that repeat (a 300,000 x 300,000 one is 10.9 MB).
// Decoding it means inflating every one of its rows.
inline void write_black_png(const fs::path& path, uint32_t w, uint32_t h) {
    const uint64_t row = 1 + (uint64_t{w} + 7) / 8;  // filter byte and the bits
    const uint32_t rows_per_block = static_cast<uint32_t>(std::max<uint64_t>(1, (4u << 20) / row));
    auto deflate_zeros = [](uint64_t n) {
        z_stream z{};
        if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
        std::string zeros(static_cast<size_t>(n), '\0'), out(deflateBound(&z, static_cast<uLong>(n)) + 64, '\0');
        z.next_in = reinterpret_cast<Bytef*>(zeros.data());
        z.avail_in = static_cast<uInt>(n);
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        // A full flush ends byte-aligned and keeps nothing for what follows.
        if (deflate(&z, Z_FULL_FLUSH) != Z_OK) throw std::runtime_error("deflate");
        out.resize(out.size() - z.avail_out);
        deflateEnd(&z);
        return out;
    };
    const std::string block = deflate_zeros(row * rows_per_block);
    const std::string tail_block = h % rows_per_block ? deflate_zeros(row * (h % rows_per_block)) : std::string();
    // Adler-32 of zero bytes: s1 stays 1, s2 adds 1 per byte.
    const uint32_t adler = static_cast<uint32_t>(((row * h) % 65521) << 16) | 1u;
    std::string idat = "\x78\xda";
    for (uint32_t k = 0; k < h / rows_per_block; ++k) idat += block;
    idat += tail_block;
    idat += std::string("\x03\x00", 2);  // the final, empty block
    for (int i = 3; i >= 0; --i) idat += static_cast<char>((adler >> (8 * i)) & 0xFF);

    auto be32 = [](uint32_t v) {
        std::string b;
        for (int i = 3; i >= 0; --i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
        return b;
    };
    auto chunk = [&](const char* type, const std::string& data) {
        std::string c = be32(static_cast<uint32_t>(data.size())) + type + data;
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(c.data() + 4), static_cast<uInt>(c.size() - 4));
        return c + be32(static_cast<uint32_t>(crc));
    };
    std::string png = "\x89PNG\r\n\x1a\n";
    png += chunk("IHDR", be32(w) + be32(h) + std::string("\x01\x00\x00\x00\x00", 5));
    // In chunks of at most 1 MiB, as encoders write them.
    for (size_t at = 0; at < idat.size(); at += 1u << 20) png += chunk("IDAT", idat.substr(at, 1u << 20));
    png += chunk("IEND", "");
    testing_support::write_file(path, png);
}

// Sets a file's modification time (seconds and nanoseconds since the epoch).
inline void set_mtime(const fs::path& p, int64_t sec, int64_t nsec = 0) {
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(sec), static_cast<long>(nsec)}};
    if (::utimensat(AT_FDCWD, p.c_str(), times, 0) != 0) throw std::runtime_error("utimensat " + p.string());
}

inline struct stat stat_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) throw std::runtime_error("stat " + p.string());
    return st;
}

// An executable shell script.
inline void write_script(const fs::path& p, const std::string& body) {
    testing_support::write_file(p, "#!/bin/sh\n" + body);
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// Names of the files in a folder, sorted.
inline std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace previews_fixtures
