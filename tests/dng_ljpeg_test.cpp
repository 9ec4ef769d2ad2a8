// The lossless JPEG encoder against the tests' own decoder.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "support/raw_fixture.hpp"
#include "util/lossless_jpeg.hpp"

namespace {

using testing_support::decode_ljpeg;

// sample is called once for each sample and its value kept in buf, because the noise cases draw
// from a generator and a second call would give another number.
struct Case {
    const char* name;
    int width, height, components;
    std::function<uint16_t(int x, int y, int c)> sample;
};

TEST(DngLosslessJpeg, RoundTripsEverySampleExactly) {
    // A fixed seed makes the noise the same on every run. Both noise cases draw from this one
    // generator, so reordering or resizing them changes their data.
    std::mt19937 rng(7);
    const std::vector<Case> cases = {
        {"one sample", 1, 1, 1, [](int, int, int) { return uint16_t(12345); }},
        {"flat zero", 16, 9, 2, [](int, int, int) { return uint16_t(0); }},
        {"flat max", 7, 5, 1, [](int, int, int) { return uint16_t(65535); }},
        // 0 next to 65535: the difference 32768 has its own category and no extra bits.
        {"extremes", 33, 17, 2, [](int x, int y, int c) { return uint16_t(((x + y + c) & 1) ? 65535 : 0); }},
        {"ramp", 128, 64, 2, [](int x, int y, int c) { return uint16_t(x * 300 + y * 7 + c * 1000); }},
        {"noise", 61, 40, 3, [&](int, int, int) { return uint16_t(rng()); }},
        {"14-bit noise", 128, 256, 2, [&](int x, int, int) { return uint16_t(4000 + x * 3 + (rng() % 64)); }},
        {"four components", 9, 3, 4, [](int x, int y, int c) { return uint16_t(x * 1000 + y * 10 + c); }},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // A stride wider than the row, as when a tile is cut from a larger buffer.
        const int stride = tc.width * tc.components + 3;
        // The filler shows up a wrong row step: in "extremes" a row holds 33 * 2 = 66 samples and
        // the stride is 69, so an encoder that ignored the stride would read three 0xABCD samples
        // as the start of row 1.
        std::vector<uint16_t> buf(size_t(stride) * tc.height, 0xABCD);
        for (int y = 0; y < tc.height; ++y)
            for (int x = 0; x < tc.width; ++x)
                for (int c = 0; c < tc.components; ++c)
                    buf[size_t(y) * stride + x * tc.components + c] = tc.sample(x, y, c);
        util::ljpeg::Frame f{buf.data(), tc.width, tc.height, tc.components, stride};
        std::vector<uint8_t> out;
        util::ljpeg::encode(f, out);
        const auto img = decode_ljpeg(out.data(), out.size());
        EXPECT_EQ(img.width, tc.width);
        EXPECT_EQ(img.height, tc.height);
        EXPECT_EQ(img.components, tc.components);
        EXPECT_EQ(img.precision, 16);
        EXPECT_EQ(img.predictor, 1);
        // The decoded rows are packed, without the three filler samples, so the two sides need
        // different row steps.
        for (int y = 0; y < tc.height; ++y)
            for (int x = 0; x < tc.width; ++x)
                for (int c = 0; c < tc.components; ++c)
                    ASSERT_EQ(img.samples[(size_t(y) * tc.width + x) * tc.components + c],
                              buf[size_t(y) * stride + x * tc.components + c])
                        << "at " << x << "," << y << " component " << c;
    }
}

TEST(DngLosslessJpeg, SmoothDataCompresses) {
    std::vector<uint16_t> buf(256 * 256);
    std::mt19937 rng(3);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) buf[y * 256 + x] = uint16_t(2000 + 4 * x + 2 * y + rng() % 8);
    std::vector<uint8_t> out;
    // The 256-wide image goes in as 128 columns of two components. The stride of 256 leaves no
    // padding, so the decoded samples can be compared with buf as a whole.
    util::ljpeg::encode({buf.data(), 128, 256, 2, 256}, out);
    // out counts bytes and buf counts 16-bit samples: 65536 samples take 131072 bytes raw, and the
    // limit of 43690 bytes is about a third of that.
    EXPECT_LT(out.size(), buf.size() * 2 / 3);
    EXPECT_EQ(decode_ljpeg(out.data(), out.size()).samples, buf);
}

TEST(DngLosslessJpeg, RefusesImpossibleFrames) {
    // With only 16 samples here, the 70000-wide frame has to be refused before its samples are
    // read.
    std::vector<uint16_t> buf(16);
    std::vector<uint8_t> out;
    EXPECT_THROW(util::ljpeg::encode({buf.data(), 0, 1, 1, 1}, out), std::invalid_argument);
    // The stride of 3 is shorter than the row of 4 samples.
    EXPECT_THROW(util::ljpeg::encode({buf.data(), 4, 1, 1, 3}, out), std::invalid_argument);
    // JPEG stores the width in 16 bits, so 65535 is the largest it can hold.
    EXPECT_THROW(util::ljpeg::encode({buf.data(), 70000, 1, 1, 70000}, out), std::invalid_argument);
}

}  // namespace
