// Anki's rules for the texts it is given, as its importer and its checks
// apply them: tags, the sort field and its checksum, an empty field, UTF-8
// repaired, and the deck's name.
#ifndef VOCOUT_ANKI_TEXT_H
#define VOCOUT_ANKI_TEXT_H

#include <cstdint>
#include <string>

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
