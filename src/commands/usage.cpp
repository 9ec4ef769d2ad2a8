/*
 * Keeps preset pins, usage counts and last-use times in usage.json inside the storage folder, and
 * offers them to the caller as commands. A pin or a usage record goes through change_store, which
 * locks, reads, changes and writes in one piece and hands back the store as written. A plain read
 * takes no lock here and answers with a fresh store if the file is missing or can't be parsed. A
 * change stops with an error on an unparsable file instead, because writing after such a fallback
 * would wipe the user's data. Clearing takes the lock too, but writes without reading.
 */
#include "commands/usage.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "commands/families.hpp"
#include "models/datetime.hpp"
#include "storage/text_util.hpp"
#include "util/os_error.hpp"
#include "util/work_file.hpp"

namespace commands::usage {

namespace fs = std::filesystem;
using util::json::De;
using util::json::MapAccess;

// The argument is unnamed and never read; its type alone selects the overload, so a null pointer
// will do.
const util::json::RecordDesc<UsageEntry>& record_desc(const UsageEntry*) {
    using util::json::field;
    static const util::json::RecordDesc<UsageEntry> desc{
        "UsageEntry", {field("count", &UsageEntry::count), field("last_used", &UsageEntry::last_used)}};
    return desc;
}

const util::json::RecordDesc<UsageRecord>& record_desc(const UsageRecord*) {
    using util::json::field;
    static const util::json::RecordDesc<UsageRecord> desc{
        "UsageRecord",
        // An array may stop after any element; what is missing takes its default.
        {field("camera_key", &UsageRecord::camera_key, true), field("film_key", &UsageRecord::film_key, true),
         field("lens_keys", &UsageRecord::lens_keys, true)}};
    return desc;
}

// ---- the file -------------------------------------------------------------------------

namespace {

// ordered_json keeps insertion order, so the keys come out in the map's sorted order and equal
// stores give equal text.
nlohmann::ordered_json entries_json(const EntryMap& m) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& [key, e] : m) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        entry["count"] = e.count;
        entry["last_used"] = e.last_used;
        j[key] = std::move(entry);
    }
    return j;
}

nlohmann::ordered_json nested_json(const std::map<std::string, EntryMap>& m) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& [key, inner] : m) j[key] = entries_json(inner);
    return j;
}

// A map whose keys must each occur once.
template <class T, class ReadFn>
void read_map(De& de, std::map<std::string, T>& out, ReadFn read_value) {
    // Must start empty: the duplicate test below looks in the output map itself, so a leftover
    // entry would be reported as a repeated key.
    out.clear();
    de.map("a map", [&](MapAccess& m) {
        while (auto k = m.next_key()) {
            // Has to come before out[*k], which creates the entry. For {"a": ..., "a": ...} the
            // second "a" is reported rather than quietly replacing the first.
            if (out.count(*k)) util::json::custom("duplicate key `" + *k + "`");
            read_value(m.value(), out[*k]);
        }
    });
}

void read_entries(De& de, EntryMap& out) {
    read_map(de, out, [](De& d, UsageEntry& e) { util::json::read(d, e); });
}

// Fills the store field by field. A field that is absent from the text keeps the default the
// caller's store came with.
void read_store_value(De& de, UsageStore& s) {
    std::set<std::string> seen;
    de.map("struct UsageStore", [&](MapAccess& m) {
        while (auto k = m.next_key()) {
            // Names are recorded before they are recognised, so an unknown field that occurs twice
            // is reported as well.
            if (!seen.insert(*k).second) util::json::custom("duplicate field `" + *k + "`");
            if (*k == "version") {
                util::json::read(m.value(), s.version);
            } else if (*k == "pinned") {
                read_map(m.value(), s.pinned, [](De& d, std::vector<std::string>& v) { util::json::read(d, v); });
            } else if (*k == "usage") {
                read_map(m.value(), s.usage, read_entries);
            } else if (*k == "camera_lens") {
                read_map(m.value(), s.camera_lens, read_entries);
            } else {
                // Unknown fields are tolerated but not kept: the store has no place for them, so
                // the next change writes the file without them.
                m.skip_value();
            }
        }
    });
}

}  // namespace

nlohmann::ordered_json to_json(const UsageStore& s) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["version"] = s.version;
    nlohmann::ordered_json pinned = nlohmann::ordered_json::object();
    for (const auto& [kind, keys] : s.pinned) pinned[kind] = keys;
    j["pinned"] = std::move(pinned);
    j["usage"] = nested_json(s.usage);
    j["camera_lens"] = nested_json(s.camera_lens);
    return j;
}

// The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
// throw. This also keeps the file readable later, since parse_store refuses text that is not valid
// UTF-8.
std::string to_file_text(const UsageStore& s) {
    return to_json(s).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

util::Result<UsageStore> parse_store(std::string_view text) {
    if (!storage::text::is_valid_utf8(text)) return util::err("stream did not contain valid UTF-8");
    UsageStore s;
    auto r = util::json::read_text(text, [&](De& de) { read_store_value(de, s); });
    if (!r) return std::move(r).take_error();
    return s;
}

util::Result<fs::path> store_path(storage::SharedStorage& storage) {
    auto dir = storage.folder();
    if (!dir) return util::err(dir.error());
    return *dir / "usage.json";
}

namespace {

std::string unreadable_text(const std::string& cause) {
    return "Failed to read usage.json: " + cause + " (the file was left as it is, and this change was not saved)";
}

}  // namespace

// For display only. Every failure looks like an empty store here, so a result of this function
// must not be changed and written back; read_store_for_change is for that.
UsageStore read_store(const fs::path& path) {
    auto text = storage::read_regular_file(path);
    if (!text) return UsageStore{};
    auto s = parse_store(*text);
    if (!s) return UsageStore{};
    return std::move(s).value();
}

util::Result<UsageStore> read_store_for_change(const fs::path& path) {
    auto text = storage::read_regular_file(path);
    if (!text) {
        // No store yet: a change starts from the fresh one.
        struct stat st {};
        // Only a path that does not exist counts as "no store yet". If stat succeeds, or fails for
        // another reason such as a denied permission, the file may hold data and the change is
        // refused.
        if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return UsageStore{};
        return util::err(unreadable_text(text.error()));
    }
    auto s = parse_store(*text);
    if (!s) return util::err(unreadable_text(s.error()));
    return std::move(s).value();
}

util::Status write_store(const fs::path& path, const UsageStore& store) {
    std::error_code ec;
    // A bare file name has an empty parent path, which create_directories could not create. A
    // folder that already exists is not an error.
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) return util::err(util::os_error_text(ec));
    }
    // A work file of this writer's own beside the store, renamed over it:
    // two writers never share one, and a failure leaves the old store.
    return util::work_file::replace_file(path, to_file_text(store));
}

// The caller must keep the returned hold alive until its write is done, as destroying it releases
// the locks. The mutex is not recursive and is shared by all data folders, so a thread that has a
// hold must not ask for another.
util::Result<StoreHold> hold_store(const fs::path& data) {
    static std::mutex threads;
    // The mutex is taken first and the folder lock starts as an empty placeholder, filled in
    // below. If acquiring the folder lock fails, the early return destroys the hold and frees the
    // mutex.
    StoreHold hold{std::unique_lock<std::mutex>(threads), storage::FolderLock()};
    auto folder = storage::FolderLock::acquire(data, storage::Store::Usage);
    if (!folder) return util::err(folder.error());
    hold.folder = std::move(folder).value();
    return hold;
}

void bump(EntryMap& map, const std::string& key, const std::string& stamp) {
    // Creates the entry on first use of the key.
    auto& e = map[key];
    // Stops at the maximum instead of wrapping: 4294967295 stays as it is and does not become 0.
    // The stamp is still renewed.
    if (e.count != UINT32_MAX) ++e.count;
    e.last_used = stamp;
}

// ---- the changes ------------------------------------------------------------------------

namespace {

constexpr size_t kLensesPerCamera = 40;

// Absent and blank keys both become nullopt, so callers need a single test; "  abc " becomes
// "abc".
std::optional<std::string> trimmed_key(const std::optional<std::string>& k) {
    if (!k) return std::nullopt;
    const auto t = storage::text::trim(*k);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// Keeps the 40 lenses of a camera with the latest `last_used`.
void prune(EntryMap& lenses) {
    if (lenses.size() <= kLensesPerCamera) return;
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(lenses.size());
    for (const auto& [key, e] : lenses) pairs.emplace_back(key, e.last_used);
    // Stamps are compared as text, which matches time order as long as they share one format and
    // zone. The pairs arrive in key order and the sort is stable, so among equal stamps the lower
    // keys are dropped first.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    // With 43 lenses this is 3, and the three oldest are erased. The early return above keeps the
    // unsigned subtraction from wrapping.
    const size_t drop = lenses.size() - kLensesPerCamera;
    for (size_t i = 0; i < drop; ++i) lenses.erase(pairs[i].first);
}

}  // namespace

namespace {

// The read, the change and the write of one command, all under the usage
// store's lock: another command, a sync step or another window in between
// would have its change overwritten.
template <class Change>
util::Result<UsageStore> change_store(storage::SharedStorage& storage, Change&& change) {
    auto data = storage.folder();
    if (!data) return util::err(data.error());
    // Stays in scope until the function returns, so the lock still covers the write below.
    auto hold = hold_store(*data);
    if (!hold) return util::err(hold.error());
    // Built from the folder that was locked; asking the storage for its folder again could name a
    // different one.
    const fs::path path = *data / "usage.json";
    auto store = read_store_for_change(path);
    if (!store) return std::move(store).take_error();
    // The change has no way to report failure, so callers check their input before they get here.
    change(*store);
    KV_TRY(write_store(path, *store));
    return std::move(store).value();
}

}  // namespace

util::Result<UsageStore> set_preset_pinned(const std::string& kind, const std::string& key, bool pinned,
                                           storage::SharedStorage& storage) {
    if (kind != "film" && kind != "lens" && kind != "camera") return util::err("Unknown preset kind: " + kind);
    const std::string k(storage::text::trim(key));
    if (k.empty()) return util::err("Empty preset key");
    return change_store(storage, [&](UsageStore& store) {
        auto& list = store.pinned[kind];
        // Removing first keeps a key from appearing twice and makes pinning again a move to the
        // front: with [a, b, c], pinning c gives [c, a, b]. Unpinning a key that is not in the
        // list leaves it unchanged.
        list.erase(std::remove(list.begin(), list.end(), k), list.end());
        if (pinned) list.insert(list.begin(), k);
    });
}

util::Result<UsageStore> record_preset_usage(const UsageRecord& record, storage::SharedStorage& storage) {
    const auto camera = trimmed_key(record.camera_key);
    const auto film = trimmed_key(record.film_key);
    std::vector<std::string> lenses;
    for (const auto& l : record.lens_keys) {
        const auto t = storage::text::trim(l);
        if (!t.empty()) lenses.emplace_back(t);
    }
    return change_store(storage, [&](UsageStore& store) {
        // Taken once, under the lock, so everything in one record carries the same stamp and time
        // spent waiting for the lock is not missed.
        const std::string stamp = models::DateTime::now().to_rfc3339(true);
        if (camera) bump(store.usage["camera"], *camera, stamp);
        if (film) bump(store.usage["film"], *film, stamp);
        // Without this test, operator[] would add an empty "lens" map for a record without lenses.
        if (!lenses.empty()) {
            auto& lens_usage = store.usage["lens"];
            // Repeated keys are not merged: [a, a] raises the count of a by 2.
            for (const auto& l : lenses) bump(lens_usage, l, stamp);
        }
        if (camera) {
            auto& with_camera = store.camera_lens[*camera];
            for (const auto& l : lenses) bump(with_camera, l, stamp);
            // Runs after the bumps, so the lenses just used compete with their new stamps. The
            // limit applies per camera; the overall lens counts are not pruned.
            prune(with_camera);
        }
    });
}

util::Result<UsageStore> clear_preset_usage(storage::SharedStorage& storage) {
    auto data = storage.folder();
    if (!data) return util::err(data.error());
    auto hold = hold_store(*data);
    if (!hold) return util::err(hold.error());
    // The old file is not read: everything is forgotten, also a store that
    // can't be read.
    UsageStore fresh;
    KV_TRY(write_store(*data / "usage.json", fresh));
    return fresh;
}

}  // namespace commands::usage

namespace commands {

namespace {

// May give null, so each command tests the result before using it.
storage::SharedStorage* shared_storage(const shell::AppHandle& app) {
    return app.try_state<storage::SharedStorage>();
}

// A successful change replies with the whole store, so the caller needs no second request to
// refresh its copy.
Reply store_reply(const util::Result<usage::UsageStore>& r) {
    if (!r) return util::err(r.error());
    return Json(usage::to_json(*r));
}

constexpr const char* kNoStorage = "Storage is not available";

}  // namespace

void register_usage(CommandTable& t) {
    // An unreadable file is no error here: the reply is then a fresh store, and only a later
    // change reports the problem.
    t.add("get_usage_store", Lane::usage, [](const Args&, const shell::AppHandle& app) -> Reply {
        auto* s = shared_storage(app);
        if (!s) return util::err(kNoStorage);
        auto path = usage::store_path(*s);
        if (!path) return util::err(path.error());
        return Json(usage::to_json(usage::read_store(*path)));
    });
    t.add("set_preset_pinned", Lane::usage, [](const Args& a, const shell::AppHandle& app) -> Reply {
        const auto kind = a.get<std::string>("kind");
        const auto key = a.get<std::string>("key");
        const auto pinned = a.get<bool>("pinned");
        auto* s = shared_storage(app);
        if (!s) return util::err(kNoStorage);
        return store_reply(usage::set_preset_pinned(kind, key, pinned, *s));
    });
    t.add("record_preset_usage", Lane::usage, [](const Args& a, const shell::AppHandle& app) -> Reply {
        const auto record = a.get<usage::UsageRecord>("record");
        auto* s = shared_storage(app);
        if (!s) return util::err(kNoStorage);
        return store_reply(usage::record_preset_usage(record, *s));
    });
    t.add("clear_preset_usage", Lane::usage, [](const Args&, const shell::AppHandle& app) -> Reply {
        auto* s = shared_storage(app);
        if (!s) return util::err(kNoStorage);
        return store_reply(usage::clear_preset_usage(*s));
    });
}

}  // namespace commands
