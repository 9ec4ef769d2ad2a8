#include "support/slow_photo.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace testing_support {

namespace {

void put16(std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>(v >> 8);
}

void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

bool present(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

void write_many_page_tiff(const std::filesystem::path& file, int pages) {
    // Little-endian TIFF; each page: an IFD of 8 entries, then its one pixel.
    constexpr uint16_t kEntries = 8;
    constexpr uint32_t kIfdSize = 2 + kEntries * 12 + 4;
    constexpr uint32_t kPageSize = kIfdSize + 2;
    std::string s = "II";
    put16(s, 42);
    put32(s, 8);
    for (int i = 0; i < pages; ++i) {
        const uint32_t at = 8 + static_cast<uint32_t>(i) * kPageSize;
        const uint32_t pixel = at + kIfdSize;
        const uint32_t next = i + 1 < pages ? at + kPageSize : 0;
        put16(s, kEntries);
        const auto short_entry = [&s](uint16_t tag, uint16_t value) {
            put16(s, tag);
            put16(s, 3);
            put32(s, 1);
            put16(s, value);
            put16(s, 0);
        };
        const auto long_entry = [&s](uint16_t tag, uint32_t value) {
            put16(s, tag);
            put16(s, 4);
            put32(s, 1);
            put32(s, value);
        };
        short_entry(256, 1);     // width
        short_entry(257, 1);     // height
        short_entry(258, 8);     // bits per sample
        short_entry(259, 1);     // no compression
        short_entry(262, 1);     // black is zero
        long_entry(273, pixel);  // strip offset
        short_entry(278, 1);     // rows per strip
        long_entry(279, 1);      // strip byte count
        put32(s, next);
        s += '\x80';
        s += '\0';
    }
    std::ofstream out(file, std::ios::binary);
    out.write(s.data(), static_cast<std::streamsize>(s.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

bool wait_for_file(const std::filesystem::path& file, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!present(file)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool wait_for_no_file(const std::filesystem::path& file, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (present(file)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace testing_support
