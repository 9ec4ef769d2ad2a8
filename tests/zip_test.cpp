// The ZIP writer checked with the real unzip/zipinfo tools, and the bounded
// reader on archives of every supported method, made here from data that the
// real bzip2 and zstd tools compress.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "support/temp_dir.hpp"
#include "support/tools.hpp"
#include "util/zip_reader.hpp"
#include "util/zip_writer.hpp"

namespace {

namespace fs = std::filesystem;
namespace zip = util::zip;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::tool_output;
using testing_support::crc_of;
using testing_support::write_file;

// An archive in memory through the writer.
class Builder {
public:
    // The sink captures this and appends to bytes_, so a copied or moved Builder would still write
    // into the old object. Use it as a temporary chained up to bytes(), or keep it in place.
    explicit Builder(zip::DosStamp stamp = {})
        : w_(stamp, [this](std::string_view b) -> util::Status {
              bytes_.append(b);
              return {};
          }) {}
    Builder& add(const std::string& name, const std::string& data) {
        EXPECT_TRUE(w_.add(name, data).ok());
        return *this;
    }
    // Takes data that is already compressed. The CRC and size are worked out from the plain text,
    // so the entry's header is truthful whatever the method.
    Builder& encoded(const std::string& name, uint16_t method, const std::string& enc, const std::string& plain,
                     uint16_t flags = 0) {
        EXPECT_TRUE(w_.add_encoded(name, method, enc, crc_of(plain), plain.size(), flags).ok());
        return *this;
    }
    // Here the caller states the CRC and size and nothing compares them with the data, which is
    // how the entries with false headers are made.
    Builder& raw(const std::string& name, uint16_t method, const std::string& enc, uint32_t crc, uint64_t size) {
        EXPECT_TRUE(w_.add_encoded(name, method, enc, crc, size).ok());
        return *this;
    }
    // Finishing writes the directory at the end of the archive, so call this once and last. The
    // bytes are returned as a copy and outlive a temporary Builder.
    std::string bytes() {
        EXPECT_TRUE(w_.finish().ok());
        return bytes_;
    }

private:
    // Declared before w_, so the string exists before the writer that feeds it and is destroyed
    // after it.
    std::string bytes_;
    zip::ZipWriter w_;
};

// Compresses `data` with a real command-line tool ({"bzip2", "-c"}, {"zstd", "-q", "-c"}).
std::string compress_with(const TempDir& dir, std::vector<std::string> tool, const std::string& data) {
    // The same file name is used for every call and overwritten. That is fine because the tool has
    // finished before its output is returned.
    const fs::path in = dir / "plain.bin";
    write_file(in, data);
    tool.push_back(in.string());
    return tool_output(tool);
}

// For archives whose index must be readable; single entries may still be absent or failed. On an
// archive error the map is empty, so a later at() throws and the test can't pass by accident.
zip::EntryMap read_ok(const std::string& archive, const std::vector<std::string>& names,
                      uint64_t cap = zip::kEntryCap) {
    auto r = zip::read_entries_from_memory(archive, names, cap);
    if (auto* e = std::get_if<zip::ArchiveError>(&r)) {
        ADD_FAILURE() << "archive error: " << e->message;
        return {};
    }
    return std::get<zip::EntryMap>(r);
}

TEST(ZipWriter, ListsInOrderWithDeflateUnixModeAndOneUtcStamp) {
    TempDir dir;
    const fs::path file = dir / "out.zip";
    // 2024-05-01 10:20:31 UTC: the DOS form keeps even seconds, so 10:20:30.
    const auto t = std::chrono::system_clock::from_time_t(1714558831);
    const zip::DosStamp stamp = zip::dos_stamp_utc(t);
    // The test opens and closes the descriptor itself. It is closed only after finish(), once the
    // directory is written and the tools can read the file.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    zip::ZipWriter w(stamp, zip::fd_sink(fd));
    ASSERT_TRUE(w.add("presets/cameras.json", "[]").ok());
    ASSERT_TRUE(w.add("config/custom_config.json", std::string(5000, 'x')).ok());
    ASSERT_TRUE(w.add("manifest.json", "{\n  \"format\": \"kelvra-backup\"\n}").ok());
    ASSERT_TRUE(w.finish().ok());
    ::close(fd);

    const std::string list = tool_output({"unzip", "-l", file.string()});
    const auto a = list.find("presets/cameras.json");
    const auto b = list.find("config/custom_config.json");
    const auto c = list.find("manifest.json");
    ASSERT_NE(a, std::string::npos) << list;
    ASSERT_NE(b, std::string::npos) << list;
    ASSERT_NE(c, std::string::npos) << list;
    // unzip lists entries in the order of the archive's directory, so rising positions in its
    // output mean the order of the add() calls was kept.
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_NE(list.find("3 files"), std::string::npos) << list;

    // zipinfo -T prints the stamp as yyyymmdd.hhmmss as stored, whatever TZ says.
    const std::string info = tool_output({"env", "TZ=Asia/Tokyo", "zipinfo", "-T", file.string()});
    size_t lines = 0;
    // Each entry's line begins with its permissions, so every match is one entry. Stepping pos by
    // one moves past the match just handled.
    for (size_t pos = 0; (pos = info.find("-rw-r--r--", pos)) != std::string::npos; ++pos) {
        const auto eol = info.find('\n', pos);
        const std::string line = info.substr(pos, eol - pos);
        // "unx" marks an entry made on Unix, without which the mode bits would not count as Unix
        // permissions; "defN" is deflate at the normal level.
        EXPECT_NE(line.find(" unx "), std::string::npos) << line;
        EXPECT_NE(line.find(" defN "), std::string::npos) << line;
        EXPECT_NE(line.find("20240501.102030"), std::string::npos) << line;
        ++lines;
    }
    // Without this count the loop would pass when no line matched at all.
    EXPECT_EQ(lines, 3u) << info;
    EXPECT_NE(tool_output({"unzip", "-t", file.string()}).find("No errors detected"), std::string::npos);
    EXPECT_EQ(tool_output({"unzip", "-p", file.string(), "config/custom_config.json"}), std::string(5000, 'x'));
}

TEST(ZipWriter, DosStampIsUtcWhateverTheLocalZone) {
    const char* old = std::getenv("TZ");
    // Copied at once, because the pointer from getenv may no longer be valid after setenv.
    const std::string saved = old ? old : "";
    ::setenv("TZ", "America/New_York", 1);
    ::tzset();
    // New York is four hours behind UTC on this date, so a local conversion would give 06:20.
    const zip::DosStamp s = zip::dos_stamp_utc(std::chrono::system_clock::from_time_t(1714558831));
    // The zone belongs to the whole process, so it is put back, or removed if it was not set,
    // before anything else runs.
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    // The DOS time packs hours, minutes and half seconds: 31 / 2 gives 15, so the value is 20480 +
    // 640 + 15 = 21135.
    EXPECT_EQ(s.time, (10 << 11) | (20 << 5) | 15);
    // The year is counted from 1980, so 2024 is 44 and the date is 22528 + 160 + 1 = 22689.
    EXPECT_EQ(s.date, ((2024 - 1980) << 9) | (5 << 5) | 1);
    // Before 1980 there is no DOS date: the first one stands in.
    const zip::DosStamp early = zip::dos_stamp_utc(std::chrono::system_clock::from_time_t(0));
    // Year 0, month 1, day 1, which is 1 January 1980 at midnight.
    EXPECT_EQ(early.date, (1 << 5) | 1);
    EXPECT_EQ(early.time, 0);
}

TEST(ZipReader, ReadsStoredDeflateBzip2AndZstdEntries) {
    TempDir dir;
    std::string plain;
    for (int i = 0; i < 200; ++i) plain += "{\"name\": \"Kodak Portra " + std::to_string(i) + "\"},\n";
    const std::string bz = compress_with(dir, {"bzip2", "-c"}, plain);
    const std::string zst = compress_with(dir, {"zstd", "-q", "-c"}, plain);
    // bzip2 streams begin with these three letters, so a tool that failed or printed something
    // else is caught here and not blamed on the reader.
    ASSERT_EQ(bz.substr(0, 3), "BZh");
    ASSERT_FALSE(zst.empty());
    // 12 and 93 are the ZIP method numbers for bzip2 and zstd. All four entries hold the same
    // text, so one expected value serves for each method.
    const std::string archive = Builder()
                                    .encoded("stored", zip::kStored, plain, plain)
                                    .add("deflate", plain)
                                    .encoded("bzip2", 12, bz, plain)
                                    .encoded("zstd", 93, zst, plain)
                                    .bytes();
    const auto got = read_ok(archive, {"stored", "deflate", "bzip2", "zstd"});
    for (const char* name : {"stored", "deflate", "bzip2", "zstd"}) {
        ASSERT_EQ(got.at(name).state, zip::EntryRead::State::Ok) << name << ": " << got.at(name).error;
        EXPECT_EQ(got.at(name).bytes, plain) << name;
    }
    // The same archive on disk reads the same.
    write_file(dir / "all.zip", archive);
    auto from_file = zip::read_entries(dir / "all.zip", {"zstd"});
    ASSERT_TRUE(std::holds_alternative<zip::EntryMap>(from_file));
    EXPECT_EQ(std::get<zip::EntryMap>(from_file).at("zstd").bytes, plain);
}

TEST(ZipReader, ReadsBzip2ArchiveMadeByTheZipTool) {
    TempDir dir;
    const std::string plain(10000, 'k');
    write_file(dir / "src" / "films.json", plain);
    // Run from inside "src", so the entry is named plain "films.json" with no folder, while the
    // archive lands one level up.
    tool_output({"zip", "-q", "-Z", "bzip2", "../tool.zip", "films.json"}, dir / "src");
    // Makes sure the tool really used bzip2; with another method the test would pass without
    // trying that decoder.
    ASSERT_NE(tool_output({"zipinfo", (dir / "tool.zip").string()}).find("bzp2"), std::string::npos);
    auto r = zip::read_entries(dir / "tool.zip", {"films.json"});
    ASSERT_TRUE(std::holds_alternative<zip::EntryMap>(r));
    const auto& e = std::get<zip::EntryMap>(r).at("films.json");
    ASSERT_EQ(e.state, zip::EntryRead::State::Ok) << e.error;
    EXPECT_EQ(e.bytes, plain);
}

TEST(ZipReader, UnknownMethodEncryptedAndMissingEntriesAreAbsent) {
    // The contents of the unsupported entries needn't be valid, since they are to be passed over
    // and not decoded. Bit 0 of the flags marks an entry as encrypted.
    const std::string archive = Builder()
                                    .encoded("lzma", 14, "not really lzma", "x")
                                    .encoded("xz", 95, "not really xz", "x")
                                    .encoded("secret", zip::kStored, "abc", "abc", /*encrypted*/ 1)
                                    .add("plain", "abc")
                                    .bytes();
    // "nothing" was not added to the archive. Each requested name still gets an entry in the
    // result, so at() below finds it in the Absent state.
    const auto got = read_ok(archive, {"lzma", "xz", "secret", "nothing", "plain"});
    for (const char* name : {"lzma", "xz", "secret", "nothing"})
        EXPECT_EQ(got.at(name).state, zip::EntryRead::State::Absent) << name;
    EXPECT_EQ(got.at("plain").state, zip::EntryRead::State::Ok);
}

TEST(ZipReader, BadEntriesFailWithTheirCause) {
    const std::string plain(3000, 'a');
    auto deflated = util::zip::deflate_raw(plain);
    ASSERT_TRUE(deflated.ok());
    struct Case {
        const char* what;
        std::string archive;
        uint64_t cap;
        // Text the error must contain. An empty one matches any message, so for that case the
        // separate check that the error isn't empty does the work.
        const char* expect;
    };
    // Each archive has one entry "e" with a single thing wrong. The plain text is 3000 bytes, so a
    // cap of 2999 is the closest one that must refuse it.
    const Case cases[] = {
        {"wrong CRC", Builder().raw("e", 8, *deflated, crc_of(plain) ^ 1, plain.size()).bytes(), zip::kEntryCap, "CRC"},
        {"stored with wrong CRC", Builder().raw("e", 0, plain, 0x12345678, plain.size()).bytes(), zip::kEntryCap,
         "CRC"},
        {"over the cap", Builder().add("e", plain).bytes(), 2999, "exceeds the limit of 2999 bytes"},
        // Declares 100 bytes but inflates to 3000: decoding stops at the declared size.
        {"more than declared", Builder().raw("e", 8, *deflated, crc_of(plain), 100).bytes(), zip::kEntryCap, "size"},
        {"less than declared", Builder().raw("e", 8, *deflated, crc_of(plain), 5000).bytes(), zip::kEntryCap, "size"},
        {"corrupt deflate data", Builder().raw("e", 8, std::string(50, '\xff'), 0, 10).bytes(), zip::kEntryCap, ""},
    };
    for (const Case& c : cases) {
        // A bad entry is not a bad archive: the read as a whole succeeds and the fault is reported
        // on the entry.
        const auto got = read_ok(c.archive, {"e"}, c.cap);
        ASSERT_EQ(got.count("e"), 1u) << c.what;
        EXPECT_EQ(got.at("e").state, zip::EntryRead::State::Failed) << c.what;
        EXPECT_NE(got.at("e").error.find(c.expect), std::string::npos) << c.what << ": " << got.at("e").error;
        EXPECT_FALSE(got.at("e").error.empty()) << c.what;
        EXPECT_NE(got.at("e").error.back(), '\n') << c.what;
    }
}

TEST(ZipReader, GarbageTruncatedAndMissingFilesAreArchiveErrors) {
    TempDir dir;
    const std::string good = Builder().add("manifest.json", std::string(2000, 'm')).add("b", "b").bytes();
    struct Case {
        const char* what;
        std::string bytes;
    };
    // An end record without a comment is 22 bytes, so cutting 30 removes it and the last 8 bytes
    // of the directory. The last case keeps only that record, which then points to a directory
    // that isn't there.
    const Case cases[] = {
        {"empty", ""},
        {"text", "this is not an archive at all, just some words in a file"},
        {"cut in the directory", good.substr(0, good.size() - 30)},
        {"cut in half", good.substr(0, good.size() / 2)},
        {"end record only", good.substr(good.size() - 22)},
    };
    for (const Case& c : cases) {
        auto r = zip::read_entries_from_memory(c.bytes, {"manifest.json"});
        if (auto* e = std::get_if<zip::ArchiveError>(&r)) {
            EXPECT_EQ(e->kind, zip::ArchiveError::Kind::Read) << c.what;
            EXPECT_FALSE(e->message.empty()) << c.what;
        } else {
            // A damaged archive may still have a readable index; its entry must not read as good data.
            const auto& m = std::get<zip::EntryMap>(r).at("manifest.json");
            EXPECT_NE(m.state, zip::EntryRead::State::Ok) << c.what;
        }
    }
    auto missing = zip::read_entries(dir / "nope.zip", {"a"});
    ASSERT_TRUE(std::holds_alternative<zip::ArchiveError>(missing));
    EXPECT_EQ(std::get<zip::ArchiveError>(missing).kind, zip::ArchiveError::Kind::Open);
    EXPECT_EQ(std::get<zip::ArchiveError>(missing).message, "No such file or directory (os error 2)");
    auto folder = zip::read_entries(dir.path(), {"a"});
    ASSERT_TRUE(std::holds_alternative<zip::ArchiveError>(folder));
    // A folder is refused as a failure to open, like a missing file, and not as a damaged archive.
    EXPECT_EQ(std::get<zip::ArchiveError>(folder).kind, zip::ArchiveError::Kind::Open);
}

TEST(ZipReader, LeavesNoFileDescriptorOpen) {
    TempDir dir;
    write_file(dir / "a.zip", Builder().add("x", "y").bytes());
    auto count_fds = [] {
        size_t n = 0;
        // The iterator has a descriptor of its own open while it counts. It is included in both
        // counts, so it cancels out.
        for (auto& e : fs::directory_iterator("/proc/self/fd")) (void)e, ++n;
        return n;
    };
    const size_t before = count_fds();
    // Repeated so that a leak adds up: one descriptor lost per read would raise the count by 20.
    for (int i = 0; i < 20; ++i) (void)zip::read_entries(dir / "a.zip", {"x"});
    EXPECT_EQ(count_fds(), before);
}

}  // namespace
