// SipHash-1-3 (one compression round, three finalisation rounds), 64-bit
// output, over a byte stream fed in pieces. The preview cache names files by
// it, so the value must stay bit-for-bit stable across releases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace util {

class SipHash13 {
public:
    explicit SipHash13(uint64_t k0 = 0, uint64_t k1 = 0);

    void write(const void* data, size_t len);
    void write(std::string_view s) { write(s.data(), s.size()); }
    void write_u8(uint8_t v) { write(&v, 1); }
    void write_u32_le(uint32_t v);
    void write_u64_le(uint64_t v);

    // The hash of everything written so far; the state is left unchanged.
    uint64_t finish() const;

private:
    void compress(uint64_t m);
    uint64_t v0_, v1_, v2_, v3_;
    uint64_t tail_ = 0;    // pending bytes, little-endian
    size_t ntail_ = 0;     // how many bytes of tail_ are used
    uint64_t length_ = 0;  // total bytes written
};

// One-shot form over a single buffer.
uint64_t siphash13(const void* data, size_t len, uint64_t k0 = 0, uint64_t k1 = 0);

}  // namespace util
