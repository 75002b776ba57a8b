/*
 * Hashes a message given in pieces of whatever length: update cuts it into 64-byte blocks, block
 * folds each one into the five words of h_, and digest pads what is left and reads the result out
 * of h_. Bytes short of a block wait in buf_ between calls. One switch, shared by every Sha1
 * object, sends blocks through the processor's instructions or the plain rounds.
 */
#include "sha1.h"

#include <cstring>

#include "sha1_ni.h"

namespace {

#if defined(VOCOUT_SHA1_NI)
// Asked once, as the program starts.
const bool HasSha = has_sha_instructions();
bool UseSha = HasSha;
#endif

// `n` must be 1 to 31, since a shift by 32 is undefined; the rounds use 1, 5 and 30.
constexpr std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

} // namespace

bool sha1_instructions(bool on) {
#if defined(VOCOUT_SHA1_NI)
    UseSha = on && HasSha;
    return UseSha;
#else
    (void)on;
    return false;
#endif
}

void Sha1::block(const std::uint8_t *p) {
#if defined(VOCOUT_SHA1_NI)
    if (UseSha) {
        sha1_block_ni(h_, p);
        return;
    }
#endif
    std::uint32_t w[80];
    for (std::size_t t = 0; t < 16; ++t) {
        const std::uint8_t *q = p + 4 * t;
        w[t] = std::uint32_t{q[0]} << 24 | std::uint32_t{q[1]} << 16 | std::uint32_t{q[2]} << 8 |
               std::uint32_t{q[3]};
    }
    for (int t = 16; t < 80; ++t)
        w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    for (int t = 0; t < 80; ++t) {
        std::uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5a827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ed9eba1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8f1bbcdc;
        } else {
            f = b ^ c ^ d;
            k = 0xca62c1d6;
        }
        const std::uint32_t temp = rotl(a, 5) + f + e + k + w[t];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = temp;
    }
    // The rounds worked on copies, so h_ still holds the state from before this block, which must
    // be added in.
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
}

void Sha1::update(const void *data, std::size_t len) {
    const auto *p = static_cast<const std::uint8_t *>(data);
    length_ += len;
    while (len > 0) {
        // Whole blocks are hashed where they lie, but only while nothing waits in buf_: otherwise
        // they would overtake the bytes already there.
        if (used_ == 0 && len >= sizeof buf_) {
            block(p);
            p += sizeof buf_;
            len -= sizeof buf_;
            continue;
        }
        const std::size_t n = len < sizeof buf_ - used_ ? len : sizeof buf_ - used_;
        std::memcpy(buf_ + used_, p, n);
        used_ += n;
        p += n;
        len -= n;
        // Emptying a full buffer at once keeps used_ below 64 between calls, so digest has room
        // for its 0x80 byte.
        if (used_ == sizeof buf_) {
            block(buf_);
            used_ = 0;
        }
    }
}

Sha1Digest Sha1::digest() {
    // The message, a 1 bit, zeros to 56 bytes of the last block, and the
    // message's length in bits, big-endian.
    const std::uint64_t bits = length_ * 8;
    buf_[used_++] = 0x80;
    // After 55 bytes used_ is 56 here and the length still fits; after 56 bytes it is 57, so this
    // block goes out without the length and another follows.
    if (used_ > 56) {
        std::memset(buf_ + used_, 0, sizeof buf_ - used_);
        block(buf_);
        used_ = 0;
    }
    std::memset(buf_ + used_, 0, 56 - used_);
    for (std::size_t i = 0; i < 8; ++i)
        buf_[56 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    block(buf_);
    Sha1Digest out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(h_[i / 4] >> (24 - 8 * (i % 4)));
    return out;
}

Sha1Digest sha1(const void *data, std::size_t len) {
    Sha1 s;
    s.update(data, len);
    return s.digest();
}
