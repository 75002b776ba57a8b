// Anki's text rules, as its importer and its checks apply them.
#include "anki_text.h"

#include <algorithm>
#include <cstring>

#include "ascii.h"
#include "paths.h"
#include "record.h"
#include "sha1.h"

namespace {

// The length of the UTF-8 character at `s` (valid UTF-8) and its code.
std::size_t char_at(const unsigned char *s, std::uint32_t &cp) {
    if (s[0] < 0x80) {
        cp = s[0];
        return 1;
    }
    if (s[0] < 0xe0) {
        cp = (s[0] & 0x1fu) << 6 | (s[1] & 0x3fu);
        return 2;
    }
    if (s[0] < 0xf0) {
        cp = (s[0] & 0x0fu) << 12 | (s[1] & 0x3fu) << 6 | (s[2] & 0x3fu);
        return 3;
    }
    cp = (s[0] & 0x07u) << 18 | (s[1] & 0x3fu) << 12 | (s[2] & 0x3fu) << 6 | (s[3] & 0x3fu);
    return 4;
}

// Unicode's white space, which Anki's tags are split and trimmed on.
bool is_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

bool is_control(std::uint32_t c) { return c < 0x20 || c == 0x7f; }

// `s` (valid UTF-8) with each character `bad` says as "_", and "::" too
// unless `colons`.
template <typename Bad>
std::string underscored(const std::string &s, Bad bad, bool colons = false) {
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(s.c_str());
    std::size_t i = 0;
    while (i < s.size()) {
        if (!colons && p[i] == ':' && p[i + 1] == ':') {
            out += '_';
            i += 2;
            continue;
        }
        std::uint32_t cp = 0;
        const std::size_t len = char_at(p + i, cp);
        if (bad(cp))
            out += '_';
        else
            out.append(s, i, len);
        i += len;
    }
    return out;
}

// `s` (valid UTF-8) without white space at either end.
std::string trimmed(const std::string &s) {
    const auto *p = reinterpret_cast<const unsigned char *>(s.c_str());
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t i = 0;
    bool seen = false;
    while (i < s.size()) {
        std::uint32_t cp = 0;
        const std::size_t len = char_at(p + i, cp);
        if (!is_space(cp)) {
            if (!seen)
                begin = i;
            seen = true;
            end = i + len;
        }
        i += len;
    }
    return seen ? s.substr(begin, end - begin) : std::string();
}

} // namespace

std::string anki_tag(const char *plain) {
    std::string tag = underscored(
        plain, [](std::uint32_t c) { return is_space(c) || is_control(c) || c == '"'; });
    // U+2460 to U+2468, E2 91 A0 to E2 91 A8.
    std::string::size_type at = 0;
    while ((at = tag.find("\xe2\x91", at)) != std::string::npos) {
        const auto last = static_cast<unsigned char>(at + 2 < tag.size() ? tag[at + 2] : 0);
        if (last >= 0xa0 && last <= 0xa8)
            tag.replace(at, 3, 1, static_cast<char>('1' + (last - 0xa0)));
        else
            at += 2;
    }
    return tag;
}

namespace {

// The end of a tag of Anki's empty field at `p`: `<`, `/` or not, `br` or
// `div` in any case, a space or not, `/` or not, `>`; null for none.
const char *empty_tag_end(const char *p, const char *e) {
    const auto at = [&](char c) {
        if (p >= e)
            return false;
        const char x = ascii_lower(*p);
        if (x != c)
            return false;
        ++p;
        return true;
    };
    if (!at('<'))
        return nullptr;
    (void)at('/');
    if (at('b')) {
        if (!at('r'))
            return nullptr;
    } else if (!at('d') || !at('i') || !at('v')) {
        return nullptr;
    }
    (void)at(' ');
    (void)at('/');
    return at('>') ? p : nullptr;
}

} // namespace

bool anki_empty(const char *b, const char *e) {
    const char *p = b;
    while (p < e) {
        const char c = *p;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            ++p;
            continue;
        }
        p = empty_tag_end(p, e);
        if (p == nullptr)
            return false;
    }
    return true;
}

std::string sort_field(const char *plain_word) {
    std::string out;
    for (const char *p = plain_word; *p != '\0'; ++p) {
        if (*p == '\t')
            out += ' ';
        else if (*p != '\r' && *p != '\n' && *p != '\x1f')
            out += *p;
    }
    // A no-break space is a space to Anki.
    std::string::size_type at = 0;
    while ((at = out.find("\xc2\xa0", at)) != std::string::npos)
        out.replace(at, 2, " ");
    return out;
}

std::uint32_t field_checksum(const std::string &sort_field) {
    const Sha1Digest d = sha1(sort_field.data(), sort_field.size());
    return static_cast<std::uint32_t>(d[0]) << 24 | static_cast<std::uint32_t>(d[1]) << 16 |
           static_cast<std::uint32_t>(d[2]) << 8 | d[3];
}

std::string valid_utf8(const std::string &s) {
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        std::size_t len = b < 0x80                 ? 1
                          : b >= 0xc2 && b <= 0xdf ? 2
                          : b >= 0xe0 && b <= 0xef ? 3
                          : b >= 0xf0 && b <= 0xf4 ? 4
                                                   : 0;
        bool ok = len > 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k)
            ok = (p[i + k] & 0xc0) == 0x80;
        // No overlong forms, surrogates or codes past U+10FFFF.
        if (ok && len == 3)
            ok = !(b == 0xe0 && p[i + 1] < 0xa0) && !(b == 0xed && p[i + 1] >= 0xa0);
        if (ok && len == 4)
            ok = !(b == 0xf0 && p[i + 1] < 0x90) && !(b == 0xf4 && p[i + 1] >= 0x90);
        if (ok) {
            out.append(s, i, len);
            i += len;
        } else {
            out += "\xef\xbf\xbd";
            ++i;
        }
    }
    return out;
}

std::string deck_given(const std::string &name) {
    return underscored(trimmed(valid_utf8(name)), is_control, true);
}

bool is_default_deck(const std::string &name) { return ascii_lower(name) == "default"; }

// A drive's root has no name of its own, as / has none (Windows gives its
// folder as the drive was typed: E: or e:).
bool is_drive(const std::string &d) { return d.size() == 2 && has_drive(d); }

std::string deck_from_name(const std::string &name) {
    const std::string d = underscored(trimmed(valid_utf8(name)), is_control);
    return d.empty() || d == "." || d == ".." || d == "/" || is_drive(d) ? "vocout" : d;
}

std::string deck_for_list(const std::string &path, const std::string &folder) {
    if (path == "-")
        return deck_from_name(base_name(folder));
    const std::string name = base_name(path);
    if (ascii_lower(name) == IN_NAME)
        return deck_from_name(base_name(folder));
    const std::size_t dot = name.rfind('.');
    return deck_from_name(dot == std::string::npos || dot == 0 ? name : name.substr(0, dot));
}
