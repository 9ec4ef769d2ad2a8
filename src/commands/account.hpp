// The user's account at the maker's service: the stored session
// ("account.json"), this computer's device identifier and the account calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/storage.hpp"
#include "util/json_reader.hpp"
#include "util/result.hpp"

namespace commands::account {

using OJson = nlohmann::ordered_json;

inline constexpr const char* kVersion = "0.1.0";
inline constexpr const char* kProduct = "lightroom";
inline constexpr const char* kPlatform = "linux";
inline constexpr const char* kArch = "x86_64";
inline constexpr const char* kUserAgent = "Kelvra-LR-Plugin/0.1.0";
inline constexpr const char* kDefaultApiBase = "https://api.kelvra.app";
// The most an account reply is read to (the update check's too): a sign-in
// with a long device list is a few KiB.
inline constexpr uint64_t kMaxReplyBytes = 4 * 1024 * 1024;

// The service's API host: KELVRA_API_BASE, else the compiled default; no
// trailing "/".
std::string api_base();
// "linux (x86_64)".
std::string device_name();

struct AccountUser {
    uint64_t id = 0;
    std::string email;
    std::string first_name;
    std::string last_name;
};

struct AccountDevice {
    std::string device_id;
    std::optional<std::string> device_name;
    std::optional<std::string> platform;
    std::vector<std::string> products;
    std::optional<std::string> app_version;
    std::optional<std::string> activated_at;
    std::optional<std::string> last_seen_at;
    bool is_current = false;
};

struct PublicSession {
    AccountUser user;
    std::string device_id;
    std::string device_name;
    std::string product;
    std::vector<AccountDevice> devices;
    std::optional<std::string> signed_in_at;
    std::optional<std::string> last_verified;
};

struct AccountSession {
    std::string token;
    AccountUser user;
    std::string device_id;
    std::string device_name;
    std::string product;
    std::vector<AccountDevice> devices;
    std::optional<std::string> signed_in_at;
    std::optional<std::string> last_verified;
    uint64_t sync_version = 0;

    PublicSession public_view() const;
};

struct SignInResult {
    std::string status;  // "ok" or "error"
    std::optional<std::string> message;
    std::optional<std::string> error_code;
    std::optional<PublicSession> session;
    std::vector<AccountDevice> devices;
    bool registered = false;
};

struct AccountStatus {
    bool signed_in = false;
    bool offline = false;
    std::optional<PublicSession> session;
    std::optional<std::string> signed_out_reason;
    std::optional<std::string> message;
};

// Replies of the service.
struct ServerSignIn {
    bool success = false;
    std::optional<std::string> token;
    std::optional<AccountUser> user;
    std::vector<AccountDevice> devices;
    std::optional<std::string> message;
    std::optional<std::string> error_code;
    bool registered = false;
    std::optional<uint64_t> sync_version;
};
struct SessionReply {
    bool success = false;
    std::optional<AccountUser> user;
    std::vector<AccountDevice> devices;
    std::optional<std::string> message;
    std::optional<std::string> error_code;
    std::optional<uint64_t> sync_version;
};
struct DeactivateReply {
    bool success = false;
    std::vector<AccountDevice> devices;
    std::optional<std::string> message;
    std::optional<std::string> error_code;
};

const util::json::RecordDesc<AccountUser>& record_desc(const AccountUser*);
const util::json::RecordDesc<AccountDevice>& record_desc(const AccountDevice*);
const util::json::RecordDesc<AccountSession>& record_desc(const AccountSession*);
const util::json::RecordDesc<ServerSignIn>& record_desc(const ServerSignIn*);
const util::json::RecordDesc<SessionReply>& record_desc(const SessionReply*);
const util::json::RecordDesc<DeactivateReply>& record_desc(const DeactivateReply*);

OJson to_json(const AccountUser& u);
OJson to_json(const AccountDevice& d);
OJson to_json(const PublicSession& s);
OJson to_json(const AccountSession& s);
OJson to_json(const SignInResult& r);
OJson to_json(const AccountStatus& s);

// The longest session token kept: it goes back in a header of every call,
// and servers refuse header lines much longer than a few KiB (a session
// token is a few hundred bytes).
inline constexpr size_t kMaxTokenBytes = 4096;

// Whether a token can go into a header: no control character (C0, DEL, C1),
// which would end the header line or start another, and no longer than
// kMaxTokenBytes.
bool usable_token(std::string_view token);

// The path of "account.json": the folder without waiting for the storage lock
// (its poisoning still fails it).
util::Result<std::filesystem::path> session_path(storage::SharedStorage& storage);
// The session stored in `folder`, or none (missing, unreadable, malformed,
// or a token that is not `usable_token`).
std::optional<AccountSession> load_local_session(const std::filesystem::path& folder);
std::optional<std::string> session_token(const std::filesystem::path& folder);
// Writes through a work file of its own beside it, created 0600 before
// anything is written, and renamed over it.
util::Status save_session(const std::filesystem::path& path, const AccountSession& session);

// The description of this computer sent at sign-in (keys sorted).
nlohmann::json device_payload();
// "KV-" + a version-4 UUID, kept in ~/.kelvra/device_id.
std::string generate_device_id();
std::filesystem::path get_kelvra_dir();

struct HttpReply {
    uint16_t status = 0;
    std::string text;
};
// POST {api}/api/account/{action}; the error is "Network error: {}".
util::Result<HttpReply> post_json(const nlohmann::json& body, const std::string& action,
                                  const std::optional<std::string>& token);

// Serialises the local read-modify-write of "account.json" between account
// commands; never held across a network wait.
std::mutex& files_mutex();

// The same, with the data folder's lock (storage/folder_lock.hpp) taken
// after it, so that another window of the app on the folder is kept out too.
struct FilesLock {
    std::unique_lock<std::mutex> mutex;
    storage::FolderLock folder;
};
util::Result<FilesLock> lock_files(const std::filesystem::path& data_folder);

SignInResult build_result_from_signin(const std::filesystem::path& path, const std::string& text,
                                      uint16_t status);

}  // namespace commands::account
