/*
 * Turns one frame of 16-bit samples into a complete JPEG stream in two passes over the same
 * prediction differences. The first pass counts their categories, build_table makes a Huffman
 * table from the counts, and the second pass codes each difference through BitWriter. The headers
 * go straight to the output, while the coded samples gather in a per-thread buffer and are
 * appended after them. Both passes must see identical samples, since a category that was not
 * counted has no code.
 */
#include "util/lossless_jpeg.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace util::ljpeg {

namespace {

constexpr int kSymbols = 17;  // difference categories 0..16

// The difference category: the bit length of |d|; 16 stands for 32768 alone.
inline int category(int d) {
    unsigned a = static_cast<unsigned>(d < 0 ? -d : d);
    // __builtin_clz is undefined for 0, hence the separate case. For d = -5, a is 5 (binary 101)
    // and the category is 32 - 29 = 3.
    return a == 0 ? 0 : 32 - __builtin_clz(a);
}

// Differences are taken modulo 2^16 into -32767..32768, so every 16-bit
// sample is reachable from every prediction.
inline int wrap_diff(int x, int pred) {
    // Example: x = 0 with pred = 65535 gives -65535, which becomes 1; the decoder's 65535 + 1 is 0
    // again modulo 2^16.
    int d = x - pred;
    if (d > 32768) d -= 65536;
    if (d < -32767) d += 65536;
    return d;
}

// Visits row by row in interleaved order, the order in which the scan stores the samples. Each
// sample is predicted from the same component, c_n places to the left or one row up.
template <class Visit>
void for_each_diff(const Frame& f, Visit&& visit) {
    const int c_n = f.components;
    for (int r = 0; r < f.height; ++r) {
        const uint16_t* row = f.samples + r * f.row_stride;
        const uint16_t* above = r > 0 ? row - f.row_stride : nullptr;
        for (int c = 0; c < c_n; ++c) {
            const int pred = r == 0 ? 32768 : above[c];
            visit(wrap_diff(row[c], pred));
        }
        for (int i = c_n; i < f.width * c_n; ++i) visit(wrap_diff(row[i], row[i - c_n]));
    }
}

// counts and symbols go into the stream as they are; code and length are the encoder's lookup by
// category. A category that never occurs keeps length 0.
struct Table {
    std::array<uint8_t, 16> counts{};   // codes of length 1..16
    std::vector<uint8_t> symbols;       // in code order
    std::array<uint16_t, kSymbols> code{};
    std::array<uint8_t, kSymbols> length{};
};

// Code lengths from frequencies, limited to 16 bits with no all-ones code
// (T.81 Annex K.2, as libjpeg's optimal table).
Table build_table(const std::array<long, kSymbols>& freq_in) {
    std::array<long, kSymbols + 1> freq{};
    for (int i = 0; i < kSymbols; ++i) freq[i] = freq_in[i];
    // It also gives a frame with a single category a partner to merge with: both get length 1, and
    // the real one keeps the code 0.
    freq[kSymbols] = 1;  // reserves the all-ones code
    std::array<int, kSymbols + 1> codesize{};
    std::array<int, kSymbols + 1> others;
    others.fill(-1);
    for (;;) {
        int c1 = -1, c2 = -1;
        // On a tie the higher index wins, so the reserved entry is merged first and ends up among
        // the longest codes.
        for (int i = 0; i <= kSymbols; ++i)
            if (freq[i] && (c1 < 0 || freq[i] <= freq[c1])) c1 = i;
        for (int i = 0; i <= kSymbols; ++i)
            if (freq[i] && i != c1 && (c2 < 0 || freq[i] <= freq[c2])) c2 = i;
        if (c2 < 0) break;
        freq[c1] += freq[c2];
        freq[c2] = 0;
        // others links the symbols of one subtree. A merge puts both subtrees one level deeper, so
        // each symbol in the two chains gains a bit.
        ++codesize[c1];
        while (others[c1] >= 0) c1 = others[c1], ++codesize[c1];
        others[c1] = c2;
        ++codesize[c2];
        while (others[c2] >= 0) c2 = others[c2], ++codesize[c2];
    }
    std::array<int, 33> bits{};
    for (int i = 0; i <= kSymbols; ++i)
        if (codesize[i]) ++bits[std::min(codesize[i], 32)];
    for (int i = 32; i > 16; --i) {
        while (bits[i] > 0) {
            // Two codes of length i go: one symbol takes over their shared prefix at i - 1, the
            // other pairs with a code of length j, and both of those become j + 1. The number of
            // codes stays the same.
            int j = i - 2;
            while (bits[j] == 0) --j;
            bits[i] -= 2;
            ++bits[i - 1];
            bits[j + 1] += 2;
            --bits[j];
        }
    }
    int i = 16;
    while (bits[i] == 0) --i;
    --bits[i];  // drop the reserved code
    Table t;
    for (int l = 1; l <= 16; ++l) t.counts[l - 1] = static_cast<uint8_t>(bits[l]);
    for (int l = 1; l <= 32; ++l)
        for (int s = 0; s < kSymbols; ++s)
            if (codesize[s] == l) t.symbols.push_back(static_cast<uint8_t>(s));
    // Canonical codes in symbol order of the table.
    uint16_t code = 0;
    size_t k = 0;
    // One code of each length 1, 2 and 3 gives 0, 10 and 110, with 111 left unused.
    for (int l = 1; l <= 16; ++l) {
        for (int n = 0; n < t.counts[l - 1]; ++n, ++k) {
            t.code[t.symbols[k]] = code++;
            t.length[t.symbols[k]] = static_cast<uint8_t>(l);
        }
        code = static_cast<uint16_t>(code << 1);
    }
    return t;
}

// Writes into a buffer sized for the worst case (31 bits per sample, every
// byte stuffed), so the hot loop never checks capacity.
class BitWriter {
public:
    explicit BitWriter(uint8_t* out) : out_(out), start_(out) {}
    // n <= 31
    inline void put(uint32_t bits, int n) {
        // At most 31 bits are waiting here, so 31 more fit in the 64. `bits` must have nothing set
        // above its low n bits, or it would corrupt those waiting.
        acc_ = (acc_ << n) | bits;
        n_ += n;
        if (n_ >= 32) {
            n_ -= 32;
            emit(static_cast<uint32_t>(acc_ >> n_));
        }
    }
    size_t finish() {
        while (n_ >= 8) {
            n_ -= 8;
            byte(static_cast<uint8_t>(acc_ >> n_));
        }
        if (n_ > 0) byte(static_cast<uint8_t>(((acc_ << (8 - n_)) | ((1u << (8 - n_)) - 1)) & 0xFF));  // pad with one bits
        n_ = 0;
        return static_cast<size_t>(out_ - start_);
    }

private:
    // A 0xFF in the coded data would read as the start of a marker, so a zero byte follows it.
    inline void byte(uint8_t b) {
        *out_++ = b;
        if (b == 0xFF) *out_++ = 0x00;
    }
    inline void emit(uint32_t w) {
        // Fast path: no 0xFF byte among the four.
        if (((w & 0xFF000000u) != 0xFF000000u) & ((w & 0xFF0000u) != 0xFF0000u) & ((w & 0xFF00u) != 0xFF00u) &
            ((w & 0xFFu) != 0xFFu)) {
            out_[0] = static_cast<uint8_t>(w >> 24);
            out_[1] = static_cast<uint8_t>(w >> 16);
            out_[2] = static_cast<uint8_t>(w >> 8);
            out_[3] = static_cast<uint8_t>(w);
            out_ += 4;
            return;
        }
        byte(static_cast<uint8_t>(w >> 24));
        byte(static_cast<uint8_t>(w >> 16));
        byte(static_cast<uint8_t>(w >> 8));
        byte(static_cast<uint8_t>(w));
    }
    uint8_t* out_;
    uint8_t* start_;
    // Only the low n_ bits are still to be written; bits above them have already gone out and are
    // cut off by the casts.
    uint64_t acc_ = 0;
    int n_ = 0;
};

void put16(std::vector<uint8_t>& out, int v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

}  // namespace

void encode(const Frame& f, std::vector<uint8_t>& out) {
    if (f.width <= 0 || f.height <= 0 || f.width > 65535 || f.height > 65535 || f.components < 1 ||
        f.components > 4 || f.row_stride < static_cast<ptrdiff_t>(f.width) * f.components)
        throw std::invalid_argument("lossless JPEG: bad frame geometry");

    std::array<long, kSymbols> freq{};
    for_each_diff(f, [&](int d) { ++freq[category(d)]; });
    const Table t = build_table(freq);

    out.reserve(out.size() + static_cast<size_t>(f.width) * f.height * f.components + 256);
    out.insert(out.end(), {0xFF, 0xD8});
    // DHT: one DC-class table, id 0, shared by every component.
    out.insert(out.end(), {0xFF, 0xC4});
    // The length counts its own two bytes, the class and id byte, the 16 counts and the symbols:
    // 24 for five symbols.
    put16(out, 2 + 1 + 16 + static_cast<int>(t.symbols.size()));
    out.push_back(0x00);
    out.insert(out.end(), t.counts.begin(), t.counts.end());
    out.insert(out.end(), t.symbols.begin(), t.symbols.end());
    // SOF3: 16-bit precision.
    out.insert(out.end(), {0xFF, 0xC3});
    put16(out, 8 + 3 * f.components);
    out.push_back(16);
    put16(out, f.height);
    put16(out, f.width);
    out.push_back(static_cast<uint8_t>(f.components));
    for (int c = 0; c < f.components; ++c) out.insert(out.end(), {static_cast<uint8_t>(c), 0x11, 0x00});
    // SOS: predictor 1, no point transform.
    out.insert(out.end(), {0xFF, 0xDA});
    put16(out, 6 + 2 * f.components);
    out.push_back(static_cast<uint8_t>(f.components));
    for (int c = 0; c < f.components; ++c) out.insert(out.end(), {static_cast<uint8_t>(c), 0x00});
    out.insert(out.end(), {0x01, 0x00, 0x00});

    // One code word per sample: the Huffman code followed by its extra bits.
    std::array<uint32_t, kSymbols> code{};
    std::array<int, kSymbols> length{};
    for (int i = 0; i < kSymbols; ++i) code[i] = t.code[i], length[i] = t.length[i];
    thread_local std::vector<uint8_t> scratch;
    const size_t samples = static_cast<size_t>(f.width) * f.height * f.components;
    // A sample takes at most a 16-bit code plus 15 extra bits, under 4 bytes, and stuffing can
    // double that. Resize before BitWriter takes its raw pointer.
    scratch.resize(samples * 8 + 16);
    BitWriter bw(scratch.data());
    for_each_diff(f, [&](int d) {
        const int s = category(d);
        // These categories hold one value each, 0 and 32768, so the code alone identifies the
        // difference.
        if (s == 0 || s == 16) {
            bw.put(code[s], length[s]);
        } else {
            // Negative values are stored as d - 1 in s bits, so the top bit gives the sign: in
            // category 2, -3, -2, 2 and 3 become 00, 01, 10 and 11.
            const uint32_t extra = static_cast<uint32_t>(d < 0 ? d - 1 : d) & ((1u << s) - 1);
            if (length[s] + s <= 31) {
                bw.put((code[s] << s) | extra, length[s] + s);
            } else {
                bw.put(code[s], length[s]);
                bw.put(extra, s);
            }
        }
    });
    const size_t n = bw.finish();
    out.insert(out.end(), scratch.begin(), scratch.begin() + static_cast<ptrdiff_t>(n));
    out.insert(out.end(), {0xFF, 0xD9});
}

}  // namespace util::ljpeg
