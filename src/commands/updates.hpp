// Update preferences ("update_prefs.json"), the update check, the verified
// installer download and opening it from the Downloads folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "storage/storage.hpp"
#include "util/json_reader.hpp"
#include "util/result.hpp"

namespace commands::updates {

using OJson = nlohmann::ordered_json;

struct UpdatePrefs {
    std::string channel = "stable";
    std::optional<std::string> skipped_version;
    std::optional<std::string> last_checked;
    std::optional<std::string> last_available_version;
    std::vector<std::string> allowed_channels;
    std::string effective_channel = "stable";
};

struct ReleaseInfo {
    std::string version;
    std::optional<std::string> released_at;
    std::optional<std::string> notes;
    std::optional<std::string> notes_url;
    std::string download_url;
    std::optional<std::string> filename;
    std::optional<uint64_t> size;
    std::optional<std::string> sha256;
    std::optional<std::string> kind;
};

struct ServerResponse {
    bool success = false;
    bool update_available = false;
    std::optional<ReleaseInfo> latest;
    std::optional<std::string> channel;
    std::optional<std::string> downloads_url;
    std::optional<std::string> message;
};

struct UpdateCheckResult {
    bool success = false;
    bool update_available = false;
    std::string current_version = "0.1.0";
    std::string channel;
    std::optional<ReleaseInfo> latest;
    bool skipped = false;
    std::string checked_at;
    std::string downloads_url;
    std::optional<std::string> error;
};

struct DownloadProgress {
    uint64_t received = 0;
    std::optional<uint64_t> total;
    std::optional<uint8_t> percent;
    std::string filename;
};

const util::json::RecordDesc<ReleaseInfo>& record_desc(const ReleaseInfo*);
const util::json::RecordDesc<ServerResponse>& record_desc(const ServerResponse*);

OJson to_json(const UpdatePrefs& p);
OJson to_json(const ReleaseInfo& r);
OJson to_json(const UpdateCheckResult& r);
OJson to_json(const DownloadProgress& p);

util::Result<std::filesystem::path> prefs_path(storage::SharedStorage& storage);
UpdatePrefs read_prefs(const std::filesystem::path& path);
util::Status write_prefs(const std::filesystem::path& path, const UpdatePrefs& prefs);
void decorate_prefs(UpdatePrefs& prefs);
std::string effective_channel(const std::string& channel, const std::vector<std::string>& allowed);

// -1, 0 or 1 as a is older than, equal to or newer than b.
int compare_versions(const std::string& a, const std::string& b);

std::string safe_filename(const std::string& name);
// $HOME/Downloads (else the account's home, else "./Downloads").
std::filesystem::path downloads_dir();
// The resolved path, when it exists and lies inside the Downloads folder.
util::Result<std::filesystem::path> ensure_in_downloads(const std::string& path);

void log(const shell::AppHandle& app, const std::string& message);

// Removes the partial files of downloads whose process is gone (killed
// mid-transfer), and their records; returns the files removed. Runs at the
// start of every download and at start-up.
std::vector<std::filesystem::path> remove_unfinished_downloads();

// The command bodies, callable without the bridge.
UpdateCheckResult check_for_updates(const shell::AppHandle& app, const std::filesystem::path& prefs_file);
util::Result<std::string> download_update(const shell::AppHandle& app, const std::string& url,
                                          const std::optional<std::string>& filename,
                                          const std::optional<std::string>& sha256);

}  // namespace commands::updates
