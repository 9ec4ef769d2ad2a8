#include "commands/backup.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <map>
#include <tuple>

#include "commands/families.hpp"
#include "commands/private_paths.hpp"
#include "storage/preset_file.hpp"
#include "storage/preset_rules.hpp"
#include "storage/storage.hpp"
#include "util/os_error.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"
#include "util/work_file.hpp"
#include "util/zip_reader.hpp"
#include "util/zip_writer.hpp"

namespace commands::backup {

namespace fs = std::filesystem;
using util::err;
using util::json::field;
using util::json::RecordDesc;

// ---- records ---------------------------------------------------------------

namespace {

// An object with room for its `n` members. An ordered object that grows
// copies the members it holds into its new room (its keys are constant, so
// they cannot be moved), and the members of a preview's reply are whole
// lists of presets: growing past them copied every conflict.
OJson object_of(size_t n) {
    OJson j = OJson::object();
    j.get_ref<OJson::object_t&>().reserve(n);
    return j;
}

}  // namespace

const RecordDesc<BackupManifest>& record_desc(const BackupManifest*) {
    static const RecordDesc<BackupManifest> d{
        "BackupManifest",
        {field("format", &BackupManifest::format), field("version", &BackupManifest::version),
         field("kind", &BackupManifest::kind), field("created_at", &BackupManifest::created_at),
         field("sections", &BackupManifest::sections)}};
    return d;
}

OJson to_json(const BackupManifest& m) {
    OJson j = object_of(5);
    j["format"] = m.format;
    j["version"] = m.version;
    j["kind"] = m.kind;
    j["created_at"] = m.created_at;
    j["sections"] = m.sections;
    return j;
}

const RecordDesc<BackupExportOptions>& record_desc(const BackupExportOptions*) {
    static const RecordDesc<BackupExportOptions> d{
        "BackupExportOptions",
        {field("kind", &BackupExportOptions::kind), field("include_cameras", &BackupExportOptions::include_cameras),
         field("include_films", &BackupExportOptions::include_films),
         field("include_lenses", &BackupExportOptions::include_lenses),
         field("include_config", &BackupExportOptions::include_config)}};
    return d;
}

OJson to_json(const BackupExportSummary& s) {
    OJson j = object_of(4);
    j["cameras"] = s.cameras;
    j["films"] = s.films;
    j["lenses"] = s.lenses;
    j["config_included"] = s.config_included;
    return j;
}

// The reply records move their presets into the reply: a preview of a
// full catalogue holds tens of thousands of them, and copying each one
// costs as much as building it.
OJson to_json(BackupInvalid&& v) {
    OJson j = object_of(4);
    j["kind"] = std::move(v.kind);
    j["incoming_index"] = v.incoming_index;
    j["incoming"] = std::move(v.incoming);
    j["reason"] = std::move(v.reason);
    return j;
}
OJson to_json(const BackupInvalid& v) {
    return to_json(BackupInvalid(v));
}

OJson to_json(BackupConflict&& c) {
    OJson j = object_of(4);
    j["kind"] = std::move(c.kind);
    j["incoming_index"] = c.incoming_index;
    j["incoming"] = std::move(c.incoming);
    j["existing"] = std::move(c.existing);
    return j;
}
OJson to_json(const BackupConflict& c) {
    return to_json(BackupConflict(c));
}

namespace {

template <class R>
OJson list_json(std::vector<R>&& list) {
    OJson arr = OJson::array();
    arr.get_ref<OJson::array_t&>().reserve(list.size());
    for (auto& r : list) arr.push_back(to_json(std::move(r)));
    return arr;
}

}  // namespace

OJson to_json(BackupPreview&& p) {
    OJson j = object_of(4);
    j["conflicts"] = list_json(std::move(p.conflicts));
    j["invalid"] = list_json(std::move(p.invalid));
    OJson t = object_of(3);
    t["cameras"] = p.totals.cameras;
    t["films"] = p.totals.films;
    t["lenses"] = p.totals.lenses;
    j["totals"] = std::move(t);
    j["config_present"] = p.config_present;
    return j;
}
OJson to_json(const BackupPreview& p) {
    return to_json(BackupPreview(p));
}

const RecordDesc<BackupDecision>& record_desc(const BackupDecision*) {
    static const RecordDesc<BackupDecision> d{
        "BackupDecision",
        {field("kind", &BackupDecision::kind), field("incoming_index", &BackupDecision::incoming_index),
         field("action", &BackupDecision::action)}};
    return d;
}

OJson to_json(BackupImportSummary&& s) {
    OJson j = object_of(11);
    j["cameras_added"] = s.cameras_added;
    j["cameras_replaced"] = s.cameras_replaced;
    j["cameras_skipped"] = s.cameras_skipped;
    j["films_added"] = s.films_added;
    j["films_replaced"] = s.films_replaced;
    j["films_skipped"] = s.films_skipped;
    j["lenses_added"] = s.lenses_added;
    j["lenses_replaced"] = s.lenses_replaced;
    j["lenses_skipped"] = s.lenses_skipped;
    j["config_restored"] = s.config_restored;
    j["invalid"] = list_json(std::move(s.invalid));
    return j;
}
OJson to_json(const BackupImportSummary& s) {
    return to_json(BackupImportSummary(s));
}

// ---- preset kinds ------------------------------------------------------------
// Everything that differs between the three kinds, in one place.

namespace {

// The record in field order (archive entries) and in byte-sorted key order
// (the "incoming" and "existing" values of replies).
template <class P>
OJson ordered(const P& p) {
    return OJson(p);
}
// Built in field order, then its members moved into byte order: the same
// object as going through nlohmann::json's sorted map, without building
// that map and converting it back member by member.
template <class P>
OJson sorted(const P& p) {
    OJson fields(p);
    auto& in = fields.get_ref<OJson::object_t&>();
    std::vector<OJson::object_t::value_type*> order;
    order.reserve(in.size());
    for (auto& member : in) order.push_back(&member);
    std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    OJson out = OJson::object();
    auto& members = out.get_ref<OJson::object_t&>();
    members.reserve(order.size());
    // The keys are unique already: no search of the members made so far.
    for (auto* member : order) members.OJson::object_t::Container::emplace_back(member->first, std::move(member->second));
    return out;
}

struct CameraKind {
    using Preset = CameraPreset;
    static constexpr const char* kind = "camera";
    static constexpr const char* section = "cameras";
    static constexpr const char* entry = "presets/cameras.json";
    static std::vector<Preset> load(const storage::Storage& s) { return s.load_cameras(); }
    static std::optional<std::string> key(const Preset& p) { return camera_key(p); }
    static std::optional<std::string> validate(const Preset& p) { return validate_camera(p); }
};

struct FilmKind {
    using Preset = FilmPreset;
    static constexpr const char* kind = "film";
    static constexpr const char* section = "films";
    static constexpr const char* entry = "presets/films.json";
    static std::vector<Preset> load(const storage::Storage& s) { return s.load_films(); }
    static std::optional<std::string> key(const Preset& p) { return film_key(p); }
    static std::optional<std::string> validate(const Preset& p) { return validate_film(p); }
};

struct LensKind {
    using Preset = LensPreset;
    static constexpr const char* kind = "lens";
    static constexpr const char* section = "lenses";
    static constexpr const char* entry = "presets/lenses.json";
    static std::vector<Preset> load(const storage::Storage& s) { return s.load_lenses(); }
    static std::optional<std::string> key(const Preset& p) { return lens_key(p); }
    static std::optional<std::string> validate(const Preset& p) { return validate_lens(p); }
};

constexpr const char* kManifestEntry = "manifest.json";
constexpr const char* kConfigEntry = "config/custom_config.json";

}  // namespace

// ---- custom configuration ------------------------------------------------------

fs::path get_custom_config_path() {
    // The data folder's own file, under the home folder the data folder uses.
    const auto base = storage::data_folder_path();
    if (!base) return fs::path(".") / "Kelvra" / "custom_config.json";
    return *base / "custom_config.json";
}

// ---- keys and validation ----------------------------------------------------------

namespace {

// ASCII text needs no Unicode tables: its white space is tab to carriage
// return and the space (U+001C–U+001F are not white space), and its full
// lower-case mapping is A–Z to a–z.
bool ascii_space(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::optional<std::string> ascii_key_part(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    size_t start = 0, end = text.size();
    while (start < end && ascii_space(static_cast<unsigned char>(text[start]))) ++start;
    while (end > start && ascii_space(static_cast<unsigned char>(text[end - 1]))) --end;
    std::string out(text.substr(start, end - start));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

std::string key_part(std::string_view text) {
    if (auto ascii = ascii_key_part(text)) return std::move(*ascii);
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    int32_t start = 0;
    int32_t end = u.length();
    while (start < end && u_isUWhiteSpace(u.char32At(start))) start = u.moveIndex32(start, 1);
    while (end > start) {
        const int32_t prev = u.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(u.char32At(prev))) break;
        end = prev;
    }
    icu::UnicodeString part(u, start, end - start);
    // The root locale gives the full, language-neutral mapping (İ becomes i
    // and a combining dot, a final Σ becomes ς).
    part.toLower(icu::Locale::getRoot());
    // Composed, so that "Café" typed with a combining accent (as macOS
    // gives it) and with the precomposed "é" are one key.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_SUCCESS(status) && nfc) {
        icu::UnicodeString composed = nfc->normalize(part, status);
        if (U_SUCCESS(status)) part = std::move(composed);
    }
    std::string out;
    part.toUTF8String(out);
    return out;
}

namespace {

bool blank(std::string_view s) {
    return key_part(s).empty();
}

std::string join_key(std::initializer_list<std::string_view> parts) {
    std::string out;
    bool first = true;
    for (std::string_view p : parts) {
        if (!first) out += '|';
        out += key_part(p);
        first = false;
    }
    return out;
}

}  // namespace

std::optional<std::string> camera_key(const CameraPreset& p) {
    const std::string m = key_part(p.manufacturer);
    const std::string model = key_part(p.model);
    if (m.empty() || model.empty()) return std::nullopt;
    return m + "|" + model;
}

std::optional<std::string> film_key(const FilmPreset& p) {
    const std::string parts[] = {key_part(p.manufacturer), key_part(p.film_name), key_part(p.format), key_part(p.iso)};
    for (const auto& s : parts)
        if (s.empty()) return std::nullopt;
    return parts[0] + "|" + parts[1] + "|" + parts[2] + "|" + parts[3];
}

std::optional<std::string> lens_key(const LensPreset& p) {
    if (blank(p.lens_name)) return std::nullopt;
    const std::string focal_max = p.focal_max ? *p.focal_max : std::string();
    if (p.manufacturer && p.model && !blank(*p.manufacturer) && !blank(*p.model))
        return join_key({*p.manufacturer, *p.model, p.focal_min, focal_max, p.aperture_max});
    return join_key({p.lens_name, p.focal_min, focal_max, p.aperture_max});
}

// The rule every writer of presets applies (storage/preset_rules.hpp).
std::optional<std::string> validate_camera(const CameraPreset& p) {
    return storage::preset_refusal(p);
}

std::optional<std::string> validate_film(const FilmPreset& p) {
    return storage::preset_refusal(p);
}

std::optional<std::string> validate_lens(const LensPreset& p) {
    return storage::preset_refusal(p);
}

// ---- files -----------------------------------------------------------------------------

namespace {

bool valid_utf8(std::string_view s) {
    return util::is_utf8(s);
}

constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

}  // namespace

// ---- export ----------------------------------------------------------------------------

namespace {

template <class K>
util::Status write_section(util::zip::ZipWriter& w, const storage::Storage& s, std::vector<std::string>& sections,
                           uint64_t& count) {
    const auto presets = K::load(s);
    OJson arr = OJson::array();
    for (const auto& p : presets) arr.push_back(ordered(p));
    std::string text;
    try {
        text = arr.dump(2);
    } catch (const std::exception& e) {
        return err(fmt::format("Failed to serialize {}: {}", K::section, e.what()));
    }
    if (auto st = w.add(K::entry, text); !st)
        return err(fmt::format("Failed to write {} to backup: {}", K::section, st.error()));
    sections.emplace_back(K::section);
    count = presets.size();
    return {};
}

}  // namespace

util::Result<BackupExportSummary> export_backup(const std::string& path, const BackupExportOptions& options,
                                                storage::SharedStorage& storage) {
    if (!options.include_cameras && !options.include_films && !options.include_lenses && !options.include_config)
        return err("Select at least one section to back up");
    const fs::path target(path);
    if (target.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return err("Failed to create backup directory: " + util::os_error_text(ec));
    }
    auto guard = storage.lock_or_error();
    if (!guard) return err(guard.error());
    const storage::Storage& s = **guard;

    // What creating the file itself would have refused: no name, or a folder in its place.
    if (target.filename().empty())
        return err("Failed to create backup file: " + util::os_error_text(path.empty() ? ENOENT : EISDIR));
    if (struct stat st{}; ::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return err("Failed to create backup file: " + util::os_error_text(EISDIR));
    // Hidden beside the backup; one that a killed export left there goes first.
    auto file = util::work_file::WorkFile::create_beside(target);
    if (!file) return err("Failed to create backup file: " + file.error());
    // One stamp for every entry, taken before the first.
    const auto now = util::time::Clock::now();
    util::zip::ZipWriter w(
        util::zip::dos_stamp_utc(std::chrono::time_point_cast<std::chrono::system_clock::duration>(now)),
        util::zip::fd_sink(file->fd()));
    BackupExportSummary summary;
    std::vector<std::string> sections;
    if (options.include_cameras) KV_TRY((write_section<CameraKind>(w, s, sections, summary.cameras)));
    if (options.include_films) KV_TRY((write_section<FilmKind>(w, s, sections, summary.films)));
    if (options.include_lenses) KV_TRY((write_section<LensKind>(w, s, sections, summary.lenses)));
    if (options.include_config) {
        const fs::path cfg = get_custom_config_path();
        struct stat st {};
        if (::stat(cfg.c_str(), &st) == 0) {
            auto bytes = util::file_io::read_regular_file(cfg);
            if (!bytes) return err("Failed to read custom config: " + bytes.error());
            if (auto wr = w.add(kConfigEntry, *bytes); !wr)
                return err("Failed to write config to backup: " + wr.error());
            sections.emplace_back("config");
            summary.config_included = true;
        }
    }
    BackupManifest manifest{kFormat, kVersion, options.kind, util::time::rfc3339(now, true), sections};
    std::string text;
    try {
        text = to_json(manifest).dump(2);
    } catch (const std::exception& e) {
        return err(std::string("Failed to serialize backup manifest: ") + e.what());
    }
    if (auto wr = w.add(kManifestEntry, text); !wr) return err("Failed to write manifest to backup: " + wr.error());
    if (auto fin = w.finish(); !fin) return err("Failed to finalize backup: " + fin.error());
    if (auto c = file->commit(target, true); !c) return err("Failed to finalize backup: " + c.error());
    return summary;
}

// ---- reading an archive ---------------------------------------------------------------------

namespace {

template <class K>
util::Status take_presets(const util::zip::EntryMap& entries, std::vector<typename K::Preset>& out) {
    const auto& e = entries.at(K::entry);
    if (e.state == util::zip::EntryRead::State::Absent) return {};
    if (e.state == util::zip::EntryRead::State::Failed)
        return err(fmt::format("Failed to read {}: {}", K::entry, e.error));
    if (!valid_utf8(e.bytes)) return err(fmt::format("Failed to read {}: {}", K::entry, kNotUtf8));
    auto list = util::json::from_text<std::vector<typename K::Preset>>(e.bytes);
    if (!list) return err(fmt::format("Failed to parse {}: {}", K::entry, list.error()));
    out = std::move(list).value();
    return {};
}

util::Result<ParsedBackup> parse_outcome(util::zip::ReadOutcome outcome) {
    using util::zip::EntryRead;
    if (auto* e = std::get_if<util::zip::ArchiveError>(&outcome)) {
        if (e->kind == util::zip::ArchiveError::Kind::Open) return err("Failed to open backup file: " + e->message);
        return err("Failed to read backup archive: " + e->message);
    }
    const auto& entries = std::get<util::zip::EntryMap>(outcome);
    const EntryRead& m = entries.at(kManifestEntry);
    if (m.state == EntryRead::State::Absent) return err("Backup manifest not found");
    if (m.state == EntryRead::State::Failed) return err("Failed to read manifest: " + m.error);
    if (!valid_utf8(m.bytes)) return err(std::string("Failed to read manifest: ") + kNotUtf8);
    auto manifest = util::json::from_text<BackupManifest>(m.bytes);
    if (!manifest) return err("Failed to parse manifest: " + manifest.error());
    if (manifest->format != kFormat) return err("Unsupported backup format");
    if (manifest->version != kVersion) return err("Unsupported backup version");
    ParsedBackup out;
    KV_TRY(take_presets<CameraKind>(entries, out.cameras));
    KV_TRY(take_presets<FilmKind>(entries, out.films));
    KV_TRY(take_presets<LensKind>(entries, out.lenses));
    const EntryRead& c = entries.at(kConfigEntry);
    if (c.state == EntryRead::State::Failed) return err(fmt::format("Failed to read {}: {}", kConfigEntry, c.error));
    if (c.state == EntryRead::State::Ok) out.config = c.bytes;
    return out;
}

const std::vector<std::string>& wanted_entries() {
    static const std::vector<std::string> names{kManifestEntry, CameraKind::entry, FilmKind::entry, LensKind::entry,
                                                kConfigEntry};
    return names;
}

}  // namespace

util::Result<ParsedBackup> parse_backup(const fs::path& path) {
    return parse_outcome(util::zip::read_entries(path, wanted_entries()));
}

util::Result<ParsedBackup> parse_backup_bytes(std::string_view archive) {
    return parse_outcome(util::zip::read_entries_from_memory(archive, wanted_entries()));
}

// ---- preview and import -------------------------------------------------------------------

namespace {

// Backup key to position in a list; the first preset with a key keeps it.
template <class K>
std::map<std::string, size_t> index_of(const std::vector<typename K::Preset>& list) {
    std::map<std::string, size_t> idx;
    for (size_t i = 0; i < list.size(); ++i) {
        if (auto k = K::key(list[i])) idx.emplace(std::move(*k), i);
    }
    return idx;
}

// The stored presets of the three kinds, loaded side by side: each kind is
// a listing of the presets folder and a read of thousands of small files,
// and a full catalogue's three took most of a preview's or an import's
// time one after the other. The caller holds the storage lock until all
// three are back; the loaders only read.
struct Stored {
    std::vector<CameraPreset> cameras;
    std::vector<FilmPreset> films;
    std::vector<LensPreset> lenses;
};

Stored load_stored(const storage::Storage& s) {
    auto cameras = std::async(std::launch::async, [&s] { return CameraKind::load(s); });
    auto lenses = std::async(std::launch::async, [&s] { return LensKind::load(s); });
    Stored out;
    out.films = FilmKind::load(s);
    out.cameras = cameras.get();
    out.lenses = lenses.get();
    return out;
}

template <class K>
void preview_kind(const std::vector<typename K::Preset>& incoming, const std::vector<typename K::Preset>& stored,
                  BackupPreview& out) {
    const auto idx = index_of<K>(stored);
    for (size_t i = 0; i < incoming.size(); ++i) {
        const auto& p = incoming[i];
        if (auto reason = K::validate(p)) {
            out.invalid.push_back(BackupInvalid{K::kind, i, sorted(p), *reason});
            continue;
        }
        auto it = idx.find(*K::key(p));
        if (it != idx.end()) out.conflicts.push_back(BackupConflict{K::kind, i, sorted(p), sorted(stored[it->second])});
    }
}

struct Counts {
    uint64_t added = 0, replaced = 0, skipped = 0;
};

template <class K>
struct Merged {
    std::vector<typename K::Preset> list;
    // Entries that came from the archive and have no file yet.
    std::vector<bool> is_new;
    // Entries whose fields an incoming preset replaced.
    std::vector<bool> replaced;
};

template <class K>
Merged<K> merge_kind(const std::vector<typename K::Preset>& incoming, std::vector<typename K::Preset>&& stored,
                     const std::map<std::string, std::string>& decisions, Counts& counts,
                     std::vector<BackupInvalid>& invalid) {
    Merged<K> m;
    m.list = std::move(stored);
    m.is_new.assign(m.list.size(), false);
    m.replaced.assign(m.list.size(), false);
    auto idx = index_of<K>(m.list);
    for (size_t i = 0; i < incoming.size(); ++i) {
        const auto& p = incoming[i];
        if (auto reason = K::validate(p)) {
            invalid.push_back(BackupInvalid{K::kind, i, sorted(p), *reason});
            continue;
        }
        std::string key = *K::key(p);
        auto it = idx.find(key);
        if (it == idx.end()) {
            idx.emplace(std::move(key), m.list.size());
            m.list.push_back(p);
            m.is_new.push_back(true);
            m.replaced.push_back(false);
            ++counts.added;
            continue;
        }
        auto d = decisions.find(fmt::format("{}:{}", K::kind, i));
        const std::string action = d == decisions.end() ? std::string() : d->second;
        if (action == "add") {
            m.list.push_back(p);
            m.is_new.push_back(true);
            m.replaced.push_back(false);
            ++counts.added;
        } else if (action == "replace") {
            auto& slot = m.list[it->second];
            std::string id = std::move(slot.id);
            slot = p;
            slot.id = std::move(id);
            m.replaced[it->second] = true;
            ++counts.replaced;
        } else {
            ++counts.skipped;
        }
    }
    return m;
}

// Writes what the import changed: the presets it adds and the ones it
// replaces. Every other stored preset file is left byte for byte as it is:
// it may hold lines this version does not read (written by a newer version,
// a sync or the user), and the import has nothing to say about it.
template <class K>
util::Status write_merged(storage::PresetFolder& s, Merged<K>& m) {
    for (size_t i = 0; i < m.list.size(); ++i) {
        if (!m.is_new[i] && !m.replaced[i]) continue;
        // An id from the archive names a file on the machine that exported
        // it: never let it choose what is written or removed here.
        if (m.is_new[i]) m.list[i].id.clear();
        if (auto r = s.save(m.list[i]); !r) return err(r.error());
    }
    return {};
}

util::Status restore_config(const std::string& bytes) {
    const fs::path target = get_custom_config_path();
    if (target.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return err("Failed to create config directory: " + util::os_error_text(ec));
    }
    auto file = util::work_file::WorkFile::create_beside(target);
    if (!file) return err("Failed to restore custom config: " + file.error());
    if (auto st = util::zip::fd_sink(file->fd())(bytes); !st) return err("Failed to restore custom config: " + st.error());
    if (auto st = file->commit(target, true); !st) return err("Failed to restore custom config: " + st.error());
    return {};
}

}  // namespace

util::Result<BackupPreview> preview_backup(const std::string& path, storage::SharedStorage& storage) {
    auto parsed = parse_backup(path);
    if (!parsed) return std::move(parsed).take_error();
    auto guard = storage.lock_or_error();
    if (!guard) return err(guard.error());
    const storage::Storage& s = **guard;
    BackupPreview out;
    const Stored stored = load_stored(s);
    preview_kind<CameraKind>(parsed->cameras, stored.cameras, out);
    preview_kind<FilmKind>(parsed->films, stored.films, out);
    preview_kind<LensKind>(parsed->lenses, stored.lenses, out);
    out.totals = BackupTotals{parsed->cameras.size(), parsed->films.size(), parsed->lenses.size()};
    out.config_present = parsed->config.has_value();
    return out;
}

util::Result<BackupImportSummary> import_backup_with_decisions(const std::string& path,
                                                               const std::vector<BackupDecision>& decisions,
                                                               storage::SharedStorage& storage) {
    auto parsed = parse_backup(path);
    if (!parsed) return std::move(parsed).take_error();
    auto guard = storage.lock_or_error();
    if (!guard) return err(guard.error());
    const storage::Storage& s = **guard;

    std::map<std::string, std::string> table;
    for (const auto& d : decisions) table[fmt::format("{}:{}", d.kind, d.incoming_index)] = d.action;

    BackupImportSummary out;
    Counts cams, films, lenses;
    Stored stored = load_stored(s);
    auto mc = merge_kind<CameraKind>(parsed->cameras, std::move(stored.cameras), table, cams, out.invalid);
    auto mf = merge_kind<FilmKind>(parsed->films, std::move(stored.films), table, films, out.invalid);
    auto ml = merge_kind<LensKind>(parsed->lenses, std::move(stored.lenses), table, lenses, out.invalid);
    out.cameras_added = cams.added;
    out.cameras_replaced = cams.replaced;
    out.cameras_skipped = cams.skipped;
    out.films_added = films.added;
    out.films_replaced = films.replaced;
    out.films_skipped = films.skipped;
    out.lenses_added = lenses.added;
    out.lenses_replaced = lenses.replaced;
    out.lenses_skipped = lenses.skipped;

    // One listing of the folder for the whole import, and one flush at its
    // end. A stored preset keeps its file, also a numbered one.
    storage::PresetFolder folder(s, false, true);
    KV_TRY(write_merged(folder, mc));
    KV_TRY(write_merged(folder, mf));
    KV_TRY(write_merged(folder, ml));
    KV_TRY(folder.flush());
    if (parsed->config) {
        KV_TRY(restore_config(*parsed->config));
        out.config_restored = true;
    }
    return out;
}

}  // namespace commands::backup

// ---- commands ------------------------------------------------------------------------------

namespace commands {

namespace {

storage::SharedStorage* shared_storage(const shell::AppHandle& app) {
    return app.try_state<storage::SharedStorage>();
}

template <class T>
Reply as_reply(util::Result<T> r) {
    if (!r) return util::err(r.error());
    return Json(backup::to_json(std::move(*r)));
}

}  // namespace

// The four run on a worker and answer through the main queue: a backup of
// thousands of presets takes seconds, and the window must paint and answer
// meanwhile. Each still holds the storage lock for its whole step, so it
// stays apart from the preset commands and sync as before. On a busy machine
// the commands a click sends meanwhile get the cores first: the backup runs
// this much below them.
constexpr int kBackupNice = 5;

void register_backup(CommandTable& t) {
    t.add("export_backup", Runs::Async, [](const Args& a, const shell::AppHandle& app) -> Reply {
        const auto path = a.get<std::string>("path");
        const auto options = a.get<backup::BackupExportOptions>("options");
        if (auto why = private_paths::write_refusal(path, &app)) return util::err("Failed to create backup file: " + *why);
        auto* s = shared_storage(app);
        if (!s) return util::err(shell::kPoisoned);
        return util::run_below(kBackupNice, [&] { return as_reply(backup::export_backup(path, options, *s)); });
    });
    t.add("preview_backup", Runs::Async, [](const Args& a, const shell::AppHandle& app) -> Reply {
        const auto path = a.get<std::string>("path");
        auto* s = shared_storage(app);
        if (!s) return util::err(shell::kPoisoned);
        return util::run_below(kBackupNice, [&] { return as_reply(backup::preview_backup(path, *s)); });
    });
    t.add("import_backup", Runs::Async, [](const Args& a, const shell::AppHandle& app) -> Reply {
        const auto path = a.get<std::string>("path");
        auto* s = shared_storage(app);
        if (!s) return util::err(shell::kPoisoned);
        return util::run_below(kBackupNice, [&] { return as_reply(backup::import_backup_with_decisions(path, {}, *s)); });
    });
    t.add("import_backup_with_decisions", Runs::Async, [](const Args& a, const shell::AppHandle& app) -> Reply {
        const auto path = a.get<std::string>("path");
        const auto decisions = a.get<std::vector<backup::BackupDecision>>("decisions");
        auto* s = shared_storage(app);
        if (!s) return util::err(shell::kPoisoned);
        return util::run_below(kBackupNice, [&] { return as_reply(backup::import_backup_with_decisions(path, decisions, *s)); });
    });
}

}  // namespace commands
