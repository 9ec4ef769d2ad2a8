// Backups and preset exchange files: a ZIP archive with the stored presets of
// one or more kinds, optionally the custom configuration, and a manifest.
// Export writes one; preview and import read one back and merge its presets
// into the catalogue, deciding collisions by the backup key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/camera.hpp"
#include "models/film.hpp"
#include "models/lens.hpp"
#include "storage/storage.hpp"
#include "util/json_reader.hpp"
#include "util/result.hpp"

namespace commands::backup {

using OJson = nlohmann::ordered_json;
using models::camera::CameraPreset;
using models::film::FilmPreset;
using models::lens::LensPreset;

inline constexpr const char* kFormat = "kelvra-backup";
inline constexpr uint32_t kVersion = 1;

struct BackupManifest {
    std::string format;
    uint32_t version = 0;
    std::string kind;
    std::string created_at;
    std::vector<std::string> sections;
};
const util::json::RecordDesc<BackupManifest>& record_desc(const BackupManifest*);
OJson to_json(const BackupManifest& m);

struct BackupExportOptions {
    std::string kind;
    bool include_cameras = false;
    bool include_films = false;
    bool include_lenses = false;
    bool include_config = false;
};
const util::json::RecordDesc<BackupExportOptions>& record_desc(const BackupExportOptions*);

struct BackupExportSummary {
    uint64_t cameras = 0;
    uint64_t films = 0;
    uint64_t lenses = 0;
    bool config_included = false;
};
OJson to_json(const BackupExportSummary& s);

struct ParsedBackup {
    std::vector<CameraPreset> cameras;
    std::vector<FilmPreset> films;
    std::vector<LensPreset> lenses;
    std::optional<std::string> config;
};

struct BackupInvalid {
    std::string kind;
    uint64_t incoming_index = 0;
    OJson incoming;
    std::string reason;
};
OJson to_json(const BackupInvalid& v);
OJson to_json(BackupInvalid&& v);

struct BackupConflict {
    std::string kind;
    uint64_t incoming_index = 0;
    OJson incoming;
    OJson existing;
};
OJson to_json(const BackupConflict& c);
OJson to_json(BackupConflict&& c);

struct BackupTotals {
    uint64_t cameras = 0;
    uint64_t films = 0;
    uint64_t lenses = 0;
};

struct BackupPreview {
    std::vector<BackupConflict> conflicts;
    std::vector<BackupInvalid> invalid;
    BackupTotals totals;
    bool config_present = false;
};
OJson to_json(const BackupPreview& p);
OJson to_json(BackupPreview&& p);

struct BackupDecision {
    std::string kind;
    uint64_t incoming_index = 0;
    std::string action;
};
const util::json::RecordDesc<BackupDecision>& record_desc(const BackupDecision*);

struct BackupImportSummary {
    uint64_t cameras_added = 0, cameras_replaced = 0, cameras_skipped = 0;
    uint64_t films_added = 0, films_replaced = 0, films_skipped = 0;
    uint64_t lenses_added = 0, lenses_replaced = 0, lenses_skipped = 0;
    bool config_restored = false;
    std::vector<BackupInvalid> invalid;
};
OJson to_json(const BackupImportSummary& s);
OJson to_json(BackupImportSummary&& s);

// The custom configuration file that backups carry: the per-user
// application-data folder ("Library/Application Support" under the home
// folder, as the data folder finds it: storage::home_folder), "Kelvra",
// "custom_config.json"; "./Kelvra/custom_config.json" when there is no home
// folder.
std::filesystem::path get_custom_config_path();

// Backup key: each part trimmed of Unicode white space, fully lower-cased and
// composed (NFC), joined by "|". None when an identifying part is blank.
std::string key_part(std::string_view text);
std::optional<std::string> camera_key(const CameraPreset& p);
std::optional<std::string> film_key(const FilmPreset& p);
std::optional<std::string> lens_key(const LensPreset& p);

// The first failing check's reason, or none.
std::optional<std::string> validate_camera(const CameraPreset& p);
std::optional<std::string> validate_film(const FilmPreset& p);
std::optional<std::string> validate_lens(const LensPreset& p);

// Reads the whole archive into memory, checking its manifest.
util::Result<ParsedBackup> parse_backup(const std::filesystem::path& path);
// The same on an archive already in memory (the fuzz target's entry).
util::Result<ParsedBackup> parse_backup_bytes(std::string_view archive);

util::Result<BackupExportSummary> export_backup(const std::string& path, const BackupExportOptions& options,
                                                storage::SharedStorage& storage);
util::Result<BackupPreview> preview_backup(const std::string& path, storage::SharedStorage& storage);
util::Result<BackupImportSummary> import_backup_with_decisions(const std::string& path,
                                                               const std::vector<BackupDecision>& decisions,
                                                               storage::SharedStorage& storage);

}  // namespace commands::backup
