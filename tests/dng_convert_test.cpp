// DNG conversion in process: the written file checked with ExifTool, LibRaw's
// own tools and the tests' own TIFF reader and lossless JPEG decoder.
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <regex>
#include <thread>
#include <tuple>

#include "commands/dng.hpp"
#include "commands/dng_convert.hpp"
#include "support/killed_conversion.hpp"
#include "support/raw_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// Runs a tool by absolute path, without a shell; returns its standard output.
std::string run_tool(const std::vector<std::string>& argv, int* status = nullptr) {
    // The tool's output goes to a file rather than a pipe, so a tool that prints a lot can't block
    // on a full pipe while the parent waits in waitpid for it to end.
    TempDir tmp;
    const fs::path out = tmp / "out.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        FILE* f = std::fopen(out.c_str(), "w");
        dup2(fileno(f), 1);
        // Standard error shares the open file with standard output, so the returned text holds a
        // tool's error messages too, and a comparison of the whole text also fails on them.
        dup2(fileno(f), 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the argument list by its null pointer. The entries point into the
        // strings of argv, which stay alive until the child's image is replaced.
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio flushing that the
        // forked copy of the test program would otherwise run a second time; 127 is the shell's
        // code for a command it can't find.
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // A normal exit yields the tool's own code, so a tool that could not be started gives 127; one
    // ended by a signal gives -1.
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return read_file(out);
}

// Keys are "Group:Name", such as "IFD0:Make" or "SubIFD:ImageWidth", since the thumbnail and the
// raw image carry many of the same tags. The -n option gives plain numbers instead of ExifTool's
// wording. When a group repeats a name, the last line wins.
[[maybe_unused]] std::map<std::string, std::string> exif_tags(const fs::path& file) {
    std::map<std::string, std::string> tags;
    const std::string out = run_tool({"/usr/bin/exiftool", "-a", "-G1", "-s", "-n", fs::absolute(file).string()});
    size_t pos = 0;
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        if (nl == std::string::npos) nl = out.size();
        const std::string line = out.substr(pos, nl - pos);
        pos = nl + 1;
        // "[Group] Name                : value"
        const size_t close = line.find(']');
        // The first colon followed by a space ends the name. A date such as 2001:02:03 04:05:06
        // has no space after its colons and stays whole in the value.
        const size_t colon = line.find(": ");
        if (line.empty() || line[0] != '[' || close == std::string::npos || colon == std::string::npos) continue;
        // The name still has padding on both sides here: "[IFD0]   Make    : Fixturecam" gives "
        // Make    ", which the two erase calls cut to "Make" for the key "IFD0:Make".
        std::string name = line.substr(close + 1, colon - close - 1);
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        tags[line.substr(1, close - 1) + ":" + name] = line.substr(colon + 2);
    }
    return tags;
}

// Drops the output path that a success returns, for the tests that only ask whether the conversion
// worked. The error text is passed on unchanged.
util::Status convert(const fs::path& in, const fs::path& out) {
    auto r = commands::dng::convert_to_dng_impl(in.string(), out.string(), nullptr);
    if (!r) return util::err(r.error());
    return {};
}

// The raw image is expected in the first SubIFD, as IFD0 holds the thumbnail. The reference points
// into t, so the TiffFile has to stay alive as long as it is used.
const TiffIfd& raw_ifd(const TiffFile& t) {
    if (t.subifds.empty()) throw std::runtime_error("no SubIFD");
    return t.subifds[0];
}

// Reassembles the raw image from the lossless JPEG tiles with the tests' decoder.
std::vector<uint16_t> decode_tiles(const std::vector<uint8_t>& file, const TiffIfd& raw, uint32_t* tile_frames_ok) {
    // The numbers are TIFF tags: 256 and 257 are the image's width and height, 322 and 323 those
    // of a tile, 324 and 325 the tiles' offsets and byte counts.
    const uint32_t w = uint32_t(raw.at(256).values[0]), h = uint32_t(raw.at(257).values[0]);
    const uint32_t tw = uint32_t(raw.at(322).values[0]), th = uint32_t(raw.at(323).values[0]);
    const auto& offs = raw.at(324).values;
    const auto& counts = raw.at(325).values;
    // Rounded up, so that a partly filled last column counts: 600 pixels with tiles of 256 give
    // (600 + 255) / 256 = 3 tiles in a row.
    const uint32_t across = (w + tw - 1) / tw;
    std::vector<uint16_t> img(size_t(w) * h);
    *tile_frames_ok = 0;
    for (size_t i = 0; i < offs.size(); ++i) {
        // The decoder gets a pointer into the file's bytes, so a tile that runs past the end is
        // turned down before it is decoded.
        if (offs[i] + counts[i] > file.size()) throw std::runtime_error("tile past end of file");
        const auto t = decode_ljpeg(file.data() + offs[i], counts[i]);
        // A tile is coded as two components of half its width: 256 pixels are 128 columns of 2
        // samples, which lie one after the other as the 256 samples of a row. Tiles of another
        // shape are not counted, and the caller compares the count with the number it expects.
        if (t.components == 2 && t.width * 2 == int(tw) && t.height == int(th) && t.precision == 16 && t.predictor == 1)
            ++*tile_frames_ok;
        // Tiles are stored row by row. With 3 in a row, tile 4 is column 1 of row 1 and starts at
        // pixel (256, 256).
        const uint32_t x0 = uint32_t(i % across) * tw, y0 = uint32_t(i / across) * th;
        // The bounds on w and h drop the padding of edge tiles. In a 600 x 300 image, the tile at
        // (512, 256) gives only its first 88 columns and 44 rows.
        for (uint32_t y = 0; y < th && y0 + y < h; ++y)
            for (uint32_t x = 0; x < tw && x0 + x < w; ++x)
                img[size_t(y0 + y) * w + x0 + x] = t.samples[size_t(y) * tw + x];
    }
    return img;
}

// GoogleTest builds a new fixture object for each test, so each one has a folder of its own and
// names like in.dng and out.dng can be used again.
class DngConvert : public ::testing::Test {
protected:
    TempDir dir;
};

// The values are checked by two independent readers: the tests' own decoder compares the tiles
// with the fixture's pixels, then LibRaw's tools are run on the input and the output and their
// results compared.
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
    // 600 x 300 pixels in tiles of 256 need 3 columns and 2 rows, so 6 offsets.
    EXPECT_EQ(raw.at(324).values.size(), 3u * 2u);
    uint32_t full_frames = 0;
    EXPECT_EQ(decode_tiles(file, raw, &full_frames), fx.pixels);
    EXPECT_EQ(full_frames, 6u) << "every tile, edge tiles too, is a full 256 x 256 frame";

    // LibRaw reads the same values and pattern from both files.
    const std::string in = fs::absolute(dir / "in.dng").string(), out = fs::absolute(dir / "out.dng").string();
    // Only lines that have to agree are kept, each from the first place its key is found to the
    // end of that line. A key that is not in the output adds nothing, so a line lost from just one
    // of the files makes the two texts differ.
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
    // Two empty texts would be equal as well, for instance if the tool did not run. This makes
    // sure there was something to compare.
    EXPECT_NE(id_in.find("Filter pattern"), std::string::npos) << id_in;
    EXPECT_EQ(id_in, id_out);
    // With -T the tool writes a TIFF beside its input, under the input's name with ".tiff" added;
    // those two files are read below.
    run_tool({"/usr/bin/unprocessed_raw", "-T", in});
    run_tool({"/usr/bin/unprocessed_raw", "-T", out});
    // unprocessed_raw stamps each TIFF with the time it ran (DateTime): the
    // two runs may fall into different seconds, so the stamp is left out.
    auto unstamped = [](std::vector<uint8_t> tiff) {
        const auto& stamp = read_tiff(tiff).ifds.at(0).at(306);
        std::fill_n(tiff.begin() + long(stamp.value_offset), stamp.count, uint8_t(0));
        return tiff;
    };
    const auto tin = read_bytes(in + ".tiff"), tout = read_bytes(out + ".tiff");
    // More than two bytes for each raw pixel shows that a whole 16-bit frame was written, so the
    // comparison can't pass on two empty files.
    ASSERT_GT(tin.size(), fx.pixels.size() * 2);
    // Compared inside EXPECT_TRUE, so that a difference prints the message and not two whole
    // images.
    EXPECT_TRUE(unstamped(tin) == unstamped(tout)) << "unprocessed_raw gives different raw values";
}

TEST_F(DngConvert, ExiftoolFindsNothingToWarnAbout) {
    auto fx = smooth_fixture(520, 340, 4, 8);
    write_fixture(dir / "in.dng", fx);
    ASSERT_TRUE(convert(dir / "in.dng", dir / "out.dng").ok());
    // The output has to be exactly the one OK line: each warning would add a line of its own, and
    // so would an error, as run_tool catches both streams.
    const std::string out =
        run_tool({"/usr/bin/exiftool", "-validate", "-warning", "-a", "-s", fs::absolute(dir / "out.dng").string()});
    EXPECT_EQ(out, "Validate                        : OK\n");
}

TEST_F(DngConvert, WritesTheTagsOfTheConversionOptions) {
    auto fx = smooth_fixture(600, 300, 6, 10);
    fx.default_crop = std::array<uint32_t, 4>{4, 2, 570, 280};
    write_fixture(dir / "in.dng", fx);
    ASSERT_TRUE(convert(dir / "in.dng", dir / "out.dng").ok());
    auto tags = exif_tags(dir / "out.dng");
    // The thumbnail's size follows from the margins: 600 - 10 = 590 and 300 - 6 = 294. The width
    // limits the scale, 240 / 590 = 0.407 against 120 / 294 = 0.408, and 294 x 0.407 = 119.6
    // rounds to 120.
    const std::map<std::string, std::string> expected = {
        {"IFD0:SubfileType", "1"},
        {"IFD0:ImageWidth", "240"},  // 590 x 294 active area, fitted into 240 x 120
        {"IFD0:ImageHeight", "120"},
        {"IFD0:BitsPerSample", "8 8 8"},
        {"IFD0:Compression", "1"},
        {"IFD0:PhotometricInterpretation", "2"},
        {"IFD0:SamplesPerPixel", "3"},
        {"IFD0:Software", "Kelvra"},
        {"IFD0:Make", "Fixturecam"},
        {"IFD0:Model", "FX-1"},
        {"IFD0:UniqueCameraModel", "Fixturecam FX-1"},
        {"IFD0:DNGVersion", "1 4 0 0"},
        {"IFD0:ColorMatrix1", "0.6722 -0.0635 -0.0963 -0.4287 1.246 0.2028 -0.0908 0.2162 0.5668"},
        {"IFD0:CalibrationIlluminant1", "21"},
        {"IFD0:AsShotNeutral", "0.4535 1 0.666"},
        {"SubIFD:SubfileType", "0"},
        {"SubIFD:ImageWidth", "600"},
        {"SubIFD:ImageHeight", "300"},
        {"SubIFD:BitsPerSample", "16"},
        {"SubIFD:Compression", "7"},
        {"SubIFD:PhotometricInterpretation", "32803"},
        {"SubIFD:TileWidth", "256"},
        {"SubIFD:TileLength", "256"},
        {"SubIFD:CFARepeatPatternDim", "2 2"},
        {"SubIFD:CFAPattern2", "0 1 1 2"},
        {"SubIFD:BlackLevel", "512"},
        {"SubIFD:WhiteLevel", "16383"},
        {"SubIFD:ActiveArea", "6 10 300 600"},
        {"SubIFD:DefaultCropOrigin", "4 2"},
        {"SubIFD:DefaultCropSize", "570 280"},
    };
    // Looking up a tag that is not in the file yields an empty string, so a missing tag fails here
    // with its key in the message.
    for (const auto& [k, v] : expected) EXPECT_EQ(tags[k], v) << k;
    // count tells an absent tag from an empty one, which a lookup with [] could not.
    EXPECT_EQ(tags.count("IFD0:Artist"), 0u);
    // The time depends on when the test runs, so only the form of the TIFF date is checked, not
    // its value.
    EXPECT_TRUE(std::regex_match(tags["IFD0:ModifyDate"], std::regex(R"(\d{4}:\d\d:\d\d \d\d:\d\d:\d\d)")))
        << tags["IFD0:ModifyDate"];
    // No full-size preview, no embedded source file: one sub-image, one main IFD.
    const auto tiff = read_tiff(read_bytes(dir / "out.dng"));
    EXPECT_EQ(tiff.ifds.size(), 1u);
    EXPECT_EQ(tiff.subifds.size(), 1u);
    EXPECT_EQ(tiff.ifds[0].count(50781), 0u) << "OriginalRawFileData";
}

// The fixture sets no default crop here. The crop's origin is relative to the active area, so the
// fallback starts at 0 0 and its size is 300 - 6 = 294 by 200 - 4 = 196.
TEST_F(DngConvert, CropFallsBackToTheWholeActiveArea) {
    write_fixture(dir / "in.dng", smooth_fixture(300, 200, 4, 6));
    ASSERT_TRUE(convert(dir / "in.dng", dir / "out.dng").ok());
    auto tags = exif_tags(dir / "out.dng");
    EXPECT_EQ(tags["SubIFD:DefaultCropOrigin"], "0 0");
    EXPECT_EQ(tags["SubIFD:DefaultCropSize"], "294 196");
}

TEST_F(DngConvert, ThumbnailComesFromTheEmbeddedPreview) {
    auto fx = smooth_fixture(400, 300, 0, 0);
    // The preview's shape differs from the raw image's, so the size tells the source: 320 x 200
    // fits 240 x 120 at a scale of 0.6 as 192 x 120, while the 400 x 300 raw image would give 160
    // x 120.
    fx.preview_size = std::array<uint32_t, 2>{320, 200};
    write_fixture(dir / "in.dng", fx);
    ASSERT_TRUE(convert(dir / "in.dng", dir / "out.dng").ok());
    const auto file = read_bytes(dir / "out.dng");
    const auto tiff = read_tiff(file);
    const auto& ifd0 = tiff.ifds[0];
    ASSERT_EQ(ifd0.at(256).values[0], 192u);
    ASSERT_EQ(ifd0.at(257).values[0], 120u);
    // Tag 273 is where the strip starts and 279 its length. One strip holds the whole uncompressed
    // thumbnail, 3 bytes for each pixel: 192 x 120 x 3 = 69120.
    const size_t at = ifd0.at(273).values[0];
    ASSERT_EQ(ifd0.at(279).values[0], 192u * 120u * 3u);
    // The preview is a single colour, so each pixel is compared with the same three values. The
    // margin of 6 leaves room for JPEG loss and scaling.
    for (size_t i = 0; i < 192u * 120u * 3u; i += 3)
        for (int c = 0; c < 3; ++c)
            ASSERT_NEAR(int(file[at + i + c]), int(fx.preview_rgb[c]), 6) << "pixel " << i / 3;
}

TEST_F(DngConvert, ThumbnailIsDevelopedWithoutAPreview) {
    // Dark on the left, bright on the right.
    auto fx = smooth_fixture(480, 240, 0, 0);
    // Both halves are set as offsets above the black level, 300 and 6000, so neither falls to zero
    // once black is subtracted. The edge lies at x = 240 of 480, which is column 120 of the
    // 240-wide thumbnail.
    for (uint32_t y = 0; y < 240; ++y)
        for (uint32_t x = 0; x < 480; ++x) fx.pixels[y * 480 + x] = uint16_t(fx.black + (x < 240 ? 300 : 6000));
    write_fixture(dir / "in.dng", fx);
    ASSERT_TRUE(convert(dir / "in.dng", dir / "out.dng").ok());
    const auto file = read_bytes(dir / "out.dng");
    const auto tiff = read_tiff(file);
    const auto& ifd0 = tiff.ifds[0];
    ASSERT_EQ(ifd0.at(256).values[0], 240u);
    ASSERT_EQ(ifd0.at(257).values[0], 120u);
    const size_t at = ifd0.at(273).values[0];
    // The mean of all three channels over all 120 rows, for the columns from x0 up to but not
    // including x1.
    auto luma = [&](int x0, int x1) {
        double sum = 0;
        for (int y = 0; y < 120; ++y)
            for (int x = x0; x < x1; ++x)
                for (int c = 0; c < 3; ++c) sum += file[at + (size_t(y) * 240 + x) * 3 + c];
        return sum / (120.0 * (x1 - x0) * 3);
    };
    // The mean over the whole thumbnail rules out one that came out almost black or almost white.
    EXPECT_GT(luma(0, 240), 20.0);
    EXPECT_LT(luma(0, 240), 250.0);
    // The two ranges leave out 10 columns on either side of the edge at 120, where scaling mixes
    // dark and bright.
    EXPECT_GT(luma(130, 240), luma(0, 110) + 60);
}

TEST_F(DngConvert, TwoRunsDifferOnlyInTheDateTime) {
    write_fixture(dir / "in.dng", smooth_fixture(300, 280, 2, 4));
    ASSERT_TRUE(convert(dir / "in.dng", dir / "a.dng").ok());
    // The stamp counts whole seconds, so runs at least 1.1 seconds apart can't share one.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_TRUE(convert(dir / "in.dng", dir / "b.dng").ok());
    const auto a = read_bytes(dir / "a.dng"), b = read_bytes(dir / "b.dng");
    // Has to hold before the loop, which goes by the size of a and reads b at the same index.
    ASSERT_EQ(a.size(), b.size());
    const auto& dt = read_tiff(a).ifds[0].at(306);
    size_t differing = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        ++differing;
        EXPECT_TRUE(i >= dt.value_offset && i < dt.value_offset + dt.count) << "byte " << i << " differs";
    }
    EXPECT_GT(differing, 0u) << "a second later, the DateTime differs";
}

TEST_F(DngConvert, WriteErrorFailsTheConversion) {
    write_fixture(dir / "in.dng", smooth_fixture(300, 200, 2, 2));
    // Linux lets /dev/full be opened but fails each write to it with ENOSPC, so the error arises
    // while data is being written and not when the output is opened.
    auto r = commands::dng::convert_to_dng_impl((dir / "in.dng").string(), "/dev/full", nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "DNG conversion failed: Failed to write DNG data: No space left on device (os error 28)");
}

TEST_F(DngConvert, BadInputsFailWithTheirCause) {
    const auto good = fixture_dng(smooth_fixture(300, 200, 2, 2));
    // Half of the file still has a header that can be opened, so this case fails later than the
    // others, when the raw data is decoded.
    write_file(dir / "cut.dng", std::string(good.begin(), good.begin() + long(good.size() / 2)));
    const auto jpg = solid_jpeg(64, 64, {1, 2, 3});
    write_file(dir / "photo.jpg", std::string(jpg.begin(), jpg.end()));
    write_file(dir / "empty.nef", "");
    fs::create_directory(dir / "folder.cr2");
    const std::string d = dir.path().string();
    // The texts show the step that failed: opening the path, reading the file as raw, or decoding
    // its data. Errors from the system carry its error number.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"cut.dng", "DNG conversion failed: Cannot decode the raw data: the file is cut short or damaged (Input/output error)"},
        {"photo.jpg", "DNG conversion failed: Cannot read " + d + "/photo.jpg: Unsupported file format or not RAW file"},
        {"empty.nef", "DNG conversion failed: Cannot read " + d + "/empty.nef: the file is empty"},
        {"missing.arw", "DNG conversion failed: Cannot open " + d + "/missing.arw: No such file or directory (os error 2)"},
        {"folder.cr2", "DNG conversion failed: Cannot open " + d + "/folder.cr2: Is a directory (os error 21)"},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        // Written again for each case, so that damage done in one case can't be taken for the
        // result of the next.
        write_file(dir / "out.dng", "old content");
        auto r = commands::dng::convert_to_dng_impl((dir / name).string(), (dir / "out.dng").string(), nullptr);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), message);
        // The file that was there is untouched, and no work file is left beside it.
        EXPECT_EQ(read_file(dir / "out.dng"), "old content");
        size_t entries = 0;
        // Searching within the name also finds a hidden work file, whose name contains that of the
        // output. The one entry allowed is out.dng itself.
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().find("out.dng") != std::string::npos) ++entries;
        EXPECT_EQ(entries, 1u);
    }
}

TEST_F(DngConvert, InputsThatAreNoFilesAreRefusedBeforeTheDecoderRuns) {
    // A FIFO would never answer and /dev/zero never end: neither is read,
    // and nothing is created in the output folder.
    ASSERT_EQ(::mkfifo((dir / "pipe.nef").c_str(), 0600), 0);
    // The link shows that the check looks at what the path leads to: zero.cr2 is a link, and its
    // target is a device.
    fs::create_symlink("/dev/zero", dir / "zero.cr2");
    fs::create_directory(dir / "out");
    for (const char* name : {"pipe.nef", "zero.cr2"}) {
        SCOPED_TRACE(name);
        const std::string input = (dir / name).string();
        auto r = commands::dng::convert_to_dng_impl(input, (dir / "out" / "x.dng").string(), nullptr);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "DNG conversion failed: " + input + " is not a regular file");
        EXPECT_TRUE(fs::is_empty(dir / "out"));
    }
    const std::string pipe = (dir / "pipe.nef").string();
    // The list conversion has to refuse such an input as well. Its error is the single
    // conversion's text with "Failed to convert" and the path put in front.
    auto list = commands::dng::convert_multiple_to_dng_impl({pipe}, (dir / "out").string(), nullptr);
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error(),
              "Failed to convert " + pipe + ": DNG conversion failed: " + pipe + " is not a regular file");
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST_F(DngConvert, TheWorkFileIsHiddenAndOneAKilledRunLeftIsSwept) {
    write_fixture(dir / "in.dng", smooth_fixture(300, 200, 2, 2));
    fs::create_directory(dir / "out");
    // 999999999 is beyond any process id: its writer is gone.
    write_file(dir / "out" / ".x.dng.999999999.00c0ffee.tmp", std::string(4096, 'x'));
    // This name has no leading dot, no process id and no .tmp at the end, so the sweep must not
    // take it for a work file.
    write_file(dir / "out" / "x.dng.Ab12Cd", "a user's file of that look stays");
    ASSERT_TRUE(commands::dng::convert_to_dng_impl((dir / "in.dng").string(), (dir / "out" / "x.dng").string(), nullptr)
                    .ok());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "out")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    // The exact list covers both work files: the one planted above and the one this conversion
    // made for itself.
    EXPECT_EQ(names, (std::vector<std::string>{"x.dng", "x.dng.Ab12Cd"}));
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // A directory iterator gives entries in no set order, so they are sorted to be compared with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// The hidden work files in a folder.
std::vector<std::string> work_files_in(const fs::path& folder) {
    std::vector<std::string> found;
    // The length is tested before substr, because size() - 4 would wrap around for a shorter name.
    for (const auto& n : names_in(folder))
        if (n.front() == '.' && n.size() > 4 && n.substr(n.size() - 4) == ".tmp") found.push_back(n);
    return found;
}

TEST_F(DngConvert, WorkFilesThatAKilledConversionLeftGoAtTheNextConversionIntoTheirFolder) {
    write_fixture(dir / "in.dng", smooth_fixture(300, 200, 2, 2));
    fs::create_directory(dir / "out");
    // The empty last argument gives no folder for notes, so the next conversion can find the left
    // work file only by looking through the output folder.
    convert_and_get_killed(dir / "in.dng", dir / "out" / "first.dng", {});
    ASSERT_EQ(work_files_in(dir / "out").size(), 1u) << "the killed conversion left its work file";
    EXPECT_FALSE(fs::exists(dir / "out" / "first.dng"));
    // Work files of other kinds of file, and of a writer that still runs
    // (process 1), stay.
    write_file(dir / "out" / ".notes.txt.999999999.00c0ffee.tmp", "another writer's");
    write_file(dir / "out" / ".live.dng.1.00c0ffee00c0ffee.tmp", "still being written");

    // The new output has another name than the killed one, so the sweep has to cover the left work
    // files of other DNGs in the folder, not just those of second.dng.
    ASSERT_TRUE(convert(dir / "in.dng", dir / "out" / "second.dng").ok());
    EXPECT_EQ(names_in(dir / "out"), (std::vector<std::string>{".live.dng.1.00c0ffee00c0ffee.tmp",
                                                               ".notes.txt.999999999.00c0ffee.tmp", "second.dng"}));
}

TEST_F(DngConvert, WorkFilesThatAKilledConversionLeftGoAtTheNextStart) {
    write_fixture(dir / "in.dng", smooth_fixture(300, 200, 2, 2));
    const fs::path notes = dir / "notes";
    // Any name: a work file is found through the note, not by its name.
    fs::create_directory(dir / "a");
    // This time a notes folder is passed. The conversion leaves a note there for as long as it
    // runs, and a killed one never gets to remove it.
    convert_and_get_killed(dir / "in.dng", dir / "a" / "frame 1.raw", notes);
    const auto left = work_files_in(dir / "a");
    ASSERT_EQ(left.size(), 1u);
    ASSERT_EQ(names_in(notes).size(), 1u) << "the conversion noted its folder";
    // A conversion that still runs (process 1): its note and work file stay.
    fs::create_directory(dir / "c");
    write_file(dir / "c" / ".x.dng.1.00c0ffee00c0ffee.tmp", "still being written");
    // A note's name carries the process id of its writer, and its text is the path of the output,
    // which leads to the folder where the work file lies.
    write_file(notes / ".work.1.00c0ffee00c0ffee.tmp", (dir / "c" / "x.dng").string());

    // The call returns the work files it removed. The one of process 1 must not be among them, and
    // the checks below show that its file and note are still there while the dead writer's are
    // gone.
    EXPECT_EQ(commands::dng::remove_left_work_files(notes), std::vector<fs::path>{dir / "a" / left[0]});
    EXPECT_TRUE(names_in(dir / "a").empty());
    EXPECT_EQ(names_in(dir / "c"), std::vector<std::string>{".x.dng.1.00c0ffee00c0ffee.tmp"});
    EXPECT_EQ(names_in(notes), std::vector<std::string>{".work.1.00c0ffee00c0ffee.tmp"});
    // A conversion that ends, well or not, leaves no note.
    ASSERT_TRUE(commands::dng::convert_to_dng_impl((dir / "in.dng").string(), (dir / "a" / "x.dng").string(), nullptr,
                                                   notes)
                    .ok());
    EXPECT_FALSE(commands::dng::convert_to_dng_impl((dir / "nope.nef").string(), (dir / "a" / "y.dng").string(),
                                                    nullptr, notes)
                     .ok());
    EXPECT_EQ(names_in(notes), std::vector<std::string>{".work.1.00c0ffee00c0ffee.tmp"});
}

TEST_F(DngConvert, AListInWhichEveryFileFailedFailsWithTheFirstFilesText) {
    write_file(dir / "empty.nef", "");
    const std::string empty = (dir / "empty.nef").string(), missing = (dir / "missing.cr2").string();
    write_fixture(dir / "good.dng", smooth_fixture(300, 200, 2, 2));
    struct Case {
        std::vector<std::string> inputs;
        std::string output_dir;
        std::string error;
    };
    // In the first case both files fail, each with its own cause, and the text has to be that of
    // the empty file because it comes first in the list.
    const std::vector<Case> cases = {
        {{empty, missing}, (dir / "out").string(),
         "Failed to convert " + empty + ": DNG conversion failed: Cannot read " + empty + ": the file is empty"},
        {{missing}, (dir / "out").string(),
         "Failed to convert " + missing + ": DNG conversion failed: Cannot open " + missing +
             ": No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto r = commands::dng::convert_multiple_to_dng_impl(c.inputs, c.output_dir, nullptr);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
    // One that converts is enough for a success.
    auto mixed = commands::dng::convert_multiple_to_dng_impl({empty, (dir / "good.dng").string()},
                                                             (dir / "out").string(), nullptr);
    ASSERT_TRUE(mixed.ok()) << mixed.error();
    EXPECT_EQ(*mixed, std::vector<std::string>{(dir / "out" / "good.dng").string()});
}

// LibRaw drops all it has read when a thumbnail turns out damaged; the raw
// data is unpacked first, and a preview that is no picture, or whose data
// is cut off, leaves the thumbnail to be developed from the raw data.
TEST_F(DngConvert, ARawWhoseRawDataUnpacksConvertsWhateverItsPreview) {
    // The same image without a preview gives the reference: its thumbnail can only come from the
    // raw data, so the cases below have to produce the same bytes.
    auto plain = smooth_fixture(480, 240, 2, 2);
    write_fixture(dir / "plain.dng", plain);
    ASSERT_TRUE(convert(dir / "plain.dng", dir / "plain-out.dng").ok());
    // Returns the thumbnail's width, height and pixel bytes. The bytes are copied, as the file's
    // buffer ends with the call.
    const auto developed = [](const fs::path& p) {
        const auto file = read_bytes(p);
        const auto tiff = read_tiff(file);
        const auto& ifd0 = tiff.ifds.at(0);
        const size_t at = ifd0.at(273).values[0], n = ifd0.at(279).values[0];
        return std::make_tuple(ifd0.at(256).values[0], ifd0.at(257).values[0],
                               std::vector<uint8_t>(file.begin() + long(at), file.begin() + long(at + n)));
    };
    const auto expected = developed(dir / "plain-out.dng");

    struct Case {
        const char* name;
        // Data to store in place of a real preview picture; without a value, the case relies on
        // past_end alone.
        std::optional<std::string> bytes;
        bool past_end;
    };
    const std::vector<Case> cases = {
        {"text.dng", std::string("\xFF\xD8\xFF", 3) + "Preview: none, see body", false},
        {"cut-off.dng", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fx = plain;
        fx.preview_size = std::array<uint32_t, 2>{320, 160};
        fx.preview_bytes = c.bytes;
        fx.preview_past_end = c.past_end;
        write_fixture(dir / c.name, fx);
        const fs::path out = dir / (std::string("out-") + c.name);
        auto st = convert(dir / c.name, out);
        ASSERT_TRUE(st.ok()) << st.error();
        EXPECT_EQ(developed(out), expected) << "the thumbnail is developed from the raw data";
        uint32_t frames_ok = 0;
        const auto bytes = read_bytes(out);
        // A damaged preview must not cost raw data either: the tiles have to decode to the pixels
        // of the fixture.
        EXPECT_EQ(decode_tiles(bytes, raw_ifd(read_tiff(bytes)), &frames_ok), plain.pixels);
    }
}

// A raw file whose raw data is damaged fails with LibRaw's cause for the raw
// data, whatever its preview.
TEST_F(DngConvert, AFailureNamesTheRawDatasFaultNotThePreviews) {
    auto fx = smooth_fixture(480, 240, 2, 2);
    fx.preview_size = std::array<uint32_t, 2>{320, 160};
    fx.preview_past_end = true;
    const auto whole = fixture_dng(fx);
    // The last third is cut off while the preview already points past the end, so both are damaged
    // and the error has to choose between them.
    write_file(dir / "cut.dng", std::string(whole.begin(), whole.end() - long(whole.size() / 3)));
    auto r = commands::dng::convert_to_dng_impl((dir / "cut.dng").string(), (dir / "out.dng").string(), nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "DNG conversion failed: Cannot decode the raw data: the file is cut short or damaged (Input/output error)");
}

TEST_F(DngConvert, InAListTheOtherFilesStillConvert) {
    const auto good = fixture_dng(smooth_fixture(300, 200, 2, 2));
    // The fixture writes DNG data whatever the name, so first.nef and last.cr2 convert by their
    // content, not by their extension.
    write_fixture(dir / "first.nef", smooth_fixture(300, 200, 2, 2, 4));
    write_file(dir / "cut.dng", std::string(good.begin(), good.begin() + long(good.size() / 2)));
    const auto jpg = solid_jpeg(64, 64, {1, 2, 3});
    write_file(dir / "photo.jpg", std::string(jpg.begin(), jpg.end()));
    write_file(dir / "empty.nef", "");
    write_fixture(dir / "last.cr2", smooth_fixture(280, 200, 2, 2, 5));
    std::vector<std::string> inputs;
    // The four failing inputs stand between two good ones, so last.cr2 converts only if the list
    // goes on after each kind of failure.
    for (const char* n : {"first.nef", "cut.dng", "photo.jpg", "empty.nef", "missing.arw", "last.cr2"})
        inputs.push_back((dir / n).string());
    const fs::path out = dir / "out";
    auto r = commands::dng::convert_multiple_to_dng_impl(inputs, out.string(), nullptr);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, (std::vector<std::string>{(out / "first.dng").string(), (out / "last.dng").string()}));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"first.dng", "last.dng"})) << "no DNG, whole or partial, for the others";
    // last.cr2 is 280 pixels wide and first.nef 300, so the width shows that the output was made
    // from its own input.
    EXPECT_EQ(read_tiff(read_bytes(out / "last.dng")).subifds.at(0).at(256).values[0], 280u);
}

// A file on which the raw decoder crashes fails alone: the decoder runs in a
// child process, the app goes on, nothing is left of that file's output,
// and the next file converts.
TEST_F(DngConvert, AFileThatCrashesTheDecoderFailsAlone) {
    write_fixture(dir / "first.nef", smooth_fixture(300, 200, 2, 2, 4));
    write_fixture(dir / "bad.dng", smooth_fixture(300, 200, 2, 2));
    write_fixture(dir / "last.cr2", smooth_fixture(280, 200, 2, 2, 5));
    const std::string bad = (dir / "bad.dng").string();
    // The hook runs in the decoder's child process, so getpid names the child and the signal ends
    // only that. SIGKILL can't be caught, which leaves the child no chance to clean up or report,
    // as in a real crash. Inputs other than bad pass through untouched.
    commands::dng::set_decoder_child_hook([bad](const std::string& input) {
        if (input == bad) ::kill(::getpid(), SIGKILL);
    });
    const fs::path out = dir / "out";
    auto one = commands::dng::convert_to_dng_impl(bad, (out / "bad.dng").string(), nullptr);
    auto list = commands::dng::convert_multiple_to_dng_impl(
        {(dir / "first.nef").string(), bad, (dir / "last.cr2").string()}, out.string(), nullptr);
    // Taken out before the first ASSERT: a failed one returns from the test at once, and the hook
    // would stay set for the tests that follow.
    commands::dng::set_decoder_child_hook(nullptr);
    ASSERT_FALSE(one.ok());
    EXPECT_EQ(one.error(), "DNG conversion failed: Cannot decode the raw data: the raw decoder stopped on this file (signal 9)");
    ASSERT_TRUE(list.ok()) << list.error();
    EXPECT_EQ(*list, (std::vector<std::string>{(out / "first.dng").string(), (out / "last.dng").string()}));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"first.dng", "last.dng"})) << "no DNG, whole or partial, of the crashed one";
    EXPECT_EQ(read_tiff(read_bytes(out / "last.dng")).subifds.at(0).at(256).values[0], 280u);
}

TEST_F(DngConvert, RefusesToWriteOverItsOwnInput) {
    write_fixture(dir / "in.dng", smooth_fixture(300, 200, 2, 2));
    const auto before = read_bytes(dir / "in.dng");
    fs::create_hard_link(dir / "in.dng", dir / "hard.dng");
    fs::create_symlink(dir / "in.dng", dir / "soft.dng");
    // The four paths reach one file in different ways. The hard link is a separate name with no
    // link to follow, so comparing resolved paths would miss it; it is the same file by device and
    // inode.
    for (const char* out : {"in.dng", "hard.dng", "soft.dng", "./in.dng"}) {
        SCOPED_TRACE(out);
        auto r = commands::dng::convert_to_dng_impl((dir / "in.dng").string(), (dir / out).string(), nullptr);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "Failed to create output file: " + (dir / out).string() + " is the input file itself");
        EXPECT_TRUE(read_bytes(dir / "in.dng") == before);
    }
}

TEST_F(DngConvert, CreatesMissingFoldersAndReplacesAnOldFile) {
    write_fixture(dir / "in.dng", smooth_fixture(300, 200, 2, 2));
    const std::string out = (dir / "a" / "b" / "c.dng").string();
    auto r = commands::dng::convert_to_dng_impl((dir / "in.dng").string(), out, nullptr);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, out);
    const auto first = fs::file_size(out);
    // The old file is made twice as long as the new one, so a plain overwrite that did not shorten
    // it would leave a tail and show in the size.
    write_file(out, std::string(first * 2, 'x'));
    ASSERT_TRUE(commands::dng::convert_to_dng_impl((dir / "in.dng").string(), out, nullptr).ok());
    EXPECT_EQ(fs::file_size(out), first);

    // The parent of the output exists but is a file, so making the folder fails with EEXIST.
    write_file(dir / "plain", "a file where a folder should be");
    r = commands::dng::convert_to_dng_impl((dir / "in.dng").string(), (dir / "plain" / "x.dng").string(), nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to create output directory: File exists (os error 17)");
}

TEST_F(DngConvert, KeepsTheOrientationMirroredOnesToo) {
    // TIFF defines the orientations 1 to 8; 2, 4, 5 and 7 are the mirrored ones. The value is
    // expected in IFD0 under tag 274, unchanged.
    for (uint16_t o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        auto fx = smooth_fixture(300, 200, 2, 2);
        fx.orientation = o;
        write_fixture(dir / "in.dng", fx);
        ASSERT_TRUE(convert(dir / "in.dng", dir / "out.dng").ok());
        EXPECT_EQ(read_tiff(read_bytes(dir / "out.dng")).ifds[0].at(274).values[0], o);
    }
}

// Output paths that can't be a file fail before any conversion, with what
// creating the file (or its folder) says, and leave nothing behind.
TEST_F(DngConvert, OutputsThatCannotBeCreated) {
    write_fixture(dir / "in.dng", smooth_fixture(300, 200, 2, 2));
    fs::create_directory(dir / "folder");
    write_file(dir / "plain", "a file");
    const std::string d = dir.path().string();
    // The two plain cases differ in where the file stands in the way. For plain/x.dng the folder
    // to make is plain itself, which exists; for plain/sub/x.dng the path to the new folder leads
    // through plain, which is not a directory.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Failed to create output file: No such file or directory (os error 2)"},
        {d + "/folder", "Failed to create output file: Is a directory (os error 21)"},
        {d + "/new.dng/", "Failed to create output file: Is a directory (os error 21)"},
        {d + "/plain/", "Failed to create output file: Not a directory (os error 20)"},
        {d + "/plain/x.dng", "Failed to create output directory: File exists (os error 17)"},
        {d + "/plain/sub/x.dng", "Failed to create output directory: Not a directory (os error 20)"},
    };
    for (const auto& [out, message] : cases) {
        SCOPED_TRACE(out);
        auto r = commands::dng::convert_to_dng_impl((dir / "in.dng").string(), out, nullptr);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), message);
    }
    EXPECT_EQ(read_file(dir / "plain"), "a file");
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) ++entries, (void)e;
    // Opening new.dng/ must not have made a file or folder, and no work file may remain, so just
    // the three entries set up above are counted.
    EXPECT_EQ(entries, 3u) << "in.dng, folder and plain only";
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

TEST_F(DngConvert, TheOutputFolderIsMadeAsMkdirWouldMakeIt) {
    write_file(dir / "taken", "x");
    // The folder is made even for an empty list, so its errors can be tested without any
    // conversion. With a folder that can be made, an empty list is a success.
    auto r = commands::dng::convert_multiple_to_dng_impl({}, (dir / "taken").string(), nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to create output directory: File exists (os error 17)");
    auto nested = commands::dng::convert_multiple_to_dng_impl({}, (dir / "x" / "y" / "z").string(), nullptr);
    ASSERT_TRUE(nested.ok()) << nested.error();
    EXPECT_TRUE(fs::is_directory(dir / "x" / "y" / "z"));

    // The empty folder is the working folder, as a relative output path would be.
    write_fixture(dir / "in.cr2", smooth_fixture(300, 200, 2, 2));
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path());
    auto here = commands::dng::convert_multiple_to_dng_impl({(dir / "in.cr2").string()}, "", nullptr);
    // The working folder belongs to the whole process, so it is set back before the first ASSERT
    // that could leave the test early.
    fs::current_path(cwd);
    ASSERT_TRUE(here.ok()) << here.error();
    EXPECT_EQ(*here, std::vector<std::string>{"in.dng"});
    EXPECT_TRUE(fs::is_regular_file(dir / "in.dng"));
}

TEST_F(DngConvert, ReplacingAFileKeepsItsPermissionsAndWritesThroughLinks) {
    write_fixture(dir / "in.dng", smooth_fixture(300, 200, 2, 2));
    fs::create_directory(dir / "real");
    write_file(dir / "real" / "target.dng", "old");
    fs::permissions(dir / "real" / "target.dng", fs::perms(0640));
    // The link's target is relative, so it has to be resolved from the folder of the link, not
    // from the working folder.
    fs::create_symlink("real/target.dng", dir / "link.dng");
    ASSERT_TRUE(convert(dir / "in.dng", dir / "link.dng").ok());
    EXPECT_TRUE(fs::is_symlink(dir / "link.dng")) << "the link stays a link";
    EXPECT_EQ(read_tiff(read_bytes(dir / "real" / "target.dng")).subifds.at(0).at(256).values[0], 300u);
    // 0640 is not what a new file gets under the common umask of 022, which would be 0644, so
    // permissions that were not carried over would show.
    EXPECT_EQ(fs::status(dir / "real" / "target.dng").permissions(), fs::perms(0640));
    // Counted in the target's folder, since writing through the link could leave a work file
    // there, beside the real file.
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir / "real")) ++entries, (void)e;
    EXPECT_EQ(entries, 1u) << "no work file left";

    // A new file gets 0666 less the umask.
    const mode_t old_mask = ::umask(022);
    const bool ok = convert(dir / "in.dng", dir / "fresh.dng").ok();
    ::umask(old_mask);
    ASSERT_TRUE(ok);
    EXPECT_EQ(fs::status(dir / "fresh.dng").permissions(), fs::perms(0644));
}

TEST(DngOutputStem, FollowsTheFileName) {
    // Only the last extension goes, and a leading dot does not start one, so .raw stays whole. A
    // trailing slash or "." is passed over, which makes "a/b/." give b. Paths that end in ".." or
    // hold no name at all have no stem.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/x/photo.tar.raw", "photo.tar"}, {"/x/.raw", ".raw"},    {"IMG_1", "IMG_1"},
        {"/x/DSC_0001.NEF", "DSC_0001"},   {"dir/a.cr2/", "a"},    {"a/b/.", "b"},
        {"", std::nullopt},                {"/", std::nullopt},    {"a/..", std::nullopt},
        {"..", std::nullopt},              {".", std::nullopt},    {"x.", "x"},
    };
    for (const auto& [in, stem] : cases) EXPECT_EQ(commands::dng::output_stem(in), stem) << in;
}

}  // namespace
