// The page's files, embedded at build time (Brotli-compressed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/asset_hash.hpp"

namespace shell {

struct Asset {
    std::string_view key;        // "/index.html", "/assets/index-XXXXXXXX.js"
    const unsigned char* data;   // Brotli bytes
    size_t size;
    std::string_view mime;
};

// The asset stored under `key`, or nullptr.
const Asset* find_asset(std::string_view key);
size_t asset_count();

// The asset's original bytes.
std::optional<std::string> unpack_asset(const Asset& a);

}  // namespace shell
