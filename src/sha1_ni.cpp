// SHA-1's block function by the processor's SHA instructions: a flashcard
// deck hashes every record twice over, and the plain form's 80 rounds are
// most of that form's time. Chosen when the program starts; the plain
// form in sha1.cpp stays for every other processor and build.
#include "sha1_ni.h"

#if defined(VOCOUT_SHA1_NI)

#include <cpuid.h>
#include <immintrin.h>

#include <cstddef>
#include <utility>

#define VOCOUT_SHA_NI __attribute__((target("sha,sse4.1")))

namespace {

// Four rounds, for rounds 4 * J to 4 * J + 3 (J from 1): `m` holds the
// message words of the last four groups, the words of this group in
// m[J % 4]; `prev` the state before the group before.
template <int J> VOCOUT_SHA_NI inline void group(__m128i &abcd, __m128i &prev, __m128i *m) {
    const __m128i e = _mm_sha1nexte_epu32(prev, m[J % 4]);
    prev = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e, J / 5);
    // The words of the next groups, each finished as far as this one's
    // allow.
    if constexpr (J >= 3 && J <= 18)
        m[(J + 1) % 4] = _mm_sha1msg2_epu32(m[(J + 1) % 4], m[J % 4]);
    if constexpr (J >= 2 && J <= 17)
        m[(J + 2) % 4] = _mm_xor_si128(m[(J + 2) % 4], m[J % 4]);
    if constexpr (J >= 1 && J <= 16)
        m[(J + 3) % 4] = _mm_sha1msg1_epu32(m[(J + 3) % 4], m[J % 4]);
}

template <int... J>
VOCOUT_SHA_NI inline void groups(__m128i &abcd, __m128i &prev, __m128i *m,
                                 std::integer_sequence<int, J...>) {
    (group<J + 1>(abcd, prev, m), ...);
}

} // namespace

bool has_sha_instructions() noexcept {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0)
        return false;
    const bool ssse3 = (c & bit_SSSE3) != 0, sse41 = (c & bit_SSE4_1) != 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0)
        return false;
    return ssse3 && sse41 && (b & bit_SHA) != 0;
}

VOCOUT_SHA_NI void sha1_block_ni(std::uint32_t *h, const std::uint8_t *p) {
    // The words as the instructions take them: big-endian, the first in
    // the highest lane.
    const __m128i order = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h)), 0x1b);
    const __m128i e_was = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
    const __m128i abcd_was = abcd;
    __m128i m[4];
    for (std::size_t i = 0; i < 4; ++i)
        m[i] =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i)), order);
    __m128i prev = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, _mm_add_epi32(e_was, m[0]), 0);
    groups(abcd, prev, m, std::make_integer_sequence<int, 19>{});
    const __m128i e = _mm_sha1nexte_epu32(prev, e_was);
    abcd = _mm_shuffle_epi32(_mm_add_epi32(abcd, abcd_was), 0x1b);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(h), abcd);
    h[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e, 3));
}

#endif
