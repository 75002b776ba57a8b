// The line builders: the one line of vocout.csv that a record gives, and
// the texts of a record on their own.
#include "line.h"

#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__x86_64__) && defined(__SSE2__)
#include <emmintrin.h>
#if defined(__GNUC__)
#include <immintrin.h>
#endif
#endif

namespace {

// Copies a field's text, up to its first NUL or the end of the field, and
// the comma after it. This is the hot path, so there are four ways of
// doing it: 32 bytes at a time with AVX2 on x86-64 processors that have
// it, 16 bytes at a time with SSE2 on the others, 8 bytes at a time where
// the compiler allows it, and memchr and memcpy everywhere else. The
// plain way is the reference; VOCOUT_BUILDER_PLAIN, _WORD or _SSE2 forces
// one, so that each is built and tested. The fast ways copy a whole
// piece before they look at it: bytes copied past the text are overwritten
// by what follows, and a piece may reach past the field, never past the
// record or the room of a line.
#if !defined(VOCOUT_BUILDER_PLAIN) && !defined(VOCOUT_BUILDER_WORD) && !defined(VOCOUT_BUILDER_SSE2)
#if defined(__x86_64__) && defined(__SSE2__)
#define VOCOUT_BUILDER_SSE2 1
// Built for AVX2 function by function and chosen when the program starts.
// GCC for Windows keeps the stack aligned to 16 bytes only, so there only
// when the assembler is told to make every vector move one that takes any
// address.
#if defined(__GNUC__) && (!defined(_WIN32) || defined(VOCOUT_UNALIGNED_VECTOR_MOVES))
#define VOCOUT_BUILDER_AVX2 1
#endif
#elif defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define VOCOUT_BUILDER_WORD 1
#else
#define VOCOUT_BUILDER_PLAIN 1
#endif
#endif

constexpr std::size_t round_up(std::size_t n, std::size_t piece) {
    return (n + piece - 1) / piece * piece;
}
constexpr std::size_t PIECE =
#if defined(VOCOUT_BUILDER_SSE2)
    16;
#else
    8;
#endif
// Pieces of `piece` bytes read from a field stay inside its record.
constexpr bool reads_fit(std::size_t piece) {
    return LAST_OFF + round_up(LAST_LEN, piece) <= REC_LEN &&
           GO_OFF + round_up(GO_LEN, piece) <= REC_LEN &&
           YOMI_OFF + round_up(YOMI_LEN, piece) <= REC_LEN &&
           IMI_OFF + round_up(IMI_LEN, piece) <= REC_LEN;
}
// Pieces of `piece` bytes written for a field stay inside the room of a
// line, however long the texts before it.
constexpr bool writes_fit(std::size_t piece) {
    return LAST_LEN + GO_LEN + YOMI_LEN + 3 + round_up(IMI_LEN, piece) <= CSV_LINE_MAX &&
           LAST_LEN + GO_LEN + 2 + round_up(YOMI_LEN, piece) <= CSV_LINE_MAX;
}
static_assert(reads_fit(PIECE), "a piece read from a field must stay inside its record");
static_assert(writes_fit(PIECE), "a piece written for a field must stay inside the room of a line");

#if defined(VOCOUT_BUILDER_SSE2)
using Piece = __m128i;
inline Piece load(const char *p) { return _mm_loadu_si128(reinterpret_cast<const Piece *>(p)); }
inline void store(char *p, Piece v) { _mm_storeu_si128(reinterpret_cast<Piece *>(p), v); }
// The NULs among the 16 bytes of a piece, one bit each.
inline std::uint64_t nuls(Piece v) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
}
inline std::size_t first(std::uint64_t bits) {
    return static_cast<std::size_t>(__builtin_ctzll(bits));
}

// A meaning longer than its first 64 bytes: the rest, a piece at a time,
// copied from `text` to `dst`; returns the meaning's length.
std::size_t long_meaning(char *dst, const char *text) {
    for (std::size_t i = 64;; i += 16) {
        const Piece v = load(text + i);
        store(dst + i, v);
        const std::uint64_t end = i + 16 > IMI_LEN ? std::uint64_t{1} << (IMI_LEN - i) : 0;
        const std::uint64_t m = nuls(v) | end;
        if (m != 0)
            return i + first(m);
    }
}

// The lengths of the four texts are found first, from the record alone,
// side by side; only then are the pieces stored where the lengths put
// them, so that no text waits for the search of the one before it. Tag,
// word and reading take one or two pieces and no branch: the end of the
// field is one more bit in the mask. A meaning is mostly shorter than 64
// bytes, so four pieces are taken for it and the rest only when no NUL was
// among them.
std::size_t put_line_pieces(const ImiDataRec &rec, char *line) {
    const char *r = reinterpret_cast<const char *>(&rec);
    const Piece t = load(r + LAST_OFF);
    const Piece g0 = load(r + GO_OFF);
    const Piece g1 = load(r + GO_OFF + 16);
    const Piece y0 = load(r + YOMI_OFF);
    const Piece y1 = load(r + YOMI_OFF + 16);
    const Piece m0 = load(r + IMI_OFF);
    const Piece m1 = load(r + IMI_OFF + 16);
    const Piece m2 = load(r + IMI_OFF + 32);
    const Piece m3 = load(r + IMI_OFF + 48);
    const std::size_t lt = first(nuls(t) | std::uint64_t{1} << LAST_LEN);
    const std::size_t lg = first(nuls(g0) | nuls(g1) << 16 | std::uint64_t{1} << GO_LEN);
    const std::size_t ly = first(nuls(y0) | nuls(y1) << 16 | std::uint64_t{1} << YOMI_LEN);
    const std::uint64_t head = nuls(m0) | nuls(m1) << 16 | nuls(m2) << 32 | nuls(m3) << 48;
    char *p = line;
    store(p, t);
    p[lt] = ',';
    p += lt + 1;
    store(p, g0);
    store(p + 16, g1);
    p[lg] = ',';
    p += lg + 1;
    store(p, y0);
    store(p + 16, y1);
    p[ly] = ',';
    p += ly + 1;
    store(p, m0);
    store(p + 16, m1);
    store(p + 32, m2);
    store(p + 48, m3);
    const std::size_t lm = head != 0 ? first(head) : long_meaning(p, r + IMI_OFF);
    p[lm] = ',';
    p[lm + 1] = '\r';
    p[lm + 2] = '\n';
    return static_cast<std::size_t>(p + lm + 3 - line);
}
static_assert(LAST_LEN <= 16 && GO_LEN <= 32 && YOMI_LEN <= 32 && IMI_LEN > 64,
              "the pieces taken for each field");

#if defined(VOCOUT_BUILDER_AVX2)
// Every processor with AVX2 also has BMI1, whose tzcnt gives 64 for no bit.
#define VOCOUT_AVX2 __attribute__((target("avx2,bmi")))
constexpr std::size_t WIDE = 32;
static_assert(reads_fit(WIDE), "a wide piece read from a field must stay inside its record");
static_assert(writes_fit(WIDE),
              "a wide piece written for a field must stay inside the room of a line");
static_assert(GO_LEN <= WIDE && YOMI_LEN <= WIDE && IMI_LEN > 3 * WIDE,
              "the wide pieces taken for each field");

using Wide = __m256i;
VOCOUT_AVX2 inline Wide load_wide(const char *p) {
    return _mm256_loadu_si256(reinterpret_cast<const Wide *>(p));
}
VOCOUT_AVX2 inline void store_wide(char *p, Wide v) {
    _mm256_storeu_si256(reinterpret_cast<Wide *>(p), v);
}
VOCOUT_AVX2 inline std::uint64_t nuls(Wide v) {
    return static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
}

// As put_line_pieces, with half the pieces: word and reading take one
// each, and the first 96 bytes of a meaning, which hold all but a few
// meanings, three. Which of the three holds the end is chosen without a
// branch; only a meaning that reaches past them takes the loop.
VOCOUT_AVX2 inline std::size_t put_line_wide(const ImiDataRec &rec, char *line) {
    const char *r = reinterpret_cast<const char *>(&rec);
    const Piece t = load(r + LAST_OFF);
    const Wide g = load_wide(r + GO_OFF);
    const Wide y = load_wide(r + YOMI_OFF);
    const char *m = r + IMI_OFF;
    const Wide m0 = load_wide(m);
    const Wide m1 = load_wide(m + WIDE);
    const Wide m2 = load_wide(m + 2 * WIDE);
    const std::size_t lt = first(nuls(t) | std::uint64_t{1} << LAST_LEN);
    const std::size_t lg = first(nuls(g) | std::uint64_t{1} << GO_LEN);
    const std::size_t ly = first(nuls(y) | std::uint64_t{1} << YOMI_LEN);
    // The first NUL among the 64 bytes of m0 and m1, or 64 when there is
    // none; then the count in m2 is added, by arithmetic alone: a branch
    // here would be missed for every tenth record.
    const std::size_t in_head = _tzcnt_u64(nuls(m0) | nuls(m1) << WIDE);
    const std::size_t in_m2 = _tzcnt_u64(nuls(m2) | std::uint64_t{1} << WIDE);
    std::size_t lm = in_head + (in_m2 & (0 - (in_head >> 6)));
    char *p = line;
    store(p, t);
    p[lt] = ',';
    p += lt + 1;
    store_wide(p, g);
    p[lg] = ',';
    p += lg + 1;
    store_wide(p, y);
    p[ly] = ',';
    p += ly + 1;
    store_wide(p, m0);
    store_wide(p + WIDE, m1);
    store_wide(p + 2 * WIDE, m2);
    if (lm == 3 * WIDE) {
        for (std::size_t i = 3 * WIDE;; i += WIDE) {
            const Wide v = load_wide(m + i);
            store_wide(p + i, v);
            const std::uint64_t end = i + WIDE > IMI_LEN ? std::uint64_t{1} << (IMI_LEN - i) : 0;
            const std::uint64_t nul = nuls(v) | end;
            if (nul != 0) {
                lm = i + first(nul);
                break;
            }
        }
    }
    p[lm] = ',';
    p[lm + 1] = '\r';
    p[lm + 2] = '\n';
    return static_cast<std::size_t>(p + lm + 3 - line);
}

VOCOUT_AVX2 std::size_t put_lines_wide(const ImiDataRec *recs, std::size_t n, char *lines,
                                       std::size_t end, std::size_t *ends) {
    for (std::size_t i = 0; i < n; ++i) {
        end += put_line_wide(recs[i], lines + end);
        ends[i] = end;
    }
    return end;
}

// Asked once, as the program starts: the answer cannot change while it
// runs. (A static inside a function would be guarded by a lock from the
// C++ library, which would then be loaded at every start for that alone.)
const bool Avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
#endif
#elif defined(VOCOUT_BUILDER_WORD)
template <std::size_t Width> char *put_text(char *dst, const char *field) {
    constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7fULL;
    for (std::size_t i = 0; i < Width; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, field + i, 8);
        std::memcpy(dst + i, &w, 8);
        // The high bit of a byte of `z` is set exactly where `w` has a NUL.
        const std::uint64_t z = ~(((w & low7) + low7) | w | low7);
        if (z != 0) {
            std::size_t len = i + static_cast<std::size_t>(__builtin_ctzll(z)) / 8;
            if (len > Width)
                len = Width;
            dst[len] = ',';
            return dst + len + 1;
        }
    }
    dst[Width] = ',';
    return dst + Width + 1;
}
#else
template <std::size_t Width> char *put_text(char *dst, const char *field) {
    const std::size_t len = text_len(field, Width);
    std::memcpy(dst, field, len);
    dst[len] = ',';
    return dst + len + 1;
}
#endif

} // namespace

// The length of a field's text: up to its first NUL, or the whole field
// when it holds none.
std::size_t text_len(const char *field, std::size_t width) {
    const void *nul = std::memchr(field, '\0', width);
    return nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - field) : width;
}

namespace {

// The line builder chosen when the program was built.
std::size_t build_line(const ImiDataRec &rec, char *line) {
#if defined(VOCOUT_BUILDER_SSE2)
    return put_line_pieces(rec, line);
#else
    char *p = line;
    p = put_text<LAST_LEN>(p, rec.LAST);
    p = put_text<GO_LEN>(p, rec.GO);
    p = put_text<YOMI_LEN>(p, rec.YOMI);
    p = put_text<IMI_LEN>(p, rec.IMI);
    *p++ = '\r';
    *p++ = '\n';
    return static_cast<std::size_t>(p - line);
#endif
}

} // namespace

std::size_t put_lines(const ImiDataRec *recs, std::size_t n, char *lines, std::size_t end,
                      std::size_t *ends) {
#if defined(VOCOUT_BUILDER_AVX2)
    if (Avx2)
        return put_lines_wide(recs, n, lines, end, ends);
#endif
    for (std::size_t i = 0; i < n; ++i) {
        end += build_line(recs[i], lines + end);
        ends[i] = end;
    }
    return end;
}

std::size_t put_line(const ImiDataRec &rec, char *line) {
#if defined(VOCOUT_BUILDER_AVX2)
    if (Avx2)
        return put_line_wide(rec, line);
#endif
    return build_line(rec, line);
}

const char *line_builder() {
#if defined(VOCOUT_BUILDER_AVX2)
    if (Avx2)
        return "avx2";
#endif
#if defined(VOCOUT_BUILDER_SSE2)
    return "sse2";
#elif defined(VOCOUT_BUILDER_WORD)
    return "word";
#else
    return "plain";
#endif
}

std::size_t put_texts(const ImiDataRec &rec, char *out) {
    char *p = out;
    for (const auto &[field, width] : {std::pair<const char *, std::size_t>{rec.LAST, LAST_LEN},
                                       {rec.GO, GO_LEN},
                                       {rec.YOMI, YOMI_LEN},
                                       {rec.IMI, IMI_LEN}}) {
        const std::size_t len = text_len(field, width);
        std::memcpy(p, field, len);
        p[len] = '\0';
        p += len + 1;
    }
    return static_cast<std::size_t>(p - out);
}
