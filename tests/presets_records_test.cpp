// The preset records' JSON: what is written, what is accepted, and the
// refusal texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "models/camera.hpp"
#include "models/datetime.hpp"
#include "models/film.hpp"
#include "models/lens.hpp"
#include "models/preset_json.hpp"
#include "support/records.hpp"

namespace {

using models::DateTime;
using models::camera::CameraPreset;
using models::film::FilmPreset;
using models::lens::LensPreset;
using nlohmann::json;
using testing_support::field_names;
using testing_support::sorted_field_names;

// Both stamps are already in the form the date writer produces (no fraction, and three fraction
// digits), so a film read from this text writes the same strings back. Fields left out here are
// the ones the tests expect to come out as null.
const char* kFilmObject = R"({"id":"f1","name":"Kodak Portra 400","manufacturer":"Kodak","film_name":"Portra 400",)"
                          R"("iso":"400","format":"35mm","created":"2024-05-01T10:00:00Z",)"
                          R"("modified":"2024-05-02T11:30:00.120Z"})";

// A gtest ASSERT needs a function returning void, so a failed read is recorded with EXPECT and the
// function still goes on to value().
FilmPreset sample_film() {
    auto r = models::from_value<FilmPreset>(json::parse(kFilmObject));
    EXPECT_TRUE(r.ok()) << r.error();
    return r.value();
}

// The parameter must be an ordered_json: it keeps keys in the order they were parsed, while plain
// json sorts them and would hide a wrong field order.
std::vector<std::string> keys_of(const nlohmann::ordered_json& o) {
    std::vector<std::string> keys;
    for (auto it = o.begin(); it != o.end(); ++it) keys.push_back(it.key());
    return keys;
}

// `text` is compact, has the record's keys in field order, the values of
// `given` and null for every other key.
template <class R>
void expect_written(const std::string& text, const json& given) {
    // Parsing and dumping again gives the text without any blanks, so equality with the input
    // shows that the writer added none.
    const auto written = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(written.dump(), text) << "not compact";
    EXPECT_EQ(keys_of(written), field_names<R>());
    // The ordered value is converted to plain json so that both sides have the same type. A key
    // missing from `given` falls back to null, which is how callers state that a field is absent.
    for (const auto& key : field_names<R>()) EXPECT_EQ(json(written[key]), given.value(key, json(nullptr))) << key;
}

// Every field reaches its key (tests/round_trip_test.cpp follows each one
// further); here, the form: compact, in field order, absent values as null.
TEST(PresetsRecords, FilmWritesEveryKeyInFieldOrder) {
    const FilmPreset f = sample_film();
    const std::string text = models::to_compact_text(f);
    expect_written<FilmPreset>(text, json::parse(kFilmObject));
    // rfind with position 0 can match only at the start, so this is a starts-with check.
    EXPECT_EQ(text.rfind(R"({"id":"f1","name":"Kodak Portra 400",)", 0), 0u) << text;
    // The generic value lists its keys in byte order.
    EXPECT_EQ(keys_of(nlohmann::ordered_json(models::to_value(f))), sorted_field_names<FilmPreset>());
}

TEST(PresetsRecords, PrettyListUsesTwoSpacesAndFieldOrder) {
    const FilmPreset f = sample_film();
    const std::string text = models::to_pretty_text(std::vector<FilmPreset>{f});
    // The 24 characters end two blanks into the next line, halfway through its four-blank indent.
    // Having `id` first also tells field order from byte order, where `created` would come before
    // it.
    EXPECT_EQ(text.substr(0, 24), "[\n  {\n    \"id\": \"f1\",\n  ");
    EXPECT_LT(text.find("\"id\""), text.find("\"modified\""));
    auto back = models::list_from_text<FilmPreset>(text);
    ASSERT_TRUE(back.ok()) << back.error();
    // The size is asserted, not just expected, because the next statement indexes the first
    // element.
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ((*back)[0], f);
}

TEST(PresetsRecords, LensAndCameraWriteNullsAndLists) {
    // Gives no lens_serial, so that expect_written wants null under that key. The value actually
    // read differs from this one in having an explicit null there.
    const json lens_given = json::parse(R"({"id":"l","name":"50","lens_name":"Summicron","focal_min":"50",)"
                                        R"("aperture_max":"2","created":"2024-01-01T00:00:00Z",)"
                                        R"("modified":"2024-01-01T00:00:00Z"})");
    json lens_sent = lens_given;
    // An explicit null must read the same as a missing key: the optional stays without a value.
    lens_sent["lens_serial"] = nullptr;
    auto lens = models::from_value<LensPreset>(lens_sent);
    ASSERT_TRUE(lens.ok()) << lens.error();
    EXPECT_FALSE(lens->lens_serial.has_value());
    expect_written<LensPreset>(models::to_compact_text(*lens), lens_given);

    // The members come without braces so that the same text can be closed as it is or extended
    // with one more key. The empty serial is a value of its own and must be written back as an
    // empty string, not as null.
    const char* base = R"("id":"c","name":"F3","manufacturer":"Nikon","model":"F3","serial":"",)"
                       R"("created":"2024-01-01T00:00:00Z","modified":"2024-01-01T00:00:00Z")";
    auto absent = models::from_value<CameraPreset>(json::parse(std::string("{") + base + "}"));
    ASSERT_TRUE(absent.ok()) << absent.error();
    EXPECT_FALSE(absent->supported_frame_sizes.has_value());
    EXPECT_FALSE(absent->interchangeable_backs);
    json camera_given = json::parse(std::string("{") + base + "}");
    camera_given["interchangeable_backs"] = false;  // a flag, never null
    expect_written<CameraPreset>(models::to_compact_text(*absent), camera_given);
    // An empty list is not the same as an absent one: it reads as an optional holding zero sizes
    // and is written as [], where the absent list above is written as null.
    auto empty =
        models::from_value<CameraPreset>(json::parse(std::string("{") + base + R"(,"supported_frame_sizes":[]})"));
    ASSERT_TRUE(empty.ok());
    ASSERT_TRUE(empty->supported_frame_sizes.has_value());
    EXPECT_NE(models::to_compact_text(*empty).find(R"("supported_frame_sizes":[])"), std::string::npos);
}

TEST(PresetsRecords, TextsAreEscapedOnlyWhereJsonNeedsIt) {
    FilmPreset f = sample_film();
    f.name = "Quote\" back\\ tab\t nl\n bell\x07 \xC3\xA9\xE2\x82\xAC";
    const std::string text = models::to_compact_text(f);
    EXPECT_NE(text.find(R"("name":"Quote\" back\\ tab\t nl\n bell\u0007 é€")"), std::string::npos) << text;
}

// The object's values in field order, absent ones as null.
json film_array() {
    const json object = json::parse(kFilmObject);
    json arr = json::array();
    // The order has to come from field_names, since the parsed object iterates in byte order.
    // Pushing null for absent fields keeps each later value at its own position, which is all that
    // identifies a field in the array form.
    for (const auto& key : field_names<FilmPreset>()) arr.push_back(object.value(key, json(nullptr)));
    return arr;
}

TEST(PresetsRecords, ArrayFormReadsLikeTheObject) {
    const json arr = film_array();
    // Pins the two ends of the array, id first and the modified stamp last. The length cases in
    // the later tests rely on the last element being a required field.
    EXPECT_EQ(arr[0], "f1");
    EXPECT_EQ(arr.back(), "2024-05-02T11:30:00.120Z");
    auto r = models::from_value<FilmPreset>(arr);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, sample_film());
}

// `what` is more than a label for failure messages: the loop in RefusalsFromGenericValues compares
// it to choose the record type, so rewording such a case means changing the comparison too.
struct ValueCase {
    std::string what;
    json value;
    std::string error;
};

json film_with(const std::string& key, const json& v) {
    json j = json::parse(kFilmObject);
    // A discarded value stands for "remove this key". Null could not serve, because it is a JSON
    // value that a case may want to store.
    if (v.is_discarded()) {
        j.erase(key);
    } else {
        j[key] = v;
    }
    return j;
}

TEST(PresetsRecords, RefusalsFromGenericValues) {
    const json drop = json(json::value_t::discarded);
    json lens = json::parse(R"({"id":"l","name":"n","lens_name":"n","focal_min":"50","aperture_max":2.8,)"
                            R"("created":"2024-01-01T00:00:00Z","modified":"2024-01-01T00:00:00Z"})");
    // The flag may be left out, which reads as false, but an explicit null is refused, unlike for
    // optional fields such as lens_serial.
    json camera_null_backs =
        json::parse(R"({"id":"c","name":"n","manufacturer":"m","model":"x","serial":"","interchangeable_backs":null,)"
                    R"("created":"2024-01-01T00:00:00Z","modified":"2024-01-01T00:00:00Z"})");
    // With two required fields missing, the refusal names just the first in field order, here
    // `id`.
    json no_id_no_created = json::parse(kFilmObject);
    no_id_no_created.erase("id");
    no_id_no_created.erase("created");
    // Keys are matched by exact case, so "Name" counts as an unknown key and is skipped, and the
    // refusal is about the missing `name`.
    json wrong_case = json::parse(kFilmObject);
    wrong_case.erase("name");
    wrong_case["Name"] = "x";
    // One value short (the last stamp missing) and one too many.
    const size_t n = field_names<FilmPreset>().size();
    json short_one = film_array();
    short_one.erase(short_one.size() - 1);
    json long_one = film_array();
    long_one.push_back("extra");

    // Messages from generic values carry no position. Too few and too many array values are worded
    // differently: the first names the struct and its full size, the second asks for fewer
    // elements.
    const std::vector<ValueCase> cases = {
        {"iso as a number", film_with("iso", 400), "invalid type: integer `400`, expected a string"},
        {"aperture as a float", lens, "invalid type: floating point `2.8`, expected a string"},
        {"null backs", camera_null_backs, "invalid type: null, expected a boolean"},
        {"no created", film_with("created", drop), "missing field `created`"},
        {"no id nor created", no_id_no_created, "missing field `id`"},
        {"key in other case", wrong_case, "missing field `name`"},
        {"one value short", short_one,
         "invalid length " + std::to_string(n - 1) + ", expected struct FilmPreset with " + std::to_string(n) +
             " elements"},
        {"one value too many", long_one,
         "invalid length " + std::to_string(n + 1) + ", expected fewer elements in array"},
        {"a number", json(5), "invalid type: integer `5`, expected struct FilmPreset"},
        {"a string", json("x"), "invalid type: string \"x\", expected struct FilmPreset"},
        {"null", json(nullptr), "invalid type: null, expected struct FilmPreset"},
        {"stamp as number", film_with("created", 1),
         "invalid type: integer `1`, expected an RFC 3339 formatted date and time string"},
        {"stamp without offset", film_with("created", "2024-05-01T10:00:00"), "premature end of input"},
        {"stock type as bool", film_with("film_stock_type", true), "invalid type: boolean `true`, expected a string"},
    };
    for (const auto& c : cases) {
        auto r = models::from_value<FilmPreset>(c.value);
        // The lens and camera cases are read as their own types and then skip the film check at
        // the end of the loop, whose result says nothing about them.
        if (c.what == "aperture as a float") {
            auto l = models::from_value<LensPreset>(c.value);
            ASSERT_FALSE(l.ok()) << c.what;
            EXPECT_EQ(l.error(), c.error) << c.what;
            continue;
        }
        if (c.what == "null backs") {
            auto cam = models::from_value<CameraPreset>(c.value);
            ASSERT_FALSE(cam.ok()) << c.what;
            EXPECT_EQ(cam.error(), c.error) << c.what;
            continue;
        }
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
    }
}

TEST(PresetsRecords, ShortCameraArrayReportsCreated) {
    // The values before interchangeable_backs: that one may be missing, the
    // field after it (created) may not.
    const auto names = field_names<CameraPreset>();
    // The index of the flag is also the number of values before it. If it were 7, the array built
    // below would hold elements 0 to 6.
    const size_t backs = std::find(names.begin(), names.end(), "interchangeable_backs") - names.begin();
    // Makes sure the flag was found and that a field follows it; if the name were absent, find
    // would give names.size() and this would fail.
    ASSERT_LT(backs + 1, names.size());
    const json values = json::parse(R"({"id":"c","name":"n","manufacturer":"m","model":"x","serial":""})");
    json short_one = json::array();
    for (size_t i = 0; i < backs; ++i) short_one.push_back(values.value(names[i], json(nullptr)));
    auto r = models::from_value<CameraPreset>(short_one);
    ASSERT_FALSE(r.ok());
    // The reported length is the position of the first field that could not be filled, not the
    // size of the array. With 7 values and the flag at index 7, the flag is passed over, `created`
    // at index 8 is missing, and the text says 8.
    EXPECT_EQ(r.error(), "invalid length " + std::to_string(backs + 1) + ", expected struct CameraPreset with " +
                             std::to_string(names.size()) + " elements");
    // Here nothing can be passed over: `id` takes the one value, the field at index 1 is missing,
    // and the length reported is 1.
    auto lens = models::from_value<LensPreset>(json::array({"l"}));
    ASSERT_FALSE(lens.ok());
    EXPECT_EQ(lens.error(), "invalid length 1, expected struct LensPreset with " +
                                std::to_string(field_names<LensPreset>().size()) + " elements");
}

TEST(PresetsRecords, RefusalsFromTextCarryTheirPlace) {
    struct TextCase {
        std::string text;
        std::string error;
    };
    // A film as an array with one value too many: the reader stops just
    // past the comma before it.
    json long_one = film_array();
    long_one.push_back("x");
    // list_from_text expects a list of films, so the film's own array is wrapped in a second pair
    // of brackets.
    const std::string long_text = "[" + long_one.dump() + "]";
    const std::vector<TextCase> cases = {
        {R"([{"id":"a","name":"x","name":"y"}])", "duplicate field `name` at line 1 column 28"},
        {"[\n" + std::string(kFilmObject).insert(1, "\"iso\":400,") + "]",
         "invalid type: integer `400`, expected a string at line 2 column 10"},
        {long_text, "trailing characters at line 1 column " + std::to_string(long_text.rfind(",\"x\"") + 2)},
        {R"({"id":"a"})", "invalid type: map, expected a sequence at line 1 column 0"},
        {R"([{"id":"a")", "EOF while parsing an object at line 1 column 10"},
    };
    for (const auto& c : cases) {
        auto r = models::list_from_text<FilmPreset>(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
    // Unknown keys are skipped whatever they hold.
    std::string extra(kFilmObject);
    // Position 1 is just after the opening brace, so the nested unknown value has to be skipped
    // whole before any known key is read.
    extra.insert(1, R"("film_iso":{"deep":[1,2,{"x":null}]},)");
    auto ok = models::list_from_text<FilmPreset>("[" + extra + "]");
    ASSERT_TRUE(ok.ok()) << ok.error();
}

TEST(PresetsRecords, DateTimeWriterUsesFewestFractionDigits) {
    // Fractions are written with 0, 3, 6 or 9 digits: .5 becomes .500, and a tenth digit is
    // dropped. Offsets are taken off to give UTC, so 08:30 at -01:30 is 10:00Z, and 00:30 at
    // +01:00 on 1 January falls on 31 December of the year before. The half second before 1970
    // checks that a time below the epoch keeps its fraction.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2024-05-01T10:00:00.000Z", "2024-05-01T10:00:00Z"},
        {"2024-05-01T10:00:00.120Z", "2024-05-01T10:00:00.120Z"},
        {"2024-05-01T10:00:00.000001Z", "2024-05-01T10:00:00.000001Z"},
        {"2024-05-01T10:00:00.123456789Z", "2024-05-01T10:00:00.123456789Z"},
        {"2024-05-01T10:00:00.1234567891Z", "2024-05-01T10:00:00.123456789Z"},
        {"2024-05-01T10:00:00.5Z", "2024-05-01T10:00:00.500Z"},
        {"2024-05-01T12:00:00+02:00", "2024-05-01T10:00:00Z"},
        {"2024-05-01t12:00:00+0200", "2024-05-01T10:00:00Z"},
        {"2024-05-01 08:30:00 -01:30", "2024-05-01T10:00:00Z"},
        {"2024-05-01T10:00:00 utc", "2024-05-01T10:00:00Z"},
        {"2024-05-01T10:00:00z", "2024-05-01T10:00:00Z"},
        {"2024-01-01T00:30:00+01:00", "2023-12-31T23:30:00Z"},
        {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
        {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.500Z"},
        {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
        {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
    };
    for (const auto& [in, out] : cases) {
        auto d = DateTime::parse_rfc3339(in);
        ASSERT_TRUE(d.ok()) << in << ": " << d.error();
        EXPECT_EQ(d->to_rfc3339(), out) << in;
    }
    // Passing true writes the zone as +00:00 in place of Z; the fraction keeps its three digits.
    EXPECT_EQ(DateTime::parse_rfc3339("2024-05-01T10:00:00.120Z")->to_rfc3339(true), "2024-05-01T10:00:00.120+00:00");
}

TEST(PresetsRecords, DateTimeReaderMessages) {
    // Text that stops too soon, an offset without minutes included, is a premature end; a wrong
    // character in place is invalid; anything after the zone, even a blank, is trailing. Range
    // covers the calendar, so 29 February fails in 2023, and also the result in UTC: 00:30 at
    // +01:00 on the first day of year 0 lands before that year, and 23:30 at -01:00 on the last
    // day of 9999 lands in year 10000.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2024-05-01T10:00:00", "premature end of input"},
        {"2024-05-01", "premature end of input"},
        {"2024-05-01T10:00:00.", "premature end of input"},
        {"2024-05-01T10:00:00+02", "premature end of input"},
        {"", "premature end of input"},
        {"2024/05/01T10:00:00Z", "input contains invalid characters"},
        {"2024-05-01X10:00:00Z", "input contains invalid characters"},
        {"2024-05-01T10:00:00Q", "input contains invalid characters"},
        {"24-05-01T10:00:00Z", "input contains invalid characters"},
        {"2024-05-01T10:00:00Zx", "trailing input"},
        {"2024-05-01T10:00:00Z ", "trailing input"},
        {"2024-13-01T10:00:00Z", "input is out of range"},
        {"2024-02-30T10:00:00Z", "input is out of range"},
        {"2023-02-29T10:00:00Z", "input is out of range"},
        {"2024-05-01T24:00:00Z", "input is out of range"},
        {"2024-05-01T10:60:00Z", "input is out of range"},
        {"2024-05-01T10:00:00+24:00", "input is out of range"},
        {"2024-05-01T10:00:00+01:60", "input is out of range"},
        {"0000-01-01T00:30:00+01:00", "input is out of range"},
        {"9999-12-31T23:30:00-01:00", "input is out of range"},
    };
    for (const auto& [in, msg] : cases) {
        auto d = DateTime::parse_rfc3339(in);
        ASSERT_FALSE(d.ok()) << in;
        EXPECT_EQ(d.error(), msg) << in;
    }
    // In JSON text the date reader's message gets the place where reading stopped.
    std::string bad(kFilmObject);
    // Replaces the 20 characters of the created stamp with the same 19 without Z. The modified
    // stamp has another date, so find cannot hit it.
    bad.replace(bad.find("2024-05-01T10:00:00Z"), 20, "2024-05-01T10:00:00");
    auto r = models::list_from_text<FilmPreset>("[" + bad + "]");
    ASSERT_FALSE(r.ok());
    // Checks the start of the message alone, leaving the column number open.
    EXPECT_EQ(r.error().rfind("premature end of input at line 1 column ", 0), 0u) << r.error();
}

TEST(PresetsRecords, CloneIsDeep) {
    CameraPreset c;
    c.supported_frame_sizes = std::vector<std::string>{"24x36"};
    CameraPreset d = c.clone();
    // If the clone shared its list with the original, this push would raise the original's size to
    // 2.
    d.supported_frame_sizes->push_back("6x6");
    EXPECT_EQ(c.supported_frame_sizes->size(), 1u);
}

}  // namespace
