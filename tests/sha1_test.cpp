// SHA-1 against the test vectors of FIPS 180 (its examples) and the
// NIST/NESSIE set, each message also fed in pieces that fall across the
// 64-byte blocks in every way that matters; by the plain block function
// and by the processor's SHA instructions, where it has them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>

#include "sha1.h"

namespace {

struct Vector {
    const char *name;
    std::string message;
    const char *digest;
};

void PrintTo(const Vector &v, std::ostream *os) { *os << v.name; }

const Vector VECTORS[] = {
    {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"two_blocks_448_bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"896_bits",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
     "nopqrsmnopqrstnopqrstu",
     "a49b2446a02c645bf419f995b67091253a04a259"},
    {"million_a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {"one_block_exactly", std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    {"length_in_a_second_block", std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
};

std::string hex(const Sha1Digest &d) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (const std::uint8_t b : d) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// The block function a case runs with: the processor's instructions or not.
enum class Blocks { plain, instructions };

class Sha1Vectors : public ::testing::TestWithParam<std::tuple<Vector, Blocks>> {
  protected:
    void TearDown() override { (void)sha1_instructions(true); }
};

TEST_P(Sha1Vectors, WholeAndInPieces) {
    const Vector &v = std::get<0>(GetParam());
    const bool fast = std::get<1>(GetParam()) == Blocks::instructions;
    if (sha1_instructions(fast) != fast)
        GTEST_SKIP() << "this processor has no SHA instructions (or this build cannot use them)";
    EXPECT_EQ(hex(sha1(v.message.data(), v.message.size())), v.digest);
    for (const std::size_t piece : {1, 55, 63, 64, 65, 1000}) {
        Sha1 s;
        for (std::size_t at = 0; at < v.message.size(); at += piece)
            s.update(v.message.data() + at, std::min(piece, v.message.size() - at));
        EXPECT_EQ(hex(s.digest()), v.digest) << "in pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(Fips180, Sha1Vectors,
                         ::testing::Combine(::testing::ValuesIn(VECTORS),
                                            ::testing::Values(Blocks::plain, Blocks::instructions)),
                         [](const auto &i) {
                             return std::string(std::get<0>(i.param).name) +
                                    (std::get<1>(i.param) == Blocks::plain ? "_plain"
                                                                           : "_instructions");
                         });

} // namespace
