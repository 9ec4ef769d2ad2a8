// JSON forms shared by the preset records: compact and pretty text in field
// order, and the generic value (keys in byte order).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_reader.hpp"
#include "util/result.hpp"

namespace models {

template <class BasicJson>
BasicJson optional_json(const std::optional<std::string>& v) {
    return v ? BasicJson(*v) : BasicJson(nullptr);
}

// Texts come from validated JSON or from files checked as UTF-8; paths are
// converted lossily. Replacing keeps a stray byte from aborting a write.
inline std::string dump_json(const nlohmann::ordered_json& j, int indent = -1) {
    return j.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Compact text, keys in field order: the replies of the preset commands.
template <class R>
std::string to_compact_text(const R& r) {
    return dump_json(nlohmann::ordered_json(r));
}

// Pretty text (two-space indent) of a list: the preset entries of a backup.
template <class R>
std::string to_pretty_text(const std::vector<R>& list) {
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    for (const auto& r : list) arr.push_back(nlohmann::ordered_json(r));
    return dump_json(arr, 2);
}

// The generic value: an object whose keys sort by their bytes.
template <class R>
nlohmann::json to_value(const R& r) {
    return nlohmann::json(r);
}

// Readers: one record from a generic value (no positions in the messages),
// a list of records from JSON text (messages end in " at line {} column {}").
template <class R>
util::Result<R> from_value(const nlohmann::json& v) {
    return util::json::from_value<R>(v);
}
template <class R>
util::Result<std::vector<R>> list_from_text(std::string_view text) {
    return util::json::from_text<std::vector<R>>(text);
}

}  // namespace models
