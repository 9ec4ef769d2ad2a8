// Two-way synchronisation of presets, the custom configuration and the usage
// store with the service, as versioned documents.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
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

// Trimmed, lower-cased, inner white space runs joined by one space; not
// composed, so the key is byte for byte what every device computes from the
// same fields. A received document meets the local presets by its key as
// sent, else by the key composed (NFC): see PullTarget.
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

// ---- applying received documents ---------------------------------------------------

// What applying one received document did: whether local data changed, and
// the payload hash of the local document that now stands for it under the
// same key, in the form the next collection gives (a document received in
// another formatting, or with a field this version does not keep, is then
// not offered back unchanged).
struct Applied {
    bool changed = false;
    std::optional<std::string> local_hash;
};

// The local side of applying received documents within one locked step.
// Each preset kind is loaded once, on its first document, and kept in step
// with what is written, so n documents cost one pass over the presets folder
// and n writes; the writes are made durable together by finish().
//
// A document finds the first preset, in load order, whose key is its
// doc_key byte for byte, else the first whose key is the same once both are
// composed (NFC): "Cafe\u0301" typed on a system that decomposes and "Caf\u00e9"
// are one preset. A deletion found that second way is not applied when the
// preset stands for another document (`state` records it with a payload) or
// when the same pull brings in a live document of that composed key
// (`live`, from live_keys): the live one takes the preset over instead.
class PullTarget {
public:
    PullTarget(storage::Storage& storage, const std::filesystem::path& data, const SyncState* state = nullptr,
               std::set<std::string> live = {});
    ~PullTarget();
    PullTarget(const PullTarget&) = delete;
    PullTarget& operator=(const PullTarget&) = delete;

    util::Result<Applied> apply(const RemoteDoc& doc);
    util::Status finish();

    // A kind's presets as they now stand, in load order, once the target
    // has loaded that kind (nothing before).
    std::optional<std::vector<models::film::FilmPreset>> films() const;
    std::optional<std::vector<models::lens::LensPreset>> lenses() const;
    std::optional<std::vector<models::camera::CameraPreset>> cameras() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// collect_local in the same locked step as a pull: the kinds the pull has
// loaded are taken from it rather than read again.
util::Result<std::vector<LocalDoc>> collect_local(storage::Storage& storage, const std::filesystem::path& data,
                                                  const PullTarget& pulled);

// "{collection}/{composed doc_key}" of every document in `docs` that a pull
// applies (its version is not the recorded one) and that is not a deletion.
std::set<std::string> live_keys(const std::vector<RemoteDoc>& docs, const SyncState& state);

// POST {api}/api/account/sync/{action}; the error is "Network error: {}".
util::Result<account::HttpReply> post_json(const std::string& action, const std::string& token,
                                           const nlohmann::json& body);
void log(const shell::AppHandle& app, const std::string& message);

util::Result<SyncSummary> sync_now(const shell::AppHandle& app);

}  // namespace commands::sync
