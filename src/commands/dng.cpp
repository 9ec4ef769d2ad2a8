#include "commands/dng.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <libraw/libraw.h>

#include "commands/dispatcher.hpp"
#include "commands/dng_convert.hpp"
#include "commands/families.hpp"
#include "util/os_error.hpp"

namespace commands::dng {

namespace fs = std::filesystem;

namespace {

// Each line takes the log lock for itself alone; a poisoned log is skipped.
void log_info(debug::SharedLog* log, const std::string& message) {
    if (!log) return;
    if (auto g = log->lock()) (*g)->write_log("INFO", message);
}

void log_error(debug::SharedLog* log, const std::string& message) {
    if (!log) return;
    if (auto g = log->lock()) (*g)->log_error(message);
}

// Opens the output for writing, created when missing and emptied when
// present, unless it is the input file itself: truncating that would
// destroy the photo before it is read.
util::Result<int> open_output(const std::string& input_path, const std::string& output_path) {
    struct stat in {};
    const bool have_input = ::stat(input_path.c_str(), &in) == 0;
    const int fd = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return util::err("Failed to create output file: " + util::os_error_text(errno));
    struct stat out {};
    if (::fstat(fd, &out) != 0) {
        const int e = errno;
        ::close(fd);
        return util::err("Failed to create output file: " + util::os_error_text(e));
    }
    if (have_input && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
        ::close(fd);
        return util::err("Failed to create output file: " + output_path + " is the input file itself");
    }
    if (S_ISREG(out.st_mode) && ::ftruncate(fd, 0) != 0) {
        const int e = errno;
        ::close(fd);
        return util::err("Failed to create output file: " + util::os_error_text(e));
    }
    return fd;
}

}  // namespace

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

util::Result<std::string> convert_to_dng_impl(const std::string& input_path, const std::string& output_path,
                                              debug::SharedLog* log) {
    const fs::path parent = fs::path(output_path).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return util::err("Failed to create output directory: " + util::os_error_text(ec));
    }
    auto fd = open_output(input_path, output_path);
    if (!fd) return util::err(fd.error());

    log_info(log, "Converting " + input_path + " to DNG with LibRaw " + libraw_version());

    FdSink sink(*fd);
    util::Status st = convert_file(input_path, sink);
    // A failed close can mean data never reached the disk.
    if (::close(*fd) != 0 && st.ok()) st = util::err("Failed to write DNG data: " + util::os_error_text(errno));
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
                                                                    debug::SharedLog* log) {
    std::error_code ec;
    fs::create_directories(output_dir, ec);
    if (ec) return util::err("Failed to create output directory: " + util::os_error_text(ec));

    const size_t total = input_paths.size();
    log_info(log, "Converting " + std::to_string(total) + " files to DNG in " + output_dir);
    std::vector<std::string> outputs;
    size_t failures = 0;
    for (size_t i = 0; i < total; ++i) {
        const std::string& input = input_paths[i];
        const auto stem = output_stem(input);
        if (!stem) return util::err("Invalid input filename: " + input);
        const std::string output = (fs::path(output_dir) / (*stem + ".dng")).string();
        log_info(log, "Converting file " + std::to_string(i + 1) + " of " + std::to_string(total) + ": " + input);
        auto r = convert_to_dng_impl(input, output, log);
        if (r) {
            outputs.push_back(std::move(r).value());
        } else {
            ++failures;
            log_error(log, "Failed to convert " + input + ": " + r.error());
        }
    }
    if (failures > 0)
        log_error(log, "Conversion completed with " + std::to_string(failures) + " errors out of " +
                           std::to_string(total) + " files");
    log_info(log, "Successfully converted " + std::to_string(outputs.size()) + " of " + std::to_string(total) +
                      " files to DNG");
    return outputs;
}

}  // namespace commands::dng

namespace commands {

void register_dng(CommandTable& t) {
    t.add("convert_to_dng", Runs::Async, [](const Args& a, const shell::AppHandle& app) -> Reply {
        const auto input = a.get<std::string>("inputPath");
        const auto output = a.get<std::string>("outputPath");
        auto* log = app.try_state<debug::SharedLog>();
        if (log) {
            if (auto g = log->lock()) (*g)->write_log("INFO", "Converting " + input + " to DNG: " + output);
        }
        auto r = dng::convert_to_dng_impl(input, output, log);
        if (!r) return util::err(r.error());
        return Json(*r);
    });
    t.add("convert_multiple_to_dng", Runs::Async, [](const Args& a, const shell::AppHandle& app) -> Reply {
        const auto inputs = a.get<std::vector<std::string>>("inputPaths");
        const auto output_dir = a.get<std::string>("outputDir");
        auto r = dng::convert_multiple_to_dng_impl(inputs, output_dir, app.try_state<debug::SharedLog>());
        if (!r) return util::err(r.error());
        return Json(*r);
    });
}

}  // namespace commands
