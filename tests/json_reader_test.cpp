/*
 * Checks a JSON reader that fills C++ structs through a table of field descriptions, and pins the
 * exact text of its refusals. Sample and its record_desc are the struct under test; the tables
 * below feed it text through from_text, whose errors end in a line and column, and parsed values
 * through from_value, whose errors have no position. The later tests cover untyped parsing and how
 * deeply a message may nest.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "util/json_reader.hpp"

namespace {

using util::json::field;
using util::json::RecordDesc;

// The four fields cover four rules: name and count must be given, note may be null or absent in an
// object, and flag falls back to its default because its descriptor passes true.
struct Sample {
    std::string name;
    std::optional<std::string> note;
    bool flag = false;
    uint32_t count = 0;
};

// The unnamed pointer is never read; its type alone selects this overload for Sample. The order of
// the fields here is also the order of elements in the array form, so moving one changes what an
// array means.
const RecordDesc<Sample>& record_desc(const Sample*) {
    static const RecordDesc<Sample> d{"Sample",
                                      {field("name", &Sample::name), field("note", &Sample::note),
                                       field("flag", &Sample::flag, true), field("count", &Sample::count)}};
    return d;
}

struct TextCase {
    const char* json;
    const char* error;  // nullptr: reads
};

TEST(JsonReader, TextRefusalsCarryTheirPlace) {
    // Columns count from 1 and point at the last character consumed: in {"name": 400, the number
    // fills columns 10 to 12, so the error says 12. A duplicate is reported at the end of the
    // second key, before its value is read. In ["a", null] flag at index 2 may be left out but
    // count at index 3 may not, hence "invalid length 3" for two elements.
    const std::vector<TextCase> cases = {
        {R"({"name":"a","count":1})", nullptr},
        {R"(["a", null, true, 7])", nullptr},
        {R"({"name": 400, "count": 1})", "invalid type: integer `400`, expected a string at line 1 column 12"},
        {R"({"name": 2.8})", "invalid type: floating point `2.8`, expected a string at line 1 column 12"},
        {R"({"name": "a", "name": "b"})", "duplicate field `name` at line 1 column 20"},
        {R"({"name":"a"})", "missing field `count` at line 1 column 12"},
        {R"(["a", null])", "invalid length 3, expected struct Sample with 4 elements at line 1 column 11"},
        {R"(["a", null, true, 1, 2])", "trailing characters at line 1 column 22"},
        {"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"name":"a","count":1} x)", "trailing characters at line 1 column 24"},
        {R"({"name":"a","count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 22"},
        {R"({"name":"a","count":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 23"},
        {R"({"name":"a","count":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
        {R"({"name":"a\q"})", "invalid escape at line 1 column 12"},
        {"{\"name\":\"a\nb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {R"({"name":"a",})", "trailing comma at line 1 column 13"},
        {R"({"name" "a"})", "expected `:` at line 1 column 9"},
        {R"({"flag": nul})", "expected ident at line 1 column 13"},
    };
    for (const auto& c : cases) {
        auto r = util::json::from_text<Sample>(c.json);
        if (c.error == nullptr) {
            EXPECT_TRUE(r.ok()) << c.json << ": " << (r.ok() ? "" : r.error());
        } else {
            ASSERT_FALSE(r.ok()) << c.json;
            EXPECT_EQ(r.error(), c.error) << c.json;
        }
    }
}

TEST(JsonReader, ValueRefusalsHaveNoPlace) {
    using J = util::json::Value;
    // ["a"] stops at index 1: note may be null, but in the array form its place must still be
    // filled. Surplus elements give a length error here, where the text reader says "trailing
    // characters".
    const std::vector<std::pair<J, std::string>> cases = {
        {J::parse(R"({"name":null,"count":1})"), "invalid type: null, expected a string"},
        {J::parse(R"({"name":"a","count":1,"flag":"yes"})"), "invalid type: string \"yes\", expected a boolean"},
        {J::parse(R"(["a"])"), "invalid length 1, expected struct Sample with 4 elements"},
        {J::parse(R"(["a",null,true,1,2])"), "invalid length 5, expected fewer elements in array"},
        {J::parse(R"("x\n")"), "invalid type: string \"x\\n\", expected struct Sample"},
        {J::parse(R"([[1]])"), "invalid type: sequence, expected a string"},
    };
    for (const auto& [v, e] : cases) {
        auto r = util::json::from_value<Sample>(v);
        ASSERT_FALSE(r.ok()) << v.dump();
        EXPECT_EQ(r.error(), e) << v.dump();
    }
}

TEST(JsonReader, ArrayFormMatchesObjectForm) {
    auto a = util::json::from_text<Sample>(R"(["n", "x", true, 3])");
    // The keys run in reverse order and "extra" is unknown, so this also shows that order doesn't
    // matter in an object and that unknown keys are skipped, whatever they hold.
    auto o = util::json::from_text<Sample>(R"({"count": 3, "flag": true, "note": "x", "name": "n", "extra": [1, {}]})");
    ASSERT_TRUE(a.ok() && o.ok());
    EXPECT_EQ(a->name, o->name);
    EXPECT_EQ(a->note, o->note);
    EXPECT_EQ(a->flag, o->flag);
    EXPECT_EQ(a->count, o->count);
}

TEST(JsonReader, GenericParseKeepsLastDuplicateAndLimitsDepth) {
    auto v = util::json::parse(R"({"a":1,"a":2})");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ((*v)["a"], 2);
    // 200 levels are past the limit. Only the start of the error is compared, since a position
    // follows it.
    auto deep = util::json::parse(std::string(200, '[') + std::string(200, ']'));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error().rfind("recursion limit exceeded", 0), 0u);
    auto unicode = util::json::parse(R"("\ud83d\ude00 \u00e9")");
    ASSERT_TRUE(unicode.ok());
    EXPECT_EQ(unicode->get<std::string>(), "\xF0\x9F\x98\x80 \xC3\xA9");
}

}  // namespace

namespace {

std::string nested(int levels, const std::string& inner = "1") {
    return std::string(static_cast<size_t>(levels), '[') + inner + std::string(static_cast<size_t>(levels), ']');
}

}  // namespace

TEST(JsonMessage, NestingIsBoundedByTheReadersLimit) {
    const int limit = util::json::kMaxDepth;
    struct Case {
        std::string text;
        std::optional<std::string> error;
    };
    // The outermost container isn't counted: an object around limit arrays passes, and so do limit
    // + 1 bare arrays. A run of '{' fails as syntax at its second character, because a key must
    // come first, so it never gets deep.
    const std::vector<Case> cases = {
        {"{\"cmd\":\"x\",\"args\":" + nested(limit) + "}", std::nullopt},
        {"{\"cmd\":\"x\",\"args\":" + nested(limit + 1) + "}", "recursion limit exceeded"},
        {"{\"cmd\":\"x\",\"args\":" + nested(60000) + "}", "recursion limit exceeded"},
        // Cut short deep down: the depth is seen before the end is missed.
        {std::string(70000, '{'), "not valid JSON"},
        {std::string(70000, '['), "recursion limit exceeded"},
        {"{\"cmd\":", "not valid JSON"},
        {nested(limit + 1), std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = util::json::parse_message(c.text);
        if (c.error) {
            ASSERT_FALSE(r.ok()) << c.text.substr(0, 40);
            EXPECT_EQ(r.error(), *c.error) << c.text.substr(0, 40);
        } else {
            EXPECT_TRUE(r.ok()) << c.text.substr(0, 40) << ": " << r.error();
        }
    }
}
