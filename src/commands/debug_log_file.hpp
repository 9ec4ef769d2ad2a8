// The file the run's debug log is appended to, kept open across entries.
//
// Each entry goes to the system in one write as it is made, so a crash loses
// nothing that was logged. Before each entry the file under the log's name is
// checked against the one held open: when it was removed, renamed away
// (rotated) or replaced, or its folder was, the name is opened again, its
// folder made again if need be, and the entry lands there. Emptying the file
// through `truncate` keeps it open; an emptying from outside is followed too
// (the file is appended to). Safe to use from several threads.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "util/result.hpp"

namespace commands::debug {

class LogFile {
public:
    // Creates or empties the file (its folder must exist) and keeps it open.
    static util::Result<LogFile> create(const std::filesystem::path& path);

    // Appends `text` in one write (short writes retried). A failed write
    // closes the file, and the next append opens the name again.
    util::Status append(std::string_view text) const;
    // Empties the file under the log's name.
    util::Status truncate() const;

    const std::filesystem::path& path() const { return path_; }

private:
    struct Open {
        Open() = default;
        Open(const Open&) = delete;
        Open& operator=(const Open&) = delete;
        ~Open();
        void close();

        std::mutex mu;
        int fd = -1;
        dev_t dev = 0;
        ino_t ino = 0;
    };
    LogFile(std::filesystem::path p, std::unique_ptr<Open> o) : path_(std::move(p)), open_(std::move(o)) {}
    // With `open_->mu` held: the descriptor of the file now under the name,
    // or the system's text.
    util::Result<int> current() const;

    std::filesystem::path path_;
    std::unique_ptr<Open> open_;
};

}  // namespace commands::debug
