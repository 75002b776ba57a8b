// The words decoded from Shift JIS to UTF-8, as browsers decode them, and
// written as each form wants its texts: quoted as RFC 4180 says, as the
// text of a cell, or as HTML on a card.
#include "sheet.h"

#include <cstring>

#include "line.h"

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
    const std::size_t len = std::strlen(s);
    std::memcpy(dst, s, len);
    return dst + len;
}

constexpr std::uint64_t ONES = 0x0101010101010101;
constexpr std::uint64_t HIGHS = 0x8080808080808080;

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

struct Card {
    static bool special(unsigned char b) {
        return b == '\t' || b == '\r' || b == '\n' || b == '&' || b == '<' || b == '>' ||
               b == '"';
    }
    static std::uint64_t any_special(std::uint64_t x) {
        return equal_bytes(x, '\t') | equal_bytes(x, '\r') | equal_bytes(x, '\n') |
               equal_bytes(x, '&') | equal_bytes(x, '<') | equal_bytes(x, '>') |
               equal_bytes(x, '"');
    }
    static std::size_t put(char *&dst, const unsigned char *s, std::size_t left, TextCounts &) {
        switch (s[0]) {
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

// One text, its `len` bytes at `s`, decoded from Shift JIS to UTF-8 as the
// browser's decoder does: a lead byte whose second byte makes no character
// is U+FFFD, and that second byte is read again when it is ASCII; any
// other byte that is no character is U+FFFD too, and so is a lead byte at
// the end of the text. No byte that a form writes otherwise is ever the
// second byte of a Shift JIS character (all are below 0x40 but the
// underscore, 0x5F, which only follows a lead byte as part of a kanji, and
// is then taken with it), so each one in a text stands for itself.
template <typename Form>
char *put_text(char *dst, const unsigned char *s, std::size_t len, TextCounts &n) {
    for (std::size_t i = 0; i < len;) {
        if (i + 8 <= len) {
            std::uint64_t x;
            std::memcpy(&x, s + i, 8);
            if (((x & HIGHS) | Form::any_special(x)) == 0) {
                std::memcpy(dst, s + i, 8);
                dst += 8;
                i += 8;
                continue;
            }
        }
        const unsigned char b = s[i];
        if (b < 0x80) {
            if (Form::special(b)) {
                i += Form::put(dst, s + i, len - i, n);
            } else {
                *dst++ = static_cast<char>(b);
                ++i;
            }
            continue;
        }
        std::uint32_t cp = NO_CHAR;
        std::size_t used = 1;
        if (is_lead(b) && i + 1 < len) {
            cp = char_of(SjisPair[lead_index(b) * 256 + s[i + 1]]);
            used = cp != NO_CHAR || s[i + 1] >= 0x80 ? 2 : 1;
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

// The record's texts in the order of the record.
struct Texts {
    const unsigned char *text[4];
    std::size_t len[4];
    explicit Texts(const ImiDataRec &rec) {
        const char *const fields[] = {rec.LAST, rec.GO, rec.YOMI, rec.IMI};
        const std::size_t widths[] = {LAST_LEN, GO_LEN, YOMI_LEN, IMI_LEN};
        for (int f = 0; f < 4; ++f) {
            text[f] = reinterpret_cast<const unsigned char *>(fields[f]);
            len[f] = text_len(fields[f], widths[f]);
        }
    }
};

} // namespace

char *put_row(char *dst, const ImiDataRec &rec, TextCounts &n) {
    const Texts t(rec);
    for (int f = 0; f < 4; ++f) {
        if (f > 0)
            *dst++ = ',';
        *dst++ = '"';
        dst = put_text<Quoted>(dst, t.text[f], t.len[f], n);
        *dst++ = '"';
    }
    *dst++ = '\r';
    *dst++ = '\n';
    return dst;
}

void put_cells(const ImiDataRec &rec, char (*cells)[CELL_MAX], bool *wraps, TextCounts &n) {
    const Texts t(rec);
    for (int f = 0; f < 4; ++f) {
        char *const end = put_text<Cell>(cells[f], t.text[f], t.len[f], n);
        *end = '\0';
        wraps[f] = std::memchr(cells[f], '\n', static_cast<std::size_t>(end - cells[f])) != nullptr;
    }
}

char *put_card(char *dst, const ImiDataRec &rec, TextCounts &n) {
    const Texts t(rec);
    // Word, reading, meaning, then the tag.
    static constexpr int order[] = {1, 2, 3, 0};
    for (int k = 0; k < 4; ++k) {
        const int f = order[k];
        if (k > 0)
            *dst++ = '\t';
        const unsigned char *s = t.text[f];
        std::size_t len = t.len[f];
        // A line that begins with "#" is a comment to the flashcard
        // programs that read the deck's first lines.
        if (k == 0 && len > 0 && s[0] == '#') {
            dst = put_str(dst, "&#35;");
            ++s;
            --len;
        }
        dst = put_text<Card>(dst, s, len, n);
    }
    *dst++ = '\n';
    return dst;
}
