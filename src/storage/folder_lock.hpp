// The data folder's locks: advisory locks on the file "kelvra.lock" in the
// data folder, which every process of the app that uses the folder takes
// around its reads and writes of the stores there, so that two windows on
// one folder (or a window and a kelvra-bridge) never interleave a
// read-modify-write and lose a change. Each store has a lock of its own (a
// byte of the file, locked with an open-file-description lock), so a pin
// does not wait for a backup of the catalogue. Each hold opens the file
// anew, and such a lock belongs to the opened file, so two threads of one
// process exclude each other as well.
#pragma once

#include <chrono>
#include <filesystem>

#include "util/result.hpp"

namespace storage {

inline constexpr const char* kLockFileName = "kelvra.lock";

// The stores that are locked apart. A holder of several takes them in this
// order (the catalogue first).
enum class Store {
    Catalogue = 0,    // presets, the custom configuration, the sync state: backups, imports, sync
    Usage = 1,        // usage.json
    Account = 2,      // account.json
    UpdatePrefs = 3,  // update_prefs.json
};

// How long a command waits for another process to let go of the folder.
inline constexpr std::chrono::seconds kFolderLockWait{120};

class FolderLock {
public:
    FolderLock() = default;
    FolderLock(FolderLock&& o) noexcept;
    FolderLock& operator=(FolderLock&& o) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    // Takes the lock of `store` in the folder `dir`, waiting up to `wait` while another
    // holder has it. When there is no lock file and none can be made (a
    // folder that is gone, or read-only), no one else can hold it either:
    // the hold is then empty (held() is false) and the caller goes on. A file
    // system without such locks gives an empty hold too.
    static util::Result<FolderLock> acquire(const std::filesystem::path& dir, Store store,
                                            std::chrono::milliseconds wait = kFolderLockWait);
    // The catalogue's.
    static util::Result<FolderLock> acquire(const std::filesystem::path& dir,
                                            std::chrono::milliseconds wait = kFolderLockWait) {
        return acquire(dir, Store::Catalogue, wait);
    }

    bool held() const { return fd_ >= 0; }

private:
    explicit FolderLock(int fd) : fd_(fd) {}
    void release();
    int fd_ = -1;
};

}  // namespace storage
