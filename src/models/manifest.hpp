// The batch files exchanged with the Lightroom Classic plug-in: the manifest
// it writes and the results the page sends back through us.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json_reader.hpp"

namespace models::manifest {

struct PhotoManifest {
    std::string path;
    std::optional<std::string> catalog_id;
    std::optional<std::string> capture_time;
    std::optional<std::string> filename;
};

struct Manifest {
    std::string timestamp;
    std::vector<PhotoManifest> photos;
    std::optional<std::string> session_id;
    std::optional<std::string> output_dir;
    std::optional<std::string> mode;
    std::optional<std::string> lock_file;  // "lockFile"
};

enum class PhotoStatus { Success, Error, Skipped };
enum class ResultStatus { Success, Error, Cancelled };

struct ProcessedPhoto {
    std::string original_path;
    PhotoStatus status = PhotoStatus::Success;
    std::optional<std::string> output_path;
    std::optional<std::string> error;
    std::optional<nlohmann::json> metadata;  // kept as received
};

struct Results {
    ResultStatus status = ResultStatus::Success;
    std::string timestamp;
    std::optional<std::string> session_id;
    std::vector<ProcessedPhoto> processed_photos;
    std::optional<std::string> error;
    std::optional<std::string> log_file;
};

const char* to_text(PhotoStatus s);
const char* to_text(ResultStatus s);

// Strict reading (found by the reader through argument-dependent lookup).
const util::json::RecordDesc<PhotoManifest>& record_desc(const PhotoManifest*);
const util::json::RecordDesc<Manifest>& record_desc(const Manifest*);
const util::json::RecordDesc<ProcessedPhoto>& record_desc(const ProcessedPhoto*);
const util::json::RecordDesc<Results>& record_desc(const Results*);
void read(util::json::De& de, PhotoStatus& out);
void read(util::json::De& de, ResultStatus& out);

// Every key in table order, absent values as null.
nlohmann::ordered_json to_json(const PhotoManifest& p);
nlohmann::ordered_json to_json(const Manifest& m);
nlohmann::ordered_json to_json(const ProcessedPhoto& p);
nlohmann::ordered_json to_json(const Results& r);

// The results file's text: two-space pretty JSON, keys in table order, the
// keys of objects inside "metadata" in byte order, no final newline.
std::string results_text(const Results& r);

}  // namespace models::manifest
