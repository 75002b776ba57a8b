// What flashcard programs know a word by: a note's id, which stays the
// same from one conversion of a list to the next so that an import updates
// the notes it made before, its tags and sort field as Anki reads them, and
// the deck the words go to.
#ifndef VOCOUT_NOTES_H
#define VOCOUT_NOTES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "record.h"
#include "sha1.h"

// How many records before this one had the same tag, word and reading: a
// list may hold a word twice, and each is a note of its own. Kept as one
// 8-byte key a slot, in a table at most half full, sized from the list
// where its length is known: 16 bytes a record at most.
class Occurrences {
  public:
    // Room for the keys of `records` records without growing.
    void expect(std::uint64_t records);
    // The count for `key` so far, which is then one more.
    std::uint32_t next(std::uint64_t key);
    // Starts bringing `key`'s slot in from memory, for a next() soon: the
    // table is far larger than the caches, and each look waits for memory.
    void fetch(std::uint64_t key) const;

  private:
    // The key as a slot holds it, its low byte left for the count.
    static std::uint64_t stored(std::uint64_t key);
    void grow();

    std::vector<std::uint64_t> slots_; // key with its low byte the count; 0: free
    std::size_t used_ = 0;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> many_; // counts past 254
};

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

// A tag as Anki's tag rules keep it: every white-space character, control
// character, `"` and `::` as `_`. Empty for an empty tag. The circled
// digits 1 to 9 of Shift JIS are the digits themselves: Mnemosyne's sort of
// tags takes them for digits and its import fails on them.
std::string anki_tag(const char *plain);

// The note's sort field as Anki computes it from the first field's HTML
// (its tags taken out, its entities read): the word as decoded, without
// its line breaks and unit separators, a tab a space.
std::string sort_field(const char *plain_word);

// The first 32 bits of the SHA-1 of the sort field, which Anki finds
// duplicates by.
std::uint32_t field_checksum(const std::string &sort_field);

// Whether a field's HTML (from `b` to `e`) is empty as Anki's card rules
// see it: only ASCII white space and <br> or <div> tags, in any case.
bool anki_empty(const char *b, const char *e);

// `s` with every byte that is not part of a UTF-8 character as U+FFFD.
std::string valid_utf8(const std::string &s);

// A deck's name given on the command line: trimmed; empty when it is only
// white space. Anki's "::" (a deck inside a deck) is kept.
std::string deck_given(const std::string &name);

// Whether a deck's name is that of the collection's own deck 1,
// "Default", in any case.
bool is_default_deck(const std::string &name);

// The deck's name taken from a folder's or file's name: `::` and control
// characters as `_`, trimmed, and "vocout" where nothing is left, or it is
// "." or "/".
std::string deck_from_name(const std::string &name);

// The deck's name for the list at `path` ("-": standard input) whose
// folder's full path is `folder`: a list called glossa.dat in any case (as
// every list is) takes its folder's name, standard input the current
// directory's (`folder` then), any other list its own name without the
// extension.
std::string deck_for_list(const std::string &path, const std::string &folder);

#endif
