/*
 * Mixes a byte stream into four 64-bit words keyed by k0 and k1. write() gathers bytes in tail_
 * and passes each full group of eight to compress(); finish() adds the leftover bytes and the
 * length on copies of the state. How the input is split between write() calls does not affect the
 * hash.
 */
#include "util/siphash.hpp"

namespace util {

namespace {

constexpr uint64_t rotl(uint64_t x, int b) {
    // b must stay within 1 to 63, as a shift by 64 is undefined.
    return (x << b) | (x >> (64 - b));
}

inline void round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
}

}  // namespace

SipHash13::SipHash13(uint64_t k0, uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHash13::compress(uint64_t m) {
    v3_ ^= m;
    round(v0_, v1_, v2_, v3_);
    v0_ ^= m;
}

void SipHash13::write(const void* data, size_t len) {
    const auto* p = static_cast<const unsigned char*>(data);
    length_ += len;
    for (size_t i = 0; i < len; ++i) {
        tail_ |= static_cast<uint64_t>(p[i]) << (8 * ntail_);
        if (++ntail_ == 8) {
            compress(tail_);
            tail_ = 0;
            ntail_ = 0;
        }
    }
}

void SipHash13::write_u32_le(uint32_t v) {
    unsigned char b[4];
    // Taking the bytes by shifts makes the hash independent of the host's byte order.
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    write(b, sizeof b);
}

void SipHash13::write_u64_le(uint64_t v) {
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    write(b, sizeof b);
}

uint64_t SipHash13::finish() const {
    uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    // tail_ holds at most seven bytes here, so the top byte is free for the length modulo 256:
    // after 10 bytes, two sit in the low 16 bits and 10 in the top byte.
    const uint64_t b = (length_ << 56) | tail_;
    v3 ^= b;
    round(v0, v1, v2, v3);
    v0 ^= b;
    v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t siphash13(const void* data, size_t len, uint64_t k0, uint64_t k1) {
    SipHash13 h(k0, k1);
    h.write(data, len);
    return h.finish();
}

}  // namespace util
