// Where a path lies, by whole components, and whether a folder tree holds a
// given file under another name.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace util {

// True when `p` is `folder` or lies below it (by whole components).
bool path_within(const std::filesystem::path& p, const std::filesystem::path& folder);

// Whether the file (device, inode) is one of the files in the folder tree
// `tree` under another name: a hard link to the account file is still the
// account file. Links inside the tree are not followed.
bool folder_holds(const std::filesystem::path& tree, dev_t dev, ino_t ino);

}  // namespace util
