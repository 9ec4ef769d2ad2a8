// The immutable flag of a file or folder (root only): nothing in an
// immutable folder is added or removed, and an immutable file is neither
// changed nor removed, not even by root.
#pragma once

#include <filesystem>

namespace testing_support {

// Sets or clears the flag; false when the file system or user can't.
bool set_immutable(const std::filesystem::path& p, bool on);

}  // namespace testing_support
