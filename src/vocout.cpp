// vocout: turns the word list "glossa.dat" into "vocout.csv", lists the
// result and waits for a key.
#include "vocout.h"

#include <cstring>
#include <utility>

#if defined(__x86_64__) && defined(__SSE2__)
#include <emmintrin.h>
#if defined(__GNUC__) && !defined(_WIN32)
#include <immintrin.h>
#endif
#endif

#include "platform.h"

std::FILE *fp1 = nullptr;
std::FILE *fp5 = nullptr;
// Aligned to the cache line: a block that starts part-way into one was
// seen to cost the whole run a sixth of its speed.
alignas(64) ImiDataRec Rec1[BLOCK_RECS];

namespace {

// Lines are gathered here before they are written. LineEnd[i] is where
// line i ends in Line1: a text may hold CR LF itself, so the line ends
// cannot be found again by looking. The lines are written once
// WRITE_BYTES of them are here, so a further block's lines always fit.
alignas(64) char Line1[WRITE_BYTES + BLOCK_RECS * LINE_MAX];
std::size_t LineEnd[WRITE_RECS];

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
// Not on Windows, where GCC may spill 32-byte values to a stack that is
// only aligned to 16.
#if defined(__GNUC__) && !defined(_WIN32)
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
    return LAST_LEN + GO_LEN + YOMI_LEN + 3 + round_up(IMI_LEN, piece) <= LINE_MAX &&
           LAST_LEN + GO_LEN + 2 + round_up(YOMI_LEN, piece) <= LINE_MAX;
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
// C++ library, which is then loaded for that alone, at 1 ms a start.)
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

// Every write to the output goes through here, so that a failure is seen
// once and nothing is written after it. A write that failed part-way may
// have left half a line, which a CSV reader takes for a broken row, so the
// file is cut back to the end of the last line that was written whole; if
// even that fails there is nothing more to be done about it. How much of
// the block reached the file is the file's own length where it has one:
// some C libraries (Windows' msvcrt) report a write that was cut short as
// one that wrote nothing.
void put_out(std::FILE *out, std::size_t nlines, ConvResult &res) {
    if (out == nullptr || res.write_err || nlines == 0)
        return;
    const std::size_t len = LineEnd[nlines - 1];
    std::size_t done = write_out(out, Line1, len);
    if (done == len) {
        res.bytes += len;
        return;
    }
    res.write_err = true;
    std::uint64_t size = 0;
    if (file_size(out, size)) {
        const std::uint64_t reached = size > res.bytes ? size - res.bytes : 0;
        done = reached < len ? static_cast<std::size_t>(reached) : len;
    }
    std::size_t whole = 0;
    for (std::size_t i = 0; i < nlines && LineEnd[i] <= done; ++i)
        whole = LineEnd[i];
    res.bytes += whole;
    (void)cut_file(out, res.bytes);
}

// Some file systems (NFS, some quotas) report a failed write only when the
// file is closed, so the close is checked as carefully as every write. The
// stream is flushed on its own first: some C libraries (Windows' msvcrt
// among them) let fclose succeed when its last flush failed.
bool close_out(std::FILE *out) {
    const bool flushed = std::fflush(out) == 0 && std::ferror(out) == 0;
    return (std::fclose(out) == 0) && flushed;
}

// Where the messages go: standard output, unless it leads to one of the
// run's files; then standard error, unless that does too; else nowhere.
std::FILE *Msg1 = nullptr;

// A message that cannot be shown loses no word, so its failure is not
// counted against the run.
void say(const char *msg) {
    if (Msg1 != nullptr)
        (void)std::fputs(msg, Msg1);
}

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

// Builds the lines of `n` records one after the other from `end` in
// `lines`, and puts where each one ends in `ends`; returns the last end.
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

} // namespace

std::size_t put_line(const ImiDataRec &rec, char *line) {
#if defined(VOCOUT_BUILDER_AVX2)
    if (Avx2)
        return put_line_wide(rec, line);
#endif
    return build_line(rec, line);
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

ConvResult convert(std::FILE *in, std::FILE *out) {
    ConvResult res;
    if (in == nullptr || out == nullptr)
        return res;
    char *const blk = reinterpret_cast<char *>(Rec1);
    std::size_t want = FIRST_BLOCK_RECS * REC_LEN;
    std::size_t nlines = 0; // gathered in Line1, not yet written
    int get_flg = 1;
    while (get_flg != 0) {
        // fread keeps reading until the block is full, so a short count
        // means the end of the input or a failure, never a slow pipe.
        const std::size_t numread = std::fread(blk, 1, want, in);
        const std::size_t nrec = numread / REC_LEN;
        const std::size_t end =
            put_lines(Rec1, nrec, Line1, nlines == 0 ? 0 : LineEnd[nlines - 1], LineEnd + nlines);
        nlines += nrec;
        res.lines += nrec;
        if (numread < want) {
            get_flg = 0;
            res.read_err = std::ferror(in) != 0;
            res.partial = numread % REC_LEN != 0;
        }
        res.stopped = stop_signal();
        if (res.stopped != 0)
            get_flg = 0;
        if (get_flg == 0 || nlines + BLOCK_RECS > WRITE_RECS || end >= WRITE_BYTES) {
            put_out(out, nlines, res);
            nlines = 0;
        }
        // Nothing read after a failed write could be kept, and the input
        // may never end (a device, a pipe).
        if (res.write_err)
            get_flg = 0;
        if (res.lines * REC_LEN >= SMALL_BLOCKS_BYTES)
            want = sizeof Rec1;
    }
    // A signal that came while the last lines were written (a write held
    // by a reader that stalls) stopped the run as well: it is not a
    // failed write to be told of.
    if (res.stopped == 0)
        res.stopped = stop_signal();
    return res;
}

namespace {

// The names the two files were found under (GLOSSA.DAT from a DOS disk),
// or null when more than one would do.
const char *Name1 = nullptr;
const char *Name5 = nullptr;

// vocout never writes into its own files through standard output or
// standard error: `vocout > glossa.dat` has just emptied the list, and
// `vocout >> glossa.dat` would add the messages to it as records.
bool Shown = true;    // standard output is free: messages, listing, pause
bool ErrFree = true;  // standard error is free
bool ListOut = false; // standard output or error is the word list

void keep_off(bool out, bool err) {
    if (err)
        ErrFree = false;
    if (out)
        Shown = false;
    Msg1 = Shown ? stdout : ErrFree ? stderr : nullptr;
}

// Looks at where standard output and standard error lead, by name,
// before anything is opened or said.
void check_streams() {
    const bool out_in = Name1 != nullptr && same_file(stdout, Name1);
    const bool err_in = Name1 != nullptr && same_file(stderr, Name1);
    const bool out_csv = Name5 != nullptr && same_file(stdout, Name5);
    const bool err_csv = Name5 != nullptr && same_file(stderr, Name5);
    ListOut = out_in || err_in;
    keep_off(out_in || out_csv, err_in || err_csv);
}

// Opens the word list, which must not be a directory, nor be behind
// standard output or standard error.
bool open_in() {
    fp1 = Name1 == nullptr || ListOut ? nullptr : std::fopen(Name1, IN_MODE);
    if (fp1 != nullptr) {
        const bool out = same_file(stdout, fp1);
        const bool err = same_file(stderr, fp1);
        ListOut = out || err;
        keep_off(out, err);
        if (ListOut || is_directory(fp1)) {
            (void)std::fclose(fp1);
            fp1 = nullptr;
        }
    }
    if (fp1 == nullptr) {
        say(MSG_OPEN);
        return false;
    }
    // Whole blocks go straight between the file and Rec1 or Line1; the
    // stream's own buffer would only split them and copy them again.
    (void)std::setvbuf(fp1, nullptr, _IONBF, 0);
    return true;
}

// Creates the output, or opens it and empties it only once it is known
// to be safe to: not the word list under another name (the names are
// compared first, since the list may exist and yet not have opened, then
// the open list itself, in case its name now leads elsewhere), not
// standard output (`vocout > vocout.csv`: the listing would copy the file
// into itself), and not held by another run or program at the same time.
// With the word list behind standard output or error, vocout.csv may hold
// the last copy of the words: it is not touched at all.
bool open_out() {
    if (ListOut)
        return false;
    bool busy = false;
    const bool refused = Name5 == nullptr || !Shown ||
                         (Name1 != nullptr && same_file(Name1, Name5)) ||
                         (fp1 != nullptr && same_file(fp1, Name5));
    fp5 = refused ? nullptr : open_output(Name5, busy);
    if (fp5 != nullptr) {
        const bool out = same_file(stdout, fp5);
        keep_off(out, same_file(stderr, fp5));
        if (out || (fp1 != nullptr && same_file(fp1, fp5)) || !empty_output(fp5)) {
            (void)std::fclose(fp5);
            fp5 = nullptr;
        }
    }
    if (busy)
        complain(Name5, "held by another run or program");
    if (fp5 == nullptr) {
        say(MSG_OPEN);
        return false;
    }
    // Unbuffered, so that a failed write is seen at once and the cut back
    // to the last whole line is exact.
    (void)std::setvbuf(fp5, nullptr, _IONBF, 0);
    return true;
}

// Says how the conversion ended: always at the end of the input, and
// whether that end was a failure rather than the end of the file. A
// partial record at the end is not said: DOS tools often add a 0x1A byte.
bool say_end(const ConvResult &res) {
    say(MSG_GET);
    if (res.read_err)
        say(MSG_READ);
    return !res.read_err && !res.partial;
}

// Closes both files. Closing a file that was only read cannot lose
// anything; the output's close is where the last failure can show.
bool close_files(const ConvResult &res) {
    bool ok = true;
    if (fp1 != nullptr)
        (void)std::fclose(fp1);
    if (fp5 != nullptr) {
        const bool closed = close_out(fp5);
        if ((res.write_err || !closed) && res.stopped == 0) {
            say(MSG_WRITE);
            ok = false;
        }
    }
    fp1 = nullptr;
    fp5 = nullptr;
    return ok;
}

} // namespace

bool run() {
    Name1 = find_name(IN_NAME, false);
    Name5 = find_name(OUT_NAME, true);
    check_streams();
    bool ok = open_in();
    ok = open_out() && ok;
    const ConvResult res = convert(fp1, fp5);
    // A run stopped by a signal ends by that signal, which says it all.
    if (res.stopped == 0)
        ok = say_end(res) && ok;
    ok = close_files(res) && ok;
    return ok;
}

bool shown() { return Shown; }

void complain(const char *name, const char *why) {
    if (ErrFree)
        (void)std::fprintf(stderr, "vocout: %s: %s\n", name, why);
}

const char *out_name() { return Name5 != nullptr ? Name5 : OUT_NAME; }

#ifndef VOCOUT_NO_MAIN
int main() {
    open_std_streams();
    catch_signals();
    const bool ok = run();
    // What was said so far must stand above the listing, also when standard
    // output is a pipe or a file.
    (void)std::fflush(stdout);
    end_if_stopped();
    if (shown()) {
        list_file(out_name());
        pause_key();
    }
    return ok ? 0 : 1;
}
#endif
