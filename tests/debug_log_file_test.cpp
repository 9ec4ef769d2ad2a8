// The run's log file kept open across entries: every entry still lands under
// the log's name after the file or its folder was removed, rotated, replaced
// or emptied, after "Clear" in the diagnostics, and from several threads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/debug.hpp"
#include "commands/debug_settings.hpp"
#include "support/fake_service.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using commands::debug::DebugLogger;
using commands::debug::LogFile;
using testing_support::read_file;
using testing_support::lines_of;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

// One row of the table below. The last two members have defaults, so a row that moves nothing
// stops after the expected text, and the test then skips the check of a moved file.
struct Between {
    const char* what;
    // Done to the log (in `dir`, at `file`) between the two entries.
    std::function<void(const fs::path& dir, const fs::path& file)> act;
    // The file under the log's name afterwards.
    std::string expected;
    // What the first file holds where it was moved to, when it was.
    const char* moved_to = nullptr;
    std::string moved_text = {};
};

// Each case gets a folder and a log of its own, since several of them destroy or move the folder.
// "emptied from outside" keeps the same inode: the second entry has to start at offset 0, as a
// write at the old offset 6 would leave six zero bytes in front of it.
TEST(DebugLogFile, EveryEntryLandsUnderTheNameWhateverHappenedToTheFile) {
    const std::vector<Between> cases = {
        {"nothing", [](const fs::path&, const fs::path&) {}, "first\nsecond\n"},
        {"removed", [](const fs::path&, const fs::path& f) { fs::remove(f); }, "second\n"},
        {"rotated", [](const fs::path& d, const fs::path& f) { fs::rename(f, d / "old.log"); }, "second\n", "old.log",
         "first\n"},
        {"emptied from outside", [](const fs::path&, const fs::path& f) { fs::resize_file(f, 0); }, "second\n"},
        {"replaced",
         [](const fs::path&, const fs::path& f) {
             // Written beside the log and renamed over it, so the name leads to another inode
             // while a descriptor opened earlier still refers to the old one. The expected
             // "other\nsecond\n" also means that the log must append to the file it finds there
             // and not empty it.
             write_file(f.string() + ".new", "other\n");
             fs::rename(f.string() + ".new", f);
         },
         "other\nsecond\n"},
        {"folder removed", [](const fs::path& d, const fs::path&) { fs::remove_all(d); }, "second\n"},
        {"folder moved", [](const fs::path& d, const fs::path&) { fs::rename(d, d.string() + ".moved"); }, "second\n",
         "../Logs.moved/run.log", "first\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const fs::path dir = tmp.path() / "Logs";
        fs::create_directories(dir);
        const fs::path file = dir / "run.log";
        auto log = LogFile::create(file);
        ASSERT_TRUE(log) << log.error();
        ASSERT_TRUE(log->append("first\n"));
        c.act(dir, file);
        auto st = log->append("second\n");
        ASSERT_TRUE(st) << st.error();
        EXPECT_EQ(read_file(file), c.expected);
        if (c.moved_to) {
            // For "folder moved" this path climbs out of Logs through "..", which resolves only
            // because the second append has made Logs again.
            EXPECT_EQ(read_file(dir / c.moved_to), c.moved_text);
        }
    }
}

// How many of this process's descriptors are open on `file` (by device and
// inode, so a renamed file still counts under its old identity).
int descriptors_on(const fs::path& file) {
    struct stat want {};
    // A missing file also gives 0, so a 0 proves a closed descriptor only where the file is known
    // to exist.
    if (::stat(file.c_str(), &want) != 0) return 0;
    int n = 0;
    // Linux only. stat follows each entry to the open file itself, whatever that file is called by
    // now. The descriptor this listing uses is on a directory and so never matches a log file.
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        struct stat st {};
        if (::stat(e.path().c_str(), &st) == 0 && st.st_dev == want.st_dev && st.st_ino == want.st_ino) ++n;
    }
    return n;
}

TEST(DebugLogFile, OneDescriptorHeldAcrossEntriesAndLetGoWhenTheFileIsRotated) {
    TempDir tmp;
    const fs::path file = tmp.path() / "run.log";
    const fs::path rotated = tmp.path() / "run.log.1";
    {
        auto log = LogFile::create(file);
        ASSERT_TRUE(log) << log.error();
        for (int i = 0; i < 50; ++i) ASSERT_TRUE(log->append("entry\n"));
        EXPECT_EQ(descriptors_on(file), 1);
        fs::rename(file, rotated);
        // The log is not told of the rename, so the counts are taken after one more entry: by then
        // the old file must be closed and a new one open under the name.
        ASSERT_TRUE(log->append("after\n"));
        EXPECT_EQ(descriptors_on(rotated), 0) << "the rotated file is still held";
        EXPECT_EQ(descriptors_on(file), 1);
    }
    EXPECT_EQ(descriptors_on(file), 0) << "the log's end closes its file";
}

TEST(DebugLogFile, CreateEmptiesAnEarlierFileAndTruncateKeepsAppending) {
    TempDir tmp;
    const fs::path file = tmp.path() / "run.log";
    write_file(file, "left over\n");
    auto log = LogFile::create(file);
    ASSERT_TRUE(log) << log.error();
    EXPECT_EQ(read_file(file), "");
    ASSERT_TRUE(log->append("one\n"));
    // The next entry has to land at the start of the emptied file: written at the old offset 4, it
    // would follow four zero bytes and the comparison with "two\n" would fail.
    ASSERT_TRUE(log->truncate());
    EXPECT_EQ(read_file(file), "");
    ASSERT_TRUE(log->append("two\n"));
    EXPECT_EQ(read_file(file), "two\n");
    // Emptying a file that was removed makes it again.
    fs::remove(file);
    ASSERT_TRUE(log->truncate());
    ASSERT_TRUE(log->append("three\n"));
    EXPECT_EQ(read_file(file), "three\n");
}

TEST(DebugLogFile, AFolderThatCannotBeMadeAgainFailsAndTheNextEntryRecovers) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "Logs";
    fs::create_directories(dir);
    auto log = LogFile::create(dir / "run.log");
    ASSERT_TRUE(log) << log.error();
    fs::remove_all(dir);
    // A plain file at the folder's path makes creating the folder fail for every user, root
    // included, which taking away permissions would not.
    write_file(dir, "a file where the folder was\n");
    EXPECT_FALSE(log->append("lost\n"));
    // Only the obstacle goes; the folder is left for the next append to make. The final text is
    // "kept\n" alone, so the refused entry is dropped and not written later.
    fs::remove(dir);
    ASSERT_TRUE(log->append("kept\n"));
    EXPECT_EQ(read_file(dir / "run.log"), "kept\n");
}

TEST(DebugLogFile, ClearInTheDiagnosticsThenRemovalLosesNoLaterEntry) {
    TempDir home;
    // Has to be set before create(), because the log's path is built from HOME.
    ScopedEnv home_env("HOME", home.path().string());
    auto made = DebugLogger::create();
    ASSERT_TRUE(made) << made.error();
    const DebugLogger& log = *made;
    const fs::path file = log.path();
    EXPECT_EQ(file.parent_path(), home.path() / "Kelvra" / "Logs");
    const fs::path earlier = file.parent_path() / "kelvra-helper-20240101_000000.log";
    write_file(earlier, "an earlier run\n");

    log.write_log("INFO", "before the clear");
    auto cleared = commands::debug::clear_logs(log, "Logs cleared");
    ASSERT_TRUE(cleared) << cleared.error();
    EXPECT_FALSE(fs::exists(earlier));
    log.write_log("INFO", "after the clear");
    auto after_clear = lines_of(read_file(file));
    // Two lines, not three: the entry from before the clear is gone, and the text handed to
    // clear_logs is the first entry of the emptied file.
    ASSERT_EQ(after_clear.size(), 2u) << read_file(file);
    EXPECT_NE(after_clear[0].find("] [INFO] Logs cleared"), std::string::npos);
    EXPECT_NE(after_clear[1].find("] [INFO] after the clear"), std::string::npos);

    fs::remove(file);
    log.write_log("PERF", "after the removal (5ms)");
    log.log_error("and an error");
    const auto after_removal = lines_of(read_file(file));
    // The results of these two calls are not looked at, so a lost entry would show only in this
    // count.
    ASSERT_EQ(after_removal.size(), 2u) << read_file(file);
    EXPECT_NE(after_removal[0].find("] [PERF] after the removal (5ms)"), std::string::npos);
    EXPECT_NE(after_removal[1].find("] [ERROR] and an error"), std::string::npos);
}

TEST(DebugLogFile, EntriesFromManyThreadsStayWholeAcrossARotation) {
    TempDir tmp;
    const fs::path file = tmp.path() / "run.log";
    const fs::path rotated = tmp.path() / "run.log.1";
    auto made = LogFile::create(file);
    ASSERT_TRUE(made) << made.error();
    const LogFile& log = *made;
    constexpr int kThreads = 6;
    constexpr int kEach = 400;
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, &finished, t] {
            for (int i = 0; i < kEach; ++i) {
                // Long enough that a torn or interleaved write would show.
                const std::string line = "thread " + std::to_string(t) + " entry " + std::to_string(i) + " " +
                                         std::string(200, static_cast<char>('a' + t)) + "\n";
                // EXPECT and not ASSERT: an ASSERT would leave the lambda before the counter goes
                // up, and the wait below could then go on for ever if the file stayed small.
                EXPECT_TRUE(log.append(line));
            }
            ++finished;
        });
    }
    // Rotated while the threads write: every entry is in one of the two files.
    while (fs::file_size(file) < 20'000 && finished < kThreads) std::this_thread::yield();
    // By now the file holds at least 20,000 bytes, roughly 92 of the 2,400 entries at about 218
    // bytes each, or every thread is done.
    fs::rename(file, rotated);
    for (auto& th : threads) th.join();

    std::multiset<std::string> seen;
    for (const auto& f : {rotated, file}) {
        // No file is under the log's name if the last entry was written before the rename.
        if (!fs::exists(f)) continue;
        for (auto& l : lines_of(read_file(f))) seen.insert(l);
    }
    // Multisets, so an entry written twice fails the comparison just as a lost one does, and a
    // torn line matches nothing expected.
    std::multiset<std::string> expected;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i)
            expected.insert("thread " + std::to_string(t) + " entry " + std::to_string(i) + " " +
                            std::string(200, static_cast<char>('a' + t)));
    EXPECT_EQ(seen.size(), expected.size());
    EXPECT_TRUE(seen == expected);
}

}  // namespace
