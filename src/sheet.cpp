// The words decoded from Shift JIS to UTF-8, as browsers decode them, and
// written as each form wants its texts: quoted as RFC 4180 says, as the
// text of a cell, or as HTML on a card.
#include "sheet.h"

#include <cstring>

#if defined(__SSE2__) && !defined(VOCOUT_BUILDER_PLAIN) && !defined(VOCOUT_BUILDER_WORD)
#include <emmintrin.h>
#define VOCOUT_SHEET_SSE2 1
#endif

namespace {

std::uint32_t char_of(std::uint16_t v) { return v == 0xffff ? NO_CHAR : v; }

char *put_utf8(char *dst, std::uint32_t cp) {
    if (cp < 0x80) {
        *dst++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *dst++ = static_cast<char>(0xc0 | cp >> 6);
        *dst++ = static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        *dst++ = static_cast<char>(0xe0 | cp >> 12);
        *dst++ = static_cast<char>(0x80 | (cp >> 6 & 0x3f));
        *dst++ = static_cast<char>(0x80 | (cp & 0x3f));
    }
    return dst;
}

char *put_str(char *dst, const char *s) {
    while (*s != '\0')
        *dst++ = *s++;
    return dst;
}

// The UTF-8 of each double-byte character, made once from SjisPair: its
// bytes and, in the last, how many there are (0: no character). Four
// bytes are stored at a time, which a pair's two bytes of text leave room
// for (each byte of text has three in the row).
struct Utf8 {
    unsigned char b[4];
};

const Utf8 *pair_utf8() {
    static const Utf8 *const table = [] {
        static Utf8 t[SJIS_LEADS * 256];
        for (std::size_t i = 0; i < SJIS_LEADS * 256; ++i) {
            const std::uint32_t cp = char_of(SjisPair[i]);
            if (cp == NO_CHAR)
                continue;
            char u[4] = {};
            const auto n = static_cast<unsigned char>(put_utf8(u, cp) - u);
            std::memcpy(t[i].b, u, 3);
            t[i].b[3] = n;
        }
        return t;
    }();
    return table;
}

constexpr std::uint64_t ONES = 0x0101010101010101;
constexpr std::uint64_t HIGHS = 0x8080808080808080;

// The mask of the first `k` bytes of a word loaded from memory (all of it
// from 8 on). Where the first bytes are not the low ones, only whole words
// are taken.
constexpr std::uint64_t first_bytes(std::size_t k) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return k >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * k)) - 1;
#else
    return k >= 8 ? ~std::uint64_t{0} : 0;
#endif
}

// Which byte of a word loaded from memory is the first whose high bit is
// set in `flags` (not 0).
inline std::size_t first_flagged(std::uint64_t flags) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return static_cast<std::size_t>(__builtin_ctzll(flags)) / 8;
#else
    return static_cast<std::size_t>(__builtin_clzll(flags)) / 8;
#endif
}

// The high bit of each byte of `x` that equals `c`.
constexpr std::uint64_t equal_bytes(std::uint64_t x, unsigned char c) {
    const std::uint64_t d = x ^ (ONES * c);
    return (d - ONES) & ~d & HIGHS;
}

// How each form writes the ASCII bytes it cannot copy as they are. Each
// says which bytes those are (`special`, eight at a time in `any_special`,
// so that runs of plain ASCII, the most of most meanings, are copied eight
// bytes at a time) and what it writes for them (`put`, which returns how
// many bytes of the text it took).
struct Quoted {
    static bool special(unsigned char b) { return b == '"'; }
    static std::uint64_t any_special(std::uint64_t x) { return equal_bytes(x, '"'); }
#ifdef VOCOUT_SHEET_SSE2
    static __m128i specials(__m128i x) { return _mm_cmpeq_epi8(x, _mm_set1_epi8('"')); }
#endif
    static std::size_t put(char *&dst, const unsigned char *, std::size_t, TextCounts &) {
        *dst++ = '"';
        *dst++ = '"';
        return 1;
    }
};

bool is_hex(unsigned char b) {
    return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
}

struct Cell {
    static bool special(unsigned char b) { return b == '\r' || b == '_'; }
    static std::uint64_t any_special(std::uint64_t x) {
        return equal_bytes(x, '\r') | equal_bytes(x, '_');
    }
#ifdef VOCOUT_SHEET_SSE2
    static __m128i specials(__m128i x) {
        return _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\r')),
                            _mm_cmpeq_epi8(x, _mm_set1_epi8('_')));
    }
#endif
    static std::size_t put(char *&dst, const unsigned char *s, std::size_t left, TextCounts &n) {
        if (s[0] == '_') {
            const bool code = left >= 7 && s[1] == 'x' && is_hex(s[2]) && is_hex(s[3]) &&
                              is_hex(s[4]) && is_hex(s[5]) && s[6] == '_';
            dst = put_str(dst, code ? "_x005F_" : "_");
            return 1;
        }
        *dst++ = '\n';
        ++n.breaks;
        return left >= 2 && s[1] == '\n' ? 2 : 1;
    }
};

// A flashcard's field. The unit separator is left out: flashcard programs
// join a note's fields with it.
constexpr unsigned char SEPARATOR = 0x1f;

struct Card {
    static bool special(unsigned char b) {
        return b == '\t' || b == '\r' || b == '\n' || b == '&' || b == '<' || b == '>' ||
               b == '"' || b == SEPARATOR;
    }
    static std::uint64_t any_special(std::uint64_t x) {
        return equal_bytes(x, '\t') | equal_bytes(x, '\r') | equal_bytes(x, '\n') |
               equal_bytes(x, '&') | equal_bytes(x, '<') | equal_bytes(x, '>') |
               equal_bytes(x, '"') | equal_bytes(x, SEPARATOR);
    }
#ifdef VOCOUT_SHEET_SSE2
    static __m128i specials(__m128i x) {
        const auto eq = [x](char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); };
        return _mm_or_si128(
            _mm_or_si128(_mm_or_si128(eq('\t'), eq('\r')), _mm_or_si128(eq('\n'), eq('&'))),
            _mm_or_si128(_mm_or_si128(eq('<'), eq('>')),
                         _mm_or_si128(eq('"'), eq(static_cast<char>(SEPARATOR)))));
    }
#endif
    static std::size_t put(char *&dst, const unsigned char *s, std::size_t left, TextCounts &n) {
        switch (s[0]) {
        case SEPARATOR:
            ++n.separators;
            return 1;
        case '\t':
            *dst++ = ' ';
            return 1;
        case '&':
            dst = put_str(dst, "&amp;");
            return 1;
        case '<':
            dst = put_str(dst, "&lt;");
            return 1;
        case '>':
            dst = put_str(dst, "&gt;");
            return 1;
        case '"':
            dst = put_str(dst, "&quot;");
            return 1;
        default: // a line break: CR LF, a lone CR or a lone LF
            dst = put_str(dst, "<br>");
            return s[0] == '\r' && left >= 2 && s[1] == '\n' ? 2 : 1;
        }
    }
};

// A text as it is decoded.
struct Plain {
    static bool special(unsigned char) { return false; }
    static std::uint64_t any_special(std::uint64_t) { return 0; }
#ifdef VOCOUT_SHEET_SSE2
    static __m128i specials(__m128i) { return _mm_setzero_si128(); }
#endif
    static std::size_t put(char *&, const unsigned char *, std::size_t, TextCounts &) { return 1; }
};

// The bytes copied from the start of a text as they are, and whether the
// byte after them needs a look of its own (the text's end, a byte of 0x80
// and above, or one the form writes otherwise).
struct Run {
    std::size_t copied;
    bool stopped;
};

// The bytes from `s` (`left` of the text, `room` that may be read) before
// the first that needs a look of its own, copied to `dst` as a block (what
// lands past them, COPY_SLACK bytes at most, is written over by what
// follows): sixteen at a time where the processor can, else eight; none
// the plain way.
template <typename Form>
Run copy_run(char *dst, const unsigned char *s, std::size_t left, std::size_t room) {
#ifdef VOCOUT_SHEET_SSE2
    if (room >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
        const __m128i marks = _mm_or_si128(_mm_or_si128(x, _mm_cmpeq_epi8(x, _mm_setzero_si128())),
                                           Form::specials(x));
        unsigned flagged = static_cast<unsigned>(_mm_movemask_epi8(marks));
        if (left < 16)
            flagged &= (1u << left) - 1;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), x);
        if (flagged != 0)
            return {static_cast<std::size_t>(__builtin_ctz(flagged)), true};
        return {left < 16 ? left : 16, false};
    }
#endif
#ifndef VOCOUT_BUILDER_PLAIN
    if (room >= 8) {
        // A byte is only ever flagged wrongly above one that is flagged
        // rightly, so the first flagged byte is right.
        std::uint64_t x;
        std::memcpy(&x, s, 8);
        const std::uint64_t flagged =
            ((x & HIGHS) | equal_bytes(x, 0) | Form::any_special(x)) & first_bytes(left);
        std::memcpy(dst, s, 8);
        if (flagged != 0)
            return {first_flagged(flagged), true};
        return {left < 8 ? left : 8, false};
    }
#endif
    (void)dst;
    (void)s;
    (void)left;
    (void)room;
    return {0, true};
}

// One text, the field of `width` bytes at `s` up to its first NUL,
// decoded from Shift JIS to UTF-8 as the browser's decoder does: a lead
// byte whose second byte makes no character is U+FFFD, and that second
// byte is read again when it is ASCII; any other byte that is no
// character is U+FFFD too, and so is a lead byte at the end of the text.
// No byte that a form writes otherwise is ever the second byte of a Shift
// JIS character (all are below 0x40 but the underscore, 0x5F, which only
// follows a lead byte as part of a kanji, and is then taken with it), so
// each one in a text stands for itself.
//
// The bytes a form copies as they are, runs of plain ASCII the most of
// most meanings, are copied a block at a time (copy_run); the plain way,
// the reference, looks at each byte on its own, as every way does at the
// bytes that end a run.
template <typename Form>
char *put_text(char *dst, const unsigned char *s, std::size_t width, std::size_t room,
               TextCounts &n) {
    std::size_t i = 0;
    while (i < width) {
        const Run run = copy_run<Form>(dst, s + i, width - i, room - i);
        dst += run.copied;
        i += run.copied;
        if (!run.stopped)
            continue;
        const unsigned char b = s[i];
        if (b == 0)
            break;
        if (b < 0x80) {
            if (Form::special(b)) {
                i += Form::put(dst, s + i, width - i, n);
            } else {
                *dst++ = static_cast<char>(b);
                ++i;
            }
            continue;
        }
        // A run of double-byte characters, the most of Japanese text, is
        // taken here as a whole.
        if (is_lead(b)) {
            const Utf8 *const pairs = pair_utf8();
            std::size_t k = i;
            while (k + 1 < width && is_lead(s[k])) {
                const Utf8 &u = pairs[lead_index(s[k]) * 256 + s[k + 1]];
                if (u.b[3] == 0)
                    break;
                std::memcpy(dst, u.b, 4);
                dst += u.b[3];
                k += 2;
            }
            if (k != i) {
                i = k;
                continue;
            }
        }
        // The second byte, if the text goes on after this one.
        const unsigned next = i + 1 < width ? s[i + 1] : 0;
        std::uint32_t cp = NO_CHAR;
        std::size_t used = 1;
        if (is_lead(b) && next != 0) {
            cp = char_of(SjisPair[lead_index(b) * 256 + next]);
            used = cp != NO_CHAR || next >= 0x80 ? 2 : 1;
        } else if (!is_lead(b)) {
            cp = char_of(SjisSingle[b]);
        }
        if (cp == NO_CHAR) {
            cp = 0xfffd;
            ++n.bad;
            n.bad_bytes += used;
        }
        dst = put_utf8(dst, cp);
        i += used;
    }
    return dst;
}

// The text of one field of `rec`, given by its offset and width in the
// record, in the form `Form`. (Called with constants for each field, so
// that nothing about the fields is built up on the stack first.)
template <typename Form>
char *put_field(char *dst, const ImiDataRec &rec, std::size_t off, std::size_t width,
                TextCounts &n) {
    const auto *s = reinterpret_cast<const unsigned char *>(&rec) + off;
    return put_text<Form>(dst, s, width, REC_LEN - off, n);
}

} // namespace

char *put_row(char *dst, const ImiDataRec &rec, TextCounts &n) {
    *dst++ = '"';
    dst = put_field<Quoted>(dst, rec, LAST_OFF, LAST_LEN, n);
    dst = put_str(dst, "\",\"");
    dst = put_field<Quoted>(dst, rec, GO_OFF, GO_LEN, n);
    dst = put_str(dst, "\",\"");
    dst = put_field<Quoted>(dst, rec, YOMI_OFF, YOMI_LEN, n);
    dst = put_str(dst, "\",\"");
    dst = put_field<Quoted>(dst, rec, IMI_OFF, IMI_LEN, n);
    return put_str(dst, "\"\r\n");
}

void put_cells(const ImiDataRec &rec, char (*cells)[CELL_MAX], bool *wraps, TextCounts &n) {
    char *ends[4];
    ends[0] = put_field<Cell>(cells[0], rec, LAST_OFF, LAST_LEN, n);
    ends[1] = put_field<Cell>(cells[1], rec, GO_OFF, GO_LEN, n);
    ends[2] = put_field<Cell>(cells[2], rec, YOMI_OFF, YOMI_LEN, n);
    ends[3] = put_field<Cell>(cells[3], rec, IMI_OFF, IMI_LEN, n);
    for (int f = 0; f < 4; ++f) {
        *ends[f] = '\0';
        wraps[f] =
            std::memchr(cells[f], '\n', static_cast<std::size_t>(ends[f] - cells[f])) != nullptr;
    }
}

namespace {

template <typename Form> char *put_one(char *dst, const ImiDataRec &rec, Text t, TextCounts &n) {
    char *end = dst;
    switch (t) {
    case Text::tag:
        end = put_field<Form>(dst, rec, LAST_OFF, LAST_LEN, n);
        break;
    case Text::word:
        end = put_field<Form>(dst, rec, GO_OFF, GO_LEN, n);
        break;
    case Text::reading:
        end = put_field<Form>(dst, rec, YOMI_OFF, YOMI_LEN, n);
        break;
    case Text::meaning:
        end = put_field<Form>(dst, rec, IMI_OFF, IMI_LEN, n);
        break;
    }
    *end = '\0';
    return end;
}

} // namespace

char *put_html(char *dst, const ImiDataRec &rec, Text t, TextCounts &n) {
    return put_one<Card>(dst, rec, t, n);
}

char *put_plain(char *dst, const ImiDataRec &rec, Text t, TextCounts &n) {
    return put_one<Plain>(dst, rec, t, n);
}

char *put_card(char *dst, const ImiDataRec &rec, const char *tags, const char *guid,
               TextCounts &n) {
    // Word, reading, meaning, then the tags and the note's id. A line that
    // begins with "#" is a comment to the flashcard programs that read the
    // deck's first lines, so a word that begins with one has it as HTML.
    std::size_t go = GO_OFF;
    if (rec.GO[0] == '#') {
        dst = put_str(dst, "&#35;");
        ++go;
    }
    dst = put_field<Card>(dst, rec, go, GO_LEN - (go - GO_OFF), n);
    *dst++ = '\t';
    dst = put_field<Card>(dst, rec, YOMI_OFF, YOMI_LEN, n);
    *dst++ = '\t';
    dst = put_field<Card>(dst, rec, IMI_OFF, IMI_LEN, n);
    *dst++ = '\t';
    dst = put_str(dst, tags);
    *dst++ = '\t';
    dst = put_str(dst, guid);
    *dst++ = '\n';
    return dst;
}
