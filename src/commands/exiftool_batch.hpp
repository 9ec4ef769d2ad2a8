// ExifTool kept running in its batch mode ("-stay_open True -@ -"), so that
// Perl loads its modules once per program rather than once per photo. Each
// command gets the arguments of a separate run and answers as one would:
// exit status, its own standard output and standard error.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/process.hpp"
#include "util/result.hpp"

namespace commands::exiftool {

// Time limits of one ExifTool command: writing or clearing one photo, and
// reading one embedded preview. They bound a hang, not the work: a write
// gets the base limit and a second more for each whole MiB of the photo, so
// the largest scans (ExifTool takes over a minute for a TIFF of 20,000
// pages) finish.
inline constexpr std::chrono::milliseconds kWriteTimeout{600'000};
inline constexpr std::chrono::milliseconds kReadTimeout{30'000};
// How long an interrupted ExifTool gets to remove its temporary file and
// end, before it is killed.
inline constexpr std::chrono::milliseconds kInterruptGrace{5'000};

// The time limit of writing `photo`: the base ($KELVRA_TOOL_TIMEOUT_MS over
// kWriteTimeout) and a second per whole MiB of the file.
std::chrono::milliseconds write_timeout(const std::filesystem::path& photo);

// The ExifTool configuration that defines the XMP group "XMP-kelvra": the
// resource folder's "exiftool/kelvra.config", else the one beside the
// program (a build tree). Every ExifTool we start is given it ("-config").
std::optional<std::filesystem::path> config_file();

// Runs one command through a running ExifTool of `exe`, started on first
// use. A command has an ExifTool of its own for its whole run (a small pool:
// previews run several at once); an ExifTool that timed out or died is
// replaced by a fresh one for the next command, and the running ones are
// ended when `exe` or the configuration changes. One past its time limit is
// interrupted first (SIGINT), so that it removes its temporary file. Fails
// only when ExifTool cannot be started (the system's text), or once the
// program is ending. An argument that the batch input cannot carry
// unchanged, and an ExifTool without the batch mode, get a separate run.
util::Result<util::process::Output> run_batched(const std::filesystem::path& exe, const std::vector<std::string>& args,
                                                std::chrono::milliseconds timeout);

// The text of a run that ended abnormally: past its time limit, or with the
// ExifTool that ran it ending first; empty for a run that ended normally.
std::string abnormal_end_text(const util::process::Output& out, std::chrono::milliseconds timeout);

// Process ids of the ExifTools running in batch mode (idle or busy).
std::vector<pid_t> batched_pids();
// Ends the idle ones.
void end_idle_batched();
// Ends every running ExifTool, in batch mode or a separate run, as the
// program ends: each is interrupted (SIGINT; ExifTool then removes its
// temporary file and leaves the photo it was writing as it was) and waited
// for up to kInterruptGrace; then every one's process group is killed (so a
// wrapper script in ExifTool's place leaves nothing behind either). No
// ExifTool starts after it.
void end_all_batched();
// Called with the ExifTool's process id once a command has been handed to
// it, before its answer is read (tests end ExifTool mid-photo with it).
void set_command_sent_hook(std::function<void(pid_t)> hook);

}  // namespace commands::exiftool
