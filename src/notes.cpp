// Notes' identities: the SHA-1 of a record's tag, word and reading (and
// of its count, for a repeat) gives its guid and ids.
#include "notes.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "sha1.h"

namespace {

std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9;
    x = (x ^ (x >> 27)) * 0x94d049bb133111eb;
    return x ^ (x >> 31);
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

} // namespace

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
