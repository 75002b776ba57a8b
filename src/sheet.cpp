// The spreadsheet file's rows: Shift JIS decoded to UTF-8 and quoted as
// RFC 4180 says.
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

// True when none of the 8 bytes at `s` needs more than a copy into a
// quoted field: no byte of 0x80 or above, no quote. (The text's length is
// known, so a NUL never comes up here.)
bool plain8(const unsigned char *s) {
    std::uint64_t x;
    std::memcpy(&x, s, 8);
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    const std::uint64_t q = x ^ (ones * '"');
    return ((x | ((q - ones) & ~q)) & highs) == 0;
}

// One text of a row of the spreadsheet file, its `len` bytes at `s`:
// quoted as RFC 4180 says and decoded from Shift JIS to UTF-8 as the
// browser's decoder does: a lead byte whose second byte makes no character
// is U+FFFD, and that second byte is read again when it is ASCII; any
// other byte that is no character is U+FFFD too, and so is a lead byte at
// the end of the text, which the quote after it would have ended just the
// same. A quote is never the second byte of a Shift JIS character, so each
// one in a text stands for itself. `bad` counts the U+FFFD. Runs of plain
// ASCII, the most of most meanings, are copied 8 bytes at a time.
char *put_field(char *dst, const unsigned char *s, std::size_t len, std::size_t &bad) {
    *dst++ = '"';
    for (std::size_t i = 0; i < len;) {
        if (i + 8 <= len && plain8(s + i)) {
            std::memcpy(dst, s + i, 8);
            dst += 8;
            i += 8;
            continue;
        }
        const unsigned char b = s[i];
        if (b < 0x80) {
            if (b == '"')
                *dst++ = '"';
            *dst++ = static_cast<char>(b);
            ++i;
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
            ++bad;
        }
        dst = put_utf8(dst, cp);
        i += used;
    }
    *dst++ = '"';
    return dst;
}

} // namespace

char *put_row(char *dst, const ImiDataRec &rec, std::size_t &bad) {
    const char *const fields[] = {rec.LAST, rec.GO, rec.YOMI, rec.IMI};
    const std::size_t widths[] = {LAST_LEN, GO_LEN, YOMI_LEN, IMI_LEN};
    for (int f = 0; f < 4; ++f) {
        if (f > 0)
            *dst++ = ',';
        const auto *t = reinterpret_cast<const unsigned char *>(fields[f]);
        dst = put_field(dst, t, text_len(fields[f], widths[f]), bad);
    }
    *dst++ = '\r';
    *dst++ = '\n';
    return dst;
}
