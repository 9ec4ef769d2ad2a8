// The hash of the embedded asset table (FNV-1a, seeded).
#pragma once

#include <cstdint>
#include <string_view>

namespace shell {

constexpr uint64_t asset_hash(std::string_view key, uint32_t seed) {
    uint64_t h = 0xcbf29ce484222325ULL ^ (static_cast<uint64_t>(seed) * 0x9E3779B97F4A7C15ULL);
    for (const char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    h ^= h >> 29;
    return h;
}

}  // namespace shell
