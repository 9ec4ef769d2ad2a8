// Work files: a file is written under a hidden name beside its target and
// renamed over it only once complete, so a reader never sees it half written
// and a failed write leaves the old file as it was.
//
// Work file names are ".{start of the target's name}.{pid}.{16 hex digits}.tmp":
// hidden, ending in ".tmp" (no loader or housekeeping step reads them), and
// carrying the writer's process id, so that the ones a killed run left
// behind can be told from the ones a live writer is still filling.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace util::work_file {

class WorkFile {
public:
    WorkFile() = default;
    WorkFile(const WorkFile&) = delete;
    WorkFile& operator=(const WorkFile&) = delete;
    WorkFile(WorkFile&& o) noexcept;
    WorkFile& operator=(WorkFile&& o) noexcept;
    // Closes and removes the file unless it was committed.
    ~WorkFile();

    // A new work file beside `target`, opened for writing (mode before the
    // umask). Stale work files of the same target are removed first, unless
    // `sweep` is off (a caller that writes many files sweeps once itself).
    static Result<WorkFile> create_beside(const std::filesystem::path& target, mode_t mode = 0666, bool sweep = true);

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

    // Closes the file and renames it over `target`. With `durable`, the data
    // is flushed to the disk before the rename and the folder after it, so
    // the new file survives a power loss. On failure the work file is gone.
    Status commit(const std::filesystem::path& target, bool durable);

private:
    void release();
    std::filesystem::path path_;
    int fd_ = -1;
};

struct ReplaceOptions {
    mode_t mode = 0666;
    bool durable = false;
    bool sweep = true;
};

// Writes `data` to a work file beside `target` and renames it over `target`;
// the system's error text on failure, with the old file untouched.
Status replace_file(const std::filesystem::path& target, std::string_view data, const ReplaceOptions& options = {});

// Creates `target` with `data` where nothing has that name: the file is
// written unnamed in the target's folder and linked under its name once
// complete, so a reader never sees it half written and a writer killed on the
// way leaves nothing behind, neither a partial file nor a work file. Returns
// false, having written nothing, when something already has the name. Where
// the file system has no unnamed files, it is written as a work file renamed
// into place. `options.durable` flushes the file and the folder first.
Result<bool> create_file(const std::filesystem::path& target, std::string_view data, const ReplaceOptions& options = {});

// Flushes a folder's entries (a rename into it) to the disk.
Status flush_folder(const std::filesystem::path& dir);

// True for a work file name; `target_start` receives the start of the name
// of the file it was meant to replace.
bool is_work_file_name(std::string_view name, std::string* target_start = nullptr, pid_t* writer = nullptr);

// Whether a work file name belongs to a writer that is gone: another
// process that no longer runs, or this one when it holds no such file open.
bool is_stale(const std::filesystem::path& work_file);

// Removes the stale work files in `dir`: those meant for `target_name`, or
// every one when it is not given. Returns the names of those removed.
std::vector<std::string> remove_stale(const std::filesystem::path& dir,
                                      const std::optional<std::string>& target_name = std::nullopt);
// The same for the stale work files whose target's name start (as
// is_work_file_name gives it) `wanted` accepts.
std::vector<std::string> remove_stale_if(const std::filesystem::path& dir,
                                         const std::function<bool(const std::string& target_start)>& wanted);

// A note, kept in a notes folder while it lives, that this process writes
// work files beside `target`. A writer stopped outright (a kill, a power cut)
// leaves its note behind, and remove_noted_stale then finds the folder of
// the work files it left, wherever that is. Notes are work files themselves
// (named after "work"), so their writer's process id tells a stale one.
class Note {
public:
    static Result<Note> create(const std::filesystem::path& notes_dir, const std::filesystem::path& target);

private:
    WorkFile file_;
};

// For every note in `notes_dir` whose writer is gone: removes the stale work
// files of its target, then the note. Returns the paths of the work files
// removed.
std::vector<std::filesystem::path> remove_noted_stale(const std::filesystem::path& notes_dir);

}  // namespace util::work_file
