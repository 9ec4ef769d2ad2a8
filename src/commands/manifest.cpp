#include "commands/manifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "commands/families.hpp"
#include "util/file_io.hpp"
#include "util/os_error.hpp"
#include "util/process.hpp"

namespace commands::manifest {

namespace fs = std::filesystem;
using models::manifest::Manifest;
using models::manifest::Results;

namespace {

bool valid_utf8(const std::string& s) { return util::process::text_lossy(s) == s; }

// An environment variable that is set and valid text.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    std::string s(v);
    if (!valid_utf8(s)) return std::nullopt;
    return s;
}

std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// Everything before the last full stop of a file name, unless that stop is
// the name's first character.
std::string file_stem(const std::string& name) {
    if (name == "..") return name;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}



}  // namespace

PathSplit split_path(const std::string& p) {
    const bool root = !p.empty() && p[0] == '/';
    std::vector<std::string> comps;
    size_t start = 0;
    bool first = true;
    while (start <= p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string::npos) end = p.size();
        const std::string part = p.substr(start, end - start);
        // "." counts only as the very first component of a relative path.
        if (!part.empty() && (part != "." || (first && !root && start == 0))) comps.push_back(part);
        first = false;
        start = end + 1;
    }
    PathSplit s;
    if (comps.empty()) return s;
    const std::string& last = comps.back();
    if (last != "." && last != "..") s.name = last;
    std::string parent = root ? "/" : "";
    for (size_t i = 0; i + 1 < comps.size(); ++i) {
        if (i) parent += "/";
        parent += comps[i];
    }
    s.parent = parent;
    return s;
}

std::string results_path_beside(const std::string& manifest_path) {
    const PathSplit s = split_path(manifest_path);
    const std::string folder = s.parent.value_or(".");
    const std::string stem = s.name ? file_stem(*s.name) : std::string("manifest");
    return join(folder, stem + "-results.json");
}

util::Result<Manifest> load_manifest(const std::optional<std::string>& given) {
    std::optional<std::string> path = given;
    if (!path) path = env_text("KELVRA_MANIFEST");
    if (!path) return util::err("No manifest path provided (use --manifest or KELVRA_MANIFEST env var)");
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) return util::err("Manifest file not found: " + *path);
    util::file_io::Refusal refusal = util::file_io::Refusal::None;
    auto text = util::file_io::read_regular_file(*path, kMaxManifestBytes, &refusal);
    if (!text) {
        if (refusal == util::file_io::Refusal::NotRegular)
            return util::err("Failed to read manifest: " + *path + " is not a regular file");
        if (refusal == util::file_io::Refusal::TooLarge)
            return util::err("Failed to read manifest: " + *path + " is larger than " +
                             std::to_string(kMaxManifestBytes / (1024 * 1024)) + " MiB");
        return util::err("Failed to read manifest: " + text.error());
    }
    if (!valid_utf8(*text)) return util::err("Failed to read manifest: stream did not contain valid UTF-8");
    auto m = util::json::from_text<Manifest>(*text);
    if (!m) return util::err("Failed to parse manifest: " + m.error());
    return m;
}

util::Status write_results(const Results& results, const std::optional<std::string>& output_path) {
    std::optional<std::string> path = output_path;
    if (!path) path = env_text("KELVRA_OUTPUT");
    if (!path) {
        if (auto m = env_text("KELVRA_MANIFEST")) path = results_path_beside(*m);
    }
    if (!path) return util::err("No output path provided");

    if (const auto parent = split_path(*path).parent; parent && !parent->empty()) {
        std::error_code ec;
        fs::create_directories(*parent, ec);
        if (ec) return util::err("Failed to create output directory: " + util::os_error_text(ec));
    }
    std::string text;
    try {
        text = models::manifest::results_text(results);
    } catch (const std::exception& e) {
        return util::err(std::string("Failed to serialize results: ") + e.what());
    }
    // Written in place, as the plug-in expects of this file.
    auto w = util::file_io::write_file(*path, text);
    if (!w) return util::err("Failed to write results: " + w.error());
    return {};
}

}  // namespace commands::manifest

namespace commands {

void register_manifest(CommandTable& t) {
    t.add("load_manifest", Runs::Async, [](const Args& a, const shell::AppHandle&) -> Reply {
        const auto path = a.opt<std::string>("manifestPath");
        auto m = manifest::load_manifest(path);
        if (!m) return util::err(m.error());
        return Json(models::manifest::to_json(*m));
    });
    t.add("write_results", Runs::Async, [](const Args& a, const shell::AppHandle&) -> Reply {
        const auto results = a.get<models::manifest::Results>("results");
        const auto out = a.opt<std::string>("outputPath");
        auto w = manifest::write_results(results, out);
        if (!w) return util::err(w.error());
        return Json(nullptr);
    });
}

}  // namespace commands
