// Preview rendering, the preview cache and its upkeep.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "util/result.hpp"

namespace commands::previews {

// Payload of "preview-ready": one per photo of a generate_previews call.
struct PreviewReadyEvent {
    std::string session;
    std::string path;
    std::optional<std::string> preview_path;
    std::optional<std::string> error;
    uint64_t done = 0;   // position in the request, from 1
    uint64_t total = 0;  // number of paths in the request
};
nlohmann::ordered_json to_json(const PreviewReadyEvent& e);

struct PreviewCacheInfo {
    uint64_t files = 0;
    uint64_t bytes = 0;
    std::string path;
};
nlohmann::ordered_json to_json(const PreviewCacheInfo& i);

struct CacheEntry {
    std::filesystem::path path;
    int64_t mtime_sec = 0;
    int64_t mtime_nsec = 0;
    uint64_t size = 0;
};

// Time limit of one run of the image tool.
inline constexpr std::chrono::milliseconds kSipsTimeout{30'000};

// The image tool's runs take every core while a roll's previews render; they
// run this much below the app and its window, which then keep drawing.
inline constexpr int kRenderNice = 10;

inline constexpr int64_t kMaxAgeSeconds = 2'592'000;     // 30 days
inline constexpr uint64_t kMaxCacheBytes = 314'572'800;  // 300 MiB

// A path as page text: UTF-8, invalid sequences replaced by U+FFFD.
std::string utf8_path(const std::filesystem::path& p);

// ---- rendering ------------------------------------------------------------

// "previews" in the per-application cache folder, created when missing.
util::Result<std::filesystem::path> cache_dir(const shell::AppHandle& app);

// Whether the last path component's extension names a camera raw format.
bool is_raw(const std::string& path);

// SipHash-1-3 (zero key) over the path bytes, 0xFF, size, mtime second and
// requested size, all little-endian.
uint64_t cache_key(const std::string& path, uint64_t file_size, uint64_t mtime_sec, uint32_t target_px);
// "{key:016x}_{px}.jpg"
std::string preview_file_name(uint64_t key, uint32_t target_px);

// The image tool: $KELVRA_SIPS when set, else kelvra-sips beside the running
// executable, else "kelvra-sips" looked up on PATH.
std::string sips_program();

// Writes the first embedded preview ExifTool yields to `out`.
util::Status extract_embedded(const std::filesystem::path& exiftool, const std::string& photo,
                              const std::filesystem::path& out);
// Shrinks `file` in place with the image tool; failures are ignored.
void downscale_in_place(const std::filesystem::path& file, uint32_t target_px);

// Makes or reuses the preview of one photo; returns the preview's path.
util::Result<std::filesystem::path> generate_preview_impl(const shell::AppHandle& app, const std::string& path,
                                                          uint32_t target_px);

// ---- parallel rendering ---------------------------------------------------

// Renders that may run at once across all preview batches: one per core,
// and no more than the available memory holds at 512 MiB each.
size_t render_parallelism();
// Holds one of those for its lifetime (waits for a free one).
class RenderSlot {
public:
    RenderSlot();
    ~RenderSlot();
    RenderSlot(const RenderSlot&) = delete;
    RenderSlot& operator=(const RenderSlot&) = delete;
};

// ---- cache upkeep ---------------------------------------------------------

// One INFO line "[Previews] {message}" in the run's log; skipped without a log.
void log(const shell::AppHandle& app, const std::string& message);

// Regular files of `folder` in listing order; never fails.
std::vector<CacheEntry> scan_cache(const std::filesystem::path& folder);

util::Result<PreviewCacheInfo> get_preview_cache_info(const shell::AppHandle& app);
util::Result<PreviewCacheInfo> clear_preview_cache(const shell::AppHandle& app);

// Removes the legacy cache, stale and partial previews, and the least
// recently used ones beyond the size cap. Reports through log lines only.
void prune_preview_cache(const shell::AppHandle& app);

}  // namespace commands::previews
