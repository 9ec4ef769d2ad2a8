// A small ZIP writer on zlib: local headers, entry data, central directory and
// end record; no comment, no encryption, no directory entries, no ZIP64.
//
// Every entry is a regular file made on Unix with the permission bits 0644 and
// the one DOS time stamp given at construction (UTC: a DOS stamp has no zone,
// so writing local time would shift it on every machine that reads it).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace util::zip {

// A DOS date and time pair as ZIP headers store them.
struct DosStamp {
    uint16_t time = 0;  // hours << 11 | minutes << 5 | seconds / 2
    uint16_t date = 0;  // (year - 1980) << 9 | month << 5 | day
};

// The UTC calendar time of `t` in DOS form; years before 1980 give 1980-01-01
// and years after 2107 give 2107-12-31 23:59:58, the ends of the range.
DosStamp dos_stamp_utc(std::chrono::system_clock::time_point t);

inline constexpr uint16_t kStored = 0;
inline constexpr uint16_t kDeflate = 8;

// Compresses `data` as a raw deflate stream at zlib's default level.
Result<std::string> deflate_raw(std::string_view data);

class ZipWriter {
public:
    // Bytes go to `sink` as soon as an entry is complete; a sink that fails
    // makes the call that fed it fail with the sink's text.
    using Sink = std::function<Status(std::string_view bytes)>;

    ZipWriter(DosStamp stamp, Sink sink) : stamp_(stamp), sink_(std::move(sink)) {}

    // Deflates `data` and writes it as the entry `name`.
    Status add(std::string_view name, std::string_view data);

    // Writes an entry whose data is already encoded with `method`; `crc` and
    // `size` describe the decoded bytes. `flags` is the general-purpose bit
    // field. Lets archives of other methods be made from data compressed
    // elsewhere.
    Status add_encoded(std::string_view name, uint16_t method, std::string_view encoded, uint32_t crc, uint64_t size,
                       uint16_t flags = 0);

    // Writes the central directory and the end record.
    Status finish();

    uint64_t bytes_written() const { return offset_; }

private:
    struct Central {
        std::string name;
        uint16_t method;
        uint16_t flags;
        uint32_t crc;
        uint32_t csize;
        uint32_t usize;
        uint32_t offset;
    };
    DosStamp stamp_;
    Sink sink_;
    std::vector<Central> entries_;
    uint64_t offset_ = 0;
    bool finished_ = false;
};

// A sink that writes to an open file descriptor, retrying short writes.
ZipWriter::Sink fd_sink(int fd);

}  // namespace util::zip
