/*
 * Writes a many-page TIFF, polls for files to appear or go, and stops ExifTool just before its
 * rename. The page writer lays out the whole file in one string, so every offset is computed
 * before the bytes it points to exist. ExifToolHold works through this process's environment: it
 * saves the Perl variables, writes the module, then sets them, and its destructor puts them back.
 * Only children started in between are affected, so a test makes the hold first, starts ExifTool,
 * then waits on marker().
 */
#include "support/slow_photo.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace testing_support {

namespace {

// Low byte first whatever the host's byte order: 42 becomes 2A 00.
void put16(std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>(v >> 8);
}

void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

// Copies the value out, because a later setenv may invalidate getenv's pointer. Unset (nullopt)
// stays distinct from set but empty, which restore() relies on.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

// Loaded by Perl before the program itself is compiled, so every rename the
// program makes goes through it.
constexpr const char* kHoldModule = R"(package KelvraHold;
BEGIN {
    *CORE::GLOBAL::rename = sub ($$) {
        my ($old, $new) = @_;
        my $held = $ENV{KELVRA_HOLD_RENAME};
        if (defined $held && $old eq $held) {
            my $marker;
            open($marker, '>', "$held.held") && close($marker);
            sleep 3600 while 1;
        }
        return CORE::rename($old, $new);
    };
}
1;
)";

// lstat does not follow links, so a dangling symlink counts as present; a failing lstat counts as
// absent.
bool present(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

void write_many_page_tiff(const std::filesystem::path& file, int pages) {
    // Little-endian TIFF; each page: an IFD of 8 entries, then its one pixel.
    constexpr uint16_t kEntries = 8;
    // Entry count, 8 entries of 12 bytes, offset of the next IFD: 2 + 96 + 4 = 102. With the pixel
    // and its pad byte a page takes 104, so each IFD starts on an even offset, as TIFF requires.
    constexpr uint32_t kIfdSize = 2 + kEntries * 12 + 4;
    constexpr uint32_t kPageSize = kIfdSize + 2;
    std::string s = "II";
    put16(s, 42);
    put32(s, 8);
    for (int i = 0; i < pages; ++i) {
        // Page 0 has its IFD at 8, its pixel at 110 and the next IFD at 112; the last page's next
        // offset is 0, which ends the chain.
        const uint32_t at = 8 + static_cast<uint32_t>(i) * kPageSize;
        const uint32_t pixel = at + kIfdSize;
        const uint32_t next = i + 1 < pages ? at + kPageSize : 0;
        put16(s, kEntries);
        // A SHORT sits in the first two bytes of the 4-byte value field, hence the zero padding
        // after it.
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
        // Tags must ascend within an IFD, and the number of entries written here must equal
        // kEntries, or the computed offsets no longer match.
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

// The file is looked for before the clock, so even a zero limit checks once.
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

// The old values are read in the initialiser list, before any setenv. `copy` must be spelled
// exactly as ExifTool passes it to rename, since the module compares strings.
ExifToolHold::ExifToolHold(const std::filesystem::path& copy, const std::filesystem::path& dir)
    : copy_(copy), old_lib_(env("PERL5LIB")), old_opt_(env("PERL5OPT")) {
    std::filesystem::create_directories(dir);
    {
        // The module is written before the environment changes: if this throws, the destructor
        // won't run, and there is nothing to put back.
        std::ofstream out(dir / "KelvraHold.pm", std::ios::binary);
        out << kHoldModule;
        if (!out) throw std::runtime_error("cannot write " + (dir / "KelvraHold.pm").string());
    }
    ::setenv("PERL5LIB", (old_lib_ ? dir.string() + ":" + *old_lib_ : dir.string()).c_str(), 1);
    ::setenv("PERL5OPT", (old_opt_ ? *old_opt_ + " -MKelvraHold" : std::string("-MKelvraHold")).c_str(), 1);
    ::setenv("KELVRA_HOLD_RENAME", copy_.c_str(), 1);
}

ExifToolHold::~ExifToolHold() {
    restore("PERL5LIB", old_lib_);
    restore("PERL5OPT", old_opt_);
    ::unsetenv("KELVRA_HOLD_RENAME");
}

}  // namespace testing_support
