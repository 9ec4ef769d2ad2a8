// Two-way synchronisation of presets, the custom configuration and the usage
// store with the service, as versioned documents.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/account.hpp"
#include "shell/app.hpp"
#include "storage/storage.hpp"
#include "util/json_reader.hpp"
#include "util/result.hpp"

#include "models/camera.hpp"
#include "models/film.hpp"
#include "models/lens.hpp"

namespace commands::sync {

using OJson = nlohmann::ordered_json;

inline constexpr const char* kSyncUserAgent = "Kelvra-Sync/0.1.0";
// The most a pull or push reply is read to. A full catalogue pulled since
// version 0 (5,000 presets of each kind, a usage store with all of them used
// and five lenses a camera, 4.5 MB, and the custom configuration) is a reply
// of 10.7 MB: this leaves room for catalogues six times that size.
inline constexpr uint64_t kMaxReplyBytes = 64 * 1024 * 1024;

// ---- preset keys --------------------------------------------------------------

// Trimmed, lower-cased, composed (NFC), inner white space runs joined by one
// space. A received document is matched by its key as sent.
std::string norm(std::string_view s);
std::string camera_key(const models::camera::CameraPreset& p);
std::string film_key(const models::film::FilmPreset& p);
std::string lens_key(const models::lens::LensPreset& p);

// ---- documents ------------------------------------------------------------------

struct LocalDoc {
    std::string collection;
    std::string doc_key;
    std::string payload;
};

struct RemoteDoc {
    std::string collection;
    std::string doc_key;
    std::optional<std::string> payload;
    uint64_t version = 0;
    bool deleted = false;
};
const util::json::RecordDesc<RemoteDoc>& record_desc(const RemoteDoc*);

std::string hash_of(std::string_view payload);
std::string wrap_file(std::string_view text);
std::optional<std::string> unwrap_file(std::string_view payload);
nlohmann::json strip_local_fields(nlohmann::json v);
util::Result<nlohmann::json> hydrate(std::string_view payload);
void delete_file(const std::string& id);
// Compact JSON: no white space, sorted members, minimal escaping.
std::string compact(const nlohmann::json& v);

util::Result<std::vector<LocalDoc>> collect_local(storage::Storage& storage, const std::filesystem::path& data);
util::Result<bool> apply_remote(storage::Storage& storage, const std::filesystem::path& data, const RemoteDoc& doc);

// ---- state and protocol ----------------------------------------------------------

struct DocState {
    uint64_t version = 0;
    std::string hash;
};
const util::json::RecordDesc<DocState>& record_desc(const DocState*);

struct SyncState {
    uint64_t server_version = 0;
    std::map<std::string, DocState> docs;
    std::optional<std::string> last_sync;
};
const util::json::RecordDesc<SyncState>& record_desc(const SyncState*);

struct SyncSummary {
    bool ok = false;
    uint64_t pulled = 0;
    uint64_t pushed = 0;
    uint64_t deleted_locally = 0;
    uint64_t conflicts = 0;
    uint64_t server_version = 0;
    std::optional<std::string> last_sync;
    std::optional<std::string> message;
};

OJson to_json(const SyncState& s);
OJson to_json(const SyncSummary& s);

SyncState read_state(const std::filesystem::path& data);
util::Status write_state(const std::filesystem::path& data, const SyncState& state);

// POST {api}/api/account/sync/{action}; the error is "Network error: {}".
util::Result<account::HttpReply> post_json(const std::string& action, const std::string& token,
                                           const nlohmann::json& body);
void log(const shell::AppHandle& app, const std::string& message);

util::Result<SyncSummary> sync_now(const shell::AppHandle& app);

}  // namespace commands::sync
