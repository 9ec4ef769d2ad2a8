#include "commands/manifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "commands/batch_files.hpp"
#include "commands/batch_run.hpp"
#include "commands/families.hpp"
#include "commands/private_paths.hpp"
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


// A path as a message shows it: a NUL as its JSON escape.
std::string shown(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == '\0') {
            out += "\\u0000";
        } else {
            out += c;
        }
    }
    return out;
}

// The first path of the manifest that can't name the file it shows: a NUL
// ends a path early for the system (the only byte, with "/", that a file
// name here can't hold), so "a.jpg\u0000b.jpg" would write a.jpg.
std::optional<std::string> path_problem(const Manifest& m) {
    const auto check = [](const std::string& p, const std::string& what) -> std::optional<std::string> {
        if (p.find('\0') == std::string::npos) return std::nullopt;
        return what + " holds a NUL character: \"" + shown(p) + "\"";
    };
    for (size_t i = 0; i < m.photos.size(); ++i)
        if (auto bad = check(m.photos[i].path, "the path of photo " + std::to_string(i + 1))) return bad;
    if (m.lock_file)
        if (auto bad = check(*m.lock_file, "lockFile")) return bad;
    if (m.output_dir)
        if (auto bad = check(*m.output_dir, "output_dir")) return bad;
    return std::nullopt;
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
    struct stat opened {};
    auto text = util::file_io::read_regular_file(*path, kMaxManifestBytes, &refusal, &opened);
    if (!text) {
        if (refusal == util::file_io::Refusal::NotRegular)
            return util::err("Failed to read manifest: " + *path + " is not a regular file");
        if (refusal == util::file_io::Refusal::TooLarge)
            return util::err("Failed to read manifest: " + *path + " is larger than " +
                             std::to_string(kMaxManifestBytes / (1024 * 1024)) + " MiB");
        return util::err("Failed to read manifest: " + text.error());
    }
    // The batch's files as they are now: cancel removes these, not what may
    // lie at their paths later.
    batch_files::remember(*path, opened, *text);
    for (const std::string& companion : {*path + ".lock", *path + ".meta"}) batch_files::remember_present(companion);
    if (path->size() >= 5 && path->compare(path->size() - 5, 5, ".json") == 0)
        batch_files::remember_present(path->substr(0, path->size() - 5) + "-results.json");
    if (!valid_utf8(*text)) return util::err("Failed to read manifest: stream did not contain valid UTF-8");
    auto m = util::json::from_text<Manifest>(*text);
    if (!m) return util::err("Failed to parse manifest: " + m.error());
    if (auto bad = path_problem(*m)) return util::err("Failed to parse manifest: " + *bad);
    if (m->lock_file) {
        // The lock is the batch's to refresh and release only while it is
        // one; any other file the manifest names stays the user's, also for
        // the clean-up (which would take "{manifest}.lock" for a companion).
        if (batch_files::is_lock_file(*m->lock_file)) {
            batch_files::remember_present(*m->lock_file);
        } else {
            batch_files::forget_present(*m->lock_file);
        }
    }
    return m;
}

util::Status write_results(const Results& results, const std::optional<std::string>& output_path,
                           const shell::AppHandle* app) {
    std::optional<std::string> path = output_path;
    if (!path) path = env_text("KELVRA_OUTPUT");
    if (!path) {
        if (auto m = env_text("KELVRA_MANIFEST")) path = results_path_beside(*m);
    }
    if (!path) return util::err("No output path provided");
    if (auto why = private_paths::write_refusal(*path, app)) return util::err("Failed to write results: " + *why);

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
    // Through a work file renamed over the results file, as every save: a
    // reader (the plug-in) sees the old file or the new one, never part of
    // one, and a failure (a full disk) leaves the old one. A link at the
    // path is replaced, not written through.
    auto w = batch_files::replace_and_remember(*path, text, true);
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
        if (auto used = path ? path : manifest::env_text("KELVRA_MANIFEST")) batch_run::manifest_loaded(*used, *m);
        return Json(models::manifest::to_json(*m));
    });
    t.add("write_results", Runs::Async, [](const Args& a, const shell::AppHandle& app) -> Reply {
        const auto results = a.get<models::manifest::Results>("results");
        const auto out = a.opt<std::string>("outputPath");
        auto w = manifest::write_results(results, out, &app);
        if (!w) return util::err(w.error());
        batch_run::results_written();
        return Json(nullptr);
    });
}

}  // namespace commands
