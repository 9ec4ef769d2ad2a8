// Writing records: an absent optional value is written as null, never left out.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

namespace util::json {

template <class T>
nlohmann::ordered_json opt(const std::optional<T>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace util::json
