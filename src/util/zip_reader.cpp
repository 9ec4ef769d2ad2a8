/*
 * Extracts chosen entries from a ZIP archive, held in a file or in memory, through one shared
 * routine. Each public reader supplies a ReadAt callback for the directory scan and a function
 * that opens the same bytes in libarchive. read_with scans the directory first, settles from it
 * which names are worth decoding, and only then lets libarchive walk the archive. decode checks
 * each result against the directory record. Trouble with the archive as a whole is returned as an
 * ArchiveError, while trouble with one entry is kept in its EntryRead.
 */
#include "util/zip_reader.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>

#include "util/os_error.hpp"

namespace util::zip {

namespace {

// Signatures as little-endian numbers: 0x06054b50 stands in the file as the bytes 50 4b 05 06,
// which begin with "PK".
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr uint32_t kZip64EndSig = 0x06064b50;
constexpr uint32_t kCentralSig = 0x02014b50;
// The fixed part of the end record. The comment after it has a 16-bit length, which gives
// kMaxComment.
constexpr size_t kEndSize = 22;
constexpr size_t kMaxComment = 0xFFFF;
// The directory of a backup holds a handful of records; this only stops a
// forged size from asking for gigabytes.
constexpr uint64_t kDirectoryCap = 64ull * 1024 * 1024;

// The bytes pass through uint8_t because a signed char of 0xFF would otherwise extend to -1 and
// spoil the upper bits. No bounds are checked: the caller must know that at + 1 is inside b.
uint16_t get16(std::string_view b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}
uint32_t get32(std::string_view b, size_t at) {
    return static_cast<uint32_t>(get16(b, at)) | (static_cast<uint32_t>(get16(b, at + 2)) << 16);
}
uint64_t get64(std::string_view b, size_t at) {
    return static_cast<uint64_t>(get32(b, at)) | (static_cast<uint64_t>(get32(b, at + 4)) << 32);
}

// ZIP method numbers: 0 is stored, 8 deflate, 12 bzip2 and 93 zstd.
bool supported_method(uint16_t m) {
    return m == 0 || m == 8 || m == 12 || m == 93;
}

// Where the directory is, from the end record (or its ZIP64 form).
struct DirectoryPlace {
    // Counted from the start of the archive.
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t count = 0;
};

// Searches the tail for the end record, takes the directory's place from it or from the ZIP64
// record it leads to, and checks that the place lies before those records.
std::variant<DirectoryPlace, std::string> find_directory(uint64_t size, ReadAt read_at, void* ctx) {
    if (size < kEndSize) return std::string("not a ZIP archive: too short for an end of central directory record");
    // At most 22 + 65535 = 65557 bytes, the farthest from the end that an end record can begin.
    const uint64_t tail_len = std::min<uint64_t>(size, kEndSize + kMaxComment);
    std::string tail;
    if (!read_at(ctx, size - tail_len, static_cast<size_t>(tail_len), tail))
        return std::string("cannot read the end of the file");
    // The end record is the last signature whose comment reaches exactly to
    // the end of the file, or failing that the last signature at all.
    size_t found = std::string::npos;
    // Serves archives with stray bytes after the end record, where no comment length fits exactly.
    size_t loose = std::string::npos;
    // Runs backwards from the last position where a whole record fits: a 100-byte tail is searched
    // from 78 down to 0. The size check above guarantees at least 22 bytes, so the start does not
    // wrap.
    for (size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
        if (get32(tail, i) != kEndSig) continue;
        if (loose == std::string::npos) loose = i;
        // The comment length is at offset 20. In a 32-byte tail, a record at 0 with a 10-byte
        // comment fits, as 0 + 22 + 10 = 32; a signature that merely occurs within a comment
        // normally does not.
        if (i + kEndSize + get16(tail, i + 20) == tail.size()) {
            found = i;
            break;
        }
    }
    if (found == std::string::npos) found = loose;
    if (found == std::string::npos) return std::string("not a ZIP archive: no end of central directory record");
    // Turns the index in the tail into an offset in the archive.
    const uint64_t end_pos = size - tail_len + found;
    std::string_view rec(tail.data() + found, kEndSize);
    // The number of this disk and of the disk where the directory starts; both are 0 in a
    // single-file archive.
    if (get16(rec, 4) != 0 || get16(rec, 6) != 0) return std::string("multi-part ZIP archives are not supported");
    DirectoryPlace p{get32(rec, 16), get32(rec, 12), get16(rec, 10)};
    uint64_t dir_end_limit = end_pos;
    // A field with all bits set says the real value is in the ZIP64 record. Without a locator the
    // values are kept as they stand, since 65535 entries is also a valid plain count.
    if (p.count == 0xFFFF || p.size == 0xFFFFFFFF || p.offset == 0xFFFFFFFF) {
        std::string loc;
        // The locator is 20 bytes long and sits directly before the end record; its offset 8 holds
        // the position of the ZIP64 record.
        if (end_pos >= 20 && read_at(ctx, end_pos - 20, 20, loc) && get32(loc, 0) == kZip64LocatorSig) {
            const uint64_t z_end = get64(loc, 8);
            std::string z;
            if (z_end > end_pos - 20 || !read_at(ctx, z_end, 56, z) || get32(z, 0) != kZip64EndSig)
                return std::string("damaged ZIP64 end of central directory record");
            p.count = get64(z, 32);
            p.size = get64(z, 40);
            p.offset = get64(z, 48);
            // The directory now has to end before the ZIP64 record, which comes earlier than the
            // plain one.
            dir_end_limit = z_end;
        }
    }
    if (p.size > kDirectoryCap) return std::string("central directory is too large");
    // Written as a subtraction because offset + size could wrap around with 64-bit values; the
    // first test keeps the difference from going below zero.
    if (p.offset > dir_end_limit || p.size > dir_end_limit - p.offset)
        return std::string("damaged ZIP archive: the central directory lies outside the file");
    return p;
}

}  // namespace

std::variant<Directory, std::string> scan_directory(uint64_t size, ReadAt read_at, void* ctx) {
    auto place = find_directory(size, read_at, ctx);
    if (auto* e = std::get_if<std::string>(&place)) return *e;
    const DirectoryPlace p = std::get<DirectoryPlace>(place);
    std::string dir;
    if (!read_at(ctx, p.offset, static_cast<size_t>(p.size), dir))
        return std::string("cannot read the central directory");
    Directory out;
    size_t at = 0;
    // The count is only a claim, but each round consumes at least 46 bytes of dir or returns an
    // error, so a huge count cannot keep the loop going.
    for (uint64_t i = 0; i < p.count; ++i) {
        if (dir.size() - at < 46 || get32(dir, at) != kCentralSig)
            return std::string("damaged ZIP archive: truncated central directory");
        CentralEntry e;
        e.flags = get16(dir, at + 8);
        e.method = get16(dir, at + 10);
        e.crc = get32(dir, at + 16);
        e.compressed_size = get32(dir, at + 20);
        e.size = get32(dir, at + 24);
        const size_t name_len = get16(dir, at + 28);
        const size_t extra_len = get16(dir, at + 30);
        const size_t comment_len = get16(dir, at + 32);
        e.local_offset = get32(dir, at + 42);
        // The three lengths are 16-bit, so their sum cannot overflow, and the test above ensures
        // the 46 bytes subtracted here exist.
        if (dir.size() - at - 46 < name_len + extra_len + comment_len)
            return std::string("damaged ZIP archive: truncated central directory");
        e.name.assign(dir, at + 46, name_len);
        // ZIP64 sizes live in the extra field, in this order, each only when
        // its 32-bit field is saturated.
        std::string_view extra(dir.data() + at + 46 + name_len, extra_len);
        // Each extra field is a 2-byte id, a 2-byte length and that many bytes of data.
        for (size_t x = 0; x + 4 <= extra.size();) {
            const uint16_t id = get16(extra, x);
            const size_t len = get16(extra, x + 2);
            // A field longer than what remains ends the walk; the entry keeps the values read so
            // far.
            if (extra.size() - x - 4 < len) break;
            if (id == 0x0001) {
                std::string_view f = extra.substr(x + 4, len);
                size_t k = 0;
                // k advances only for a saturated value. With size and local_offset saturated but
                // compressed_size not, size comes from byte 0 and local_offset from byte 8. If the
                // field is too short, the value stays 0xFFFFFFFF.
                auto take = [&](uint64_t& v) {
                    if (v != 0xFFFFFFFF) return;
                    if (k + 8 <= f.size()) {
                        v = get64(f, k);
                        k += 8;
                    }
                };
                take(e.size);
                take(e.compressed_size);
                take(e.local_offset);
            }
            x += 4 + len;
        }
        at += 46 + name_len + extra_len + comment_len;
        out.entries.push_back(std::move(e));
    }
    return out;
}

namespace {

struct FileCtx {
    int fd;
};
// pread leaves the descriptor's position alone, so the scan does not disturb libarchive, which
// reads the same descriptor.
bool file_read_at(void* ctx, uint64_t offset, size_t len, std::string& out) {
    const int fd = static_cast<FileCtx*>(ctx)->fd;
    out.resize(len);
    size_t done = 0;
    while (done < len) {
        const ssize_t n = ::pread(fd, out.data() + done, len - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ends before the requested range does; a short read counts as a
        // failure, not as a shorter result.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

struct MemCtx {
    std::string_view data;
};
bool mem_read_at(void* ctx, uint64_t offset, size_t len, std::string& out) {
    const std::string_view d = static_cast<MemCtx*>(ctx)->data;
    // The offset is tested first so that the subtraction cannot wrap.
    if (offset > d.size() || len > d.size() - offset) return false;
    out.assign(d.substr(static_cast<size_t>(offset), len));
    return true;
}

struct ArchiveHandle {
    archive* a = archive_read_new();
    ~ArchiveHandle() {
        if (a) archive_read_free(a);
    }
};

// libarchive may have no text for the failure, in which case the fallback is used.
std::string archive_message(archive* a, const char* fallback) {
    const char* m = archive_error_string(a);
    std::string out = m ? m : "";
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out.empty() ? std::string(fallback) : out;
}

// Decodes one entry through libarchive, bounded by the directory's size.
EntryRead decode(archive* a, const CentralEntry& c) {
    EntryRead r;
    r.state = EntryRead::State::Failed;
    std::string data;
    // read_with has already held c.size against the cap, so this reservation is bounded by it.
    data.reserve(static_cast<size_t>(c.size));
    char buf[64 * 1024];
    for (;;) {
        const la_ssize_t n = archive_read_data(a, buf, sizeof buf);
        if (n < 0) {
            r.error = archive_message(a, "cannot decode the entry's data");
            return r;
        }
        if (n == 0) break;
        // data never grows past c.size, so the difference cannot wrap. With 100000 bytes declared,
        // a first block of 65536 leaves 34464, and a larger second block is refused before it is
        // appended.
        if (static_cast<uint64_t>(n) > c.size - data.size()) {
            r.error = fmt::format("the entry holds more data than its declared size of {} bytes", c.size);
            return r;
        }
        data.append(buf, static_cast<size_t>(n));
    }
    if (data.size() != c.size) {
        r.error = fmt::format("the entry holds {} bytes instead of its declared size of {} bytes", data.size(), c.size);
        return r;
    }
    // crc32_z takes a size_t length, where crc32 takes only a uInt.
    const uint32_t crc = static_cast<uint32_t>(
        crc32_z(crc32_z(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), data.size()));
    if (crc != c.crc) {
        r.error = fmt::format("checksum mismatch (CRC-32 is {:08x}, expected {:08x})", crc, c.crc);
        return r;
    }
    r.state = EntryRead::State::Ok;
    r.bytes = std::move(data);
    return r;
}

template <class OpenFn>
ReadOutcome read_with(uint64_t size, ReadAt read_at, void* ctx, OpenFn open_archive,
                      const std::vector<std::string>& names, uint64_t cap) {
    auto scanned = scan_directory(size, read_at, ctx);
    if (auto* e = std::get_if<std::string>(&scanned)) return ArchiveError{ArchiveError::Kind::Read, *e};
    const Directory& dir = std::get<Directory>(scanned);

    EntryMap out;
    // Requested names that the directory lists in a form we read, with the
    // directory record they stand for.
    std::map<std::string, const CentralEntry*> pending;
    for (const std::string& name : names) {
        // Creates the result in its default state, Absent, so every requested name appears in the
        // map whatever happens later.
        EntryRead& r = out[name];
        const CentralEntry* c = nullptr;
        for (const CentralEntry& e : dir.entries) {
            if (e.name == name) {
                c = &e;
                break;
            }
        }
        // Bit 0 of the flags marks an encrypted entry.
        if (!c || (c->flags & 1) != 0 || !supported_method(c->method)) continue;  // absent
        if (c->size > cap) {
            r.state = EntryRead::State::Failed;
            r.error = fmt::format("the entry's size of {} bytes exceeds the limit of {} bytes", c->size, cap);
            continue;
        }
        // The pointer refers into dir.entries, which is not changed again. A name requested twice
        // is pending once.
        pending.emplace(name, c);
    }
    // With nothing left to decode, libarchive is not started at all.
    if (pending.empty()) return out;

    ArchiveHandle h;
    if (!h.a) return ArchiveError{ArchiveError::Kind::Read, "out of memory"};
    archive_read_support_format_zip_seekable(h.a);
    if (open_archive(h.a) != ARCHIVE_OK)
        return ArchiveError{ArchiveError::Kind::Read, archive_message(h.a, "not a ZIP archive")};
    archive_entry* entry = nullptr;
    for (;;) {
        const int rc = archive_read_next_header(h.a, &entry);
        if (rc == ARCHIVE_EOF) break;
        // libarchive's codes fall as matters get worse: ARCHIVE_WARN is -20, ARCHIVE_FAILED -25
        // and ARCHIVE_FATAL -30. After a mere warning the entry is still usable.
        if (rc < ARCHIVE_WARN) {
            // The index lists these entries but their headers can't be read.
            const std::string why = archive_message(h.a, "damaged ZIP archive");
            for (auto& [name, c] : pending) {
                out[name].state = EntryRead::State::Failed;
                out[name].error = why;
            }
            pending.clear();
            break;
        }
        const char* p = archive_entry_pathname(entry);
        if (!p) continue;
        auto it = pending.find(p);
        if (it == pending.end()) continue;
        if (archive_entry_is_encrypted(entry)) {
            pending.erase(it);
            continue;
        }
        out[it->first] = decode(h.a, *it->second);
        // Erased after its key was used for the result; a later entry of the same name is then
        // passed over, and the walk stops once no name is waiting.
        pending.erase(it);
        if (pending.empty()) break;
    }
    // Whatever the decoder never reached stays absent.
    return out;
}

}  // namespace

ReadOutcome read_entries(const std::filesystem::path& path, const std::vector<std::string>& names, uint64_t cap) {
    // O_NONBLOCK keeps open from waiting for a writer when the path is a FIFO; the file type is
    // checked just below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return ArchiveError{ArchiveError::Kind::Open, os_error_text(errno)};
    // Closes the descriptor on every return path, which archive_read_free does not do for one
    // passed to archive_read_open_fd.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return ArchiveError{ArchiveError::Kind::Open, os_error_text(errno)};
    if (S_ISDIR(st.st_mode)) return ArchiveError{ArchiveError::Kind::Open, os_error_text(EISDIR)};
    if (!S_ISREG(st.st_mode)) return ArchiveError{ArchiveError::Kind::Read, "not a regular file"};
    FileCtx ctx{fd};
    return read_with(
        static_cast<uint64_t>(st.st_size), file_read_at, &ctx,
        [&](archive* a) {
            // libarchive reads from the current position, so it is set to the start; a failure
            // surfaces as an ArchiveError from read_with.
            if (::lseek(fd, 0, SEEK_SET) != 0) return ARCHIVE_FATAL;
            return archive_read_open_fd(a, fd, 64 * 1024);
        },
        names, cap);
}

// The scan and libarchive both read data in place, so it must stay valid during the call; the
// returned bytes are copies.
ReadOutcome read_entries_from_memory(std::string_view data, const std::vector<std::string>& names, uint64_t cap) {
    MemCtx ctx{data};
    return read_with(
        data.size(), mem_read_at, &ctx,
        [&](archive* a) { return archive_read_open_memory(a, data.data(), data.size()); }, names, cap);
}

}  // namespace util::zip
