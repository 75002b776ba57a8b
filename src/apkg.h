// vocout-sheet's flashcard package (.apkg), as Anki and the programs that
// read its packages import it with no choice to make: a zip of an SQLite
// database in Anki's schema 11 (collection.anki2) and an empty media list,
// with a note type of its own (Word, Reading, Meaning, Tag; the cards
// Recognition and Production) and one deck.
#ifndef VOCOUT_APKG_H
#define VOCOUT_APKG_H

#include <cstdint>
#include <string>

#include "notes.h"
#include "record.h"
#include "sheet.h"

struct sqlite3;
struct sqlite3_stmt;

// The note type's fixed id, so that a second import finds it again.
constexpr std::int64_t NOTE_TYPE_ID = 1600000000001;

struct ApkgPlace {
    std::string zip; // the package, as the zip writer opens it
    std::string db;  // the database while it is made: a file of the run's own,
                     // in UTF-8; its folder takes the database's temporary store
};

class Apkg {
  public:
    Apkg() = default;
    ~Apkg();
    Apkg(const Apkg &) = delete;
    Apkg &operator=(const Apkg &) = delete;

    // Starts the database, the deck named `deck`; `now` (seconds since
    // 1970) is the time every note and card is marked with, and
    // `records` how many the list holds (0: not known).
    bool open(const ApkgPlace &place, const std::string &deck, std::int64_t now,
              std::uint64_t records);
    // Adds the note and cards of one record (none for a record with no
    // text, counted as empty).
    bool add(const ImiDataRec &rec, TextCounts &n);
    // Finishes the database and writes the package.
    bool close();
    const std::string &error() const { return error_; }

  private:
    bool exec(const char *sql);
    bool failed();
    bool step(sqlite3_stmt *st);
    bool prepare(const char *sql, sqlite3_stmt **st);
    bool place_rows();
    bool write_zip();

    ApkgPlace place_;
    sqlite3 *db_ = nullptr;
    sqlite3_stmt *note_ = nullptr;
    sqlite3_stmt *note_id_ = nullptr;
    std::int64_t now_ = 0;
    std::string deck_;
    std::int64_t deck_id_ = 0;
    std::int64_t position_ = 0; // notes so far: a new card's place in the queue
    Occurrences seen_;
    std::string error_;
};

#endif
