// Child processes: started from an argument vector (never a shell), standard
// input from /dev/null, both output pipes drained while the child runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace util::process {

struct Output {
    int status = -1;       // exit status, or 128 + signal number
    bool signaled = false;
    std::string out;
    std::string err;
    bool success() const { return !signaled && status == 0; }
};

struct Options {
    std::optional<std::filesystem::path> cwd;  // working folder of the child
    bool capture = true;                        // false: discard both outputs
};

// Runs `argv[0]` (a path, or a name looked up on PATH) and waits for it.
// Fails only when the child cannot be started; the error is the system's text.
Result<Output> run(const std::vector<std::string>& argv, const Options& opts = {});

// Starts a child without waiting for it (outputs discarded, reaped in the background).
Status spawn_detached(const std::vector<std::string>& argv);

// The first executable file named `name` in the folders of PATH.
std::optional<std::filesystem::path> find_on_path(const std::string& name);
// The same lookup over a given PATH value.
std::optional<std::filesystem::path> find_on_path(const std::string& name, const std::string& path_value);

// Bytes as UTF-8 text, each maximal invalid sequence replaced by U+FFFD
// (child output and paths shown in messages).
std::string text_lossy(std::string_view bytes);

}  // namespace util::process
