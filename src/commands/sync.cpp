/*
 * Brings local presets and two JSON files in step with an account service, through one pull and at
 * most one push per run. An item becomes a document named by collection and key, and the hash of
 * its payload is compared with the one recorded earlier to decide whether it is sent. Received
 * documents go through PullTarget, which stores them and keeps loaded presets in memory for the
 * collection that follows. The shared storage lock is held while presets are read or written and
 * released during network calls. The recorded state must be saved after the documents are applied.
 */
#include "commands/sync.hpp"
#include "util/json_write.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <unordered_map>

#include <unicode/utf8.h>

#include "commands/debug.hpp"
#include "commands/families.hpp"
#include "commands/usage.hpp"
#include "storage/preset_file.hpp"
#include "storage/preset_rules.hpp"
#include "util/http.hpp"
#include "util/os_error.hpp"
#include "util/work_file.hpp"
#include "util/sha256.hpp"
#include "util/time.hpp"
#include "util/unicode_text.hpp"

namespace commands::sync {

namespace fs = std::filesystem;
using nlohmann::json;
using util::json::field;
using util::json::RecordDesc;

// ---- keys -----------------------------------------------------------------------------

std::string norm(std::string_view s) {
    // Not composed: the key is what other devices compute from the same
    // fields, byte for byte. Keys that differ only in composition are matched
    // where a received document meets the local presets (PullTarget).
    const std::string lowered = util::unicode::to_lower(util::unicode::trim(s));
    // The pieces are joined again with a single space, so that spacing does not change a key: "Big
    // Stop" and "big stop" both give "big stop".
    std::string out;
    for (const auto& piece : util::unicode::split_white(lowered)) {
        if (!out.empty()) out += ' ';
        out += piece;
    }
    return out;
}

namespace {
// These overloads let the key functions treat plain and optional strings alike: a missing value
// counts as the empty string.
[[maybe_unused]] std::string norm_of(const std::string& s) { return norm(s); }
[[maybe_unused]] std::string norm_of(const std::optional<std::string>& s) { return s ? norm(*s) : std::string(); }
[[maybe_unused]] std::string text_of(const std::string& s) { return s; }
[[maybe_unused]] std::string text_of(const std::optional<std::string>& s) { return s.value_or(std::string()); }

// JSON of one record field, whatever optional or list shape it has.
[[maybe_unused]] json field_json(const std::string& s) { return json(s); }
[[maybe_unused]] json field_json(bool b) { return json(b); }
[[maybe_unused]] json field_json(const std::vector<std::string>& v) { return json(v); }
template <class T>
json field_json(const std::optional<T>& v) {
    // A missing value is written as an explicit null rather than left out, so the payloads of one
    // kind name the same fields whatever is filled in.
    return v ? field_json(*v) : json(nullptr);
}

// U8_NEXT moves i past one code point and sets c negative for an ill-formed sequence, so a single
// bad byte refuses the whole text.
bool valid_utf8(std::string_view s) {
    int32_t i = 0;
    const int32_t n = static_cast<int32_t>(s.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
        if (c < 0) return false;
    }
    return true;
}

// A missing file, a failed read and text that is not UTF-8 give the same answer, nothing, so
// callers cannot tell them apart.
std::optional<std::string> read_utf8_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    // An empty file inserts no characters, which sets the fail bit on ss and not on the file's own
    // error state; the result is then an empty string, not a failure.
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    std::string s = ss.str();
    if (!valid_utf8(s)) return std::nullopt;
    return s;
}

// Replaces a file whole: a work file beside it, flushed, then a rename.
util::Status replace_file(const fs::path& p, const std::string& text) {
    util::work_file::ReplaceOptions options;
    options.durable = true;
    return util::work_file::replace_file(p, text, options);
}

// Loaders may hand back the list directly or inside a Result.
template <class T>
auto loaded(T&& r) {
    // The form is chosen at compile time: a type with ok() and value() has its value moved out or
    // its error passed on, and a plain list becomes a success. Callers test the outcome the same
    // way for both.
    if constexpr (requires { r.ok(); r.value(); }) {
        using V = std::decay_t<decltype(r.value())>;
        return r.ok() ? util::Result<V>(std::move(r.value())) : util::Result<V>(util::err(r.error()));
    } else {
        using V = std::decay_t<T>;
        return util::Result<V>(std::forward<T>(r));
    }
}
}  // namespace

// Without a maker and a model the key is empty, which collect_kind takes to mean "not synced"; a
// serial alone names no document. The bars stay when a part is missing, so each part keeps its
// position: maker "Acme", model "X 1" and no serial give "acme|x 1|".
std::string camera_key(const models::camera::CameraPreset& p) {
    const std::string m = norm_of(p.manufacturer), o = norm_of(p.model);
    if (m.empty() && o.empty()) return {};
    return m + "|" + o + "|" + norm_of(p.serial);
}

// ISO and format belong to the key, so one film kept at two speeds makes two documents, such as
// "acme|gold|100|135" and "acme|gold|400|135". They cannot stand alone: with maker and film name
// both blank the key is empty.
std::string film_key(const models::film::FilmPreset& p) {
    const std::string m = norm_of(p.manufacturer), n = norm_of(p.film_name);
    if (m.empty() && n.empty()) return {};
    return m + "|" + n + "|" + norm_of(p.iso) + "|" + norm_of(p.format);
}

// A lens name that is not blank is used alone; maker and model count only when it is missing.
// Changing the maker of a named lens therefore leaves its key as it was.
std::string lens_key(const models::lens::LensPreset& p) {
    const std::string lens_name = text_of(p.lens_name);
    const std::string name = !util::unicode::trim(lens_name).empty()
                                 ? lens_name
                                 : text_of(p.manufacturer) + " " + text_of(p.model);
    const std::string a = norm(name), f1 = norm_of(p.focal_min);
    std::string f2 = norm_of(p.focal_max);
    // A shortest focal length is enough for a key even without a name. When lens name, maker and
    // model are all missing, the fallback is a single space, which norm reduces to nothing.
    if (a.empty() && f1.empty()) return {};
    // A fixed lens may give its focal length once or twice, and both must yield one key. With 50
    // and 50, or 50 and nothing, the result is "name|50||1.8". The comparison is made on
    // normalized text, so stray spaces do not matter.
    if (f2 == f1) f2.clear();
    return a + "|" + f1 + "|" + f2 + "|" + norm_of(p.aperture_max);
}

namespace {
// Id, created and modified are left out: they belong to the device and would change the hash of an
// unchanged preset. The json object keeps its members sorted by name, so equal presets give equal
// text. Adding a field here changes the hash of films already synced, and they are then offered
// again.
json payload_value(const models::film::FilmPreset& p) {
    json j;
    j["film_name"] = field_json(p.film_name);
    j["film_stock_type"] = field_json(p.film_stock_type);
    j["format"] = field_json(p.format);
    j["icon"] = field_json(p.icon);
    j["iso"] = field_json(p.iso);
    j["manufacturer"] = field_json(p.manufacturer);
    j["name"] = field_json(p.name);
    return j;
}
json payload_value(const models::camera::CameraPreset& p) {
    json j;
    j["film_format"] = field_json(p.film_format);
    j["interchangeable_backs"] = field_json(p.interchangeable_backs);
    j["manufacturer"] = field_json(p.manufacturer);
    j["model"] = field_json(p.model);
    j["name"] = field_json(p.name);
    j["serial"] = field_json(p.serial);
    j["supported_frame_sizes"] = field_json(p.supported_frame_sizes);
    return j;
}
json payload_value(const models::lens::LensPreset& p) {
    json j;
    j["aperture_max"] = field_json(p.aperture_max);
    j["aperture_min"] = field_json(p.aperture_min);
    j["focal_max"] = field_json(p.focal_max);
    j["focal_min"] = field_json(p.focal_min);
    j["icon"] = field_json(p.icon);
    j["lens_name"] = field_json(p.lens_name);
    j["lens_serial"] = field_json(p.lens_serial);
    j["manufacturer"] = field_json(p.manufacturer);
    j["model"] = field_json(p.model);
    j["name"] = field_json(p.name);
    return j;
}
std::string key_of(const models::film::FilmPreset& p) { return film_key(p); }
std::string key_of(const models::lens::LensPreset& p) { return lens_key(p); }
std::string key_of(const models::camera::CameraPreset& p) { return camera_key(p); }

// A loader's error ends the whole collection instead of giving a shorter list, because sync_now
// reads a recorded document that is missing from the list as deleted by the user. A preset with an
// empty key is passed over, since it has no id to be recorded under.
template <class P, class Load>
util::Status collect_kind(const char* collection, Load&& load, std::vector<LocalDoc>& out) {
    auto list = loaded(load());
    if (!list) return util::err(list.error());
    for (const P& p : *list) {
        std::string key = key_of(p);
        if (key.empty()) continue;
        out.push_back(LocalDoc{collection, std::move(key), compact(payload_value(p))});
    }
    return {};
}

}  // namespace

// ---- documents ------------------------------------------------------------------------

const RecordDesc<RemoteDoc>& record_desc(const RemoteDoc*) {
    static const RecordDesc<RemoteDoc> d{"RemoteDoc",
                                         {field("collection", &RemoteDoc::collection),
                                          field("doc_key", &RemoteDoc::doc_key),
                                          field("payload", &RemoteDoc::payload),
                                          field("version", &RemoteDoc::version),
                                          field("deleted", &RemoteDoc::deleted, true)}};
    return d;
}

// Gives one line without padding, keeps non-ASCII text as UTF-8 and replaces invalid bytes instead
// of throwing. Local hashes are taken over this exact text, so a change of format would make
// unchanged documents look edited.
std::string compact(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string hash_of(std::string_view payload) { return util::sha256_hex(payload); }

// The text travels as one JSON string and is not parsed, so a file whose content is not valid JSON
// can be carried too. The text a"b becomes {"content":"a\"b"}.
std::string wrap_file(std::string_view text) {
    return "{\"content\":" + compact(json(std::string(text))) + "}";
}

// Nothing comes back for a payload that is not a JSON object with a string under "content";
// PullTarget then leaves the local file untouched and reports no change.
std::optional<std::string> unwrap_file(std::string_view payload) {
    auto v = util::json::parse(payload);
    if (!v || !v->is_object()) return std::nullopt;
    auto it = v->find("content");
    if (it == v->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Works on its own copy, so the caller's document keeps its fields; a value that is not an object
// is returned as it came.
json strip_local_fields(json v) {
    if (!v.is_object()) return v;
    for (const char* k : {"id", "created", "modified", "focal_length_35mm"}) v.erase(k);
    return v;
}

namespace {
// hydrate with the time given (RFC 3339 text): a step that hydrates many
// documents formats its time once.
util::Result<json> hydrate_at(std::string_view payload, const std::string& now) {
    auto v = util::json::parse(payload);
    if (!v) return util::err("bad document: " + v.error());
    json out = std::move(*v);
    // A value that is not an object passes through for the record reader to judge. In an object
    // only missing fields are filled, so an id or a time that was sent survives here;
    // record_from_doc sets its own values afterwards.
    if (!out.is_object()) return out;
    if (!out.contains("id")) out["id"] = "";
    if (!out.contains("created")) out["created"] = now;
    if (!out.contains("modified")) out["modified"] = now;
    return out;
}
}  // namespace

util::Result<json> hydrate(std::string_view payload) { return hydrate_at(payload, util::time::rfc3339_now()); }

void delete_file(const std::string& id) {
    // An id is used as a file path, and only one that ends in ".txt" with something before it is
    // acted on. The length test has to come first: for a shorter id the subtraction would wrap and
    // compare would throw.
    if (id.size() <= 4 || id.compare(id.size() - 4, 4, ".txt") != 0) return;
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as present
    // and is itself removed. Errors are dropped, and the caller gets no sign of them.
    if (fs::symlink_status(id, ec).type() == fs::file_type::not_found || ec) return;
    fs::remove(id, ec);
}

namespace {
util::Result<std::vector<LocalDoc>> collect(storage::Storage& storage, const fs::path& data, const PullTarget* pulled) {
    std::vector<LocalDoc> out;
    // The loaders skip what they can't read, so a presets folder that exists
    // but can't be listed would look empty and push deletions of everything.
    const fs::path presets = data / "presets";
    std::error_code ec;
    if (fs::symlink_status(presets, ec).type() != fs::file_type::not_found) {
        DIR* dir = ::opendir(presets.c_str());
        if (!dir) return util::err("Failed to read presets folder: " + util::os_error_text(errno));
        ::closedir(dir);
    }
    // Chooses between the presets the pull holds in memory and a fresh load. An empty optional
    // means the kind was never loaded, and only then does the loader run; a kind whose presets
    // were all deleted is an empty list and is used as such.
    auto either = [](auto held, auto load) { return held ? std::move(*held) : load(); };
    KV_TRY(collect_kind<models::camera::CameraPreset>(
        "cameras", [&] { return either(pulled ? pulled->cameras() : std::nullopt, [&] { return storage.load_cameras(); }); },
        out));
    KV_TRY(collect_kind<models::film::FilmPreset>(
        "films", [&] { return either(pulled ? pulled->films() : std::nullopt, [&] { return storage.load_films(); }); },
        out));
    KV_TRY(collect_kind<models::lens::LensPreset>(
        "lenses", [&] { return either(pulled ? pulled->lenses() : std::nullopt, [&] { return storage.load_lenses(); }); },
        out));
    for (const auto& [collection, key, file] : {std::tuple{"config", "custom_config", "custom_config.json"},
                                                std::tuple{"usage", "usage", "usage.json"}}) {
        auto text = read_utf8_file(data / file);
        // A blank file counts as absent and is not offered to other devices. PullTarget follows
        // the same rule when it receives blank text.
        if (!text || util::unicode::trim(*text).empty()) continue;
        out.push_back(LocalDoc{collection, key, wrap_file(*text)});
    }
    return out;
}
}  // namespace

util::Result<std::vector<LocalDoc>> collect_local(storage::Storage& storage, const fs::path& data) {
    return collect(storage, data, nullptr);
}

// Use this in the same hold of the storage lock as the applying: a preset saved by other code in
// between would be absent from `pulled` and so from the result.
util::Result<std::vector<LocalDoc>> collect_local(storage::Storage& storage, const fs::path& data,
                                                  const PullTarget& pulled) {
    return collect(storage, data, &pulled);
}

// ---- applying received documents --------------------------------------------------------

namespace {

// Makes different encodings of the same letters equal: U+00E9 and the letter e followed by U+0301
// both become U+00E9. The result serves for matching only; documents keep the key they came with.
std::string composed(std::string_view key) { return util::unicode::nfc(key); }

// The unnamed pointer only selects the overload, as return types cannot; preset passes a null
// pointer of the wanted type.
std::vector<models::film::FilmPreset> load_all(const storage::Storage& s, const models::film::FilmPreset*) {
    return s.load_films();
}
std::vector<models::lens::LensPreset> load_all(const storage::Storage& s, const models::lens::LensPreset*) {
    return s.load_lenses();
}
std::vector<models::camera::CameraPreset> load_all(const storage::Storage& s, const models::camera::CameraPreset*) {
    return s.load_cameras();
}
// One kind's presets in load order, found by key as computed and by key
// composed. A deleted preset keeps its place, empty, so that positions (and
// with them "first in load order") never shift.
template <class P>
class KindIndex {
public:
    bool loaded() const { return loaded_; }
    void load(std::vector<P> list) {
        loaded_ = true;
        for (P& p : list) add(std::move(p));
    }
    // The slot must be filled: it is read without a check, so a position is not to be used after
    // remove. The reference also ends with the next add, which may move the vector's storage.
    const P& at(size_t i) const { return *presets_[i]; }
    // Copies the presets that remain, in load order, and leaves the index usable. Nothing is
    // returned only when load was never called, which collect reads as a request to load the kind
    // itself.
    std::optional<std::vector<P>> live() const {
        if (!loaded_) return std::nullopt;
        std::vector<P> out;
        out.reserve(presets_.size());
        for (const auto& p : presets_)
            if (p) out.push_back(*p);
        return out;
    }
    const std::string& key(size_t i) const { return keys_[i]; }

    // `key` is the preset's key, when the caller has it already.
    size_t add(P p, std::optional<std::string> key = std::nullopt) {
        const size_t i = presets_.size();
        // The key must be computed before p is moved away. The three vectors grow together so that
        // one position serves all of them, and enter comes last because it reads the keys just
        // added.
        keys_.push_back(key ? std::move(*key) : key_of(p));
        composed_.push_back(composed(keys_.back()));
        presets_.push_back(std::move(p));
        enter(i);
        return i;
    }
    void replace(size_t i, P p, std::string key) {
        // leave finds the old entries through the old keys, so it has to run before they are
        // overwritten, and enter after. The position stays the same even when the key changes.
        leave(i);
        keys_[i] = std::move(key);
        composed_[i] = composed(keys_[i]);
        presets_[i] = std::move(p);
        enter(i);
    }
    void remove(size_t i) {
        // Once both maps have let go of the position, find can no longer return it; the key texts
        // stay behind in their vectors so that later positions still line up.
        leave(i);
        presets_[i].reset();
    }

    // The first preset whose key is `key`, else the first whose composed key
    // is `key` composed and that `may_take` accepts.
    template <class Pred>
    std::optional<size_t> find(const std::string& key, Pred&& may_take) const {
        // An exact match is taken without asking may_take, since that preset bears the document's
        // own key. Otherwise candidates are asked in load order: with positions 2 and 5 under the
        // composed key, 2 goes first and 5 only if 2 is refused.
        if (auto it = by_key_.find(key); it != by_key_.end() && !it->second.empty()) return it->second.front();
        if (auto it = by_composed_.find(composed(key)); it != by_composed_.end())
            for (size_t i : it->second)
                if (may_take(i)) return i;
        return std::nullopt;
    }

private:
    // Lists stay ascending, which makes front() the earliest loaded preset and lets erase_from
    // search by halves. If position 1 takes over a key held by 3 and 7, the list becomes 1, 3, 7.
    static void insert_sorted(std::vector<size_t>& v, size_t i) { v.insert(std::lower_bound(v.begin(), v.end(), i), i); }
    static void erase_from(std::unordered_map<std::string, std::vector<size_t>>& m, const std::string& k, size_t i) {
        auto it = m.find(k);
        if (it == m.end()) return;
        auto& v = it->second;
        if (auto pos = std::lower_bound(v.begin(), v.end(), i); pos != v.end() && *pos == i) v.erase(pos);
        // A list that runs empty goes with its key, so keys that are no longer in use do not pile
        // up in the map.
        if (v.empty()) m.erase(it);
    }
    void enter(size_t i) {
        insert_sorted(by_key_[keys_[i]], i);
        insert_sorted(by_composed_[composed_[i]], i);
    }
    void leave(size_t i) {
        erase_from(by_key_, keys_[i], i);
        erase_from(by_composed_, composed_[i], i);
    }

    bool loaded_ = false;
    std::vector<std::optional<P>> presets_;
    std::vector<std::string> keys_, composed_;
    std::unordered_map<std::string, std::vector<size_t>> by_key_, by_composed_;
};

// The preset record a received document carries, read as sent (so the
// record reader judges the document itself), then given the local fields:
// `id` of the preset it replaces, its `created` (else now), `modified` now.
template <class P>
util::Result<P> record_from_doc(const RemoteDoc& d, const char* bad, const P* found, const models::DateTime& now,
                                const std::string& now_text) {
    // The payload is read without a check, so the caller must have made sure there is one; preset
    // returns earlier when it is missing.
    auto v = hydrate_at(*d.payload, now_text);
    if (!v) return util::err(v.error());
    auto p = util::json::from_value<P>(*v);
    if (!p) return util::err(std::string(bad) + p.error());
    // Stored only as a save would store it, so that a backup restores it.
    if (auto why = storage::preset_refusal(*p)) return util::err(std::string(bad) + *why);
    p->id = found ? text_of(found->id) : std::string();
    p->created = found ? found->created : now;
    p->modified = now;
    return p;
}

}  // namespace

// Holds what one run of received documents shares: the indexes, filled as kinds turn up, and one
// folder writer. `storage` and `state` are borrowed and must outlive it. The state is seen through
// a pointer, so what sync_now records for one document counts when the next is applied.
struct PullTarget::Impl {
    storage::Storage& storage;
    fs::path data;
    const SyncState* state;
    // Ids with composed keys, as live_keys builds them, of the documents this pull brings with
    // content.
    std::set<std::string> live;
    // Durable together at finish(); a name taken by a numbered file of the
    // same name stays where it is.
    storage::PresetFolder folder;
    // The time of this step: every preset it writes is modified now.
    const models::DateTime now = models::DateTime::now();
    const std::string now_text = util::time::rfc3339_now();
    KindIndex<models::film::FilmPreset> films;
    KindIndex<models::lens::LensPreset> lenses;
    KindIndex<models::camera::CameraPreset> cameras;

    Impl(storage::Storage& s, fs::path d, const SyncState* st, std::set<std::string> l)
        : storage(s), data(std::move(d)), state(st), live(std::move(l)), folder(s, false, true) {}

    // Whether `id` is a document this device holds a payload of: the preset
    // under that key stands for it, not for a document of another key.
    bool stands_for_document(const std::string& id) const {
        // Without a state nothing is known of other documents, so a preset that matches only by
        // composed key may be taken.
        if (!state) return false;
        auto it = state->docs.find(id);
        // An empty hash is the mark of a received deletion: such a record no longer lays claim to
        // a preset.
        return it != state->docs.end() && !it->second.hash.empty();
    }

    template <class P>
    util::Result<Applied> preset(const RemoteDoc& d, const char* bad, KindIndex<P>& index) {
        // A kind is read from disk at its first document only. Later ones meet the index, which
        // already holds what earlier ones saved or removed.
        if (!index.loaded()) {
            auto list = loaded(load_all(storage, static_cast<const P*>(nullptr)));
            if (!list) return util::err(list.error());
            index.load(std::move(*list));
        }
        const std::string prefix = d.collection + "/";
        std::optional<size_t> found;
        if (d.deleted) {
            // A key may be deleted in one composition and sent live in another within the same
            // pull. Both mean one preset here, so the deletion is ignored, whichever of the two
            // comes first. For example, a deletion under e plus U+0301 does nothing when a
            // document under U+00E9 is live.
            if (live.count(prefix + composed(d.doc_key))) return Applied{};
            // A preset found only by its composed key is spared when its own key has a live
            // record: it then stands for that other document, not for the one being deleted.
            found = index.find(d.doc_key, [&](size_t i) { return !stands_for_document(prefix + index.key(i)); });
            if (!found) return Applied{};
            // The file path is read from the index entry, so the file has to go before remove
            // empties the slot.
            delete_file(text_of(index.at(*found).id));
            index.remove(*found);
            return Applied{true, std::nullopt};
        }
        // For content, a match by composed key is always accepted, so the document updates the
        // preset that differs from it only in composition and takes over its id and creation time.
        found = index.find(d.doc_key, [](size_t) { return true; });
        if (!d.payload) return Applied{};
        auto p = record_from_doc<P>(d, bad, found ? &index.at(*found) : nullptr, now, now_text);
        if (!p) return util::err(p.error());
        // The index is touched only after the save has succeeded; an error leaves it as it was for
        // the documents that follow.
        auto path = folder.save(*p);
        if (!path) return util::err(path.error());
        // As the loaders will read it back: that is what the next collection
        // offers, and what the next document of this pull meets.
        P stored = storage::preset_file::stored_form(*p);
        stored.id = path->string();
        Applied out{true, std::nullopt};
        std::string key = key_of(stored);
        // A local hash is given only if the stored preset still has the document's key. If storing
        // altered a key field, or the key differs in composition, the next collection lists the
        // preset under another id, and its hash would say nothing about this one.
        if (key == d.doc_key) out.local_hash = hash_of(compact(payload_value(stored)));
        if (found) {
            index.replace(*found, std::move(stored), std::move(key));
        } else {
            index.add(std::move(stored), std::move(key));
        }
        return out;
    }

    util::Result<Applied> file(const RemoteDoc& d) {
        // A received deletion never removes the settings or usage file; it counts as no change.
        // The push side matches this by never sending a deletion for either collection.
        if (d.deleted || !d.payload) return Applied{};
        auto text = unwrap_file(*d.payload);
        if (!text) return Applied{};
        const bool usage = d.collection == "usage";
        const fs::path file = data / (usage ? "usage.json" : "custom_config.json");
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        // The usage store has a lock of its own (a pin takes no other): a pin
        // made meanwhile is not lost under the file received, nor the other way.
        std::optional<usage::StoreHold> hold;
        // The hold is declared outside this block so that it lasts through the write below and is
        // released on return. The settings file needs none.
        if (usage) {
            auto h = usage::hold_store(data);
            if (!h) return util::err(h.error());
            hold = std::move(h).value();
        }
        if (auto w = replace_file(file, *text); !w) return util::err(w.error());
        Applied out{true, std::nullopt};
        // A blank file yields no document in collect, so there is no local hash to report for it.
        if (!util::unicode::trim(*text).empty()) out.local_hash = hash_of(wrap_file(*text));
        return out;
    }
};

PullTarget::PullTarget(storage::Storage& storage, const fs::path& data, const SyncState* state,
                       std::set<std::string> live)
    : impl_(std::make_unique<Impl>(storage, data, state, std::move(live))) {}
PullTarget::~PullTarget() = default;

util::Result<Applied> PullTarget::apply(const RemoteDoc& d) {
    if (d.collection == "usage" || d.collection == "config") return impl_->file(d);
    if (d.collection == "films") return impl_->preset(d, "bad film doc: ", impl_->films);
    if (d.collection == "lenses") return impl_->preset(d, "bad lens doc: ", impl_->lenses);
    if (d.collection == "cameras") return impl_->preset(d, "bad camera doc: ", impl_->cameras);
    return Applied{};
}

util::Status PullTarget::finish() { return impl_->folder.flush(); }

std::optional<std::vector<models::film::FilmPreset>> PullTarget::films() const { return impl_->films.live(); }
std::optional<std::vector<models::lens::LensPreset>> PullTarget::lenses() const { return impl_->lenses.live(); }
std::optional<std::vector<models::camera::CameraPreset>> PullTarget::cameras() const { return impl_->cameras.live(); }

std::set<std::string> live_keys(const std::vector<RemoteDoc>& docs, const SyncState& state) {
    std::set<std::string> out;
    for (const RemoteDoc& d : docs) {
        if (d.deleted || !d.payload) continue;
        auto rec = state.docs.find(d.collection + "/" + d.doc_key);
        // A document without a record counts as known at version 0, so version 3 is live when
        // unrecorded and skipped when 3 is already recorded. The test has to agree with the one in
        // sync_now: a document skipped there must not shield a preset from a deletion here.
        if (d.version == (rec == state.docs.end() ? 0 : rec->second.version)) continue;
        out.insert(d.collection + "/" + composed(d.doc_key));
    }
    return out;
}

// Applies a single document with neither state nor live keys, so the two guards on deletions that
// depend on them have no effect. It reloads the kind and flushes on each call; for a series, one
// PullTarget does both once.
util::Result<bool> apply_remote(storage::Storage& storage, const fs::path& data, const RemoteDoc& d) {
    PullTarget target(storage, data);
    auto r = target.apply(d);
    if (!r) return util::err(r.error());
    if (auto f = target.finish(); !f) return util::err(f.error());
    return r->changed;
}

// ---- state ---------------------------------------------------------------------------------

const RecordDesc<DocState>& record_desc(const DocState*) {
    static const RecordDesc<DocState> d{"DocState", {field("version", &DocState::version), field("hash", &DocState::hash)}};
    return d;
}

const RecordDesc<SyncState>& record_desc(const SyncState*) {
    static const RecordDesc<SyncState> d{"SyncState",
                                         {field("server_version", &SyncState::server_version, true),
                                          field("docs", &SyncState::docs, true),
                                          field("last_sync", &SyncState::last_sync)}};
    return d;
}

OJson to_json(const SyncState& s) {
    OJson j;
    j["server_version"] = s.server_version;
    // Built in one pass from the sorted map: inserting member by member
    // looks each name up among those before it, which for a catalogue of
    // 20,000 documents is 200 million comparisons.
    std::vector<std::pair<const std::string, OJson>> members;
    members.reserve(s.docs.size());
    for (const auto& [id, d] : s.docs) {
        OJson e;
        e["version"] = d.version;
        e["hash"] = d.hash;
        members.emplace_back(id, std::move(e));
    }
    j["docs"] = OJson(OJson::object_t(members.begin(), members.end()));
    j["last_sync"] = util::json::opt(s.last_sync);
    return j;
}

OJson to_json(const SyncSummary& s) {
    OJson j;
    j["ok"] = s.ok;
    j["pulled"] = s.pulled;
    j["pushed"] = s.pushed;
    j["deleted_locally"] = s.deleted_locally;
    j["conflicts"] = s.conflicts;
    j["server_version"] = s.server_version;
    j["last_sync"] = util::json::opt(s.last_sync);
    j["message"] = util::json::opt(s.message);
    return j;
}

// A missing file and one that does not parse both give a default state, so the next sync runs like
// the first on this device instead of failing.
SyncState read_state(const fs::path& data) {
    std::ifstream in(data / "sync_state.json", std::ios::binary);
    if (!in) return SyncState{};
    std::ostringstream ss;
    ss << in.rdbuf();
    auto r = util::json::from_text<SyncState>(ss.str());
    if (!r) return SyncState{};
    return std::move(r).value();
}

// Because the file is replaced whole, an interrupted write leaves the previous state readable
// rather than half of the new one.
util::Status write_state(const fs::path& data, const SyncState& state) {
    return replace_file(data / "sync_state.json", to_json(state).dump(2, ' ', false, OJson::error_handler_t::replace));
}

// ---- protocol -------------------------------------------------------------------------------

util::Result<account::HttpReply> post_json(const std::string& action, const std::string& token, const json& body) {
    util::http::Request req;
    req.method = "POST";
    req.url = account::api_base() + "/api/account/sync/" + action;
    req.body = compact(body);
    req.headers = {{"Content-Type", "application/json"},
                   {"Authorization", "Bearer " + token},
                   {"User-Agent", kSyncUserAgent}};
    req.timeout = util::http::timeout_or_override(std::chrono::seconds(60));
    req.max_body = kMaxReplyBytes;
    auto resp = util::http::send(req);
    if (!resp) return util::err("Network error: " + resp.error());
    // The status is handed on without being judged: sync_now tests for 401 and otherwise goes by
    // the body. Only a failure to get a reply becomes an error here.
    return account::HttpReply{static_cast<uint16_t>(resp->status),
                              util::http::decode_text(std::move(resp->body), resp->content_type)};
}

void log(const shell::AppHandle& app, const std::string& message) {
    debug::log_with_prefix(app, "[Sync] ", message);
}

namespace {
struct PullReply {
    bool success = false;
    std::optional<std::string> message;
    std::vector<RemoteDoc> documents;
    uint64_t server_version = 0;
};
const RecordDesc<PullReply>& record_desc(const PullReply*) {
    static const RecordDesc<PullReply> d{"PullReply",
                                         {field("success", &PullReply::success),
                                          field("message", &PullReply::message),
                                          field("documents", &PullReply::documents, true),
                                          field("server_version", &PullReply::server_version, true)}};
    return d;
}
// sync_now tells two status texts apart, "ok" and "conflict", and logs anything else as a
// rejection. The server's document is looked at only for a conflict.
struct PushResult {
    std::string collection;
    std::string doc_key;
    std::string status;
    uint64_t version = 0;
    std::optional<RemoteDoc> server_document;
};
const RecordDesc<PushResult>& record_desc(const PushResult*) {
    static const RecordDesc<PushResult> d{"PushResult",
                                          {field("collection", &PushResult::collection),
                                           field("doc_key", &PushResult::doc_key),
                                           field("status", &PushResult::status),
                                           field("version", &PushResult::version, true),
                                           field("server_document", &PushResult::server_document)}};
    return d;
}
struct PushReply {
    bool success = false;
    std::optional<std::string> message;
    std::vector<PushResult> results;
    uint64_t server_version = 0;
};
const RecordDesc<PushReply>& record_desc(const PushReply*) {
    static const RecordDesc<PushReply> d{"PushReply",
                                         {field("success", &PushReply::success),
                                          field("message", &PushReply::message),
                                          field("results", &PushReply::results, true),
                                          field("server_version", &PushReply::server_version, true)}};
    return d;
}

// For a run that stops early with something to tell the user, as opposed to an error. sync_now
// sets `ok` only at the end of a full run, so this summary does not claim success.
SyncSummary ended(std::string message, uint64_t pulled = 0) {
    SyncSummary s;
    s.pulled = pulled;
    s.message = std::move(message);
    return s;
}

// The hash recorded for a received document: that of the local document now
// standing for it, when there is one under its key, so that what came in
// unchanged is not offered back; else that of the payload as received.
std::string recorded_hash(const RemoteDoc& d, const Applied& applied) {
    if (applied.local_hash) return *applied.local_hash;
    // Without a payload, as in a deletion, the hash is empty, and both stands_for_document and the
    // push loop read that as "deleted on the service".
    return d.payload ? hash_of(*d.payload) : std::string();
}

std::string unexpected(uint16_t status) {
    return "Unexpected reply from sync server (HTTP " + std::to_string(status) + ")";
}
}  // namespace

util::Result<SyncSummary> sync_now(const shell::AppHandle& app) {
    auto* shared = app.try_state<storage::SharedStorage>();
    if (!shared) return util::err("storage is not available");
    fs::path data;
    {
        // The folder is copied out in a short hold of its own, so that the lock is free again
        // during the pull request.
        auto g = shared->lock_or_error();
        if (!g) return util::err(g.error());
        data = (*g)->base_dir;
    }
    auto session = account::load_local_session(data);
    if (!session) return ended("Not signed in");
    SyncState state = read_state(data);

    // Pull.
    auto pull = post_json("pull", session->token, json{{"since_version", state.server_version}});
    if (!pull) return util::err(pull.error());
    // Tested before the body is parsed, so that a refusal in some other format is still reported
    // as being signed out.
    if (pull->status == 401) return ended("Signed out on the server");
    auto pr = util::json::from_text<PullReply>(pull->text);
    if (!pr) return util::err(unexpected(pull->status));
    if (!pr->success) return ended(pr->message.value_or("Sync pull failed"));

    SyncSummary sum;
    bool changed = false;
    std::vector<LocalDoc> local;
    {
        auto g = shared->lock_or_error();
        if (!g) return util::err(g.error());
        // The live keys are worked out from the state as it was before this pull. The loop below
        // rewrites records as it goes, and computed later the documents already applied would no
        // longer count as new.
        PullTarget target(**g, data, &state, live_keys(pr->documents, state));
        for (const RemoteDoc& d : pr->documents) {
            const std::string id = d.collection + "/" + d.doc_key;
            auto rec = state.docs.find(id);
            const uint64_t known = rec == state.docs.end() ? 0 : rec->second.version;
            // Equal versions mean this content is already recorded here, for instance because this
            // device pushed it. Applying it again would overwrite edits made since.
            if (d.version == known) continue;
            auto applied = target.apply(d);
            if (!applied) {
                log(app, "Failed to apply " + id + ": " + applied.error());
                continue;
            }
            if (applied->changed) {
                changed = true;
                if (d.deleted) {
                    ++sum.deleted_locally;
                } else {
                    ++sum.pulled;
                }
            }
            // Recorded even if nothing changed, so the same version is not handled twice. For a
            // preset stored as received, at version 4 say, the hash equals the one computed after
            // collecting, and the preset is not sent back.
            state.docs[id] = DocState{d.version, recorded_hash(d, *applied)};
        }
        if (auto f = target.finish(); !f) log(app, "Failed to flush the presets folder: " + f.error());
        // The larger number is kept so that the mark never moves back: with 12 known, a reply
        // carrying 0 leaves 12.
        state.server_version = std::max(state.server_version, pr->server_version);

        // Collect, in the same hold of the lock (no network wait comes
        // between): the kinds the pull loaded are not read again.
        auto c = collect_local(**g, data, target);
        if (!c) return util::err(c.error());
        local = std::move(*c);
    }

    // Choose.
    json entries = json::array();
    std::map<std::string, std::string> local_hash;  // first local document of each id
    std::set<std::string> deletions;
    for (const LocalDoc& d : local) {
        const std::string id = d.collection + "/" + d.doc_key;
        const std::string h = hash_of(d.payload);
        local_hash.emplace(id, h);
        auto rec = state.docs.find(id);
        // An equal hash means no edit since the last exchange. Otherwise base_version names the
        // version this device last recorded: an edited document recorded at 3 goes out with 3, and
        // one with no record goes out with null.
        if (rec != state.docs.end() && rec->second.hash == h) continue;
        entries.push_back(json{{"base_version", rec == state.docs.end() ? json(nullptr) : json(rec->second.version)},
                               {"collection", d.collection},
                               {"deleted", false},
                               {"doc_key", d.doc_key},
                               {"payload", d.payload}});
    }
    for (const auto& [id, rec] : state.docs) {
        // A record without a local document means the preset was deleted or its key changed. A
        // renamed film thus produces two entries: the new key with its payload from the loop
        // above, and the old key here as a deletion with its last version.
        if (local_hash.count(id) || rec.version == 0) continue;
        // An empty hash records a deletion received from the service: it is
        // already deleted there, and sending it back would make every other
        // device receive it anew and echo it again, without end.
        if (rec.hash.empty()) continue;
        // These two are absent also when their file is blank or could not be read, which is no
        // sign that the user wants them gone everywhere.
        if (id.rfind("config/", 0) == 0 || id.rfind("usage/", 0) == 0) continue;
        // Only the first slash separates, since a key may contain slashes itself:
        // "films/acme|b/w|400|" splits into "films" and "acme|b/w|400|".
        const auto slash = id.find('/');
        const std::string collection = slash == std::string::npos ? std::string() : id.substr(0, slash);
        const std::string key = slash == std::string::npos ? std::string() : id.substr(slash + 1);
        entries.push_back(json{{"base_version", rec.version},
                               {"collection", collection},
                               {"deleted", true},
                               {"doc_key", key},
                               {"payload", nullptr}});
        deletions.insert(id);
    }

    // Push.
    if (!entries.empty()) {
        auto push = post_json("push", session->token, json{{"documents", entries}});
        if (!push) return util::err(push.error());
        auto ps = util::json::from_text<PushReply>(push->text);
        if (!ps) return util::err(unexpected(push->status));
        // The pull has already changed local presets, so its records are saved before giving up;
        // otherwise the next run would receive and apply the same documents again.
        if (!ps->success) {
            (void)write_state(data, state);
            return ended(ps->message.value_or("Sync push failed"), sum.pulled);
        }
        auto g = shared->lock_or_error();
        if (!g) return util::err(g.error());
        // The lock was free during the request and presets may have changed meanwhile, so a new
        // target reads them afresh instead of reusing the indexes of the pull.
        PullTarget target(**g, data, &state);
        for (const PushResult& r : ps->results) {
            const std::string id = r.collection + "/" + r.doc_key;
            if (r.status == "ok") {
                // Once the service confirms a deletion the record can go. If it stayed, the next
                // run would find it without a local document and send the deletion again.
                if (deletions.count(id)) {
                    state.docs.erase(id);
                } else {
                    auto h = local_hash.find(id);
                    // This is the hash of what was sent, taken before the request. An edit made
                    // during the wait gives a different hash at the next run and is sent then.
                    state.docs[id] = DocState{r.version, h == local_hash.end() ? std::string() : h->second};
                }
                ++sum.pushed;
            } else if (r.status == "conflict") {
                ++sum.conflicts;
                if (r.server_document) {
                    const RemoteDoc& sd = *r.server_document;
                    // In a conflict the service's document is applied over the local one, and its
                    // version is recorded as the base for the next push.
                    auto applied = target.apply(sd);
                    if (applied && applied->changed) changed = true;
                    state.docs[id] = DocState{sd.version, recorded_hash(sd, applied ? *applied : Applied{})};
                }
            } else {
                // The record stays as it was, so the document still differs from it at the next
                // run and is offered again.
                log(app, "Sync rejected " + id);
            }
        }
        state.server_version = std::max(state.server_version, ps->server_version);
        if (auto f = target.finish(); !f) log(app, "Failed to flush the presets folder: " + f.error());
    }

    // Finish.
    state.last_sync = util::time::rfc3339_now(true);
    // Written after the presets folder has been flushed: if the run is cut off before this point,
    // the old state makes the next one ask again for documents whose files may not have reached
    // the disk.
    if (auto w = write_state(data, state); !w) return util::err(w.error());
    sum.ok = true;
    sum.server_version = state.server_version;
    sum.last_sync = state.last_sync;
    // The event goes out only when a document altered something here, so a run that merely pushed
    // does not make listeners reload.
    if (changed) {
        json payload;
        payload["conflicts"] = sum.conflicts;
        payload["deleted"] = sum.deleted_locally;
        payload["pulled"] = sum.pulled;
        app.emit("sync-applied", payload);
    }
    log(app, "Sync done: pulled " + std::to_string(sum.pulled) + ", deleted " + std::to_string(sum.deleted_locally) +
                 ", pushed " + std::to_string(sum.pushed) + ", conflicts " + std::to_string(sum.conflicts) +
                 ", version " + std::to_string(sum.server_version));
    return sum;
}

}  // namespace commands::sync

namespace commands {

namespace {
util::Result<std::filesystem::path> data_folder(const shell::AppHandle& app) {
    auto* st = app.try_state<storage::SharedStorage>();
    if (!st) return util::err("storage is not available");
    return st->folder();
}
}  // namespace

void register_sync(CommandTable& t) {
    // Runs::Async, unlike the two settings commands below: a sync can wait for two requests, each
    // with a 60 second timeout unless overridden.
    t.add("sync_now", Runs::Async, [](const Args&, const shell::AppHandle& app) -> Reply {
        auto r = sync::sync_now(app);
        if (!r) return util::err(r.error());
        return Json(sync::to_json(*r));
    });
    // Answers from the state file alone, without network or sign-in. `ok` means only that the
    // status could be given, and the counters are left at their defaults.
    t.add("get_sync_status", Lane::settings, [](const Args&, const shell::AppHandle& app) -> Reply {
        auto data = data_folder(app);
        if (!data) return util::err(data.error());
        const sync::SyncState s = sync::read_state(*data);
        sync::SyncSummary sum;
        sum.ok = true;
        sum.server_version = s.server_version;
        sum.last_sync = s.last_sync;
        return Json(sync::to_json(sum));
    });
    t.add("reset_sync_state", Lane::settings, [](const Args&, const shell::AppHandle& app) -> Reply {
        auto data = data_folder(app);
        if (!data) return util::err(data.error());
        std::error_code ec;
        // Only the record of earlier syncs goes; presets and files stay. The next sync then begins
        // from a default state. The error is ignored, as a file that is already missing is the
        // wanted outcome.
        std::filesystem::remove(*data / "sync_state.json", ec);
        return Json(nullptr);
    });
}

}  // namespace commands
