// Account session, device identity and the account calls against the
// stand-in service on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "commands/account.hpp"
#include "support/bridge.hpp"
#include "support/fake_service.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::CannedReply;
using testing_support::FakeService;
using testing_support::LocalApp;
using testing_support::read_file;
using testing_support::write_file;

// Unwraps a reply that must have succeeded. A failed one is reported here and becomes a null
// value, which looks the same as a command that answered null; a check such as
// EXPECT_EQ(value_of(...), nullptr) therefore relies on the expectation inside to tell the two
// apart.
json value_of(const commands::Reply& r) {
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? json(r.value()) : json();
}

// Each test gets a new fixture, and with it its own service, account and application, so canned
// replies, the request log and a stored session do not carry over from one test to the next.
class AccountTest : public ::testing::Test {
protected:
    AccountTest() : app_(svc_.base()) { svc_.add_account("ada@example.com", "s3cret pw"); }
    fs::path session_file() const { return app_.data() / "account.json"; }
    json login() { return value_of(app_.call("account_login", {{"email", "ada@example.com"}, {"password", "s3cret pw"}})); }
    // Read from the file because the replies leave the token out.
    std::string stored_token() const { return json::parse(read_file(session_file()))["token"].get<std::string>(); }

    // Must be declared before app_: members are built in this order, and app_ takes the service's
    // base address in its constructor.
    FakeService svc_;
    LocalApp app_;
};

// Follows one sign-in through all its traces: the public reply, the device identifier file, the
// bytes sent and the session file. The token may appear only in the last of these.
TEST_F(AccountTest, LoginSendsExactBytesAndStoresSessionOwnerOnly) {
    const json r = value_of(app_.call("account_login", {{"email", "  ada@example.com \t"}, {"password", "s3cret pw"}}));
    EXPECT_EQ(r["status"], "ok");
    EXPECT_EQ(r["message"], nullptr);
    EXPECT_EQ(r["registered"], false);
    EXPECT_EQ(r["session"]["user"]["email"], "ada@example.com");
    EXPECT_FALSE(r["session"].contains("token"));
    EXPECT_FALSE(r["session"].contains("sync_version"));

    const std::string device = read_file(app_.home() / ".kelvra" / "device_id");
    // The prefix "KV-" takes 3 characters and a UUID in text form 36, which makes 39. The version
    // digit is at index 14 of the UUID, hence index 3 + 14 = 17 below.
    ASSERT_EQ(device.size(), 39u);
    EXPECT_EQ(device.substr(0, 3), "KV-");
    EXPECT_EQ(device[17], '4');  // version-4 UUID

    auto reqs = svc_.requests_to("/api/account/login");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    // Compared as text and not as parsed JSON, so key order and spacing count as well. The second
    // literal needs its own delimiter because "linux (x86_64)" puts a closing parenthesis right
    // before a quotation mark, which would end a plain raw string there.
    EXPECT_EQ(reqs[0].body, R"({"app_version":"0.1.0","device_id":")" + device +
                                R"~(","device_name":"linux (x86_64)","email":"ada@example.com","password":"s3cret pw","platform":"linux","product":"lightroom"})~");
    EXPECT_EQ(reqs[0].header("User-Agent"), "Kelvra-LR-Plugin/0.1.0");
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(reqs[0].header("Authorization"));

    struct stat st {};
    ASSERT_EQ(::stat(session_file().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(app_.data() / "account.json.tmp"));
    // The file holds the record in field order, pretty-printed.
    const std::string text = read_file(session_file());
    // A search backwards from position 0 can match only at the start, so this tests a prefix. It
    // fixes the two-space indent and the token as the first key.
    EXPECT_EQ(text.rfind("{\n  \"token\": \"tok-", 0), 0u);
    const json stored = json::parse(text);
    EXPECT_EQ(stored["device_id"], device);
    EXPECT_EQ(stored["device_name"], "linux (x86_64)");
    EXPECT_EQ(stored["product"], "lightroom");

    const json pub = value_of(app_.call("get_account_session"));
    EXPECT_EQ(pub["device_id"], device);
    EXPECT_FALSE(pub.contains("token"));
}

TEST_F(AccountTest, RequestBodiesEscapeOnlyWhatJsonNeeds) {
    // Quotation mark, reverse solidus and controls are escaped (controls
    // other than the short forms as lower-case \u00xx); "/", DEL and
    // non-ASCII go as they are; white space around the address goes in the
    // Unicode sense.
    const std::string password = "q\"\\/\u00e9\u00df\x01\x1f\x7f\t\b\f\n\r\u2028 ";
    // The address loses its no-break space and ideographic space, while the password keeps its
    // trailing space and line separator, since trimming a password would change it.
    value_of(app_.call("account_login", {{"email", "\u00a0ada@example.com\u3000"}, {"password", password}}));
    const std::string device = read_file(app_.home() / ".kelvra" / "device_id");
    auto reqs = svc_.requests_to("/api/account/login");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].body, R"({"app_version":"0.1.0","device_id":")" + device +
                                R"~(","device_name":"linux (x86_64)","email":"ada@example.com","password":"q\"\\/)~" +
                                "\u00e9\u00df" + R"(\u0001\u001f)" + "\x7f" + R"(\t\b\f\n\r)" + "\u2028 " +
                                R"(","platform":"linux","product":"lightroom"})");
}

TEST_F(AccountTest, RegisterTrimsNamesAndEmailButNotPassword) {
    // Tab and line feed around a name are trimmed like blanks. The password " pad " has to arrive
    // with both of its spaces.
    const json r = value_of(app_.call("account_register", {{"email", " new@example.com "},
                                                           {"password", " pad "},
                                                           {"firstName", " Grace "},
                                                           {"lastName", "\tHopper\n"}}));
    EXPECT_EQ(r["status"], "ok");
    EXPECT_EQ(r["registered"], true);
    const auto req = svc_.requests_to("/api/account/register").at(0);
    const std::string device = read_file(app_.home() / ".kelvra" / "device_id");
    EXPECT_EQ(req.body, R"({"app_version":"0.1.0","device_id":")" + device +
                            R"~(","device_name":"linux (x86_64)","email":"new@example.com","first_name":"Grace","last_name":"Hopper","password":" pad ","platform":"linux","product":"lightroom"})~");
    EXPECT_EQ(req.header("User-Agent"), "Kelvra-LR-Plugin/0.1.0");
    EXPECT_FALSE(req.header("Authorization"));
    // A taken address is the service's refusal, inside the result.
    const json again = value_of(app_.call("account_register", {{"email", "new@example.com"},
                                                               {"password", "x"},
                                                               {"firstName", "G"},
                                                               {"lastName", "H"}}));
    // value_of has already required the call to succeed, so a refusal by the service is a normal
    // result with status "error". A failed call is kept for transport errors, as the time-out test
    // shows.
    EXPECT_EQ(again["status"], "error");
    EXPECT_EQ(again["error_code"], "EMAIL_TAKEN");
}

// Sorts sign-in answers into three outcomes: a readable refusal, whose message is shown whatever
// the HTTP status; an unreadable answer, which gets a fixed text with the status; and a success,
// which needs a token before anything is stored.
TEST_F(AccountTest, SignInReplyTable) {
    struct Case {
        const char* name;
        CannedReply reply;
        const char* status;
        json message;
        json error_code;
        bool stores;
    };
    // A repeated key or a "success" that is not a boolean makes the whole answer unreadable, even
    // with a token in it. The UTF-16 row gives its length because the text is full of zero bytes:
    // 2 for the byte order mark and 17 characters of 2 bytes each make 36. The Latin-1 row is
    // decoded by the charset of its content type, so byte E9 comes out as "é".
    const std::vector<Case> cases = {
        {"refusal 500", {500, R"({"success": false, "message": "Down"})"}, "error", "Down", nullptr, false},
        {"refusal with code", {401, R"({"success":false,"message":"No","error_code":"BAD"})"}, "error", "No", "BAD", false},
        {"not json", {200, "<html>oops</html>", "text/html"}, "error", "Unexpected reply from the server (HTTP 200)", nullptr, false},
        {"duplicate key", {200, R"({"success":true,"success":true,"token":"t"})"}, "error",
         "Unexpected reply from the server (HTTP 200)", nullptr, false},
        {"success as text", {200, R"({"success":"yes","token":"t"})"}, "error",
         "Unexpected reply from the server (HTTP 200)", nullptr, false},
        {"no token", {200, R"({"success":true})"}, "error", "Server did not return a session", nullptr, false},
        {"token without user", {200, R"({"success":true,"token":"abc"})"}, "ok", nullptr, nullptr, true},
        {"latin-1 refusal", {403, "{\"success\":false,\"message\":\"Caf\xE9 ferm\xE9\"}", "application/json; charset=ISO-8859-1"},
         "error", "Café fermé", nullptr, false},
        {"utf-16 with bom", {200, std::string("\xFF\xFE{\0\"\0s\0u\0c\0c\0e\0s\0s\0\"\0:\0f\0a\0l\0s\0e\0}\0", 36)},
         "error", nullptr, nullptr, false},
        {"utf-8 bom", {200, "\xEF\xBB\xBF{\"success\":false,\"message\":\"bom\"}"}, "error", "bom", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // The file must be gone before each row, or one stored by an earlier row would be mistaken
        // for this row's result. The error code keeps a failed removal from throwing.
        fs::remove(session_file(), ec);
        svc_.set_reply("/api/account/login", c.reply);
        const json r = value_of(app_.call("account_login", {{"email", "a@b.c"}, {"password", "p"}}));
        EXPECT_EQ(r["status"], c.status);
        EXPECT_EQ(r["message"], c.message);
        EXPECT_EQ(r["error_code"], c.error_code);
        EXPECT_EQ(fs::exists(session_file()), c.stores);
        if (c.stores) {
            // A success without a "user" object is accepted, and the record is filled with an id
            // of 0 and empty strings.
            EXPECT_EQ(r["session"]["user"], json({{"email", ""}, {"first_name", ""}, {"id", 0}, {"last_name", ""}}));
            EXPECT_EQ(stored_token(), "abc");
        } else {
            EXPECT_EQ(r["session"], nullptr);
        }
    }
}

// Failures to get any answer reject the call itself, with a text that starts with "Network error:
// ", unlike refusals, which come back inside a result.
TEST_F(AccountTest, TransportFailureAndTimeOutReject) {
    {
        // Shortens the wait to 300 ms for this block, since the reply set below is held and would
        // otherwise keep the test waiting for the normal time-out.
        testing_support::ScopedEnv fast("KELVRA_HTTP_TIMEOUT_MS", "300");
        // The answer never comes: the time-out ends the wait.
        svc_.set_reply("/api/account/login", {200, R"({"success":true,"token":"t"})", "application/json", 0, true});
        auto r = app_.call("account_login", {{"email", "a@b.c"}, {"password", "p"}});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().rfind("Network error: ", 0), 0u) << r.error();
        EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
    }
    // Nothing listens on a port of a service that was stopped.
    std::string dead;
    {
        FakeService gone;
        dead = gone.base();
    }
    // app_ was built with the address of svc_, so this works only because the base address is
    // looked up again when a command runs.
    testing_support::ScopedEnv api("KELVRA_API_BASE", dead);
    auto r = app_.call("account_login", {{"email", "a@b.c"}, {"password", "p"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Network error: ", 0), 0u);
    EXPECT_FALSE(fs::exists(session_file()));
}

TEST_F(AccountTest, PlainHttpOnlyToLoopback) {
    testing_support::ScopedEnv api("KELVRA_API_BASE", "http://0.0.0.0");
    auto r = app_.call("account_login", {{"email", "a@b.c"}, {"password", "p"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Network error: plain http is only allowed to loopback addresses: http://0.0.0.0/api/account/login");
}

// Having no session is a normal answer: not signed in, not offline, and no reason or message to
// show. The empty log proves that the service was not asked.
TEST_F(AccountTest, SessionCheckWithoutSessionSendsNothing) {
    const json r = value_of(app_.call("account_session_check"));
    EXPECT_EQ(r, json({{"signed_in", false}, {"offline", false}, {"session", nullptr}, {"signed_out_reason", nullptr}, {"message", nullptr}}));
    EXPECT_TRUE(svc_.requests().empty());
}

TEST_F(AccountTest, SessionCheckRefreshesAndSendsBearer) {
    login();
    json before = json::parse(read_file(session_file()));
    // Lets the clock move on between the two time stamps; without the pause "last_verified" could
    // come out the same and the inequality below would fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const json r = value_of(app_.call("account_session_check"));
    EXPECT_EQ(r["signed_in"], true);
    EXPECT_EQ(r["offline"], false);
    auto reqs = svc_.requests_to("/api/account/session");
    ASSERT_EQ(reqs.size(), 1u);
    // The session check sends neither an address nor a device identifier in its body; the bearer
    // header alone tells the service whose session it is.
    EXPECT_EQ(reqs[0].body, R"({"app_version":"0.1.0","platform":"linux","product":"lightroom"})");
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer " + before["token"].get<std::string>());
    EXPECT_EQ(reqs[0].header("User-Agent"), "Kelvra-LR-Plugin/0.1.0");
    json after = json::parse(read_file(session_file()));
    EXPECT_NE(after["last_verified"], before["last_verified"]);

    // This answer has no "user", so the stored user must be kept, while the empty device list
    // replaces the old one. An absent field means no change; an empty one is a new value.
    svc_.set_reply("/api/account/session", {200, R"({"success": true, "devices": [], "sync_version": 42})"});
    value_of(app_.call("account_session_check"));
    after = json::parse(read_file(session_file()));
    EXPECT_EQ(after["devices"], json::array());
    EXPECT_EQ(after["user"], before["user"]);
    EXPECT_EQ(after["sync_version"], 42);
}

// Only a 401 whose body can be read as a refusal ends the session and deletes the file. Any other
// failure, a 401 with an HTML page included, counts as offline, so that a proxy or an outage does
// not sign the user out.
TEST_F(AccountTest, SessionCheckReplyTable) {
    struct Case {
        const char* name;
        CannedReply reply;
        bool signed_in;
        bool offline;
        json reason;
        json message;
        bool keeps_file;
    };
    // A 401 without a code is reported as INVALID_TOKEN. An unknown code such as WHATEVER is
    // passed on as the reason but gets the general expiry text. For the offline rows the service's
    // own message is used if there is one, otherwise the text with the HTTP status.
    const std::vector<Case> cases = {
        {"401 no code", {401, R"({"success": false})"}, false, false, "INVALID_TOKEN",
         "Your session has expired. Please sign in again.", false},
        {"401 revoked", {401, R"({"success":false,"error_code":"TOKEN_REVOKED"})"}, false, false, "TOKEN_REVOKED",
         "This device was signed out.", false},
        {"401 suspended", {401, R"({"success":false,"error_code":"ACCOUNT_SUSPENDED"})"}, false, false,
         "ACCOUNT_SUSPENDED", "This account is not active.", false},
        {"401 deactivated", {401, R"({"success":false,"error_code":"DEVICE_DEACTIVATED"})"}, false, false,
         "DEVICE_DEACTIVATED", "This device was signed out because your account was signed in on another device.", false},
        {"401 other code", {401, R"({"success":false,"error_code":"WHATEVER"})"}, false, false, "WHATEVER",
         "Your session has expired. Please sign in again.", false},
        {"401 html", {401, "<html>Unauthorized</html>", "text/html"}, true, true, nullptr,
         "Unexpected reply from the server (HTTP 401)", true},
        {"500 readable refusal", {500, R"({"success":false,"message":"Maintenance"})"}, true, true, nullptr,
         "Maintenance", true},
        {"503 refusal without message", {503, R"({"success":false})"}, true, true, nullptr,
         "Unexpected reply from the server (HTTP 503)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        svc_.clear_reply("/api/account/session");
        // Needed in each row, because the rows that sign out delete the file the next row starts
        // from.
        login();
        const std::string before = read_file(session_file());
        svc_.set_reply("/api/account/session", c.reply);
        const json r = value_of(app_.call("account_session_check"));
        EXPECT_EQ(r["signed_in"], c.signed_in);
        EXPECT_EQ(r["offline"], c.offline);
        EXPECT_EQ(r["signed_out_reason"], c.reason);
        EXPECT_EQ(r["message"], c.message);
        EXPECT_EQ(fs::exists(session_file()), c.keeps_file);
        if (c.keeps_file) {
            // Comparing the whole text also shows that "last_verified" did not move: an offline
            // check has verified nothing.
            EXPECT_EQ(read_file(session_file()), before);  // untouched
            EXPECT_EQ(r["session"]["user"]["email"], "ada@example.com");
        } else {
            EXPECT_EQ(r["session"], nullptr);
        }
        // The identifier belongs to the device and not to the session, so it outlives every kind
        // of sign-out.
        EXPECT_TRUE(fs::exists(app_.home() / ".kelvra" / "device_id"));
    }
}

// With no connection at all the check still succeeds and reports the stored session as signed in
// and offline; the network error goes into the message instead of rejecting the call.
TEST_F(AccountTest, SessionCheckOfflineWhenUnreachable) {
    login();
    const std::string before = read_file(session_file());
    std::string dead;
    {
        FakeService gone;
        dead = gone.base();
    }
    testing_support::ScopedEnv api("KELVRA_API_BASE", dead);
    const json r = value_of(app_.call("account_session_check"));
    EXPECT_EQ(r["signed_in"], true);
    EXPECT_EQ(r["offline"], true);
    EXPECT_EQ(r["message"].get<std::string>().rfind("Network error: ", 0), 0u);
    EXPECT_EQ(read_file(session_file()), before);
}

TEST_F(AccountTest, SessionCheckThatLostARaceWithSignOutWritesNothing) {
    login();
    svc_.set_reply("/api/account/session", {200, R"({"success":true,"devices":[]})", "application/json", 0, true});
    // The check runs on its own thread because its reply is held back. Waiting for the request to
    // arrive ensures that the check has already read the token and sent it before the sign-out
    // starts.
    auto check = std::async(std::launch::async, [&] { return app_.call("account_session_check"); });
    // Sign out while the check waits for its answer.
    ASSERT_TRUE(svc_.wait_for_requests("/api/account/session", 1));
    // The sign-out has to finish while the check is still waiting. If the check kept the storage
    // locked during its request, this call could not get through before the reply is released.
    EXPECT_EQ(value_of(app_.call("account_logout")), nullptr);
    EXPECT_FALSE(fs::exists(session_file()));
    svc_.release_held();
    const json r = value_of(check.get());
    // The late success carries a device list that would normally be saved. The check must notice
    // that its session is gone, as writing now would bring back a session the user has ended.
    EXPECT_FALSE(fs::exists(session_file()));
    EXPECT_EQ(r["signed_in"], false);
    EXPECT_EQ(r["session"], nullptr);
}

// A refusal counts only for the token that was sent. By the time the 401 arrives another sign-in
// has replaced that token, so deleting the file would throw away a session the service never
// refused.
TEST_F(AccountTest, SessionCheck401AfterNewSignInKeepsTheNewSession) {
    login();
    svc_.set_reply("/api/account/session", {401, R"({"success":false})", "application/json", 0, true});
    auto check = std::async(std::launch::async, [&] { return app_.call("account_session_check"); });
    ASSERT_TRUE(svc_.wait_for_requests("/api/account/session", 1));
    // Not blocked by the held reply, which is set for the session path only.
    login();  // a new token replaces the one being checked
    const std::string fresh = stored_token();
    svc_.release_held();
    const json r = value_of(check.get());
    ASSERT_TRUE(fs::exists(session_file()));
    EXPECT_EQ(stored_token(), fresh);
    EXPECT_EQ(r["signed_in"], true);
}

TEST_F(AccountTest, LogoutTellsServiceAndDeletesEvenWhenUnreachable) {
    login();
    // Has to be read before the sign-out, which deletes the file it comes from.
    const std::string token = stored_token();
    EXPECT_EQ(value_of(app_.call("account_logout")), nullptr);
    auto reqs = svc_.requests_to("/api/account/logout");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].body, R"({"product":"lightroom"})");
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer " + token);
    EXPECT_FALSE(fs::exists(session_file()));
    EXPECT_TRUE(fs::exists(app_.home() / ".kelvra" / "device_id"));

    // The second half repeats the sign-out with the service gone. The command still answers null
    // and the file is still deleted, so a user without a connection can sign out locally.
    login();
    std::string dead;
    {
        FakeService gone;
        dead = gone.base();
    }
    testing_support::ScopedEnv api("KELVRA_API_BASE", dead);
    EXPECT_EQ(value_of(app_.call("account_logout")), nullptr);
    EXPECT_FALSE(fs::exists(session_file()));
}

// Takes the command through success, a success with a new device list, a refusal, an unreadable
// answer and a call without a session. The order matters: all but the last use the session stored
// by the first line.
TEST_F(AccountTest, DeactivateDevice) {
    login();
    const json r = value_of(app_.call("account_deactivate_device", {{"deviceId", "KV-other"}}));
    EXPECT_EQ(r["status"], "ok");
    EXPECT_EQ(r["registered"], false);
    auto reqs = svc_.requests_to("/api/account/deactivate-device");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].body, R"({"device_id":"KV-other"})");
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer " + stored_token());

    svc_.set_reply("/api/account/deactivate-device",
                   {200, R"({"success":true,"devices":[{"device_id":"KV-x","products":["lightroom"]}]})"});
    // The returned list goes both into the reply's session and into the stored file, so that later
    // reads see the same devices.
    const json r2 = value_of(app_.call("account_deactivate_device", {{"deviceId", "KV-y"}}));
    EXPECT_EQ(r2["session"]["devices"].size(), 1u);
    EXPECT_EQ(json::parse(read_file(session_file()))["devices"][0]["device_id"], "KV-x");

    svc_.set_reply("/api/account/deactivate-device", {200, R"({"success":false,"message":"Nope","error_code":"E"})"});
    const json r3 = value_of(app_.call("account_deactivate_device", {{"deviceId", "KV-y"}}));
    // A refusal leaves the session null and the device list empty in the result, even though the
    // user is signed in here; callers cannot read the current session from a refused call.
    EXPECT_EQ(r3, json({{"status", "error"}, {"message", "Nope"}, {"error_code", "E"}, {"session", nullptr},
                        {"devices", json::array()}, {"registered", false}}));

    svc_.set_reply("/api/account/deactivate-device", {502, "Bad gateway", "text/plain"});
    auto r4 = app_.call("account_deactivate_device", {{"deviceId", "KV-y"}});
    // An unreadable answer rejects the call, whereas sign-in reports one inside its result. The
    // text is also shorter than the one used there.
    ASSERT_FALSE(r4.ok());
    EXPECT_EQ(r4.error(), "Unexpected reply (HTTP 502)");

    // Without a stored session the request goes without a bearer and stores nothing.
    fs::remove(session_file());
    // Empties the log so that the first entry below is the request made without a session.
    svc_.clear_log();
    svc_.set_reply("/api/account/deactivate-device", {200, R"({"success":true,"devices":[]})"});
    const json r5 = value_of(app_.call("account_deactivate_device", {{"deviceId", "KV-y"}}));
    EXPECT_EQ(r5["status"], "ok");
    EXPECT_EQ(r5["session"], nullptr);
    EXPECT_FALSE(svc_.requests().at(0).header("Authorization"));
    EXPECT_FALSE(fs::exists(session_file()));
}

TEST_F(AccountTest, StoredSessionReadingRules) {
    // Just the fields a stored session must have. The others are optional and get defaults when
    // read: an empty device list, null time stamps, a user id of 0 and a sync version of 0.
    const json minimal = {{"token", "t"}, {"user", json::object()}, {"device_id", "KV-1"}, {"device_name", "n"}, {"product", "lightroom"}};
    write_file(session_file(), minimal.dump());
    json pub = value_of(app_.call("get_account_session"));
    EXPECT_EQ(pub["devices"], json::array());
    EXPECT_EQ(pub["signed_in_at"], nullptr);
    EXPECT_EQ(pub["last_verified"], nullptr);
    EXPECT_EQ(pub["user"]["id"], 0);
    auto s = commands::account::load_local_session(app_.data());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->sync_version, 0u);

    // A missing token, a repeated key, text that is not JSON and an empty file are all read as no
    // session. The command answers null and does not fail, so a damaged file leads back to signing
    // in.
    for (const std::string bad : {R"({"user":{},"device_id":"d","device_name":"n","product":"p"})",
                                  R"({"token":"a","token":"b","user":{},"device_id":"d","device_name":"n","product":"p"})",
                                  "not json", ""}) {
        write_file(session_file(), bad);
        EXPECT_EQ(value_of(app_.call("get_account_session")), nullptr) << bad;
    }
}

// A service that answers sign-in with a token holding a line break would
// have every later request carry headers of its choosing: such a token is
// refused with a clear text and nothing is stored. Other text goes through.
TEST_F(AccountTest, SignInWithATokenHoldingControlCharactersStoresNothing) {
    // The token with a zero byte needs its length of 7, or it would end after "abc". The DEL token
    // is split in two literals because the hex escape would otherwise take the "b" as another
    // digit. U+0085 is refused as a control character although it is two bytes in UTF-8, while
    // accented letters pass.
    const std::vector<std::pair<std::string, bool>> tokens = {
        {"abc\r\nX-Injected: yes", false}, {"abc\nX-Injected: yes", false}, {"abc\rdef", false},
        {std::string("abc\0def", 7), false}, {"a\tb", false},                {"a\x7f" "b", false},
        {"a\u0085b", false},                 {"tok-\u00e9\u00e8", true},       {"ok.Token_~+/=", true},
    };
    for (const auto& [token, usable] : tokens) {
        SCOPED_TRACE(json(token).dump());
        std::error_code ec;
        fs::remove(session_file(), ec);
        svc_.set_reply("/api/account/login", {200, json{{"success", true}, {"token", token}}.dump()});
        const json r = value_of(app_.call("account_login", {{"email", "a@b.c"}, {"password", "p"}}));
        // Checks the predicate next to the sign-in, so that the rule and what the command does
        // with it cannot drift apart.
        EXPECT_EQ(commands::account::usable_token(token), usable);
        if (usable) {
            EXPECT_EQ(r["status"], "ok");
            EXPECT_EQ(stored_token(), token);
            continue;
        }
        EXPECT_EQ(r["status"], "error");
        EXPECT_EQ(r["message"], "Server returned a session token with control characters; it was not stored");
        EXPECT_EQ(r["session"], nullptr);
        EXPECT_FALSE(fs::exists(session_file()));
    }
}

// A token longer than a server takes in a header would be stored and then
// make every session check look offline: refused at sign-in, at the bound.
TEST_F(AccountTest, SignInWithATokenPastTheBoundStoresNothing) {
    const size_t bound = commands::account::kMaxTokenBytes;
    // The refusal text below spells out 4096, so a changed constant should fail here first, with a
    // clear cause.
    ASSERT_EQ(bound, 4096u);
    // The bound itself is still accepted and one byte more is not. 100 KiB stands for a token far
    // outside the range.
    for (const size_t size : {bound, bound + 1, size_t{100 * 1024}}) {
        SCOPED_TRACE(size);
        std::error_code ec;
        fs::remove(session_file(), ec);
        const std::string token(size, 't');
        svc_.set_reply("/api/account/login", {200, json{{"success", true}, {"token", token}}.dump()});
        const json r = value_of(app_.call("account_login", {{"email", "a@b.c"}, {"password", "p"}}));
        if (size <= bound) {
            EXPECT_EQ(r["status"], "ok");
            EXPECT_EQ(stored_token(), token);
            continue;
        }
        EXPECT_EQ(r["status"], "error");
        EXPECT_EQ(r["message"], "Server returned a session token longer than 4096 bytes; it was not stored");
        EXPECT_EQ(r["session"], nullptr);
        EXPECT_FALSE(fs::exists(session_file()));
    }
    // One stored by an earlier version counts as no session.
    svc_.set_reply("/api/account/login", {200, json{{"success", true}, {"token", "short"}}.dump()});
    login();
    json stored = json::parse(read_file(session_file()));
    // One byte past the bound, put into an otherwise valid record, shows that reading the file
    // applies the same limit as signing in.
    stored["token"] = std::string(bound + 1, 't');
    write_file(session_file(), stored.dump(2));
    EXPECT_EQ(value_of(app_.call("get_account_session")), nullptr);
}

// An "account.json" edited (or written by an earlier version) to hold such a
// token counts as no session: nothing sends it, and no request the commands
// make carries a header it would have added.
TEST_F(AccountTest, AStoredTokenWithALineBreakIsNoSession) {
    // Starts from a real session and changes just the token, so nothing else in the file can be
    // the reason it is rejected.
    login();
    json stored = json::parse(read_file(session_file()));
    stored["token"] = stored["token"].get<std::string>() + "\r\nX-Injected: yes";
    write_file(session_file(), stored.dump(2));
    // Drops the sign-in from the log; the count of requests further down covers only the commands
    // run with the bad token.
    svc_.clear_log();

    EXPECT_EQ(value_of(app_.call("get_account_session")), nullptr);
    EXPECT_EQ(value_of(app_.call("account_session_check")),
              json({{"signed_in", false}, {"offline", false}, {"session", nullptr}, {"signed_out_reason", nullptr},
                    {"message", nullptr}}));
    // Syncing takes the same view of the file: it makes no request and says so in an ordinary
    // result, not as a failed call.
    EXPECT_EQ(value_of(app_.call("sync_now"))["message"], "Not signed in");
    const std::string device = read_file(app_.home() / ".kelvra" / "device_id");
    const json d = value_of(app_.call("account_deactivate_device", {{"deviceId", device}}));
    // Sign-out has no usable token to send, so it leaves the service alone, but it still deletes
    // the file.
    EXPECT_EQ(value_of(app_.call("account_logout")), nullptr);
    EXPECT_EQ(d["session"], nullptr);

    // Only the device sign-out went out, and without a bearer.
    const auto reqs = svc_.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/api/account/deactivate-device");
    EXPECT_FALSE(reqs[0].header("Authorization"));
    for (const auto& r : reqs) EXPECT_FALSE(r.header("X-Injected")) << r.path;
    EXPECT_FALSE(fs::exists(session_file()));
}

// Every account reply is read to 4 MiB: one that grows without end, or
// announces more, ends the call as soon as the bound is passed (the rest is
// never read), and nothing is stored or refreshed. A reply of exactly the
// bound is an ordinary reply.
TEST_F(AccountTest, RepliesPastTheirBoundEndTheCallAndStoreNothing) {
    constexpr uint64_t kBound = commands::account::kMaxReplyBytes;
    const std::string too_large = "Network error: the reply is larger than 4 MiB";
    // The body opens a JSON string and never closes it, so the reader cannot finish early on a
    // complete document. The limit of 64 MiB set below ends the reply even if the reader never
    // stops.
    CannedReply endless{200, R"({"success":true,"token":"t","user":{"email":")"};
    endless.endless = true;
    endless.endless_limit = 64 * 1024 * 1024;
    svc_.set_reply("/api/account/login", endless);
    auto r = app_.call("account_login", {{"email", "a@b.c"}, {"password", "p"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), too_large);
    // The service counts what it has sent, which includes bytes still in buffers when the client
    // hangs up, hence the 32 MiB of slack. The total of 36 MiB is still well under the 64 MiB that
    // a reader without a bound would take.
    EXPECT_LT(svc_.sent_bytes("/api/account/login"), kBound + 32 * 1024 * 1024) << "read on past the bound";
    EXPECT_FALSE(fs::exists(session_file()));

    // Announced longer than the bound: refused on its length.
    const std::string head = R"({"success":false,"message":")";
    // The filler alone is as long as the bound, so the opening and the closing two characters put
    // the body past it.
    svc_.set_reply("/api/account/login", {200, head + std::string(kBound, 'x') + "\"}"});
    r = app_.call("account_login", {{"email", "a@b.c"}, {"password", "p"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), too_large);
    // Exactly the bound: read, and the refusal shown.
    const std::string message(kBound - head.size() - 2, 'y');
    // The opening has 28 characters and the ending 2, so the message is 4194304 - 30 = 4194274
    // long and the body is exactly 4 MiB.
    svc_.set_reply("/api/account/login", {200, head + message + "\"}"});
    const json exact = value_of(app_.call("account_login", {{"email", "a@b.c"}, {"password", "p"}}));
    EXPECT_EQ(exact["status"], "error");
    EXPECT_EQ(exact["message"], message);

    svc_.clear_reply("/api/account/login");
    login();
    const std::string before = read_file(session_file());
    // Apart from its length this would be a valid success with an empty device list, so the
    // unchanged file below shows that nothing is taken over from a reply that was cut off.
    endless.body = R"({"success":true,"devices":[],"message":")";
    svc_.set_reply("/api/account/session", endless);
    const json st = value_of(app_.call("account_session_check"));
    // For a session check, going past the bound counts as offline and not as signed out, like any
    // other transport error.
    EXPECT_EQ(st["signed_in"], true);
    EXPECT_EQ(st["offline"], true);
    EXPECT_EQ(st["message"], too_large);
    EXPECT_EQ(read_file(session_file()), before);
    EXPECT_LT(svc_.sent_bytes("/api/account/session"), kBound + 32 * 1024 * 1024);
}

// A file is accepted if its trimmed text starts with "KV-", even with nothing after that; anything
// else is replaced by a new identifier. Accepting it loosely keeps a device from changing its
// identity.
TEST_F(AccountTest, DeviceIdentifierFileRules) {
    const fs::path file = app_.home() / ".kelvra" / "device_id";
    fs::create_directories(file.parent_path());
    write_file(file, " KV-1234 \n");
    EXPECT_EQ(commands::account::generate_device_id(), "KV-1234");
    // Trimming applies to the value returned; the file itself is not rewritten.
    EXPECT_EQ(read_file(file), " KV-1234 \n");
    write_file(file, "KV-");
    EXPECT_EQ(commands::account::generate_device_id(), "KV-");
    write_file(file, "abc");
    const std::string fresh = commands::account::generate_device_id();
    EXPECT_EQ(fresh.size(), 39u);
    EXPECT_EQ(read_file(file), fresh);
    // White space in the Unicode sense is trimmed; bytes that are not text
    // make a new identifier.
    write_file(file, "\u00a0KV-9\u2003\n");
    EXPECT_EQ(commands::account::generate_device_id(), "KV-9");
    // The prefix is right here, but FF and FE cannot occur in UTF-8, so the content is not text
    // and a new identifier is written.
    write_file(file, "KV-\xff\xfe");
    const std::string renewed = commands::account::generate_device_id();
    EXPECT_EQ(renewed.size(), 39u);
    EXPECT_EQ(read_file(file), renewed);
    // Two payloads built one after the other must carry the same identifier, which holds because
    // the new one was saved.
    EXPECT_EQ(commands::account::device_payload()["device_id"], commands::account::device_payload()["device_id"]);
}

TEST(AccountHttps, LoginOverTlsWithTestAuthority) {
    FakeService svc(true);
    svc.add_account("a@b.c", "p");
    LocalApp app(svc.base());
    {
        // Without trusting the test certificate the TLS check fails.
        auto r = app.call("account_login", {{"email", "a@b.c"}, {"password", "p"}});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().rfind("Network error: ", 0), 0u);
    }
    // The same application object succeeds once this variable is set, so the authority file has to
    // be picked up when a call is made and not when the application is built.
    testing_support::ScopedEnv ca("KELVRA_CA_FILE", svc.ca_file());
    const json r = value_of(app.call("account_login", {{"email", "a@b.c"}, {"password", "p"}}));
    EXPECT_EQ(r["status"], "ok");
}

// Once a task has failed while holding the storage lock, its data may be half changed. Every
// command listed must then refuse with the same text before it sends or deletes anything.
TEST_F(AccountTest, PoisonedStorageLockRejectsEveryCommandThatUsesStorage) {
    login();
    svc_.clear_log();
    app_.poison_storage();
    // Commands with required arguments get them here, so that the failure comes from the lock and
    // not from the argument check.
    const std::vector<std::pair<std::string, json>> calls = {
        {"account_login", {{"email", "a@b.c"}, {"password", "p"}}},
        {"account_register", {{"email", "a@b.c"}, {"password", "p"}, {"firstName", "A"}, {"lastName", "B"}}},
        {"account_session_check", json::object()},
        {"account_logout", json::object()},
        {"account_deactivate_device", {{"deviceId", "KV-x"}}},
        {"get_account_session", json::object()},
        {"sync_now", json::object()},
        {"get_sync_status", json::object()},
        {"reset_sync_state", json::object()},
        {"check_for_updates", json::object()},
        {"get_update_prefs", json::object()},
        {"set_update_channel", {{"channel", "beta"}}},
        {"skip_update_version", {{"version", "1.0"}}},
        {"clear_skipped_update", json::object()},
    };
    for (const auto& [name, args] : calls) {
        auto r = app_.call(name, args);
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error(), "poisoned lock: another task failed inside") << name;
    }
    // Nothing reached the service and the stored session is still there.
    EXPECT_TRUE(svc_.requests().empty());
    // Even account_logout, which otherwise deletes the file when the service cannot be reached,
    // has left it alone.
    EXPECT_TRUE(fs::exists(session_file()));
}

// The keys of each object of a reply line, in the order they were written.
std::vector<std::string> keys_of(const nlohmann::ordered_json& j) {
    // Depends on ordered_json, which keeps keys as they were read; the plain json type sorts them
    // and would hide a wrong order.
    std::vector<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
    return out;
}

// Finds the reply with the given id among the lines the bridge printed. The result is null if
// there is none; its "value" is then null too and has no keys, so the comparisons in the test
// below fail instead of passing unnoticed.
nlohmann::ordered_json reply_line(const std::string& out, long id) {
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        // The last line may lack its line feed. For the text "a\nb" the second line runs from 2 to
        // 3, and the next start of 4 ends the loop.
        if (end == std::string::npos) end = out.size();
        // With exceptions switched off, a line that is not JSON comes back as discarded and is
        // skipped, so other output between the replies does no harm.
        const auto line = nlohmann::ordered_json::parse(out.substr(pos, end - pos), nullptr, false);
        if (!line.is_discarded() && line.is_object() && line.contains("id") && line["id"] == id) return line;
        pos = end + 1;
    }
    return nullptr;
}

// Goes through the bridge and its raw output because order is lost once a reply has been parsed
// into the plain json type. Each call waits for its reply, as the later ones need the session
// stored by the first.
TEST(AccountBridge, RecordsKeepTheirFieldOrderOnTheWire) {
    using V = std::vector<std::string>;
    FakeService svc;
    svc.add_account("a@b.c", "p");
    testing_support::TempDir home;
    testing_support::Bridge bridge(home.path(), {}, {{"KELVRA_API_BASE", svc.base()}});
    const long login = bridge.send("account_login", {{"email", "a@b.c"}, {"password", "p"}});
    ASSERT_TRUE(bridge.wait_reply(login).ok);
    const long check = bridge.send("account_session_check");
    ASSERT_TRUE(bridge.wait_reply(check).ok);
    const long pub = bridge.send("get_account_session");
    ASSERT_TRUE(bridge.wait_reply(pub).ok);
    ASSERT_EQ(bridge.finish(), 0);
    const std::string& out = bridge.stdout_text();

    // The lists are compared as a whole, so a field added to a record fails the test too. That
    // also guards against the token or the sync version getting into a public session.
    const V session_keys = {"user", "device_id", "device_name", "product", "devices", "signed_in_at", "last_verified"};
    const V user_keys = {"id", "email", "first_name", "last_name"};
    const V device_keys = {"device_id", "device_name", "platform", "products", "app_version", "activated_at",
                           "last_seen_at", "is_current"};
    const auto sign_in = reply_line(out, login)["value"];
    // The parentheses are needed: the macro would otherwise split its arguments at the commas
    // inside the braces.
    EXPECT_EQ(keys_of(sign_in), (V{"status", "message", "error_code", "session", "devices", "registered"})) << out;
    EXPECT_EQ(keys_of(sign_in["session"]), session_keys);
    EXPECT_EQ(keys_of(sign_in["session"]["user"]), user_keys);
    ASSERT_FALSE(sign_in["devices"].empty());
    EXPECT_EQ(keys_of(sign_in["devices"][0]), device_keys);
    const auto status = reply_line(out, check)["value"];
    EXPECT_EQ(keys_of(status), (V{"signed_in", "offline", "session", "signed_out_reason", "message"})) << out;
    EXPECT_EQ(keys_of(status["session"]), session_keys);
    EXPECT_EQ(keys_of(reply_line(out, pub)["value"]), session_keys);
    // The stored file keeps the same order, with the token first.
    const auto stored = nlohmann::ordered_json::parse(
        read_file(home.path() / "Library" / "Application Support" / "Kelvra" / "account.json"));
    EXPECT_EQ(keys_of(stored), (V{"token", "user", "device_id", "device_name", "product", "devices", "signed_in_at",
                                  "last_verified", "sync_version"}));
}

// Calls each name with no arguments. Refusals are expected and accepted, as long as the text does
// not say "not found", which would mean that the bridge does not know the command.
TEST(AccountBridge, EveryCommandOfTheFamilyReachable) {
    FakeService svc;
    testing_support::TempDir home;
    testing_support::Bridge bridge(home.path(), {}, {{"KELVRA_API_BASE", svc.base()}});
    const std::vector<std::string> names = {
        "account_login", "account_register", "account_session_check", "account_deactivate_device", "account_logout",
        "get_account_session", "sync_now", "get_sync_status", "reset_sync_state", "check_for_updates",
        "download_update", "get_update_prefs", "set_update_channel", "skip_update_version", "clear_skipped_update",
        "open_update_file", "reveal_update_file"};
    for (const auto& n : names) {
        auto r = bridge.call(n, json::object());
        if (!r.ok) {
            EXPECT_EQ(r.error().find("not found"), std::string::npos) << n << ": " << r.error();
        }
    }
    // Argument refusals come from the bridge with their exact texts.
    auto r = bridge.call("account_login", {{"email", "a@b.c"}});
    // The text names the missing key twice and in the spelling the caller uses, so for the next
    // command it is "deviceId" and not a C++ style name.
    EXPECT_EQ(r.error(), "invalid args `password` for command `account_login`: command account_login missing required key password");
    r = bridge.call("account_deactivate_device", json::object());
    EXPECT_EQ(r.error(), "invalid args `deviceId` for command `account_deactivate_device`: command account_deactivate_device missing required key deviceId");
    // Added only now, after the loop; from here a full round of sign-in, check, read and sign-out
    // runs over the bridge.
    svc.add_account("a@b.c", "p");
    r = bridge.call("account_login", {{"email", "a@b.c"}, {"password", "p"}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(r.value["status"], "ok");
    r = bridge.call("account_session_check");
    EXPECT_EQ(r.value["signed_in"], true);
    r = bridge.call("get_account_session");
    EXPECT_EQ(r.value["user"]["email"], "a@b.c");
    r = bridge.call("account_logout");
    EXPECT_EQ(r.value, nullptr);
    r = bridge.call("get_account_session");
    // Null after the sign-out, where the same command returned the user before it, shows that the
    // session was really removed.
    EXPECT_EQ(r.value, nullptr);
}

}  // namespace
