// The command line a person types: --help and --version answer on standard
// output without a display; a manifest that can't be read is named on
// standard error at start-up.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/bridge.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::run_bridge;
using testing_support::TempDir;

// Counts overlapping matches too, since each search restarts one character after the last match:
// "aa" is found twice in "aaa".
size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Each case starts the bridge with its own arguments and checks three things: it still ends with
// status 0, the complaint appears once or not at all, and the path reaches the page even when it
// can't be read.
TEST(CommandLine, UnreadableManifestIsNamedOnStandardError) {
    TempDir dir;
    const fs::path good = dir / "manifest.json";
    // The temporary stream closes at the end of this statement, so the content is on disk before a
    // bridge is started.
    std::ofstream(good) << "{}";
    const fs::path folder = dir / "a-folder.json";
    fs::create_directory(folder);
    const std::string missing = (dir / "missing.json").string();
    struct Case {
        std::vector<std::string> args;
        std::string expected;  // the stderr line, or "" for none
    };
    std::vector<Case> cases = {
        {{"-m", missing}, "Cannot read the manifest file " + missing + ": No such file or directory\n"},
        {{"--manifest", folder.string()}, "Cannot read the manifest file " + folder.string() + ": Is a directory\n"},
        {{"-m", ""}, "Cannot read the manifest file : No such file or directory\n"},
        {{"-m", good.string()}, ""},
        {{}, ""},
    };
    // Permission bits don't stop root, so as root this case would see no error and fail.
    if (::geteuid() != 0) {  // root reads any file
        const fs::path locked = dir / "locked.json";
        std::ofstream(locked) << "{}";
        // Taken away only after the content is written, because opening the file for writing needs
        // the permission too.
        fs::permissions(locked, fs::perms::none);
        cases.push_back({{"-m", locked.string()},
                         "Cannot read the manifest file " + locked.string() + ": Permission denied\n"});
    }
    for (const auto& c : cases) {
        TempDir home;
        auto r = run_bridge(home.path(), c.args, {{"KELVRA_MANIFEST", "\x01unset"}}, "");
        // In each case with arguments the path comes last, so back() gives it; on an empty list
        // back() is undefined, hence the check.
        const std::string label = c.args.empty() ? "(no manifest)" : c.args.back();
        ASSERT_EQ(r.status, 0) << label << "\n" << r.err;
        // A count, not just a search, so that a complaint printed twice fails as well.
        EXPECT_EQ(count_of(r.err, "Cannot read the manifest file"), c.expected.empty() ? 0u : 1u) << label << r.err;
        if (!c.expected.empty()) {
            EXPECT_NE(r.err.find(c.expected), std::string::npos) << label << "\n" << r.err;
        }
        // Start-up goes on as before: the page still hears of the path.
        if (!c.args.empty()) {
            // The newline pins the end of the path, so a longer path that merely starts the same
            // doesn't match.
            EXPECT_NE(r.out.find("Manifest path set: " + c.args.back() + "\n"), std::string::npos) << r.out;
        }
    }
}

#ifdef KELVRA_APP_PATH
// The app with no display and a fresh HOME.
util::process::Output run_app(const fs::path& home, const std::vector<std::string>& args) {
    // env takes its -u options first, then the HOME assignment, then the program; whatever is
    // appended after that goes to the app itself.
    std::vector<std::string> argv = {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                     "HOME=" + home.string(), KELVRA_APP_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = util::process::run(argv);
    // A run that gives no output at all throws, which fails the test; an exit status other than 0
    // is returned for the caller to judge.
    if (!r) throw std::runtime_error(r.error());
    return *r;
}

TEST(CommandLine, HelpAndVersionNeedNoDisplay) {
    struct Case {
        std::vector<std::string> args;
        bool help;
    };
    // The flag under test is last in each list, also behind another option, so an earlier argument
    // must not keep it from being answered.
    const std::vector<Case> cases = {
        {{"--help"}, true},       {{"-h"}, true},
        {{"-m", "/a.json", "--help"}, true},
        {{"--version"}, false},   {{"--automation", "--version"}, false},
    };
    for (const auto& c : cases) {
        TempDir home;
        const auto r = run_app(home.path(), c.args);
        const std::string label = c.args.back();
        EXPECT_EQ(r.status, 0) << label << "\n" << r.err;
        EXPECT_EQ(r.err, "") << label;
        if (c.help) {
            // rfind from position 0 can only match at the very start, so nothing may be printed
            // before the usage line.
            EXPECT_EQ(r.out.rfind("Usage: kelvra-helper ", 0), 0u) << r.out;
            for (const char* word : {"--manifest", "--version", "KELVRA_MANIFEST", "KELVRA_OUTPUT", "KELVRA_API_BASE",
                                     "KELVRA_CPAN_API", "KELVRA_SIPS", "KELVRA_RESOURCE_DIR",
                                     "KELVRA_HARDWARE_ACCELERATION",
                                     "~/Library/Application Support/Kelvra", "~/Kelvra/Logs"})
                EXPECT_NE(r.out.find(word), std::string::npos) << word;
        } else {
            EXPECT_EQ(r.out, "kelvra-helper 0.1.0\n");
        }
        // Nothing was started: no data folder, no log.
        EXPECT_TRUE(fs::is_empty(home.path())) << label;
    }
}

// The word after -m is taken as its value even when it looks like an option, so no help is printed
// and start-up goes on until it fails for want of a display.
TEST(CommandLine, HelpAsTheManifestValueIsAPath) {
    TempDir home;
    const auto r = run_app(home.path(), {"-m", "--help"});
    EXPECT_NE(r.out.find("Manifest path set: --help\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Usage:"), std::string::npos) << r.out;
    EXPECT_NE(r.status, 0) << "there is no display to open the window on";
}
#endif

}  // namespace
