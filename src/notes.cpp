// Notes as Anki and the programs that read its packages know them.
#include "notes.h"

#include <algorithm>
#include <cstring>

#include "ascii.h"
#include "sha1.h"

namespace {

std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9;
    x = (x ^ (x >> 27)) * 0x94d049bb133111eb;
    return x ^ (x >> 31);
}

constexpr std::uint64_t COUNT = 0xff;

// A key's first slot, from the bits above its count: with the count's
// byte in it, a slot's value would be put back elsewhere than its key looks
// once the table grows, and keys, all multiples of 256, would start in few
// slots (one of 128 in a table of 2,000,000), in clusters that each look
// walks.
std::size_t slot_of(std::uint64_t stored, std::size_t size) {
    return static_cast<std::size_t>((stored >> 8) % size);
}

// The record's tag, word and reading, each up to its NUL and with a NUL
// after it, as the note's identity is made from them, at `out` (room for
// LAST_LEN + GO_LEN + YOMI_LEN + 3 bytes); returns their length.
std::size_t put_texts_of_id(const ImiDataRec &rec, char *out) {
    const char *fields[3] = {rec.LAST, rec.GO, rec.YOMI};
    const std::size_t widths[3] = {LAST_LEN, GO_LEN, YOMI_LEN};
    char *p = out;
    for (int f = 0; f < 3; ++f) {
        const void *nul = std::memchr(fields[f], '\0', widths[f]);
        const std::size_t len =
            nul != nullptr ? static_cast<std::size_t>(static_cast<const char *>(nul) - fields[f])
                           : widths[f];
        std::memcpy(p, fields[f], len);
        p[len] = '\0';
        p += len + 1;
    }
    return static_cast<std::size_t>(p - out);
}

constexpr std::size_t ID_TEXTS_MAX = LAST_LEN + GO_LEN + YOMI_LEN + 3;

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

std::string base_name(const std::string &path) {
#ifdef _WIN32
    const std::size_t slash = path.find_last_of("/\\");
    // e:glossa.dat is glossa.dat in the folder e: is in.
    if (slash == std::string::npos && path.size() >= 2 && path[1] == ':')
        return path.substr(2);
#else
    const std::size_t slash = path.rfind('/');
#endif
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

void Occurrences::expect(std::uint64_t records) {
    const std::uint64_t want = records > 512 ? 2 * records : 1024;
    if (slots_.empty() && want < (std::uint64_t{1} << 40))
        slots_.assign(static_cast<std::size_t>(want), 0);
}

void Occurrences::grow() {
    std::vector<std::uint64_t> old(slots_.empty() ? 1024 : 2 * slots_.size(), 0);
    old.swap(slots_);
    for (const std::uint64_t v : old) {
        if (v == 0)
            continue;
        std::size_t i = slot_of(v, slots_.size());
        while (slots_[i] != 0)
            i = i + 1 == slots_.size() ? 0 : i + 1;
        slots_[i] = v;
    }
}

std::uint64_t Occurrences::stored(std::uint64_t key) {
    key &= ~COUNT;
    return key == 0 ? COUNT + 1 : key;
}

void Occurrences::fetch(std::uint64_t key) const {
    // Its slot, as next() first looks; the table is grown only there.
    if (!slots_.empty())
        __builtin_prefetch(&slots_[slot_of(stored(key), slots_.size())]);
}

std::uint32_t Occurrences::next(std::uint64_t key) {
    key = stored(key);
    if (2 * (used_ + 1) > slots_.size())
        grow();
    std::size_t i = slot_of(key, slots_.size());
    while (slots_[i] != 0 && (slots_[i] & ~COUNT) != key)
        i = i + 1 == slots_.size() ? 0 : i + 1;
    std::uint64_t &s = slots_[i];
    if (s == 0) {
        s = key | 1;
        ++used_;
        return 0;
    }
    const std::uint32_t n = static_cast<std::uint32_t>(s & COUNT);
    if (n < COUNT) {
        ++s;
        return n;
    }
    const auto m =
        std::find_if(many_.begin(), many_.end(), [key](const auto &x) { return x.first == key; });
    if (m != many_.end())
        return m->second++;
    many_.emplace_back(key, static_cast<std::uint32_t>(COUNT + 1));
    return static_cast<std::uint32_t>(COUNT);
}

bool has_text(const ImiDataRec &rec) {
    return rec.LAST[0] != '\0' || rec.GO[0] != '\0' || rec.YOMI[0] != '\0' || rec.IMI[0] != '\0';
}

Sha1Digest texts_digest(const ImiDataRec &rec) {
    // In one piece: the message fits one block, hashed with no copy.
    char texts[ID_TEXTS_MAX];
    return sha1(texts, put_texts_of_id(rec, texts));
}

std::uint64_t count_key(const Sha1Digest &texts) { return digest_u64(texts, 0); }

NoteId note_id(const ImiDataRec &rec, Occurrences &seen) {
    const Sha1Digest texts = texts_digest(rec);
    return note_id(rec, texts, seen.next(count_key(texts)));
}

NoteId note_id(const ImiDataRec &rec, const Sha1Digest &texts, std::uint32_t count) {
    Sha1Digest d = texts;
    if (count > 0) {
        // Rare: the texts are hashed again, with the count.
        char again[ID_TEXTS_MAX + 16];
        std::size_t len = put_texts_of_id(rec, again);
        const std::string mark = "#" + std::to_string(count);
        std::copy(mark.begin(), mark.end(), again + len);
        len += mark.size();
        d = sha1(again, len);
    }
    NoteId id{};
    static const char hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < 8; ++i) {
        id.guid[2 * i] = hex[d[i] >> 4];
        id.guid[2 * i + 1] = hex[d[i] & 15];
    }
    id.guid[16] = '\0';
    id.hash = digest_u64(d, 8);
    id.id = ID_BASE + static_cast<std::int64_t>(id.hash % ID_RANGE);
    return id;
}

void Lookahead::take(const ImiDataRec *recs, std::size_t n, Occurrences &seen) {
    // How many records ahead a slot is fetched: enough to keep several
    // loads from memory going at once.
    constexpr std::size_t DISTANCE = 16;
    recs_ = recs;
    notes_.resize(n);
    at_ = 0;
    for (std::size_t i = 0; i < n + DISTANCE; ++i) {
        if (i < n) {
            notes_[i].texts = texts_digest(recs[i]);
            seen.fetch(count_key(notes_[i].texts));
        }
        if (i >= DISTANCE) {
            const std::size_t j = i - DISTANCE;
            // A record with no text makes no note, and counts nothing.
            notes_[j].count = has_text(recs[j]) ? seen.next(count_key(notes_[j].texts)) : 0;
        }
    }
}

const Lookahead::Note *Lookahead::next_of(const ImiDataRec &rec) {
    if (at_ >= notes_.size() || &rec != recs_ + at_)
        return nullptr;
    return &notes_[at_++];
}

std::int64_t card_id(const NoteId &note, unsigned ord) {
    return ID_BASE + static_cast<std::int64_t>(mix(note.hash + ord + 1) % ID_RANGE);
}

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
bool is_drive(const std::string &d) {
#ifdef _WIN32
    return d.size() == 2 && d[1] == ':' && ascii_lower(d[0]) >= 'a' && ascii_lower(d[0]) <= 'z';
#else
    (void)d;
    return false;
#endif
}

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
