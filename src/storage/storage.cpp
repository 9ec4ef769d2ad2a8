#include "storage/storage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>

#include "storage/preset_file.hpp"
#include "storage/preset_rules.hpp"
#include "storage/text_util.hpp"
#include "util/os_error.hpp"
#include "util/work_file.hpp"

namespace storage {

namespace fs = std::filesystem;
using models::DateTime;

// ---- files ------------------------------------------------------------------------

util::Status replace_file(const fs::path& target, std::string_view data) {
    return util::work_file::replace_file(target, data);
}

// ---- the data folder ------------------------------------------------------------------

util::Result<SharedStorage::Guard> SharedStorage::lock_or_error(std::chrono::milliseconds folder_wait) {
    auto mutex = shell::PoisonMutex<Storage>::lock_or_error();
    if (!mutex) return util::err(mutex.error());
    // Waited for under the mutex: one thread of this process at a time
    // waits on the other processes.
    auto folder = FolderLock::acquire(base_dir_, folder_wait);
    if (!folder) return util::err(folder.error());
    return Guard(std::move(mutex).value(), std::move(folder).value());
}

std::optional<fs::path> home_folder() {
    // A HOME that is set but empty is used as it is, as the log folder uses
    // it: both folders are then relative to the working folder, and a run
    // that empties HOME to keep away from the account's files does.
    if (const char* home = std::getenv("HOME"); home && text::is_valid_utf8(home)) return fs::path(home);
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::string buf(16384, '\0');
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir)
        return fs::path(found->pw_dir);
    return std::nullopt;
}

std::optional<fs::path> data_folder_path() {
    const auto home = home_folder();
    if (!home) return std::nullopt;
    return *home / "Library" / "Application Support" / "Kelvra";
}

util::Result<Storage> Storage::create() {
    const auto base = data_folder_path();
    if (!base) return util::err("Failed to resolve home directory");
    Storage s{*base};
    std::error_code ec;
    fs::create_directories(s.base_dir, ec);
    if (ec) return util::err(util::os_error_text(ec));
    fs::create_directories(s.presets_dir(), ec);
    if (ec) return util::err(util::os_error_text(ec));
    return s;
}

// ---- stamps ---------------------------------------------------------------------------

std::string Storage::format_stamp(const DateTime& t) {
    return preset_file::format_stamp(t);
}
std::optional<DateTime> Storage::parse_stamp(std::string_view value) {
    return preset_file::parse_stamp(value);
}

Storage::Stamps Storage::stamps_for(const fs::path& file, std::optional<DateTime> created,
                                    std::optional<DateTime> modified) {
    if (!created) {
        struct statx sx {};
        if (::statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
            created = DateTime{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
        } else {
            created = DateTime::now();
        }
    }
    return Stamps{*created, modified ? *modified : *created};
}

// ---- loading ----------------------------------------------------------------------------

namespace {

// `read_text`, when given, receives the file's text.
template <class R, class ParseFn>
std::optional<R> read_preset(const fs::path& path, const std::string& name, ParseFn parse,
                             std::string* read_text = nullptr) {
    auto content = read_regular_file(path, kMaxPresetFileBytes);
    if (!content || !text::is_valid_utf8(*content)) return std::nullopt;
    auto parsed = parse(*content, name);
    const auto stamps = Storage::stamps_for(path, parsed.created, parsed.modified);
    parsed.preset.created = stamps.created;
    parsed.preset.modified = stamps.modified;
    parsed.preset.id = text::lossy_path(path);
    if (read_text) *read_text = std::move(*content);
    return std::move(parsed.preset);
}

// `texts`, when given, receives each loaded preset's file text, in step.
template <class R, class ParseFn>
std::vector<R> load_kind(const fs::path& dir, std::string_view kind, ParseFn parse,
                         std::vector<std::string>* texts = nullptr) {
    std::vector<R> out;
    if (texts) texts->clear();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return out;
    const std::string prefix = std::string(kind) + "_";
    std::string text;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path& path = it->path();
        const std::string name = text::lossy_path(path.filename());
        if (!text::starts_with(name, prefix) || !text::ends_with(name, ".txt")) continue;
        if (auto p = read_preset<R>(path, name, parse, texts ? &text : nullptr)) {
            out.push_back(std::move(*p));
            if (texts) texts->push_back(std::move(text));
        }
    }
    return out;
}

template <class R, class ParseFn>
std::optional<R> load_by_id(const fs::path& dir, std::string_view kind, const std::string& id, ParseFn parse) {
    // A name with stray bytes has a lossy id that names no path: only a
    // full listing can match it.
    if (id.find("\xEF\xBF\xBD") != std::string::npos) {
        for (auto& p : load_kind<R>(dir, kind, parse))
            if (p.id == id) return std::move(p);
        return std::nullopt;
    }
    const fs::path leaf = fs::path(id).filename();
    const std::string name = text::lossy_path(leaf);
    if (!text::starts_with(name, std::string(kind) + "_") || !text::ends_with(name, ".txt")) return std::nullopt;
    // Only the spelling the loaders give is the same id.
    const fs::path path = dir / leaf;
    if (text::lossy_path(path) != id) return std::nullopt;
    return read_preset<R>(path, name, parse);
}

}  // namespace

std::vector<models::film::FilmPreset> Storage::load_films() const {
    return load_kind<models::film::FilmPreset>(presets_dir(), "film", preset_file::parse_film);
}
std::vector<models::lens::LensPreset> Storage::load_lenses() const {
    return load_kind<models::lens::LensPreset>(presets_dir(), "lens", preset_file::parse_lens);
}
std::vector<models::camera::CameraPreset> Storage::load_cameras() const {
    return load_kind<models::camera::CameraPreset>(presets_dir(), "camera", preset_file::parse_camera);
}

std::vector<models::film::FilmPreset> Storage::load_films_with_texts(std::vector<std::string>& texts) const {
    return load_kind<models::film::FilmPreset>(presets_dir(), "film", preset_file::parse_film, &texts);
}
std::vector<models::lens::LensPreset> Storage::load_lenses_with_texts(std::vector<std::string>& texts) const {
    return load_kind<models::lens::LensPreset>(presets_dir(), "lens", preset_file::parse_lens, &texts);
}
std::vector<models::camera::CameraPreset> Storage::load_cameras_with_texts(std::vector<std::string>& texts) const {
    return load_kind<models::camera::CameraPreset>(presets_dir(), "camera", preset_file::parse_camera, &texts);
}

std::optional<models::film::FilmPreset> Storage::load_film(const std::string& id) const {
    return load_by_id<models::film::FilmPreset>(presets_dir(), "film", id, preset_file::parse_film);
}
std::optional<models::lens::LensPreset> Storage::load_lens(const std::string& id) const {
    return load_by_id<models::lens::LensPreset>(presets_dir(), "lens", id, preset_file::parse_lens);
}
std::optional<models::camera::CameraPreset> Storage::load_camera(const std::string& id) const {
    return load_by_id<models::camera::CameraPreset>(presets_dir(), "camera", id, preset_file::parse_camera);
}

// ---- writing ----------------------------------------------------------------------------

std::optional<fs::path> Storage::current_file(const std::string& id) const {
    return PresetFolder(*this, true).current_file(id);
}

Storage::Target Storage::target_path(std::string_view kind, const std::string& id, const std::string& name) const {
    return PresetFolder(*this, true).target_path(kind, id, name);
}

util::Status Storage::write_preset_file(const fs::path& path, const std::string& text,
                                        const std::optional<fs::path>& remove_after) const {
    return PresetFolder(*this, true).write_preset_file(path, text, remove_after);
}

// ---- the presets folder of one command -----------------------------------------------

PresetFolder::PresetFolder(const Storage& s, bool durable, bool keep_numbered)
    : dir_(s.presets_dir()), durable_(durable), keep_numbered_(keep_numbered) {}

namespace {

// Whether a save of one preset in this process has swept `dir` already.
bool first_sweep_of(const fs::path& dir) {
    static std::mutex mu;
    static std::set<fs::path> swept;
    std::lock_guard<std::mutex> lk(mu);
    return swept.insert(dir).second;
}

}  // namespace

void PresetFolder::list() {
    if (tried_) return;
    tried_ = true;
    // A save of one preset (`durable_`) probes the few names it may take
    // instead of keeping every name: reading the names of a catalogue of
    // thousands costs several times the save. It sweeps what a killed save
    // left behind on the first save of the run only (a bulk write and the
    // start-up housekeeping sweep too).
    const bool keep_names = !durable_;
    if (!keep_names && !first_sweep_of(dir_)) return;
    DIR* d = ::opendir(dir_.c_str());
    // Unlisted, names are probed one by one instead.
    if (!d) return;
    std::vector<std::string> leftovers;
    while (const dirent* e = ::readdir(d)) {
        const char* raw = e->d_name;
        if (!keep_names && raw[0] != '.') continue;  // work files are hidden
        std::string name = raw;
        if (name == "." || name == "..") continue;
        if (util::work_file::is_work_file_name(name)) leftovers.push_back(name);
        if (keep_names) names_.insert(std::move(name));
    }
    ::closedir(d);
    listed_ = keep_names;
    for (const auto& name : leftovers) {
        const fs::path p = dir_ / name;
        if (util::work_file::is_stale(p) && ::unlink(p.c_str()) == 0) names_.erase(name);
    }
}

bool PresetFolder::taken(const std::string& name) const {
    if (listed_) return names_.count(name) != 0;
    struct stat st {};
    return ::lstat((dir_ / name).c_str(), &st) == 0;
}

void PresetFolder::forget(const std::string& name) {
    names_.erase(name);
    // A freed name may come before the number a run of its base had reached.
    if (!text::ends_with(name, ".txt")) return;
    const std::string stem = name.substr(0, name.size() - 4);
    if (auto it = next_.find(stem); it != next_.end()) it->second = 1;
    const size_t us = stem.rfind('_');
    if (us == std::string::npos || us + 1 >= stem.size() || stem[us + 1] == '0') return;
    const std::string digits = stem.substr(us + 1);
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return;
    const auto n = static_cast<unsigned>(std::stoul(digits));
    if (auto it = next_.find(stem.substr(0, us)); it != next_.end() && n >= 2 && n < it->second) it->second = n;
}

namespace {

// "{base}_{n}.txt" with n from 2 on, written without leading zeros: a name
// the writers give a preset of that base.
bool is_numbered_name(const std::string& file, const std::string& base) {
    if (!text::starts_with(file, base + "_") || !text::ends_with(file, ".txt")) return false;
    const std::string digits = file.substr(base.size() + 1, file.size() - base.size() - 1 - 4);
    if (digits.empty() || digits.size() > 9 || digits[0] == '0') return false;
    if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
    return std::stoul(digits) >= 2;
}

}  // namespace

std::optional<fs::path> PresetFolder::current_file(const std::string& id) const {
    if (!text::ends_with(id, ".txt")) return std::nullopt;
    const fs::path p(id);
    const fs::path leaf = p.filename();
    if (leaf.empty() || leaf == "." || leaf == "..") return std::nullopt;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // The loaders' ids spell the folder as it is named: no need to resolve it.
    const fs::path parent = p.has_parent_path() ? p.parent_path() : fs::path(".");
    if (parent != dir_) {
        std::error_code ec;
        if (!real_dir_) {
            real_dir_ = fs::canonical(dir_, ec);
            if (ec) real_dir_ = fs::path();
        }
        const fs::path real_parent = fs::canonical(parent, ec);
        if (ec || real_dir_->empty() || real_parent != *real_dir_) return std::nullopt;
    }
    return dir_ / leaf;
}

Storage::Target PresetFolder::target_path(std::string_view kind, const std::string& id, const std::string& name) {
    return target_for_file(kind, current_file(id), name);
}

Storage::Target PresetFolder::target_for_file(std::string_view kind, const std::optional<fs::path>& current,
                                              const std::string& name) {
    const std::string base = std::string(kind) + "_" + preset_file::sanitize_name(name, preset_file::name_part_limit(kind));
    const std::string plain = base + ".txt";
    if (current) {
        // A file written before names were bounded keeps its longer name:
        // it exists, so it fits.
        const std::string whole = std::string(kind) + "_" + preset_file::sanitize_name(name);
        const std::string file = current->filename().string();
        if (file == plain || file == whole + ".txt") return Storage::Target{*current, std::nullopt};
        if (keep_numbered_ && (is_numbered_name(file, base) || is_numbered_name(file, whole)))
            return Storage::Target{*current, std::nullopt};
    }
    list();
    unsigned& n = next_.try_emplace(base, 1u).first->second;
    auto candidate = [&] { return n == 1 ? plain : base + "_" + std::to_string(n) + ".txt"; };
    while (taken(candidate())) n = n == 1 ? 2 : n + 1;
    return Storage::Target{dir_ / candidate(), current};
}

util::Status PresetFolder::write_preset_file(const fs::path& path, const std::string& text,
                                             const std::optional<fs::path>& remove_after) {
    auto r = write_file(path, text, remove_after, true);
    if (!r) return std::move(r).take_error();
    return {};
}

util::Result<bool> PresetFolder::write_file(const fs::path& path, const std::string& text,
                                            const std::optional<fs::path>& remove_after, bool replace) {
    // Listing first also clears what a killed write left behind (for a save
    // of one preset, on the first of the run).
    list();
    util::work_file::ReplaceOptions options;
    options.durable = durable_;
    options.sweep = false;
    // A name the listing saw free is created, not replaced: one directory
    // operation instead of a work file and a rename, and a killed import
    // leaves no half-written preset.
    bool written = false;
    if (path.parent_path() == dir_ && !taken(path.filename().string())) {
        auto created = util::work_file::create_file(path, text, options);
        if (!created) return std::move(created).take_error();
        written = *created;
        if (!written) {
            // Something took the name since the listing (a writer that
            // does not hold the data folder's lock).
            if (listed_) names_.insert(path.filename().string());
            if (!replace) return false;
        }
    } else if (!replace) {
        return false;
    }
    if (!written) KV_TRY(util::work_file::replace_file(path, text, options));
    if (!durable_) pending_ = true;
    if (path.parent_path() == dir_) names_.insert(path.filename().string());
    if (remove_after && *remove_after != path && ::unlink(remove_after->c_str()) == 0 &&
        remove_after->parent_path() == dir_)
        forget(remove_after->filename().string());
    return true;
}

util::Status PresetFolder::flush() {
    if (!pending_) return {};
    pending_ = false;
    const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return util::err(util::os_error_text(errno));
    // One flush of the file system covers every file written and renamed.
    const int rc = ::syncfs(fd);
    const int e = errno;
    ::close(fd);
    if (rc != 0) return util::err(util::os_error_text(e));
    return {};
}

namespace {

template <class R, class FormatFn>
util::Result<fs::path> save_one(PresetFolder& f, std::string_view kind, const R& p, FormatFn format) {
    const auto current = f.current_file(p.id);
    std::string text = format(p);
    // The lines of the stored file that this version does not read (a newer
    // version's keys, a sync from another device, the user's own notes)
    // survive the rewrite, also under a new file name.
    if (current) {
        if (auto old = read_regular_file(*current, kMaxPresetFileBytes); old && text::is_valid_utf8(*old))
            text += preset_file::unknown_lines(kind, *old);
    }
    // A file the loaders would skip is never written: the preset would be
    // gone from the next load while its old file was removed.
    if (auto too_large = file_size_refusal(text.size())) return util::err(*too_large);
    // Bounded: a name can be taken from under a writer only so many times.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto target = f.target_for_file(kind, current, p.name);
        // A name other than the preset's own file is a new one: it is
        // created, never replaced, and when it was taken meanwhile the next
        // free name is chosen.
        auto written = f.write_file(target.path, text, target.remove_after, current && target.path == *current);
        if (!written) return std::move(written).take_error();
        if (*written) return target.path;
    }
    return util::err(util::os_error_text(EEXIST));
}

template <class R>
util::Status save_list(const Storage& s, const std::vector<R>& list) {
    PresetFolder f(s, false);
    for (const auto& p : list) {
        auto r = f.save(p);
        if (!r) return std::move(r).take_error();
    }
    return f.flush();
}

}  // namespace

util::Result<fs::path> PresetFolder::save(const models::film::FilmPreset& p) {
    return save_one(*this, "film", p, preset_file::format_film);
}
util::Result<fs::path> PresetFolder::save(const models::lens::LensPreset& p) {
    return save_one(*this, "lens", p, preset_file::format_lens);
}
util::Result<fs::path> PresetFolder::save(const models::camera::CameraPreset& p) {
    return save_one(*this, "camera", p, preset_file::format_camera);
}

util::Result<fs::path> Storage::save_film_txt(const models::film::FilmPreset& p) const {
    return PresetFolder(*this, true).save(p);
}
util::Result<fs::path> Storage::save_lens_txt(const models::lens::LensPreset& p) const {
    return PresetFolder(*this, true).save(p);
}
util::Result<fs::path> Storage::save_camera_txt(const models::camera::CameraPreset& p) const {
    return PresetFolder(*this, true).save(p);
}

util::Status Storage::save_films(const std::vector<models::film::FilmPreset>& list) const {
    return save_list(*this, list);
}
util::Status Storage::save_lenses(const std::vector<models::lens::LensPreset>& list) const {
    return save_list(*this, list);
}
util::Status Storage::save_cameras(const std::vector<models::camera::CameraPreset>& list) const {
    return save_list(*this, list);
}

}  // namespace storage
