/*
 * Checks the path from a JSON photo record to the tags inside image files. The first tests compare
 * the ExifTool arguments built from a record, the refusals of malformed records and the lists that
 * clear old tags, without running ExifTool. The rest share a fixture that makes small images in a
 * temporary folder, sends them through the write or clear command and reads the result back in a
 * separate ExifTool run. Tests of failures compare file bytes before and after. Several tests
 * change HOME, PATH, the current directory, the time limit variable or the command hook, which
 * belong to the process, so tests cannot run side by side in one process.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "commands/debug.hpp"
#include "commands/exiftool.hpp"
#include "commands/exiftool_batch.hpp"
#include "commands/metadata.hpp"
#include "models/metadata.hpp"
#include "support/file_flags.hpp"
#include "support/records.hpp"
#include "support/slow_photo.hpp"
#include "support/temp_dir.hpp"
#include "support/tools.hpp"
#include "util/json_reader.hpp"
#include "util/process.hpp"

namespace {

using models::metadata::PhotoMetadata;
using testing_support::read_file;
using testing_support::parse_tags;
using testing_support::TempDir;
using testing_support::write_file;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

// Reads a record that the caller expects to be accepted. A refusal is thrown, and gtest reports an
// exception as a failed test, so a mistyped record in a table cannot pass as an empty one. Tests
// of refusals call from_value themselves.
PhotoMetadata md(const nlohmann::json& j) {
    auto r = util::json::from_value<PhotoMetadata>(j);
    if (!r) throw std::runtime_error(r.error());
    return *r;
}

// The tags of a file as ExifTool reports them.
std::map<std::string, std::string> read_tags(const fs::path& file) {
    // -G1 puts the specific group before each tag, as in IFD0:Make, and -a keeps tags of the same
    // name that ExifTool would otherwise hide. Without them an EXIF and an XMP copy of one value
    // could not be told apart.
    auto r = util::process::run({"exiftool", "-G1", "-s", "-a", file.string()});
    // The first test covers a run that gave no result, the second one that ended with a failure
    // status. Throwing keeps an unreadable photo from looking like a photo without tags.
    if (!r || !r->success()) throw std::runtime_error("exiftool read failed");
    return parse_tags(r->out);
}

// The tags of several files (absolute paths) from one ExifTool run, in their
// order: each file's lines follow a "========" line of its own.
std::vector<std::map<std::string, std::string>> read_tags_of(const std::vector<fs::path>& files) {
    // files.front() below needs at least one entry.
    if (files.empty()) return {};
    // The paths go to ExifTool in an argument file, one per line, which keeps a long list off the
    // command line. The file lies beside the first photo and is removed again before the first
    // throw. A path with a line break in it would be taken for two.
    const fs::path list = fs::path(files.front()).parent_path() / "files-to-read.txt";
    std::string names;
    for (const auto& f : files) names += f.string() + "\n";
    write_file(list, names);
    auto r = util::process::run({"exiftool", "-G1", "-s", "-a", "-@", list.string()});
    fs::remove(list);
    // Just a run without a result stops here. The exit status is not looked at: the count of
    // sections below decides whether the files were read.
    if (!r) throw std::runtime_error("exiftool read failed: " + r.error());
    std::vector<std::string> sections;
    std::istringstream in(r->out);
    for (std::string line; std::getline(in, line);) {
        // ExifTool prints the "========" line when it is given more than one file, so with a
        // single file the first line of output opens the one section. Three files give three
        // headers and three sections. The header stays in the section's text and goes through
        // parse_tags with the rest.
        if (line.rfind("======== ", 0) == 0 || (files.size() == 1 && sections.empty())) sections.emplace_back();
        if (!sections.empty()) sections.back() += line + "\n";
    }
    // Sections are matched to files by position. A file that ExifTool skipped would give its place
    // to the next one's tags, so a differing count ends here instead.
    if (sections.size() != files.size())
        throw std::runtime_error("exiftool read " + std::to_string(sections.size()) + " of " +
                                 std::to_string(files.size()) + " files: " + r->err);
    std::vector<std::map<std::string, std::string>> out;
    for (const auto& text : sections) out.push_back(parse_tags(text));
    return out;
}

// fmt_name("roll", 3) gives "roll-3.jpg".
std::string fmt_name(const char* stem, int i) { return std::string(stem) + "-" + std::to_string(i) + ".jpg"; }

// A failed ASSERT returns from this helper and not from its caller, so the failure is recorded and
// the caller goes on with its next line. When SetUp is the caller, gtest then leaves out the test
// body. The macros also need the function to return void.
void run_ok(const Strings& argv) {
    auto r = util::process::run(argv);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r->success()) << r->err;
}

// ---- the argument mapping ---------------------------------------------------------

TEST(PhotoMetadataArgs, TableOfRecords) {
    // The three arguments that come first whatever the record holds; a row with an empty
    // after_software expects just these.
    const std::string sw = "-Software=Kelvra v1.0", esw = "-EXIF:Software=Kelvra v1.0",
                      ct = "-XMP:CreatorTool=Kelvra v1.0";
    struct Case {
        const char* name;
        // The rows write it as nested braces. nlohmann makes an object of them because each inner
        // pair starts with a string, and a nullptr becomes a JSON null.
        nlohmann::json record;
        // The film rows follow three rules. The source joins manufacturer and name with a space,
        // even before an empty name ("Kodak "), and needs a manufacturer. The keyword is the label
        // when there is one, else the stock type, and an empty label gives no keyword. A label
        // without a stock type gives neither keyword nor StockType.
        Strings after_software;  // what follows the three fixed arguments
    };
    // An absent or null field gives no argument, while an empty string gives "-Make=", which has
    // ExifTool delete the tag. The model gets the make in front unless it already begins with it,
    // compared trimmed and without regard to case: "Canon" and "AE-1" give "Canon AE-1", "canon"
    // and "  CANON AE-1" leave the model as it came. Trimming and folding serve the comparison
    // alone; the values sent keep their spaces and case.
    const std::vector<Case> cases = {
        {"all absent", nlohmann::json::object(), {}},
        {"nulls are absent", {{"camera_make", nullptr}, {"film_iso", nullptr}}, {}},
        {"empty make deletes and keeps the model", {{"camera_make", ""}, {"camera_model", "AE-1"}},
         {"-Make=", "-EXIF:Make=", "-Model=AE-1", "-EXIF:Model=AE-1"}},
        {"make prefixed", {{"camera_make", "Canon"}, {"camera_model", "AE-1"}},
         {"-Make=Canon", "-EXIF:Make=Canon", "-Model=Canon AE-1", "-EXIF:Model=Canon AE-1"}},
        {"model already has the make", {{"camera_make", "Canon"}, {"camera_model", "Canon AE-1"}},
         {"-Make=Canon", "-EXIF:Make=Canon", "-Model=Canon AE-1", "-EXIF:Model=Canon AE-1"}},
        {"trim and case fold, model kept as received", {{"camera_make", "canon"}, {"camera_model", "  CANON AE-1"}},
         {"-Make=canon", "-EXIF:Make=canon", "-Model=  CANON AE-1", "-EXIF:Model=  CANON AE-1"}},
        {"prefix test, not a word test", {{"camera_make", "Nikon"}, {"camera_model", "Nikonos V"}},
         {"-Make=Nikon", "-EXIF:Make=Nikon", "-Model=Nikonos V", "-EXIF:Model=Nikonos V"}},
        {"unicode case folding", {{"camera_make", "\u00c9CLAIR"}, {"camera_model", "\u00e9clair NPR"}},
         {"-Make=\u00c9CLAIR", "-EXIF:Make=\u00c9CLAIR", "-Model=\u00e9clair NPR", "-EXIF:Model=\u00e9clair NPR"}},
        {"unicode white space trimmed", {{"camera_make", "\u3000Leica"}, {"camera_model", "leica M6\u00a0"}},
         {"-Make=\u3000Leica", "-EXIF:Make=\u3000Leica", "-Model=leica M6\u00a0", "-EXIF:Model=leica M6\u00a0"}},
        {"model without make", {{"camera_model", "AE-1"}}, {"-Model=AE-1", "-EXIF:Model=AE-1"}},
        {"make without model", {{"camera_make", "Canon"}}, {"-Make=Canon", "-EXIF:Make=Canon"}},
        {"film source with name", {{"film_manufacturer", "Kodak"}, {"film_name", "Portra 400"}},
         {"-IPTC:Source=Kodak Portra 400", "-XMP:Source=Kodak Portra 400", "-XMP-kelvra:FilmManufacturer=Kodak",
          "-XMP-kelvra:FilmName=Portra 400"}},
        {"film source with empty name", {{"film_manufacturer", "Kodak"}, {"film_name", ""}},
         {"-IPTC:Source=Kodak ", "-XMP:Source=Kodak ", "-XMP-kelvra:FilmManufacturer=Kodak", "-XMP-kelvra:FilmName="}},
        {"film name alone gives no source", {{"film_name", "Portra 400"}}, {"-XMP-kelvra:FilmName=Portra 400"}},
        // The format goes into the app's own group only, as received: IPTC
        // and XMP have no tag for it.
        {"format as received", {{"film_format", "medium_format"}}, {"-XMP-kelvra:FilmFormat=medium_format"}},
        {"format with doubled and trailing underscores", {{"film_format", "medium__format_"}},
         {"-XMP-kelvra:FilmFormat=medium__format_"}},
        {"format digits", {{"film_format", "35mm"}}, {"-XMP-kelvra:FilmFormat=35mm"}},
        {"format of only separators", {{"film_format", " _ "}}, {"-XMP-kelvra:FilmFormat= _ "}},
        {"iso", {{"film_iso", "400"}}, {"-ISO=400", "-EXIF:ISO=400", "-XMP-kelvra:ISO=400"}},
        // The keyword is taken out and added, so the photo's own keywords
        // stay and it is there once.
        {"stock type without label", {{"film_stock_type", "C-41"}},
         {"-IPTC:Keywords-=C-41", "-IPTC:Keywords+=C-41", "-XMP-kelvra:StockType=C-41"}},
        {"an empty keyword adds nothing", {{"film_stock_type", "C-41"}, {"film_stock_type_label", ""}},
         {"-XMP-kelvra:StockType=C-41"}},
        {"stock type with label and film details",
         {{"film_stock_type", "C-41"},
          {"film_stock_type_label", "Colour Negative (C-41)"},
          {"film_manufacturer", "Kodak"},
          {"film_name", "Gold"},
          {"film_format", "medium_format"},
          {"film_iso", "200"}},
         {"-IPTC:Source=Kodak Gold", "-XMP:Source=Kodak Gold", "-ISO=200", "-EXIF:ISO=200",
          "-IPTC:Keywords-=Colour Negative (C-41)",
          "-IPTC:Keywords+=Colour Negative (C-41)", "-XMP-kelvra:StockType=C-41", "-XMP-kelvra:FilmManufacturer=Kodak", "-XMP-kelvra:FilmName=Gold",
          "-XMP-kelvra:FilmFormat=medium_format", "-XMP-kelvra:ISO=200"}},
        {"a film without stock type still has its custom group, without StockType",
         {{"film_stock_type_label", "Colour"}, {"film_manufacturer", "Kodak"}, {"film_iso", "200"}},
         {"-IPTC:Source=Kodak", "-XMP:Source=Kodak", "-ISO=200", "-EXIF:ISO=200", "-XMP-kelvra:FilmManufacturer=Kodak",
          "-XMP-kelvra:ISO=200"}},
        {"values are never trimmed", {{"lens_name", "Summicron "}},
         {"-LensModel=Summicron ", "-EXIF:LensModel=Summicron ", "-XMP:Lens=Summicron "}},
        {"dates", {{"date_time_original", "2024:01:31 14:25:01"}},
         {"-DateTimeOriginal=2024:01:31 14:25:01", "-EXIF:DateTimeOriginal=2024:01:31 14:25:01",
          "-CreateDate=2024:01:31 14:25:01", "-ModifyDate=2024:01:31 14:25:01",
          "-DateTimeDigitized=2024:01:31 14:25:01", "-XMP:DateTimeOriginal=2024:01:31 14:25:01",
          "-XMP:CreateDate=2024:01:31 14:25:01", "-XMP:ModifyDate=2024:01:31 14:25:01"}},
        {"a value that looks like an option stays a value", {{"lens_name", "-ver"}},
         {"-LensModel=-ver", "-EXIF:LensModel=-ver", "-XMP:Lens=-ver"}},
    };
    for (const auto& c : cases) {
        // Built anew for each row: the three fixed arguments, then the row's own.
        Strings want = {sw, esw, ct};
        want.insert(want.end(), c.after_software.begin(), c.after_software.end());
        // Comparing whole lists also catches an extra argument and a changed order. A search for
        // the expected ones would miss both.
        EXPECT_EQ(md(c.record).to_exiftool_args(), want) << c.name;
    }
}

// Each field gets "v_" and its own name as value, so an argument filled from the wrong field names
// the culprit in the failure text. The 56 arguments are 34 at the head, 8 dates and 14 at the
// tail. The dates are left out of the comparisons here; the "dates" row of the table above spells
// them out.
TEST(PhotoMetadataArgs, EveryFieldPresentGives56InOrder) {
    nlohmann::json all = nlohmann::json::object();
    for (const char* k : {"camera_make", "camera_model", "camera_serial", "lens_name", "lens_manufacturer",
                          "lens_serial", "focal_length", "focal_length_35mm", "max_aperture", "film_manufacturer",
                          "film_name", "film_format", "film_iso", "film_stock_type", "film_stock_type_label",
                          "date_time_original", "shutter_speed", "aperture_value", "exposure_compensation",
                          "metering_mode", "exposure_mode", "white_balance", "flash_mode"})
        all[k] = std::string("v_") + k;
    const auto args = md(all).to_exiftool_args();
    // Must be an ASSERT: the slices below reach 14 entries back from the end and 34 from the
    // start, which would run outside a shorter list.
    ASSERT_EQ(args.size(), 56u);
    const Strings want_tail = {"-ShutterSpeed=v_shutter_speed",
                               "-EXIF:ExposureTime=v_shutter_speed",
                               "-ApertureValue=v_aperture_value",
                               "-EXIF:FNumber=v_aperture_value",
                               "-ExposureCompensation=v_exposure_compensation",
                               "-EXIF:ExposureCompensation=v_exposure_compensation",
                               "-MeteringMode=v_metering_mode",
                               "-EXIF:MeteringMode=v_metering_mode",
                               "-ExposureMode=v_exposure_mode",
                               "-EXIF:ExposureMode=v_exposure_mode",
                               "-WhiteBalance=v_white_balance",
                               "-EXIF:WhiteBalance=v_white_balance",
                               "-Flash=v_flash_mode",
                               "-EXIF:Flash=v_flash_mode"};
    EXPECT_EQ(Strings(args.end() - 14, args.end()), want_tail);
    // The model carries the make here too, since "v_camera_model" does not begin with
    // "v_camera_make". The keyword is the label's value and StockType the stock type's, so this
    // also checks that the two are not swapped.
    const Strings want_head = {"-Software=Kelvra v1.0",
                               "-EXIF:Software=Kelvra v1.0",
                               "-XMP:CreatorTool=Kelvra v1.0",
                               "-Make=v_camera_make",
                               "-EXIF:Make=v_camera_make",
                               "-Model=v_camera_make v_camera_model",
                               "-EXIF:Model=v_camera_make v_camera_model",
                               "-EXIF:SerialNumber=v_camera_serial",
                               "-LensModel=v_lens_name",
                               "-EXIF:LensModel=v_lens_name",
                               "-XMP:Lens=v_lens_name",
                               "-LensManufacturer=v_lens_manufacturer",
                               "-EXIF:LensManufacturer=v_lens_manufacturer",
                               "-XMP:LensManufacturer=v_lens_manufacturer",
                               "-LensMake=v_lens_manufacturer",
                               "-EXIF:LensMake=v_lens_manufacturer",
                               "-XMP:LensMake=v_lens_manufacturer",
                               "-LensSerialNumber=v_lens_serial",
                               "-EXIF:LensSerialNumber=v_lens_serial",
                               "-FocalLength=v_focal_length",
                               "-FocalLengthIn35mmFormat=v_focal_length_35mm",
                               "-EXIF:FocalLengthIn35mmFormat=v_focal_length_35mm",
                               "-MaxApertureValue=v_max_aperture",
                               "-IPTC:Source=v_film_manufacturer v_film_name",
                               "-XMP:Source=v_film_manufacturer v_film_name",
                               "-ISO=v_film_iso",
                               "-EXIF:ISO=v_film_iso",
                               "-IPTC:Keywords-=v_film_stock_type_label",
                               "-IPTC:Keywords+=v_film_stock_type_label",
                               "-XMP-kelvra:StockType=v_film_stock_type",
                               "-XMP-kelvra:FilmManufacturer=v_film_manufacturer",
                               "-XMP-kelvra:FilmName=v_film_name",
                               "-XMP-kelvra:FilmFormat=v_film_format",
                               "-XMP-kelvra:ISO=v_film_iso"};
    EXPECT_EQ(Strings(args.begin(), args.begin() + 34), want_head);
}

TEST(PhotoMetadataRead, RefusalsAndAcceptedForms) {
    struct Case {
        nlohmann::json value;
        // The exact error text when the value must be refused.
        const char* error;  // nullptr: accepted
    };
    // The array form: every field by position, the last one the flash.
    const size_t n = testing_support::field_names<PhotoMetadata>().size();
    // The arrays below are filled by position, so their last slot means the flash just as long as
    // flash_mode is the last field. A field added after it fails here first, with a clear cause.
    ASSERT_EQ(testing_support::field_names<PhotoMetadata>().back(), "flash_mode");
    // Three arrays around the right length n: short_one has n - 1 entries, whole has n and
    // long_one n + 1. This tries both neighbours of the accepted length.
    nlohmann::json short_one = nlohmann::json::array(), whole, long_one;
    // The condition i + 1 < n stops one short of n: with three fields it would run for 0 and 1. An
    // n of zero adds nothing, where i < n - 1 would wrap around.
    for (size_t i = 0; i + 1 < n; ++i) short_one.push_back(nullptr);
    whole = short_one;
    whole.push_back("flash");
    long_one = whole;
    long_one.push_back(nullptr);
    // The rows keep bare pointers into too_short and too_long, so both strings must outlive the
    // table and stay unchanged.
    const std::string too_short = "invalid length " + std::to_string(n - 1) + ", expected struct PhotoMetadata with " +
                                  std::to_string(n) + " elements";
    const std::string too_long = "invalid length " + std::to_string(n + 1) + ", expected fewer elements in array";
    // The object with both spellings of the film speed is accepted. The number 400 is refused
    // where the string "400" is taken: values are not converted between types.
    const std::vector<Case> cases = {
        {short_one, too_short.c_str()},
        {long_one, too_long.c_str()},
        {whole, nullptr},
        {{{"filmIso", "400"}, {"film_iso", "400"}}, nullptr},
        {{{"film_iso", 400}}, "invalid type: integer `400`, expected a string"},
        {"x", "invalid type: string \"x\", expected struct PhotoMetadata"},
        {5, "invalid type: integer `5`, expected struct PhotoMetadata"},
    };
    for (const auto& c : cases) {
        auto r = util::json::from_value<PhotoMetadata>(c.value);
        if (c.error) {
            // An ASSERT, because the error text on the next line exists just for a refused value.
            ASSERT_FALSE(r.ok()) << c.value.dump();
            EXPECT_EQ(r.error(), c.error);
        } else {
            EXPECT_TRUE(r.ok()) << r.error();
        }
    }
    // A string in the last slot of the array form has to arrive in the last field.
    EXPECT_EQ(md(whole).flash_mode, "flash");
    // When both spellings are present, the value under film_iso is the one kept, here 400 and not
    // 1. In the JSON object filmIso comes first, as its keys are sorted and "I" sorts before "_".
    EXPECT_EQ(md({{"filmIso", "1"}, {"film_iso", "400"}}).film_iso, "400");
}

// Some("") and None must stay distinct in this text: the first is an order to delete the tag, the
// second leaves the field out of the arguments.
TEST(PhotoMetadataRead, DebugTextTellsPresentFromAbsent) {
    const auto t = md({{"camera_make", "Can\"on\n"}, {"film_iso", ""}}).debug_text();
    // rfind with position 0 can match at the very start alone, so a result of 0 means "begins
    // with". The tests below check error prefixes in the same way.
    EXPECT_EQ(t.rfind("PhotoMetadata { camera_make: Some(\"Can\\\"on\\n\"), camera_model: None, ", 0), 0u) << t;
    EXPECT_NE(t.find("film_iso: Some(\"\"), "), std::string::npos) << t;
    EXPECT_NE(t.find("flash_mode: None }"), std::string::npos) << t;
    EXPECT_EQ(models::metadata::debug_list({"-A=1", "-B=\"x\\"}), "[\"-A=1\", \"-B=\\\"x\\\\\"]");
}

// ---- clearing lists ---------------------------------------------------------------------

TEST(ClearingArgs, OtherFilesAndRawFiles) {
    // The argument says whether the photo is raw: false asks for the list for other files, true
    // for the one for raw files.
    const Strings other = commands::metadata::clearing_args(false);
    const Strings raw = commands::metadata::clearing_args(true);
    ASSERT_EQ(other.size(), 104u);
    ASSERT_EQ(raw.size(), 80u);
    // The raw list has no entry for make, model, unique camera model, camera serial number, lens
    // manufacturer, colour space or the colour calibration tags. A raw file so keeps what
    // identifies its camera and what a converter needs for its colours.
    const Strings raw_want = {
        "-Software=", "-EXIF:Software=", "-XMP:CreatorTool=", "-LensModel=", "-EXIF:LensModel=", "-XMP:Lens=",
        "-LensMake=", "-EXIF:LensMake=", "-XMP:LensMake=", "-LensInfo=", "-EXIF:LensInfo=", "-DNGLensInfo=",
        "-EXIF:DNGLensInfo=", "-LensSerialNumber=", "-EXIF:LensSerialNumber=", "-FocalLength=", "-EXIF:FocalLength=",
        "-FocalLengthIn35mmFormat=", "-EXIF:FocalLengthIn35mmFormat=", "-MaxApertureValue=",
        "-EXIF:MaxApertureValue=", "-ExposureTime=", "-EXIF:ExposureTime=", "-ShutterSpeedValue=",
        "-EXIF:ShutterSpeedValue=", "-FNumber=", "-EXIF:FNumber=", "-ApertureValue=", "-EXIF:ApertureValue=",
        "-ExposureProgram=", "-EXIF:ExposureProgram=", "-ExposureMode=", "-EXIF:ExposureMode=",
        "-ExposureCompensation=", "-EXIF:ExposureCompensation=", "-BrightnessValue=", "-EXIF:BrightnessValue=",
        "-LightValue=", "-ISO=", "-EXIF:ISO=", "-SensitivityType=", "-EXIF:SensitivityType=",
        "-RecommendedExposureIndex=", "-EXIF:RecommendedExposureIndex=", "-WhiteBalance=", "-EXIF:WhiteBalance=",
        "-LightSource=", "-EXIF:LightSource=", "-MeteringMode=", "-EXIF:MeteringMode=", "-Flash=", "-EXIF:Flash=",
        "-SceneCaptureType=", "-EXIF:SceneCaptureType=", "-OffsetTime=", "-EXIF:OffsetTime=", "-OffsetTimeOriginal=",
        "-EXIF:OffsetTimeOriginal=", "-OffsetTimeDigitized=", "-EXIF:OffsetTimeDigitized=", "-SubSecCreateDate=",
        "-EXIF:SubSecCreateDate=", "-SubSecDateTimeOriginal=", "-EXIF:SubSecDateTimeOriginal=", "-SubSecModifyDate=",
        "-EXIF:SubSecModifyDate=", "-MetadataDate=", "-XMP:MetadataDate=", "-XMP-kelvra:all=", "-XMP:CreateDate=",
        "-XMP:DateTimeOriginal=", "-XMP:ModifyDate=", "-CreateDate=", "-EXIF:CreateDate=", "-DateTimeOriginal=",
        "-EXIF:DateTimeOriginal=", "-DateTimeDigitized=", "-EXIF:DateTimeDigitized=", "-ModifyDate=",
        "-EXIF:ModifyDate="};
    EXPECT_EQ(raw, raw_want);
    // Make, Model and UniqueCameraModel stand here and not in the raw list, which goes straight
    // from the creator tool to the lens.
    const Strings other_head = {"-Software=", "-EXIF:Software=", "-XMP:CreatorTool=", "-Make=", "-EXIF:Make=",
                                "-Model=", "-EXIF:Model=", "-UniqueCameraModel=", "-EXIF:UniqueCameraModel=",
                                "-LensModel=", "-EXIF:LensModel=", "-XMP:Lens=", "-LensManufacturer=",
                                "-EXIF:LensManufacturer=", "-XMP:LensManufacturer=", "-LensMake="};
    EXPECT_EQ(Strings(other.begin(), other.begin() + 16), other_head);
    // -EXIF:ModifyDate= stands in this tail twice, as its third entry and as the last but one.
    // These are the two that the count at the end of the test expects.
    const Strings other_tail = {"-SubSecModifyDate=", "-EXIF:SubSecModifyDate=", "-EXIF:ModifyDate=",
                                "-MetadataDate=", "-XMP:MetadataDate=", "-XMP-kelvra:all=", "-CreateDate=", "-EXIF:CreateDate=",
                                "-XMP:CreateDate=", "-DateTimeOriginal=", "-EXIF:DateTimeOriginal=",
                                "-XMP:DateTimeOriginal=", "-DateTimeDigitized=", "-EXIF:DateTimeDigitized=",
                                "-ModifyDate=", "-EXIF:ModifyDate=", "-XMP:ModifyDate="};
    EXPECT_EQ(Strings(other.end() - 17, other.end()), other_tail);
    // The colour calibration and serial rows sit between the light source and metering rows.
    const Strings colour = {"-LightSource=", "-EXIF:LightSource=", "-CalibrationIlluminant1=",
                            "-EXIF:CalibrationIlluminant1=", "-CalibrationIlluminant2=", "-EXIF:CalibrationIlluminant2=",
                            "-ColorSpace=", "-EXIF:ColorSpace=", "-ColorMatrix1=", "-EXIF:ColorMatrix1=",
                            "-ColorMatrix2=", "-EXIF:ColorMatrix2=", "-AsShotNeutral=", "-EXIF:AsShotNeutral=",
                            "-MeteringMode=", "-EXIF:MeteringMode=", "-Flash=", "-EXIF:Flash=", "-SceneCaptureType=",
                            "-EXIF:SceneCaptureType=", "-SerialNumber=", "-EXIF:SerialNumber=", "-OffsetTime="};
    auto at = std::find(other.begin(), other.end(), "-LightSource=");
    // Moving the end iterator forward would be undefined, so a missing row has to stop the test
    // here.
    ASSERT_NE(at, other.end());
    // The slice takes 23 entries starting from the first light source entry, so the order of the
    // rows is checked and not just their presence.
    EXPECT_EQ(Strings(at, at + static_cast<long>(colour.size())), colour);
    EXPECT_EQ(std::count(other.begin(), other.end(), "-EXIF:ModifyDate="), 2);
}

TEST(ClearingArgs, WholeListForAnEmptyRecord) {
    // The 109 arguments are one -overwrite_original, 104 that clear, the 3 software ones of an
    // empty record and the path. Index 105 is therefore the first argument of the record. It has
    // to follow the clearing ones, since a "-Software=" after it would take the value away again.
    const auto args = commands::metadata::write_args(false, md(nlohmann::json::object()).to_exiftool_args(), "/p/a.jpg");
    ASSERT_EQ(args.size(), 109u);
    EXPECT_EQ(args.front(), "-overwrite_original");
    EXPECT_EQ(args[105], "-Software=Kelvra v1.0");
    EXPECT_EQ(args.back(), "/p/a.jpg");
    // Without any record arguments a raw file gets 1 + 80 + 1 = 82.
    EXPECT_EQ(commands::metadata::write_args(true, {}, "/p/a.dng").size(), 82u);
}

TEST(RawTest, Extensions) {
    // The last extension decides, whatever its case: a.jpg.NEF is raw and a.dng.jpg is not. A name
    // that is just ".dng" has no extension by the rules of std::filesystem, and "a." has an
    // extension of a lone dot.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"/p/a.CR2", true},  {"/p/a.dng", true},  {"/p/a.Data", true}, {"/p/a.3fr", true},
        {"/p/a.tif", false}, {"/p/a", false},     {"/p/a.", false},    {"/p/.dng", false},
        {"/p/a.dng.jpg", false}, {"/p/a.jpg.NEF", true},
        {"/p/a.\u212a25", true},  // KELVIN SIGN lower-cases to k
    };
    for (const auto& [p, raw] : cases) EXPECT_EQ(commands::metadata::is_raw_file(p), raw) << p;
}

TEST(ResolvePhotoPath, AbsoluteCanonicalAndMissing) {
    TempDir dir;
    // The temporary folder may itself be reached through a symbolic link. The expected paths are
    // built from its real name, because the function under test resolves links too.
    const fs::path real = fs::canonical(dir.path());
    write_file(real / "a.jpg", "x");
    fs::create_directories(real / "sub");
    // The link has a raw file's extension and its target does not, so it shows which of the two
    // names counts.
    fs::create_symlink(real / "a.jpg", real / "link.CR2");
    EXPECT_EQ(commands::metadata::resolve_photo_path((real / "link.CR2").string()), real / "a.jpg");
    // The kind of file is judged after the link is followed. Judged by the link's name, the JPEG
    // would be given the raw list and keep its old camera tags.
    EXPECT_FALSE(commands::metadata::is_raw_file(commands::metadata::resolve_photo_path((real / "link.CR2").string())));
    EXPECT_EQ(commands::metadata::resolve_photo_path((real / "sub/../a.jpg").string()), real / "a.jpg");
    // A path that does not exist is no error here. It comes back absolute, and the failure shows
    // up later, when ExifTool is run on it.
    EXPECT_EQ(commands::metadata::resolve_photo_path((real / "missing.jpg").string()), real / "missing.jpg");
    const fs::path cwd = fs::current_path();
    EXPECT_EQ(commands::metadata::resolve_photo_path("no-such-photo.jpg"), cwd / "no-such-photo.jpg");
    // As an absolute path the name begins with "/", so ExifTool cannot take it for its -ver
    // option.
    EXPECT_EQ(commands::metadata::resolve_photo_path("-ver"), cwd / "-ver");
}

// ---- real runs ----------------------------------------------------------------------------

class MetadataRun : public ::testing::Test {
protected:
    // The handle is given the address of this fixture's state registry and two null pointers, so
    // the commands run here have nothing but that registry to work with.
    MetadataRun() : app_(&state_, nullptr, nullptr) {}
    // gtest builds a new fixture for each test, so each one starts from fresh images and may
    // overwrite them. Without vips or exiftool the run_ok calls fail and the test body is not run.
    void SetUp() override {
        root_ = fs::canonical(dir_.path());
        // Plain black images of 64 by 48 pixels are enough, as the tests look at tags and bytes
        // and not at the picture.
        run_ok({"vips", "black", (root_ / "scan.jpg").string(), "64", "48"});
        run_ok({"vips", "black", (root_ / "scan.tif").string(), "64", "48"});
        run_ok({"vips", "black", (root_ / "base.tif").string(), "64", "48"});
        // A minimal DNG: a TIFF that carries a DNG version, with a camera identity.
        fs::copy_file(root_ / "base.tif", root_ / "frame.dng");
        run_ok({"exiftool", "-overwrite_original", "-DNGVersion=1.4.0.0", "-Make=Scanner Co", "-Model=ScanMaster",
                "-SerialNumber=S-1", (root_ / "frame.dng").string()});
        // The JPEG starts out with a scanner's tags, so a test can tell values that were cleared
        // from values that were never there. The two TIFFs are left as vips wrote them.
        run_ok({"exiftool", "-overwrite_original", "-Make=Scanner Co", "-Model=ScanMaster", "-ISO=3200",
                "-LensModel=Old Lens", (root_ / "scan.jpg").string()});
    }
    TempDir dir_;
    fs::path root_;
    // Declared before app_, which holds its address: members are built in this order and destroyed
    // in reverse, so the registry outlives the handle.
    shell::StateRegistry state_;
    shell::AppHandle app_;
};

// The same record goes into a JPEG and a TIFF in one call, and the result is checked in the EXIF,
// IPTC and XMP groups where other programs look for it.
TEST_F(MetadataRun, WritesJpegTiffAndDngAndReadsBack) {
    const auto record = md({{"camera_make", "Canon"},
                            {"camera_model", "AE-1"},
                            {"lens_name", "FD 50mm f/1.4"},
                            {"lens_manufacturer", "Canon"},
                            {"focal_length", "50"},
                            {"film_manufacturer", "Kodak"},
                            {"film_name", "Portra 400"},
                            {"film_format", "35mm"},
                            {"film_iso", "400"},
                            {"film_stock_type", "C-41"},
                            {"film_stock_type_label", "Colour Negative (C-41)"},
                            {"date_time_original", "2024:01:31 14:25:01"}});
    const Strings photos = {(root_ / "scan.jpg").string(), (root_ / "scan.tif").string()};
    auto n = commands::metadata::write_metadata(app_, photos, record);
    ASSERT_TRUE(n.ok()) << n.error();
    // On success the command answers with the number of photos written.
    EXPECT_EQ(*n, 2u);
    for (const auto& p : photos) {
        const auto tags = read_tags(p);
        // A missing tag gives a readable "<missing ...>" text, so the comparison reports it and
        // the remaining checks still run. Calling at() directly would throw and end the test.
        const auto t = [&tags](const std::string& k) { return tags.count(k) ? tags.at(k) : "<missing " + k + ">"; };
        EXPECT_EQ(t("IFD0:Make"), "Canon") << p;
        EXPECT_EQ(t("IFD0:Model"), "Canon AE-1") << p;
        EXPECT_EQ(t("IFD0:Software"), "Kelvra v1.0") << p;
        EXPECT_EQ(t("XMP-xmp:CreatorTool"), "Kelvra v1.0") << p;
        EXPECT_EQ(t("ExifIFD:LensModel"), "FD 50mm f/1.4") << p;
        EXPECT_EQ(t("ExifIFD:LensMake"), "Canon") << p;
        EXPECT_EQ(t("ExifIFD:ISO"), "400") << p;
        EXPECT_EQ(t("ExifIFD:DateTimeOriginal"), "2024:01:31 14:25:01") << p;
        // The label went into the keywords and not the stock type "C-41", which is checked below
        // in the app's own group.
        EXPECT_EQ(t("IPTC:Keywords"), "Colour Negative (C-41)") << p;
        EXPECT_EQ(t("IPTC:Source"), "Kodak Portra 400") << p;
        EXPECT_EQ(t("XMP-photoshop:Source"), "Kodak Portra 400") << p;
        // Neither IPTC nor XMP has a SourceType: none is asked for.
        EXPECT_EQ(tags.count("IPTC:SourceType"), 0u) << p;
        // This depends on -overwrite_original: without it ExifTool keeps the old photo under the
        // name with "_original" added.
        EXPECT_FALSE(fs::exists(p + "_original")) << "no backup copy";
    }
    // The scanner's camera and ISO did not survive next to the new values.
    const auto jpg = read_tags(photos[0]);
    // at() throws when the tag is missing, which fails the test just as a wrong value does.
    EXPECT_EQ(jpg.at("XMP-aux:Lens"), "FD 50mm f/1.4");
    EXPECT_EQ(jpg.at("XMP-kelvra:StockType"), "C-41");
}

// One call with one raw and one other photo, so the list of tags to clear has to be chosen photo
// by photo. The record gives no make or model: what is left of them afterwards comes from the
// clearing alone.
TEST_F(MetadataRun, RawKeepsCameraIdentityOtherFilesLoseIt) {
    const auto record = md({{"film_iso", "100"}});
    const Strings photos = {(root_ / "frame.dng").string(), (root_ / "scan.jpg").string()};
    auto n = commands::metadata::write_metadata(app_, photos, record);
    ASSERT_TRUE(n.ok()) << n.error();
    const auto dng = read_tags(photos[0]);
    EXPECT_EQ(dng.at("IFD0:Make"), "Scanner Co");
    EXPECT_EQ(dng.at("IFD0:Model"), "ScanMaster");
    // Asked for without a group, so the check does not depend on the directory of the DNG that
    // holds the ISO. The JPEG's is asked for in ExifIFD.
    EXPECT_EQ(dng.at("ISO"), "100");
    const auto jpg = read_tags(photos[1]);
    EXPECT_EQ(jpg.count("IFD0:Make"), 0u);
    EXPECT_EQ(jpg.count("IFD0:Model"), 0u);
    // The record names no lens, so the old lens must be gone and not merely replaced.
    EXPECT_EQ(jpg.count("ExifIFD:LensModel"), 0u);
    EXPECT_EQ(jpg.at("ExifIFD:ISO"), "100");
}

TEST_F(MetadataRun, FailuresStopAtTheFirstPhotoAndLeaveTheRestAlone) {
    write_file(root_ / "notes.jpg", "not a photo at all");
    // Given a folder, ExifTool would go through the files inside it. The TIFF put there shows
    // whether that happened.
    fs::create_directories(root_ / "folder.jpg");
    fs::copy_file(root_ / "scan.tif", root_ / "folder.jpg" / "inside.tif");
    const std::string inside_before = read_file(root_ / "folder.jpg" / "inside.tif");
    const std::string tif_before = read_file(root_ / "scan.tif");
    const auto record = md({{"camera_make", "Canon"}});
    struct Case {
        std::string photo;
        // Just the beginning is compared, as the rest is ExifTool's own wording.
        std::string error_prefix;
    };
    const std::vector<Case> cases = {
        {(root_ / "notes.jpg").string(), "ExifTool error for " + (root_ / "notes.jpg").string() + ": "},
        {(root_ / "missing.jpg").string(), "ExifTool error for " + (root_ / "missing.jpg").string() + ": "},
        {(root_ / "folder.jpg").string(), "Failed to execute exiftool for " + (root_ / "folder.jpg").string() +
                                              ": Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        // The bad photo goes first and the good one second. Photos are handled in the order given
        // and the first failure ends the call, so unchanged bytes of the TIFF show that its turn
        // did not come.
        auto n = commands::metadata::write_metadata(app_, {c.photo, (root_ / "scan.tif").string()}, record);
        ASSERT_FALSE(n.ok()) << c.photo;
        EXPECT_EQ(n.error().rfind(c.error_prefix, 0), 0u) << n.error();
        EXPECT_EQ(read_file(root_ / "scan.tif"), tif_before) << "later photos are not touched";
    }
    EXPECT_EQ(read_file(root_ / "notes.jpg"), "not a photo at all");
    // The folder was refused before ExifTool could walk into it.
    EXPECT_EQ(read_file(root_ / "folder.jpg" / "inside.tif"), inside_before);
}

// What ExifTool says of a photo it refused: the cause (its "Error:" lines)
// first, then the warnings that came before it, every line kept.
TEST(CauseFirst, ErrorLinesGoAheadOfTheWarnings) {
    // Both groups keep their own order: w1, e1, w2, e2 becomes e1, e2, w1, w2. That row also has
    // no line break at its end, and its result has none either, although the line that was last
    // has moved to the middle. Text without an error line comes back as it was.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"Error: File not found - a.jpg\n", "Error: File not found - a.jpg\n"},
        {"Warning: Can't yet write SD9 or SD10 X3F images - a.x3f\n",
         "Warning: Can't yet write SD9 or SD10 X3F images - a.x3f\n"},
        {"Warning: Sorry, LightValue is not writable\nWarning: Sorry, X doesn't exist or isn't writable\n"
         "Error: Not a valid JPG (looks more like a TXT) - a.jpg\n",
         "Error: Not a valid JPG (looks more like a TXT) - a.jpg\nWarning: Sorry, LightValue is not writable\n"
         "Warning: Sorry, X doesn't exist or isn't writable\n"},
        {"Warning: w1\nError: e1\nWarning: w2\nError: e2", "Error: e1\nError: e2\nWarning: w1\nWarning: w2"},
        // Only a line that starts with it is the cause.
        {"Warning: w1\n  Error: not at the start\n", "Warning: w1\n  Error: not at the start\n"},
    };
    for (const auto& [given, want] : cases) EXPECT_EQ(commands::metadata::cause_first(given), want) << given;
}

// A photo ExifTool refused, written with a whole record as the page sends
// it: the rejection names the cause first, and keeps the warnings after it.
TEST_F(MetadataRun, ARefusedPhotoNamesTheCauseFirstAndItsWarningsAfter) {
    const fs::path notes = root_ / "notes.jpg";
    write_file(notes, "this is not a picture\n");
    // A full record is sent on purpose: the many tags it sets and clears give ExifTool reason to
    // warn, and the test needs warnings to see where they end up.
    auto r = commands::metadata::write_metadata(
        app_, {notes.string()},
        md({{"camera_make", "Canon"}, {"camera_model", "AE-1"}, {"lens_name", "FD 50mm f/1.4"},
            {"lens_manufacturer", "Canon"}, {"focal_length", "50"}, {"max_aperture", "1.4"},
            {"film_manufacturer", "Kodak"}, {"film_name", "Portra 400"}, {"film_format", "35mm"}, {"film_iso", "400"},
            {"film_stock_type", "C-41"}, {"date_time_original", "2024:01:31 14:25:01"}}));
    ASSERT_FALSE(r.ok());
    // The expected beginning includes the line break after the error line, so whatever is left
    // after it starts on a new line.
    const std::string head = "ExifTool error for " + notes.string() + ": Error: Not a valid JPG (looks more like a TXT) - " +
                             notes.string() + "\n";
    ASSERT_EQ(r.error().rfind(head, 0), 0u) << r.error();
    // The ASSERT above has shown that the text begins with head, so cutting that many characters
    // leaves the lines after the cause.
    std::istringstream rest(r.error().substr(head.size()));
    size_t warnings = 0;
    for (std::string line; std::getline(rest, line);) {
        EXPECT_EQ(line.rfind("Warning: ", 0), 0u) << line;
        ++warnings;
    }
    // The loop above passes when there is no line at all, so the count makes sure that there was
    // something to check.
    EXPECT_GT(warnings, 0u) << "ExifTool's warnings stay in the text";
}

// A Sigma SD9 raw file (X3F version 2.0) with a directory of three empty
// sections: ExifTool reads it, but cannot write into an SD9's file.
std::string sd9_x3f() {
    // Writes a number as four bytes, lowest first: 0x00020000 becomes 00 00 02 00.
    auto u32 = [](uint32_t v) {
        std::string b;
        // The cast follows the mask, so each step appends exactly one byte of the number.
        for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
        return b;
    };
    // The header is 4 + 4 + 32 = 40 bytes. The zero bytes come from the count constructor, because
    // a literal of zeros would be taken for an empty C string.
    std::string head = "FOVb" + u32(0x00020000) + std::string(32, '\0');
    std::string data, entries;
    for (const char* tag : {"PROP", "CAMF", "IMAG"}) {
        // The offset is taken before the section's data is added, so it points at the start of the
        // section. The three entries get the offsets 40, 44 and 48, each with a length of 4.
        entries += u32(static_cast<uint32_t>(head.size() + data.size())) + u32(4) + tag;
        data += std::string(4, '\0');
    }
    // The directory follows the data: 40 + 12 gives 52. The file's last four bytes repeat this
    // offset, which is how a reader finds the directory from the end.
    const auto dir_at = static_cast<uint32_t>(head.size() + data.size());
    return head + data + "SECd" + u32(0x00020000) + u32(3) + entries + u32(dir_at);
}

// A photo that ExifTool answers with "0 image files updated, 1 image files
// unchanged" (a kind of file it can't write into) was not written: it fails
// with ExifTool's warning about it, or, when there is none, its summary.
TEST_F(MetadataRun, APhotoExifToolLeftUnchangedFailsWithItsReason) {
    run_ok({"vips", "black", (root_ / "scan.ppm").string(), "64", "48"});
    write_file(root_ / "frame.x3f", sd9_x3f());
    const std::string x3f = (root_ / "frame.x3f").string(), ppm = (root_ / "scan.ppm").string();
    // One case for each source of the reason: the X3F brings a warning, which is quoted, and the
    // PPM brings none, so the two counts of ExifTool's summary are joined into one line.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {x3f, "ExifTool error for " + x3f + ": Warning: Can't yet write SD9 or SD10 X3F images - " + x3f},
        {ppm, "ExifTool error for " + ppm +
                  ": ExifTool did not change the file (0 image files updated, 1 image files unchanged)"},
    };
    const std::string tif_before = read_file(root_ / "scan.tif");
    for (const auto& [photo, error] : cases) {
        // Adds the photo's path to the failure text of the checks in this round of the loop.
        SCOPED_TRACE(photo);
        const std::string before = read_file(photo);
        auto n = commands::metadata::write_metadata(app_, {photo, (root_ / "scan.tif").string()},
                                                    md({{"camera_make", "Canon"}, {"film_stock_type", "C-41"}}));
        // Without this rule such a photo would be counted as written, as ExifTool reported no
        // error line for it.
        ASSERT_FALSE(n.ok()) << "counted as written";
        EXPECT_EQ(n.error(), error);
        EXPECT_EQ(read_file(photo), before);
        EXPECT_EQ(read_file(root_ / "scan.tif"), tif_before) << "later photos are not touched";
    }
}

// Makes a folder refuse new entries, so ExifTool cannot put its rewritten
// photo beside the old one: read-only bits for a user, the immutable flag
// for root (whom the bits do not stop). Undone when it goes out of scope.
class LockedFolder {
public:
    // A folder that could not be locked is no exception: the result is kept in locked_, and
    // callers ask locked() before they rely on it.
    explicit LockedFolder(const fs::path& dir) : dir_(dir) {
        if (::geteuid() != 0) {
            // Creating, renaming and removing entries need write permission on the folder itself.
            // The photo inside keeps its own mode and stays readable, so what fails is the writing
            // beside it.
            locked_ = ::chmod(dir.c_str(), 0555) == 0;
            return;
        }
        set_immutable(true);
    }
    // Undoes what the constructor achieved and does nothing when locking failed. The way is chosen
    // again by the effective user, so that must not change in between. The mode is set to 0755 and
    // not to what it was before.
    ~LockedFolder() {
        if (!locked_) return;
        if (::geteuid() != 0) {
            ::chmod(dir_.c_str(), 0755);
        } else {
            set_immutable(false);
        }
    }
    // A copy would unlock the folder at its own end while the first object still counts on the
    // lock.
    LockedFolder(const LockedFolder&) = delete;
    LockedFolder& operator=(const LockedFolder&) = delete;
    bool locked() const { return locked_; }

private:
    void set_immutable(bool on) {
        // locked_ changes when the helper reports success and not otherwise. A refused flag so
        // leaves it false, and the destructor then has nothing to undo.
        if (testing_support::set_immutable(dir_, on)) locked_ = on;
    }
    fs::path dir_;
    bool locked_ = false;
};

TEST_F(MetadataRun, UnwritablePhotoGetsExifToolsTextAndTouchesNothingElse) {
    fs::create_directories(root_ / "locked");
    fs::copy_file(root_ / "scan.jpg", root_ / "locked" / "scan.jpg");
    const std::string locked_before = read_file(root_ / "locked" / "scan.jpg");
    const std::string tif_before = read_file(root_ / "scan.tif");
    // An optional, so that the lock can be released by reset() before the end of the test.
    // in_place builds the object inside it, since LockedFolder can be neither copied nor moved.
    std::optional<LockedFolder> lock(std::in_place, root_ / "locked");
    if (!lock->locked()) GTEST_SKIP() << "this file system cannot lock a folder";
    auto n = commands::metadata::write_metadata(
        app_, {(root_ / "locked" / "scan.jpg").string(), (root_ / "scan.tif").string()}, md({{"camera_make", "Canon"}}));
    // Unlocked as soon as the write is over. If the test leaves earlier, as at the skip above, the
    // optional's destructor does it.
    lock.reset();
    ASSERT_FALSE(n.ok());
    const std::string prefix = "ExifTool error for " + (root_ / "locked" / "scan.jpg").string() + ": ";
    EXPECT_EQ(n.error().rfind(prefix, 0), 0u) << n.error();
    // A prefix with nothing after it would pass the check above but leave the user without a
    // reason.
    EXPECT_GT(n.error().size(), prefix.size()) << "ExifTool says why";
    EXPECT_EQ(read_file(root_ / "locked" / "scan.jpg"), locked_before);
    EXPECT_EQ(read_file(root_ / "scan.tif"), tif_before) << "the next photo is not touched";
    // The folder held one photo before the write, so a second entry would be a leftover of the
    // attempt.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(root_ / "locked")) ++entries;
    EXPECT_EQ(entries, 1u) << "no work file left beside the photo";
}

TEST_F(MetadataRun, PhotoNamedLikeAnOptionIsAFile) {
    const fs::path odd = root_ / "-ver";
    fs::copy_file(root_ / "scan.jpg", odd);
    // The current directory belongs to the whole process, so the old one is kept to go back to it.
    char cwd[4096];
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    ASSERT_EQ(::chdir(root_.c_str()), 0);
    // The name is given relative and bare, just as ExifTool would take it for an option. It works
    // because the path is made absolute before it becomes an argument.
    auto n = commands::metadata::write_metadata(app_, {"-ver"}, md({{"camera_make", "Pentax"}}));
    // Back in the old directory before the result is looked at. A failed ASSERT returns at once
    // and would otherwise leave the tests that follow in this test's temporary folder.
    ASSERT_EQ(::chdir(cwd), 0);
    ASSERT_TRUE(n.ok()) << n.error();
    EXPECT_EQ(read_tags(odd).at("IFD0:Make"), "Pentax");
}

TEST_F(MetadataRun, APoisonedLogSkipsItsEntriesAndTheWritingGoesOn) {
    TempDir home;
    // getenv returns a pointer into the environment that a later setenv may make invalid, so the
    // value is copied into saved before HOME changes.
    const char* old_home = std::getenv("HOME");
    const std::string saved = old_home ? old_home : "";
    ::setenv("HOME", home.path().c_str(), 1);
    auto logger = commands::debug::DebugLogger::create();
    // HOME points at the temporary folder just while the logger is created. It is put back before
    // the ASSERT below can leave the test.
    if (old_home) ::setenv("HOME", saved.c_str(), 1);
    ASSERT_TRUE(logger.ok()) << logger.error();
    // Taken now, because the logger is moved into the shared log on the next line.
    const fs::path log_path = logger->path();
    auto log = std::make_shared<commands::debug::SharedLog>(std::move(*logger));
    // Through the registry the commands find the log, since app_ holds this registry's address.
    state_.manage(log);
    try {
        // The exception leaves the block while g still holds the lock, and that is what poisons
        // the log. The handler swallows the exception, but the mark stays.
        auto g = log->lock();
        throw std::runtime_error("a task failed while holding the log");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(log->poisoned());
    // Read after the poisoning, so the comparison at the end covers both writes below and nothing
    // earlier.
    const std::string before = read_file(log_path);

    auto n = commands::metadata::write_metadata(app_, {(root_ / "scan.jpg").string()}, md({{"film_iso", "50"}}));
    ASSERT_TRUE(n.ok()) << n.error();
    EXPECT_EQ(*n, 1u);
    EXPECT_EQ(read_tags(root_ / "scan.jpg").at("ExifIFD:ISO"), "50");
    write_file(root_ / "notes.jpg", "not a photo");
    // A failing write follows the successful one, because a log that cannot be locked must change
    // neither the count of the first nor the error text of the second.
    auto bad = commands::metadata::write_metadata(app_, {(root_ / "notes.jpg").string()}, md(nlohmann::json::object()));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().rfind("ExifTool error for " + (root_ / "notes.jpg").string() + ": ", 0), 0u) << bad.error();
    EXPECT_EQ(read_file(log_path), before) << "no entry got through the poisoned lock";
}

TEST_F(MetadataRun, ClearCountsSuccessfulRuns) {
    write_file(root_ / "notes.jpg", "not a photo");
    // Two photos that can be cleared, with a text file between them and a folder at the end.
    const Strings photos = {(root_ / "scan.jpg").string(), (root_ / "notes.jpg").string(), (root_ / "scan.tif").string(),
                            root_.string()};
    // Unlike write_metadata, clearing goes on after a photo that failed and answers with the
    // number that worked: of these four the text file and the folder fail, which leaves 2.
    auto n = commands::metadata::clear_kelvra_metadata(app_, photos, true, true);
    ASSERT_TRUE(n.ok()) << n.error();
    EXPECT_EQ(*n, 2u);
    const auto t = read_tags(root_ / "scan.jpg");
    EXPECT_EQ(t.count("ExifIFD:ISO"), 0u);
    EXPECT_EQ(t.count("ExifIFD:LensModel"), 0u);
    // The exposure and lens tags are gone, but the camera make stays, although this is a JPEG and
    // a write would have cleared it.
    EXPECT_EQ(t.at("IFD0:Make"), "Scanner Co");
    // With both flags false the run still counts its photo, so the answer is 1 and not 0.
    auto none = commands::metadata::clear_kelvra_metadata(app_, {(root_ / "scan.tif").string()}, false, false);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, 1u);
}

// ---- ExifTool kept running ------------------------------------------------------------------

// What a write run left: its success, its error text with the photo's folder
// written as "<dir>", and the photo's tags (file-system facts left out).
struct WriteOutcome {
    // Stays false when the run gave no result at all; success and err then keep their defaults as
    // well.
    bool started = false;
    bool success = false;
    std::string err;
    std::map<std::string, std::string> tags;
    // Compares the four members in turn, the error text and the tags among them. A member added
    // later joins the comparison by itself.
    bool operator==(const WriteOutcome&) const = default;
};

std::string with_dir_marked(std::string text, const std::string& dir) {
    // With the folder "/t/batch" the text "Error: x - /t/batch/a.jpg" becomes "Error: x -
    // <dir>/a.jpg". The search starts from the front after each replacement, so it ends just
    // because the mark does not contain the folder's name, and dir must not be empty, as an empty
    // text is found everywhere.
    for (size_t at; (at = text.find(dir)) != std::string::npos;) text.replace(at, dir.size(), "<dir>");
    return text;
}

// gtest uses this to print both outcomes when they differ. It has to live in the namespace of
// WriteOutcome to be found.
std::ostream& operator<<(std::ostream& os, const WriteOutcome& o) {
    os << "started=" << o.started << " success=" << o.success << " err=[" << o.err << "] tags:";
    for (const auto& [k, v] : o.tags) os << " " << k << "=" << v;
    return os;
}

// Each case is written twice with the same arguments, once through the
// running ExifTool and once by a separate run, into twin folders; both must
// answer alike and leave the same tags.
TEST_F(MetadataRun, BatchModeAnswersAsASeparateRunWould) {
    // Both ways are given the same executable, so a difference cannot come from two installations.
    const fs::path exe = *util::process::find_on_path("exiftool");
    struct Photo {
        const char* name;
        std::string file;  // name inside the case folder
        // Puts the photo at the given path; for the missing file it does nothing.
        std::function<void(const fs::path&)> make;
        // Asks for the photo's folder to be locked during the run.
        bool lock = false;
    };
    // Returns a function that copies one of the fixture's images to the path it is given later. It
    // keeps the pointer src itself, which is fine for string literals, as they live as long as the
    // program.
    const auto copy_of = [this](const char* src) {
        return [this, src](const fs::path& to) { fs::copy_file(root_ / src, to); };
    };
    // For the "read-only photo" it is the folder that gets locked, so ExifTool is started and has
    // to explain the failure itself. The name with the bytes ff and fe is no valid UTF-8 and must
    // get through the batch input unchanged.
    const std::vector<Photo> photos = {
        {"good JPEG", "scan.jpg", copy_of("scan.jpg")},
        {"good TIFF", "scan.tif", copy_of("scan.tif")},
        {"text named .jpg", "notes.jpg", [](const fs::path& to) { write_file(to, "shot at f/8\n"); }},
        {"missing file", "missing.jpg", [](const fs::path&) {}},
        {"read-only photo", "scan.jpg", copy_of("scan.jpg"), true},
        {"name beginning with -", "-ver.jpg", copy_of("scan.jpg")},
        {"non-UTF-8 name", "scan-\xff\xfe.jpg", copy_of("scan.jpg")},
        {"raw DNG", "frame.dng", copy_of("frame.dng")},
    };
    // Three records with eight photos, each written in two ways, make 48 writes.
    const std::vector<std::pair<const char*, nlohmann::json>> records = {
        {"plain record",
         {{"camera_make", "Canon"}, {"camera_model", "AE-1"}, {"lens_name", "FD 50mm f/1.4"},
          {"focal_length", "50"}, {"film_manufacturer", "Kodak"}, {"film_name", "Portra 400"},
          {"film_iso", "400"}, {"film_stock_type", "Colour Negative (C-41)"},
          {"date_time_original", "2024:01:31 14:25:01"}}},
        // Values that a plain batch line would change (spaces after "=", a
        // line break, quotes and a backslash): they go as C-string lines.
        {"C-string lines",
         {{"camera_make", " Canon"}, {"camera_model", "AE-1\nProgram"}, {"film_name", "#1 \"stock\" \\ back "},
          {"film_stock_type", "Slide"}}},
        // "$" in a value that needs a C-string line: a separate run.
        {"separate run", {{"lens_name", " $5 lens @ f/2 "}, {"camera_make", "Canon"}}},
    };
    // Every case is written first; the tags of all the files are then read
    // in one ExifTool run.
    struct Case {
        std::string name;
        bool should_work = false;
        // Index 0 is the batch run and index 1 the separate one, as with way below.
        WriteOutcome got[2];
        // Empty when there was no file after the run, as for the missing photo. Its tags then stay
        // empty on both sides.
        std::optional<size_t> read[2];  // index into `files`
    };
    std::vector<Case> cases;
    std::vector<fs::path> files;
    for (const auto& [record_name, record_json] : records) {
        const auto record = md(record_json);
        for (const auto& photo : photos) {
            // The reference points into the vector and holds as long as no further case is added,
            // which happens in the next round at the earliest.
            Case& c = cases.emplace_back();
            c.name = std::string(record_name) + " / " + photo.name;
            for (int way = 0; way < 2; ++way) {
                // Each write has a folder of its own, so neither way sees files that the other
                // left. The folder is the one thing in which the arguments differ, and it is
                // marked out of the error texts below.
                const fs::path dir = root_ / "ways" / record_name / photo.name / (way == 0 ? "batch" : "alone");
                fs::create_directories(dir);
                const fs::path file = dir / photo.file;
                photo.make(file);
                // The same steps for both ways: the link is followed first, and the resolved name
                // decides which clearing list is used.
                const fs::path resolved = commands::metadata::resolve_photo_path(file.string());
                const auto args = commands::metadata::write_args(commands::metadata::is_raw_file(resolved),
                                                                 record.to_exiftool_args(), resolved);
                std::optional<LockedFolder> lock;
                // The lock comes after the photo is in place, because the copy needs to create an
                // entry in the same folder.
                if (photo.lock) lock.emplace(dir);
                auto r = way == 0 ? commands::exiftool::run_batched(exe, args, std::chrono::seconds(60))
                                  : commands::exiftool::run_exiftool(exe, args);
                // Released before the next round and long before the temporary folder is cleaned
                // up.
                lock.reset();
                WriteOutcome& o = c.got[way];
                o.started = r.ok();
                if (r.ok()) {
                    o.success = r->success();
                    o.err = with_dir_marked(r->err, dir.string());
                }
                // The photos are just noted here, with their place in the list, and their tags are
                // fetched in one run after the loops.
                if (fs::exists(file)) {
                    c.read[way] = files.size();
                    files.push_back(file);
                }
            }
            // Three photos are meant to fail: the text file, the missing one and the one in a
            // locked folder. The last fails just where folders can be locked, so a temporary
            // LockedFolder tries it on root_ and unlocks again at the end of this statement. Where
            // it cannot lock, the write goes through and is expected to work.
            c.should_work = std::string(photo.name) != "text named .jpg" &&
                            std::string(photo.name) != "missing file" &&
                            !(photo.lock && LockedFolder(root_).locked());
        }
    }
    // The result is in the order of files, which is why an index is enough to find a photo's tags
    // again.
    const auto tags = read_tags_of(files);
    for (auto& c : cases) {
        for (int way = 0; way < 2; ++way) {
            if (!c.read[way]) continue;
            // The System group holds file names and dates, which differ between twin folders, and
            // the ExifTool group describes the reading run. Keys without a group are left out too.
            for (const auto& [k, v] : tags[*c.read[way]])
                if (k.find(':') != std::string::npos && k.rfind("System:", 0) != 0 && k.rfind("ExifTool:", 0) != 0)
                    c.got[way].tags[k] = v;
        }
        EXPECT_EQ(c.got[0], c.got[1]) << c.name;
        // Two runs that failed alike also compare equal, so photos that can be written must have
        // succeeded as well.
        if (c.should_work) {
            EXPECT_TRUE(c.got[0].success) << c.name << ": " << c.got[0].err;
        }
    }
}

// One call per photo, as the page writes a roll; ExifTool is killed right
// after it was handed the fourth photo.
TEST_F(MetadataRun, AnExifToolKilledMidRollFailsThePhotoInFlightOnly) {
    std::vector<std::string> roll;
    for (int i = 0; i < 8; ++i) {
        roll.push_back((root_ / fmt_name("roll", i)).string());
        fs::copy_file(root_ / "scan.jpg", roll.back());
    }
    // Atomics, so the counter and the process id hold whichever thread calls the hook.
    std::atomic<int> sent{0};
    std::atomic<pid_t> killed{-1};
    // The hook refers to variables of this test, so it must be taken off before they go out of
    // scope.
    commands::exiftool::set_command_sent_hook([&](pid_t pid) {
        // The count goes up before the comparison, so the fourth command is the one hit. That is
        // the photo with index 3, as each photo is a call of its own.
        if (++sent == 4) {
            killed = pid;
            ::kill(pid, SIGKILL);
        }
    });
    std::vector<std::pair<size_t, std::string>> failures;
    for (size_t i = 0; i < roll.size(); ++i) {
        auto r = commands::metadata::write_metadata(app_, {roll[i]}, md({{"camera_make", "Canon"}}));
        if (!r) failures.emplace_back(i, r.error());
    }
    // Removed before the first ASSERT, which could leave the test with the hook still in place.
    commands::exiftool::set_command_sent_hook(nullptr);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].first, 3u);
    // Signal 9 is SIGKILL: the text tells how ExifTool ended, so the user can tell this from a
    // photo it refused.
    EXPECT_EQ(failures[0].second, "ExifTool error for " + roll[3] + ": ExifTool ended before it had finished (signal 9)");
    for (size_t i = 0; i < roll.size(); ++i)
        if (i != 3) {
            // The index operator gives an empty text for a missing tag, so a photo that was not
            // written shows up as a plain mismatch.
            EXPECT_EQ(read_tags(roll[i])["IFD0:Make"], "Canon") << i;
        }
    // The killed process must have left the list of running ones. The list is not empty because
    // the photos after it needed an ExifTool that could still answer.
    const auto running = commands::exiftool::batched_pids();
    EXPECT_EQ(std::count(running.begin(), running.end(), killed.load()), 0);
    EXPECT_FALSE(running.empty()) << "a fresh ExifTool took over";
}

// A stand-in ExifTool that passes its batch input to the real one but stops
// for good at a photo named "hang": that photo fails at the time limit, the
// others are written. The limit is far beyond what a photo of this size
// takes on any machine, and nothing else is timed.
TEST_F(MetadataRun, APhotoThatHangsExifToolTimesOutAndTheRollGoesOn) {
    const fs::path bin = root_ / "stand-in";
    fs::create_directories(bin);
    // The script sits between the app and the real ExifTool and hands on the batch input line by
    // line. At a line with "hang" in it, here the photo's path, it sleeps in an endless loop, so
    // the real one gets neither the rest of the command nor the end of its input. It calls the
    // real one by its full path, as the bare name would now find the script itself.
    write_file(bin / "exiftool",
               "#!/bin/sh\nwhile IFS= read -r line; do\n  case \"$line\" in *hang*) while :; do sleep 3600; done;; esac\n"
               "  printf '%s\\n' \"$line\"\ndone | /usr/bin/exiftool \"$@\"\n");
    // Without the execute permission a search of PATH would pass the script by.
    fs::permissions(bin / "exiftool", fs::perms::owner_all);
    const std::string old_path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    ::setenv("KELVRA_TOOL_TIMEOUT_MS", "30000", 1);
    std::vector<std::string> roll;
    for (int i = 0; i < 6; ++i) {
        // The third photo, index 2, gets the name that the script waits for; the others are
        // roll-0, roll-1, roll-3 and so on.
        roll.push_back((root_ / (i == 2 ? std::string("hang.jpg") : fmt_name("roll", i))).string());
        fs::copy_file(root_ / "scan.jpg", roll.back());
    }
    const std::string hang_before = read_file(roll[2]);
    std::vector<std::pair<size_t, std::string>> failures;
    for (size_t i = 0; i < roll.size(); ++i) {
        auto r = commands::metadata::write_metadata(app_, {roll[i]}, md({{"camera_make", "Canon"}}));
        if (!r) failures.emplace_back(i, r.error());
    }
    ::setenv("PATH", old_path.c_str(), 1);
    ::unsetenv("KELVRA_TOOL_TIMEOUT_MS");
    commands::exiftool::end_idle_batched();
    ASSERT_EQ(failures.size(), 1u) << failures[0].second;
    EXPECT_EQ(failures[0].first, 2u);
    EXPECT_EQ(failures[0].second,
              "ExifTool error for " + roll[2] + ": ExifTool did not finish within 30 s and was stopped");
    // The command did not reach the real ExifTool in full, so the photo keeps its bytes.
    EXPECT_EQ(read_file(roll[2]), hang_before);
    for (size_t i = 0; i < roll.size(); ++i)
        if (i != 2) {
            EXPECT_EQ(read_tags(roll[i])["IFD0:Make"], "Canon") << i;
        }
}

// The limit of a write grows with the photo: a second per whole MiB on top
// of the base, which is minutes.
TEST_F(MetadataRun, TheTimeLimitOfAWriteGrowsWithThePhoto) {
    const fs::path big = root_ / "big.tif";
    {
        // The file is made by seeking far ahead and writing one byte, which is quick, since the
        // gap need not be written. The stream closes at the end of the block, so the size is final
        // when the limit is worked out.
        std::ofstream out(big, std::ios::binary);
        // The position 64 MiB + 5 and the one byte written there give a size of 64 MiB + 6 bytes.
        // The six bytes are no whole MiB, so 64 seconds are added and not 65.
        out.seekp((64LL << 20) + 5);
        out.put('\0');
    }
    EXPECT_GE(commands::exiftool::kWriteTimeout, std::chrono::minutes(5));
    EXPECT_EQ(commands::exiftool::write_timeout(big), commands::exiftool::kWriteTimeout + std::chrono::seconds(64));
    // A photo of less than one MiB adds nothing to the base.
    EXPECT_EQ(commands::exiftool::write_timeout(root_ / "scan.jpg"), commands::exiftool::kWriteTimeout);
    ::setenv("KELVRA_TOOL_TIMEOUT_MS", "1500", 1);
    // The variable replaces the base but not the share for the size: 1500 ms and 64 s make 65,500
    // ms.
    EXPECT_EQ(commands::exiftool::write_timeout(big), std::chrono::milliseconds(1500 + 64'000));
    ::unsetenv("KELVRA_TOOL_TIMEOUT_MS");
}

// An ExifTool past its limit in the middle of writing a photo is
// interrupted, not killed: it removes its temporary copy, the photo stays as
// it was, and a later write of it is not refused for the copy. The ExifTool
// is held once its copy is written in full, just before the copy would take
// the photo's place, so the limit always finds it there, however fast or busy
// the machine; its answer is waited for only once it is held.
TEST_F(MetadataRun, AnExifToolStoppedAtItsLimitMidWriteLeavesNoTemporaryFile) {
    const fs::path photo = root_ / "scan.tif";
    const std::string before = read_file(photo);
    // The name ExifTool gives the copy it writes: the photo's full name with this ending, in the
    // same folder.
    const fs::path tmp = photo.string() + "_exiftool_tmp";
    // The write must start an ExifTool of its own, one that is held.
    commands::exiftool::end_idle_batched();
    std::atomic<bool> held{false};
    // Starts as an error, so that the result can be assigned inside the block and checked after
    // it.
    util::Result<uint64_t> r = util::err("not run");
    {
        // Lives just for this block: the second write further down needs an ExifTool that is not
        // held.
        const testing_support::ExifToolHold hold(tmp, root_ / "perl");
        ::setenv("KELVRA_TOOL_TIMEOUT_MS", "1000", 1);
        commands::exiftool::set_command_sent_hook(
            [&](pid_t) { held = testing_support::wait_for_file(hold.marker(), std::chrono::minutes(5)); });
        r = commands::metadata::write_metadata(app_, {photo.string()}, md({{"camera_make", "Canon"}}));
        commands::exiftool::set_command_sent_hook(nullptr);
        ::unsetenv("KELVRA_TOOL_TIMEOUT_MS");
    }
    // If the copy was never seen, the checks below would pass without having tested an
    // interruption, so the test stops here.
    ASSERT_TRUE(held) << "ExifTool never finished its copy";
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "ExifTool error for " + photo.string() + ": ExifTool did not finish within 1 s and was stopped");
    // The interrupted ExifTool has to remove its copy itself. One left behind would make ExifTool
    // refuse the next write of this photo.
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_EQ(read_file(photo), before);
    auto next = commands::metadata::write_metadata(app_, {photo.string()}, md({{"camera_make", "Canon"}}));
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(read_tags(photo)["IFD0:Make"], "Canon");
}

// ---- the copy ExifTool writes beside a photo ---------------------------------------------

// An ExifTool of another process, run on `photo` as a separate run or kept
// running in batch mode, stopped (SIGSTOP) once it is writing its copy.
class OtherExifTool {
public:
    // Does not return until the copy has appeared or five minutes have passed. In the second case
    // writing() is false, and the tests stop there.
    OtherExifTool(const fs::path& photo, bool batch_mode) : tmp_(photo.string() + "_exiftool_tmp") {
        const Strings write = {"-overwrite_original", "-Make=Other Process", photo.string()};
        Strings argv = {"/usr/bin/exiftool"};
        if (batch_mode) {
            // In this mode ExifTool reads its arguments from its input, one per line, and carries
            // them out at "-execute". The photo's path is then not on its command line, unlike in
            // a separate run.
            argv.insert(argv.end(), {"-stay_open", "True", "-@", "-"});
        } else {
            argv.insert(argv.end(), write.begin(), write.end());
        }
        auto c = util::process::Child::start(argv);
        if (!c) throw std::runtime_error(c.error());
        child_ = std::move(c).value();
        if (batch_mode) {
            std::string lines;
            for (const auto& a : write) lines += a + "\n";
            lines += "-execute\n";
            // The write has a time limit, so a child that does not read its input cannot block the
            // test for good.
            if (!util::process::write_all(child_.in(), lines, std::chrono::steady_clock::now() + std::chrono::minutes(1)))
                throw std::runtime_error("cannot hand ExifTool its command");
        }
        // The photo must be large enough that ExifTool is still writing when the stop signal
        // arrives. The tests use a TIFF of 600 pages for that.
        writing_ = testing_support::wait_for_file(tmp_, std::chrono::minutes(5));
        if (writing_) ::kill(child_.pid(), SIGSTOP);
    }
    bool writing() const { return writing_; }
    // SIGKILL also ends a stopped process, and ExifTool gets no chance to remove its copy.
    void kill_hard() { ::kill(child_.pid(), SIGKILL); }
    // Lets it go on and waits for its write to end.
    void finish() {
        ::kill(child_.pid(), SIGCONT);
        // The copy disappears when it takes the photo's place. Ending the process before that
        // would interrupt the write that this is meant to complete.
        testing_support::wait_for_no_file(tmp_, std::chrono::minutes(5));
        child_.interrupt_and_end(std::chrono::seconds(10));
    }

private:
    fs::path tmp_;
    util::process::Child child_;
    bool writing_ = false;
};

// A copy that an ExifTool killed outright left (the app or the bridge killed
// with SIGKILL) is removed at the next write of the photo, which succeeds.
TEST_F(MetadataRun, ACopyLeftByAKilledExifToolIsRemovedAtTheNextWrite) {
    const fs::path photo = root_ / "frame.tif";
    testing_support::write_many_page_tiff(photo, 600);
    const fs::path tmp = photo.string() + "_exiftool_tmp";
    {
        // Stopped in the middle of its write, so the copy is sure to exist when the kill comes.
        OtherExifTool other(photo, false);
        ASSERT_TRUE(other.writing());
        other.kill_hard();
    }
    ASSERT_TRUE(fs::exists(tmp)) << "the kill left the copy";
    // The small image goes to the same path, so the leftover still belongs to this photo by its
    // name.
    fs::copy_file(root_ / "scan.tif", photo, fs::copy_options::overwrite_existing);  // quick to write
    auto r = commands::metadata::write_metadata(app_, {photo.string()}, md({{"camera_make", "Canon"}}));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read_tags(photo)["IFD0:Make"], "Canon");
    // Gone, although neither the test nor the killed process removed it: the write has dealt with
    // the leftover.
    EXPECT_FALSE(fs::exists(tmp));
}

// A copy that another process's ExifTool is writing is left alone: this
// write fails with ExifTool's text, and the other one ends as it would.
TEST_F(MetadataRun, ACopyThatAnotherExifToolIsWritingIsLeftAlone) {
    // Both ways of running are tried, because a batch ExifTool does not show the photo on its
    // command line. Telling it from a dead one needs more than a look at the arguments.
    for (const bool batch_mode : {false, true}) {
        const fs::path photo = root_ / (batch_mode ? "batch.tif" : "single.tif");
        testing_support::write_many_page_tiff(photo, 600);
        const fs::path tmp = photo.string() + "_exiftool_tmp";
        // Stays stopped until finish() is called, so the copy is there during the whole of the
        // write under test.
        OtherExifTool other(photo, batch_mode);
        ASSERT_TRUE(other.writing()) << batch_mode;
        struct stat st {};
        ASSERT_EQ(::stat(tmp.c_str(), &st), 0);
        auto r = commands::metadata::write_metadata(app_, {photo.string()}, md({{"camera_make", "Canon"}}));
        ASSERT_FALSE(r.ok()) << batch_mode;
        EXPECT_NE(r.error().find("Temporary file already exists"), std::string::npos) << r.error();
        struct stat again {};
        ASSERT_EQ(::stat(tmp.c_str(), &again), 0) << batch_mode;
        // The same inode shows that this is still the other process's copy and not a new file
        // under its name.
        EXPECT_EQ(again.st_ino, st.st_ino);
        other.finish();
        EXPECT_FALSE(fs::exists(tmp)) << batch_mode;
        // The other write was finished by its own process, and its make is the one that counts, as
        // the app's write was refused.
        EXPECT_EQ(read_tags(photo)["IFD0:Make"], "Other Process") << batch_mode;
    }
}

// ---- what the user or the manifest forbids -------------------------------------------------

// A photo that nobody may write (mode 0444) is the user saying "don't":
// ExifTool would replace it through its folder all the same.
TEST_F(MetadataRun, AReadOnlyPhotoFailsAndIsLeftAsItIs) {
    const fs::path photo = root_ / "kept.jpg";
    fs::copy_file(root_ / "scan.jpg", photo);
    // The mode is set on the photo and not on its folder, so ExifTool could still create a new
    // file and move it over the old one.
    ASSERT_EQ(::chmod(photo.c_str(), 0444), 0);
    struct stat before {};
    ASSERT_EQ(::stat(photo.c_str(), &before), 0);
    const std::string bytes = read_file(photo);
    auto r = commands::metadata::write_metadata(app_, {photo.string()}, md({{"camera_make", "Canon"}}));
    ASSERT_FALSE(r.ok());
    // The reason gives the file name without its folder, as the full path already stands before
    // it.
    EXPECT_EQ(r.error(), "Failed to execute exiftool for " + photo.string() + ": kept.jpg is read-only");
    struct stat after {};
    ASSERT_EQ(::stat(photo.c_str(), &after), 0);
    // Replacing the photo through its folder would put a new file there with another inode. Equal
    // bytes alone would not show that.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(read_file(photo), bytes);
    // Clearing respects the mode as well: the read-only photo is passed over and not counted, so
    // two photos give 1.
    auto cleared = commands::metadata::clear_kelvra_metadata(app_, {photo.string(), (root_ / "scan.jpg").string()}, true, true);
    ASSERT_TRUE(cleared.ok()) << cleared.error();
    EXPECT_EQ(*cleared, 1u);
    EXPECT_EQ(read_file(photo), bytes);
}

// A NUL ends a path early for the system: "real.jpg\0shown.jpg" would write
// real.jpg while the page shows another name.
TEST_F(MetadataRun, APathWithANulWritesNothing) {
    const fs::path real = root_ / "real.jpg";
    fs::copy_file(root_ / "scan.jpg", real);
    const std::string bytes = read_file(real);
    // The NUL is added as a string with a count, because a literal would end at it and leave out
    // the rest of the name.
    const std::string given = real.string() + std::string(1, '\0') + "shown.jpg";
    auto r = commands::metadata::write_metadata(app_, {given}, md({{"camera_make", "Canon"}}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to execute exiftool for " + real.string() + "\\u0000shown.jpg: the path holds a NUL character");
    EXPECT_EQ(read_file(real), bytes);
}

// ---- keywords and the film details -----------------------------------------------------------

TEST_F(MetadataRun, TheStockTypeJoinsThePhotosOwnKeywordsOnce) {
    const fs::path photo = root_ / "tagged.jpg";
    fs::copy_file(root_ / "scan.jpg", photo);
    // Naming Keywords twice gives the photo two keywords, as it is a list tag. The XMP subject is
    // set as well, to see whether it is left alone.
    run_ok({"exiftool", "-overwrite_original", "-IPTC:Keywords=old-keyword-1", "-IPTC:Keywords=old-keyword-2",
            "-XMP:Subject=old-subject", photo.string()});
    const auto record = md({{"film_stock_type", "C-41"}, {"film_stock_type_label", "Colour Negative (C-41)"}});
    // Written twice, because a mere addition would pass the first time and leave the label in the
    // list twice after the second.
    for (int run = 0; run < 2; ++run) {
        auto r = commands::metadata::write_metadata(app_, {photo.string()}, record);
        ASSERT_TRUE(r.ok()) << r.error();
    }
    const auto tags = read_tags(photo);
    // The photo's own keywords come first. The label was taken out and added, so it stands once,
    // at the end.
    EXPECT_EQ(tags.at("IPTC:Keywords"), "old-keyword-1, old-keyword-2, Colour Negative (C-41)");
    EXPECT_EQ(tags.at("XMP-dc:Subject"), "old-subject");
}

// The shipped configuration, which defines the app's XMP group "XMP-kelvra".
const fs::path kShippedConfig = fs::path(KELVRA_SOURCE_DIR) / "packaging" / "exiftool" / "kelvra.config";

// The group's tags as ExifTool reads them with that configuration. "-a":
// without it a tag of the same name elsewhere (EXIF's ISO) hides ours.
std::string kelvra_group(const fs::path& photo) {
    // ExifTool requires -config to be its first argument. The output is returned as it is, so
    // callers compare the exact text.
    auto got = util::process::run({"exiftool", "-config", kShippedConfig.string(), "-a", "-s", "-XMP-kelvra:all",
                                   photo.string()});
    if (!got || !got->success()) throw std::runtime_error("exiftool read failed");
    return got->out;
}

// Whenever a film is chosen, its manufacturer, name, format and ISO reach
// the photo in the XMP group "XMP-kelvra", with its stock type when it has
// one; the format as its key ("medium_format"), which no standard tag holds.
TEST_F(MetadataRun, TheFilmIsWrittenInItsOwnXmpGroupWithOrWithoutAStockType) {
    // Without the configuration file the group could not be read back as expected, and the
    // failures further down would hide the cause.
    ASSERT_TRUE(fs::exists(kShippedConfig)) << kShippedConfig;
    const nlohmann::json film = {{"film_manufacturer", "Kodak"}, {"film_name", "Portra 400"},
                                 {"film_format", "medium_format"}, {"film_iso", "400"}};
    // These are raw output lines of "-s", with the tag names padded to a fixed width, so the
    // spaces count in the comparison.
    const std::string four = "FilmFormat                      : medium_format\n"
                             "FilmManufacturer                : Kodak\n"
                             "FilmName                        : Portra 400\n"
                             "ISO                             : 400\n";
    struct Case {
        const char* name;
        // Added to the film's fields for this case.
        nlohmann::json extra;
        std::string group;
    };
    // The stock type's line comes last in ExifTool's output, so the second case can append it to
    // the four lines of the first.
    const std::vector<Case> cases = {
        {"no stock type", nlohmann::json::object(), four},
        {"a stock type", {{"film_stock_type", "C-41"}, {"film_stock_type_label", "Colour Negative (C-41)"}},
         four + "StockType                       : C-41\n"},
    };
    for (const auto& c : cases) {
        for (const char* kind : {"scan.jpg", "scan.tif"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + kind);
            // A case without extra fields writes "plain-scan.jpg" and the other one
            // "typed-scan.jpg", so no case writes over the photo of another.
            const fs::path photo = root_ / (std::string(c.extra.empty() ? "plain-" : "typed-") + kind);
            fs::copy_file(root_ / kind, photo);
            nlohmann::json record = film;
            // Works on the copy made above, so film stays the same for the next round.
            record.update(c.extra);
            auto r = commands::metadata::write_metadata(app_, {photo.string()}, md(record));
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(kelvra_group(photo), c.group);
        }
    }
    // Written again without a film: what the last write put there is gone.
    const fs::path photo = root_ / "typed-scan.jpg";
    auto r = commands::metadata::write_metadata(app_, {photo.string()}, md({{"film_iso", "100"}}));
    ASSERT_TRUE(r.ok()) << r.error();
    // The write clears the whole group before it sets the new values. Of the five tags just the
    // ISO is back, with its new value.
    EXPECT_EQ(kelvra_group(photo), "ISO                             : 100\n");
    // Also readable without the configuration, as any XMP.
    auto plain = util::process::run({"exiftool", "-XMP-kelvra:all", (root_ / "typed-scan.tif").string()});
    ASSERT_TRUE(plain && plain->success());
    // Here the names appear as descriptions with spaces, since "-s" is not given. The TIFF still
    // has its stock type, as the second write went to the JPEG.
    EXPECT_NE(plain->out.find("Stock Type                      : C-41"), std::string::npos) << plain->out;
    write_file(root_ / "notes.jpg", "not a photo");
    auto bad = commands::metadata::write_metadata(app_, {(root_ / "notes.jpg").string()}, md(film));
    ASSERT_FALSE(bad.ok());
    // ExifTool warns about a tag it does not know and names it, and warnings are kept in the error
    // text. The group's absence there shows that the app's ExifTool knows it.
    EXPECT_EQ(bad.error().find("XMP-kelvra"), std::string::npos) << bad.error();
}

// Every tag that a photo gets from a record as the page builds it (the
// fields it fills; the README's "What goes into a photo" lists the same):
// the tags read back, with the shipped configuration, that the record adds
// to the photo written with an empty record, which has only the software's.
TEST_F(MetadataRun, WhatGoesIntoAPhotoTagByTag) {
    const auto record = md({{"camera_make", "Canon"},
                            {"camera_model", "AE-1"},
                            {"camera_serial", "C123"},
                            {"lens_name", "FD 50mm f/1.4"},
                            {"lens_manufacturer", "Canon"},
                            {"lens_serial", "L456"},
                            {"focal_length", "50"},
                            {"max_aperture", "1.4"},
                            {"film_manufacturer", "Kodak"},
                            {"film_name", "Portra 400"},
                            {"film_format", "medium_format"},
                            {"film_iso", "400"},
                            {"film_stock_type", "C-41"},
                            {"film_stock_type_label", "Colour Negative (C-41)"},
                            {"date_time_original", "2024:01:31 14:25:01"}});
    // One value can end up in several places. The date goes out as eight arguments and is found in
    // seven tags, while the film format is found just in the app's own group. The focal length
    // reads "50.0 mm" because ExifTool formats it when reading; the record said "50".
    const std::map<std::string, std::string> want = {
        {"IFD0:Make", "Canon"},
        {"IFD0:Model", "Canon AE-1"},
        {"ExifIFD:SerialNumber", "C123"},
        {"ExifIFD:LensModel", "FD 50mm f/1.4"},
        {"XMP-aux:Lens", "FD 50mm f/1.4"},
        {"ExifIFD:LensMake", "Canon"},
        {"XMP-exifEX:LensMake", "Canon"},
        {"XMP-microsoft:LensManufacturer", "Canon"},
        {"ExifIFD:LensSerialNumber", "L456"},
        {"ExifIFD:FocalLength", "50.0 mm"},
        {"ExifIFD:MaxApertureValue", "1.4"},
        {"ExifIFD:ISO", "400"},
        {"IPTC:Source", "Kodak Portra 400"},
        {"XMP-photoshop:Source", "Kodak Portra 400"},
        {"IPTC:Keywords", "Colour Negative (C-41)"},
        {"XMP-kelvra:StockType", "C-41"},
        {"XMP-kelvra:FilmManufacturer", "Kodak"},
        {"XMP-kelvra:FilmName", "Portra 400"},
        {"XMP-kelvra:FilmFormat", "medium_format"},
        {"XMP-kelvra:ISO", "400"},
        {"ExifIFD:DateTimeOriginal", "2024:01:31 14:25:01"},
        {"ExifIFD:CreateDate", "2024:01:31 14:25:01"},
        {"IFD0:ModifyDate", "2024:01:31 14:25:01"},
        {"XMP-exif:DateTimeOriginal", "2024:01:31 14:25:01"},
        {"XMP-exif:DateTimeDigitized", "2024:01:31 14:25:01"},
        {"XMP-xmp:CreateDate", "2024:01:31 14:25:01"},
        {"XMP-xmp:ModifyDate", "2024:01:31 14:25:01"},
    };
    // What ExifTool puts in a directory it makes (the ExifIFD of a TIFF, the
    // IPTC record) and where it moves the image data, which no record asks for.
    const std::set<std::string> structure = {"IPTC:ApplicationRecordVersion", "ExifIFD:ExifVersion",
                                             "ExifIFD:ComponentsConfiguration", "ExifIFD:FlashpixVersion",
                                             "IFD0:StripOffsets"};
    // "Group:Tag" of the groups that hold what a photo says of itself.
    const auto tags_of = [&structure](const fs::path& photo) {
        auto got = util::process::run({"exiftool", "-config", kShippedConfig.string(), "-a", "-G1", "-s", photo.string()});
        if (!got || !got->success()) throw std::runtime_error("exiftool read failed");
        std::map<std::string, std::string> tags;
        for (const auto& [key, value] : parse_tags(got->out)) {
            const auto colon = key.find(':');
            // An entry without a group cannot be sorted into one of the groups below.
            if (colon == std::string::npos) continue;
            const std::string group = key.substr(0, colon);
            if (structure.count(key)) continue;
            // The list names the groups to keep, so what describes the file or is calculated by
            // ExifTool, such as its size or a composite tag, stays out without being named.
            if (group == "IFD0" || group == "ExifIFD" || group == "IPTC" || group.rfind("XMP-", 0) == 0)
                tags[key] = value;
        }
        return tags;
    };
    for (const char* kind : {"scan.jpg", "scan.tif"}) {
        SCOPED_TRACE(kind);
        const fs::path plain = root_ / (std::string("plain-") + kind), full = root_ / (std::string("full-") + kind);
        fs::copy_file(root_ / kind, plain);
        fs::copy_file(root_ / kind, full);
        // The empty record clears the scanner's tags from this copy too. Without this write the
        // JPEG's old make and ISO would count as part of the base.
        ASSERT_TRUE(commands::metadata::write_metadata(app_, {plain.string()}, md(nlohmann::json::object())).ok());
        auto r = commands::metadata::write_metadata(app_, {full.string()}, record);
        ASSERT_TRUE(r.ok()) << r.error();
        const auto base = tags_of(plain);
        EXPECT_EQ(base.at("IFD0:Software"), "Kelvra v1.0");
        EXPECT_EQ(base.at("XMP-xmp:CreatorTool"), "Kelvra v1.0");
        std::map<std::string, std::string> added;
        for (const auto& [key, value] : tags_of(full)) {
            const auto it = base.find(key);
            // Counts as added when the plain photo lacks the tag or holds another value. A tag
            // that just the plain photo has is not noticed here.
            if (it == base.end() || it->second != value) added[key] = value;
        }
        // Both maps must match in full, so a tag that a change in the mapping adds has to be
        // entered in want as well.
        EXPECT_EQ(added, want);
    }
}

// Two commands at once, each with its own record: each photo ends up with
// the record of the command that wrote it, and each answer with its own text.
TEST_F(MetadataRun, CommandsAtOnceNeverMixTheirPhotos) {
    write_file(root_ / "notes-a.jpg", "not a photo");
    std::vector<std::thread> writers;
    // Sized for both threads before they start. Each thread touches just its own entry, so no lock
    // is needed.
    std::vector<std::vector<std::string>> errors(2);
    std::vector<std::vector<std::string>> rolls(2);
    for (int w = 0; w < 2; ++w) {
        for (int i = 0; i < 6; ++i) {
            rolls[w].push_back((root_ / fmt_name(w == 0 ? "a" : "b", i)).string());
            fs::copy_file(root_ / "scan.jpg", rolls[w].back());
        }
    }
    // One photo of the first roll is replaced by the text file, so this thread gets an error while
    // the other must stay free of it.
    rolls[0][3] = (root_ / "notes-a.jpg").string();
    for (int w = 0; w < 2; ++w) {
        // w is captured by value, since the loop changes it while the thread runs. The rest is by
        // reference and outlives the threads, which are joined below.
        writers.emplace_back([&, w] {
            for (const auto& p : rolls[w]) {
                // Both threads go through the same app_, one photo per call, so their writes can
                // overlap.
                auto r = commands::metadata::write_metadata(app_, {p}, md({{"camera_make", w == 0 ? "Canon" : "Nikon"}}));
                if (!r) errors[w].push_back(r.error());
            }
        });
    }
    // The errors may be read after this point just because both threads have ended.
    for (auto& t : writers) t.join();
    ASSERT_EQ(errors[0].size(), 1u);
    // The path in the text must be that of the first roll's own bad photo, which shows that the
    // answer went to the right caller.
    EXPECT_EQ(errors[0][0].rfind("ExifTool error for " + rolls[0][3] + ": ", 0), 0u) << errors[0][0];
    EXPECT_TRUE(errors[1].empty()) << errors[1][0];
    for (int w = 0; w < 2; ++w) {
        for (size_t i = 0; i < rolls[w].size(); ++i) {
            // The text file has no tags to read and would make read_tags throw.
            if (w == 0 && i == 3) continue;
            EXPECT_EQ(read_tags(rolls[w][i])["IFD0:Make"], w == 0 ? "Canon" : "Nikon") << rolls[w][i];
        }
    }
}

}  // namespace
