// The two DNG commands through the real kelvra-bridge: replies, log lines
// (file and standard output) and the copies of errors on standard error.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include <cstdlib>

#include "commands/dng.hpp"
#include "support/bridge.hpp"
#include "support/killed_conversion.hpp"
#include "support/raw_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// The run's log without the start-up cache pruning's lines, which land
// wherever that thread happens to run.
std::string log_text(const fs::path& home) {
    // Returns from inside the loop, so it reads one log file: the first the directory iterator
    // yields. The empty string at the end is reached only when the folder exists but has no
    // entries; a missing folder makes the iterator throw.
    for (const auto& e : fs::directory_iterator(home / "Kelvra" / "Logs")) {
        std::istringstream in(read_file(e.path()));
        std::string line, out;
        while (std::getline(in, line))
            if (line.find("] [INFO] [Previews] ") == std::string::npos) out += line + "\n";
        return out;
    }
    return {};
}

// The messages of the log's entries at `level`, in order.
std::vector<std::string> entries(const std::string& log, const std::string& level) {
    // The search key takes in the bracket that closes the field before the level, so the word INFO
    // inside a message doesn't count. "] [INFO] [Previews] x" would match and give "[Previews] x",
    // which is why log_text drops those lines before tests index into the result.
    std::vector<std::string> out;
    const std::string tag = "] [" + level + "] ";
    size_t pos = 0;
    while ((pos = log.find(tag, pos)) != std::string::npos) {
        pos += tag.size();
        // When the last line has no newline, find gives npos, the length stays huge and substr
        // cuts it at the end of the log.
        out.push_back(log.substr(pos, log.find('\n', pos) - pos));
    }
    return out;
}

// GoogleTest builds a new object for each test, so each starts with two new folders. home is
// handed to the bridge and receives its logs and notes; work holds the inputs and outputs, so a
// check on one folder isn't disturbed by files in the other.
class DngBridge : public ::testing::Test {
protected:
    TempDir home;
    TempDir work;
};

TEST_F(DngBridge, ConvertsOneFileAndLogsIt) {
    write_fixture(work / "IMG_1.dng", smooth_fixture(300, 200, 2, 2));
    // Neither "new" nor "deeper" exists yet, so the command has to make both levels; the space in
    // the file name has to survive the trip through the call and the log.
    const std::string in = (work / "IMG_1.dng").string(), out = (work / "new" / "deeper" / "IMG_1 copy.dng").string();
    Bridge b(home.path());
    auto r = b.call("convert_to_dng", {{"inputPath", in}, {"outputPath", out}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(r.value, out);
    EXPECT_GT(fs::file_size(out), 1000u);

    // Aims at the same output as the call before, so the size check further down can show whether
    // a failing run touches an existing DNG.
    auto missing = b.call("convert_to_dng", {{"inputPath", (work / "nope.cr2").string()}, {"outputPath", out}});
    ASSERT_FALSE(missing.ok);
    const std::string failure = "DNG conversion failed: Cannot open " + (work / "nope.cr2").string() +
                                ": No such file or directory (os error 2)";
    EXPECT_EQ(missing.error(), failure);
    // A failed conversion leaves the earlier DNG at that path as it was.
    EXPECT_GT(fs::file_size(out), 1000u);

    auto bad_args = b.call("convert_to_dng", {{"inputPath", in}});
    EXPECT_EQ(bad_args.error(),
              "invalid args `outputPath` for command `convert_to_dng`: command convert_to_dng missing required key "
              "outputPath");

    // A folder that can't be made fails after the first line, and nothing more is logged.
    write_file(work / "plain", "x");
    // The parent folder is itself a regular file, hence error 17 (File exists). The list test puts
    // its folder one level below a regular file and gets error 20 (Not a directory) instead.
    const std::string blocked = (work / "plain" / "x.dng").string();
    auto nodir = b.call("convert_to_dng", {{"inputPath", in}, {"outputPath", blocked}});
    EXPECT_EQ(nodir.error(), "Failed to create output directory: File exists (os error 17)");
    // The log and the captured streams are read only after the bridge has ended with code 0, so no
    // entry is still on its way.
    ASSERT_EQ(b.finish(), 0);

    const std::string log = log_text(home.path());
    const auto info = entries(log, "INFO");
    // Six entries from four calls: three for the conversion that works, two for the missing input,
    // none for the call without outputPath and one for the blocked folder. This has to stop the
    // test on failure, because the lines below index up to 5.
    ASSERT_EQ(info.size(), 6u) << log;
    EXPECT_EQ(info[5], "Converting " + in + " to DNG: " + blocked);
    EXPECT_EQ(info[0], "Converting " + in + " to DNG: " + out);
    // rfind with position 0 is a starts-with test; whatever follows "LibRaw " is left open, so the
    // log text may change there without breaking the test.
    EXPECT_EQ(info[1].rfind("Converting " + in + " to DNG with LibRaw ", 0), 0u) << info[1];
    EXPECT_EQ(info[2], "Successfully converted " + in + " to " + out);
    EXPECT_EQ(info[3], "Converting " + (work / "nope.cr2").string() + " to DNG: " + out);
    // Compares the whole list, so it also proves that the rejected arguments and the folder that
    // couldn't be made logged no error.
    EXPECT_EQ(entries(log, "ERROR"), std::vector<std::string>{failure});
    EXPECT_NE(b.stderr_text().find("[ERROR] " + failure + "\n"), std::string::npos);
    EXPECT_NE(b.stdout_text().find("[INFO] Successfully converted " + in + " to " + out), std::string::npos);
}

TEST_F(DngBridge, ConvertsAListAndGoesOnPastAFailure) {
    write_fixture(work / "a.cr2", smooth_fixture(300, 200, 2, 2, 1));
    fs::create_directory(work / "b");
    write_fixture(work / "b" / "a.nef", smooth_fixture(260, 200, 2, 2, 2));
    write_file(work / "broken.raw", "");
    // Only the last extension is replaced: photo.tar.raw becomes photo.tar.dng, not photo.dng.
    write_fixture(work / "photo.tar.raw", smooth_fixture(280, 200, 2, 2, 3));
    const std::vector<std::string> inputs = {(work / "a.cr2").string(), (work / "broken.raw").string(),
                                             (work / "b" / "a.nef").string(), (work / "photo.tar.raw").string()};
    const std::string outdir = (work / "out" / "dng").string();
    Bridge b(home.path());
    auto r = b.call("convert_multiple_to_dng", {{"inputPaths", inputs}, {"outputDir", outdir}});
    ASSERT_TRUE(r.ok) << r.error();
    // One path for each input that worked, in input order. The failed file leaves no gap, so
    // positions don't match those of the inputs, and a.dng is listed twice although one file
    // remains on disk.
    const std::vector<std::string> expected = {outdir + "/a.dng", outdir + "/a.dng", outdir + "/photo.tar.dng"};
    EXPECT_EQ(r.value, nlohmann::json(expected));
    // The second a.dng overwrote the first: it holds b/a.nef, 260 wide.
    const auto tiff = read_tiff(read_bytes(outdir + "/a.dng"));
    // Tag 256 is ImageWidth in TIFF. The two inputs named "a" were given different widths, 300 and
    // 260, so this value tells which one was written last.
    EXPECT_EQ(tiff.subifds.at(0).at(256).values.at(0), 260u);
    EXPECT_FALSE(fs::exists(outdir + "/broken.dng")) << "no half-written DNG under the final name";
    ASSERT_EQ(b.finish(), 0);

    const std::string log = log_text(home.path());
    const auto info = entries(log, "INFO");
    // Guards front, back and index 1 below, which are undefined on a list that is too short.
    ASSERT_GE(info.size(), 2u);
    EXPECT_EQ(info.front(), "Converting 4 files to DNG in " + outdir);
    EXPECT_EQ(info[1], "Converting file 1 of 4: " + inputs[0]);
    // Searched for rather than indexed, since its place depends on how many lines the earlier
    // files log.
    EXPECT_NE(std::find(info.begin(), info.end(), "Converting file 4 of 4: " + inputs[3]), info.end());
    EXPECT_EQ(info.back(), "Successfully converted 3 of 4 files to DNG");
    const std::string failure = "DNG conversion failed: Cannot read " + inputs[1] + ": the file is empty";
    // A failure during conversion is logged twice, once as it happens and once wrapped with the
    // input's name, so the text "DNG conversion failed" also appears inside the second entry. The
    // total comes last.
    const std::vector<std::string> errors = {failure, "Failed to convert " + inputs[1] + ": " + failure,
                                             "Conversion completed with 1 errors out of 4 files"};
    EXPECT_EQ(entries(log, "ERROR"), errors);
    for (const auto& e : errors) EXPECT_NE(b.stderr_text().find("[ERROR] " + e + "\n"), std::string::npos) << e;
}

// An output that can't be created fails that input only: logged once, as
// "Failed to convert", and the list goes on. A DNG in the output folder is
// its own output, which is refused and leaves it as it was.
TEST_F(DngBridge, AListGoesOnPastAnOutputThatCannotBeCreated) {
    const fs::path outdir = work / "out";
    // A folder already sits where blocked.nef's output should go, so creating that file fails with
    // error 21.
    fs::create_directories(outdir / "blocked.dng");
    write_fixture(outdir / "self.dng", smooth_fixture(300, 200, 2, 2, 1));
    const auto self_before = read_bytes(outdir / "self.dng");
    write_fixture(work / "blocked.nef", smooth_fixture(300, 200, 2, 2, 2));
    write_fixture(work / "fine.cr2", smooth_fixture(260, 200, 2, 2, 3));
    const std::vector<std::string> inputs = {(outdir / "self.dng").string(), (work / "blocked.nef").string(),
                                             (work / "fine.cr2").string()};
    Bridge b(home.path());
    auto r = b.call("convert_multiple_to_dng", {{"inputPaths", inputs}, {"outputDir", outdir.string()}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(r.value, nlohmann::json(std::vector<std::string>{(outdir / "fine.dng").string()}));
    EXPECT_TRUE(read_bytes(outdir / "self.dng") == self_before);
    // The folder in the way must also have nothing left inside it.
    EXPECT_TRUE(fs::is_empty(outdir / "blocked.dng"));
    ASSERT_EQ(b.finish(), 0);

    const std::vector<std::string> errors = {
        "Failed to convert " + inputs[0] + ": Failed to create output file: " + (outdir / "self.dng").string() +
            " is the input file itself",
        "Failed to convert " + inputs[1] + ": Failed to create output file: Is a directory (os error 21)",
        "Conversion completed with 2 errors out of 3 files"};
    EXPECT_EQ(entries(log_text(home.path()), "ERROR"), errors);
    for (const auto& e : errors) EXPECT_NE(b.stderr_text().find("[ERROR] " + e + "\n"), std::string::npos) << e;
    const auto info = entries(log_text(home.path()), "INFO");
    EXPECT_EQ(info.back(), "Successfully converted 1 of 3 files to DNG");
    // Counts the line logged when a conversion proper begins. Of three inputs only fine.cr2 gets
    // there, so the result is 1.
    EXPECT_EQ(std::count_if(info.begin(), info.end(),
                            [](const std::string& s) { return s.find(" to DNG with LibRaw ") != std::string::npos; }),
              1)
        << "the refused inputs never reach the converter";
}

TEST_F(DngBridge, StopsAtAnInputWithoutAFileName) {
    write_fixture(work / "one.dng", smooth_fixture(300, 200, 2, 2, 1));
    write_fixture(work / "two.dng", smooth_fixture(300, 200, 2, 2, 2));
    const std::string outdir = (work / "out").string();
    Bridge b(home.path());
    // The third input is the empty string, which has no file name. The whole call then fails, with
    // that empty name after the colon, yet the two DNGs made before it stay on disk.
    auto r = b.call("convert_multiple_to_dng",
                    {{"inputPaths", {(work / "one.dng").string(), (work / "two.dng").string(), "", "x.dng"}},
                     {"outputDir", outdir}});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error(), "Invalid input filename: ");
    EXPECT_TRUE(fs::exists(outdir + "/one.dng"));
    EXPECT_TRUE(fs::exists(outdir + "/two.dng"));

    // An empty list is a success: the reply is an empty array, the output folder is still made,
    // and the log gets the "0 of 0" summary looked for below.
    auto empty = b.call("convert_multiple_to_dng", {{"inputPaths", nlohmann::json::array()},
                                                    {"outputDir", (work / "empty" / "list").string()}});
    ASSERT_TRUE(empty.ok) << empty.error();
    EXPECT_EQ(empty.value, nlohmann::json::array());
    EXPECT_TRUE(fs::is_directory(work / "empty" / "list"));

    write_file(work / "file", "x");
    auto nodir = b.call("convert_multiple_to_dng",
                        {{"inputPaths", {(work / "one.dng").string()}}, {"outputDir", (work / "file" / "sub").string()}});
    EXPECT_EQ(nodir.error(), "Failed to create output directory: Not a directory (os error 20)");
    ASSERT_EQ(b.finish(), 0);

    const auto info = entries(log_text(home.path()), "INFO");
    EXPECT_EQ(std::count(info.begin(), info.end(), "Converting 4 files to DNG in " + outdir), 1);
    EXPECT_EQ(std::count_if(info.begin(), info.end(),
                            [](const std::string& s) { return s.rfind("Successfully converted 2 of 4", 0) == 0; }),
              0)
        << "no summary after an invalid name";
    EXPECT_NE(std::find(info.begin(), info.end(), "Successfully converted 0 of 0 files to DNG"), info.end());
    // Matches on a path prefix, so no other path used in this test may begin with work/file, or
    // its log lines would be counted too.
    EXPECT_EQ(std::count_if(info.begin(), info.end(),
                            [&](const std::string& s) { return s.find((work / "file").string()) != std::string::npos; }),
              0)
        << "nothing is logged when the folder can't be made";
}

// Lists names with a leading dot, the form the work files take. The iterator itself leaves out "."
// and "..", so an empty result means that no such file remains.
std::vector<std::string> hidden_in(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().front() == '.') found.push_back(e.path().filename().string());
    return found;
}

// Waits, within a bound that only a hang reaches, until `done` holds.
template <class F>
bool eventually(F&& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The condition is tested before the deadline, so one that already holds returns at once
    // without sleeping.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A conversion stopped outright (kill -9) leaves its work file, whatever
// folder it wrote into; the app's next start removes it, and so does any
// later conversion, through the note kept in the app's data folder.
TEST_F(DngBridge, WorkFilesOfAKilledConversionGoAtTheNextStartAndConversion) {
    write_fixture(work / "in.dng", smooth_fixture(300, 200, 2, 2));
    const fs::path notes = home / ".local" / "share" / "com.kelvra.helper" / "dng-work";
    fs::create_directories(work / "roll");
    convert_and_get_killed(work / "in.dng", work / "roll" / "in.dng", notes);
    // Proves that the killed run left something behind; without it the wait for an empty list
    // below could pass with nothing ever removed.
    ASSERT_EQ(hidden_in(work / "roll").size(), 1u);

    Bridge b(home.path());
    // Polled, because the clean-up at start may still be running once the bridge object exists.
    EXPECT_TRUE(eventually([&] { return hidden_in(work / "roll").empty(); })) << "removed at start";
    EXPECT_TRUE(eventually([&] { return fs::is_empty(notes); }));

    // Left by a writer that is gone (no process has this id), noted.
    fs::create_directories(work / "scans");
    // The work file and its note share the part "999999999.00c0ffee", while the note's content is
    // the path of the final output, frame.tif, not that of the work file.
    write_file(work / "scans" / ".frame.tif.999999999.00c0ffee.tmp", std::string(1000, 'x'));
    write_file(notes / ".work.999999999.00c0ffee.tmp", (work / "scans" / "frame.tif").string());
    // Writes to a different folder than scans, so the leftover there can be found only through the
    // note. The checks after the reply don't poll: the removal must be done by the time the call
    // returns.
    auto r = b.call("convert_to_dng", {{"inputPath", (work / "in.dng").string()},
                                       {"outputPath", (work / "elsewhere" / "out.dng").string()}});
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_TRUE(hidden_in(work / "scans").empty()) << "removed by the conversion";
    EXPECT_TRUE(fs::is_empty(notes)) << "and no note left by the conversion itself";
    ASSERT_EQ(b.finish(), 0);
}

// Calls the implementation directly instead of through the bridge, because the test has to damage
// the log object itself before handing it over.
TEST(DngPoisonedLog, ConversionGoesOnWithoutItsLogLines) {
    TempDir home, work;
    const char* old_home = std::getenv("HOME");
    // Copied before setenv runs, since changing the variable may invalidate the pointer that
    // getenv returned.
    const std::string saved = old_home ? old_home : "";
    setenv("HOME", home.path().c_str(), 1);
    auto logger = commands::debug::DebugLogger::create();
    // HOME is put back before the assertion below, which would otherwise leave the test early with
    // the variable still changed.
    if (old_home) setenv("HOME", saved.c_str(), 1);
    ASSERT_TRUE(logger.ok()) << logger.error();
    commands::debug::SharedLog log(std::move(*logger));
    try {
        // The guard is still held when the exception is thrown, so it is destroyed during
        // unwinding, and that marks the log as poisoned.
        auto g = log.lock();
        throw std::runtime_error("a task failed while holding the log");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(log.poisoned());
    write_fixture(work / "a.dng", smooth_fixture(300, 200, 2, 2));
    const std::string before = log_text(home.path());
    // One good input and one that doesn't exist, so both the success and the failure path run
    // against the poisoned log. The call still succeeds and returns just a.dng.
    auto r = commands::dng::convert_multiple_to_dng_impl({(work / "a.dng").string(), (work / "gone.dng").string()},
                                                         (work / "out").string(), &log);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, std::vector<std::string>{(work / "out" / "a.dng").string()});
    // The log file must be the same text as before the call: neither progress lines nor the error
    // for gone.dng were added.
    EXPECT_EQ(log_text(home.path()), before);
}

}  // namespace
