// A file deflated for a zip entry in pieces of a fixed size, each
// compressed apart from the others but for the 32 KiB before it (its
// dictionary), so that the pieces can be compressed at once on several
// threads where the build has them: the same bytes however many there are,
// and the same as one thread makes.
#ifndef VOCOUT_DEFLATE_H
#define VOCOUT_DEFLATE_H

#include <cstdint>
#include <cstdio>
#include <functional>

struct Deflated {
    std::uint64_t size = 0; // bytes read
    std::uint32_t crc = 0;  // their CRC-32
    int err = 0;            // errno of a failed read, or -1 where zlib failed
};

// Reads `in` to its end and gives the raw deflate stream of its bytes to
// `out` in order, at `level`, on up to `threads` threads (1: this one
// alone); false where a read, zlib or `out` failed.
bool deflate_pieces(std::FILE *in, int level, unsigned threads,
                    const std::function<bool(const void *, std::size_t)> &out, Deflated &d);

// How many threads the build can deflate on.
unsigned deflate_threads();

#endif
