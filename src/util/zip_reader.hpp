// Reading named entries of a ZIP archive, with bounds.
//
// The central directory is scanned here (it is the archive's index: which
// names exist, their method, flags, sizes and CRC); libarchive decodes the
// data of the stored, deflate, bzip2 and zstd entries. Each entry is capped in
// size before any of it is decoded, decoding stops at the size the directory
// declares, and the decoded bytes must match the directory's CRC.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace util::zip {

inline constexpr uint64_t kEntryCap = 64ull * 1024 * 1024;

// One record of the central directory.
struct CentralEntry {
    std::string name;
    uint16_t method = 0;
    uint16_t flags = 0;
    uint32_t crc = 0;
    uint64_t compressed_size = 0;
    uint64_t size = 0;
    uint64_t local_offset = 0;
};

// Scans the central directory of an archive of `size` bytes. `pread` reads
// `len` bytes at `offset` into `out` and returns false when it cannot.
struct Directory {
    std::vector<CentralEntry> entries;
};
using ReadAt = bool (*)(void* ctx, uint64_t offset, size_t len, std::string& out);
std::variant<Directory, std::string> scan_directory(uint64_t size, ReadAt read_at, void* ctx);

// What became of one requested entry.
struct EntryRead {
    enum class State { Absent, Ok, Failed };
    State state = State::Absent;
    std::string bytes;  // Ok: the whole decoded content
    std::string error;  // Failed: why its data cannot be read
};

struct ArchiveError {
    enum class Kind { Open, Read };  // the file could not be opened / is no readable ZIP
    Kind kind;
    std::string message;
};

using EntryMap = std::map<std::string, EntryRead>;
using ReadOutcome = std::variant<ArchiveError, EntryMap>;

// Reads the entries named in `names` (each at most once: the first record of
// that name). An entry that is missing, encrypted or compressed with a method
// other than 0, 8, 12 or 93 is Absent; one whose data can't be decoded, is
// larger than `cap` or fails its CRC is Failed.
ReadOutcome read_entries(const std::filesystem::path& path, const std::vector<std::string>& names,
                         uint64_t cap = kEntryCap);
ReadOutcome read_entries_from_memory(std::string_view archive, const std::vector<std::string>& names,
                                     uint64_t cap = kEntryCap);

}  // namespace util::zip
