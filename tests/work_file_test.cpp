// Work files: their names, which of them count as left behind, and that a
// failed commit leaves neither the work file nor a changed target.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/file_io.hpp"
#include "util/work_file.hpp"

namespace {

namespace fs = std::filesystem;
namespace wf = util::work_file;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(WorkFile, NamesOfOurOwn) {
    struct Case {
        std::string name;
        std::optional<std::string> target;  // nothing: not a work file
    };
    const std::vector<Case> cases = {
        {".camera_X.txt.123.0123456789abcdef.tmp", "camera_X.txt"},
        {".camera_X.txt.123.7.tmp", "camera_X.txt"},  // an earlier writer's counter
        {".b.zip.1.ab.tmp", "b.zip"},
        {".a.b.c.42.ff.tmp", "a.b.c"},
        {".x.dng.12.FF.tmp", std::nullopt},  // upper-case hex is not ours
        {".x.dng.12.0123456789abcdef0.tmp", std::nullopt},
        {".x.dng.pid.ab.tmp", std::nullopt},
        {"x.dng.12.ab.tmp", std::nullopt},
        {".12.ab.tmp", std::nullopt},
        {".notes.tmp", std::nullopt},
        {".x.dng.12.ab", std::nullopt},
        {"x.dng.Ab12Cd", std::nullopt},
    };
    for (const auto& c : cases) {
        std::string target;
        EXPECT_EQ(wf::is_work_file_name(c.name, &target), c.target.has_value()) << c.name;
        if (c.target) {
            EXPECT_EQ(target, *c.target) << c.name;
        }
    }
}

TEST(WorkFile, StaleMeansItsWriterIsGone) {
    TempDir dir;
    const std::string me = std::to_string(::getpid());
    // 999999999 is beyond any process id; process 1 always runs.
    EXPECT_TRUE(wf::is_stale(dir / ".t.999999999.ab.tmp"));
    EXPECT_FALSE(wf::is_stale(dir / ".t.1.ab.tmp"));
    // This process's own: stale unless it holds it open right now (an
    // earlier run may have had the same id).
    EXPECT_TRUE(wf::is_stale(dir / (".t." + me + ".ab.tmp")));
    auto w = wf::WorkFile::create_beside(dir / "t");
    ASSERT_TRUE(w.ok()) << w.error();
    EXPECT_FALSE(wf::is_stale(w->path()));
    EXPECT_EQ(w->path().filename().string().rfind(".t." + me + ".", 0), 0u) << w->path();
    EXPECT_TRUE(wf::remove_stale(dir.path()).empty()) << "a live work file stays";
    ASSERT_TRUE(w->commit(dir / "t", true).ok());
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"t"});
}

TEST(WorkFile, ASweepTakesOnlyLeftoversOfItsTarget) {
    TempDir dir;
    for (const char* n : {".a.999999999.01.tmp", ".a.1.01.tmp", ".b.999999999.01.tmp", "a", ".a.tmp"})
        write_file(dir / n, "x");
    EXPECT_EQ(wf::remove_stale(dir.path(), std::string("a")), std::vector<std::string>{".a.999999999.01.tmp"});
    EXPECT_EQ(wf::remove_stale(dir.path()), std::vector<std::string>{".b.999999999.01.tmp"});
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".a.1.01.tmp", ".a.tmp", "a"}));
}

TEST(WorkFile, AFailedCommitLeavesTheTargetAndNoWorkFile) {
    TempDir dir;
    fs::create_directories(dir / "target" / "inside");
    auto st = wf::replace_file(dir / "target", "new");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "Is a directory (os error 21)");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"});

    write_file(dir / "kept", "old");
    {
        auto w = wf::WorkFile::create_beside(dir / "kept");
        ASSERT_TRUE(w.ok());
        ASSERT_TRUE(util::file_io::write_all(w->fd(), "half").ok());
        // Dropped without a commit, as by a failed conversion.
    }
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"kept", "target"}));
    EXPECT_EQ(read_file(dir / "kept"), "old");

    wf::ReplaceOptions durable;
    durable.durable = true;
    ASSERT_TRUE(wf::replace_file(dir / "kept", "new", durable).ok());
    EXPECT_EQ(read_file(dir / "kept"), "new");
}

}  // namespace

namespace {

// A new file appears whole under its name and nothing else is left in the
// folder; a taken name is left as it is.
TEST(WorkFile, CreateFileMakesOnlyTheNamedFile) {
    TempDir tmp;
    const fs::path target = tmp.path() / "film_New.txt";
    const mode_t old_mask = ::umask(022);
    auto made = wf::create_file(target, "Preset Name: New\n");
    ::umask(old_mask);
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_TRUE(*made);
    EXPECT_EQ(read_file(target), "Preset Name: New\n");
    EXPECT_EQ(fs::status(target).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"film_New.txt"});

    wf::ReplaceOptions durable;
    durable.durable = true;
    auto again = wf::create_file(target, "something else\n", durable);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_FALSE(*again);
    EXPECT_EQ(read_file(target), "Preset Name: New\n");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"film_New.txt"});

    auto missing = wf::create_file(tmp.path() / "no-such-folder" / "x.txt", "x");
    EXPECT_FALSE(missing.ok());
}

}  // namespace
