// Pieces deflated apart and joined as one stream: each but the last ends
// with a flush to a byte boundary (an empty stored block) and no final
// block, so that the next one's blocks follow it as if one compressor had
// made them all.
#include "deflate.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <zlib.h>

#include <new>

#if !defined(__EMSCRIPTEN__) && !(defined(_WIN32) && !defined(_GLIBCXX_HAS_GTHREADS))
#include <system_error>
#include <thread>
#define VOCOUT_DEFLATE_THREADS 1
#endif

namespace {

constexpr std::size_t PIECE = std::size_t{1} << 20;
constexpr std::size_t DICT = std::size_t{32} * 1024;
// Pieces read and compressed together: the memory taken is twice this
// many pieces, whatever the file's size.
constexpr unsigned BATCH = 8;

struct Piece {
    std::vector<unsigned char> in;
    std::size_t used = 0;
    std::vector<unsigned char> out;
    std::size_t made = 0;
    bool last = false;
    bool ok = true;
    bool no_memory = false;
};

// Deflates piece `p`, primed with the end of `before` (or nothing).
void deflate_piece(Piece &p, const Piece *before, int level) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        p.ok = false;
        return;
    }
    if (before != nullptr) {
        const std::size_t n = before->used < DICT ? before->used : DICT;
        p.ok = deflateSetDictionary(&z, before->in.data() + before->used - n,
                                    static_cast<uInt>(n)) == Z_OK;
    }
    // On a helper thread nothing may throw: memory that is not there is a
    // piece that failed, said as such.
    try {
        p.out.resize(deflateBound(&z, static_cast<uLong>(p.used)) + 16);
    } catch (const std::bad_alloc &) {
        (void)deflateEnd(&z);
        p.ok = false;
        p.no_memory = true;
        return;
    }
    z.next_in = p.in.data();
    z.avail_in = static_cast<uInt>(p.used);
    z.next_out = p.out.data();
    z.avail_out = static_cast<uInt>(p.out.size());
    const int rc = p.ok ? deflate(&z, p.last ? Z_FINISH : Z_SYNC_FLUSH) : Z_STREAM_ERROR;
    p.ok = p.ok && (p.last ? rc == Z_STREAM_END : rc == Z_OK) && z.avail_in == 0;
    p.made = p.out.size() - z.avail_out;
    (void)deflateEnd(&z);
}

} // namespace

unsigned deflate_threads() {
#ifdef VOCOUT_DEFLATE_THREADS
    return BATCH;
#else
    return 1;
#endif
}

bool deflate_pieces(std::FILE *in, int level, unsigned threads,
                    const std::function<bool(const void *, std::size_t)> &out, Deflated &d) {
    // One more piece than a batch: the last of the batch before primes the
    // first of the next.
    std::vector<Piece> pieces(BATCH + 1);
    for (Piece &p : pieces)
        p.in.resize(PIECE);
    bool more = true;
    bool first = true;
    while (more) {
        // pieces[0] holds the batch before's last piece.
        unsigned n = 0;
        while (n < BATCH && more) {
            Piece &p = pieces[1 + n];
            errno = 0;
            p.used = std::fread(p.in.data(), 1, PIECE, in);
            if (p.used < PIECE && std::ferror(in) != 0) {
                d.err = errno != 0 ? errno : EIO;
                return false;
            }
            // The file ends at a short piece, or at an empty one after a
            // whole one, which is then the end of the stream.
            more = p.used == PIECE;
            p.last = !more;
            d.crc =
                static_cast<std::uint32_t>(crc32(d.crc, p.in.data(), static_cast<uInt>(p.used)));
            d.size += p.used;
            ++n;
        }
        const auto work = [&](unsigned i) {
            deflate_piece(pieces[1 + i], i == 0 && first ? nullptr : &pieces[i], level);
        };
#ifdef VOCOUT_DEFLATE_THREADS
        if (threads > 1) {
            // As many helpers as the system gives; the pieces of those it
            // does not are deflated here.
            std::vector<std::thread> helpers;
            helpers.reserve(n);
            unsigned started = 1;
            try {
                for (; started < n; ++started)
                    helpers.emplace_back(work, started);
            } catch (const std::system_error &) {
            }
            work(0);
            for (unsigned i = started; i < n; ++i)
                work(i);
            for (std::thread &t : helpers)
                t.join();
        } else
#endif
        {
            (void)threads;
            for (unsigned i = 0; i < n; ++i)
                work(i);
        }
        for (unsigned i = 0; i < n; ++i) {
            const Piece &p = pieces[1 + i];
            if (!p.ok) {
                d.err = p.no_memory ? ENOMEM : -1;
                return false;
            }
            if (p.made > 0 && !out(p.out.data(), p.made))
                return false;
        }
        std::swap(pieces[0], pieces[n]);
        first = false;
    }
    return true;
}
