// The data folder's lock: an advisory lock (flock) on the file "kelvra.lock"
// in the data folder, which every process of the app that uses the folder
// takes around its reads and writes of the stores there, so that two
// windows on one folder (or a window and a kelvra-bridge) never interleave a
// read-modify-write and lose a change. Each hold opens the file anew, and a
// flock belongs to the opened file, so two threads of one process exclude
// each other as well.
#pragma once

#include <chrono>
#include <filesystem>

#include "util/result.hpp"

namespace storage {

inline constexpr const char* kLockFileName = "kelvra.lock";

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

    // Takes the lock of the folder `dir`, waiting up to `wait` while another
    // holder has it. When there is no lock file and none can be made (a
    // folder that is gone, or read-only), no one else can hold it either:
    // the hold is then empty (held() is false) and the caller goes on. A file
    // system without flock gives an empty hold too.
    static util::Result<FolderLock> acquire(const std::filesystem::path& dir,
                                            std::chrono::milliseconds wait = kFolderLockWait);

    bool held() const { return fd_ >= 0; }

private:
    explicit FolderLock(int fd) : fd_(fd) {}
    void release();
    int fd_ = -1;
};

}  // namespace storage
