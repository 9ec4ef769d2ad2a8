// Preview rendering, cache naming and cache upkeep, driven in-process with
// the real kelvra-sips, the real ExifTool and photos made by the tests.
#include "commands/previews.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "commands/debug.hpp"
#include "commands/exiftool_batch.hpp"
#include "commands/previews_image.hpp"
#include "previews_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace pv = commands::previews;
using namespace previews_fixtures;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

constexpr int64_t kMiB = 1024 * 1024;

// Sets environment variables for one test and puts them back afterwards.
class EnvGuard {
public:
    void set(const std::string& k, const std::optional<std::string>& v) {
        if (!saved_.count(k)) {
            const char* old = std::getenv(k.c_str());
            saved_[k] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (v) {
            ::setenv(k.c_str(), v->c_str(), 1);
        } else {
            ::unsetenv(k.c_str());
        }
    }
    ~EnvGuard() {
        for (const auto& [k, v] : saved_) {
            if (v) {
                ::setenv(k.c_str(), v->c_str(), 1);
            } else {
                ::unsetenv(k.c_str());
            }
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

class Previews : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = tmp_ / "home";
        photos_ = tmp_ / "photos";
        bin_ = tmp_ / "bin";
        fs::create_directories(photos_);
        fs::create_directories(bin_);
        fs::create_directories(tmp_ / "resources");
        env_.set("HOME", home_.string());
        env_.set("XDG_CACHE_HOME", (home_ / ".cache").string());
        env_.set("XDG_DATA_HOME", (home_ / ".local/share").string());
        // No bundled ExifTool: the one on PATH (a logging wrapper) is used.
        env_.set("KELVRA_RESOURCE_DIR", (tmp_ / "resources").string());
        env_.set("KELVRA_CPAN_API", "http://127.0.0.1:9/");
        env_.set("KELVRA_SIPS", KELVRA_SIPS_PATH);
        // Logs its folder and arguments, then what it is given in batch mode.
        write_script(bin_ / "exiftool", "echo \"$(pwd) $*\" >> '" + (tmp_ / "exiftool.calls").string() +
                                            "'\ntee -a '" + (tmp_ / "exiftool.calls").string() +
                                            "' | /usr/bin/exiftool \"$@\"\n");
        env_.set("PATH", bin_.string() + ":/usr/bin:/bin");

        auto log = commands::debug::DebugLogger::create();
        ASSERT_TRUE(log.ok()) << log.error();
        log_path_ = log->path();
        state_.manage(std::make_shared<commands::debug::SharedLog>(std::move(log).value()));
        app_ = std::make_unique<shell::AppHandle>(&state_, nullptr, nullptr);
    }

    fs::path base() const { return home_ / ".cache" / "com.kelvra.helper"; }
    fs::path cache() const { return base() / "previews"; }
    std::string log_text() const { return read_file(log_path_); }
    std::vector<std::string> exiftool_calls() const { return lines(tmp_ / "exiftool.calls"); }

    static std::vector<std::string> lines(const fs::path& p) {
        std::vector<std::string> out;
        const std::string text = fs::exists(p) ? read_file(p) : "";
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = text.find('\n', start);
            out.push_back(text.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return out;
    }

    util::Result<fs::path> render(const std::string& path, uint32_t px) {
        return pv::generate_preview_impl(*app_, path, px);
    }

    // A kelvra-sips wrapper that logs each call before running the real tool.
    fs::path counting_sips(const std::string& before = "") {
        const fs::path p = bin_ / "sips-counting";
        write_script(p, "echo \"$*\" >> '" + (tmp_ / "sips.calls").string() + "'\n" + before + "exec '" +
                            KELVRA_SIPS_PATH + "' \"$@\"\n");
        env_.set("KELVRA_SIPS", p.string());
        return p;
    }
    size_t sips_calls() const { return lines(tmp_ / "sips.calls").size(); }

    void use_sips_stub(const std::string& body) {
        const fs::path p = bin_ / "sips-stub";
        write_script(p, body);
        env_.set("KELVRA_SIPS", p.string());
    }

    // A file of `bytes` bytes that takes no disk space.
    static void sparse_file(const fs::path& p, int64_t bytes) {
        write_file(p, "");
        fs::resize_file(p, static_cast<uintmax_t>(bytes));
    }

    TempDir tmp_;
    fs::path home_, photos_, bin_, log_path_;
    EnvGuard env_;
    shell::StateRegistry state_;
    std::unique_ptr<shell::AppHandle> app_;
};

// ---- cache names ---------------------------------------------------------------

// The cache name from a separate few lines of Python: its bytes hash is
// SipHash-1-3 with a zero key under PYTHONHASHSEED=0.
std::string python_cache_name(const std::string& path, uint32_t px, const fs::path& cwd) {
    const char* script =
        "import os, sys, struct\n"
        "p = sys.argv[1].encode()\n"
        "st = os.stat(p)\n"
        "px = int(sys.argv[2])\n"
        "data = p + b'\\xff' + struct.pack('<QQI', st.st_size, st.st_mtime_ns // 10**9, px)\n"
        "print('%016x_%d.jpg' % (hash(data) % 2**64, px))\n";
    auto r = util::process::run({"/usr/bin/env", "PYTHONHASHSEED=0", "python3", "-c", script, path, std::to_string(px)},
                                {.cwd = cwd});
    if (!r || !r->success()) return "python failed: " + (r ? r->err : r.error());
    std::string out = r->out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST_F(Previews, CacheNamesMatchAnIndependentScript) {
    fs::create_directories(photos_ / "Roll 7");
    const fs::path photo = photos_ / "Roll 7" / "\xC3\xA9t\xC3\xA9 01.jpg";
    write_image(photo, 300, 200, "jpeg");
    set_mtime(photo, 1'700'000'123, 987'654'321);

    auto abs = render(photo.string(), 800);
    ASSERT_TRUE(abs.ok()) << abs.error();
    EXPECT_EQ(abs->parent_path(), cache());
    EXPECT_EQ(abs->filename().string(), python_cache_name(photo.string(), 800, photos_));

    // The key covers the path exactly as given: a relative path names another file.
    const fs::path old_cwd = fs::current_path();
    fs::current_path(photos_);
    auto rel = render("Roll 7/\xC3\xA9t\xC3\xA9 01.jpg", 1600);
    fs::current_path(old_cwd);
    ASSERT_TRUE(rel.ok()) << rel.error();
    EXPECT_EQ(rel->filename().string(), python_cache_name("Roll 7/\xC3\xA9t\xC3\xA9 01.jpg", 1600, photos_));
    EXPECT_NE(rel->filename(), abs->filename());
}

TEST_F(Previews, SizeAndFileChangesGiveNewFilesAndKeepOldOnes) {
    const fs::path photo = photos_ / "a.png";
    write_image(photo, 400, 300, "png");
    set_mtime(photo, 1'600'000'000);
    auto small = render(photo.string(), 200);
    auto large = render(photo.string(), 300);
    ASSERT_TRUE(small.ok() && large.ok());
    EXPECT_NE(*small, *large);
    EXPECT_EQ(image_size(*small), std::make_pair(200, 150));

    // A new modification second: a new preview; the old one stays.
    set_mtime(photo, 1'600'000'001);
    auto touched = render(photo.string(), 200);
    ASSERT_TRUE(touched.ok());
    EXPECT_NE(*touched, *small);
    // A new size at the same second: a new preview again.
    write_image(photo, 401, 300, "png");
    set_mtime(photo, 1'600'000'001);
    auto resized = render(photo.string(), 200);
    ASSERT_TRUE(resized.ok());
    EXPECT_NE(*resized, *touched);
    EXPECT_TRUE(fs::exists(*small) && fs::exists(*touched));
    EXPECT_EQ(names_in(cache()).size(), 4u);
}

TEST(PreviewsRaw, ExtensionsCountAsRawCaseInsensitively) {
    const std::vector<std::pair<std::string, bool>> cases = {{"/p/a.NEF", true},
                                                             {"/p/b.Cr3", true},
                                                             {"c.dng", true},
                                                             {"/p/d.3FR", true},
                                                             {"/p/e.rwl", true},
                                                             {"/p/x.jpg", false},
                                                             {"/p/y.tif", false},
                                                             {"/p/noext", false},
                                                             {"/p/raw.nef/photo", false},
                                                             {"/p/.nef", false},
                                                             {"/p/a.nef.jpg", false},
                                                             {"/p/a.n\xFF"
                                                              "ef",
                                                              false},
                                                             {"/p/a.heic", false}};
    for (const auto& [path, raw] : cases) EXPECT_EQ(pv::is_raw(path), raw) << path;
}

// ---- rendering -------------------------------------------------------------------

TEST_F(Previews, RendersJpegPngAndTiffWithinTheSize) {
    struct Case {
        const char* name;
        const char* kind;
        int w, h;
        std::pair<int, int> expect;
    };
    const std::vector<Case> cases = {{"land.jpg", "jpeg", 1200, 800, {500, 333}},
                                     {"port.png", "png", 640, 960, {333, 500}},
                                     {"square.tif", "tiff", 900, 900, {500, 500}},
                                     // Already smaller: converted, not enlarged.
                                     {"tiny.jpg", "jpeg", 120, 80, {120, 80}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path photo = photos_ / c.name;
        write_image(photo, c.w, c.h, c.kind);
        auto r = render(photo.string(), 500);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_TRUE(is_jpeg(*r));
        EXPECT_EQ(image_size(*r), c.expect);
    }
    for (const auto& n : names_in(cache())) EXPECT_THAT(n, testing::Not(testing::EndsWith(".part")));
    EXPECT_EQ(names_in(cache()).size(), cases.size());
}

// A photo shot in portrait carries its turn in the EXIF orientation; the
// preview has the turn applied, by the image tool and by the library alike.
TEST_F(Previews, ExifOrientationIsAppliedByEveryWay) {
    struct Case {
        int orientation;
        std::pair<int, int> expect;  // of a 300 x 200 photo within 150 px
    };
    const std::vector<Case> cases = {{1, {150, 100}}, {3, {150, 100}}, {6, {100, 150}}, {8, {100, 150}}};
    for (const char* way : {"tool", "library"}) {
        if (std::string(way) == "library") use_sips_stub("exit 1\n");
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{} orientation {}", way, c.orientation));
            const fs::path photo = photos_ / fmt::format("{}-{}.jpg", way, c.orientation);
            write_image(photo, 300, 200, "jpeg");
            auto tag = util::process::run({"/usr/bin/exiftool", "-q", "-n", "-overwrite_original",
                                           fmt::format("-Orientation={}", c.orientation), photo.string()});
            ASSERT_TRUE(tag && tag->success()) << (tag ? tag->err : tag.error());
            auto r = render(photo.string(), 150);
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(image_size(*r), c.expect);
            // ...and no turn left for a viewer to apply a second time.
            auto left = util::process::run({"/usr/bin/exiftool", "-s3", "-n", "-Orientation", r->string()});
            ASSERT_TRUE(left && left->success());
            EXPECT_THAT(left->out, testing::AnyOf("", "1\n"));
        }
    }
}

TEST_F(Previews, SecondRequestRunsNoToolAndOnlyMovesTheModificationTime) {
    counting_sips();
    const fs::path jpeg = photos_ / "roll.jpg";
    write_image(jpeg, 640, 480, "jpeg");
    const fs::path raw = photos_ / "frame.nef";
    write_image(tmp_ / "thumb.jpg", 320, 240, "jpeg");
    write_dng(raw, read_file(tmp_ / "thumb.jpg"));

    for (const fs::path& photo : {jpeg, raw}) {
        SCOPED_TRACE(photo.string());
        auto first = render(photo.string(), 256);
        ASSERT_TRUE(first.ok()) << first.error();
        const size_t sips_before = sips_calls();
        const size_t exif_before = exiftool_calls().size();
        const timespec old_times[2] = {{1'500'000'000, 0}, {1'500'000'100, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, first->c_str(), old_times, 0), 0);

        const auto now = std::chrono::system_clock::now();
        auto second = render(photo.string(), 256);
        ASSERT_TRUE(second.ok()) << second.error();
        EXPECT_EQ(*second, *first);
        EXPECT_EQ(sips_calls(), sips_before);
        EXPECT_EQ(exiftool_calls().size(), exif_before);
        const auto st = stat_of(*second);
        EXPECT_EQ(st.st_atim.tv_sec, 1'500'000'000);
        const auto now_sec = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
        EXPECT_GE(st.st_mtim.tv_sec, now_sec - 1);
        EXPECT_LE(st.st_mtim.tv_sec, now_sec + 60);
    }
}

TEST_F(Previews, RawPhotoUsesItsEmbeddedPreviewThroughExifTool) {
    write_image(tmp_ / "thumb.jpg", 320, 200, "jpeg");
    const fs::path raw = photos_ / "frame 12.DNG";
    write_dng(raw, read_file(tmp_ / "thumb.jpg"));

    // Smaller than the request: the embedded preview as it is.
    auto big = render(raw.string(), 800);
    ASSERT_TRUE(big.ok()) << big.error();
    EXPECT_EQ(read_file(*big), read_file(tmp_ / "thumb.jpg"));
    // Larger: reduced in place by the image tool.
    auto small = render(raw.string(), 100);
    ASSERT_TRUE(small.ok()) << small.error();
    EXPECT_EQ(image_size(*small), std::make_pair(100, 63));

    // One ExifTool in batch mode, in its own folder, given the tags in order
    // with an absolute path under the photo's name: a link to the photo as
    // the app opened it, gone once the preview is made.
    const auto calls = exiftool_calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], bin_.string() + " -config " + commands::exiftool::config_file()->string() + " -stay_open True -@ -");
    std::vector<std::vector<std::string>> commands(1);
    for (size_t i = 1; i < calls.size(); ++i) {
        if (calls[i].rfind("-execute", 0) == 0) {
            commands.emplace_back();
        } else if (calls[i] == "-echo4") {
            ++i;  // and its marker text
        } else {
            commands.back().push_back(calls[i]);
        }
    }
    commands.pop_back();
    ASSERT_EQ(commands.size(), 6u);
    const std::vector<std::string> tags = {"-PreviewImage", "-JpgFromRaw", "-ThumbnailImage"};
    for (size_t i = 0; i < 6; ++i) {
        ASSERT_EQ(commands[i].size(), 3u) << i;
        EXPECT_EQ(commands[i][0], "-b");
        EXPECT_EQ(commands[i][1], tags[i % 3]);
        const fs::path given = commands[i][2];
        EXPECT_TRUE(given.is_absolute()) << given;
        EXPECT_EQ(given.filename(), raw.filename());
        EXPECT_FALSE(fs::exists(fs::symlink_status(given.parent_path()))) << given;
    }
}

TEST_F(Previews, DamagedPhotosFailWithEveryWayAndLeaveNothingBehind) {
    write_image(tmp_ / "good.jpg", 800, 600, "jpeg");
    const std::string good = read_file(tmp_ / "good.jpg");
    write_file(photos_ / "truncated.jpg", good.substr(0, good.size() * 2 / 5));
    write_file(photos_ / "empty.jpg", "");
    write_file(photos_ / "notes.jpg", "shot at f/8, pushed one stop\n");
    write_dng(photos_ / "nopreview.dng");

    auto unknown = [&](const char* name) {
        return fmt::format("VipsForeignLoad: \"{}\" is not a known file format", (photos_ / name).string());
    };
    struct Case {
        const char* name;
        std::vector<std::string> parts;  // each way's text, or a piece of it
        bool exact;
    };
    const std::vector<Case> cases = {
        {"truncated.jpg",
         {"sips: VipsJpeg: Premature end of input file",
          "image: Failed to decode image: VipsJpeg: Premature end of input file"},
         true},
        {"empty.jpg",
         {"sips: " + unknown("empty.jpg"), "image: Failed to decode image: " + unknown("empty.jpg")},
         true},
        {"notes.jpg",
         {"sips: " + unknown("notes.jpg"), "image: Failed to decode image: " + unknown("notes.jpg")},
         true},
        {"nopreview.dng",
         {"embedded: No embedded preview found", "sips: ", "tiff2vips: read error", "image: Failed to decode image: "},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = render((photos_ / c.name).string(), 400);
        ASSERT_FALSE(r.ok());
        if (c.exact) {
            EXPECT_EQ(r.error(), c.parts[0] + "; " + c.parts[1]);
        } else {
            EXPECT_THAT(r.error(), StartsWith(c.parts[0] + "; " + c.parts[1]));
            for (const auto& p : c.parts) EXPECT_THAT(r.error(), HasSubstr(p));
        }
        EXPECT_TRUE(names_in(cache()).empty());
    }
}

TEST_F(Previews, MissingPhotoFailsBeforeTheCacheIsTouched) {
    const std::string path = (photos_ / "gone.jpg").string();
    auto r = render(path, 400);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "File does not exist: " + path);
    EXPECT_FALSE(fs::exists(cache()));
}

TEST_F(Previews, ImageToolTextsAreQuotedAndTheLibraryIsTriedNext) {
    write_file(photos_ / "notes.jpg", "not a picture");
    const std::string lib = "image: Failed to decode image: VipsForeignLoad: \"" + (photos_ / "notes.jpg").string() +
                            "\" is not a known file format";
    struct Case {
        const char* what;
        std::string body;  // empty: no tool at that path
        std::string sips_part;
    };
    const std::vector<Case> cases = {
        {"success without a file", "echo '  resampled nothing  ' >&2\necho ignored\nexit 0\n",
         "sips: resampled nothing"},
        {"stdout when stderr is blank", "echo '   ' >&2\necho '  out text '\nexit 3\n", "sips: out text"},
        {"silent failure", "exit 1\n", "sips: "},
        {"invalid UTF-8", "printf 'bad \\377 byte' >&2\nexit 1\n", "sips: bad \xEF\xBF\xBD byte"},
        {"no tool", "", "sips: Failed to run sips: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.body.empty()) {
            env_.set("KELVRA_SIPS", (bin_ / "no-such-sips").string());
        } else {
            use_sips_stub(c.body);
        }
        auto r = render((photos_ / "notes.jpg").string(), 300);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.sips_part + "; " + lib);
        EXPECT_TRUE(names_in(cache()).empty());
    }
}

TEST_F(Previews, ImageLibraryWayDecodesJpegPngAndTiffOnly) {
    use_sips_stub("exit 1\n");
    write_image(photos_ / "small.png", 50, 40, "png");
    write_image(photos_ / "scan.tif", 300, 600, "tiff");
    write_file(photos_ / "notes.txt", "just text");
    // A GIF: libvips reads it, the preview code does not.
    write_file(photos_ / "dot.gif",
               std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04"
                           "\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
                           43));
    write_image(tmp_ / "full.png", 400, 400, "png");
    const std::string png = read_file(tmp_ / "full.png");
    write_file(photos_ / "cut.png", png.substr(0, png.size() / 2));

    // Small pictures are enlarged to the largest size that fits.
    auto small = render((photos_ / "small.png").string(), 100);
    ASSERT_TRUE(small.ok()) << small.error();
    EXPECT_TRUE(is_jpeg(*small));
    EXPECT_EQ(image_size(*small), std::make_pair(100, 80));
    auto tif = render((photos_ / "scan.tif").string(), 200);
    ASSERT_TRUE(tif.ok()) << tif.error();
    EXPECT_EQ(image_size(*tif), std::make_pair(100, 200));

    const std::vector<std::pair<std::string, std::string>> failures = {
        {"notes.txt", "sips: ; image: Failed to decode image: The image format could not be determined"},
        {"dot.gif", "sips: ; image: Failed to decode image: The image format is not supported"},
        {"cut.png", "sips: ; image: Failed to decode image: "},
    };
    for (const auto& [name, text] : failures) {
        SCOPED_TRACE(name);
        auto r = render((photos_ / name).string(), 100);
        ASSERT_FALSE(r.ok());
        EXPECT_THAT(r.error(), StartsWith(text));
    }
    for (const auto& n : names_in(cache())) EXPECT_THAT(n, testing::Not(testing::EndsWith(".part")));
    EXPECT_EQ(names_in(cache()).size(), 2u);
}

// The image tool reads what libvips reads here, as the system tool it
// stands in for does: scans saved by an image editor (PSD), BMP, JPEG 2000
// and PDF, the last three through loaders the app itself keeps out.
TEST_F(Previews, TheImageToolRendersEveryPictureFormatLibvipsReads) {
    counting_sips();
    struct Case {
        const char* name;
        const char* kind;  // "pdf": a page of w x h points
        int w, h;
        std::pair<int, int> expect;  // within 300 px
    };
    const std::vector<Case> cases = {{"edited scan.psd", "psd", 600, 400, {300, 200}},
                                     {"scan.bmp", "bmp", 400, 600, {200, 300}},
                                     {"scan.jp2", "jp2", 900, 450, {300, 150}},
                                     {"contact sheet.pdf", "pdf", 600, 300, {300, 150}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path photo = photos_ / c.name;
        if (std::string(c.kind) == "pdf") {
            write_pdf(photo, c.w, c.h);
        } else {
            write_image(photo, c.w, c.h, c.kind);
        }
        const size_t sips_before = sips_calls();
        auto r = render(photo.string(), 300);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(sips_calls(), sips_before + 1) << "the image tool made it";
        EXPECT_TRUE(is_jpeg(*r));
        EXPECT_EQ(image_size(*r), c.expect);
    }
    EXPECT_EQ(names_in(cache()).size(), cases.size());
}

// What the image tool leaves alone, each with its own text: a format that
// only ImageMagick's own coders read (MIFF), an ImageMagick drawing that
// would pull in another file (MVG), a text table, and what no loader knows.
TEST_F(Previews, TheImageToolRefusesWhatIsNoPictureFormat) {
    write_image(photos_ / "frame.miff", 64, 48, "miff");
    write_image(tmp_ / "secret.png", 64, 48, "png");
    write_file(photos_ / "drawing.mvg", "push graphic-context\nviewbox 0 0 64 48\nimage over 0,0 64,48 '" +
                                            (tmp_ / "secret.png").string() + "'\npop graphic-context\n");
    write_file(photos_ / "levels.csv", "1,2,3\n4,5,6\n");
    write_file(photos_ / "notes.jpg", "shot at f/8\n");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"frame.miff", "sips: not a supported image format (magickload); "},
        // Not ImageMagick's to read, whether libvips offers it to ImageMagick or not.
        {"drawing.mvg", "sips: "},
        // Known by its name alone, which is not what libvips is given.
        {"levels.csv",
         "sips: VipsForeignLoad: \"" + (photos_ / "levels.csv").string() + "\" is not a known file format; "},
        {"notes.jpg",
         "sips: VipsForeignLoad: \"" + (photos_ / "notes.jpg").string() + "\" is not a known file format; "},
    };
    for (const auto& [name, sips] : cases) {
        SCOPED_TRACE(name);
        auto r = render((photos_ / name).string(), 300);
        ASSERT_FALSE(r.ok());
        EXPECT_THAT(r.error(), StartsWith(sips));
        EXPECT_THAT(r.error(), testing::Not(HasSubstr("damaged")));
    }
    EXPECT_TRUE(names_in(cache()).empty());
}

TEST(PreviewsImageTool, ImageMagickIsNamedItsCoderByTheLeadingBytes) {
    namespace img = commands::previews::image;
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {std::string("8BPS\x00\x01\x00\x00", 8), "PSD"},
        {std::string("8BPS\x00\x02\x00\x00", 8), "PSB"},
        {std::string("8BPS\x00\x03", 6), std::nullopt},
        {"BM6\x00\x00\x00", "BMP"},
        {"SDPX", "DPX"},
        {"XPDS", "DPX"},
        {"\x80\x2a\x5f\xd7", "CIN"},
        {"gimp xcf v011", "XCF"},
        {"\x01\xda\x01\x01", "SGI"},
        {"\x59\xa6\x6a\x95", "SUN"},
        {"id=ImageMagick", std::nullopt},
        {"push graphic-context", std::nullopt},
        {"viewbox 0 0 10 10", std::nullopt},
        {"<?xml version=\"1.0\"?><image>", std::nullopt},
        {"8BP", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [head, coder] : cases) EXPECT_EQ(img::magick_coder(head), coder) << head;
}

// An embedded preview that is no picture (a few bytes of text behind a JPEG
// marker, as some cameras leave) fails its way: its text is in the errors,
// the next way is tried, and nothing that is no picture enters the cache.
TEST_F(Previews, AnEmbeddedPreviewThatIsNoPictureFailsAndTheNextWayIsTried) {
    const std::string text = std::string("\xFF\xD8\xFF", 3) + "Preview: none, see body";
    write_dng(photos_ / "frame.dng", text);

    auto r = render((photos_ / "frame.dng").string(), 400);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), StartsWith("embedded: The embedded preview cannot be decoded: "));
    EXPECT_THAT(r.error(), HasSubstr("; sips: "));
    EXPECT_THAT(r.error(), HasSubstr("; image: Failed to decode image: "));
    EXPECT_TRUE(names_in(cache()).empty());

    // An image tool that can make a picture of the raw file: its picture is
    // the preview.
    write_image(tmp_ / "from-tool.jpg", 300, 200, "jpeg");
    use_sips_stub("[ \"$#\" = 11 ] || exit 1\ncp '" + (tmp_ / "from-tool.jpg").string() + "' \"${11}\"\n");
    r = render((photos_ / "frame.dng").string(), 400);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read_file(*r), read_file(tmp_ / "from-tool.jpg"));
    EXPECT_EQ(names_in(cache()), std::vector<std::string>{r->filename().string()});
}

// An image tool that says it succeeded but wrote no picture fails its way too.
TEST_F(Previews, AnImageToolOutputThatIsNoPictureIsNotCached) {
    write_image(photos_ / "roll.jpg", 640, 480, "jpeg");
    use_sips_stub("echo 'resampled' > \"${11}\"\nexit 0\n");
    auto r = render((photos_ / "roll.jpg").string(), 320);
    ASSERT_TRUE(r.ok()) << r.error();  // the image library made it
    EXPECT_TRUE(is_jpeg(*r));
    EXPECT_EQ(image_size(*r), std::make_pair(320, 240));
    EXPECT_EQ(names_in(cache()), std::vector<std::string>{r->filename().string()});

    write_file(photos_ / "notes.jpg", "not a picture");
    r = render((photos_ / "notes.jpg").string(), 320);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), StartsWith("sips: The image tool's output is not an image; image: "));
    EXPECT_EQ(names_in(cache()).size(), 1u);
}

TEST_F(Previews, ToolsGetAbsolutePathsSoAPhotoCannotPassForAnOption) {
    const fs::path record = tmp_ / "argv.txt";
    use_sips_stub("for a in \"$@\"; do echo \"$a\"; done > '" + record.string() + "'\nexit 1\n");
    write_image(photos_ / "-ver.png", 64, 48, "png");
    const fs::path old_cwd = fs::current_path();
    fs::current_path(photos_);
    auto r = render("-ver.png", 640);
    fs::current_path(old_cwd);
    ASSERT_TRUE(r.ok()) << r.error();  // the image library renders it
    const std::vector<std::string> expected = {"-Z",
                                               "640",
                                               "-s",
                                               "format",
                                               "jpeg",
                                               "-s",
                                               "formatOptions",
                                               "80",
                                               (photos_ / "-ver.png").string(),
                                               "--out",
                                               r->string() + ".part"};
    EXPECT_EQ(lines(record), expected);
}

TEST_F(Previews, WithoutExifToolARawPhotoStillTriesTheOtherWays) {
    fs::remove(bin_ / "exiftool");
    env_.set("PATH", (tmp_ / "empty-path").string());
    write_dng(photos_ / "nopreview.NEF");
    auto r = render((photos_ / "nopreview.NEF").string(), 400);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), StartsWith("exiftool: "));
    EXPECT_THAT(r.error(), HasSubstr("; sips: "));
    EXPECT_THAT(r.error(), HasSubstr("; image: Failed to decode image: "));
    EXPECT_THAT(r.error(), testing::Not(HasSubstr("embedded: ")));
    EXPECT_TRUE(names_in(cache()).empty());
}

TEST_F(Previews, SameNameRequestsAtOnceRenderOnce) {
    counting_sips("sleep 0.4\n");
    write_image(photos_ / "a.jpg", 800, 600, "jpeg");
    auto job = [&] { return render((photos_ / "a.jpg").string(), 300); };
    auto f1 = std::async(std::launch::async, job);
    auto f2 = std::async(std::launch::async, job);
    auto r1 = f1.get();
    auto r2 = f2.get();
    ASSERT_TRUE(r1.ok() && r2.ok());
    EXPECT_EQ(*r1, *r2);
    EXPECT_EQ(sips_calls(), 1u);
    EXPECT_EQ(names_in(cache()).size(), 1u);
}

// A long decode in the app holds no other preview up. One photo's decode
// (its image tool failed) is held as it starts on the pixels, for as long as
// the test likes; a photo asked for meanwhile, whose tool fails too, is
// decoded beside it and answered while it waits. Then the held one goes on
// and is answered as well.
TEST_F(Previews, ALongDecodeInTheAppHoldsNoOtherPreviewUp) {
    const fs::path held = photos_ / "held.png";
    write_image(held, 640, 640, "png");
    write_image(photos_ / "small.jpg", 64, 48, "jpeg");
    use_sips_stub("exit 1\n");

    std::mutex mu;
    std::condition_variable cv;
    bool at_gate = false;
    bool open = false;
    std::future<util::Result<fs::path>> held_run;
    std::future<util::Result<fs::path>> small_run;
    // Opens the gate whatever the test's outcome, before the runs are waited for.
    struct Gate {
        std::function<void()> open;
        ~Gate() { open(); }
    } gate{[&] {
        {
            std::lock_guard<std::mutex> lk(mu);
            open = true;
        }
        cv.notify_all();
        pv::image::set_decode_hook(nullptr);
    }};
    pv::image::set_decode_hook([&](const std::string& name) {
        std::error_code ec;
        if (name.empty() || fs::read_symlink(name, ec) != held) return;
        std::unique_lock<std::mutex> lk(mu);
        at_gate = true;
        cv.notify_all();
        cv.wait(lk, [&] { return open; });
    });

    held_run = std::async(std::launch::async, [&] { return render(held.string(), 200); });
    {
        std::unique_lock<std::mutex> lk(mu);
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::minutes(1), [&] { return at_gate; }))
            << "the held photo was not decoded";
    }
    small_run = std::async(std::launch::async, [&] { return render((photos_ / "small.jpg").string(), 200); });
    // A bound on a hang only: the small photo is answered while the other decode waits.
    ASSERT_EQ(small_run.wait_for(std::chrono::minutes(1)), std::future_status::ready)
        << "the small photo waited for the held decode";
    auto small = small_run.get();
    ASSERT_TRUE(small.ok()) << small.error();
    EXPECT_EQ(image_size(*small), std::make_pair(200, 150));
    EXPECT_EQ(held_run.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the held decode went on";

    gate.open();
    auto big = held_run.get();
    ASSERT_TRUE(big.ok()) << big.error();
    EXPECT_EQ(image_size(*big), std::make_pair(200, 200));
}

// ---- cache upkeep ------------------------------------------------------------------

std::string prune_line(size_t stale, size_t over, uint64_t bytes) {
    return fmt::format("[INFO] [Previews] Prune complete: removed {} stale, {} over-size; cache now {} bytes", stale,
                       over, bytes);
}

TEST_F(Previews, PruneAgeBoundaryAndWorkFiles) {
    fs::create_directories(cache() / "kept-folder");
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const int64_t sec = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    const int64_t nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() % 1'000'000'000;
    struct Case {
        const char* name;
        int64_t age;  // seconds before now
        bool survives;
    };
    const std::vector<Case> cases = {
        {"a_800.jpg", pv::kMaxAgeSeconds, true},
        {"b_800.jpg", pv::kMaxAgeSeconds + 1, false},
        {"c_800.jpg", -3600, true},
        {"d_800.jpg.part", 0, false},
        {"e_800.jpg.PART", pv::kMaxAgeSeconds, true},
        {".part", 0, true},
        {"f_800.jpg", 5, true},
    };
    uint64_t kept_bytes = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const fs::path p = cache() / cases[i].name;
        write_file(p, std::string(100 + i, 'x'));
        set_mtime(p, sec - cases[i].age, nsec);
        if (cases[i].survives) kept_bytes += 100 + i;
    }
    pv::prune_preview_cache(*app_);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(cache() / c.name), c.survives) << c.name;
    EXPECT_TRUE(fs::is_directory(cache() / "kept-folder"));
    EXPECT_THAT(log_text(), HasSubstr(prune_line(2, 0, kept_bytes)));
}

TEST_F(Previews, PruneSizeCapStopsExactlyAtTheLimit) {
    fs::create_directories(cache());
    const int64_t sec =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // 31 x 10 MiB = 310 MiB; removing the oldest leaves exactly 300 MiB.
    for (int i = 0; i < 31; ++i) {
        const fs::path p = cache() / fmt::format("{:02}_800.jpg", i);
        sparse_file(p, 10 * kMiB);
        set_mtime(p, sec - 6000 + i * 60);
    }
    pv::prune_preview_cache(*app_);
    EXPECT_FALSE(fs::exists(cache() / "00_800.jpg"));
    EXPECT_TRUE(fs::exists(cache() / "01_800.jpg"));
    EXPECT_EQ(names_in(cache()).size(), 30u);
    EXPECT_THAT(log_text(), HasSubstr(prune_line(0, 1, pv::kMaxCacheBytes)));
}

TEST_F(Previews, PruneRemovesLeastRecentlyUsedFirst) {
    write_image(photos_ / "used.jpg", 200, 100, "jpeg");
    auto used = render((photos_ / "used.jpg").string(), 200);
    ASSERT_TRUE(used.ok()) << used.error();
    const int64_t sec =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    set_mtime(*used, sec - 20000);  // the oldest file of all...
    for (int i = 0; i < 31; ++i) {
        const fs::path p = cache() / fmt::format("{:02}_800.jpg", i);
        sparse_file(p, 10 * kMiB);
        set_mtime(p, sec - 6000 + i * 60);
    }
    ASSERT_TRUE(render((photos_ / "used.jpg").string(), 200).ok());  // ...until it is served again
    const uint64_t used_size = fs::file_size(*used);

    pv::prune_preview_cache(*app_);
    EXPECT_TRUE(fs::exists(*used));
    EXPECT_FALSE(fs::exists(cache() / "00_800.jpg"));
    EXPECT_FALSE(fs::exists(cache() / "01_800.jpg"));
    EXPECT_TRUE(fs::exists(cache() / "02_800.jpg"));
    EXPECT_THAT(log_text(), HasSubstr(prune_line(0, 2, 29 * 10 * kMiB + used_size)));
}

TEST_F(Previews, PruneRemovesTheLegacyCacheAndReportsAnUnusableFolder) {
    fs::create_directories(base() / "thumbnails" / "2023");
    write_file(base() / "thumbnails" / "2023" / "t.jpg", "old");
    // "previews" taken by a file: the cache folder cannot be made.
    write_file(base() / "previews", "not a folder");
    pv::prune_preview_cache(*app_);
    EXPECT_FALSE(fs::exists(base() / "thumbnails"));
    const std::string log = log_text();
    EXPECT_THAT(log, HasSubstr("[INFO] [Previews] Removed legacy cache: " + (base() / "thumbnails").string()));
    EXPECT_THAT(
        log,
        HasSubstr("[INFO] [Previews] Prune skipped: Failed to create preview cache: Not a directory (os error 20)"));
    EXPECT_THAT(log, testing::Not(HasSubstr("Prune complete")));

    auto info = pv::get_preview_cache_info(*app_);
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error(), "Failed to create preview cache: Not a directory (os error 20)");
}

TEST_F(Previews, PruneAndClearLeaveAWorkFileBeingWrittenAlone) {
    // The tool writes part of its output, then takes its time.
    const fs::path go = tmp_ / "go";
    counting_sips("for last; do :; done\nprintf partial > \"$last\"\nwhile [ ! -e '" + go.string() +
                  "' ]; do sleep 0.05; done\n");
    write_image(photos_ / "a.jpg", 640, 480, "jpeg");
    auto job = std::async(std::launch::async, [&] { return render((photos_ / "a.jpg").string(), 320); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto has_part = [&] {
        for (const auto& n : names_in(cache()))
            if (n.size() > 5 && n.substr(n.size() - 5) == ".part") return true;
        return false;
    };
    while (!has_part() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(has_part());
    pv::prune_preview_cache(*app_);
    EXPECT_TRUE(has_part());
    auto cleared = pv::clear_preview_cache(*app_);
    ASSERT_TRUE(cleared.ok());
    EXPECT_EQ(cleared->files, 0u);
    EXPECT_TRUE(has_part());
    write_file(go, "");
    auto r = job.get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(image_size(*r), std::make_pair(320, 240));
    // Neither removed nor counted: it is not a preview yet.
    EXPECT_THAT(log_text(), HasSubstr(prune_line(0, 0, 0)));
}

TEST_F(Previews, CacheInfoAndClearCountRegularFilesOnly) {
    auto empty = pv::clear_preview_cache(*app_);
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(empty->files, 0u);
    EXPECT_EQ(empty->bytes, 0u);
    EXPECT_EQ(empty->path, cache().string());
    EXPECT_TRUE(fs::is_directory(cache()));
    EXPECT_THAT(log_text(), HasSubstr("[INFO] [Previews] Cleared preview cache: 0 files, 0 bytes"));

    write_file(cache() / "a_800.jpg", std::string(10, 'a'));
    write_file(cache() / "b_800.jpg.part", std::string(20, 'b'));
    fs::create_directories(cache() / "folder");
    write_file(cache() / "folder" / "inner.jpg", std::string(40, 'c'));
    auto info = pv::get_preview_cache_info(*app_);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->files, 2u);
    EXPECT_EQ(info->bytes, 30u);
    auto cleared = pv::clear_preview_cache(*app_);
    ASSERT_TRUE(cleared.ok());
    EXPECT_EQ(cleared->files, 2u);
    EXPECT_EQ(cleared->bytes, 30u);
    EXPECT_EQ(names_in(cache()), std::vector<std::string>{"folder"});
    EXPECT_THAT(log_text(), HasSubstr("[INFO] [Previews] Cleared preview cache: 2 files, 30 bytes"));
}

// A pipe, a device or a folder given as a photo is refused before any tool
// or decoder looks at it (a pipe would never answer, /dev/zero never ends).
TEST_F(Previews, APhotoThatIsNotARegularFileIsRefusedAtOnce) {
    const fs::path fifo = photos_ / "pipe.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const fs::path zero = photos_ / "zero.dng";
    fs::create_symlink("/dev/zero", zero);
    const fs::path folder = photos_ / "folder.jpg";
    fs::create_directories(folder);
    const fs::path record = tmp_ / "sips-ran";
    use_sips_stub("touch '" + record.string() + "'\nexit 1\n");
    for (const fs::path& p : {fifo, zero, folder}) {
        const auto t0 = std::chrono::steady_clock::now();
        auto r = render(p.string(), 200);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60)) << p;
        ASSERT_FALSE(r.ok()) << p;
        EXPECT_EQ(r.error(), "Not a regular file: " + p.string());
    }
    EXPECT_FALSE(fs::exists(record)) << "no tool ran";
    EXPECT_TRUE(exiftool_calls().empty());
}

// Tools that never end are stopped at their time limit, with a text that
// says so; what the image tool could not finish is not decoded in the app
// after it (nothing could stop that decode), and a second call for the same
// preview is not held up. The limit leaves a loaded machine time to start
// the stand-ins; the bounds lie far between it and their sleep.
TEST_F(Previews, HangingToolsAreStoppedAtTheirTimeLimit) {
    env_.set("KELVRA_TOOL_TIMEOUT_MS", "3000");
    const fs::path pid_file = tmp_ / "sips.pid";
    use_sips_stub("echo $$ > '" + pid_file.string() + "'\nexec sleep 600\n");
    // ExifTool stalls on the first tag it is asked for.
    write_script(bin_ / "exiftool", "while IFS= read -r line; do\n  case \"$line\" in -PreviewImage) sleep 600;; esac\n"
                                    "  printf '%s\\n' \"$line\"\ndone | /usr/bin/exiftool \"$@\"\n");
    write_image(photos_ / "good.jpg", 320, 200, "jpeg");
    write_dng(photos_ / "frame.dng");

    const auto t0 = std::chrono::steady_clock::now();
    auto good = render((photos_ / "good.jpg").string(), 100);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
    ASSERT_FALSE(good.ok());
    EXPECT_EQ(good.error(), "sips: sips did not finish within 3 s and was stopped; "
                            "image: Not tried: the image tool ran out of time on this photo");
    EXPECT_TRUE(names_in(cache()).empty());
    const pid_t sips = [&] {
        std::ifstream in(pid_file);
        pid_t p = -1;
        in >> p;
        return p;
    }();
    ASSERT_GT(sips, 0);
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(sips) + "/cmdline") &&
                 read_file("/proc/" + std::to_string(sips) + "/cmdline").find("sleep") != std::string::npos)
        << "the stopped tool is gone";

    auto raw = render((photos_ / "frame.dng").string(), 100);
    ASSERT_FALSE(raw.ok());
    EXPECT_EQ(raw.error(), "embedded: ExifTool did not finish within 3 s and was stopped; "
                           "sips: sips did not finish within 3 s and was stopped; "
                           "image: Not tried: the image tool ran out of time on this photo");
    // The same preview again: its name lock was let go.
    const auto t1 = std::chrono::steady_clock::now();
    auto again = render((photos_ / "frame.dng").string(), 100);
    EXPECT_FALSE(again.ok());
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(60));
    commands::exiftool::end_idle_batched();

    // A tool that fails in time still leaves the image library its turn.
    use_sips_stub("exit 1\n");
    auto library = render((photos_ / "good.jpg").string(), 100);
    ASSERT_TRUE(library.ok()) << library.error();
    EXPECT_EQ(image_size(*library), std::make_pair(100, 63));
}

TEST_F(Previews, TheImageToolRunsBelowTheAppsPriority) {
    errno = 0;
    const int own = ::getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    const int want = std::min(19, own + pv::kRenderNice);
    // Field 19 of /proc/<pid>/stat is the niceness, which the app sets as
    // the tool starts: the stub looks for a while (a bound on a hang).
    const fs::path nice_file = tmp_ / "sips.nice";
    use_sips_stub(fmt::format("for i in $(seq 300); do\n  n=$(cut -d' ' -f19 /proc/$$/stat)\n"
                              "  [ \"$n\" = {} ] && break\n  sleep 0.1\ndone\necho \"$n\" > '{}'\nexit 1\n",
                              want, nice_file.string()));
    write_image(photos_ / "good.jpg", 320, 200, "jpeg");
    auto good = render((photos_ / "good.jpg").string(), 100);
    ASSERT_TRUE(good.ok()) << good.error();  // by the image library, after the tool failed
    EXPECT_EQ(std::stoi(read_file(nice_file)), want);
}

}  // namespace
