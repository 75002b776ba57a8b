// SHA-1 (FIPS 180-4), which a flashcard package uses for its notes'
// checksums and ids: not for anything that must resist an attacker.
#ifndef VOCOUT_SHA1_H
#define VOCOUT_SHA1_H

#include <array>
#include <cstddef>
#include <cstdint>

using Sha1Digest = std::array<std::uint8_t, 20>;

class Sha1 {
  public:
    // Adds `len` bytes at `data` to the message.
    void update(const void *data, std::size_t len);
    // The digest of the message so far; the object is then spent.
    Sha1Digest digest();

  private:
    void block(const std::uint8_t *p);

    std::uint32_t h_[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    std::uint8_t buf_[64] = {};
    std::size_t used_ = 0;     // bytes waiting in buf_
    std::uint64_t length_ = 0; // bytes of the message
};

// Whether blocks go through the processor's SHA instructions, where it has
// them (they are used unless turned off): the tests turn them off to check
// the plain form. Returns whether they are used now.
bool sha1_instructions(bool on);

// The digest of `len` bytes at `data`.
Sha1Digest sha1(const void *data, std::size_t len);

// The 8 bytes of `d` from `at`, the first the highest, as one number: the
// ids and hashes made from a digest.
inline std::uint64_t digest_u64(const Sha1Digest &d, std::size_t at) {
    std::uint64_t v = 0;
    for (std::size_t i = at; i < at + 8; ++i)
        v = v << 8 | d[i];
    return v;
}

#endif
