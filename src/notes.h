// What flashcard programs know a word by: a note's guid and id, which stay
// the same from one conversion of a list to the next so that an import
// updates the notes it made before, and its cards' ids.
#ifndef VOCOUT_NOTES_H
#define VOCOUT_NOTES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "occurrences.h"
#include "record.h"
#include "sha1.h"

// Whether any of the record's texts has a byte: a record with none is no
// note.
bool has_text(const ImiDataRec &rec);

// A note's identity: `guid` (16 hex digits) and its id, made from the
// record's tag, word and reading and the count of its like before it.
struct NoteId {
    char guid[17];
    std::int64_t id;
    std::uint64_t hash; // what the cards' ids are made from
};

NoteId note_id(const ImiDataRec &rec, Occurrences &seen);

// The same in two steps, so that the counts' slots can be fetched from
// memory for several records at once: the digest of the record's tag, word
// and reading, then the note's id from it and the count (from
// Occurrences::next of count_key(texts)).
Sha1Digest texts_digest(const ImiDataRec &rec);
std::uint64_t count_key(const Sha1Digest &texts);
NoteId note_id(const ImiDataRec &rec, const Sha1Digest &texts, std::uint32_t count);

// The digests and counts of the records a form is given next, made ahead
// of them, for a block of records at a time: the counts' slots are
// fetched a few records before they are needed, where one at a time each
// look would wait for memory. The records must then be given to
// `next_of` in the same order (a run may end before them all).
class Lookahead {
  public:
    struct Note {
        Sha1Digest texts;
        std::uint32_t count;
    };
    void take(const ImiDataRec *recs, std::size_t n, Occurrences &seen);
    // What was made for `rec` when it is the next of those records, else
    // null (its count is then yet to be taken).
    const Note *next_of(const ImiDataRec &rec);

  private:
    const ImiDataRec *recs_ = nullptr;
    std::vector<Note> notes_;
    std::size_t at_ = 0;
};

// The id of the note's card of card type `ord`.
std::int64_t card_id(const NoteId &note, unsigned ord);

// Ids as Anki makes them are times in milliseconds; these are made in a
// range that it takes for plausible ones (2020 to 2023), below 2^53. An id
// already taken is moved up past it, at most by the list's length.
constexpr std::int64_t ID_BASE = 1600000000000;
constexpr std::int64_t ID_RANGE = 100000000000;

#endif
