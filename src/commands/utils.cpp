#include "commands/utils.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "commands/batch_files.hpp"
#include "commands/private_paths.hpp"
#include "commands/batch_run.hpp"
#include "commands/families.hpp"
#include "commands/manifest.hpp"
#include "util/os_error.hpp"
#include "util/work_file.hpp"

namespace commands::utils {

namespace fs = std::filesystem;

util::Result<std::string> system_time_to_iso8601(int64_t seconds, uint32_t nanos) {
    if (seconds < 0) return util::err("Failed to calculate duration: second time provided was later than self");
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // The date formatting supports years up to 262143.
    if (!gmtime_r(&t, &tm) || tm.tm_year + 1900 > 262143) return util::err("Failed to convert to datetime");
    const int year = tm.tm_year + 1900;
    std::string out = year <= 9999 ? fmt::format("{:04d}", year) : fmt::format("+{}", year);
    out += fmt::format("-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                       tm.tm_sec);
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0) {
            out += fmt::format(".{:03d}", nanos / 1'000'000);
        } else if (nanos % 1'000 == 0) {
            out += fmt::format(".{:06d}", nanos / 1'000);
        } else {
            out += fmt::format(".{:09d}", nanos);
        }
    }
    return out + "+00:00";
}

util::Status update_lock_file(const std::string& path) {
    if (auto why = private_paths::write_refusal(path, nullptr)) return util::err("Failed to update lock file: " + *why);
    if (const auto parent = manifest::split_path(path).parent; parent && !parent->empty()) {
        std::error_code ec;
        fs::create_directories(*parent, ec);
        if (ec) return util::err("Failed to create lock file directory: " + util::os_error_text(ec));
    }
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // The lock is replaced whole, through a hidden work file renamed over
    // it, and only where nothing is or a lock is: the path comes from the
    // manifest, and may name a file of the user's (a document, a link to
    // one), which is neither overwritten nor, at the release, removed.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
            return util::err("Failed to update lock file: " + path +
                             " is a link, not a lock file; it was left as it is");
        if (!S_ISREG(st.st_mode)) return util::err("Failed to update lock file: " + path + " is not a regular file");
        if (!batch_files::is_lock_file(path))
            return util::err("Failed to update lock file: " + path +
                             " already holds something other than a lock's time stamp; it was left as it is");
    }
    auto w = batch_files::replace_and_remember(path, std::to_string(now), false);
    if (!w) return util::err("Failed to update lock file: " + w.error());
    return {};
}

// Both remove only the batch's own files (commands/batch_files.hpp): what
// lies at a path and is not a file this process read or wrote there (the
// next batch's manifest or lock) is left alone.
util::Status remove_lock_file(const std::string& path) {
    // Only a lock: never a file of the user's that the manifest named, nor
    // one of the app's own folders.
    if (!batch_files::is_lock_file(path) || private_paths::write_refusal(path, nullptr)) return {};
    auto r = batch_files::remove_if_known(path);
    if (!r) return util::err("Failed to remove lock file: " + r.error());
    return {};
}

util::Status cleanup_manifest_artifacts(const std::string& m) {
    // Another manifest in this one's place belongs to another batch, and so
    // do the files beside it.
    struct stat st {};
    if (::stat(m.c_str(), &st) == 0 && !batch_files::is_known(m)) return {};
    // Nor does anything in the app's own folders.
    if (private_paths::write_refusal(m, nullptr)) return {};
    auto step = [](const std::string& p, const char* what) -> util::Status {
        auto r = batch_files::remove_if_known(p);
        if (!r) return util::err(std::string(what) + r.error());
        return {};
    };
    KV_TRY(step(m, "Failed to remove manifest: "));
    KV_TRY(step(m + ".lock", "Failed to remove lock file: "));
    const std::string ext = ".json";
    if (m.size() >= ext.size() && m.compare(m.size() - ext.size(), ext.size(), ext) == 0)
        KV_TRY(step(m.substr(0, m.size() - ext.size()) + "-results.json", "Failed to remove results file: "));
    KV_TRY(step(m + ".meta", "Failed to remove manifest metadata: "));
    return {};
}

}  // namespace commands::utils

namespace commands {

namespace {

Reply null_or(const util::Status& s) {
    if (!s) return util::err(s.error());
    return Json(nullptr);
}

Reply file_stats(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return util::err("File does not exist: " + path);
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) != 0)
        return util::err("Failed to get file metadata: " + util::os_error_text(errno));
    if (!(sx.stx_mask & STATX_MTIME)) {
        // Neither time is known: the creation time falls back on a time that is missing too.
        return util::err("Failed to get file creation time: " + util::os_error_text(ENOSYS));
    }
    const statx_timestamp created = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
    auto c = utils::system_time_to_iso8601(created.tv_sec, created.tv_nsec);
    if (!c) return util::err(c.error());
    auto m = utils::system_time_to_iso8601(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    if (!m) return util::err(m.error());
    Json j = Json::object();
    j["created"] = *c;
    j["modified"] = *m;
    return j;
}

}  // namespace

void register_utils(CommandTable& t) {
    t.add("update_lock_file", Runs::Async, [](const Args& a, const shell::AppHandle&) -> Reply {
        return null_or(utils::update_lock_file(a.get<std::string>("path")));
    });
    t.add("remove_lock_file", Runs::Async, [](const Args& a, const shell::AppHandle&) -> Reply {
        const auto path = a.get<std::string>("path");
        auto r = utils::remove_lock_file(path);
        if (r) batch_run::lock_released(path);
        return null_or(r);
    });
    t.add("cleanup_manifest_artifacts", Runs::Async, [](const Args& a, const shell::AppHandle&) -> Reply {
        return null_or(utils::cleanup_manifest_artifacts(a.get<std::string>("manifestPath")));
    });
    t.add("get_file_stats", Runs::Async, [](const Args& a, const shell::AppHandle&) -> Reply {
        return file_stats(a.get<std::string>("path"));
    });
    t.add("load_image_path", Runs::Async, [](const Args& a, const shell::AppHandle&) -> Reply {
        const auto path = a.get<std::string>("path");
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return util::err("File does not exist: " + path);
        return Json(path);
    });
}

}  // namespace commands
