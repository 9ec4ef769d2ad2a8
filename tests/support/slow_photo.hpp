// A photo that ExifTool takes seconds to rewrite, and waits on files, for
// tests that act while ExifTool is in the middle of writing one.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace testing_support {

// A valid TIFF of `pages` 1 × 1 pages: ExifTool's time to rewrite it grows
// with the square of the pages (1,000 take it several seconds), and it
// writes its temporary copy "<photo>_exiftool_tmp" for most of that time.
void write_many_page_tiff(const std::filesystem::path& file, int pages);

// Waits until `file` exists (true) or `limit` has passed (false).
bool wait_for_file(const std::filesystem::path& file, std::chrono::milliseconds limit);
// Waits until `file` is gone (true) or `limit` has passed (false).
bool wait_for_no_file(const std::filesystem::path& file, std::chrono::milliseconds limit);

// While it lives, every ExifTool started from this process stops once it has
// written its copy `copy` ("<photo>_exiftool_tmp") in full, just before it
// renames the copy over the photo: it creates marker() and waits there until
// a signal ends it. Nothing about the machine's speed decides where it is when
// it is interrupted. Made through Perl's own start-up options, in this
// process's environment (which the children inherit): PERL5OPT loads a module
// written into `dir` that takes over Perl's rename. An ExifTool already
// running is not held; the environment is put back at the end.
class ExifToolHold {
public:
    ExifToolHold(const std::filesystem::path& copy, const std::filesystem::path& dir);
    ~ExifToolHold();
    ExifToolHold(const ExifToolHold&) = delete;
    ExifToolHold& operator=(const ExifToolHold&) = delete;
    std::filesystem::path marker() const { return copy_.string() + ".held"; }

private:
    std::filesystem::path copy_;
    std::optional<std::string> old_lib_, old_opt_;
};

}  // namespace testing_support
