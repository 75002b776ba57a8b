// vocout-sheet's flashcard package (.apkg), as Anki and the programs that
// read its packages import it with no choice to make: a zip of an SQLite
// database in Anki's schema 11 (collection.anki2) and an empty media list,
// with a note type of its own (Word, Reading, Meaning, Tag; the cards
// Recognition and Production) and one deck.
#ifndef VOCOUT_APKG_H
#define VOCOUT_APKG_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "notes.h"
#include "record.h"
#include "sheet.h"

struct sqlite3;
struct sqlite3_stmt;

// The note type's fixed id, so that a second import finds it again.
constexpr std::int64_t NOTE_TYPE_ID = 1600000000001;

struct ApkgPlace {
    std::string zip;     // the package, as the zip writer opens it
    std::string db;      // the database while it is made: a file of the run's own,
                         // in UTF-8; its folder takes the database's temporary store
    std::string earlier; // an earlier package's database (earlier.h), or empty
    // Waits until `earlier` is ready, and says whether it is a package to
    // go by (none: it is ready from the start); whether it is ready, without
    // waiting.
    std::function<bool()> earlier_ready;
    std::function<bool()> earlier_done;
    // The package of the new and changed notes alone, and its database
    // while it is made; empty: none.
    std::string changes_zip;
    std::string changes_db;
    // Takes the name of one of the databases away once SQLite has it open,
    // where the system allows; false where it keeps its name. Empty: they
    // keep their names.
    std::function<bool(const std::string &)> unname;
};

// What a conversion changed, against the earlier package where there was one.
struct ApkgNews {
    bool had_earlier = false;
    std::uint64_t added = 0;
    std::uint64_t changed = 0;
    std::uint64_t same = 0;
    std::uint64_t gone = 0;        // the earlier package's notes no longer in the list
    bool note_type_new = false;    // the note type's definition is not the earlier one's
    std::uint64_t no_question = 0; // records with neither word nor meaning: no note
};

// What the user is told of a conversion's news, a line each; `changes`
// names the changes package where one was asked for.
std::vector<std::string> news_lines(const ApkgNews &n, const std::string &changes);

// Has SQLite's work on `db` end soon after a stop is asked (Ctrl-C in a
// Windows console) rather than when it is done: a large list's sort and
// indexes are most of its run.
void stop_when_asked(sqlite3 *db);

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
    const ApkgNews &news() const { return news_; }

  private:
    bool exec(const char *sql);
    bool failed();
    bool step(sqlite3_stmt *st);
    bool prepare(const char *sql, sqlite3_stmt **st);
    bool attach(const std::string &uri, const char *as);
    bool attach_earlier();
    bool settle_earlier(bool wait);
    bool compare_earlier();
    bool place_rows();
    bool kept_mod(const char *sql, const std::string &path, const std::string &json,
                  std::int64_t &mod);
    std::string as_held(const char *sql, const char *json, std::int64_t id,
                        const std::string &third);
    bool put_collection();
    bool fill_changes();
    bool count(const char *sql, std::uint64_t &n);
    bool write_zip(const std::string &db, std::FILE *&kept, const std::string &zip);
    bool unname(const std::string &db, std::FILE *&kept);

    ApkgPlace place_;
    sqlite3 *db_ = nullptr;
    // The databases read by the zip step where they have no name by then.
    std::FILE *db_in_ = nullptr;
    std::FILE *changes_in_ = nullptr;
    sqlite3_stmt *note_ = nullptr;
    sqlite3_stmt *note_id_ = nullptr;
    std::int64_t now_ = 0;
    std::string deck_;
    std::int64_t deck_id_ = 0;
    std::int64_t position_ = 0; // notes so far: a new card's place in the queue
    Occurrences seen_;
    std::string error_;
    ApkgNews news_;
    bool earlier_settled_ = false; // attached, or known to be none to go by
};

#endif
