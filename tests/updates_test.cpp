// Update preferences, the check, the verified download and open/reveal,
// against the stand-in service and a recording xdg-open.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "commands/account.hpp"
#include "commands/updates.hpp"
#include "support/bridge.hpp"
#include "support/fake_service.hpp"
#include "support/temp_dir.hpp"
#include "util/sha256.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::CannedReply;
using testing_support::FakeService;
using testing_support::FileMode;
using testing_support::LocalApp;
using testing_support::read_file;
using testing_support::write_file;
using commands::updates::compare_versions;
using commands::updates::safe_filename;

// On an error reply this records a non-fatal failure with the error text and returns a null value,
// so the test runs on. Where an error is the expected outcome, the tests look at the Reply itself,
// since passing it through here would fail them.
json value_of(const commands::Reply& r) {
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? json(r.value()) : json();
}

TEST(UpdateVersions, CompareTable) {
    struct Case {
        const char* a;
        const char* b;
        int want;
    };
    // A part that can't be read as a number counts as zero: "1.x.3" and "1..2" rank as 1.0.3 and
    // 1.0.2, and a number too long for 64 bits ranks below 1. A suffix after a hyphen ranks below
    // the plain version and is compared as text, not by number: "beta.10" comes before "beta.2"
    // because '1' sorts before '2', and "RC1" before "alpha" because capitals sort first. A
    // lower-case v is dropped even when doubled, a capital one is not.
    const std::vector<Case> cases = {
        {"0.1.1", "0.1.0", 1},       {"v0.2", "0.1.9", 1},           {"0.1", "0.1.0", 0},
        {"0.1.0.0", "0.1.0", 0},     {"0.1.0-beta", "0.1.0", -1},    {"0.1.0", "0.1.0-", 1},
        {"0.1.0-beta.10", "0.1.0-beta.2", -1}, {" 1.2.3 ", "1.2.3", 0}, {"V1.0", "0.5", -1},
        {"1.x.3", "1.0.3", 0},       {"99999999999999999999", "1", -1}, {"vv1.2", "1.2", 0},
        {"1.0.0-rc", "1.0.0-rc1", -1}, {"1.0.0-RC1", "1.0.0-alpha", -1}, {"12rc", "12", 0},
        {"1..2", "1.0.2", 0},        {"\u00a01.0\u3000", "1.0", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

// Separators and punctuation turn into underscores first, then leading dots go: "../../etc/passwd"
// becomes ".._.._etc_passwd" and then "_.._etc_passwd". Stripping stops at the first character
// that isn't a dot, which is why ". . x" keeps its leading space. A name of nothing but dots falls
// back to the default, and letters outside ASCII are kept.
TEST(UpdateDownloadNames, SafeFilenameTable) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Setup 1.2.dmg", "Setup 1.2.dmg"}, {"../../etc/passwd", "_.._etc_passwd"}, {".hidden.dmg", "hidden.dmg"},
        {"...", "Kelvra-update"},           {"", "Kelvra-update"},                  {"a:b?c.dmg", "a_b_c.dmg"},
        {"Café².pkg", "Café².pkg"},         {"setup-0.2.0.dmg?sig=x", "setup-0.2.0.dmg_sig_x"},
        {". . x", " . x"},                  {"tab\there", "tab_here"},             {"a\\b%c", "a_b_c"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(safe_filename(in), want) << in;
}

// Googletest builds a new fixture for each test, so every test starts with its own service and its
// own application home. Files at the two paths below come from commands or from the test itself,
// which lets a test tell by mere existence whether a command wrote something.
class UpdatesTest : public ::testing::Test {
protected:
    // The service must be declared before the application, because members are built in
    // declaration order and the application is given the service's base address. They are
    // destroyed the other way round, so the service outlives its client.
    UpdatesTest() : app_(svc_.base()) {}
    fs::path prefs_file() const { return app_.data() / "update_prefs.json"; }
    fs::path downloads() const { return app_.home() / "Downloads"; }
    FakeService svc_;
    LocalApp app_;
};

// The calls build on one another: each command starts from the preferences that the one before it
// left on disk, so their order matters.
TEST_F(UpdatesTest, PreferencesCommands) {
    json p = value_of(app_.call("get_update_prefs"));
    EXPECT_EQ(p, json({{"channel", "stable"}, {"skipped_version", nullptr}, {"last_checked", nullptr},
                       {"last_available_version", nullptr}, {"allowed_channels", {"stable", "beta"}},
                       {"effective_channel", "stable"}}));
    // Reading the preferences must not create them. The defaults above are made up in memory, and
    // the file first appears with a command that changes something.
    EXPECT_FALSE(fs::exists(prefs_file()));

    p = value_of(app_.call("clear_skipped_update"));
    EXPECT_EQ(p["allowed_channels"], json::array());
    EXPECT_EQ(p["effective_channel"], "stable");
    // The stored text is compared byte for byte: two-space indent, unset fields written out as
    // null, a fixed field order and no newline at the end. A change of serializer settings shows
    // up here even when the parsed content is the same.
    EXPECT_EQ(read_file(prefs_file()),
              "{\n  \"channel\": \"stable\",\n  \"skipped_version\": null,\n  \"last_checked\": null,\n"
              "  \"last_available_version\": null,\n  \"allowed_channels\": [],\n  \"effective_channel\": \"stable\"\n}");

    // The channel is matched without regard to case and stored in lower case.
    p = value_of(app_.call("set_update_channel", {{"channel", "BETA"}}));
    EXPECT_EQ(p["channel"], "beta");
    EXPECT_EQ(p["effective_channel"], "beta");
    // Surrounding blanks are not trimmed, so " beta" is refused although "BETA" was taken. The
    // refusal text names the two accepted values.
    auto bad = app_.call("set_update_channel", {{"channel", " beta"}});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "Channel must be 'stable' or 'beta'");

    p = value_of(app_.call("skip_update_version", {{"version", ""}}));
    EXPECT_EQ(p["skipped_version"], "");
    EXPECT_EQ(p["channel"], "beta");  // other fields kept
    EXPECT_EQ(p["effective_channel"], "");
    // No temporary copy may be left beside the preferences once the commands that save them have
    // returned.
    EXPECT_FALSE(fs::exists(app_.data() / "update_prefs.json.tmp"));

    // A channel that set_update_channel would refuse can still arrive through a hand-edited file.
    // It is reported as read, while effective_channel gives one of the two known channels.
    write_file(prefs_file(), R"({"channel":"nightly","extra":1})");
    p = value_of(app_.call("get_update_prefs"));
    EXPECT_EQ(p["channel"], "nightly");
    EXPECT_EQ(p["effective_channel"], "beta");
    // A file that doesn't parse counts as no preferences at all: the command still succeeds and
    // gives the defaults.
    write_file(prefs_file(), "{broken");
    EXPECT_EQ(value_of(app_.call("get_update_prefs"))["channel"], "stable");
}

// The stored channel goes out in the query, and the result comes back through two routes that must
// agree: the reply to the page and the preferences on disk.
TEST_F(UpdatesTest, CheckSendsExactQueryAndStoresResult) {
    value_of(app_.call("set_update_channel", {{"channel", "beta"}}));
    // The skipped version is the same one that the service offers below. The check must then still
    // say that an update is available and mark it as skipped, rather than hide it.
    value_of(app_.call("skip_update_version", {{"version", "0.2.0"}}));
    svc_.set_update_reply({{"success", true},
                           {"update_available", true},
                           {"channel", "beta"},
                           {"latest", {{"version", "0.2.0"}, {"download_url", "https://x/y.dmg"}, {"size", 10}, {"extra", 1}}}});
    const json r = value_of(app_.call("check_for_updates", {{"force", true}}));
    auto reqs = svc_.requests_to("/api/updates/check");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    // The query is compared as one string, so the order of the parameters counts as well as their
    // values. The platform and architecture are fixed here, which ties the expectation to an
    // x86_64 Linux build.
    EXPECT_EQ(reqs[0].query, "product=lightroom&platform=linux&arch=x86_64&version=0.1.0&channel=beta");
    EXPECT_EQ(reqs[0].header("User-Agent"), "Kelvra-LR-Plugin/0.1.0");
    // The check carries no credentials; the same is asked of the download requests further down.
    EXPECT_FALSE(reqs[0].header("Authorization"));
    EXPECT_EQ(r["success"], true);
    EXPECT_EQ(r["update_available"], true);
    EXPECT_EQ(r["skipped"], true);
    EXPECT_EQ(r["current_version"], "0.1.0");
    EXPECT_EQ(r["downloads_url"], svc_.base() + "/download");
    // The release is rebuilt with a fixed set of fields: the service's unknown "extra" is dropped,
    // and each field it left out is present as null, so the page can read them all without testing
    // for them.
    EXPECT_EQ(r["latest"], json({{"version", "0.2.0"}, {"released_at", nullptr}, {"notes", nullptr}, {"notes_url", nullptr},
                                 {"download_url", "https://x/y.dmg"}, {"filename", nullptr}, {"size", 10},
                                 {"sha256", nullptr}, {"kind", nullptr}}));
    // The time must end in the UTC offset, whose six characters start at the length minus six. For
    // a text of 25 characters that is position 19.
    EXPECT_EQ(r["checked_at"].get<std::string>().find("+00:00"), r["checked_at"].get<std::string>().size() - 6);
    const json stored = json::parse(read_file(prefs_file()));
    EXPECT_EQ(stored["last_checked"], r["checked_at"]);
    EXPECT_EQ(stored["last_available_version"], "0.2.0");
    // Saving the result of a check must leave the user's own choices, the skipped version and the
    // channel, as they were set.
    EXPECT_EQ(stored["skipped_version"], "0.2.0");
    EXPECT_EQ(stored["channel"], "beta");
}

// Each case gives one reply and says what the page sees and whether the preferences are written.
// They are written for a check that succeeded, with or without an update, and left alone for a
// refusal or an unreadable release.
TEST_F(UpdatesTest, CheckReplyTable) {
    struct Case {
        const char* name;
        CannedReply reply;
        bool success;
        bool available;
        json error;
        bool writes;
    };
    // An update is available when the service flags it and its version is newer than the running
    // 0.1.0: the same version with the flag set gives false, and so does 0.3 without the flag. The
    // body decides, not the status, so a 500 with a readable body still counts as success. A
    // release without a download address makes the whole reply bad.
    const std::vector<Case> cases = {
        {"same version", {200, R"({"success":true,"update_available":true,"latest":{"version":"0.1.0","download_url":"u"}})"},
         true, false, nullptr, true},
        {"newer but not flagged", {200, R"({"success":true,"update_available":false,"latest":{"version":"0.3","download_url":"u"}})"},
         true, false, nullptr, true},
        {"bare success", {200, R"({"success": true})"}, true, false, nullptr, true},
        {"status 500 readable", {500, R"({"success":true,"update_available":true,"latest":{"version":"1.0","download_url":"u"}})"},
         true, true, nullptr, true},
        {"refusal", {200, R"({"success":false,"message":"Closed \"now\""})"}, false, false, "Closed \"now\"", false},
        {"refusal without message", {200, R"({"success":false})"}, false, false, "Update check was rejected", false},
        {"release without url", {200, R"({"success":true,"latest":{"version":"1.0"}})"}, false, false, "Bad response", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // The file of the case before has to go, or the existence check below would pass or fail
        // on that one's account.
        fs::remove(prefs_file(), ec);
        svc_.set_reply("/api/updates/check", c.reply);
        const json r = value_of(app_.call("check_for_updates"));
        EXPECT_EQ(r["success"], c.success);
        EXPECT_EQ(r["update_available"], c.available);
        // "Bad response" in the table stands for a prefix, because the detail after the colon
        // varies with what was wrong. All other errors, including null for none, must match
        // exactly.
        if (c.error.is_string() && c.error == "Bad response") {
            EXPECT_EQ(r["error"].get<std::string>().rfind("Bad response: ", 0), 0u);
        } else {
            EXPECT_EQ(r["error"], c.error);
        }
        EXPECT_EQ(fs::exists(prefs_file()), c.writes);
        if (c.writes) {
            // A success without a release stores null as the last available version. The test for
            // null has to come first, since reading a key from a constant null value throws.
            EXPECT_EQ(json::parse(read_file(prefs_file()))["last_available_version"],
                      r["latest"].is_null() ? json(nullptr) : r["latest"]["version"]);
        }
    }
    // The success field has to be there and be a boolean: a reply without it, or with the text
    // "true" in its place, is as unreadable as an HTML page.
    for (const char* body : {R"({"update_available":true})", R"({"success":"true"})", "<html>", ""}) {
        svc_.set_reply("/api/updates/check", {200, body});
        const json r = value_of(app_.call("check_for_updates"));
        EXPECT_EQ(r["error"].get<std::string>().rfind("Bad response: ", 0), 0u) << body;
    }
}

TEST_F(UpdatesTest, CheckNetworkErrorAndTimeOut) {
    // The limit is read from the environment, so it must be set before the call. 300 ms keeps the
    // test short, as the reply below is held and nothing but the time out can end the wait.
    testing_support::ScopedEnv fast("KELVRA_HTTP_TIMEOUT_MS", "300");
    svc_.set_reply("/api/updates/check", {200, R"({"success":true})", "application/json", 0, true});  // never answered
    const json r = value_of(app_.call("check_for_updates"));
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(r["error"].get<std::string>().rfind("Network error: ", 0), 0u);
    // A check that got no answer must not count as a check, so no time is stored for it.
    EXPECT_FALSE(fs::exists(prefs_file()));
}

// The check's reply is read to 4 MiB: one that grows without end ends the
// check as soon as the bound is passed, and the preferences stay unwritten.
TEST_F(UpdatesTest, ACheckReplyPastItsBoundEndsTheCheck) {
    // The body opens a string that the endless bytes go on filling, so it never becomes complete
    // JSON. The size bound has to stop the reading; the parser never gets a finished text to
    // judge.
    CannedReply endless{200, R"({"success":true,"update_available":true,"message":")"};
    endless.endless = true;
    endless.endless_limit = 64 * 1024 * 1024;
    svc_.set_reply("/api/updates/check", endless);
    const json r = value_of(app_.call("check_for_updates"));
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(r["error"], "Network error: the reply is larger than 4 MiB");
    // The service may have sent more than the client read, as sockets buffer on both sides, hence
    // 32 MiB of slack. The sum is 36 MiB, still well under the 64 MiB at which the service stops
    // by itself, so a client that read everything would fail here.
    EXPECT_LT(svc_.sent_bytes("/api/updates/check"), commands::account::kMaxReplyBytes + 32 * 1024 * 1024);
    EXPECT_FALSE(fs::exists(prefs_file()));
}

// If the check saved the preferences as it had read them at its start, it would undo what the user
// changed meanwhile. It has to read them again after the reply and change no more than its own
// fields.
TEST_F(UpdatesTest, CheckRereadsPreferencesBeforeWriting) {
    svc_.set_reply("/api/updates/check", {200, R"({"success":true})", "application/json", 0, true});
    // The check blocks on the held reply, so it runs on a thread of its own while this one changes
    // the preferences. The future from std::async waits in its destructor, so the check can't
    // outlive this test's locals even when an assertion returns early.
    auto check = std::async(std::launch::async, [&] { return app_.call("check_for_updates"); });
    // The preferences change while the check waits for its answer.
    ASSERT_TRUE(svc_.wait_for_requests("/api/updates/check", 1));
    value_of(app_.call("set_update_channel", {{"channel", "beta"}}));
    value_of(app_.call("skip_update_version", {{"version", "9.9"}}));
    // The reply is let go after both changes are on disk. Released earlier, the check could finish
    // first and the test would prove nothing.
    svc_.release_held();
    const json r = value_of(check.get());
    EXPECT_EQ(r["channel"], "stable");  // what the check asked for
    // The stored result is a merge: channel and skipped version from the commands that ran during
    // the wait, the time from the check.
    const json stored = json::parse(read_file(prefs_file()));
    EXPECT_EQ(stored["channel"], "beta");
    EXPECT_EQ(stored["skipped_version"], "9.9");
    EXPECT_EQ(stored["last_checked"], r["checked_at"]);
}

TEST_F(UpdatesTest, CheckLogLines) {
    app_.enable_log();
    struct Case {
        CannedReply reply;
        std::string line;
    };
    // The reply's own channel wins over the stored one in the log, as the second case shows. A
    // refusal's message is logged quoted and escaped inside Some(...), and None stands for a
    // refusal without one. The last line ends at its colon, since the parser's detail follows.
    const std::vector<Case> cases = {
        {{200, R"({"success":true,"update_available":true,"latest":{"version":"0.2.0","download_url":"u"}})"},
         "[INFO] [Updates] Update check: current 0.1.0, channel stable, available true (latest 0.2.0)\n"},
        {{200, R"({"success":true,"channel":"beta"})"},
         "[INFO] [Updates] Update check: current 0.1.0, channel beta, available false\n"},
        {{200, R"({"success":false,"message":"Closed \"now\""})"},
         "[INFO] [Updates] Update check rejected: Some(\"Closed \\\"now\\\"\")\n"},
        {{200, R"({"success":false})"}, "[INFO] [Updates] Update check rejected: None\n"},
        {{200, "<html>"}, "[INFO] [Updates] Update check returned an unreadable response: "},
    };
    // The log grows from case to case and is searched whole. That works because no two expected
    // lines are the same, so an earlier case can't satisfy a later one.
    for (const auto& c : cases) {
        svc_.set_reply("/api/updates/check", c.reply);
        value_of(app_.call("check_for_updates"));
        EXPECT_NE(app_.log_text().find(c.line), std::string::npos) << c.line << "\n" << app_.log_text();
    }
    testing_support::ScopedEnv dead("KELVRA_API_BASE", "http://127.0.0.1:1");
    const json r = value_of(app_.call("check_for_updates"));
    // The reason for a failed connection depends on the system, so it is taken from the reply by
    // cutting off the 15-character prefix. The log must then repeat that same reason.
    const std::string why = r["error"].get<std::string>().substr(std::string("Network error: ").size());
    EXPECT_NE(app_.log_text().find("[INFO] [Updates] Update check failed: " + why + "\n"), std::string::npos)
        << app_.log_text();
}

// Adds a body big enough for several progress events, and its digest. At 300,000 bytes one per
// cent is 3,000 bytes.
class DownloadTest : public UpdatesTest {
protected:
    DownloadTest() {
        for (int i = 0; i < 300000; ++i) bytes_ += static_cast<char>('a' + i % 26);
        digest_ = util::sha256_hex(bytes_);
    }
    // The digest is passed as JSON so that a test can give null for a release without one. With
    // the file name left null, the command takes the name from the last part of the address.
    commands::Reply download(const std::string& path, const json& sha, const json& filename = nullptr) {
        return app_.call("download_update", {{"url", svc_.base() + path}, {"filename", filename}, {"sha256", sha}});
    }
    std::string bytes_;
    std::string digest_;
};

TEST_F(DownloadTest, VerifiedDownloadWithProgressThenReuse) {
    svc_.add_file("/files/Kelvra-0.2.0.deb", bytes_);
    // The digest is given in capitals and with blanks around it, so the command has to trim it and
    // ignore case before comparing. The second download below passes it plain and must find the
    // same file.
    std::string sha = "  " + digest_ + " ";
    // The cast to unsigned char is needed because toupper has undefined behaviour for negative
    // values, which a plain char may hold.
    for (auto& c : sha) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const json path = value_of(download("/files/Kelvra-0.2.0.deb", sha));
    EXPECT_EQ(path, (downloads() / "Kelvra-0.2.0.deb").string());
    EXPECT_EQ(read_file(downloads() / "Kelvra-0.2.0.deb"), bytes_);
    EXPECT_FALSE(fs::exists(downloads() / "Kelvra-0.2.0.deb.part"));
    auto reqs = svc_.requests_to("/files/Kelvra-0.2.0.deb");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("User-Agent"), "Kelvra-LR-Plugin/0.1.0");
    EXPECT_FALSE(reqs[0].header("Authorization"));

    const auto ev = app_.events("update-download-progress");
    ASSERT_GE(ev.size(), 2u);
    // Starting at -1 lets a first event at 0 per cent pass the strictly rising check.
    int last = -1;
    // The closing event is left out of the loop: it is sent on completion and compared as a whole
    // below, and it may repeat a percentage already reported.
    for (size_t i = 0; i + 1 < ev.size(); ++i) {
        EXPECT_EQ(ev[i]["total"], bytes_.size());
        EXPECT_EQ(ev[i]["filename"], "Kelvra-0.2.0.deb");
        const int pct = ev[i]["percent"].get<int>();
        EXPECT_GT(pct, last);  // one event per whole per cent at most
        last = pct;
    }
    EXPECT_EQ(ev.back(), json({{"received", bytes_.size()}, {"total", bytes_.size()}, {"percent", 100}, {"filename", "Kelvra-0.2.0.deb"}}));

    // Without this the events of the first download would still be there, and the check that a
    // reused file sends none would fail.
    app_.clear_events();
    EXPECT_EQ(value_of(download("/files/Kelvra-0.2.0.deb", digest_)), path);
    EXPECT_EQ(svc_.requests_to("/files/Kelvra-0.2.0.deb").size(), 1u);  // no new request
    EXPECT_TRUE(app_.events("update-download-progress").empty());
}

// Three calls bring out all the lines: the first fetches, the second finds the verified copy, and
// the third asks for a digest that neither the copy nor the service's bytes match.
TEST_F(DownloadTest, LogLines) {
    app_.enable_log();
    svc_.add_file("/files/k.deb", bytes_);
    const std::string url = svc_.base() + "/files/k.deb";
    const std::string target = (downloads() / "k.deb").string();
    value_of(download("/files/k.deb", digest_));
    value_of(download("/files/k.deb", digest_));
    const std::string other = util::sha256_hex("other");
    ASSERT_FALSE(download("/files/k.deb", other).ok());
    const std::string log = app_.log_text();
    for (const std::string& line :
         {"[INFO] [Updates] Downloading " + url + " to " + target + "\n", "[INFO] [Updates] Download complete: " + target + "\n",
          "[INFO] [Updates] Reusing verified download " + target + "\n",
          "[INFO] [Updates] Checksum mismatch for k.deb (expected " + other + ", got " + digest_ + ")\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// A directory can occupy the wanted name as well as a file can. It counts as taken, so the
// download goes to the next number and the folder keeps its contents.
TEST_F(DownloadTest, AFolderInTheInstallersPlaceIsNotDeleted) {
    svc_.add_file("/files/Kelvra.deb", bytes_);
    fs::create_directories(downloads() / "Kelvra.deb" / "photos");
    write_file(downloads() / "Kelvra.deb" / "photos" / "keep.jpg", "precious");
    EXPECT_EQ(value_of(download("/files/Kelvra.deb", digest_)), (downloads() / "Kelvra (1).deb").string());
    EXPECT_EQ(read_file(downloads() / "Kelvra.deb" / "photos" / "keep.jpg"), "precious");
}

// The release names a file of the user's ("thesis.odt" in Downloads, with
// their work in it). Whatever happens to the download (a wrong digest, no
// server, a 404, a transfer cut short) the file stays as it was; a verified
// download lands beside it under the next free name, as browsers number
// theirs, and that path is what the page gets back to open and reveal. The
// partial file is one of the download's own: another program's
// "name.part" is neither truncated nor removed.
TEST_F(DownloadTest, AFileOfTheUsersUnderTheInstallersNameIsNeverTouched) {
    fs::create_directories(downloads());
    const std::string work = "my thesis, three years of it";
    write_file(downloads() / "thesis.odt", work);
    write_file(downloads() / "thesis.odt.part", "another program's download");
    // Checks both of the user's files and returns how many entries the folder holds, so that
    // callers notice leftovers under any name: 2 means just those two files, 3 means the saved
    // download as well.
    const auto untouched = [&] {
        EXPECT_EQ(read_file(downloads() / "thesis.odt"), work);
        EXPECT_EQ(read_file(downloads() / "thesis.odt.part"), "another program's download");
        size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(downloads())) ++entries;
        return entries;
    };
    svc_.add_file("/files/thesis.odt", bytes_);
    svc_.add_file("/files/missing", "", FileMode::NotFound);
    svc_.add_file("/files/cut", bytes_, FileMode::Truncated);
    struct Case {
        std::string url;
        std::string sha;
        std::string error_start;
    };
    // The cases fail at different stages: at the digest after a full transfer, at connecting, at
    // the status, and in the middle of the body. Each stage has its own opening words, and the
    // cleanup has to work from all of them.
    const std::vector<Case> failures = {
        {svc_.base() + "/files/thesis.odt", util::sha256_hex("other"), "The downloaded file failed verification"},
        {"http://127.0.0.1:1/thesis.odt", digest_, "Download failed: "},
        {svc_.base() + "/files/missing", digest_, "Download failed: HTTP status 404"},
        {svc_.base() + "/files/cut", digest_, "Download interrupted: "},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.url);
        // The name is given outright, so every case aims at thesis.odt even where the address ends
        // in "missing" or "cut".
        auto r = app_.call("download_update", {{"url", c.url}, {"filename", "thesis.odt"}, {"sha256", c.sha}});
        ASSERT_FALSE(r.ok());
        // Searching backwards from position 0 can match at the very start or not at all, which
        // makes this a test for a prefix.
        EXPECT_EQ(r.error().rfind(c.error_start, 0), 0u) << r.error();
        EXPECT_EQ(untouched(), 2u);  // nothing of the download's is left either
    }

    app_.clear_events();
    const fs::path saved = downloads() / "thesis (1).odt";
    EXPECT_EQ(value_of(download("/files/thesis.odt", digest_, "thesis.odt")), saved.string());
    EXPECT_TRUE(read_file(saved) == bytes_);
    EXPECT_EQ(untouched(), 3u);
    // Progress names the file as it was saved, with its number, not as the release called it.
    EXPECT_EQ(app_.events("update-download-progress").back()["filename"], "thesis (1).odt");
    // The page opens and reveals the path it got back.
    EXPECT_EQ(commands::updates::ensure_in_downloads(saved.string()).value(), fs::canonical(saved));

    // Asked again, the verified copy is found under its numbered name.
    svc_.clear_log();
    EXPECT_EQ(value_of(download("/files/thesis.odt", digest_, "thesis.odt")), saved.string());
    EXPECT_TRUE(svc_.requests_to("/files/thesis.odt").empty());
    EXPECT_EQ(untouched(), 3u);
}

TEST(UpdateDownloadNames, NumberedNamesTable) {
    // Through the command's own numbering: a name already taken in
    // Downloads, then the next, and so on.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"Setup.deb", {"Setup.deb", "Setup (1).deb", "Setup (2).deb"}},
        {"Kelvra-update", {"Kelvra-update", "Kelvra-update (1)", "Kelvra-update (2)"}},
        {"kelvra-0.2.0.tar.gz", {"kelvra-0.2.0.tar.gz", "kelvra-0.2.0 (1).tar.gz", "kelvra-0.2.0 (2).tar.gz"}},
        {"setup-0.2.0.deb_sig_x", {"setup-0.2.0.deb_sig_x", "setup-0.2.0 (1).deb_sig_x", "setup-0.2.0 (2).deb_sig_x"}},
    };
    for (const auto& [name, want] : cases) {
        // Each case has its own service and home, so its numbering starts again at the plain name.
        FakeService svc;
        LocalApp app(svc.base());
        std::string bytes = "installer of " + name;
        svc.add_file("/f", bytes);
        const fs::path dl = app.home() / "Downloads";
        fs::create_directories(dl);
        // By round i the first i names are taken by edited files: the third download finds the
        // plain name and (1) occupied and must land on (2).
        for (size_t i = 0; i < want.size(); ++i) {
            auto r = app.call("download_update",
                              {{"url", svc.base() + "/f"}, {"filename", name}, {"sha256", util::sha256_hex(bytes)}});
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(json(r.value()), (dl / want[i]).string());
            // Made the user's own (changed), so the next download can't reuse it.
            write_file(dl / want[i], "edited");
        }
    }
}

// When the service gives no length, total and percent stay null while bytes arrive. The closing
// event can give both, because by then the size is known from what was received.
TEST_F(DownloadTest, NoLengthSendsNullTotals) {
    svc_.add_file("/files/a.bin", bytes_, FileMode::NoLength);
    value_of(download("/files/a.bin", digest_));
    const auto ev = app_.events("update-download-progress");
    ASSERT_GE(ev.size(), 2u);
    for (size_t i = 0; i + 1 < ev.size(); ++i) {
        EXPECT_EQ(ev[i]["total"], nullptr);
        EXPECT_EQ(ev[i]["percent"], nullptr);
    }
    EXPECT_EQ(ev.back()["percent"], 100);
    EXPECT_EQ(ev.back()["total"], bytes_.size());
}

// With nothing to transfer, the closing event is the only one, and it says 100 per cent although
// received and total are both 0: the figure can't come from a plain division.
TEST_F(DownloadTest, EmptyBodyVerifiesAgainstEmptyDigest) {
    svc_.add_file("/files/empty", "");
    value_of(download("/files/empty", util::sha256_hex("")));
    const auto ev = app_.events("update-download-progress");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0], json({{"received", 0}, {"total", 0}, {"percent", 100}, {"filename", "empty"}}));
}

TEST_F(DownloadTest, FailureTexts) {
    svc_.add_file("/files/wrong.deb", bytes_);
    auto r = download("/files/wrong.deb", util::sha256_hex("other bytes"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "The downloaded file failed verification and was deleted. Please try again.");
    EXPECT_FALSE(fs::exists(downloads() / "wrong.deb"));
    EXPECT_FALSE(fs::exists(downloads() / "wrong.deb.part"));

    svc_.add_file("/files/missing.deb", "", FileMode::NotFound);
    r = download("/files/missing.deb", digest_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Download failed: HTTP status 404", 0), 0u) << r.error();
    EXPECT_FALSE(fs::exists(downloads() / "missing.deb.part"));

    svc_.add_file("/files/cut.deb", bytes_, FileMode::Truncated);
    r = download("/files/cut.deb", digest_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Download interrupted: ", 0), 0u) << r.error();
    EXPECT_FALSE(fs::exists(downloads() / "cut.deb.part"));  // nothing resumes it: it goes
    EXPECT_FALSE(fs::exists(downloads() / "cut.deb"));

    // A release without a digest is not fetched.
    r = download("/files/wrong.deb", nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Download refused: the release names no SHA-256 digest to verify it against");
    // A digest of blanks is no digest once trimmed, so it is refused as well.
    r = download("/files/wrong.deb", "  ");
    ASSERT_FALSE(r.ok());

    r = app_.call("download_update", {{"url", "http://0.0.0.0/x.deb"}, {"sha256", digest_}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Download failed: plain http is only allowed to loopback addresses: http://0.0.0.0/x.deb");

    // An existing file that does not verify stays; the download goes beside it.
    svc_.add_file("/files/good.deb", bytes_);
    fs::create_directories(downloads());
    // Reuse depends on the content, not the name: "stale" doesn't have the wanted digest, so the
    // file counts as someone else's.
    write_file(downloads() / "good.deb", "stale");
    EXPECT_EQ(value_of(download("/files/good.deb", digest_)), (downloads() / "good (1).deb").string());
    EXPECT_EQ(read_file(downloads() / "good.deb"), "stale");
    EXPECT_TRUE(read_file(downloads() / "good (1).deb") == bytes_);

    // A link planted under the partial name is neither followed nor removed,
    // nor one under the installer's name.
    const fs::path victim = app_.home() / "victim";
    write_file(victim, "keep me");
    fs::create_symlink(victim, downloads() / "linked.deb.part");
    fs::create_symlink(victim, downloads() / "linked.deb");
    svc_.add_file("/files/linked.deb", bytes_);
    // Both links lead to the victim file. Writing through either would change its text, and
    // clearing the way for the download would remove the link, so the checks below look at the
    // target and at the links themselves.
    EXPECT_EQ(value_of(download("/files/linked.deb", digest_)), (downloads() / "linked (1).deb").string());
    EXPECT_EQ(read_file(victim), "keep me");
    EXPECT_TRUE(fs::is_symlink(downloads() / "linked.deb.part"));
    EXPECT_TRUE(fs::is_symlink(downloads() / "linked.deb"));

    // The partial file can't be made.
    fs::permissions(downloads(), fs::perms::owner_read | fs::perms::owner_exec);
    // The digest matches nothing in the folder, so no existing copy can be reused and the command
    // has to try to create a partial file in a folder it can't write to.
    r = download("/files/linked.deb", util::sha256_hex("not there yet"));
    // Write access comes back before any assertion, because a failed one returns at once and would
    // leave a locked folder behind.
    fs::permissions(downloads(), fs::perms::owner_all);
    // Root is not held back by permission bits, so the write error can't be expected when the
    // tests run as root.
    if (::geteuid() != 0) {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().rfind("Cannot write download: ", 0), 0u) << r.error();
    }

    // The Downloads folder can't be made.
    fs::remove_all(downloads());
    // A regular file in the folder's place makes creating the directory fail for any user, root
    // included.
    write_file(downloads(), "a file");
    r = download("/files/good.deb", digest_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Cannot create Downloads folder: ", 0), 0u) << r.error();
}

// A server that sends the head and then one byte a second is under the
// low-speed limit (1 KiB/s, its window shortened here to 2 s): the download
// ends with a clear error well before its half hour, and its partial file goes.
TEST_F(DownloadTest, AStalledDownloadEndsAndRemovesItsPartialFile) {
    svc_.add_file("/files/slow.deb", bytes_, FileMode::Trickle);
    // The command runs in a process of its own here, and the shortened window is handed to that
    // process's environment, leaving the test's own as it is.
    testing_support::Bridge bridge(app_.home(), {}, {{"KELVRA_LOW_SPEED_TIME_S", "2"}});
    // The 120 seconds only bound the test's wait. The download is expected to end soon after the
    // 2-second window.
    auto r = bridge.call("download_update",
                         {{"url", svc_.base() + "/files/slow.deb"}, {"filename", nullptr}, {"sha256", digest_}},
                         std::chrono::seconds(120));
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error().rfind("Download interrupted: Operation too slow", 0), 0u) << r.error();
    EXPECT_FALSE(fs::exists(downloads() / "slow.deb.part"));
    EXPECT_FALSE(fs::exists(downloads() / "slow.deb"));
    // The stalled transfer fails the one command and not the process, which must still end
    // normally.
    ASSERT_EQ(bridge.finish(), 0);
}

// A download killed mid-transfer leaves its partial file; it goes at the next
// download (of any name) and at the next start. Another program's ".part"
// file in the Downloads folder stays.
TEST_F(DownloadTest, APartialFileOfAKilledDownloadGoesAtTheNextDownloadAndAtStart) {
    svc_.add_file("/files/slow.deb", bytes_, FileMode::Trickle);
    svc_.add_file("/files/other.deb", bytes_);
    fs::create_directories(downloads());
    write_file(downloads() / "browser.iso.part", "another program's download");
    const fs::path part = downloads() / "slow.deb.part";
    // Starts a download without waiting for its reply and lets the process die once bytes have
    // reached the disk. The address is one that sends a byte at a time, so the transfer can't
    // finish first.
    auto killed_mid_download = [&] {
        testing_support::Bridge doomed(app_.home());
        doomed.send("download_update", {{"url", svc_.base() + "/files/slow.deb"}, {"sha256", digest_}});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Existence alone is not enough: the loop waits for a first byte, so that the kill falls
        // within the transfer. The deadline keeps a download that never starts from hanging the
        // test.
        while (!(fs::exists(part) && fs::file_size(part) > 0) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // A failed assertion in a lambda returns from the lambda alone, which is why the callers
        // check for the file again.
        ASSERT_TRUE(fs::exists(part));
        // The bridge goes out of scope unfinished: SIGKILL, as a crash would.
    };

    // This process is started and has answered before the first kill, so its cleanup at start is
    // already past. When the partial file later disappears, it must be the next download that
    // removed it.
    testing_support::Bridge next(app_.home());
    ASSERT_TRUE(next.call("get_app_version").ok);
    killed_mid_download();
    ASSERT_TRUE(fs::exists(part));
    auto r = next.call("download_update", {{"url", svc_.base() + "/files/other.deb"}, {"sha256", digest_}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_FALSE(fs::exists(part));

    // A second leftover is needed, as the first is gone by now. This time a newly started process
    // has to remove it, with no download asked for.
    killed_mid_download();
    ASSERT_TRUE(fs::exists(part));
    testing_support::Bridge started(app_.home());
    ASSERT_TRUE(started.call("get_app_version").ok);
    EXPECT_FALSE(fs::exists(part));
    // The process is ended before its error output is searched, so that the housekeeping line has
    // arrived in full.
    ASSERT_EQ(started.finish(), 0);
    EXPECT_NE(started.stderr_text().find("Download housekeeping: removed " + part.string() + "\n"), std::string::npos)
        << started.stderr_text();
    EXPECT_EQ(read_file(downloads() / "browser.iso.part"), "another program's download");
    ASSERT_EQ(next.finish(), 0);
}

// The service's certificate is accepted through the CA file named in the environment. The query is
// part of the name taken from the address: "setup-0.2.0.deb?sig=x" is saved with its '?' and '='
// as underscores.
TEST_F(DownloadTest, NameFromUrlAndOverHttps) {
    FakeService tls(true);
    testing_support::ScopedEnv ca("KELVRA_CA_FILE", tls.ca_file());
    tls.add_file("/dl/setup-0.2.0.deb", bytes_);
    auto r = app_.call("download_update", {{"url", tls.base() + "/dl/setup-0.2.0.deb?sig=x"}, {"sha256", digest_}});
    EXPECT_EQ(value_of(r), (downloads() / "setup-0.2.0.deb_sig_x").string());
    r = app_.call("download_update", {{"url", tls.base() + "/dl/"}, {"sha256", digest_}});
    ASSERT_FALSE(r.ok());  // 404 at the service, but the name was the default
    EXPECT_EQ(tls.requests().back().path, "/dl/");
}

// Puts a script named xdg-open first in PATH that records its arguments instead of opening
// anything. The session bus address leads nowhere, so a real desktop can't answer in the script's
// place. Both variables are held by members and so last as long as the fixture.
class OpenTest : public UpdatesTest {
protected:
    OpenTest()
        : bin_(app_.home() / "bin"),
          path_env_("PATH", (app_.home() / "bin").string() + ":/usr/bin:/bin"),
          bus_env_("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvra-test-bus") {
        fs::create_directories(bin_);
        // The script appends each argument on a line of its own, so a second launch, or an extra
        // argument, would show as an additional line.
        write_file(bin_ / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + (app_.home() / "opened.txt").string() + "'\n");
        fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
        fs::create_directories(downloads() / "sub");
        write_file(downloads() / "sub" / "Kelvra.deb", "x");
    }
    // The command returns without waiting for the tool, so the record may come later. The loop
    // waits up to 3000 times 20 ms, a minute in all. The extra 50 ms are there because the shell
    // creates the file before printf has written to it.
    std::string opened() {
        for (int i = 0; i < 3000 && !fs::exists(app_.home() / "opened.txt"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return read_file(app_.home() / "opened.txt");
    }
    fs::path bin_;
    testing_support::ScopedEnv path_env_;
    testing_support::ScopedEnv bus_env_;
};

TEST_F(OpenTest, OpenAndRevealInsideDownloads) {
    // The detour through ".." must be resolved before the tool is started: the record below shows
    // the plain path.
    const std::string file = (downloads() / "sub" / ".." / "sub" / "Kelvra.deb").string();
    EXPECT_EQ(value_of(app_.call("open_update_file", {{"path", file}})), nullptr);
    EXPECT_EQ(opened(), (downloads() / "sub" / "Kelvra.deb").string() + "\n");
    // The record is removed so that the next wait can't be met by the first launch.
    fs::remove(app_.home() / "opened.txt");
    EXPECT_EQ(value_of(app_.call("reveal_update_file", {{"path", file}})), nullptr);
    // Revealing hands the tool the folder that holds the file, not the file itself.
    EXPECT_EQ(opened(), (downloads() / "sub").string() + "\n");
}

TEST_F(OpenTest, RefusalTable) {
    fs::create_directories(app_.home() / "Downloads2");
    write_file(app_.home() / "Downloads2" / "x.deb", "x");
    write_file(app_.home() / "outside.deb", "x");
    fs::create_symlink(app_.home() / "outside.deb", downloads() / "link.deb");
    const std::string outside = "Refusing to open a file outside the Downloads folder";
    // "Downloads2" begins with the same letters as "Downloads", so comparing the paths as plain
    // text would let it in. The link lies inside the folder and leads outside, and the ".." path
    // climbs out: both are judged by where they end up. A missing file gets its own message.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {(app_.home() / "Downloads2" / "x.deb").string(), outside},
        {(app_.home() / "outside.deb").string(), outside},
        {(downloads() / "link.deb").string(), outside},
        {(downloads() / ".." / "outside.deb").string(), outside},
        {(downloads() / "nope.deb").string(), "File not found: " + (downloads() / "nope.deb").string()},
    };
    for (const auto& [path, want] : cases) {
        for (const char* cmd : {"open_update_file", "reveal_update_file"}) {
            auto r = app_.call(cmd, {{"path", path}});
            ASSERT_FALSE(r.ok()) << cmd << " " << path;
            EXPECT_EQ(r.error(), want);
        }
    }
    // A refusal has to come before the launch: none of the calls above may have reached the tool.
    EXPECT_FALSE(fs::exists(app_.home() / "opened.txt"));

    // PATH now names a directory that this test never creates, so no xdg-open can be found and the
    // launch fails with "No such file or directory". The path itself is a permitted one, which
    // takes the commands past the checks above.
    testing_support::ScopedEnv no_tool("PATH", (app_.home() / "empty").string());
    auto r = app_.call("open_update_file", {{"path", (downloads() / "sub" / "Kelvra.deb").string()}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to open installer: No such file or directory (os error 2)");
    r = app_.call("reveal_update_file", {{"path", (downloads() / "sub" / "Kelvra.deb").string()}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to reveal file: No such file or directory (os error 2)");
}

// The keys of an object as they were written.
std::vector<std::string> keys_of(const nlohmann::ordered_json& j) {
    std::vector<std::string> out;
    // ordered_json walks its keys in the order in which they were parsed; the plain json type
    // would give them sorted and hide the order being tested.
    for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
    return out;
}

// Field order can't be seen in parsed plain JSON, so this test runs the real process and reads its
// raw output lines.
TEST(UpdatesBridge, RecordsKeepTheirFieldOrderOnTheWire) {
    using V = std::vector<std::string>;
    FakeService svc;
    std::string bytes(5000, 'k');
    svc.add_file("/files/k.deb", bytes);
    // The release is given with few fields and in another order than the one expected below, so
    // that a reply merely passed through would fail.
    svc.set_update_reply({{"success", true},
                          {"update_available", true},
                          {"latest", {{"sha256", util::sha256_hex(bytes)}, {"version", "0.2.0"},
                                      {"download_url", svc.base() + "/files/k.deb"}}}});
    testing_support::TempDir home;
    testing_support::Bridge bridge(home.path(), {}, {{"KELVRA_API_BASE", svc.base()}});
    // Each request is answered before the next is sent. The returned ids are kept, since they are
    // what finds each reply again in the raw output.
    const long prefs = bridge.send("get_update_prefs");
    ASSERT_TRUE(bridge.wait_reply(prefs).ok);
    const long check = bridge.send("check_for_updates");
    ASSERT_TRUE(bridge.wait_reply(check).ok);
    const long dl = bridge.send("download_update", {{"url", svc.base() + "/files/k.deb"}, {"sha256", util::sha256_hex(bytes)}});
    ASSERT_TRUE(bridge.wait_reply(dl).ok);
    ASSERT_EQ(bridge.finish(), 0);

    std::map<long, nlohmann::ordered_json> replies;
    std::vector<nlohmann::ordered_json> progress;
    const std::string& out = bridge.stdout_text();
    // Takes the output line by line. A last line without a newline ends at the end of the text,
    // and stepping one past it ends the loop.
    for (size_t pos = 0; pos < out.size();) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        // The last argument turns exceptions off, so a line that isn't JSON comes back as
        // discarded and is skipped below.
        const auto line = nlohmann::ordered_json::parse(out.substr(pos, end - pos), nullptr, false);
        pos = end + 1;
        if (line.is_discarded() || !line.is_object()) continue;
        // Replies are known by their id and progress by its event name, so both can be picked from
        // one stream however they are interleaved.
        if (line.contains("id")) replies[line["id"].get<long>()] = line;
        if (line.value("event", "") == "update-download-progress") progress.push_back(line["payload"]);
    }
    EXPECT_EQ(keys_of(replies[prefs]["value"]), (V{"channel", "skipped_version", "last_checked", "last_available_version",
                                                    "allowed_channels", "effective_channel"}));
    const auto result = replies[check]["value"];
    EXPECT_EQ(keys_of(result), (V{"success", "update_available", "current_version", "channel", "latest", "skipped",
                                  "checked_at", "downloads_url", "error"}));
    // Fields that the service left out, such as the notes, are still there and in their place.
    EXPECT_EQ(keys_of(result["latest"]), (V{"version", "released_at", "notes", "notes_url", "download_url", "filename",
                                            "size", "sha256", "kind"}));
    ASSERT_FALSE(progress.empty());
    for (const auto& p : progress) EXPECT_EQ(keys_of(p), (V{"received", "total", "percent", "filename"}));
    // The dumped text also fixes how the values are written: sizes and percentage as bare whole
    // numbers, 5000 and 100, not as strings or decimals.
    EXPECT_EQ(progress.back().dump(), R"({"received":5000,"total":5000,"percent":100,"filename":"k.deb"})");
}

}  // namespace
