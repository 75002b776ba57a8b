// SHA-1's block function by the SHA instructions of x86 processors, where
// the compiler can build it.
#ifndef VOCOUT_SHA1_NI_H
#define VOCOUT_SHA1_NI_H

#include <cstdint>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define VOCOUT_SHA1_NI 1

// Whether this processor has the instructions (asked of it each time).
bool has_sha_instructions() noexcept;

// One 64-byte block `p` into the state `h` (five words).
void sha1_block_ni(std::uint32_t *h, const std::uint8_t *p);
#endif

#endif
