// DNG conversion in process: the written file checked with ExifTool, LibRaw's
// own tools and the tests' own TIFF reader and lossless JPEG decoder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "commands/dng.hpp"
#include "commands/dng_convert.hpp"
#include "support/raw_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// Runs a tool by absolute path, without a shell; returns its standard output.
std::string run_tool(const std::vector<std::string>& argv, int* status = nullptr) {
    TempDir tmp;
    const fs::path out = tmp / "out.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        FILE* f = std::fopen(out.c_str(), "w");
        dup2(fileno(f), 1);
        dup2(fileno(f), 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return read_file(out);
}

[[maybe_unused]] std::map<std::string, std::string> exif_tags(const fs::path& file) {
    std::map<std::string, std::string> tags;
    const std::string out = run_tool({"/usr/bin/exiftool", "-G1", "-s", "-n", fs::absolute(file).string()});
    size_t pos = 0;
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        if (nl == std::string::npos) nl = out.size();
        const std::string line = out.substr(pos, nl - pos);
        pos = nl + 1;
        // "[Group] Name                : value"
        const size_t close = line.find(']');
        const size_t colon = line.find(": ");
        if (line.empty() || line[0] != '[' || close == std::string::npos || colon == std::string::npos) continue;
        std::string name = line.substr(close + 1, colon - close - 1);
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        tags[line.substr(1, close - 1) + ":" + name] = line.substr(colon + 2);
    }
    return tags;
}

util::Status convert(const fs::path& in, const fs::path& out) {
    auto r = commands::dng::convert_to_dng_impl(in.string(), out.string(), nullptr);
    if (!r) return util::err(r.error());
    return {};
}

const TiffIfd& raw_ifd(const TiffFile& t) {
    if (t.subifds.empty()) throw std::runtime_error("no SubIFD");
    return t.subifds[0];
}

// Reassembles the raw image from the lossless JPEG tiles with the tests' decoder.
std::vector<uint16_t> decode_tiles(const std::vector<uint8_t>& file, const TiffIfd& raw, uint32_t* tile_frames_ok) {
    const uint32_t w = uint32_t(raw.at(256).values[0]), h = uint32_t(raw.at(257).values[0]);
    const uint32_t tw = uint32_t(raw.at(322).values[0]), th = uint32_t(raw.at(323).values[0]);
    const auto& offs = raw.at(324).values;
    const auto& counts = raw.at(325).values;
    const uint32_t across = (w + tw - 1) / tw;
    std::vector<uint16_t> img(size_t(w) * h);
    *tile_frames_ok = 0;
    for (size_t i = 0; i < offs.size(); ++i) {
        if (offs[i] + counts[i] > file.size()) throw std::runtime_error("tile past end of file");
        const auto t = decode_ljpeg(file.data() + offs[i], counts[i]);
        if (t.components == 2 && t.width * 2 == int(tw) && t.height == int(th) && t.precision == 16 && t.predictor == 1)
            ++*tile_frames_ok;
        const uint32_t x0 = uint32_t(i % across) * tw, y0 = uint32_t(i / across) * th;
        for (uint32_t y = 0; y < th && y0 + y < h; ++y)
            for (uint32_t x = 0; x < tw && x0 + x < w; ++x)
                img[size_t(y0 + y) * w + x0 + x] = t.samples[size_t(y) * tw + x];
    }
    return img;
}

class DngConvert : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(DngConvert, RoundTripKeepsEveryRawValue) {
    // Not a multiple of the tile size, so the right and bottom tiles are padded.
    auto fx = smooth_fixture(600, 300, 6, 10);
    fx.default_crop = std::array<uint32_t, 4>{4, 2, 570, 280};
    write_fixture(dir / "in.dng", fx);
    ASSERT_TRUE(convert(dir / "in.dng", dir / "out.dng").ok());

    const auto file = read_bytes(dir / "out.dng");
    const auto tiff = read_tiff(file);
    const auto& raw = raw_ifd(tiff);
    EXPECT_EQ(raw.at(259).values[0], 7u);  // lossless JPEG
    EXPECT_EQ(raw.at(322).values[0], 256u);
    EXPECT_EQ(raw.at(323).values[0], 256u);
    EXPECT_EQ(raw.at(324).values.size(), 3u * 2u);
    uint32_t full_frames = 0;
    EXPECT_EQ(decode_tiles(file, raw, &full_frames), fx.pixels);
    EXPECT_EQ(full_frames, 6u) << "every tile, edge tiles too, is a full 256 x 256 frame";

    // LibRaw reads the same values and pattern from both files.
    const std::string in = fs::absolute(dir / "in.dng").string(), out = fs::absolute(dir / "out.dng").string();
    auto identify = [](const std::string& p) {
        std::string s = run_tool({"/usr/bin/raw-identify", "-v", p});
        std::string keep;
        for (const char* key : {"Filter pattern", "Raw colors", "Image size", "Full size", "black:", "cblack", "BlackLevelRepeatDim", "DNG color matrix 1", "DNG Illuminant 1", "As shot"}) {
            size_t at = s.find(key);
            if (at != std::string::npos) keep += s.substr(at, s.find('\n', at) - at) + "\n";
        }
        return keep;
    };
    const std::string id_in = identify(in), id_out = identify(out);
    EXPECT_NE(id_in.find("Filter pattern"), std::string::npos) << id_in;
    EXPECT_EQ(id_in, id_out);
    run_tool({"/usr/bin/unprocessed_raw", "-T", in});
    run_tool({"/usr/bin/unprocessed_raw", "-T", out});
    const auto tin = read_bytes(in + ".tiff"), tout = read_bytes(out + ".tiff");
    ASSERT_GT(tin.size(), fx.pixels.size() * 2);
    EXPECT_TRUE(tin == tout) << "unprocessed_raw gives different raw values";
}

TEST_F(DngConvert, ExiftoolFindsNothingToWarnAbout) {
    auto fx = smooth_fixture(520, 340, 4, 8);
    write_fixture(dir / "in.dng", fx);
    ASSERT_TRUE(convert(dir / "in.dng", dir / "out.dng").ok());
    if (getenv("KEEP_DNG")) fs::copy_file(dir / "out.dng", getenv("KEEP_DNG"), fs::copy_options::overwrite_existing), fs::copy_file(dir / "in.dng", std::string(getenv("KEEP_DNG")) + ".in.dng", fs::copy_options::overwrite_existing);
    const std::string out =
        run_tool({"/usr/bin/exiftool", "-validate", "-warning", "-a", "-s", fs::absolute(dir / "out.dng").string()});
    EXPECT_EQ(out, "Validate                        : OK\n");
}

}  // namespace
