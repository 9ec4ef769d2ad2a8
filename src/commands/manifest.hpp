// The batch manifest from the plug-in and the results file back to it.
#pragma once

#include <optional>
#include <string>

#include "models/manifest.hpp"
#include "shell/app.hpp"
#include "util/result.hpp"

namespace commands::manifest {

// The largest manifest read: some 100,000 photos. A larger file, or one that
// is not a regular file (a FIFO would never answer, /dev/zero never end), is
// refused before it is read.
inline constexpr size_t kMaxManifestBytes = 32 * 1024 * 1024;

// Reads the manifest at `path`, else at $KELVRA_MANIFEST.
util::Result<models::manifest::Manifest> load_manifest(const std::optional<std::string>& path);
// Writes the results to `output_path`, else $KELVRA_OUTPUT, else
// "{stem}-results.json" beside $KELVRA_MANIFEST.
// Nothing is written into the app's own folders (commands/private_paths.hpp;
// `app` adds the shared storage's and the log's when given).
util::Status write_results(const models::manifest::Results& results, const std::optional<std::string>& output_path,
                           const shell::AppHandle* app = nullptr);

// The fallback results file beside a manifest: batch.json -> batch-results.json.
std::string results_path_beside(const std::string& manifest_path);

// A path's parent and file name as the standard path rules of the plug-in's
// side see them ("a" has the parent "", "/" has neither).
struct PathSplit {
    std::optional<std::string> parent;
    std::optional<std::string> name;
};
PathSplit split_path(const std::string& p);

}  // namespace commands::manifest
