/*
 * Signs the user in to and out of the account service over HTTP and keeps the resulting session in
 * account.json in the data folder. Each command finds that path first; those that ask the service
 * go through post_json, and the reply text is parsed by the record descriptions below. The page is
 * answered with a PublicSession, which has no token. The session file is shared with other threads
 * and windows, so changes to it are made under lock_files, taken after the network wait and not
 * before. The session check and the device removal then load the session again and compare tokens,
 * because it may have changed during the wait.
 */
#include "commands/account.hpp"
#include "util/json_write.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "commands/families.hpp"
#include "util/http.hpp"
#include "util/os_error.hpp"
#include "util/work_file.hpp"
#include "util/time.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8.hpp"

namespace commands::account {

namespace fs = std::filesystem;
using util::json::field;
using util::json::RecordDesc;

// The result never ends in a slash, since post_json appends "/api/account/" to it: an override
// ending in "//" loses both. A variable that is set but empty counts as unset.
std::string api_base() {
    std::string base = kDefaultApiBase;
    if (const char* v = std::getenv("KELVRA_API_BASE"); v && *v) base = v;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::string device_name() { return std::string(kPlatform) + " (" + kArch + ")"; }

// ---- records -----------------------------------------------------------------

const RecordDesc<AccountUser>& record_desc(const AccountUser*) {
    // Built on the first call and shared from then on; C++ runs this initialisation once even when
    // several threads arrive together. The unnamed pointer parameter only picks the overload, here
    // and in the descriptions below.
    static const RecordDesc<AccountUser> d{"AccountUser",
                                           {field("id", &AccountUser::id, true),
                                            field("email", &AccountUser::email, true),
                                            field("first_name", &AccountUser::first_name, true),
                                            field("last_name", &AccountUser::last_name, true)}};
    return d;
}

const RecordDesc<AccountDevice>& record_desc(const AccountDevice*) {
    static const RecordDesc<AccountDevice> d{"AccountDevice",
                                             {field("device_id", &AccountDevice::device_id, true),
                                              field("device_name", &AccountDevice::device_name),
                                              field("platform", &AccountDevice::platform),
                                              field("products", &AccountDevice::products, true),
                                              field("app_version", &AccountDevice::app_version),
                                              field("activated_at", &AccountDevice::activated_at),
                                              field("last_seen_at", &AccountDevice::last_seen_at),
                                              field("is_current", &AccountDevice::is_current, true)}};
    return d;
}

// Reads account.json back, so the keys must stay the same as those written by to_json(const
// AccountSession&). A key renamed in one place alone would not be found at the next load.
const RecordDesc<AccountSession>& record_desc(const AccountSession*) {
    static const RecordDesc<AccountSession> d{"AccountSession",
                                              {field("token", &AccountSession::token),
                                               field("user", &AccountSession::user),
                                               field("device_id", &AccountSession::device_id),
                                               field("device_name", &AccountSession::device_name),
                                               field("product", &AccountSession::product),
                                               field("devices", &AccountSession::devices, true),
                                               field("signed_in_at", &AccountSession::signed_in_at),
                                               field("last_verified", &AccountSession::last_verified),
                                               field("sync_version", &AccountSession::sync_version, true)}};
    return d;
}

// The token is optional at this level, so a reply that reports success without one still parses,
// and build_result_from_signin can refuse it with a message of its own.
const RecordDesc<ServerSignIn>& record_desc(const ServerSignIn*) {
    static const RecordDesc<ServerSignIn> d{"ServerSignIn",
                                            {field("success", &ServerSignIn::success),
                                             field("token", &ServerSignIn::token),
                                             field("user", &ServerSignIn::user),
                                             field("devices", &ServerSignIn::devices, true),
                                             field("message", &ServerSignIn::message),
                                             field("error_code", &ServerSignIn::error_code),
                                             field("registered", &ServerSignIn::registered, true),
                                             field("sync_version", &ServerSignIn::sync_version)}};
    return d;
}

// A sync_version the reply leaves out stays empty here, which lets session_check keep the stored
// number instead of resetting it.
const RecordDesc<SessionReply>& record_desc(const SessionReply*) {
    static const RecordDesc<SessionReply> d{"Reply",
                                            {field("success", &SessionReply::success),
                                             field("user", &SessionReply::user),
                                             field("devices", &SessionReply::devices, true),
                                             field("message", &SessionReply::message),
                                             field("error_code", &SessionReply::error_code),
                                             field("sync_version", &SessionReply::sync_version)}};
    return d;
}

const RecordDesc<DeactivateReply>& record_desc(const DeactivateReply*) {
    static const RecordDesc<DeactivateReply> d{"Reply",
                                               {field("success", &DeactivateReply::success),
                                                field("devices", &DeactivateReply::devices, true),
                                                field("message", &DeactivateReply::message),
                                                field("error_code", &DeactivateReply::error_code)}};
    return d;
}

namespace {
using util::json::opt;

// Starts from an explicit array so that an empty list is written as [] and not as null.
OJson devices_json(const std::vector<AccountDevice>& ds) {
    OJson a = OJson::array();
    for (const auto& d : ds) a.push_back(to_json(d));
    return a;
}
}  // namespace

OJson to_json(const AccountUser& u) {
    OJson j;
    j["id"] = u.id;
    j["email"] = u.email;
    j["first_name"] = u.first_name;
    j["last_name"] = u.last_name;
    return j;
}

OJson to_json(const AccountDevice& d) {
    OJson j;
    j["device_id"] = d.device_id;
    j["device_name"] = opt(d.device_name);
    j["platform"] = opt(d.platform);
    j["products"] = d.products;
    j["app_version"] = opt(d.app_version);
    j["activated_at"] = opt(d.activated_at);
    j["last_seen_at"] = opt(d.last_seen_at);
    j["is_current"] = d.is_current;
    return j;
}

// The form meant for the page: neither the token nor sync_version is written.
OJson to_json(const PublicSession& s) {
    OJson j;
    j["user"] = to_json(s.user);
    j["device_id"] = s.device_id;
    j["device_name"] = s.device_name;
    j["product"] = s.product;
    j["devices"] = devices_json(s.devices);
    j["signed_in_at"] = opt(s.signed_in_at);
    j["last_verified"] = opt(s.last_verified);
    return j;
}

// Writes the token, so this form is for the session file only. Replies to the page go through
// public_view first.
OJson to_json(const AccountSession& s) {
    OJson j;
    j["token"] = s.token;
    j["user"] = to_json(s.user);
    j["device_id"] = s.device_id;
    j["device_name"] = s.device_name;
    j["product"] = s.product;
    j["devices"] = devices_json(s.devices);
    j["signed_in_at"] = opt(s.signed_in_at);
    j["last_verified"] = opt(s.last_verified);
    j["sync_version"] = s.sync_version;
    return j;
}

// The session is null unless one was put in, which happens after a successful sign-in or when a
// device removal finds a stored session.
OJson to_json(const SignInResult& r) {
    OJson j;
    j["status"] = r.status;
    j["message"] = opt(r.message);
    j["error_code"] = opt(r.error_code);
    j["session"] = r.session ? to_json(*r.session) : OJson(nullptr);
    j["devices"] = devices_json(r.devices);
    j["registered"] = r.registered;
    return j;
}

OJson to_json(const AccountStatus& s) {
    OJson j;
    j["signed_in"] = s.signed_in;
    j["offline"] = s.offline;
    j["session"] = s.session ? to_json(*s.session) : OJson(nullptr);
    j["signed_out_reason"] = opt(s.signed_out_reason);
    j["message"] = opt(s.message);
    return j;
}

// The values go by position, so their order must follow the members of PublicSession. Device id,
// device name and product are all text: swapping two of them would still compile.
PublicSession AccountSession::public_view() const {
    return PublicSession{user, device_id, device_name, product, devices, signed_in_at, last_verified};
}

// ---- the session file ------------------------------------------------------------

util::Result<fs::path> session_path(storage::SharedStorage& storage) {
    // load_local_session takes the folder and appends the same file name itself, so the two places
    // must change together.
    auto dir = storage.folder();
    if (!dir) return util::err(dir.error());
    return *dir / "account.json";
}

namespace {
// Gives nothing both when the file can't be opened and when reading breaks off, so half a file is
// never returned. An empty file gives an empty text, which then fails to parse as a session.
std::optional<std::string> read_text_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return ss.str();
}

// A bare file name such as "account.json" has an empty parent path; "." stands in for it, because
// an empty path can't be created or opened as a folder.
fs::path folder_of(const fs::path& p) {
    const fs::path parent = p.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// One write may take fewer bytes than asked, so the loop goes on from where it stopped: if 300 of
// 500 bytes are taken, the next call starts at offset 300 with 200 left. A call interrupted by a
// signal is repeated; any other error ends it with the system's text.
util::Status write_all(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return util::err(util::os_error_text(errno));
        }
        off += static_cast<size_t>(n);
    }
    return {};
}
}  // namespace

// Tells whether a token can go into a header line. Non-ASCII text is allowed, but not control
// characters: U+0085 arrives as C2 85 and is refused, while C2 A0 (a no-break space) passes. The
// length limit counts bytes, not characters.
bool usable_token(std::string_view token) {
    if (token.size() > kMaxTokenBytes) return false;
    for (size_t i = 0; i < token.size(); ++i) {
        // The cast matters where char is signed: a byte from 0x80 up would be negative there and
        // wrongly count as below 0x20.
        const auto c = static_cast<unsigned char>(token[i]);
        if (c < 0x20 || c == 0x7F) return false;
        // U+0080 to U+009F: C2 80 to C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < token.size()) {
            const auto next = static_cast<unsigned char>(token[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return false;
        }
    }
    return true;
}

// A missing file, one that can't be read, one that doesn't parse and one with an unusable token
// all give the same answer: no session. It takes no lock itself, so a caller that will change the
// file on the strength of the answer must hold lock_files around both steps.
std::optional<AccountSession> load_local_session(const fs::path& folder) {
    auto text = read_text_file(folder / "account.json");
    if (!text) return std::nullopt;
    auto r = util::json::from_text<AccountSession>(*text);
    if (!r) return std::nullopt;
    // A token that can't be sent is no session (an edited file, or one an
    // earlier version stored): signing in again replaces it.
    if (!usable_token(r->token)) return std::nullopt;
    return std::move(r).value();
}

std::optional<std::string> session_token(const fs::path& folder) {
    auto s = load_local_session(folder);
    if (!s) return std::nullopt;
    return s->token;
}

// The text goes to a work file beside the target, and the target is replaced only by the commit at
// the end. The callers here hold lock_files while this runs.
util::Status save_session(const fs::path& path, const AccountSession& session) {
    std::error_code ec;
    fs::create_directories(folder_of(path), ec);
    if (ec) return util::err(util::os_error_text(ec));
    const std::string text = to_json(session).dump(2);
    // The file is owner-only from its creation on, before the token goes in.
    auto work = util::work_file::WorkFile::create_beside(path, 0600);
    if (!work) return util::err(work.error());
    // The mode given at creation is narrowed by the process's umask; this sets exactly 0600, and
    // stops before any of the token is written if that fails.
    if (::fchmod(work->fd(), 0600) != 0) return util::err(util::os_error_text(errno));
    // Up to the commit, a failure returns with the previous account.json untouched, so an earlier
    // session survives a full disk.
    KV_TRY(write_all(work->fd(), text));
    KV_TRY(work->commit(path, true));
    ::chmod(path.c_str(), 0600);
    return {};
}

// ---- device identity ---------------------------------------------------------------

namespace {
// An empty HOME counts as unset, and the user database is asked next. getpwuid returns memory that
// a later call may overwrite, so the folder is copied into a path at once.
std::optional<fs::path> home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
    return std::nullopt;
}

std::string uuid_v4() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) {
        std::ifstream in("/dev/urandom", std::ios::binary);
        in.read(reinterpret_cast<char*>(b), sizeof b);
    }
    // Sets the version and variant bits of a random UUID. With b[6] = 0xAB the result is 0x4B, so
    // the third group starts with "4"; with b[8] = 0xFF it is 0xBF, and the fourth group always
    // starts with 8, 9, a or b.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 16; ++i) {
        // Dashes go before bytes 4, 6, 8 and 10, which gives groups of 8, 4, 4, 4 and 12 digits,
        // 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        s += hex[b[i] >> 4];
        s += hex[b[i] & 15];
    }
    return s;
}
}  // namespace

// With no home folder known, the path is relative to the current directory, so the device id then
// depends on where the program was started.
fs::path get_kelvra_dir() { return home_dir().value_or(fs::path(".")) / ".kelvra"; }

// Despite its name this first looks for the id kept on disk and makes a new one only when the file
// is missing, unreadable, not UTF-8 or doesn't start with "KV-". The stored id is what makes later
// sign-ins come from the same device.
std::string generate_device_id() {
    const fs::path file = get_kelvra_dir() / "device_id";
    if (auto text = read_text_file(file); text && util::is_utf8(*text)) {
        // White space around the id, such as a line break added by an editor, must not become part
        // of what the service receives.
        const std::string t = util::unicode::trim(*text);
        if (t.size() >= 3 && t.compare(0, 3, "KV-") == 0) return t;
    }
    const std::string id = "KV-" + uuid_v4();
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (out) out << id;
    return id;
}

// The common part of the login and register bodies; the callers add the address, the password and
// the names. Building it can create the device id file.
nlohmann::json device_payload() {
    nlohmann::json j;
    j["app_version"] = kVersion;
    j["device_id"] = generate_device_id();
    j["device_name"] = device_name();
    j["platform"] = kPlatform;
    j["product"] = kProduct;
    return j;
}

// One mutex for the whole process, created on first use, so it exists even if another static
// object's initialisation needs it.
std::mutex& files_mutex() {
    static std::mutex mu;
    return mu;
}

// The mutex keeps out this process's other threads, the folder lock keeps out other processes. The
// mutex is taken first, and when the folder lock fails it is released as the local object goes
// away. It is not recursive: a thread that already holds a FilesLock must not call this again.
util::Result<FilesLock> lock_files(const fs::path& data_folder) {
    FilesLock l{std::unique_lock<std::mutex>(files_mutex()), storage::FolderLock()};
    auto folder = storage::FolderLock::acquire(data_folder, storage::Store::Account);
    if (!folder) return util::err(folder.error());
    l.folder = std::move(folder).value();
    return l;
}

// ---- the account request ------------------------------------------------------------

util::Result<HttpReply> post_json(const nlohmann::json& body, const std::string& action,
                                  const std::optional<std::string>& token) {
    util::http::Request req;
    req.method = "POST";
    req.url = api_base() + "/api/account/" + action;
    // Invalid UTF-8 in a value is replaced with U+FFFD; with the default handler dump would throw
    // instead.
    req.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    req.headers = {{"Content-Type", "application/json"}, {"User-Agent", kUserAgent}};
    // The token goes into the header line as it is, which is why load_local_session and
    // build_result_from_signin refuse one with control characters.
    if (token) req.headers.emplace_back("Authorization", "Bearer " + *token);
    req.timeout = util::http::timeout_or_override(std::chrono::seconds(15));
    req.max_body = kMaxReplyBytes;
    auto resp = util::http::send(req);
    // Only a failed exchange is an error here. A refusal such as 401 comes back as an HttpReply,
    // and callers judge it by its status and text.
    if (!resp) return util::err("Network error: " + resp.error());
    return HttpReply{static_cast<uint16_t>(resp->status),
                     util::http::decode_text(std::move(resp->body), resp->content_type)};
}

SignInResult build_result_from_signin(const fs::path& path, const std::string& text, uint16_t status) {
    SignInResult r;
    // The status stays "error" until the session has been saved, so each early return below is a
    // refusal without having to say so.
    r.status = "error";
    auto parsed = util::json::from_text<ServerSignIn>(text);
    if (!parsed) {
        r.message = "Unexpected reply from the server (HTTP " + std::to_string(status) + ")";
        return r;
    }
    ServerSignIn& s = *parsed;
    // A refusal still passes on the service's code, device list and registered flag, so the page
    // has more than a message to go by.
    if (!s.success) {
        r.message = s.message;
        r.error_code = s.error_code;
        r.devices = s.devices;
        r.registered = s.registered;
        return r;
    }
    if (!s.token) {
        r.message = "Server did not return a session";
        return r;
    }
    // Sent back in a header of every later call: a token longer than a
    // server takes there would make every later call fail as if offline.
    if (s.token->size() > kMaxTokenBytes) {
        r.message = fmt::format("Server returned a session token longer than {} bytes; it was not stored",
                                kMaxTokenBytes);
        return r;
    }
    // A line break in it would add headers of the service's choosing:
    // refused, and nothing stored.
    if (!usable_token(*s.token)) {
        r.message = "Server returned a session token with control characters; it was not stored";
        return r;
    }
    AccountSession session;
    session.token = *s.token;
    // A reply without a user doesn't fail the sign-in: the session is stored with an empty user
    // record.
    session.user = s.user.value_or(AccountUser{});
    session.device_id = generate_device_id();
    session.device_name = device_name();
    session.product = kProduct;
    session.devices = s.devices;
    session.signed_in_at = util::time::rfc3339_now(true);
    session.last_verified = util::time::rfc3339_now(true);
    session.sync_version = s.sync_version.value_or(0);
    {
        // The lock covers only the save. The request was answered before this function was called,
        // so nobody waits for the network behind this lock.
        auto lk = lock_files(folder_of(path));
        if (!lk) {
            r.message = "Could not save session: " + lk.error();
            return r;
        }
        auto saved = save_session(path, session);
        if (!saved) {
            r.message = "Could not save session: " + saved.error();
            return r;
        }
    }
    r.status = "ok";
    r.session = session.public_view();
    r.devices = session.devices;
    r.registered = s.registered;
    return r;
}

}  // namespace commands::account

// ---- commands ---------------------------------------------------------------------------

namespace commands {

namespace {

using namespace account;

std::string trim_white(const std::string& s);

// Fails with a text, not a crash, when no storage has been registered with the application.
util::Result<fs::path> path_from(const shell::AppHandle& app) {
    auto* st = app.try_state<storage::SharedStorage>();
    if (!st) return util::err("storage is not available");
    return session_path(*st);
}

Json out(const OJson& j) { return Json(j); }

// The page sees two kinds of failure: no answer from the service is a command error, while a
// refused or unreadable answer is a normal reply with status "error".
Reply sign_in(const std::string& action, const fs::path& path, nlohmann::json body) {
    auto resp = post_json(body, action, std::nullopt);
    if (!resp) return util::err(resp.error());
    return out(to_json(build_result_from_signin(path, resp->text, resp->status)));
}

// Codes not listed here, among them the "INVALID_TOKEN" that session_check fills in when the
// service names no reason, get the general text about an expired session.
std::string sign_out_message(const std::string& reason) {
    if (reason == "TOKEN_REVOKED") return "This device was signed out.";
    if (reason == "ACCOUNT_SUSPENDED") return "This account is not active.";
    if (reason == "DEVICE_DEACTIVATED")
        return "This device was signed out because your account was signed in on another device.";
    return "Your session has expired. Please sign in again.";
}

// Describes what is on disk without asking the service; with no session the status keeps its
// default values.
AccountStatus status_of_stored(const std::optional<AccountSession>& s) {
    AccountStatus st;
    if (s) {
        st.signed_in = true;
        st.session = s->public_view();
    }
    return st;
}

// Asks the service whether the stored session still holds. Trouble on the way (no network, an
// unreadable reply, a lock that can't be had) reports the user as signed in but offline and leaves
// the file alone.
AccountStatus session_check(const fs::path& path) {
    const fs::path folder = folder_of(path);
    auto stored = load_local_session(folder);
    if (!stored) return AccountStatus{};

    nlohmann::json body;
    body["app_version"] = kVersion;
    body["platform"] = kPlatform;
    body["product"] = kProduct;
    // Captures stored by reference, so the session shown is the one held at the time of the call:
    // after stored is set to current further down, it is the newer copy.
    auto offline = [&](std::string message) {
        AccountStatus st;
        st.signed_in = true;
        st.offline = true;
        st.session = stored->public_view();
        st.message = std::move(message);
        return st;
    };
    auto resp = post_json(body, "session", stored->token);
    if (!resp) return offline(resp.error());
    const std::string unexpected = "Unexpected reply from the server (HTTP " + std::to_string(resp->status) + ")";
    auto parsed = util::json::from_text<SessionReply>(resp->text);
    // Comes before the test for 401, so a 401 whose body is not the service's JSON, such as a
    // proxy's error page, counts as offline and doesn't sign the user out.
    if (!parsed) return offline(unexpected);

    auto lk = lock_files(folder);
    if (!lk) return offline(lk.error());
    // The answer is about the session we sent; when a sign-out or another
    // sign-in replaced it meanwhile, what is stored now wins and is not touched.
    auto current = load_local_session(folder);
    // Say token A was sent and a sign-in stored token B during the wait: a 401 for A must not
    // delete B, so B is reported as the stored state. If a sign-out removed the file, the status
    // is signed out and nothing is written back.
    if (!current || current->token != stored->token) return status_of_stored(current);

    // The only answer that deletes the stored session. The remove call takes an error code, so a
    // file that can't be removed doesn't throw.
    if (resp->status == 401) {
        std::error_code ec;
        fs::remove(path, ec);
        AccountStatus st;
        const std::string reason = parsed->error_code.value_or("INVALID_TOKEN");
        st.signed_out_reason = reason;
        st.message = sign_out_message(reason);
        return st;
    }
    if (!parsed->success) {
        // A readable refusal that is not a 401 says nothing about the session:
        // keep it as stored, as when the service cannot be asked.
        stored = current;
        return offline(parsed->message.value_or(unexpected));
    }
    // Starts from the copy just read under the lock, not from the one read before the request, so
    // other fields changed in the file during the wait, such as sync_version, are not set back.
    AccountSession s = *current;
    if (parsed->user) s.user = *parsed->user;
    // The device list is replaced as a whole, even by an empty one, whereas user and sync_version
    // change only when the reply has them.
    s.devices = parsed->devices;
    s.last_verified = util::time::rfc3339_now(true);
    if (parsed->sync_version) s.sync_version = *parsed->sync_version;
    (void)save_session(path, s);
    AccountStatus st;
    st.signed_in = true;
    st.session = s.public_view();
    return st;
}

// White space in the Unicode sense, so a no-break space pasted with an
// address goes too.
std::string trim_white(const std::string& s) { return util::unicode::trim(s); }

}  // namespace

// The commands that talk to the service are added with Runs::Async; get_account_session only reads
// a file and is added to the settings lane.
void register_account(CommandTable& t) {
    t.add("account_login", Runs::Async, [](const Args& a, const shell::AppHandle& app) -> Reply {
        const auto email = a.get<std::string>("email");
        const auto password = a.get<std::string>("password");
        auto path = path_from(app);
        if (!path) return util::err(path.error());
        nlohmann::json body = device_payload();
        // The address is trimmed, but the password is sent as typed, because spaces at its ends
        // may belong to it.
        body["email"] = trim_white(email);
        body["password"] = password;
        return sign_in("login", *path, std::move(body));
    });
    t.add("account_register", Runs::Async, [](const Args& a, const shell::AppHandle& app) -> Reply {
        const auto email = a.get<std::string>("email");
        const auto password = a.get<std::string>("password");
        const auto first = a.get<std::string>("firstName");
        const auto last = a.get<std::string>("lastName");
        auto path = path_from(app);
        if (!path) return util::err(path.error());
        nlohmann::json body = device_payload();
        body["email"] = trim_white(email);
        body["password"] = password;
        body["first_name"] = trim_white(first);
        body["last_name"] = trim_white(last);
        return sign_in("register", *path, std::move(body));
    });
    t.add("account_session_check", Runs::Async, [](const Args&, const shell::AppHandle& app) -> Reply {
        auto path = path_from(app);
        if (!path) return util::err(path.error());
        return out(to_json(session_check(*path)));
    });
    t.add("account_logout", Runs::Async, [](const Args&, const shell::AppHandle& app) -> Reply {
        auto path = path_from(app);
        if (!path) return util::err(path.error());
        // The service is told first, while the token is still at hand. Its answer is not looked
        // at, so signing out also works without a network.
        if (auto stored = load_local_session(folder_of(*path))) {
            nlohmann::json body;
            body["product"] = kProduct;
            (void)post_json(body, "logout", stored->token);
        }
        auto lk = lock_files(folder_of(*path));
        if (!lk) return util::err(lk.error());
        std::error_code ec;
        fs::remove(*path, ec);
        return Json(nullptr);
    });
    t.add("account_deactivate_device", Runs::Async, [](const Args& a, const shell::AppHandle& app) -> Reply {
        const auto device = a.get<std::string>("deviceId");
        auto path = path_from(app);
        if (!path) return util::err(path.error());
        const fs::path folder = folder_of(*path);
        // With no stored session there is no token, and post_json then leaves out the
        // Authorization header. The same token is compared with the stored one after the reply.
        const auto token = session_token(folder);
        nlohmann::json body;
        body["device_id"] = device;
        auto resp = post_json(body, "deactivate-device", token);
        if (!resp) return util::err(resp.error());
        auto parsed = util::json::from_text<DeactivateReply>(resp->text);
        if (!parsed) return util::err("Unexpected reply (HTTP " + std::to_string(resp->status) + ")");
        SignInResult r;
        // A refusal returns here, before the lock, so the stored session and its device list stay
        // as they were.
        if (!parsed->success) {
            r.status = "error";
            r.message = parsed->message;
            r.error_code = parsed->error_code;
            return out(to_json(r));
        }
        r.status = "ok";
        r.devices = parsed->devices;
        {
            auto lk = lock_files(folder);
            if (!lk) return util::err(lk.error());
            auto current = load_local_session(folder);
            // Only the session the request spoke for takes the new list.
            if (current && token && current->token == *token) {
                current->devices = parsed->devices;
                (void)save_session(*path, *current);
            }
            // A session that replaced the one asked about is still shown, with its own device
            // list, while r.devices holds the list from the reply. With none stored any more, the
            // reply is "ok" with a null session.
            if (current) r.session = current->public_view();
        }
        return out(to_json(r));
    });
    t.add("get_account_session", Lane::settings, [](const Args&, const shell::AppHandle& app) -> Reply {
        auto path = path_from(app);
        if (!path) return util::err(path.error());
        // Read from disk without asking the service, so a session it has since ended still shows
        // until account_session_check runs.
        auto s = load_local_session(folder_of(*path));
        if (!s) return Json(nullptr);
        return out(to_json(s->public_view()));
    });
}

}  // namespace commands
