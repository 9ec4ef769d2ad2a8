#include "commands/dng.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libraw/libraw.h>

#include "commands/dispatcher.hpp"
#include "commands/dng_convert.hpp"
#include "commands/families.hpp"
#include "commands/private_paths.hpp"
#include "shell/app.hpp"
#include "util/os_error.hpp"
#include "util/work_file.hpp"

namespace commands::dng {

namespace fs = std::filesystem;

namespace {

std::function<void(const std::string&)>& child_hook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

// The raw decoder reads files from anywhere, and a damaged or hostile one can
// crash it: the decoding and the writing run in a child process, so that such
// a file fails alone and the app goes on. The child writes into the output
// the caller opened and sends its error text back through a pipe; it ends
// with the thread that started it. It calls only the decoder and the writer,
// which log nothing and take no lock of the app's.
util::Status convert_in_child(const std::string& input_path, int out_fd, const std::string& read_from) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return util::err("Cannot start the raw decoder: " + util::os_error_text(errno));
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int e = errno;
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return util::err("Cannot start the raw decoder: " + util::os_error_text(e));
    }
    if (pid == 0) {
        ::close(pipe_fds[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(3);
        if (child_hook()) child_hook()(input_path);
        FdSink sink(out_fd);
        const util::Status st = convert_file(input_path, sink, read_from);
        if (st.ok()) ::_exit(0);
        const std::string& text = st.error();
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(pipe_fds[1], text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::_exit(1);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return util::err("Cannot decode the raw data: " + util::os_error_text(errno));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (WIFEXITED(status) && WEXITSTATUS(status) == 1 && !text.empty()) return util::err(text);
    if (WIFSIGNALED(status))
        return util::err("Cannot decode the raw data: the raw decoder stopped on this file (signal " +
                         std::to_string(WTERMSIG(status)) + ")");
    return util::err("Cannot decode the raw data: the raw decoder ended with status " +
                     std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : status));
}

// Each line takes the log lock for itself alone; a poisoned log is skipped.
void log_info(debug::SharedLog* log, const std::string& message) {
    if (!log) return;
    if (auto g = log->lock()) (*g)->write_log("INFO", message);
}

void log_error(debug::SharedLog* log, const std::string& message) {
    if (!log) return;
    if (auto g = log->lock()) (*g)->log_error(message);
}

// Where the converter writes. A regular (or new) output is written to a
// work file beside it and renamed over it only once the DNG is complete, so
// a failed conversion never leaves a broken DNG under the final name nor
// destroys a file that was there before. A device or pipe is written as is.
struct Output {
    std::optional<util::work_file::Note> note;  // while the work file is written
    util::work_file::WorkFile work;             // none when writing in place
    std::string target;                         // what the work file replaces
    int in_place_fd = -1;
    int fd() const { return in_place_fd >= 0 ? in_place_fd : work.fd(); }
};

// A DNG work file's target: its name (the start that the work file's name
// keeps) ends in ".dng", in any case.
bool dng_target(const std::string& start) {
    if (start.size() < 4) return false;
    std::string ext = start.substr(start.size() - 4);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext == ".dng";
}

// Removes what stopped conversions left: the work files noted in
// `notes_dir`, and the stale DNG work files in `folder`. Logs what went.
void remove_left_work(debug::SharedLog* log, const fs::path& notes_dir, const fs::path& folder) {
    std::vector<fs::path> removed;
    if (!notes_dir.empty()) removed = util::work_file::remove_noted_stale(notes_dir);
    for (const auto& name : util::work_file::remove_stale_if(folder.empty() ? fs::path(".") : folder, dng_target))
        removed.push_back(folder / name);
    for (const auto& p : removed) log_info(log, "Removed " + p.string() + ", left by a conversion that was stopped");
}

util::Result<Output> open_output(const std::string& input_path, const std::string& output_path, debug::SharedLog* log,
                                 const fs::path& notes_dir) {
    struct stat in {};
    const bool have_input = ::stat(input_path.c_str(), &in) == 0;
    struct stat out {};
    const bool exists = ::stat(output_path.c_str(), &out) == 0;
    if (!exists) {
        // What creating the file itself would have run into.
        int e = errno;
        if (e == ENOENT && !output_path.empty() && output_path.back() == '/') e = EISDIR;
        if (e != ENOENT || output_path.empty())
            return util::err("Failed to create output file: " + util::os_error_text(e));
    } else {
        if (have_input && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
            return util::err("Failed to create output file: " + output_path + " is the input file itself");
        if (!S_ISREG(out.st_mode)) {
            const int fd = ::open(output_path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return util::err("Failed to create output file: " + util::os_error_text(errno));
            Output o;
            o.in_place_fd = fd;
            return o;
        }
    }
    // Through a link the DNG goes where the link points, as writing into it
    // would; the link itself stays.
    fs::path target = output_path;
    std::error_code ec;
    for (int hops = 0; hops < 40 && fs::is_symlink(target, ec); ++hops) {
        const fs::path to = fs::read_symlink(target, ec);
        if (ec) break;
        target = to.is_absolute() ? to : target.parent_path() / to;
    }
    // Hidden beside the target; the ones that stopped conversions left go first.
    remove_left_work(log, notes_dir, target.parent_path());
    Output o;
    // Without its note, a work file that a kill leaves waits for the next
    // conversion into its folder: the conversion goes on all the same.
    if (!notes_dir.empty()) {
        if (auto note = util::work_file::Note::create(notes_dir, target)) o.note = std::move(note).value();
    }
    auto work = util::work_file::WorkFile::create_beside(target);
    if (!work) return util::err("Failed to create output file: " + work.error());
    // A replaced DNG keeps the permissions it had.
    if (exists) ::fchmod(work->fd(), out.st_mode & 07777);
    o.work = std::move(work).value();
    o.target = target.string();
    return o;
}

// The input, opened once and checked to be a regular file; the decoder then
// reads it by its descriptor's name, so a link swapped meanwhile changes
// nothing. A path that cannot be opened is passed on as it is, for the
// decoder's own text.
struct Input {
    int fd = -1;
    std::string path;  // what the decoder opens
    Input() = default;
    Input(const Input&) = delete;
    Input(Input&& o) noexcept : fd(o.fd), path(std::move(o.path)) { o.fd = -1; }
    ~Input() {
        if (fd >= 0) ::close(fd);
    }
};

util::Result<Input> open_input(const std::string& input_path) {
    Input in;
    in.path = input_path;
    // O_NONBLOCK: opening a FIFO returns at once instead of waiting for a writer.
    const int fd = ::open(input_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return in;
    in.fd = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return util::err(util::os_error_text(errno));
    // A folder fails at once in the decoder, with the system's own text.
    if (S_ISDIR(st.st_mode)) return in;
    if (!S_ISREG(st.st_mode)) return util::err(input_path + " is not a regular file");
    in.path = "/proc/self/fd/" + std::to_string(fd);
    return in;
}

// Creates `dir` and its missing parents (0777 less the umask). Unlike
// std::filesystem it reports what mkdir said: a file in the folder's place
// is "File exists". The empty path names the working folder: nothing to do.
util::Status make_dirs(const fs::path& dir) {
    if (dir.empty()) return {};
    if (::mkdir(dir.c_str(), 0777) == 0) return {};
    int e = errno;
    struct stat st {};
    if (e != ENOENT) {
        if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return util::err(util::os_error_text(e));
    }
    const fs::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) return util::err(util::os_error_text(e));
    KV_TRY(make_dirs(parent));
    if (::mkdir(dir.c_str(), 0777) == 0) return {};
    e = errno;
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return util::err(util::os_error_text(e));
}

}  // namespace

void set_decoder_child_hook(std::function<void(const std::string& input_path)> hook) { child_hook() = std::move(hook); }

std::optional<std::string> output_stem(const std::string& input_path) {
    // The last component, with "." components and trailing slashes ignored.
    std::string last;
    size_t i = 0;
    while (i <= input_path.size()) {
        size_t j = input_path.find('/', i);
        if (j == std::string::npos) j = input_path.size();
        const std::string part = input_path.substr(i, j - i);
        if (!part.empty() && part != ".") last = part;
        i = j + 1;
    }
    if (last.empty() || last == "..") return std::nullopt;
    const size_t dot = last.rfind('.');
    if (dot == std::string::npos || dot == 0) return last;
    return last.substr(0, dot);
}

fs::path work_notes_dir(const shell::AppHandle& app) { return app.app_data_dir() / "dng-work"; }

std::vector<fs::path> remove_left_work_files(const fs::path& notes_dir) {
    return util::work_file::remove_noted_stale(notes_dir);
}

util::Result<std::string> convert_to_dng_impl(const std::string& input_path, const std::string& output_path,
                                              debug::SharedLog* log, const fs::path& notes_dir) {
    // The folder the file goes in: "a/b.dng/" names the file b.dng in a.
    std::string file = output_path;
    while (file.size() > 1 && file.back() == '/') file.pop_back();
    if (auto made = make_dirs(fs::path(file).parent_path()); !made.ok())
        return util::err("Failed to create output directory: " + made.error());
    // The decoder reads the file it is given until it ends: a pipe or a
    // device would hold it forever. What it reads is the file checked here.
    auto input = open_input(input_path);
    if (!input) {
        const std::string message = "DNG conversion failed: " + input.error();
        log_error(log, message);
        return util::err(message);
    }
    auto fd = open_output(input_path, output_path, log, notes_dir);
    if (!fd) return util::err(fd.error());

    log_info(log, "Converting " + input_path + " to DNG with LibRaw " + libraw_version());

    util::Status st = convert_in_child(input_path, fd->fd(), input->path);
    if (fd->in_place_fd >= 0) {
        // A failed close can mean data never reached the disk.
        if (::close(fd->in_place_fd) != 0 && st.ok())
            st = util::err("Failed to write DNG data: " + util::os_error_text(errno));
    } else if (st.ok()) {
        if (auto c = fd->work.commit(fd->target, false); !c) st = util::err("Failed to write DNG data: " + c.error());
    }
    if (!st.ok()) {
        const std::string message = "DNG conversion failed: " + st.error();
        log_error(log, message);
        return util::err(message);
    }
    log_info(log, "Successfully converted " + input_path + " to " + output_path);
    return output_path;
}

util::Result<std::vector<std::string>> convert_multiple_to_dng_impl(const std::vector<std::string>& input_paths,
                                                                    const std::string& output_dir,
                                                                    debug::SharedLog* log, const fs::path& notes_dir) {
    if (auto made = make_dirs(output_dir); !made.ok())
        return util::err("Failed to create output directory: " + made.error());

    const size_t total = input_paths.size();
    log_info(log, "Converting " + std::to_string(total) + " files to DNG in " + output_dir);
    std::vector<std::string> outputs;
    size_t failures = 0;
    std::string first_failure;
    for (size_t i = 0; i < total; ++i) {
        const std::string& input = input_paths[i];
        const auto stem = output_stem(input);
        if (!stem) return util::err("Invalid input filename: " + input);
        const std::string output = (fs::path(output_dir) / (*stem + ".dng")).string();
        log_info(log, "Converting file " + std::to_string(i + 1) + " of " + std::to_string(total) + ": " + input);
        auto r = convert_to_dng_impl(input, output, log, notes_dir);
        if (r) {
            outputs.push_back(std::move(r).value());
        } else {
            const std::string message = "Failed to convert " + input + ": " + r.error();
            if (++failures == 1) first_failure = message;
            log_error(log, message);
        }
    }
    if (failures > 0)
        log_error(log, "Conversion completed with " + std::to_string(failures) + " errors out of " +
                           std::to_string(total) + " files");
    log_info(log, "Successfully converted " + std::to_string(outputs.size()) + " of " + std::to_string(total) +
                      " files to DNG");
    // Nothing converted is no success: an empty list would read as one.
    if (total > 0 && failures == total) return util::err(first_failure);
    return outputs;
}

}  // namespace commands::dng

namespace commands {

void register_dng(CommandTable& t) {
    t.add("convert_to_dng", Runs::Async, [](const Args& a, const shell::AppHandle& app) -> Reply {
        const auto input = a.get<std::string>("inputPath");
        const auto output = a.get<std::string>("outputPath");
        if (auto why = private_paths::write_refusal(output, &app)) return util::err("DNG conversion failed: " + *why);
        auto* log = app.try_state<debug::SharedLog>();
        if (log) {
            if (auto g = log->lock()) (*g)->write_log("INFO", "Converting " + input + " to DNG: " + output);
        }
        auto r = dng::convert_to_dng_impl(input, output, log, dng::work_notes_dir(app));
        if (!r) return util::err(r.error());
        return Json(*r);
    });
    t.add("convert_multiple_to_dng", Runs::Async, [](const Args& a, const shell::AppHandle& app) -> Reply {
        const auto inputs = a.get<std::vector<std::string>>("inputPaths");
        const auto output_dir = a.get<std::string>("outputDir");
        if (auto why = private_paths::write_refusal(output_dir, &app))
            return util::err("DNG conversion failed: " + *why);
        auto r = dng::convert_multiple_to_dng_impl(inputs, output_dir, app.try_state<debug::SharedLog>(),
                                                   dng::work_notes_dir(app));
        if (!r) return util::err(r.error());
        return Json(*r);
    });
}

}  // namespace commands
