#include "commands/metadata.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "commands/batch_run.hpp"
#include "commands/debug.hpp"
#include "commands/exiftool.hpp"
#include "commands/exiftool_batch.hpp"
#include "commands/families.hpp"
#include "commands/private_paths.hpp"
#include "util/os_error.hpp"
#include "util/process.hpp"

namespace commands::metadata {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::array<const char*, 39> kRawExtensions = {
    "arw", "cr2", "cr3", "nef", "orf", "raf", "rw2", "dng", "crw", "mrw", "pef", "srw", "3fr",
    "ari", "bay", "cap", "data", "dcs", "dcr", "drf", "eip", "erf", "fff", "iiq", "k25", "kdc",
    "mef", "mos", "nrw", "obm", "ptx", "pxn", "r3d", "raw", "rwl", "rwz", "sr2", "srf", "x3f"};

struct ClearRow {
    std::vector<const char*> args;
    bool other_files_only;
};

const std::vector<ClearRow>& clear_rows() {
    static const std::vector<ClearRow> rows = {
        {{"-Make=", "-EXIF:Make="}, true},
        {{"-Model=", "-EXIF:Model="}, true},
        {{"-UniqueCameraModel=", "-EXIF:UniqueCameraModel="}, true},
        {{"-LensModel=", "-EXIF:LensModel=", "-XMP:Lens="}, false},
        {{"-LensManufacturer=", "-EXIF:LensManufacturer=", "-XMP:LensManufacturer="}, true},
        {{"-LensMake=", "-EXIF:LensMake=", "-XMP:LensMake="}, false},
        {{"-LensInfo=", "-EXIF:LensInfo="}, false},
        {{"-DNGLensInfo=", "-EXIF:DNGLensInfo="}, false},
        {{"-LensSerialNumber=", "-EXIF:LensSerialNumber="}, false},
        {{"-FocalLength=", "-EXIF:FocalLength="}, false},
        {{"-FocalLengthIn35mmFormat=", "-EXIF:FocalLengthIn35mmFormat="}, false},
        {{"-MaxApertureValue=", "-EXIF:MaxApertureValue="}, false},
        {{"-ExposureTime=", "-EXIF:ExposureTime="}, false},
        {{"-ShutterSpeedValue=", "-EXIF:ShutterSpeedValue="}, false},
        {{"-FNumber=", "-EXIF:FNumber="}, false},
        {{"-ApertureValue=", "-EXIF:ApertureValue="}, false},
        {{"-ExposureProgram=", "-EXIF:ExposureProgram="}, false},
        {{"-ExposureMode=", "-EXIF:ExposureMode="}, false},
        {{"-ExposureCompensation=", "-EXIF:ExposureCompensation="}, false},
        {{"-BrightnessValue=", "-EXIF:BrightnessValue="}, false},
        {{"-LightValue="}, false},
        {{"-ISO=", "-EXIF:ISO="}, false},
        {{"-SensitivityType=", "-EXIF:SensitivityType="}, false},
        {{"-RecommendedExposureIndex=", "-EXIF:RecommendedExposureIndex="}, false},
        {{"-WhiteBalance=", "-EXIF:WhiteBalance="}, false},
        {{"-LightSource=", "-EXIF:LightSource="}, false},
        {{"-CalibrationIlluminant1=", "-EXIF:CalibrationIlluminant1="}, true},
        {{"-CalibrationIlluminant2=", "-EXIF:CalibrationIlluminant2="}, true},
        {{"-ColorSpace=", "-EXIF:ColorSpace="}, true},
        {{"-ColorMatrix1=", "-EXIF:ColorMatrix1="}, true},
        {{"-ColorMatrix2=", "-EXIF:ColorMatrix2="}, true},
        {{"-AsShotNeutral=", "-EXIF:AsShotNeutral="}, true},
        {{"-MeteringMode=", "-EXIF:MeteringMode="}, false},
        {{"-Flash=", "-EXIF:Flash="}, false},
        {{"-SceneCaptureType=", "-EXIF:SceneCaptureType="}, false},
        {{"-SerialNumber=", "-EXIF:SerialNumber="}, true},
        {{"-OffsetTime=", "-EXIF:OffsetTime="}, false},
        {{"-OffsetTimeOriginal=", "-EXIF:OffsetTimeOriginal="}, false},
        {{"-OffsetTimeDigitized=", "-EXIF:OffsetTimeDigitized="}, false},
        {{"-SubSecCreateDate=", "-EXIF:SubSecCreateDate="}, false},
        {{"-SubSecDateTimeOriginal=", "-EXIF:SubSecDateTimeOriginal="}, false},
        {{"-SubSecModifyDate=", "-EXIF:SubSecModifyDate="}, false},
        {{"-EXIF:ModifyDate="}, true},
    };
    return rows;
}

const std::vector<const char*> kRawDates = {
    "-XMP:CreateDate=", "-XMP:DateTimeOriginal=", "-XMP:ModifyDate=",         "-CreateDate=",
    "-EXIF:CreateDate=", "-DateTimeOriginal=",    "-EXIF:DateTimeOriginal=",  "-DateTimeDigitized=",
    "-EXIF:DateTimeDigitized=", "-ModifyDate=",   "-EXIF:ModifyDate="};
const std::vector<const char*> kOtherDates = {
    "-CreateDate=",          "-EXIF:CreateDate=",        "-XMP:CreateDate=", "-DateTimeOriginal=",
    "-EXIF:DateTimeOriginal=", "-XMP:DateTimeOriginal=", "-DateTimeDigitized=", "-EXIF:DateTimeDigitized=",
    "-ModifyDate=",          "-EXIF:ModifyDate=",        "-XMP:ModifyDate="};

// Runs `fn` with the shared log locked; a missing or poisoned log skips the
// group of entries, it never stops the work.
template <class F>
void with_log(debug::SharedLog* log, F&& fn) {
    if (!log) return;
    auto g = log->lock();
    if (!g) return;
    fn(**g);
}

// The last component's extension: what follows its last dot, unless that dot
// starts the name (".bashrc" has none); "photo." has an empty one.
std::optional<std::string> extension(const fs::path& p) {
    std::string name = p.filename().string();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

bool valid_utf8(const std::string& s) { return util::process::text_lossy(s) == s; }

// A path that names something other than a file: ExifTool would walk a
// folder and rewrite every photo in it, and wait forever on a pipe.
std::optional<std::string> not_a_file(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;  // ExifTool reports a missing file itself
    if (S_ISDIR(st.st_mode)) return util::os_error_text(EISDIR);
    if (!S_ISREG(st.st_mode)) return std::string("not a regular file");
    return std::nullopt;
}

// A photo that the user may not change: no write permission for anyone (root
// is stopped by nothing else), or none for us, or a read-only file system.
bool read_only(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if ((st.st_mode & 0222) == 0) return true;
    return ::access(p.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS || errno == EPERM);
}

// The photos this process is writing at the moment, once per write.
std::mutex writing_mu;
std::multiset<std::string>& writing() {
    static std::multiset<std::string> s;
    return s;
}

struct Writing {
    explicit Writing(const fs::path& p) : path(p.string()) {
        std::lock_guard<std::mutex> lk(writing_mu);
        writing().insert(path);
    }
    ~Writing() {
        std::lock_guard<std::mutex> lk(writing_mu);
        writing().erase(writing().find(path));
    }
    std::string path;
};

bool digits(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

std::string base_name(const std::string& s) {
    const auto slash = s.rfind('/');
    return slash == std::string::npos ? s : s.substr(slash + 1);
}

// Whether some running process may still be writing through `tmp`, the
// copy that ExifTool writes beside `photo` and renames over it: one that has
// it open (found by device and inode among every process's open files), an
// ExifTool whose command line names the photo or the copy (a separate run,
// also between closing the copy and renaming it), or a write of this
// process besides the caller's own. A process whose files can't be seen
// runs under another account, and could not have made a copy that is ours.
bool temp_in_use(const fs::path& photo, const fs::path& tmp, const struct stat& tmp_st) {
    {
        std::lock_guard<std::mutex> lk(writing_mu);
        if (writing().count(photo.string()) > 1) return true;
    }
    DIR* procs = ::opendir("/proc");
    if (!procs) return true;  // nothing can be told
    const std::string photo_name = photo.filename().string();
    const std::string tmp_name = tmp.filename().string();
    bool used = false;
    while (!used) {
        const dirent* p = ::readdir(procs);
        if (!p) break;
        if (!digits(p->d_name)) continue;
        const std::string dir = std::string("/proc/") + p->d_name;
        std::string cmdline;
        if (FILE* f = std::fopen((dir + "/cmdline").c_str(), "rb")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && cmdline.size() < (1u << 20)) cmdline.append(buf, n);
            std::fclose(f);
        }
        std::vector<std::string> argv;
        for (size_t at = 0; at < cmdline.size();) {
            const size_t end = cmdline.find('\0', at);
            argv.push_back(cmdline.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end == std::string::npos ? cmdline.size() : end + 1;
        }
        bool exiftool = false;
        for (size_t i = 0; i < argv.size() && i < 2; ++i)
            if (base_name(argv[i]).find("exiftool") != std::string::npos) exiftool = true;
        if (exiftool) {
            std::error_code ec;
            const fs::path cwd = fs::read_symlink(dir + "/cwd", ec);
            for (const auto& a : argv) {
                const std::string b = base_name(a);
                if (b != photo_name && b != tmp_name) continue;
                // Relative to that process's own folder; unknown: taken as named.
                const fs::path named = fs::path(a).is_absolute() || ec ? fs::path(a) : cwd / a;
                const fs::path n = named.lexically_normal();
                if (ec || n == photo.lexically_normal() || n == tmp.lexically_normal()) used = true;
            }
        }
        if (used) break;
        DIR* fds = ::opendir((dir + "/fd").c_str());
        if (!fds) continue;
        while (const dirent* f = ::readdir(fds)) {
            if (!digits(f->d_name)) continue;
            struct stat st {};
            if (::stat((dir + "/fd/" + f->d_name).c_str(), &st) == 0 && st.st_dev == tmp_st.st_dev &&
                st.st_ino == tmp_st.st_ino) {
                used = true;
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(procs);
    return used;
}

// Removes the copy that an ExifTool stopped outright (a kill, a power cut)
// left beside `photo`: ExifTool refuses to write a photo while it is there.
// Only a plain file of ours that nothing is writing goes. The caller is
// registered as writing the photo. Returns its path when it was removed.
std::optional<fs::path> remove_stale_temp(const fs::path& photo) {
    const fs::path tmp = photo.string() + "_exiftool_tmp";
    struct stat st {};
    if (::lstat(tmp.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
    if (temp_in_use(photo, tmp, st)) return std::nullopt;
    struct stat again {};
    if (::lstat(tmp.c_str(), &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino)
        return std::nullopt;
    if (::unlink(tmp.c_str()) != 0) return std::nullopt;
    return tmp;
}

// Why a path can't name the photo it shows: a NUL ends it early for the
// system, so another file would be written.
std::optional<std::string> bad_path(const std::string& given) {
    if (given.find('\0') != std::string::npos) return std::string("the path holds a NUL character");
    return std::nullopt;
}

std::string shown_path(std::string text) {
    for (size_t at; (at = text.find('\0')) != std::string::npos;) text.replace(at, 1, "\\u0000");
    return text;
}

std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (std::string line = trimmed(text.substr(start, end - start)); !line.empty()) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The number in ExifTool's summary line "{n} image files {what}", if there is one.
std::optional<unsigned long> summary_count(const std::vector<std::string>& lines, const std::string& what) {
    for (const auto& line : lines) {
        const auto space = line.find(' ');
        if (space == std::string::npos || space == 0 || line.substr(space) != " image files " + what) continue;
        const std::string digits_part = line.substr(0, space);
        if (!digits(digits_part.c_str()) || digits_part.size() > 9) continue;
        return std::stoul(digits_part);
    }
    return std::nullopt;
}

// Why ExifTool left the photo as it was, when its summary says so ("0 image
// files updated", "1 image files unchanged"; it exits with success then):
// its warning lines about the photo ("Warning: Can't yet write SD9 or SD10
// X3F images - {photo}"), else the summary itself. None for a photo that
// was written, or output without a summary.
std::optional<std::string> unchanged_reason(const util::process::Output& run, const fs::path& photo) {
    const auto out = lines_of(util::process::text_lossy(run.out));
    const auto unchanged = summary_count(out, "unchanged");
    if (!unchanged || *unchanged == 0 || summary_count(out, "updated").value_or(0) != 0) return std::nullopt;
    // Warnings about the photo end with its name; the others (a tag that no
    // file type can hold) come before any file is read.
    const std::string suffix = " - " + util::process::text_lossy(photo.string());
    std::string why;
    for (const auto& line : lines_of(util::process::text_lossy(run.err))) {
        if (line.size() <= suffix.size() || line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        if (!why.empty()) why += "\n";
        why += line;
    }
    if (!why.empty()) return why;
    std::string summary;
    for (const auto& line : out) {
        if (line.find(" image files ") == std::string::npos) continue;
        if (!summary.empty()) summary += ", ";
        summary += line;
    }
    return "ExifTool did not change the file (" + summary + ")";
}

}  // namespace

std::string cause_first(const std::string& text) {
    std::vector<std::string> errors, others;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        (line.rfind("Error:", 0) == 0 ? errors : others).push_back(std::move(line));
        start = end + 1;
    }
    if (errors.empty() || others.empty()) return text;
    std::string out;
    for (const auto* part : {&errors, &others})
        for (const auto& line : *part) {
            if (!out.empty()) out += '\n';
            out += line;
        }
    if (text.back() == '\n') out += '\n';
    return out;
}

fs::path resolve_photo_path(const std::string& path) {
    fs::path p(path);
    if (!p.is_absolute()) {
        char buf[PATH_MAX];
        const fs::path base = ::getcwd(buf, sizeof buf) ? fs::path(buf) : fs::path(".");
        p = base / p;
    }
    char real[PATH_MAX];
    if (::realpath(p.c_str(), real)) return fs::path(real);
    return p;
}

bool is_raw_file(const fs::path& resolved) {
    const auto ext = extension(resolved);
    if (!ext || !valid_utf8(*ext)) return false;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(*ext);
    u.toLower(icu::Locale::getRoot());
    std::string low;
    u.toUTF8String(low);
    for (const char* r : kRawExtensions)
        if (low == r) return true;
    return false;
}

std::vector<std::string> clearing_args(bool raw) {
    std::vector<std::string> a = {"-Software=", "-EXIF:Software=", "-XMP:CreatorTool="};
    for (const auto& row : clear_rows()) {
        if (raw && row.other_files_only) continue;
        a.insert(a.end(), row.args.begin(), row.args.end());
    }
    a.push_back("-MetadataDate=");
    a.push_back("-XMP:MetadataDate=");
    a.push_back("-XMP-kelvra:all=");
    const auto& dates = raw ? kRawDates : kOtherDates;
    a.insert(a.end(), dates.begin(), dates.end());
    return a;
}

std::vector<std::string> write_args(bool raw, const std::vector<std::string>& metadata_args, const fs::path& photo) {
    std::vector<std::string> a = {"-overwrite_original"};
    const auto clear = clearing_args(raw);
    a.insert(a.end(), clear.begin(), clear.end());
    a.insert(a.end(), metadata_args.begin(), metadata_args.end());
    a.push_back(photo.string());
    return a;
}

util::Result<uint64_t> write_metadata(const shell::AppHandle& app, const std::vector<std::string>& photo_paths,
                                      const models::metadata::PhotoMetadata& metadata) {
    const auto started = Clock::now();
    auto* log = app.try_state<debug::SharedLog>();
    const size_t total = photo_paths.size();
    with_log(log, [&](const debug::DebugLogger& l) {
        l.write_log("INFO", fmt::format("Starting metadata write for {} photos", total));
        l.write_log("DEBUG", "Metadata: " + metadata.debug_text());
    });

    auto exe = exiftool::ensure_exiftool(app);
    if (!exe) {
        const std::string msg = "ExifTool not found: " + exe.error();
        with_log(log, [&](const debug::DebugLogger& l) { l.log_error(msg); });
        return util::err(msg);
    }
    const std::string exe_text = util::process::text_lossy(exe->string());
    with_log(log, [&](const debug::DebugLogger& l) { l.write_log("INFO", "Using ExifTool at: " + exe_text); });
    if (!exiftool::config_file()) {
        with_log(log, [&](const debug::DebugLogger& l) {
            l.log_error("ExifTool configuration exiftool/kelvra.config not found: the XMP-kelvra film details "
                        "are not written");
        });
    }

    uint64_t written = 0;
    for (size_t i = 0; i < total; ++i) {
        if (auto why = bad_path(photo_paths[i])) {
            const std::string msg = fmt::format("Failed to execute exiftool for {}: {}",
                                                shown_path(util::process::text_lossy(photo_paths[i])), *why);
            with_log(log, [&](const debug::DebugLogger& l) { l.log_error(msg); });
            return util::err(msg);
        }
        const fs::path resolved = resolve_photo_path(photo_paths[i]);
        if (auto why = private_paths::write_refusal(resolved, &app)) {
            const std::string msg = fmt::format("Failed to execute exiftool for {}: {}",
                                                util::process::text_lossy(photo_paths[i]), *why);
            with_log(log, [&](const debug::DebugLogger& l) { l.log_error(msg); });
            return util::err(msg);
        }
        const std::string text = util::process::text_lossy(resolved.string());
        const auto photo_started = Clock::now();
        const bool raw = is_raw_file(resolved);
        with_log(log, [&](const debug::DebugLogger& l) {
            l.write_log("DEBUG", fmt::format("Processing photo {}/{}: {}", i + 1, total, text));
            l.write_log("DEBUG", raw ? "RAW file detected - will overwrite Make/Model directly (not clearing to "
                                       "avoid corruption)"
                                     : "Clearing existing Software, Make, and Model tags before writing new values");
        });
        const auto md_args = metadata.to_exiftool_args();
        with_log(log, [&](const debug::DebugLogger& l) {
            l.write_log("DEBUG", "ExifTool args: " + models::metadata::debug_list(md_args));
        });

        std::optional<std::string> refused = not_a_file(resolved);
        // A photo that the user can't write is the user saying "don't":
        // ExifTool would replace it through its folder all the same.
        if (!refused && read_only(resolved)) refused = resolved.filename().string() + " is read-only";
        if (refused) {
            const std::string msg =
                fmt::format("Failed to execute exiftool for {}: {}", text, util::process::text_lossy(*refused));
            with_log(log, [&](const debug::DebugLogger& l) { l.log_error(msg); });
            return util::err(msg);
        }
        const Writing busy(resolved);
        if (auto gone = remove_stale_temp(resolved)) {
            with_log(log, [&](const debug::DebugLogger& l) {
                l.write_log("INFO", "Removed " + util::process::text_lossy(gone->string()) +
                                        ", left by an ExifTool that was stopped mid-write");
            });
        }
        const auto limit = exiftool::write_timeout(resolved);
        auto run = exiftool::run_batched(*exe, write_args(raw, md_args, resolved), limit);
        const auto photo_elapsed = Clock::now() - photo_started;
        if (!run) {
            const std::string msg = fmt::format("Failed to execute exiftool for {}: {}", text, run.error());
            with_log(log, [&](const debug::DebugLogger& l) { l.log_error(msg); });
            return util::err(msg);
        }
        // A run that failed, and one that left the photo as it was (a file
        // type ExifTool cannot write into), fail the photo with its reason.
        std::optional<std::string> why;
        if (!run->success()) {
            why = exiftool::abnormal_end_text(*run, limit);
            if (why->empty()) why = cause_first(util::process::text_lossy(run->err));
        } else {
            why = unchanged_reason(*run, resolved);
        }
        if (why) {
            const std::string msg = fmt::format("ExifTool error for {}: {}", text, *why);
            with_log(log, [&](const debug::DebugLogger& l) {
                l.log_error(msg);
                l.write_log("DEBUG", "ExifTool stdout: " + util::process::text_lossy(run->out));
                l.write_log("DEBUG", "ExifTool stderr: " + util::process::text_lossy(run->err));
            });
            return util::err(msg);
        }
        ++written;
        with_log(log, [&](const debug::DebugLogger& l) {
            // What ExifTool said of a photo it wrote: only with debug logging on.
            if (l.detail()) {
                l.write_detail("ExifTool stdout: " + util::process::text_lossy(run->out));
                if (!run->err.empty()) l.write_detail("ExifTool stderr: " + util::process::text_lossy(run->err));
            }
            l.write_log("PERF", fmt::format("Photo {} processed ({})", i + 1,
                                            debug::format_duration(
                                                std::chrono::duration_cast<std::chrono::nanoseconds>(photo_elapsed))));
        });
    }

    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started);
    with_log(log, [&](const debug::DebugLogger& l) {
        l.write_log("INFO", fmt::format("Metadata write completed: {}/{} photos successful", written, total));
        l.write_log("PERF", fmt::format("Total metadata write operation ({})", debug::format_duration(elapsed)));
    });
    return written;
}

util::Result<uint64_t> clear_kelvra_metadata(const shell::AppHandle& app, const std::vector<std::string>& photo_paths,
                                             bool include_iso, bool include_lens) {
    auto exe = exiftool::ensure_exiftool(app);
    if (!exe) return std::move(exe).take_error();
    uint64_t cleared = 0;
    for (const auto& given : photo_paths) {
        if (bad_path(given)) continue;
        const fs::path resolved = resolve_photo_path(given);
        // Not a photo, or one not to be changed: counts like a failed run.
        if (not_a_file(resolved) || read_only(resolved) || private_paths::write_refusal(resolved, &app)) continue;
        const Writing busy(resolved);
        remove_stale_temp(resolved);
        const auto limit = exiftool::write_timeout(resolved);
        std::vector<std::string> args = {"-overwrite_original"};
        if (include_iso) args.insert(args.end(), {"-EXIF:ISO=", "-ISO="});
        if (include_lens)
            args.insert(args.end(),
                        {"-EXIF:LensModel=", "-XMP:Lens=", "-EXIF:LensSerialNumber=", "-EXIF:FocalLengthIn35mmFormat="});
        args.push_back(resolved.string());
        auto run = exiftool::run_batched(*exe, args, limit);
        if (!run) return util::err("Failed to execute exiftool: " + run.error());
        if (run->success()) ++cleared;
    }
    return cleared;
}

}  // namespace commands::metadata

namespace commands {

void register_metadata(CommandTable& t) {
    t.add("write_metadata", Runs::Async, [](const Args& a, const shell::AppHandle& app) -> Reply {
        const auto paths = a.get<std::vector<std::string>>("photoPaths");
        const auto md = a.get<models::metadata::PhotoMetadata>("metadata");
        // The back end's own account of which photos of the batch changed.
        batch_run::Write run(paths);
        if (run.refused()) return util::err(*run.refused());
        auto r = metadata::write_metadata(app, paths, md);
        if (!r) {
            run.failed(r.error());
            return util::err(r.error());
        }
        // As the page sent it: the results carry it back to the plug-in.
        run.succeeded(a.get<nlohmann::json>("metadata"));
        return Json(*r);
    });
    t.add("clear_kelvra_metadata", Runs::Async, [](const Args& a, const shell::AppHandle& app) -> Reply {
        const auto paths = a.get<std::vector<std::string>>("photoPaths");
        const auto iso = a.opt<bool>("includeIso");
        const auto lens = a.opt<bool>("includeLens");
        auto r = metadata::clear_kelvra_metadata(app, paths, iso.value_or(false), lens.value_or(false));
        if (!r) return util::err(r.error());
        return Json(*r);
    });
}

}  // namespace commands
