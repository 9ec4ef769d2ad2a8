// The files of the batch this process works on, known by what it read or
// wrote: the device, inode and content of each. Cancel removes these and
// nothing else, since the plug-in may have put the next batch's files at the
// same paths meanwhile; a lock is released only while it is the one written.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace commands::batch_files {

// Records the file at `path` as `st` (of the descriptor it was read through)
// and `content`; a later record for the same path replaces it.
void remember(const std::string& path, const struct stat& st, std::string_view content);
// Records the regular file that is at `path` now, if there is one.
void remember_present(const std::string& path);
// Drops every record of the file at `path` now (links followed), so that
// nothing removes it as the batch's own.
void forget_present(const std::string& path);
// Whether what is at `path` now (links followed) is a file recorded, with
// the content it had then.
bool is_known(const std::string& path);
// Removes the entry at `path` when it is a known file; a file that is not,
// or nothing, is left alone. Fails with the system's error text.
util::Status remove_if_known(const std::string& path);

// A lock as the plug-in and this app write it: a regular file (not a link)
// of at most 32 bytes holding decimal digits ("-" before them for a time
// before 1970), white space after them at most; an empty file counts (a lock
// being created). Only such a file is overwritten or removed as a lock.
bool is_lock_text(std::string_view content);
bool is_lock_file(const std::string& path);

// Writes `data` through a work file renamed over `path` (a link there is
// replaced, not followed) and records the result.
util::Status replace_and_remember(const std::string& path, std::string_view data, bool durable);

}  // namespace commands::batch_files
