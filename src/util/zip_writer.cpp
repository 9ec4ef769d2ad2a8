/*
 * Writes a ZIP archive without ZIP64 from front to back, handing every byte to a sink and never
 * seeking back. Each entry goes out as a local header followed by its data, while a record of it
 * is kept in memory; finish turns those records into the central directory and the end record.
 * offset_ counts the bytes the sink has accepted and supplies the positions the directory needs.
 * Entries must all be added before finish, without which the archive has no index.
 */
#include "util/zip_writer.hpp"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <ctime>

#include "util/os_error.hpp"

namespace util::zip {

namespace {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
// Made by Unix (3), ZIP 2.0; 2.0 is also what deflate needs to extract.
constexpr uint16_t kMadeBy = (3 << 8) | 20;
constexpr uint16_t kNeeded = 20;
// S_IFREG | 0644 in the high half: the Unix mode of a made-on-Unix entry.
constexpr uint32_t kUnixFile0644 = (0100644u) << 16;
constexpr uint64_t kMax32 = 0xFFFFFFFFu;

// Low byte first, as ZIP stores its numbers: 0x4b50 goes out as 50 4b.
void put16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

// Packs a UTC time into the two 16-bit fields of a ZIP header, clamping years the format cannot
// hold.
DosStamp dos_stamp_utc(std::chrono::system_clock::time_point t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    const int year = tm.tm_year + 1900;
    // The earliest date there is: year 0 for 1980, month 1, day 1.
    if (year < 1980) return DosStamp{0, static_cast<uint16_t>((1 << 5) | 1)};
    // The year has 7 bits, so the last one is 1980 + 127 = 2107.
    if (year > 2107)
        return DosStamp{static_cast<uint16_t>((23 << 11) | (59 << 5) | 29),
                        static_cast<uint16_t>((127 << 9) | (12 << 5) | 31)};
    DosStamp s;
    // Seconds are kept in steps of two: 13:45:31 becomes 13 * 2048 + 45 * 32 + 15 = 28079, which
    // reads back as 13:45:30.
    s.time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    // tm_mon counts from 0 but the field from 1: 15 March 2024 becomes 44 * 512 + 3 * 32 + 15 =
    // 22639.
    s.date = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    return s;
}

Result<std::string> deflate_raw(std::string_view data) {
    z_stream zs{};
    // Negative window bits: a raw stream, as ZIP stores it (no zlib header).
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return err("cannot start the deflate stream");
    std::string out;
    // deflateBound gives the largest possible output, so a single deflate call with Z_FINISH can
    // complete the stream.
    out.resize(deflateBound(&zs, static_cast<uLong>(data.size())));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    // The cast relies on the input fitting a uInt; add checks the size before it calls.
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    const size_t produced = zs.total_out;
    deflateEnd(&zs);
    // Any code but Z_STREAM_END means the stream was not completed, so its bytes are not returned.
    if (rc != Z_STREAM_END) return err("deflate failed (" + std::to_string(rc) + ")");
    out.resize(produced);
    return out;
}

Status ZipWriter::add(std::string_view name, std::string_view data) {
    if (data.size() > kMax32) return err("entry too large for a ZIP archive without ZIP64");
    auto packed = deflate_raw(data);
    if (!packed) return std::move(packed).take_error();
    // ZIP wants the checksum of the plain data, not of the packed bytes.
    const uint32_t crc = static_cast<uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    return add_encoded(name, kDeflate, *packed, crc, data.size());
}

// Takes data that is already compressed. crc and size describe the plain content and are written
// as given, without being compared with encoded.
Status ZipWriter::add_encoded(std::string_view name, uint16_t method, std::string_view encoded, uint32_t crc,
                              uint64_t size, uint16_t flags) {
    if (finished_) return err("archive already finished");
    if (name.size() > 0xFFFF) return err("entry name too long");
    // Tested before the casts to 32 bits below and before anything reaches the sink, so a refused
    // entry leaves the archive as it was.
    if (encoded.size() > kMax32 || size > kMax32 || offset_ > kMax32)
        return err("entry too large for a ZIP archive without ZIP64");
    Central c{std::string(name),
              method,
              flags,
              crc,
              static_cast<uint32_t>(encoded.size()),
              static_cast<uint32_t>(size),
              static_cast<uint32_t>(offset_)};
    std::string head;
    // 30 bytes is the fixed part of a local header.
    head.reserve(30 + name.size());
    put32(head, kLocalSig);
    put16(head, kNeeded);
    put16(head, flags);
    put16(head, method);
    put16(head, stamp_.time);
    put16(head, stamp_.date);
    put32(head, crc);
    put32(head, c.csize);
    put32(head, c.usize);
    put16(head, static_cast<uint16_t>(name.size()));
    put16(head, 0);  // no extra field
    head.append(name);
    KV_TRY(sink_(head));
    KV_TRY(sink_(encoded));
    offset_ += head.size() + encoded.size();
    // Recorded only once both writes have succeeded, so the directory never lists an entry the
    // sink refused.
    entries_.push_back(std::move(c));
    return {};
}

Status ZipWriter::finish() {
    // A second call does nothing, so the directory is not written twice.
    if (finished_) return {};
    // The end record has 16 bits for the number of entries and 32 for the directory's offset.
    if (entries_.size() > 0xFFFF || offset_ > kMax32) return err("too many entries for a ZIP archive without ZIP64");
    std::string dir;
    for (const Central& c : entries_) {
        put32(dir, kCentralSig);
        put16(dir, kMadeBy);
        put16(dir, kNeeded);
        put16(dir, c.flags);
        put16(dir, c.method);
        put16(dir, stamp_.time);
        put16(dir, stamp_.date);
        put32(dir, c.crc);
        put32(dir, c.csize);
        put32(dir, c.usize);
        put16(dir, static_cast<uint16_t>(c.name.size()));
        put16(dir, 0);  // extra
        put16(dir, 0);  // comment
        put16(dir, 0);  // disk
        put16(dir, 0);  // internal attributes
        put32(dir, kUnixFile0644);
        put32(dir, c.offset);
        dir.append(c.name);
    }
    if (offset_ + dir.size() > kMax32) return err("archive too large for ZIP without ZIP64");
    std::string end;
    put32(end, kEndSig);
    put16(end, 0);
    put16(end, 0);
    // Written twice: the entries on this disk and those in total, which are equal in a single-file
    // archive.
    put16(end, static_cast<uint16_t>(entries_.size()));
    put16(end, static_cast<uint16_t>(entries_.size()));
    put32(end, static_cast<uint32_t>(dir.size()));
    // offset_ still marks the end of the last entry, which is where the directory begins; it moves
    // on only after the write below.
    put32(end, static_cast<uint32_t>(offset_));
    put16(end, 0);  // no comment
    KV_TRY(sink_(dir + end));
    offset_ += dir.size() + end.size();
    finished_ = true;
    return {};
}

// The sink holds the descriptor's number without owning it: the caller keeps it open while the
// sink is in use and closes it afterwards.
ZipWriter::Sink fd_sink(int fd) {
    return [fd](std::string_view bytes) -> Status {
        size_t off = 0;
        while (off < bytes.size()) {
            // write may take fewer bytes than offered, so the loop goes on from where it stopped.
            const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
            if (n < 0) {
                if (errno == EINTR) continue;
                return err(os_error_text(errno));
            }
            off += static_cast<size_t>(n);
        }
        return {};
    };
}

}  // namespace util::zip
