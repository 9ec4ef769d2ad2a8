// Start-up through the real bridge executable: the manifest path, the two
// start-up failures, the debug log and its commands, exit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "commands/debug.hpp"
#include "support/bridge.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::Bridge;
using testing_support::run_bridge;
using testing_support::TempDir;
using testing_support::lines_of;

// Tells make_env in the bridge support code to remove a variable rather than set it, since an
// empty string is a value under test. The same literal is compared there, so both must change
// together.
const std::string kUnset = "\x01unset";
const std::string kNoPathLine =
    "No manifest path provided via CLI args - cleared KELVRA_MANIFEST env var to prevent stale data";

// Picks the payloads of one kind of event out of mixed output, in the order they were printed.
// Plain log lines are skipped by their first character, and parsing without exceptions turns a
// broken JSON line into a value that is no object, which is skipped as well.
std::vector<nlohmann::json> events_named(const std::string& out, const std::string& name) {
    std::vector<nlohmann::json> found;
    for (const auto& l : lines_of(out)) {
        if (l.empty() || l[0] != '{') continue;
        auto j = nlohmann::json::parse(l, nullptr, false);
        if (j.is_object() && j.value("event", "") == name) found.push_back(j["payload"]);
    }
    return found;
}

// Starts a fresh bridge with its own home for each case and gives it no input, so it goes through
// start-up, meets the end of its input and exits with 0. The printed lines and the event must then
// agree on the path.
TEST(Startup, ManifestPathFromArgumentsAndEnvironment) {
    struct Case {
        std::vector<std::string> args;
        std::string env;                   // KELVRA_MANIFEST, or kUnset
        std::optional<std::string> path;  // expected
    };
    // The first flag wins and takes whatever follows it, even another flag: "-m --manifest /p"
    // gives "--manifest". A flag with nothing after it falls back to the environment, so
    // "--manifest" alone with /x.json set gives /x.json. An empty string from either source still
    // counts as a path, and flags are matched with their letter case.
    const std::vector<Case> cases = {
        {{"-m", "/a/b.json"}, kUnset, "/a/b.json"},
        {{"--manifest", "/a/b.json"}, "/old.json", "/a/b.json"},
        {{"--manifest"}, "/x.json", "/x.json"},
        {{"-m", "--manifest", "/p"}, kUnset, "--manifest"},
        {{"--manifest", "/first", "-m", "/second"}, kUnset, "/first"},
        {{"-m", ""}, kUnset, ""},
        {{}, "", ""},
        {{}, "/env.json", "/env.json"},
        {{}, kUnset, std::nullopt},
        {{"-x", "-m"}, kUnset, std::nullopt},
        {{"-M", "/a.json", "--Manifest", "/b.json"}, kUnset, std::nullopt},
        {{}, "/bad-\xff.json", std::nullopt},  // not valid text: as if unset
    };
    for (const auto& c : cases) {
        TempDir home;
        auto r = run_bridge(home.path(), c.args, {{"KELVRA_MANIFEST", c.env}}, "");
        std::string label;
        for (const auto& a : c.args) label += "[" + a + "] ";
        label += "env=" + c.env;
        ASSERT_EQ(r.status, 0) << label << "\n" << r.err;
        const auto out = lines_of(r.out);
        const auto events = events_named(r.out, "manifest-path");
        // Tests whether a path is expected at all, not whether it is empty: the cases with "" must
        // still send exactly one event, with an empty payload.
        if (c.path) {
            EXPECT_NE(std::find(out.begin(), out.end(), "Manifest path set: " + *c.path), out.end()) << label;
            EXPECT_NE(std::find(out.begin(), out.end(), "Emitting manifest-path event to frontend: " + *c.path),
                      out.end())
                << label;
            ASSERT_EQ(events.size(), 1u) << label;
            EXPECT_EQ(events[0], nlohmann::json(*c.path)) << label;
        } else {
            EXPECT_NE(std::find(out.begin(), out.end(), kNoPathLine), out.end()) << label;
            EXPECT_NE(std::find(out.begin(), out.end(), "No manifest path to emit to frontend"), out.end()) << label;
            EXPECT_TRUE(events.empty()) << label;
        }
    }
}

TEST(Startup, StorageFailureEndsWithStatus101) {
    TempDir dir;
    testing_support::write_file(dir / "not-a-folder", "x");
    // A file where a folder must go: fails for root too.
    // No input: the bridge ends before it would read any.
    auto r = run_bridge(dir / "not-a-folder" / "home", {"-m", "/a.json"}, {}, "");
    EXPECT_EQ(r.status, 101);
    // rfind with position 0 can match only at the start, so this is a prefix test: the failure
    // must be the first thing on standard error.
    EXPECT_EQ(r.err.rfind("Failed to initialize storage: ", 0), 0u) << r.err;
    EXPECT_TRUE(events_named(r.out, "manifest-path").empty()) << "the set-up step never ran";
}

TEST(Startup, LoggerFailureEndsWithStatus101) {
    TempDir home;
    // The log folder is Kelvra/Logs under the home, so a plain file named Kelvra blocks it. The
    // data folder lies under Library instead, so storage is set up without trouble and the logger
    // is the step that fails.
    testing_support::write_file(home / "Kelvra", "a file where the log folder's parent belongs");
    auto r = run_bridge(home.path(), {"-m", "/a.json"}, {}, "");
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.err.rfind("Failed to initialize debug logger: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("(os error "), std::string::npos) << r.err;
    EXPECT_TRUE(events_named(r.out, "manifest-path").empty());
    // The data folder was created before the log failed.
    EXPECT_TRUE(std::filesystem::is_directory(home / "Library/Application Support/Kelvra/presets"));
}

// Sends every debug command to one running bridge, lets it exit, then compares the log file with
// the entries the calls should have made and checks the echoes on both output streams.
TEST(Startup, DebugLogFileAndCommands) {
    TempDir home;
    Bridge b(home.path());
    auto path = b.call("get_debug_log_path");
    ASSERT_TRUE(path.ok) << path.error();
    const std::filesystem::path log = path.value.get<std::string>();
    EXPECT_EQ(log.parent_path(), home / "Kelvra" / "Logs");
    EXPECT_TRUE(std::regex_match(log.filename().string(), std::regex(R"(kelvra-helper-\d{8}_\d{6}\.log)")));

    struct Call {
        const char* cmd;
        nlohmann::json args;
        const char* level;
        const char* message;
    };
    // A warning is written at level INFO with "[WARNING]" in its text. Durations below 1000 ms
    // stay in milliseconds, except that 0 prints as "0ns"; from 1000 on they turn into seconds
    // without trailing zeros, so 1000 gives "1s" and 61005 gives "61.005s", with no minutes.
    const std::vector<Call> calls = {
        // Control characters are written out: a message is one line, whatever it holds.
        {"debug_log", {{"message", "plain\nsecond line"}}, "DEBUG", "plain\\nsecond line"},
        {"debug_log_info",
         {{"component", "Photos"}, {"info", "opened /r/a\n[2026-12-17 20:00:00.000] [ERROR] FORGED LINE\n.jpg"}},
         "INFO",
         "[Photos] opened /r/a\\n[2026-12-17 20:00:00.000] [ERROR] FORGED LINE\\n.jpg"},
        {"debug_log_info", {{"component", "Manifest"}, {"info", "loaded"}}, "INFO", "[Manifest] loaded"},
        {"debug_log_warning", {{"warning", "Low disk"}}, "INFO", "[WARNING] Low disk"},
        {"debug_log_error", {{"component", "Apply"}, {"error", "boom"}}, "ERROR", "[Apply] boom"},
        {"debug_log_error", {{"component", "Apply"}, {"error", "x\r\n[ERROR] forged"}}, "ERROR", "[Apply] x\\r\\n[ERROR] forged"},
        {"debug_log_performance", {{"operation", "Render"}, {"durationMs", 0}}, "PERF", "Render (0ns)"},
        {"debug_log_performance", {{"operation", "Render"}, {"durationMs", 999}}, "PERF", "Render (999ms)"},
        {"debug_log_performance", {{"operation", "Render"}, {"durationMs", 1000}}, "PERF", "Render (1s)"},
        {"debug_log_performance", {{"operation", "Render"}, {"durationMs", 1234}}, "PERF", "Render (1.234s)"},
        {"debug_log_performance", {{"operation", "Render"}, {"durationMs", 61005}}, "PERF", "Render (61.005s)"},
    };
    for (const auto& c : calls) {
        auto r = b.call(c.cmd, c.args);
        ASSERT_TRUE(r.ok) << c.cmd << ": " << r.error();
        EXPECT_TRUE(r.value.is_null()) << c.cmd;
    }
    // A fractional duration is rejected while the arguments are read, so it must leave no entry;
    // the entry count further down would show one.
    auto frac = b.call("debug_log_performance", {{"operation", "Render"}, {"durationMs", 12.5}});
    ASSERT_FALSE(frac.ok);
    EXPECT_EQ(frac.error().rfind("invalid args `durationMs` for command `debug_log_performance`: ", 0), 0u)
        << frac.error();
    // One process keeps one log file: the time in its name is not taken anew for each call.
    auto again = b.call("get_debug_log_path");
    EXPECT_EQ(again.value, path.value);
    // The bridge must have exited before the file and the captured output are examined; only then
    // are both complete.
    ASSERT_EQ(b.finish(), 0);

    const auto text = testing_support::read_file(log);
    const auto lines = lines_of(text);
    // Stops the test here if the header is short, because the next checks index the first four
    // lines directly.
    ASSERT_GE(lines.size(), 4u) << text;
    EXPECT_EQ(lines[0], "=== Kelvra Lightroom Plugin Debug Log ===");
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(Started: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << lines[1];
    EXPECT_EQ(lines[2], std::string(48, '='));
    EXPECT_EQ(lines[3], "");
    // Entries in call order, each "[%Y-%m-%d %H:%M:%S.mmm] [LEVEL] msg".
    std::string expected_body;
    // Leaves the time stamps out, as they differ from run to run; the loop below strips them from
    // the real lines before the two texts are compared.
    for (const auto& c : calls) expected_body += std::string("[") + c.level + "] " + c.message + "\n";
    std::string body;
    const std::regex stamp(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )");
    size_t entries = 0;
    for (size_t i = 4; i < lines.size(); ++i) {
        // The start-up pruning thread logs on its own schedule.
        if (lines[i].find("] [INFO] [Previews] ") != std::string::npos) continue;
        std::smatch m;
        // A raw line break in a message would show up here. The forged text carries a valid stamp
        // and would count as one entry too many, while the ".jpg" after it has none and would be
        // reported as no entry.
        if (std::regex_search(lines[i], m, stamp)) {
            ++entries;
            body += lines[i].substr(m.length()) + "\n";
        } else {
            ADD_FAILURE() << "a line that is no entry: " << lines[i];
        }
    }
    EXPECT_EQ(entries, calls.size());
    EXPECT_EQ(body, expected_body);
    // Every entry is echoed on standard output; errors once more on standard error.
    EXPECT_NE(b.stdout_text().find("] [INFO] [Manifest] loaded\n"), std::string::npos);
    EXPECT_NE(b.stdout_text().find("] [PERF] Render (1.234s)\n"), std::string::npos);
    EXPECT_NE(b.stderr_text().find("[ERROR] [Apply] boom\n"), std::string::npos) << b.stderr_text();
    // Warnings are logged as INFO, so they must not reach standard error.
    EXPECT_EQ(b.stderr_text().find("Low disk"), std::string::npos);
    EXPECT_NE(b.stderr_text().find("[ERROR] [Apply] x\\r\\n[ERROR] forged\n"), std::string::npos) << b.stderr_text();
    // The forged text may appear inside an entry, but never at the start of a line.
    EXPECT_EQ(b.stdout_text().find("\n[2026-12-17 20:00:00.000] [ERROR] FORGED LINE"), std::string::npos);
}

// A HOME that is set but empty: the data folder and the debug log both go
// under the working folder, as one rule has it for both; a run that empties
// HOME to keep away from the user's catalogue reaches neither of the
// account's folders.
TEST(Startup, AnEmptyHomeKeepsTheDataAndLogFoldersTogether) {
    TempDir home, cwd;
    const std::filesystem::path old_cwd = std::filesystem::current_path();
    // The child takes over the working folder at the moment it is spawned, so the test process
    // moves there just for the constructor and goes back straight after. Leaving it changed would
    // affect later tests, and the temporary folder is about to be removed.
    std::filesystem::current_path(cwd.path());
    // The extra variables are applied last in make_env, so the empty HOME replaces the one derived
    // from the home argument.
    Bridge b(home.path(), {}, {{"HOME", ""}});
    std::filesystem::current_path(old_cwd);
    auto path = b.call("get_debug_log_path");
    ASSERT_TRUE(path.ok) << path.error();
    const std::filesystem::path log = path.value.get<std::string>();
    // With an empty base the reported path is relative, so it has to be joined to the child's
    // working folder before the file can be found from here.
    EXPECT_EQ(log.parent_path(), std::filesystem::path("Kelvra") / "Logs");
    EXPECT_TRUE(std::filesystem::is_regular_file(cwd / log));
    const std::filesystem::path data = cwd / "Library" / "Application Support" / "Kelvra";
    ASSERT_TRUE(std::filesystem::is_directory(data / "presets"));
    // Saving a configuration shows that the data folder is really used for writing, beyond merely
    // being created at start-up.
    auto saved = b.call("save_custom_config", {{"config", "{\"filmTypes\":[]}"}});
    ASSERT_TRUE(saved.ok) << saved.error();
    EXPECT_EQ(testing_support::read_file(data / "custom_config.json"), "{\"filmTypes\":[]}");
    EXPECT_EQ(b.finish(), 0);
}

TEST(Startup, LogEntriesSurviveTheFileGoingAway) {
    TempDir home;
    Bridge b(home.path());
    const std::filesystem::path log = b.call("get_debug_log_path").value.get<std::string>();
    // Takes the file away while the bridge is running. The next entry must create it again, and
    // the full match below shows that the new file holds that entry alone, without the header.
    std::filesystem::remove(log);
    ASSERT_TRUE(b.call("debug_log", {{"message", "after removal"}}).ok);
    // The start-up pruning thread may log on its own schedule: leave its lines out.
    std::string text;
    {
        std::istringstream in(testing_support::read_file(log));
        std::string line;
        while (std::getline(in, line))
            if (line.find("] [INFO] [Previews] ") == std::string::npos) text += line + "\n";
    }
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[[^\]]+\] \[DEBUG\] after removal\n)"))) << text;
    // A folder that can no longer hold the file: the command still answers null.
    std::filesystem::remove(log);
    // A folder in the file's place makes opening it for writing fail, whatever the user's rights.
    // The entry is then lost to the file but must still be echoed on standard output.
    std::filesystem::create_directory(log);
    auto r = b.call("debug_log", {{"message", "nowhere to go"}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_TRUE(r.value.is_null());
    EXPECT_EQ(b.finish(), 0);
    EXPECT_NE(b.stdout_text().find("[DEBUG] nowhere to go"), std::string::npos);
}

TEST(Startup, ExitAppAnswersNullThenExitsZero) {
    TempDir home;
    Bridge b(home.path());
    EXPECT_EQ(b.call("get_app_version").value, "0.1.0");
    // The reply has to be read before the process is gone, so a bridge that exits without
    // answering makes this call throw.
    auto r = b.call("exit_app");
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_TRUE(r.value.is_null());
    EXPECT_EQ(b.finish(std::chrono::seconds(60)), 0);
}

// Two different refusals: a built-in that the capability table does not grant is "not allowed by
// ACL", while an unknown plain name, or a granted built-in that nothing serves, is "not found".
// Plain names are matched with their letter case, and an empty one leaves two spaces in the
// message.
TEST(Startup, UnknownNamesAreNotFound) {
    TempDir home;
    Bridge b(home.path());
    for (const char* name : {"copy_file", "install_lightroom_plugin", "Get_App_Version", ""}) {
        auto r = b.call(name);
        ASSERT_FALSE(r.ok) << name;
        EXPECT_EQ(r.error(), std::string("Command ") + name + " not found");
    }
    EXPECT_EQ(b.call("plugin:window|set_fullscreen").error(),
              "Command plugin:window|set_fullscreen not allowed by ACL");
    // Admitted built-ins have no service without a window.
    EXPECT_EQ(b.call("plugin:menu|new").error(), "Command plugin:menu|new not found");
    EXPECT_EQ(b.call("plugin:fs|read_file", {{"path", "/etc/passwd"}}).error(),
              "Command plugin:fs|read_file not allowed by ACL");
}

// The log folder's base: HOME, else USERPROFILE, else /tmp, each only when
// it is valid text; a set but empty value is used as it is. Start-up needs
// HOME for the data folder first, so this is checked in-process.
TEST(Startup, LogFolderBase) {
    struct Case {
        const char* home;  // nullptr: unset
        const char* profile;
        const char* folder;
    };
    // Each row gives HOME, USERPROFILE and the folder expected from them. An invalid HOME is
    // passed over like an unset one, so "/bad\xff" with "/Users/x" gives /Users/x/Kelvra/Logs, and
    // two invalid values end at /tmp. An empty HOME is not passed over and gives a relative
    // folder.
    const Case cases[] = {
        {"/h", "/Users/x", "/h/Kelvra/Logs"},
        {nullptr, "/Users/x", "/Users/x/Kelvra/Logs"},
        {nullptr, nullptr, "/tmp/Kelvra/Logs"},
        {"", "/Users/x", "Kelvra/Logs"},
        {"/bad\xff", "/Users/x", "/Users/x/Kelvra/Logs"},
        {"/bad\xff", "\xc0\xaf", "/tmp/Kelvra/Logs"},
    };
    const char* old_home = std::getenv("HOME");
    // Copies the text at once, because setenv may invalidate what getenv returned; the old pointer
    // is used later only to tell whether the variable was set.
    const std::string saved_home = old_home ? old_home : "";
    const char* old_profile = std::getenv("USERPROFILE");
    const std::string saved_profile = old_profile ? old_profile : "";
    for (const auto& c : cases) {
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        c.profile ? setenv("USERPROFILE", c.profile, 1) : unsetenv("USERPROFILE");
        // EXPECT rather than ASSERT, so that a failed case still reaches the lines that restore
        // the environment.
        EXPECT_EQ(commands::debug::log_folder(), std::filesystem::path(c.folder));
    }
    // Later tests in this process read the same environment, and make_env copies it into each
    // bridge, so both variables go back to their old value or to being unset.
    old_home ? setenv("HOME", saved_home.c_str(), 1) : unsetenv("HOME");
    old_profile ? setenv("USERPROFILE", saved_profile.c_str(), 1) : unsetenv("USERPROFILE");
}

}  // namespace
