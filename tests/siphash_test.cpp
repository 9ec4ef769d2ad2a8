/*
 * Checks the SipHash-1-3 code in two ways: its one-shot results against those of a python3 child
 * process, and its piecewise hasher against the one-shot function. The first test needs a python3
 * that env can find.
 */
#include "util/siphash.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/process.hpp"

namespace {

// CPython hashes bytes with zero-key SipHash-1-3 when PYTHONHASHSEED=0, which
// gives an implementation that shares no code with ours.
std::vector<uint64_t> python_hashes(const std::vector<std::string>& inputs) {
    // env sets the seed for the child alone. Python's hash is signed, so the modulo maps it to the
    // unsigned 64-bit range.
    std::vector<std::string> argv = {"/usr/bin/env", "PYTHONHASHSEED=0", "python3", "-c",
                                     "import sys\nfor a in sys.argv[1:]: print(hash(bytes.fromhex(a)) % 2**64)"};
    // Hex keeps bytes that are not valid text intact on the command line.
    for (const auto& bytes : inputs) {
        std::string hex;
        for (unsigned char c : bytes) hex += fmt::format("{:02x}", c);
        argv.push_back(hex);
    }
    auto r = util::process::run(argv);
    if (!r || !r->success()) throw std::runtime_error("python3 failed: " + (r ? r->err : r.error()));
    std::vector<uint64_t> out;
    size_t start = 0;
    // print ends each number with a newline, so find always hits and start moves just past it.
    while (start < r->out.size()) {
        const size_t end = r->out.find('\n', start);
        out.push_back(std::stoull(r->out.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

TEST(SipHash13, MatchesCPythonForEveryTailLength) {
    // Lengths 1..17 cover every tail size and the block boundary twice.
    std::string all;
    // The bytes run from 0xF0 down to 0x80, all with the top bit set, so a sign-extended char
    // would change the hash.
    for (int i = 0; i < 17; ++i) all += static_cast<char>(0xF0 - 7 * i);
    std::vector<std::string> inputs;
    // Starts at 1 because CPython gives empty bytes the hash 0 without running SipHash.
    for (size_t n = 1; n <= all.size(); ++n) inputs.push_back(all.substr(0, n));
    inputs.push_back("/Users/ana/Pictures/Roll 12/\xC3\xA9t\xC3\xA9.jpg\xFF");
    const auto expected = python_hashes(inputs);
    ASSERT_EQ(expected.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(util::siphash13(inputs[i].data(), inputs[i].size()), expected[i]) << "length " << inputs[i].size();
}

TEST(SipHash13, PiecewiseEqualsOneShot) {
    const std::string s = "0123456789abcdefghijklmnopqrstuvwxyz";
    const uint64_t whole = util::siphash13(s.data(), s.size());
    // Cuts 0 and 36 make one piece empty; 7, 8 and 9 surround the eight-byte block edge.
    for (size_t cut : {0u, 1u, 7u, 8u, 9u, 20u, 36u}) {
        util::SipHash13 h;
        h.write(s.substr(0, cut));
        h.write(s.substr(cut));
        EXPECT_EQ(h.finish(), whole) << cut;
    }
    util::SipHash13 nums;
    nums.write_u64_le(0x0807060504030201ULL);
    nums.write_u32_le(0x0C0B0A09U);
    // The explicit length keeps this at the 12 bytes the two integers give, lowest byte first.
    const std::string le("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C", 12);
    EXPECT_EQ(nums.finish(), util::siphash13(le.data(), le.size()));
}

}  // namespace
