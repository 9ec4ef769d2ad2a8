// The demo roll that scripts/run.sh starts the app with: a dozen different
// drawn frames of the kinds the app handles, each with a preview that shows a
// picture, one a camera raw that LibRaw reads as a Bayer mosaic, some with
// EXIF.
#include <gtest/gtest.h>

#include <libraw/libraw.h>
#include <vips/vips.h>

#include <filesystem>
#include <map>
#include <set>

#include "commands/previews_image.hpp"
#include "support/bridge.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::Bridge;
using testing_support::TempDir;

// The numbers that tell a picture from a blank: a single flat colour has a deviation of 0, however
// bright it is.
struct Picture {
    double mean = 0;
    double deviation = 0;
    int width = 0;
};

// Mean and deviation are taken over all pixels and bands together. A file that can't be opened
// throws, which fails the test with the path in the message instead of returning zeros.
Picture measure(const std::string& path) {
    // libvips has to be set up before its first call; the app's own initialiser is used for that.
    commands::previews::image::init();
    VipsImage* img = vips_image_new_from_file(path.c_str(), nullptr);
    if (!img) throw std::runtime_error("libvips can't read " + path);
    Picture p;
    p.width = vips_image_get_width(img);
    vips_avg(img, &p.mean, nullptr);
    vips_deviate(img, &p.deviation, nullptr);
    g_object_unref(img);
    return p;
}

TEST(DemoBatch, ARollOfRealPicturesInEveryKind) {
    TempDir tmp;
    const fs::path roll = tmp / "roll";
    auto made = util::process::run({"python3", std::string(KELVRA_SOURCE_DIR) + "/scripts/make-demo-batch.py",
                                    roll.string()});
    ASSERT_TRUE(made) << made.error();
    ASSERT_EQ(made->status, 0) << made->err;
    const std::string manifest = (roll / "manifest.json").string();
    // The script's whole output must be the manifest's path and one line break, so a caller can
    // use it as it stands.
    EXPECT_EQ(made->out, manifest + "\n");

    Bridge b(tmp / "home", {}, {{"KELVRA_CPAN_API", "http://127.0.0.1:9/"}, {"KELVRA_RESOURCE_DIR", (tmp / "res").string()}});
    auto loaded = b.call("load_manifest", {{"manifestPath", manifest}});
    ASSERT_TRUE(loaded.ok) << loaded.error();
    const json& photos = loaded.value["photos"];
    // The preview checks sit in a loop over the photos, so an empty list would pass them unseen.
    // This bound comes first for that reason.
    ASSERT_GE(photos.size(), 10u);
    ASSERT_LE(photos.size(), 14u);

    std::map<std::string, int> kinds;
    std::set<long> means;
    int with_exif = 0;
    for (const auto& photo : photos) {
        const std::string path = photo["path"].get<std::string>();
        SCOPED_TRACE(path);
        ASSERT_TRUE(fs::is_regular_file(path));
        EXPECT_EQ(photo["filename"], fs::path(path).filename().string());
        kinds[fs::path(path).extension().string()]++;

        // The preview the app shows: a picture, not a blank.
        auto preview = b.call("get_preview", {{"path", path}, {"targetPx", 360}});
        ASSERT_TRUE(preview.ok) << preview.error();
        const Picture p = measure(preview.value.get<std::string>());
        EXPECT_EQ(p.width, 360);
        EXPECT_GT(p.deviation, 25.0) << "a flat preview";
        EXPECT_GT(p.mean, 30.0);
        EXPECT_LT(p.mean, 225.0);
        // Means are kept to a tenth, so 101.23 is stored as 1012 and 101.31 as 1013. Two frames
        // with the same value fall together in the set, and the count after the loop then comes
        // out too small.
        means.insert(std::lround(p.mean * 10));

        // Scanned frames may carry the scanner's EXIF; the raw has its camera's.
        auto tags = util::process::run({"exiftool", "-s3", "-Model", "-DateTimeOriginal", path});
        ASSERT_TRUE(tags);
        // With -s3 ExifTool prints bare values, one to a line, so the date is looked for at the
        // start of a line after the model. The raw is left out because its tags are those of a
        // camera.
        if (fs::path(path).extension() != ".dng" && tags->out.find("Demo Film Scanner\n") != std::string::npos) {
            ++with_exif;
            EXPECT_NE(tags->out.find("\n2024:05:"), std::string::npos) << tags->out;
            EXPECT_TRUE(photo["capture_time"].is_string()) << "the batch carries the frame's date";
        }
    }
    EXPECT_EQ(means.size(), photos.size()) << "every frame is a different picture";
    // Indexing the map with a kind that never occurred gives 0, so a missing kind fails these
    // bounds without a lookup first.
    EXPECT_GE(kinds[".jpg"], 6);
    EXPECT_GE(kinds[".tif"], 2);
    EXPECT_EQ(kinds[".dng"], 1);
    EXPECT_GE(with_exif, 3);
    // Strictly fewer than all, so the roll also holds frames without EXIF.
    EXPECT_LT(with_exif, int(photos.size()));

    // The DNG is a camera raw: a CFA mosaic that LibRaw unpacks and develops.
    const auto dng = std::find_if(photos.begin(), photos.end(), [](const json& p) {
        return fs::path(p["path"].get<std::string>()).extension() == ".dng";
    });
    // Checked before use, as the iterator is dereferenced for the path right below.
    ASSERT_NE(dng, photos.end());
    LibRaw raw;
    ASSERT_EQ(raw.open_file((*dng)["path"].get<std::string>().c_str()), LIBRAW_SUCCESS);
    EXPECT_TRUE(raw.imgdata.idata.dng_version != 0);
    EXPECT_NE(raw.imgdata.idata.filters, 0u) << "a Bayer pattern";
    EXPECT_EQ(raw.imgdata.idata.colors, 3);
    EXPECT_GE(raw.imgdata.sizes.raw_width, 600);
    // LibRaw needs these steps in order: open, unpack, develop, then copy the result to memory.
    ASSERT_EQ(raw.unpack(), LIBRAW_SUCCESS);
    ASSERT_EQ(raw.dcraw_process(), LIBRAW_SUCCESS);
    int err = 0;
    libraw_processed_image_t* developed = raw.dcraw_make_mem_image(&err);
    ASSERT_NE(developed, nullptr);
    std::set<int> levels;
    // Every 997th byte is sampled. 997 leaves a remainder of 1 when divided by 3, so the samples
    // move through the colour channels instead of staying on one. Dividing by 16 sorts the values
    // into 16 levels, of which at least half must occur.
    for (size_t i = 0; i < developed->data_size; i += 997) levels.insert(developed->data[i] / 16);
    EXPECT_GE(levels.size(), 8u) << "the developed raw shows a picture";
    // The image was allocated by LibRaw and has to be given back through it.
    LibRaw::dcraw_clear_mem(developed);
    EXPECT_EQ(b.finish(), 0);
}

}  // namespace
