// The usage store "usage.json": pinned presets, use counts and the lenses
// used with each camera. Every change is a read-modify-write of the whole
// file under the storage lock (and with it the data folder's lock, which
// other windows of the app take too); nothing is kept in memory between
// commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "storage/folder_lock.hpp"
#include "storage/storage.hpp"
#include "util/json_reader.hpp"
#include "util/result.hpp"

namespace commands::usage {

struct UsageEntry {
    uint32_t count = 0;     // stops at UINT32_MAX
    std::string last_used;  // RFC 3339 UTC text ending in "+00:00"
};

using EntryMap = std::map<std::string, UsageEntry>;

struct UsageStore {
    uint32_t version = 1;
    std::map<std::string, std::vector<std::string>> pinned;  // kind -> keys, newest pin first
    std::map<std::string, EntryMap> usage;                   // kind -> preset key -> entry
    std::map<std::string, EntryMap> camera_lens;             // camera key -> lens key -> entry
};

struct UsageRecord {
    std::optional<std::string> camera_key;
    std::optional<std::string> film_key;
    std::vector<std::string> lens_keys;
};

const util::json::RecordDesc<UsageEntry>& record_desc(const UsageEntry*);
const util::json::RecordDesc<UsageRecord>& record_desc(const UsageRecord*);

// The store in its JSON form, keys in field order.
nlohmann::ordered_json to_json(const UsageStore& s);
// The file's text: two-space indent, no newline at the end.
std::string to_file_text(const UsageStore& s);
// Strict about entries, duplicate keys and trailing text; lenient about
// missing top-level keys (version 1, empty maps) and unknown ones.
util::Result<UsageStore> parse_store(std::string_view text);

util::Result<std::filesystem::path> store_path(storage::SharedStorage& storage);
UsageStore read_store(const std::filesystem::path& path);  // never fails: the fresh store instead
// What a change starts from: the fresh store when there is no file, and a
// failure when there is one that can't be read or parsed (a change must not
// replace what it could not read).
util::Result<UsageStore> read_store_for_change(const std::filesystem::path& path);
util::Status write_store(const std::filesystem::path& path, const UsageStore& store);

// The usage store's own lock, apart from the catalogue's: the threads of this
// process and the other windows on the data folder `data`. A change of the
// store reads and writes under it, and so does a sync that replaces the
// file; a backup or an import of the catalogue does not hold it, so a pin
// never waits for one. A holder of both takes the catalogue's first.
struct StoreHold {
    std::unique_lock<std::mutex> threads;
    storage::FolderLock folder;
};
util::Result<StoreHold> hold_store(const std::filesystem::path& data);
void bump(EntryMap& map, const std::string& key, const std::string& stamp);

util::Result<UsageStore> set_preset_pinned(const std::string& kind, const std::string& key, bool pinned,
                                           storage::SharedStorage& storage);
util::Result<UsageStore> record_preset_usage(const UsageRecord& record, storage::SharedStorage& storage);
util::Result<UsageStore> clear_preset_usage(storage::SharedStorage& storage);

}  // namespace commands::usage
