// A photo that ExifTool takes seconds to rewrite, and waits on files, for
// tests that act while ExifTool is in the middle of writing one.
#pragma once

#include <chrono>
#include <filesystem>

namespace testing_support {

// A valid TIFF of `pages` 1 × 1 pages: ExifTool's time to rewrite it grows
// with the square of the pages (1,000 take it several seconds), and it
// writes its temporary copy "<photo>_exiftool_tmp" for most of that time.
void write_many_page_tiff(const std::filesystem::path& file, int pages);

// Waits until `file` exists (true) or `limit` has passed (false).
bool wait_for_file(const std::filesystem::path& file, std::chrono::milliseconds limit);
// Waits until `file` is gone (true) or `limit` has passed (false).
bool wait_for_no_file(const std::filesystem::path& file, std::chrono::milliseconds limit);

}  // namespace testing_support
