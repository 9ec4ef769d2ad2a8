// Fuzzes the image path of kelvra-sips: untrusted photo bytes through the
// same decode, scale and encode steps the tool runs, the choice of an
// ImageMagick coder by the leading bytes, plus its argument parser on the
// first line of the input.
#include <vips/vips.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commands/previews_image.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    commands::previews::image::init();
    // One worker keeps runs reproducible and the sanitizers' reports readable.
    vips_concurrency_set(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace img = commands::previews::image;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The first line as an argument list, split at spaces.
    const auto nl = bytes.find('\n');
    std::vector<std::string> args;
    const std::string_view line = bytes.substr(0, nl == std::string_view::npos ? std::min<size_t>(size, 256) : nl);
    size_t start = 0;
    while (start <= line.size()) {
        size_t end = line.find(' ', start);
        if (end == std::string_view::npos) end = line.size();
        args.emplace_back(line.substr(start, end - start));
        start = end + 1;
    }
    (void)img::parse_sips_args(args);

    // Keep the box small so big declared sizes stay cheap to shrink.
    const uint32_t px = size > 0 ? 1 + data[0] % 64 : 16;
    (void)img::sniff_buffer(bytes);
    (void)img::magick_coder(bytes.substr(0, 16));
    auto scaled = img::load_scaled_buffer(bytes, px, size % 2 ? img::Fit::Down : img::Fit::Within);
    if (scaled) {
        auto jpeg = img::encode_jpeg(scaled->get(), 80);
        if (jpeg && jpeg->empty()) __builtin_trap();
    }
    return 0;
}
