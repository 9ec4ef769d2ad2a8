// save_custom_config: what it refuses, that every reader of the file sees a
// saved text as it sees one written by sync or an import, and that a kill
// in the middle of a save leaves the old file or the new one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <variant>

#include "commands/presets.hpp"
#include "commands/sync.hpp"
#include "storage/storage.hpp"
#include "support/bridge.hpp"
#include "support/temp_dir.hpp"
#include "util/json_reader.hpp"
#include "util/work_file.hpp"
#include "util/zip_reader.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::Bridge;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

fs::path data_of(const fs::path& home) { return home / "Library" / "Application Support" / "Kelvra"; }
fs::path config_of(const fs::path& home) { return data_of(home) / "custom_config.json"; }

const std::string kPageDocument =
    R"({"customFilmTypes":[{"value":"Lith","label":"Lith"}],"customFilmFormats":[],)"
    R"("customFrameSizeConfig":{"userCustom":{"35mm":[{"value":"xpan","label":"XPAN"}]},)"
    R"("lastModified":"2026-01-01T00:00:00.000Z"},"lastModified":"2026-01-01T00:00:00.000Z"})";

// The hidden work files beside the configuration.
std::vector<std::string> work_files(const fs::path& home) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data_of(home), ec))
        if (util::work_file::is_work_file_name(e.path().filename().string())) out.push_back(e.path().filename());
    return out;
}

std::string nested(int levels) {
    std::string s = "{\"a\":";
    for (int i = 1; i < levels; ++i) s += "[";
    s += "0";
    for (int i = 1; i < levels; ++i) s += "]";
    return s + "}";
}

TEST(CustomConfig, RefusesAnythingButABoundedJsonObjectAndKeepsTheFile) {
    TempDir home;
    Bridge b(home.path());
    ASSERT_TRUE(b.call("save_custom_config", {{"config", kPageDocument}}).ok);
    struct Case {
        std::string text;
        std::string error;  // after "Failed to save custom config: "
    };
    const std::vector<Case> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"[]", "invalid type: sequence, expected a JSON object at line 1 column 0"},
        {"\"{}\"", "invalid type: string \"{}\", expected a JSON object at line 1 column 4"},
        {"null", "invalid type: null, expected a JSON object at line 1 column 4"},
        {"{\"a\":1} {}", "trailing characters at line 1 column 9"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{\"a\":tru}", "expected ident at line 1 column 9"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{\"a\":\"\\ud800\"}", "unexpected end of hex escape at line 1 column 13"},
        {nested(129), "recursion limit exceeded at line 1 column 133"},
        {std::string(commands::presets::kMaxCustomConfigBytes - 2, ' ') + "{}x",
         "the configuration is larger than 64 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        auto r = b.call("save_custom_config", {{"config", c.text}}, std::chrono::seconds(600));
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error(), "Failed to save custom config: " + c.error);
        EXPECT_EQ(read_file(config_of(home.path())), kPageDocument);
        EXPECT_EQ(b.call("load_custom_config").value, json(kPageDocument));
    }
    EXPECT_TRUE(work_files(home.path()).empty());
    // At the bounds: the deepest nesting and the largest text are taken.
    for (const std::string& text :
         {nested(128), std::string(commands::presets::kMaxCustomConfigBytes - 2, ' ') + "{}", std::string("{}")}) {
        auto r = b.call("save_custom_config", {{"config", text}}, std::chrono::seconds(600));
        ASSERT_TRUE(r.ok) << r.error();
        EXPECT_TRUE(r.value.is_null());
        EXPECT_EQ(read_file(config_of(home.path())), text);
    }
    EXPECT_EQ(b.finish(), 0);
}

// The strict reader's check without a value says what parse() says, for the
// texts the refusals above stand for and some more.
TEST(CustomConfig, TheCheckAgreesWithTheReader) {
    const std::vector<std::string> texts = {"{}", "{\"a\":[1,2,{\"b\":null}],\"a\":true}", "{\"a\":1e999}",
                                            "{\"a\":-}", "{\"a\" 1}", "{\"a\":[1,]}", "{1:2}", "{\"a\":\"\\x\"}",
                                            nested(128), nested(129), "{\"\xC3\x28\":1}"};
    for (const auto& t : texts) {
        SCOPED_TRACE(t.substr(0, 40));
        const auto parsed = util::json::parse(t);
        const auto checked = util::json::check_object(t, "a JSON object");
        ASSERT_EQ(checked.ok(), parsed.ok()) << (parsed.ok() ? checked.error() : parsed.error());
        if (!parsed.ok()) {
            EXPECT_EQ(checked.error(), parsed.error());
        }
    }
}

// What the readers of the file make of a saved text: load hands it back,
// a backup carries it and restores it byte for byte, sync offers it, and the
// start-up housekeeping leaves it alone although a legacy copy waits.
TEST(CustomConfig, EveryReaderSeesTheSavedText) {
    TempDir home;
    write_file(home.path() / "Kelvra" / "custom_config.json", "{\"legacy\":true}");
    {
        Bridge b(home.path());
        // The start copied the legacy file in; the save replaces that copy.
        EXPECT_EQ(b.call("load_custom_config").value, json("{\"legacy\":true}"));
        auto saved = b.call("save_custom_config", {{"config", kPageDocument}});
        ASSERT_TRUE(saved.ok) << saved.error();
        EXPECT_EQ(b.call("load_custom_config").value, json(kPageDocument));
        const mode_t mask = ::umask(0);
        ::umask(mask);
        EXPECT_EQ(fs::status(config_of(home.path())).permissions(), fs::perms(0666 & ~mask));

        const fs::path archive = home.path() / "out" / "all.zip";
        auto exported = b.call("export_backup", {{"path", archive.string()},
                                                 {"options", {{"kind", "all"},
                                                              {"include_cameras", false},
                                                              {"include_films", false},
                                                              {"include_lenses", false},
                                                              {"include_config", true}}}});
        ASSERT_TRUE(exported.ok) << exported.error();
        EXPECT_TRUE(exported.value["config_included"].get<bool>());
        auto read = util::zip::read_entries(archive, {"config/custom_config.json"});
        ASSERT_TRUE(std::holds_alternative<util::zip::EntryMap>(read));
        auto& entry = std::get<util::zip::EntryMap>(read)["config/custom_config.json"];
        ASSERT_EQ(entry.state, util::zip::EntryRead::State::Ok);
        EXPECT_EQ(entry.bytes, kPageDocument);

        // A restore of that backup over a later save brings the text back.
        ASSERT_TRUE(b.call("save_custom_config", {{"config", "{}"}}).ok);
        auto restored = b.call("import_backup", {{"path", archive.string()}});
        ASSERT_TRUE(restored.ok) << restored.error();
        EXPECT_TRUE(restored.value["config_restored"].get<bool>());
        EXPECT_EQ(read_file(config_of(home.path())), kPageDocument);
        EXPECT_EQ(b.finish(), 0);
    }
    storage::Storage st{data_of(home.path())};
    auto docs = commands::sync::collect_local(st, st.base_dir);
    ASSERT_TRUE(docs) << docs.error();
    ASSERT_EQ(docs->size(), 1u);
    EXPECT_EQ((*docs)[0].collection, std::string("config"));
    EXPECT_EQ((*docs)[0].payload, commands::sync::wrap_file(kPageDocument));
    // The next start: the saved file stays, the legacy one is not copied again.
    Bridge again(home.path());
    EXPECT_EQ(again.call("load_custom_config").value, json(kPageDocument));
    EXPECT_EQ(again.finish(), 0);
    EXPECT_EQ(again.stderr_text().find("custom_config"), std::string::npos) << again.stderr_text();
}

// A save killed by the system in the middle of writing (a file-size limit
// the text is over, whose signal ends the program): the old file stays
// whole, no reader sees the half-written work file, and the next save
// removes it.
TEST(CustomConfig, AKillInTheMiddleOfTheWriteKeepsTheOldFile) {
    TempDir home;
    {
        Bridge b(home.path());
        ASSERT_TRUE(b.call("save_custom_config", {{"config", kPageDocument}}).ok);
        EXPECT_EQ(b.finish(), 0);
    }
    const std::string big = "{\"pad\":\"" + std::string(4 * 1024 * 1024, 'x') + "\"}";
    {
        rlimit old_size{}, old_core{};
        ::getrlimit(RLIMIT_FSIZE, &old_size);
        ::getrlimit(RLIMIT_CORE, &old_core);
        rlimit size = old_size, core = old_core;
        size.rlim_cur = 1024 * 1024;
        core.rlim_cur = 0;
        ::setrlimit(RLIMIT_FSIZE, &size);
        ::setrlimit(RLIMIT_CORE, &core);
        Bridge b(home.path());
        ::setrlimit(RLIMIT_FSIZE, &old_size);
        ::setrlimit(RLIMIT_CORE, &old_core);
        ASSERT_EQ(b.call("get_app_version").value, json("0.1.0"));
        b.send("save_custom_config", {{"config", big}});
        EXPECT_EQ(b.finish(), 128 + SIGXFSZ);
    }
    EXPECT_EQ(read_file(config_of(home.path())), kPageDocument);
    ASSERT_EQ(work_files(home.path()).size(), 1u) << "the kill came before the write";

    Bridge b(home.path());
    EXPECT_EQ(b.call("load_custom_config").value, json(kPageDocument));
    storage::Storage st{data_of(home.path())};
    auto docs = commands::sync::collect_local(st, st.base_dir);
    ASSERT_TRUE(docs && docs->size() == 1u);
    EXPECT_EQ((*docs)[0].payload, commands::sync::wrap_file(kPageDocument));
    ASSERT_TRUE(b.call("save_custom_config", {{"config", big}}).ok);
    EXPECT_EQ(read_file(config_of(home.path())), big);
    EXPECT_TRUE(work_files(home.path()).empty());
    EXPECT_EQ(b.finish(), 0);
}

// Killed outright at moments spread over the save: the file is always the
// old text or the new one, whole.
TEST(CustomConfig, AKillAtAnyMomentLeavesTheOldOrTheNewFile) {
    TempDir home;
    const std::string next = "{\"pad\":\"" + std::string(8 * 1024 * 1024, 'y') + "\"}";
    std::mt19937 rng(20260310);
    int saw_old = 0, saw_new = 0;
    for (int round = 0; round < 12; ++round) {
        Bridge b(home.path());
        ASSERT_TRUE(b.call("save_custom_config", {{"config", kPageDocument}}).ok);
        b.send("save_custom_config", {{"config", next}});
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 60000)(rng)));
        ASSERT_EQ(::kill(b.pid(), SIGKILL), 0);
        ASSERT_EQ(b.finish(), 128 + SIGKILL);
        const std::string now = read_file(config_of(home.path()));
        ASSERT_TRUE(now == kPageDocument || now == next) << "round " << round << ": " << now.size() << " bytes";
        (now == next ? saw_new : saw_old) += 1;
    }
    // Which of the two a round sees depends on the machine; both are whole.
    RecordProperty("old", saw_old);
    RecordProperty("new", saw_new);
}

}  // namespace
