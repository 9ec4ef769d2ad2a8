// The settings screen's diagnostics commands: the debug-logging switch and
// its detail lines, the log viewer's bounded read, clearing the logs, the
// debug report (and what it must never hold) and the ExifTool version.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "commands/debug_settings.hpp"
#include "support/bridge.hpp"
#include "support/fake_service.hpp"
#include "support/file_flags.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::Bridge;
using testing_support::FakeService;
using testing_support::LocalApp;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Mirrors the folder the app uses for its settings below the home it is given. A test that writes
// debug_logging.json here before its Bridge starts decides the state that run begins with.
fs::path data_of(const fs::path& home) { return home / "Library" / "Application Support" / "Kelvra"; }
fs::path logs_of(const fs::path& home) { return home / "Kelvra" / "Logs"; }

// Asks the running app for the path instead of building it from a dated name, so it needs a Bridge
// that has not been finished. If the command failed and gave no string, get would throw and end
// the test.
std::string log_of(Bridge& b) { return read_file(b.call("get_debug_log_path").value.get<std::string>()); }

// Three runs share one home, and the first two sit in blocks of their own so that each app is gone
// before the next starts. The first run writes the switch as on, the second reads that and turns
// it off, and the third shows that off is kept as well.
TEST(DebugSwitch, KeptInTheDataFolderAcrossRuns) {
    TempDir home;
    {
        Bridge b(home.path());
        EXPECT_EQ(b.call("is_debug_enabled").value, json(false));
        auto on = b.call("enable_debug_logging");
        ASSERT_TRUE(on.ok) << on.error();
        EXPECT_TRUE(on.value.is_null());
        EXPECT_EQ(b.call("is_debug_enabled").value, json(true));
        // The file is compared byte for byte: two spaces of indent and no line break at the end. A
        // change of JSON formatting fails here even if the value is the same.
        EXPECT_EQ(read_file(data_of(home.path()) / "debug_logging.json"), "{\n  \"enabled\": true\n}");
        EXPECT_NE(log_of(b).find("[INFO] Debug logging enabled\n"), std::string::npos);
        EXPECT_EQ(b.finish(), 0);
    }
    {
        Bridge b(home.path());
        EXPECT_EQ(b.call("is_debug_enabled").value, json(true));
        // Switched on from the start: the first commands already leave their lines.
        EXPECT_NE(log_of(b).find("[DEBUG] Command is_debug_enabled answered in "), std::string::npos);
        ASSERT_TRUE(b.call("disable_debug_logging").ok);
        EXPECT_EQ(b.call("is_debug_enabled").value, json(false));
        EXPECT_EQ(b.finish(), 0);
    }
    Bridge b(home.path());
    EXPECT_EQ(b.call("is_debug_enabled").value, json(false));
    EXPECT_EQ(b.finish(), 0);
}

// Nothing but a whole JSON object with a boolean "enabled" may switch logging on. The texts miss
// that in different ways: a number for the boolean, a bare true, an object cut short, another key
// and an empty file. Each gets a fresh home, so no earlier run can influence the answer.
TEST(DebugSwitch, AnUnreadableSwitchIsOff) {
    for (const std::string& text : {std::string("{\"enabled\": 1}"), std::string("true"), std::string("{\"enabled\": true"),
                                    std::string("{\"on\": true}"), std::string("")}) {
        TempDir home;
        write_file(data_of(home.path()) / "debug_logging.json", text);
        Bridge b(home.path());
        EXPECT_EQ(b.call("is_debug_enabled").value, json(false)) << text;
        EXPECT_EQ(b.finish(), 0);
    }
}

TEST(DebugSwitch, AFailedWriteChangesNothing) {
    TempDir home;
    Bridge b(home.path());
    // A folder in the switch's place: no rename can replace it.
    fs::create_directories(data_of(home.path()) / "debug_logging.json" / "x");
    auto r = b.call("enable_debug_logging");
    ASSERT_FALSE(r.ok);
    // rfind with position 0 is a test for the start of the text. What follows the prefix is the
    // system's own reason and is left open.
    EXPECT_EQ(r.error().rfind("Failed to enable debug logging: ", 0), 0u) << r.error();
    // The state in memory must follow the file: had the command switched logging on before the
    // write failed, this answer would be true and the next command would leave a detail line.
    EXPECT_EQ(b.call("is_debug_enabled").value, json(false));
    b.call("load_film_presets");
    EXPECT_EQ(log_of(b).find("[DEBUG] Command"), std::string::npos);
    EXPECT_EQ(b.finish(), 0);
}

// With the switch on, every command the page sends leaves a DEBUG line with
// its time and, when it failed, why; with it off there are none. The page's
// own log commands are their own trace.
TEST(DebugSwitch, DetailLinesOnlyWhileOn) {
    TempDir home;
    Bridge b(home.path());
    b.call("load_film_presets");
    EXPECT_EQ(log_of(b).find("[DEBUG] Command"), std::string::npos);
    ASSERT_TRUE(b.call("enable_debug_logging").ok);
    b.call("load_film_presets");
    // "[]" is valid JSON but not an object, so the command is reached and then refuses its input.
    // That yields the "failed after" line together with its reason.
    b.call("save_custom_config", {{"config", "[]"}});
    b.call("debug_log", {{"message", "from the page"}});
    b.call("get_manifest_of_nothing");
    ASSERT_TRUE(b.call("disable_debug_logging").ok);
    b.call("load_lens_presets");
    // The log is read once, after the switch is off again, so that one text covers the time
    // before, during and after. load_lens_presets ran last and must have left nothing.
    const std::string log = log_of(b);
    // The µ takes two bytes in UTF-8, so the units are written as alternatives; a character class
    // would match just one of those bytes. The number and its unit vary with the machine, and so
    // both stay open.
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(\] \[DEBUG\] Command load_film_presets answered in [0-9.]+(ns|µs|ms|s)\n)")))
        << log;
    EXPECT_NE(log.find("[DEBUG] Command save_custom_config failed after "), std::string::npos);
    EXPECT_NE(log.find(": Failed to save custom config: invalid type: sequence, expected a JSON object at line 1 column 0\n"),
              std::string::npos);
    EXPECT_NE(log.find("[DEBUG] from the page\n"), std::string::npos);
    EXPECT_EQ(log.find("Command debug_log"), std::string::npos);
    EXPECT_EQ(log.find("get_manifest_of_nothing"), std::string::npos);  // no command: the shell's refusal
    EXPECT_EQ(log.find("Command load_lens_presets"), std::string::npos);
    EXPECT_EQ(b.finish(), 0);
}

// ---- the log viewer ----------------------------------------------------------------

TEST(LogTail, BoundedAndStartingAtALine) {
    // The same file is rewritten for each row, which is why the name stays fixed while content and
    // bound change.
    TempDir dir;
    const fs::path f = dir / "run.log";
    struct Case {
        std::string content;
        size_t max;
        std::string expected;
    };
    // Worked rows: "one\ntwo\nthree\n" has 14 bytes. With a bound of 9 the window starts at byte
    // 5, inside "two", so reading resumes after the next break and gives "three\n". With 10 it
    // starts at byte 4, just behind a break, and "two" is kept whole. With 12 it starts at byte 2,
    // and the rest of "one" is dropped.
    const std::vector<Case> cases = {
        {"", 10, ""},
        {"one\ntwo\n", 10, "one\ntwo\n"},
        {"one\ntwo\n", 8, "one\ntwo\n"},              // exactly the bound
        {"one\ntwo\nthree\n", 9, "three\n"},          // "wo\n" of two is cut: the line is left out
        {"one\ntwo\nthree\n", 10, "two\nthree\n"},    // the byte before the window ends a line
        {"one\ntwo\nthree\n", 12, "two\nthree\n"},
        {"one\ntwo\nthree", 8, "three"},              // a last line without its break
        {"a very long line\n", 5, ""},                // one line larger than the bound
        {"x\nbad \xff byte\n", 12, "x\nbad \xEF\xBF\xBD byte\n"},
    };
    for (const auto& c : cases) {
        write_file(f, c.content);
        auto r = commands::debug::read_log_tail(f, c.max);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, c.expected) << c.content << " / " << c.max;
    }
    // A log that does not exist is an empty view and no error, so the viewer has something to show
    // before a log is there.
    auto gone = commands::debug::read_log_tail(dir / "none.log", 10);
    ASSERT_TRUE(gone.ok());
    EXPECT_EQ(*gone, "");
    // Something else at the log's name is refused at once, not waited on.
    ASSERT_EQ(::mkfifo((dir / "fifo.log").c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and here
    // nobody does. A reader that did not check the kind of file would hang this test instead of
    // failing it.
    auto fifo = commands::debug::read_log_tail(dir / "fifo.log", 10);
    ASSERT_FALSE(fifo.ok());
    EXPECT_EQ(fifo.error(), "Invalid argument (os error 22)");
}

// 150 messages of 10 KiB make about 1500 KiB, well over the bound, so the view has to be cut. The
// closing short message shows that the newest end is the part that is kept.
TEST(LogViewer, TheCurrentLogUpToOneMiB) {
    TempDir home;
    Bridge b(home.path());
    const std::string chunk(10 * 1024, 'z');
    for (int i = 0; i < 150; ++i) ASSERT_TRUE(b.call("debug_log", {{"message", std::to_string(i) + chunk}}).ok);
    b.call("debug_log", {{"message", "the last line"}});
    auto r = b.call("get_debug_logs");
    ASSERT_TRUE(r.ok) << r.error();
    const std::string shown = r.value.get<std::string>();
    // Read after the view. The suffix check below therefore also relies on nothing being appended
    // between the two reads.
    const std::string file = log_of(b);
    // This has to hold before the checks below mean anything: with a file larger than the bound
    // and a view within it, the index of the byte before the view cannot wrap below zero.
    ASSERT_GT(file.size(), commands::debug::kLogViewBytes);
    EXPECT_LE(shown.size(), commands::debug::kLogViewBytes);
    // Cutting to the start of a line may cost at most one partial line. Such a line is the 10 KiB
    // chunk plus its number, time and level, for which 100 bytes are allowed. A view shorter than
    // that has lost more than it had to.
    EXPECT_GT(shown.size(), commands::debug::kLogViewBytes - chunk.size() - 100);
    // A suffix of the file that starts where a line starts.
    ASSERT_EQ(file.compare(file.size() - shown.size(), shown.size(), shown), 0);
    EXPECT_EQ(file[file.size() - shown.size() - 1], '\n');
    EXPECT_EQ(shown.rfind("[", 0), 0u);
    EXPECT_NE(shown.find("[DEBUG] the last line\n"), std::string::npos);
    EXPECT_EQ(b.finish(), 0);
}

// ---- clearing --------------------------------------------------------------------------

TEST(ClearLogs, EarlierRunsGoTheCurrentLogStartsWithTheMessage) {
    TempDir home;
    const fs::path logs = logs_of(home.path());
    // One stamp lies in the past and one far ahead, and both files must go: what counts is the
    // form of the name, not a comparison with today's date.
    const std::vector<std::string> earlier = {"kelvra-helper-20240101_000000.log", "kelvra-helper-20991231_235959.log"};
    for (const auto& n : earlier) write_file(logs / n, "old run\n");
    // Near misses that must survive: a report, an unrelated file, a stamp that is too short,
    // something after ".log" and a capital letter. The capital name has a stamp of its own, ending
    // in 1, so it would not be the same file as an earlier log where names ignore case.
    const std::vector<std::string> others = {"kelvra-debug-report-20240101_000000.txt", "notes.txt",
                                             "kelvra-helper-2024.log", "kelvra-helper-20240101_000000.log.bak",
                                             "Kelvra-helper-20240101_000001.log"};
    for (const auto& n : others) write_file(logs / n, "keep\n");
    const fs::path outside = home.path() / "outside.log";
    write_file(outside, "not ours\n");
    // The link and the folder below carry names that match a log exactly, but neither is a regular
    // file. Clearing must leave both, and must not reach through the link to the file it points
    // at.
    fs::create_symlink(outside, logs / "kelvra-helper-20240102_000000.log");
    fs::create_directories(logs / "kelvra-helper-20240103_000000.log");

    // Started after the files were put in place, so that the app finds them as the remains of
    // earlier runs. Its own current log is added next to them.
    Bridge b(home.path());
    b.call("debug_log", {{"message", "before the clear"}});
    auto r = b.call("clear_debug_logs_with_message", {{"message", "Cleared by user from Settings"}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_TRUE(r.value.is_null());
    for (const auto& n : earlier) EXPECT_FALSE(fs::exists(logs / n)) << n;
    for (const auto& n : others) EXPECT_EQ(read_file(logs / n), "keep\n") << n;
    // is_symlink looks at the link itself, while exists would follow it to its target. The
    // target's content is checked separately on the next line.
    EXPECT_TRUE(fs::is_symlink(logs / "kelvra-helper-20240102_000000.log"));
    EXPECT_EQ(read_file(outside), "not ours\n");
    EXPECT_TRUE(fs::is_directory(logs / "kelvra-helper-20240103_000000.log"));
    // The message is the first line; what came before it is gone. (The
    // start-up's cache upkeep may still add its line after it.)
    const std::regex first(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[INFO\] Cleared by user from Settings\n)");
    const std::string now = log_of(b);
    EXPECT_TRUE(std::regex_search(now, first)) << now;
    EXPECT_EQ(now.find("before the clear"), std::string::npos);
    // The banner must not come back with the clear, because the user's message has to be the first
    // thing in the file.
    EXPECT_EQ(now.find("=== Kelvra Lightroom Plugin Debug Log ==="), std::string::npos);
    EXPECT_TRUE(std::regex_search(b.call("get_debug_logs").value.get<std::string>(), first));
    // The log goes on after the message.
    b.call("debug_log", {{"message", "after"}});
    // The next entry must follow the message directly. A writer that kept its old offset after the
    // file was emptied would leave a gap of zero bytes here, and "Settings\n[" would not be found.
    EXPECT_NE(log_of(b).find("Settings\n["), std::string::npos);
    EXPECT_EQ(b.finish(), 0);
}

TEST(ClearLogs, AnEarlierLogThatCannotGoIsReported) {
    TempDir home;
    const fs::path stuck = logs_of(home.path()) / "kelvra-helper-20240101_000000.log";
    write_file(stuck, "old run\n");
    // Setting the flag needs a file system and a user that allow it, so the test is skipped
    // elsewhere. A read-only file would not do instead, since removing a file depends on the
    // rights of its folder.
    if (!testing_support::set_immutable(stuck, true)) GTEST_SKIP() << "no immutable flag here";
    Bridge b(home.path());
    auto r = b.call("clear_debug_logs_with_message", {{"message", "m"}});
    // Lifted before the first assertion, because a failed ASSERT leaves the function at once and
    // the temporary folder could then not be removed.
    testing_support::set_immutable(stuck, false);
    ASSERT_FALSE(r.ok);
    // The text names the file without its folder, followed by the system's reason and number, so
    // the user can tell which log stayed.
    EXPECT_EQ(r.error(), "Failed to clear debug logs: Failed to remove kelvra-helper-20240101_000000.log: "
                         "Operation not permitted (os error 1)");
    // The rest was done all the same.
    EXPECT_NE(log_of(b).find("[INFO] m\n"), std::string::npos);
    EXPECT_EQ(b.finish(), 0);
}

// ---- the report ------------------------------------------------------------------------

TEST(Redact, AddressesAndSecretsGo) {
    struct Case {
        std::string in;
        std::vector<std::string> secrets;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"mail ann.lee+x@example.co.uk now", {}, "mail [e-mail address] now"},
        {"<Ann@Example.com>.", {}, "<[e-mail address]>."},
        {"a@b.c d@e", {}, "[e-mail address] d@e"},
        {"user@localhost and @handle and x@.y", {}, "user@localhost and @handle and x@.y"},
        {"tok=abcdEF123 ABCDef123", {"abcdef123"}, "tok=[removed] [removed]"},
        {"KV-1234 and KV-1234", {"KV-1234"}, "[removed] and [removed]"},
        {"nothing here", {"absent"}, "nothing here"},
    };
    for (const auto& c : cases) EXPECT_EQ(commands::debug::redact(c.in, c.secrets), c.out) << c.in;
}

// Runs the app against a fake account service with one known account, so that a test can sign in
// and then search the report for values it knows. Members are built in the order they are
// declared, which matters here: the cache variable is set and the service exists before the app is
// built with the service's address.
class DebugReport : public ::testing::Test {
protected:
    DebugReport() : app_(svc_.base()) {
        svc_.add_account(kEmail, kPassword);
        app_.enable_log();
    }
    // For commands that are expected to succeed. A refusal fails the test but still returns a null
    // value, so the test goes on. A reply can be ok and yet carry a status of "error", which the
    // caller has to check.
    json call(const std::string& cmd, const json& args = json::object()) {
        auto r = app_.call(cmd, args);
        EXPECT_TRUE(r.ok()) << cmd << ": " << (r.ok() ? "" : r.error());
        return r.ok() ? json(r.value()) : json();
    }
    // Written in mixed case on purpose for the search: the tests also use the same address in
    // small letters, and neither spelling may get through.
    static constexpr const char* kEmail = "Ann.Lee@Example.com";
    static constexpr const char* kPassword = "correct horse battery";
    // The preview cache of this test's own.
    TempDir cache_;
    testing_support::ScopedEnv cache_env_{"XDG_CACHE_HOME", cache_.path().string()};
    FakeService svc_;
    LocalApp app_;
};

TEST_F(DebugReport, SaysWhatSupportNeedsAndNothingThatIdentifiesTheUser) {
    // With the detail lines on, so that they are checked too.
    call("enable_debug_logging");
    // The failed sign-in comes first so that the mistyped password has passed through the app too.
    // It is among the values searched for at the end, since a near miss gives away much of the
    // real one.
    EXPECT_EQ(call("account_login", {{"email", kEmail}, {"password", "wrong horse battery"}})["status"], "error");
    ASSERT_EQ(call("account_login", {{"email", kEmail}, {"password", kPassword}})["status"], "ok");
    // Token and device id are taken from the session file, since the test can't know them in
    // advance and needs the real values both to plant and to search for.
    const json session = json::parse(read_file(app_.data() / "account.json"));
    const std::string token = session["token"];
    const std::string device = session["device_id"];
    // An empty string is found at position 0 of every text, so the search at the end would say
    // nothing about an empty token or device id.
    ASSERT_FALSE(token.empty());
    ASSERT_FALSE(device.empty());
    const json film = {{"id", ""}, {"name", "Kodak Portra 400"}, {"manufacturer", "Kodak"}, {"film_name", "Portra 400"},
                       {"iso", "400"}, {"format", "35mm"}, {"created", "2001-01-01T00:00:00Z"},
                       {"modified", "2001-01-01T00:00:00Z"}};
    call("save_film_preset", {{"preset", film}});
    // Even an empty object counts as a custom configuration; the report below has to say
    // "present". The saved film preset accounts for the count of 1 in the same block.
    call("save_custom_config", {{"config", "{}"}});
    // What a careless line might have put into the log.
    call("debug_log", {{"message", "signed in as ann.lee@example.com with " + token + " on " + device}});
    call("debug_log_info", {{"component", "Report"}, {"info", "marker line"}});

    const json path = call("generate_debug_report",
                           {{"userDescription", "Apply hangs. Write to me at Ann.Lee@Example.com"}});
    ASSERT_TRUE(path.is_string());
    const fs::path report = path.get<std::string>();
    EXPECT_EQ(report.parent_path(), app_.home() / "Kelvra" / "Logs");
    EXPECT_TRUE(std::regex_match(report.filename().string(), std::regex(R"(kelvra-debug-report-\d{8}_\d{6}\.txt)")));
    // The report describes the user's machine, so it may be read and written by its owner alone.
    EXPECT_EQ(fs::status(report).permissions(), fs::perms(0600));
    const std::string text = read_file(report);
    SCOPED_TRACE(text);

    EXPECT_NE(text.find("--- Issue description ---\nApply hangs. Write to me at [e-mail address]\n"), std::string::npos);
    EXPECT_NE(text.find("\nVersion: 0.1.0\n"), std::string::npos);
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\nBuild: (optimised|debug), (GCC|clang) \d+\.\d+\.\d+, x86_64\n)")));
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\nOperating system: .*Linux .+\n)"))) << text;
    EXPECT_NE(text.find("\nWeb view: none (running without a window)\n"), std::string::npos);
    // The expected version comes from running the tool directly, which keeps the test independent
    // of the version installed. Only the first line of the output is compared, without its break.
    auto exiftool = util::process::run({"exiftool", "-ver"});
    ASSERT_TRUE(exiftool && exiftool->success());
    const std::string version = exiftool->out.substr(0, exiftool->out.find('\n'));
    EXPECT_NE(text.find("\nVersion: " + version + "\n"), std::string::npos) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\nPath: /\S*exiftool\n)")));
    EXPECT_NE(text.find("Film presets: 1\nLens presets: 0\nCamera presets: 0\nCustom configuration: present\n"),
              std::string::npos);
    EXPECT_NE(text.find("\nSigned in: yes\n"), std::string::npos);
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\nPreviews: 0 files, 0 bytes\nLocation: /.*previews\n)")));
    EXPECT_NE(text.find("\nDebug logging: enabled\n"), std::string::npos);
    EXPECT_NE(text.find("[DEBUG] Command account_login answered in "), std::string::npos);
    EXPECT_NE(text.find("[INFO] [Report] marker line\n"), std::string::npos);
    EXPECT_NE(text.find("signed in as [e-mail address] with [removed] on [removed]"), std::string::npos);

    // Both the report and the values are lowered before the search, so a copy in another case is
    // caught as well. The cast to unsigned char is needed because tolower is undefined for
    // negative values, which bytes outside ASCII may have.
    std::string lowered = text;
    for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Taken by value, since the loop lowers each string in place.
    for (std::string secret : {std::string(kEmail), std::string(kPassword), std::string("wrong horse battery"), token, device}) {
        for (auto& c : secret) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(lowered.find(secret), std::string::npos) << secret;
    }
    EXPECT_NE(app_.log_text().find("[INFO] Debug report written to " + report.string()), std::string::npos);
}

// The stamp in a report's name counts whole seconds, so two reports made in quick succession would
// normally share it. The second must get a name of its own; reading the first one afterwards shows
// that its text was not overwritten.
TEST_F(DebugReport, SignedOutAndTwoInTheSameSecond) {
    const fs::path a = call("generate_debug_report", {{"userDescription", "first"}}).get<std::string>();
    const fs::path b = call("generate_debug_report", {{"userDescription", "second"}}).get<std::string>();
    EXPECT_NE(a, b);
    EXPECT_NE(read_file(a).find("\nSigned in: no\n"), std::string::npos);
    EXPECT_NE(read_file(a).find("\nDebug logging: disabled\n"), std::string::npos);
    EXPECT_NE(read_file(a).find("first\n"), std::string::npos);
    EXPECT_NE(read_file(b).find("second\n"), std::string::npos);
    EXPECT_NE(read_file(b).find("Film presets: 0\n"), std::string::npos);
    EXPECT_NE(read_file(b).find("Custom configuration: none\n"), std::string::npos);
    // Reports are not logs: clearing the logs leaves them.
    call("clear_debug_logs_with_message", {{"message", "cleared"}});
    EXPECT_TRUE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b));
}

// A report that cannot be written (something that is no folder where the
// logs go) is refused with why, and nothing is left behind.
TEST_F(DebugReport, AReportThatCannotBeWrittenIsRefused) {
    // app_.call is used directly below because the fixture's helper treats a refusal as a failed
    // test. With a plain file at this path, the logs folder can neither be used nor created.
    const fs::path logs = app_.home() / "Kelvra" / "Logs";
    fs::remove_all(logs);
    write_file(logs, "not a folder\n");
    auto r = app_.call("generate_debug_report", {{"userDescription", "It broke"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Failed to write debug report: ", 0), 0u) << r.error();
    EXPECT_EQ(read_file(logs), "not a folder\n");
}

// ---- the ExifTool version -----------------------------------------------------------

TEST(ExiftoolVersion, TheVersionOfTheExifToolFoundOrWhyNot) {
    // The tests in this file that name a version need a working ExifTool on the search path;
    // without one this stops here, before anything is compared.
    auto real = util::process::run({"exiftool", "-ver"});
    ASSERT_TRUE(real && real->success());
    {
        TempDir home;
        Bridge b(home.path());
        auto found = b.call("check_exiftool");
        auto v = b.call("get_exiftool_version");
        ASSERT_TRUE(found.ok && v.ok) << found.error() << v.error();
        EXPECT_EQ(v.value, json(real->out.substr(0, real->out.find('\n'))));
        EXPECT_EQ(b.finish(), 0);
    }
    struct Case {
        std::string script;  // the program in the resources' place
        std::string reply;   // the version, or after "Failed to get ExifTool version: "
        bool ok;
        bool hangs = false;
    };
    // The rows show which reason wins. Text on the error output is used before the status, a
    // silent failure gives its status, and success without output is still a failure. In the last
    // row exec turns the shell into the sleep itself, so stopping the started process leaves no
    // child behind.
    const std::vector<Case> cases = {
        {"#!/bin/sh\nprintf '13.10\\n'\n", "13.10", true},
        {"#!/bin/sh\necho \"Can't locate Image/ExifTool.pm in @INC\" >&2\nexit 2\n",
         "Can't locate Image/ExifTool.pm in @INC", false},
        {"#!/bin/sh\nexit 3\n", "ExifTool exited with status 3", false},
        {"#!/bin/sh\nexit 0\n", "ExifTool printed no version", false},
        {"#!/bin/sh\nexec sleep 600\n", "ExifTool did not finish within 400 ms and was stopped", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        TempDir home;
        const fs::path res = home.path() / "resources";
        // The script is stored under both names, so the row does not depend on which of them the
        // lookup tries on this platform. Both also need the execute bit set below.
        write_file(res / "bin" / "exiftool-macos", c.script);
        write_file(res / "bin" / "exiftool", c.script);
        fs::permissions(res / "bin" / "exiftool", fs::perms(0755));
        fs::permissions(res / "bin" / "exiftool-macos", fs::perms(0755));
        // Only the program that never ends meets the short limit: a script
        // that answers gets a bound far beyond a start on a busy machine.
        Bridge b(home.path(), {},
                 {{"KELVRA_RESOURCE_DIR", res.string()}, {"KELVRA_TOOL_TIMEOUT_MS", c.hangs ? "400" : "120000"}});
        auto v = b.call("get_exiftool_version");
        ASSERT_EQ(v.ok, c.ok) << v.error();
        EXPECT_EQ(v.ok ? v.value.get<std::string>() : v.error(),
                  c.ok ? c.reply : "Failed to get ExifTool version: " + c.reply);
        EXPECT_EQ(b.finish(), 0);
    }
    // None anywhere and no way to get one: the lookup's own reason.
    TempDir home;
    // The search path names a folder that does not exist, and the CPAN address points at the local
    // machine. So neither an installed tool nor a download can step in, and the test does not need
    // the network.
    Bridge b(home.path(), {}, {{"PATH", (home.path() / "empty").string()}, {"KELVRA_CPAN_API", "http://127.0.0.1:9"}});
    auto none = b.call("get_exiftool_version");
    ASSERT_FALSE(none.ok);
    EXPECT_EQ(none.error().rfind("ExifTool not found: ", 0), 0u) << none.error();
    EXPECT_EQ(b.finish(), 0);
}

}  // namespace
