// The data folder ("Library/Application Support/Kelvra" under the home
// folder) and the preset files in its "presets" folder.
//
// None of these operations locks anything: every caller holds the
// SharedStorage lock (the storage mutex and the data folder's lock) around
// them for as long as its own step lasts.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "models/camera.hpp"
#include "models/datetime.hpp"
#include "models/film.hpp"
#include "models/lens.hpp"
#include "shell/state.hpp"
#include "storage/folder_lock.hpp"
#include "util/file_io.hpp"
#include "util/result.hpp"

namespace storage {

struct Storage {
    std::filesystem::path base_dir;

    // Resolves the home folder (HOME when set to a non-empty UTF-8 text, else
    // the account database), creates the data folder and its "presets"
    // folder with their parents, and returns the handle. Fails with "Failed
    // to resolve home directory" or the system's error text.
    static util::Result<Storage> create();

    // Start-up housekeeping: drops the legacy camera list, copies the legacy
    // custom configuration, takes spaces out of preset file names and turns
    // icon values into artwork keys. Returns one message per change, or the
    // first failure's system error text.
    util::Result<std::vector<std::string>> migrate_presets() const;

    std::filesystem::path presets_dir() const { return base_dir / "presets"; }

    // ---- loading: never fails -------------------------------------------------------
    // Every "{kind}_*.txt" file of the presets folder in listing order; an
    // unreadable folder gives an empty list, an unreadable or non-UTF-8 file
    // is left out. Each preset's `id` is its file's full path.
    std::vector<models::film::FilmPreset> load_films() const;
    std::vector<models::lens::LensPreset> load_lenses() const;
    std::vector<models::camera::CameraPreset> load_cameras() const;
    // The same, with each preset's file text in `texts`, in step (replacing
    // what it held): a caller that rewrites the catalogue can tell the files
    // already in the writer's form without reading them again.
    std::vector<models::film::FilmPreset> load_films_with_texts(std::vector<std::string>& texts) const;
    std::vector<models::lens::LensPreset> load_lenses_with_texts(std::vector<std::string>& texts) const;
    std::vector<models::camera::CameraPreset> load_cameras_with_texts(std::vector<std::string>& texts) const;

    // The stored preset whose `id` is exactly `id`, read as the loaders read
    // it, without reading the others (a save needs only that one's `created`).
    std::optional<models::film::FilmPreset> load_film(const std::string& id) const;
    std::optional<models::lens::LensPreset> load_lens(const std::string& id) const;
    std::optional<models::camera::CameraPreset> load_camera(const std::string& id) const;

    // ---- writing one preset ----------------------------------------------------------
    // Writes the preset's file (through a temporary file and a rename, so a
    // failed write leaves any stored file as it was) and returns its full
    // path; the record passed in is not changed. When the preset's `id` named
    // another file of the presets folder, that file is removed after the
    // write (a failed removal is ignored).
    util::Result<std::filesystem::path> save_film_txt(const models::film::FilmPreset& p) const;
    util::Result<std::filesystem::path> save_lens_txt(const models::lens::LensPreset& p) const;
    util::Result<std::filesystem::path> save_camera_txt(const models::camera::CameraPreset& p) const;

    // ---- writing a list: in order, stopping at the first failure ------------------------
    // Presets written before the failure stay written; the paths are dropped.
    util::Status save_films(const std::vector<models::film::FilmPreset>& list) const;
    util::Status save_lenses(const std::vector<models::lens::LensPreset>& list) const;
    util::Status save_cameras(const std::vector<models::camera::CameraPreset>& list) const;

    // ---- helpers of the writers --------------------------------------------------------
    // (One-off forms of the PresetFolder operations below.)
    // The preset's stored file: only a regular ".txt" file (not a link) that
    // lies directly in the presets folder counts; any other id names none.
    std::optional<std::filesystem::path> current_file(const std::string& id) const;

    struct Target {
        std::filesystem::path path;                         // where to write
        std::optional<std::filesystem::path> remove_after;  // the old file, when it differs
    };
    // "{kind}_{name}.txt", or the first free "{kind}_{name}_{n}.txt" from 2
    // on, unless the preset's current file already has the plain name. The
    // name part is bounded so that every such name fits in a file name; the
    // whole name stays inside the file.
    Target target_path(std::string_view kind, const std::string& id, const std::string& name) const;
    // Writes `text` to `path` through a work file in the same folder (flushed
    // to the disk before the call returns), then removes `remove_after` when
    // it is another file.
    util::Status write_preset_file(const std::filesystem::path& path, const std::string& text,
                                   const std::optional<std::filesystem::path>& remove_after) const;

    static std::string format_stamp(const models::DateTime& t);
    static std::optional<models::DateTime> parse_stamp(std::string_view value);
    // A missing `created` becomes the file's creation time (else now); a
    // missing `modified` becomes the final `created`.
    struct Stamps {
        models::DateTime created;
        models::DateTime modified;
    };
    static Stamps stamps_for(const std::filesystem::path& file, std::optional<models::DateTime> created,
                             std::optional<models::DateTime> modified);
};

// What the writers of one command know of the presets folder: its real path,
// resolved once, and the names in it, from one listing (which also removes
// the work files a killed run left there). Writes made through it keep the
// names up to date, so choosing a free name costs no probe of the folder and
// a run of same-name presets costs no more than a run of different names.
//
// `durable`: every write is flushed to the disk before it returns (a save of
// one preset). Otherwise `flush` makes all of them durable at once (a bulk
// import or a sync step).
//
// `keep_numbered`: a preset whose file already has one of the numbered names
// of its name ("{kind}_{name}_{n}.txt") keeps that file, as it keeps the plain
// name. Without it such a preset moves to the first free numbered name, which
// is never its own (a single save); an import that rewrites the catalogue
// must not move presets it did not change.
class PresetFolder {
public:
    PresetFolder(const Storage& s, bool durable, bool keep_numbered = false);

    std::optional<std::filesystem::path> current_file(const std::string& id) const;
    Storage::Target target_path(std::string_view kind, const std::string& id, const std::string& name);
    // The same for a preset whose `current_file` is already known.
    Storage::Target target_for_file(std::string_view kind, const std::optional<std::filesystem::path>& current,
                                    const std::string& name);
    util::Status write_preset_file(const std::filesystem::path& path, const std::string& text,
                                   const std::optional<std::filesystem::path>& remove_after);
    // The same, where `replace` says whether something already under `path`
    // may be replaced (the preset's own file). Without it `path` is only
    // created: false, with nothing written, when something has that name.
    util::Result<bool> write_file(const std::filesystem::path& path, const std::string& text,
                                  const std::optional<std::filesystem::path>& remove_after, bool replace);
    util::Status flush();

    // Writes one preset (as save_film_txt and its twins do) and returns its path.
    util::Result<std::filesystem::path> save(const models::film::FilmPreset& p);
    util::Result<std::filesystem::path> save(const models::lens::LensPreset& p);
    util::Result<std::filesystem::path> save(const models::camera::CameraPreset& p);

private:
    void list();
    bool taken(const std::string& name) const;
    void forget(const std::string& name);

    std::filesystem::path dir_;
    mutable std::optional<std::filesystem::path> real_dir_;
    bool durable_;
    bool keep_numbered_;
    bool listed_ = false;   // `names_` holds the folder's names
    bool tried_ = false;    // the listing was tried
    bool pending_ = false;  // writes that `flush` has still to make durable
    std::unordered_set<std::string> names_;
    // Per "{kind}_{name}": the lowest number (1 for the plain name) that may be free.
    std::unordered_map<std::string, unsigned> next_;
};

// The shared handle behind its mutex. The data folder never changes after
// start-up, so `base_dir()` may be read without the lock (the preset deletes
// do, and keep working after the lock is poisoned).
class SharedStorage : public shell::PoisonMutex<Storage> {
public:
    explicit SharedStorage(Storage s) : shell::PoisonMutex<Storage>(s), base_dir_(s.base_dir) {}
    const std::filesystem::path& base_dir() const { return base_dir_; }
    // The data folder for code that only names a file in it (the usage store,
    // the settings files): it does not wait for a step that holds the lock (a
    // backup of thousands of presets), and fails as the lock would once the
    // lock is poisoned.
    util::Result<std::filesystem::path> folder() const {
        if (poisoned()) return util::err(shell::kPoisoned);
        return base_dir_;
    }

    // The storage mutex and, taken after it, the data folder's lock
    // (FolderLock), held together until the guard goes: what a command does
    // with the stores in between no other thread and no other process of
    // the app on this folder can interleave with.
    class Guard {
    public:
        Storage& operator*() const { return *mutex_; }
        Storage* operator->() const { return &*mutex_; }

    private:
        friend class SharedStorage;
        Guard(shell::PoisonMutex<Storage>::Guard m, FolderLock f) : mutex_(std::move(m)), folder_(std::move(f)) {}
        // Let go of in reverse: the folder first, then the mutex.
        shell::PoisonMutex<Storage>::Guard mutex_;
        FolderLock folder_;
    };

    // The guard; the poisoned-lock text, or the folder lock's failure.
    // (`lock()`, the mutex alone, is for tests that poison it.)
    util::Result<Guard> lock_or_error(std::chrono::milliseconds folder_wait = kFolderLockWait);

private:
    const std::filesystem::path base_dir_;
};

// HOME when set to UTF-8 text (the empty text too), else the account
// database's home.
std::optional<std::filesystem::path> home_folder();
// The data folder under it: "Library/Application Support/Kelvra".
std::optional<std::filesystem::path> data_folder_path();

// Writes `data` to a work file of this writer's own beside `target` and
// renames it over `target`. Returns the system's error text on failure, with
// the old file as it was.
util::Status replace_file(const std::filesystem::path& target, std::string_view data);

// The largest preset file read: a preset is a few hundred bytes, so anything
// near this is not one (and would cost the loader memory for nothing).
inline constexpr size_t kMaxPresetFileBytes = 64 * 1024;

using util::file_io::read_regular_file;

}  // namespace storage
