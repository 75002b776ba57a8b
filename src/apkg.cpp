// The flashcard package: its database through SQLite, its zip through the
// zip writer that libxlsxwriter carries (minizip), both well-kept
// libraries made for these formats. The database is made in a file of the
// run's own beside the package, with a bounded cache and no journal (a
// failed run throws it away), its indexes made once the rows are in.
#include "apkg.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include <sqlite3.h>
#include <xlsxwriter/third_party/zip.h>

#include "anki_text.h"
#include "deflate.h"
#include "output.h"
#include "platform.h"
#include "say.h"
#include "sha1.h"
#include "sqlite_calls.h"

namespace {

// Anki's schema 11, as its own code creates it; the indexes come after
// the rows.
constexpr const char *TABLES = R"(
create table col (id integer primary key, crt integer not null, mod integer not null,
  scm integer not null, ver integer not null, dty integer not null, usn integer not null,
  ls integer not null, conf text not null, models text not null, decks text not null,
  dconf text not null, tags text not null);
create table notes (id integer primary key, guid text not null, mid integer not null,
  mod integer not null, usn integer not null, tags text not null, flds text not null,
  sfld integer not null, csum integer not null, flags integer not null, data text not null);
create table cards (id integer primary key, nid integer not null, did integer not null,
  ord integer not null, mod integer not null, usn integer not null, type integer not null,
  queue integer not null, due integer not null, ivl integer not null, factor integer not null,
  reps integer not null, lapses integer not null, left integer not null, odue integer not null,
  odid integer not null, flags integer not null, data text not null);
create table revlog (id integer primary key, cid integer not null, usn integer not null,
  ease integer not null, ivl integer not null, lastIvl integer not null,
  factor integer not null, time integer not null, type integer not null);
create table graves (usn integer not null, oid integer not null, type integer not null);
)";

// Those on usn (0 in every row) grow at their end as the rows go in, in
// the order of their ids: they are made first, with no sort.
constexpr const char *FIRST_INDEXES = R"(
create index ix_notes_usn on notes (usn);
create index ix_cards_usn on cards (usn);
create index ix_revlog_usn on revlog (usn);
)";

constexpr const char *INDEXES = R"(
create index ix_cards_nid on cards (nid);
create index ix_cards_sched on cards (did, queue, due);
create index ix_revlog_cid on revlog (cid);
create index ix_notes_csum on notes (csum);
)";

// The note type: the four texts as fields, a card that asks the word and
// one that asks it from the meaning, each only where its question has a
// text, in a style that shows Japanese text plainly; the fields' fonts and
// sizes are the style's, for the programs that show a field in them.
constexpr const char *NOTE_TYPE = R"({"id":0,"name":"vocout word","type":0,"mod":0,"usn":0,
"sortf":0,"did":0,"tmpls":[
{"name":"Recognition","ord":0,"qfmt":"<div class=word>{{Word}}</div>",
"afmt":"{{FrontSide}}\n\n<hr id=answer>\n\n<div class=reading>{{Reading}}</div>\n<div class=meaning>{{Meaning}}</div>",
"bqfmt":"","bafmt":"","did":null,"bfont":"","bsize":0},
{"name":"Production","ord":1,"qfmt":"<div class=meaning>{{Meaning}}</div>",
"afmt":"{{FrontSide}}\n\n<hr id=answer>\n\n<div class=word>{{Word}}</div>\n<div class=reading>{{Reading}}</div>",
"bqfmt":"","bafmt":"","did":null,"bfont":"","bsize":0}],
"flds":[
{"name":"Word","ord":0,"sticky":false,"rtl":false,"font":"Hiragino Sans","size":40,"media":[]},
{"name":"Reading","ord":1,"sticky":false,"rtl":false,"font":"Hiragino Sans","size":26,"media":[]},
{"name":"Meaning","ord":2,"sticky":false,"rtl":false,"font":"Hiragino Sans","size":22,"media":[]},
{"name":"Tag","ord":3,"sticky":false,"rtl":false,"font":"Hiragino Sans","size":22,"media":[]}],
"css":".card {\n  font-family: \"Hiragino Sans\", \"Yu Gothic\", Meiryo, \"Noto Sans CJK JP\", sans-serif;\n  font-size: 22px;\n  line-height: 1.5;\n  text-align: center;\n  color: black;\n  background-color: white;\n}\n.word { font-size: 40px; }\n.reading { font-size: 26px; color: #444; }\n.meaning { text-align: left; display: inline-block; }\n",
"latexPre":"\\documentclass[12pt]{article}\n\\special{papersize=3in,5in}\n\\usepackage[utf8]{inputenc}\n\\usepackage{amssymb,amsmath}\n\\pagestyle{empty}\n\\setlength{\\parindent}{0in}\n\\begin{document}\n",
"latexPost":"\\end{document}","latexsvg":false,
"req":[[0,"any",[0]],[1,"any",[2]]],"tags":[],"vers":[]})";

constexpr const char *DECK = R"({"id":0,"mod":0,"name":"","usn":0,"lrnToday":[0,0],
"revToday":[0,0],"newToday":[0,0],"timeToday":[0,0],"collapsed":false,"browserCollapsed":false,
"desc":"","dyn":0,"conf":1,"extendNew":0,"extendRev":0})";

constexpr const char *DECK_OPTIONS = R"({"1":{"id":1,"mod":0,"name":"Default","usn":0,
"maxTaken":60,"autoplay":true,"timer":0,"replayq":true,"dyn":false,
"new":{"bury":false,"delays":[1.0,10.0],"initialFactor":2500,"ints":[1,4,0],"order":1,"perDay":20},
"rev":{"bury":false,"ease4":1.3,"ivlFct":1.0,"maxIvl":36500,"perDay":200,"hardFactor":1.2},
"lapse":{"delays":[10.0],"leechAction":1,"leechFails":8,"minInt":1,"mult":0.0}}})";

constexpr const char *COLLECTION_CONF = R"({"activeDecks":[1],"curDeck":1,"newSpread":0,
"collapseTime":1200,"timeLim":0,"estTimes":true,"dueCounts":true,"curModel":null,"nextPos":1,
"sortType":"noteFld","sortBackwards":false,"addToCur":true})";

// The collection's one row, its JSON given the ids, times and the deck's
// name by SQLite's own JSON functions. The words' deck may be deck 1
// itself, the user's Default deck.
constexpr const char *COLLECTION = R"(insert into col values (1, ?1, ?2, ?2, 11, 0, 0, 0,
json_set(?3, '$.nextPos', ?4),
json_object(cast(?5 as text), json_set(?6, '$.id', ?5, '$.mod', ?11, '$.did', ?7)),
json_set(json_object('1', json_set(?8, '$.id', 1, '$.mod', ?13, '$.name', 'Default')),
  '$."' || ?7 || '"', json_set(?8, '$.id', ?7, '$.mod', ?12, '$.name', ?9)),
json_set(?10, '$."1".mod', ?1), '{}'))";

// The note type and the deck as the collection holds them, but for their
// times, to be compared with the earlier package's.
constexpr const char *NOTE_TYPE_AS_HELD = "select json_set(?1, '$.id', ?2, '$.did', ?3)";
constexpr const char *DECK_AS_HELD = "select json_set(?1, '$.id', ?2, '$.name', ?3)";
// The earlier package's time of the object at path ?1 of its col row's
// models (or decks) when the object is ?2 but for its time and usn (and a
// note type's deck, which is only the one it last added to).
constexpr const char *KEPT_MODEL_MOD = R"(select json_extract(models, ?1 || '.mod')
  from earlier.col where json_remove(json_extract(models, ?1), '$.mod', '$.usn', '$.did') =
    json_remove(?2, '$.mod', '$.usn', '$.did')
    and typeof(json_extract(models, ?1 || '.mod')) = 'integer')";
constexpr const char *KEPT_DECK_MOD = R"(select json_extract(decks, ?1 || '.mod')
  from earlier.col where json_remove(json_extract(decks, ?1), '$.mod', '$.usn') =
    json_remove(?2, '$.mod', '$.usn')
    and typeof(json_extract(decks, ?1 || '.mod')) = 'integer')";

// The notes of the earlier package that the list still has, by guid: their
// ids and times and whether their texts are the same (by a hash of their
// fields and tags, vocout_texts()), in `was`, and the ids of their cards
// with the cards' times, in `kept_cards`. Most are where their ids say,
// since ids are made from the same texts: those are looked up in the order
// of their ids, which reads the earlier package from its start to its end
// and adds each row at the end of its table; the rest by guid (or, for a
// card, its note's id) through an index. Only values a package of ours
// would hold are taken.
constexpr const char *EARLIER_NOTES = R"(
create temp table by_id as select pos, id, guid, texts, card0, card1 from staged_note_ids
  order by id;
insert into was select e.id, i.pos, e.mod, vocout_texts(e.flds, e.tags) = i.texts, i.card0, i.card1
  from by_id i cross join earlier.notes e on e.id = i.id
  where e.guid = i.guid and typeof(e.mod) = 'integer';
drop table by_id;
create temp table rest (guid text, id integer, mod integer, texts integer);
insert into rest select e.guid, e.id, e.mod, vocout_texts(e.flds, e.tags) from earlier.notes e
  where typeof(e.id) = 'integer' and e.id > 0 and typeof(e.mod) = 'integer'
    and not exists (select 1 from was w where w.id = e.id);
create index temp.rest_guid on rest (guid);
%s
insert or ignore into was select r.id, i.pos, r.mod, r.texts = i.texts, i.card0, i.card1
  from staged_note_ids i join rest r on r.guid = i.guid
  where not exists (select 1 from was w where w.pos = i.pos);
drop table rest;
create temp table kept_notes_cards as
  select pos, id as nid, card0 as cid, 0 as ord from was where card0 is not null
  union all select pos, id, card1, 1 from was where card1 is not null order by 3;
insert or ignore into kept_cards select coalesce(e.id, -2 * c.pos - c.ord - 1), c.nid, c.pos,
    c.ord, e.mod
  from kept_notes_cards c left join earlier.cards e on e.id = c.cid
    and e.nid = c.nid and e.ord = c.ord and typeof(e.mod) = 'integer';
drop table kept_notes_cards;
)";
// How many cards the kept notes make that were not found where their ids
// say: some are elsewhere in the earlier package, or new. They wait in
// `kept_cards` under ids below 0, one for each place in the list, where
// they are found without a look at the others.
constexpr const char *NOT_FOUND_COUNT = "select count(*) from kept_cards where id < 0";
// Those found by their notes' ids, and those of the kept notes that the
// earlier package does not have at all (new cards of a kept note), which
// come from the list's rows.
constexpr const char *KEPT_ELSEWHERE = R"(
create temp table not_found as select pos, nid, ord from kept_cards where id < 0;
delete from kept_cards where id < 0;
insert or ignore into kept_moved select e.id, c.nid, c.pos, c.ord, e.mod from not_found c
  cross join earlier.cards e on e.nid = c.nid
  where e.ord = c.ord and typeof(e.id) = 'integer' and e.id > 0 and typeof(e.mod) = 'integer'
    and not exists (select 1 from kept_cards k where k.id = e.id);
insert or ignore into kept_cards select * from kept_moved;
create index temp.kept_moved_pos on kept_moved (pos, ord);
insert into missing select pos, ord from not_found c
  where not exists (select 1 from kept_moved k where k.pos = c.pos and k.ord = c.ord);
drop table not_found;
)";
constexpr const char *EARLIER_COUNT = "select count(*) from earlier.notes";
constexpr const char *KEPT_COUNT = "select count(*) from was";
constexpr const char *SAME_COUNT = "select count(*) from was where same";

// The rows wait in tables of the temporary store in the list's order, and
// go into the package's tables in the order of their ids at the end: ids
// are hashes, and a row put in its place in a large table at once would
// cost the disk a page read and written for each.
constexpr const char *STAGES = R"(
create temp table staged_notes (pos integer primary key, guid text, tags text, flds text,
  sfld text, csum integer);
create temp table staged_note_ids (pos integer primary key, id integer, card0 integer,
  card1 integer, guid text, texts integer);
create temp table was (id integer primary key, pos integer, mod integer, same integer,
  card0 integer, card1 integer);
create temp table kept_cards (id integer primary key, nid integer, pos integer, ord integer,
  mod integer);
create temp table kept_moved (id integer primary key, nid integer, pos integer, ord integer,
  mod integer);
create temp table missing (pos integer, ord integer);
)";
// The kept notes by their place in the list, made once `was` is filled in
// the order of its ids.
constexpr const char *WAS_INDEX = "create index temp.was_pos on was (pos, mod, same);";
constexpr const char *NOTE = "insert into staged_notes values (?1, ?3, ?4, ?5, ?6, ?7)";
// The note's id and those of its cards (null for a card that is not made),
// its guid and the hash of its texts, which an earlier package's notes are
// found and compared by.
constexpr const char *NOTE_ID = "insert into staged_note_ids values (?1, ?2, ?3, ?4, ?5, ?6)";

// Each table's rows in the order of their ids, sorted once, and put in
// place one after the other. A note the earlier package has keeps its ids
// there, so that a record taken out of the list moves no other's; the
// others' ids are made from their texts. Two of those meet now and then (a
// few times in a million): the later one in the list takes the next id
// that no row has, as does any that then meets it, so that every row
// keeps its id from one conversion of the list to the next all the same.
// Ids so go past the range of notes.h by at most the list's length.
constexpr const char *SORTED_NOTES = R"(select i.pos, coalesce(w.id, i.id), w.id is null, n.guid,
  n.tags, n.flds, n.sfld, n.csum,
  case when w.id is null then ?1 when w.same then w.mod else max(?1, w.mod + 1) end
  from staged_note_ids i join staged_notes n on n.pos = i.pos left join was w on w.pos = i.pos
  order by 2, 3, 1)";
constexpr const char *KEPT_NOTE_IDS = "select id from was";
constexpr const char *PLACE_NOTE =
    "insert into notes values (?1, ?2, ?3, ?4, 0, ?5, ?6, ?7, ?8, 0, '')";
constexpr const char *MOVED_NOTE = "update staged_note_ids set id = ?1 where pos = ?2";
// The kept cards with their ids, and the others with the ids their texts
// make: the new notes' cards, and the kept notes' cards that the earlier
// package does not have (few).
constexpr const char *SORTED_CARDS = R"(select id, nid, ord, pos, 0, mod from kept_cards
  union all select i.card0, i.id, 0, i.pos, 1, ?1
  from staged_note_ids i left join was w on w.pos = i.pos where i.card0 is not null and w.id is null
  union all select i.card1, i.id, 1, i.pos, 1, ?1
  from staged_note_ids i left join was w on w.pos = i.pos where i.card1 is not null and w.id is null
  union all select case m.ord when 0 then i.card0 else i.card1 end, w.id, m.ord, m.pos, 1, ?1
  from missing m cross join staged_note_ids i on i.pos = m.pos cross join was w on w.pos = m.pos
  order by 1, 5, 4, 3)";
constexpr const char *KEPT_CARD_IDS = "select id from kept_cards";
constexpr const char *PLACE_CARD =
    "insert into cards values (?1, ?2, ?3, ?4, ?5, 0, 0, 0, ?6, 0, 0, 0, 0, 0, 0, 0, 0, '')";

// The changes package: the notes that are new or not as the earlier
// package has them, their cards, and the collection marked as such a
// package, which a later run takes for no baseline.
constexpr const char *CHANGES = R"(
create temp table same_ids (id integer primary key);
insert into same_ids select id from was where same;
insert into changes.notes select * from main.notes where id not in (select id from same_ids);
insert into changes.cards select * from main.cards where nid not in (select id from same_ids);
insert into changes.col select id, crt, mod, scm, ver, dty, usn, ls,
  json_set(conf, '$.vocoutChanges', json('true')), models, decks, dconf, tags from main.col;
drop table same_ids;
)";

#ifdef _WIN32
constexpr const char *SLASHES = "\\/";
#else
constexpr const char *SLASHES = "/";
#endif

// The database's cache: its pages beyond this wait on the disk.
constexpr int CACHE_KIB = 16 * 1024;

// Helper threads for SQLite's sorts, where it has threads: the sorted
// rows are the same whatever their number.
constexpr int SORT_THREADS = 4;
// How often, in notes, whether the earlier package is ready is looked at.
constexpr std::int64_t SETTLE_EVERY = 4096;

// Deflate's fastest level: the database is the package's bulk, and its
// next levels cost three times the time for a file 6 % smaller.
constexpr int ZIP_LEVEL = Z_BEST_SPEED;

// A database past this size gets the zip's 64-bit fields.
constexpr std::uint64_t ZIP64_FROM = 0xf0000000;

std::int64_t deck_id_of(const std::string &name) {
    return ID_BASE +
           static_cast<std::int64_t>(digest_u64(sha1(name.data(), name.size()), 0) % ID_RANGE);
}

bool bind_text(sqlite3_stmt *st, int i, const char *s, std::size_t len) {
    return sqlite3_bind_text(st, i, s, static_cast<int>(len), SQLITE_STATIC) == SQLITE_OK;
}

// `s` lives until the statement has run.
bool bind_text(sqlite3_stmt *st, int i, const std::string &s) {
    return sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_STATIC) ==
           SQLITE_OK;
}

// A file's name as SQLite takes it in a URI, which no name can make mean
// more than the file (a name may hold "?" or "#", or begin "file:").
std::string uri_of(const std::string &path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string u = "file:";
    for (const char c : path) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
            b == '/' || b == '.' || b == '-' || b == '_') {
            u += c;
        } else {
            u += '%';
            u += hex[b >> 4];
            u += hex[b & 15];
        }
    }
    return u;
}

// The statements of `sql` for the schema `schema`: each "create table" or
// "create index" of it made there.
std::string in_schema(std::string sql, const std::string &schema) {
    for (const char *what : {"create table ", "create index "}) {
        const std::string from = what;
        const std::string to = from + schema + ".";
        for (std::size_t at = 0; (at = sql.find(from, at)) != std::string::npos; at += to.size())
            sql.replace(at, from.size(), to);
    }
    return sql;
}

// A note's texts as one number, to tell whether they changed: the first 8
// bytes of the SHA-1 of its fields, a NUL (which no text holds) and its
// tags.
std::int64_t texts_hash(const char *flds, std::size_t flds_len, const char *tags,
                        std::size_t tags_len) {
    std::string all(flds, flds_len);
    all += '\0';
    all.append(tags, tags_len);
    return static_cast<std::int64_t>(digest_u64(sha1(all.data(), all.size()), 0));
}

// The same as an SQL function of the earlier package's fields and tags.
void sql_texts_hash(sqlite3_context *ctx, int, sqlite3_value **argv) {
    const auto *f = static_cast<const char *>(sqlite3_value_blob(argv[0]));
    const int flen = sqlite3_value_bytes(argv[0]);
    const auto *t = static_cast<const char *>(sqlite3_value_blob(argv[1]));
    const int tlen = sqlite3_value_bytes(argv[1]);
    sqlite3_result_int64(ctx, texts_hash(f != nullptr ? f : "", static_cast<std::size_t>(flen),
                                         t != nullptr ? t : "", static_cast<std::size_t>(tlen)));
}

// Prepared statements, finalized however their use ends.
struct Statement {
    sqlite3_stmt *st = nullptr;
    Statement() = default;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    ~Statement() { sqlite3_finalize(st); }
};

// The ids that rows keep from the earlier package, in order, for the rows
// that take a new id to step over.
class KeptIds {
  public:
    explicit KeptIds(sqlite3_stmt *st) : st_(st) { next(); }
    // The first id from `want` up that no kept row has; `want` never
    // goes down from one call to the next.
    std::int64_t free_from(std::int64_t want) {
        for (;;) {
            while (has_ && at_ < want)
                next();
            if (!has_ || at_ != want)
                return want;
            ++want;
        }
    }
    bool ok() const { return rc_ == SQLITE_ROW || rc_ == SQLITE_DONE; }

  private:
    void next() {
        rc_ = sqlite3_step(st_);
        has_ = rc_ == SQLITE_ROW;
        if (has_)
            at_ = sqlite3_column_int64(st_, 0);
    }
    sqlite3_stmt *st_;
    int rc_ = SQLITE_DONE;
    bool has_ = false;
    std::int64_t at_ = 0;
};

// How many steps of SQLite's machine go between two looks for a stop.
constexpr int STEPS_BETWEEN_LOOKS = 10000;

int stop_waits(void *) { return stop_asked() ? 1 : 0; }

} // namespace

void stop_when_asked(sqlite3 *db) {
    sqlite3_progress_handler(db, STEPS_BETWEEN_LOOKS, stop_waits, nullptr);
}

Apkg::~Apkg() {
    sqlite3_finalize(note_);
    sqlite3_finalize(note_id_);
    if (db_ != nullptr)
        sqlite3_close(db_);
    for (std::FILE *f : {db_in_, changes_in_})
        if (f != nullptr)
            (void)std::fclose(f);
}

// A database SQLite has open loses its name where the system allows, so
// that not even a run killed by SIGKILL leaves it; the zip step then reads
// it through `kept`, opened while it still had one.
bool Apkg::unname(const std::string &db, std::FILE *&kept) {
    if (!place_.unname)
        return true;
    std::FILE *f = open_file(db.c_str(), "rb");
    if (f == nullptr) {
        error_ = reason(errno);
        return false;
    }
    if (place_.unname(db)) {
        kept = f;
    } else {
        (void)std::fclose(f);
    }
    return true;
}

bool Apkg::failed() {
    error_ = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    const int code = db_ != nullptr ? sqlite3_errcode(db_) & 0xff : SQLITE_NOMEM;
    // The reason of the file call that failed, where one did: SQLite's own
    // errno is often another call's by now.
    const int call = sqlite_call_failure();
    int e = 0;
    if (code == SQLITE_IOERR || code == SQLITE_CANTOPEN || code == SQLITE_FULL)
        e = call != 0 ? call : sqlite3_system_errno(db_);
    // A full disk is said by SQLite in its own words, without the system's.
    if (e == 0 && code == SQLITE_FULL)
        e = ENOSPC;
    if (e != 0)
        error_ = reason(e);
    return false;
}

bool Apkg::exec(const char *sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK || failed();
}

bool Apkg::prepare(const char *sql, sqlite3_stmt **st) {
    return sqlite3_prepare_v2(db_, sql, -1, st, nullptr) == SQLITE_OK || failed();
}

bool Apkg::attach(const std::string &uri, const char *as) {
    Statement st;
    const std::string sql = std::string("attach database ?1 as ") + as;
    return prepare(sql.c_str(), &st.st) && bind_text(st.st, 1, uri) && step(st.st);
}

bool Apkg::open(const ApkgPlace &place, const std::string &deck, std::int64_t now,
                std::uint64_t records) {
    place_ = place;
    now_ = now;
    // The user's own Default deck is deck 1, which every collection has.
    deck_id_ = is_default_deck(deck) ? 1 : deck_id_of(deck);
    deck_ = deck_id_ == 1 ? "Default" : deck;
    seen_.expect(records);
    // Sorting for the indexes may need a temporary store: beside the
    // package, where there is room for the package itself.
    const std::size_t slash = place.db.find_last_of(SLASHES);
    const std::string tmpdir = slash == std::string::npos ? "." : place.db.substr(0, slash);
    if (sqlite3_temp_directory == nullptr)
        sqlite3_temp_directory = sqlite3_mprintf("%s", tmpdir.c_str());
    watch_sqlite_calls();
    (void)sqlite_call_failure();
    if (sqlite3_open_v2(uri_of(place.db).c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI,
                        nullptr) != SQLITE_OK)
        return failed();
    stop_when_asked(db_);
    const std::string cache = "pragma cache_size = -" + std::to_string(CACHE_KIB) +
                              "; pragma temp.cache_size = -" + std::to_string(CACHE_KIB) +
                              "; pragma threads = " + std::to_string(SORT_THREADS) + ";";
    if (!exec("pragma page_size = 4096; pragma journal_mode = off;"
              "pragma locking_mode = exclusive; pragma synchronous = off;"
              "pragma temp_store = file; pragma temp.journal_mode = off;") ||
        !exec(cache.c_str()) || !exec(TABLES) || !exec(STAGES) || !unname(place.db, db_in_))
        return false;
    if (!place.changes_db.empty() &&
        (!attach(uri_of(place.changes_db), "changes") ||
         !exec("pragma changes.page_size = 4096; pragma changes.journal_mode = off;"
               "pragma changes.locking_mode = exclusive; pragma changes.synchronous = off;") ||
         !exec(in_schema(TABLES, "changes").c_str()) || !unname(place.changes_db, changes_in_)))
        return false;
    return (sqlite3_create_function(db_, "vocout_texts", 2,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                    sql_texts_hash, nullptr, nullptr) == SQLITE_OK ||
            failed()) &&
           exec("begin") && prepare(NOTE, &note_) && prepare(NOTE_ID, &note_id_);
}

// The earlier package's copy has a name until it is attached: that is
// done as soon as it is ready, not at the end, so that a run killed
// meanwhile leaves it for a shorter time. With `wait`, once it is ready.
bool Apkg::settle_earlier(bool wait) {
    if (earlier_settled_ || (!wait && place_.earlier_done && !place_.earlier_done()))
        return true;
    earlier_settled_ = true;
    return exec("commit") && attach_earlier() && exec("begin");
}

bool Apkg::step(sqlite3_stmt *st) {
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    return rc == SQLITE_DONE || failed();
}

bool Apkg::add(const ImiDataRec &rec, TextCounts &n) {
    if (!has_text(rec)) {
        ++n.empty;
        return true;
    }
    char html[4][HTML_MAX];
    char *ends[4];
    const Text texts[4] = {Text::word, Text::reading, Text::meaning, Text::tag};
    for (int f = 0; f < 4; ++f)
        ends[f] = put_html(html[f], rec, texts[f], n);
    // Counted even for a record that makes no note, so that the ids of the
    // others stay what they were.
    const NoteId note = note_id(rec, seen_);
    // A card asks its question only where the question has a text as
    // Anki sees it; a note with no card is one that no program keeps.
    const bool asks[2] = {!anki_empty(html[0], ends[0]), !anki_empty(html[2], ends[2])};
    if (!asks[0] && !asks[1]) {
        ++news_.no_question;
        return true;
    }
    // The fields joined by the unit separator, which none of them holds.
    std::string flds;
    for (int f = 0; f < 4; ++f) {
        if (f > 0)
            flds += '\x1f';
        flds.append(html[f], ends[f]);
    }
    TextCounts again;
    char plain[CELL_MAX];
    (void)put_plain(plain, rec, Text::tag, again);
    const std::string tag = anki_tag(plain);
    const std::string tags = tag.empty() ? std::string() : " " + tag + " ";
    (void)put_plain(plain, rec, Text::word, again);
    const std::string sort = sort_field(plain);

    ++position_;
    if ((position_ & (SETTLE_EVERY - 1)) == 0 && !settle_earlier(false))
        return false;
    if (sqlite3_bind_int64(note_, 1, position_) != SQLITE_OK ||
        sqlite3_bind_int64(note_, 2, note.id) != SQLITE_OK || !bind_text(note_, 3, note.guid, 16) ||
        !bind_text(note_, 4, tags.data(), tags.size()) ||
        !bind_text(note_, 5, flds.data(), flds.size()) ||
        !bind_text(note_, 6, sort.data(), sort.size()) ||
        sqlite3_bind_int64(note_, 7, field_checksum(sort)) != SQLITE_OK || !step(note_) ||
        sqlite3_bind_int64(note_id_, 1, position_) != SQLITE_OK ||
        sqlite3_bind_int64(note_id_, 2, note.id) != SQLITE_OK ||
        !bind_text(note_id_, 5, note.guid, 16) ||
        sqlite3_bind_int64(note_id_, 6,
                           texts_hash(flds.data(), flds.size(), tags.data(), tags.size())) !=
            SQLITE_OK)
        return failed();
    for (unsigned ord = 0; ord < 2; ++ord) {
        const int at = static_cast<int>(3 + ord);
        if ((asks[ord] ? sqlite3_bind_int64(note_id_, at, card_id(note, ord))
                       : sqlite3_bind_null(note_id_, at)) != SQLITE_OK)
            return failed();
    }
    return step(note_id_);
}

bool Apkg::count(const char *sql, std::uint64_t &n) {
    Statement st;
    if (!prepare(sql, &st.st))
        return false;
    if (sqlite3_step(st.st) != SQLITE_ROW)
        return failed();
    n = static_cast<std::uint64_t>(sqlite3_column_int64(st.st, 0));
    return true;
}

// Between two transactions: the earlier package attached (or let go of
// where it is none to go by), and its copy's name taken away.
bool Apkg::attach_earlier() {
    if (!place_.earlier.empty() && place_.earlier_ready && !place_.earlier_ready()) {
        if (place_.unname)
            (void)place_.unname(place_.earlier);
        place_.earlier.clear();
    }
    if (place_.earlier.empty())
        return true;
    // The earlier package is outside input: nothing in it may run, and no
    // statement may change a schema (the journals are off by now, which
    // defensive mode would refuse). A database is attached between two
    // transactions.
    if ((sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK && !failed()) ||
        (sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr) != SQLITE_OK &&
         !failed()) ||
        !attach(uri_of(place_.earlier) + "?mode=ro", "earlier") ||
        !exec("pragma earlier.cell_size_check = on"))
        return false;
    // SQLite reads it through its own descriptor from here on.
    if (place_.unname)
        (void)place_.unname(place_.earlier);
    return true;
}

bool Apkg::compare_earlier() {
    if (place_.earlier.empty())
        return exec(WAS_INDEX);
    news_.had_earlier = true;
    std::uint64_t earlier = 0;
    std::uint64_t kept = 0;
    std::uint64_t elsewhere = 0;
    std::string notes = EARLIER_NOTES;
    notes.replace(notes.find("%s"), 2, WAS_INDEX);
    if (!exec(notes.c_str()) || !count(NOT_FOUND_COUNT, elsewhere) ||
        (elsewhere > 0 && !exec(KEPT_ELSEWHERE)) || !count(EARLIER_COUNT, earlier) ||
        !count(KEPT_COUNT, kept) || !count(SAME_COUNT, news_.same))
        return false;
    news_.changed = kept - news_.same;
    news_.added = static_cast<std::uint64_t>(position_) - kept;
    news_.gone = earlier - kept;
    return true;
}

bool Apkg::place_rows() {
    Statement sorted;
    Statement kept;
    Statement place;
    Statement moved;
    if (!exec(FIRST_INDEXES) || !prepare(SORTED_NOTES, &sorted.st) ||
        !prepare(KEPT_NOTE_IDS, &kept.st) || !prepare(PLACE_NOTE, &place.st) ||
        !prepare(MOVED_NOTE, &moved.st) || sqlite3_bind_int64(sorted.st, 1, now_) != SQLITE_OK)
        return failed();
    KeptIds kept_notes(kept.st);
    std::int64_t last = 0;
    int rc = 0;
    while ((rc = sqlite3_step(sorted.st)) == SQLITE_ROW) {
        const std::int64_t pos = sqlite3_column_int64(sorted.st, 0);
        std::int64_t id = sqlite3_column_int64(sorted.st, 1);
        const bool made = sqlite3_column_int64(sorted.st, 2) != 0;
        if (made) {
            const std::int64_t free = kept_notes.free_from(id > last ? id : last + 1);
            if (free != id &&
                (sqlite3_bind_int64(moved.st, 1, free) != SQLITE_OK ||
                 sqlite3_bind_int64(moved.st, 2, pos) != SQLITE_OK || !step(moved.st)))
                return false;
            id = free;
        }
        last = id > last ? id : last;
        if (sqlite3_bind_int64(place.st, 1, id) != SQLITE_OK ||
            sqlite3_bind_value(place.st, 2, sqlite3_column_value(sorted.st, 3)) != SQLITE_OK ||
            sqlite3_bind_int64(place.st, 3, NOTE_TYPE_ID) != SQLITE_OK ||
            sqlite3_bind_value(place.st, 4, sqlite3_column_value(sorted.st, 8)) != SQLITE_OK ||
            sqlite3_bind_value(place.st, 5, sqlite3_column_value(sorted.st, 4)) != SQLITE_OK ||
            sqlite3_bind_value(place.st, 6, sqlite3_column_value(sorted.st, 5)) != SQLITE_OK ||
            sqlite3_bind_value(place.st, 7, sqlite3_column_value(sorted.st, 6)) != SQLITE_OK ||
            sqlite3_bind_value(place.st, 8, sqlite3_column_value(sorted.st, 7)) != SQLITE_OK ||
            !step(place.st))
            return false;
    }
    if (rc != SQLITE_DONE || !kept_notes.ok())
        return failed();
    Statement cards;
    Statement kept_cards_st;
    Statement card;
    if (!prepare(SORTED_CARDS, &cards.st) || !prepare(KEPT_CARD_IDS, &kept_cards_st.st) ||
        !prepare(PLACE_CARD, &card.st) || sqlite3_bind_int64(cards.st, 1, now_) != SQLITE_OK)
        return failed();
    KeptIds kept_cards(kept_cards_st.st);
    last = 0;
    while ((rc = sqlite3_step(cards.st)) == SQLITE_ROW) {
        std::int64_t id = sqlite3_column_int64(cards.st, 0);
        const std::pair<std::int64_t, int> which{sqlite3_column_int64(cards.st, 3),
                                                 sqlite3_column_int(cards.st, 2)};
        if (sqlite3_column_int64(cards.st, 4) != 0)
            id = kept_cards.free_from(id > last ? id : last + 1);
        last = id > last ? id : last;
        if (sqlite3_bind_int64(card.st, 1, id) != SQLITE_OK ||
            sqlite3_bind_int64(card.st, 2, sqlite3_column_int64(cards.st, 1)) != SQLITE_OK ||
            sqlite3_bind_int64(card.st, 3, deck_id_) != SQLITE_OK ||
            sqlite3_bind_int64(card.st, 4, which.second) != SQLITE_OK ||
            sqlite3_bind_int64(card.st, 5, sqlite3_column_int64(cards.st, 5)) != SQLITE_OK ||
            sqlite3_bind_int64(card.st, 6, which.first) != SQLITE_OK || !step(card.st))
            return false;
    }
    if (rc != SQLITE_DONE || !kept_cards.ok())
        return failed();
    return true;
}

bool Apkg::kept_mod(const char *sql, const std::string &path, const std::string &json,
                    std::int64_t &mod) {
    mod = now_;
    if (place_.earlier.empty())
        return false;
    Statement st;
    if (sqlite3_prepare_v2(db_, sql, -1, &st.st, nullptr) != SQLITE_OK ||
        !bind_text(st.st, 1, path) || !bind_text(st.st, 2, json) ||
        sqlite3_step(st.st) != SQLITE_ROW)
        return false;
    mod = sqlite3_column_int64(st.st, 0);
    return true;
}

std::string Apkg::as_held(const char *sql, const char *json, std::int64_t id,
                          const std::string &third) {
    Statement st;
    if (sqlite3_prepare_v2(db_, sql, -1, &st.st, nullptr) != SQLITE_OK ||
        sqlite3_bind_text(st.st, 1, json, -1, SQLITE_STATIC) != SQLITE_OK ||
        sqlite3_bind_int64(st.st, 2, id) != SQLITE_OK || !bind_text(st.st, 3, third) ||
        sqlite3_step(st.st) != SQLITE_ROW)
        return std::string();
    const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(st.st, 0));
    return t != nullptr ? t : "";
}

bool Apkg::put_collection() {
    const std::string model_path = "$.\"" + std::to_string(NOTE_TYPE_ID) + "\"";
    const std::string deck_path = "$.\"" + std::to_string(deck_id_) + "\"";
    std::int64_t model_mod = 0;
    std::int64_t deck_mod = 0;
    news_.note_type_new =
        !kept_mod(KEPT_MODEL_MOD, model_path,
                  as_held(NOTE_TYPE_AS_HELD, NOTE_TYPE, NOTE_TYPE_ID, std::to_string(deck_id_)),
                  model_mod) &&
        news_.had_earlier;
    (void)kept_mod(KEPT_DECK_MOD, deck_path, as_held(DECK_AS_HELD, DECK, deck_id_, deck_),
                   deck_mod);
    std::int64_t default_mod = 0;
    (void)kept_mod(KEPT_DECK_MOD, "$.\"1\"", as_held(DECK_AS_HELD, DECK, 1, "Default"),
                   default_mod);
    Statement col;
    const std::int64_t ms = now_ * 1000;
    if (!prepare(COLLECTION, &col.st))
        return false;
    const bool bound =
        sqlite3_bind_int64(col.st, 1, now_) == SQLITE_OK &&
        sqlite3_bind_int64(col.st, 2, ms) == SQLITE_OK &&
        sqlite3_bind_text(col.st, 3, COLLECTION_CONF, -1, SQLITE_STATIC) == SQLITE_OK &&
        sqlite3_bind_int64(col.st, 4, position_ + 1) == SQLITE_OK &&
        sqlite3_bind_int64(col.st, 5, NOTE_TYPE_ID) == SQLITE_OK &&
        sqlite3_bind_text(col.st, 6, NOTE_TYPE, -1, SQLITE_STATIC) == SQLITE_OK &&
        sqlite3_bind_int64(col.st, 7, deck_id_) == SQLITE_OK &&
        sqlite3_bind_text(col.st, 8, DECK, -1, SQLITE_STATIC) == SQLITE_OK &&
        bind_text(col.st, 9, deck_.data(), deck_.size()) &&
        sqlite3_bind_text(col.st, 10, DECK_OPTIONS, -1, SQLITE_STATIC) == SQLITE_OK &&
        sqlite3_bind_int64(col.st, 11, model_mod) == SQLITE_OK &&
        sqlite3_bind_int64(col.st, 12, deck_mod) == SQLITE_OK &&
        sqlite3_bind_int64(col.st, 13, default_mod) == SQLITE_OK;
    return (bound || failed()) && step(col.st);
}

bool Apkg::fill_changes() {
    if (place_.changes_db.empty())
        return true;
    return exec(CHANGES) && exec(in_schema(FIRST_INDEXES, "changes").c_str()) &&
           exec(in_schema(INDEXES, "changes").c_str());
}

bool Apkg::close() {
    sqlite3_finalize(note_);
    sqlite3_finalize(note_id_);
    note_ = note_id_ = nullptr;
    if (!settle_earlier(true) || !compare_earlier() || !place_rows() || !exec(INDEXES) ||
        !put_collection() || !fill_changes() ||
        !exec("drop table staged_notes; drop table staged_note_ids; drop table was;"
              "drop table kept_cards; drop table kept_moved; drop table missing;") ||
        !exec("commit"))
        return false;
    const int rc = sqlite3_close(db_);
    if (rc != SQLITE_OK)
        return failed();
    db_ = nullptr;
    return write_zip(place_.db, db_in_, place_.zip) &&
           (place_.changes_zip.empty() ||
            write_zip(place_.changes_db, changes_in_, place_.changes_zip));
}

namespace {

// The package is written unbuffered, each write through write_out(),
// which says a full disk as such on every system (Windows' C library
// leaves errno as it was where the disk is full, or says "Invalid
// argument"), and no buffer is flushed unseen by the zip writer's seeks.
// write_out() may write past the stream (to its descriptor), so the
// stream's own idea of where it is cannot be asked: the place is kept
// here, and the stream's functions of the zip writer do the seeks.
struct ZipOut {
    std::FILE *f;
    ZPOS64_T at;
};

zlib_filefunc64_def stdio_io() {
    zlib_filefunc64_def io{};
    fill_fopen64_filefunc(&io);
    return io;
}

voidpf ZCALLBACK zip_open(voidpf, const void *name, int) {
    std::FILE *f = open_file(static_cast<const char *>(name), "wb");
    if (f == nullptr)
        return nullptr;
    (void)std::setvbuf(f, nullptr, _IONBF, 0);
    return new ZipOut{f, 0};
}

uLong ZCALLBACK zip_write(voidpf, voidpf stream, const void *buf, uLong size) {
    auto *out = static_cast<ZipOut *>(stream);
    errno = 0;
    const std::size_t n = write_out(out->f, static_cast<const char *>(buf), size);
    out->at += n;
    return static_cast<uLong>(n);
}

ZPOS64_T ZCALLBACK zip_tell(voidpf, voidpf stream) { return static_cast<ZipOut *>(stream)->at; }

long ZCALLBACK zip_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto *out = static_cast<ZipOut *>(stream);
    // The zip writer only ever goes back to a header it wrote and then to
    // where it was: from the start of the file.
    if (origin != ZLIB_FILEFUNC_SEEK_SET)
        return -1;
    const long r = stdio_io().zseek64_file(nullptr, out->f, offset, origin);
    if (r == 0)
        out->at = offset;
    return r;
}

int ZCALLBACK zip_close(voidpf, voidpf stream) {
    auto *out = static_cast<ZipOut *>(stream);
    const int r = std::fclose(out->f);
    delete out;
    return r;
}

int ZCALLBACK zip_error(voidpf, voidpf stream) {
    return std::ferror(static_cast<ZipOut *>(stream)->f);
}

} // namespace

bool Apkg::write_zip(const std::string &db, std::FILE *&kept, const std::string &zip) {
    std::FILE *in = kept != nullptr ? kept : open_file(db.c_str(), "rb");
    kept = nullptr;
    if (in == nullptr || !seek_file(in, 0)) {
        error_ = reason(errno);
        if (in != nullptr)
            (void)std::fclose(in);
        return false;
    }
    std::uint64_t size = 0;
    (void)file_size(in, size);
    zlib_filefunc64_def io = stdio_io();
    io.zopen64_file = zip_open;
    io.zwrite_file = zip_write;
    io.ztell64_file = zip_tell;
    io.zseek64_file = zip_seek;
    io.zclose_file = zip_close;
    io.zerror_file = zip_error;
    zipFile z = zipOpen2_64(zip.c_str(), APPEND_STATUS_CREATE, nullptr, &io);
    // Only what fails from here on is told of.
    errno = 0;
    bool ok = z != nullptr;
    // The entries are dated at the conversion, as the notes are.
    const std::time_t t = static_cast<std::time_t>(now_);
    const std::tm *local = std::localtime(&t);
    zip_fileinfo info{};
    if (local != nullptr) {
        info.tmz_date.tm_sec = static_cast<uInt>(local->tm_sec);
        info.tmz_date.tm_min = static_cast<uInt>(local->tm_min);
        info.tmz_date.tm_hour = static_cast<uInt>(local->tm_hour);
        info.tmz_date.tm_mday = static_cast<uInt>(local->tm_mday);
        info.tmz_date.tm_mon = static_cast<uInt>(local->tm_mon);
        info.tmz_date.tm_year = static_cast<uInt>(local->tm_year + 1900);
    }
    // The database is deflated here, in pieces at once (deflate.h), and
    // given to the zip writer as it is (raw).
    const auto entry = [&](const char *name, int raw, int zip64) {
        return zipOpenNewFileInZip4_64(z, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                       ZIP_LEVEL, raw, -MAX_WBITS, DEF_MEM_LEVEL,
                                       Z_DEFAULT_STRATEGY, nullptr, 0, 0, 0, zip64) == ZIP_OK;
    };
    ok = ok && entry("collection.anki2", 1, size >= ZIP64_FROM ? 1 : 0);
    Deflated d;
    ok = ok && deflate_pieces(
                   in, ZIP_LEVEL, deflate_threads(),
                   [z](const void *p, std::size_t n) {
                       return !stop_asked() &&
                              zipWriteInFileInZip(z, p, static_cast<unsigned>(n)) == ZIP_OK;
                   },
                   d);
    const int read_err = d.err > 0 ? d.err : d.err < 0 ? ENOMEM : 0;
    (void)std::fclose(in);
    ok = ok && zipCloseFileInZipRaw64(z, d.size, d.crc) == ZIP_OK;
    ok = ok && entry("media", 0, 0) && zipWriteInFileInZip(z, "{}", 2) == ZIP_OK &&
         zipCloseFileInZip(z) == ZIP_OK;
    const int e = errno;
    const bool closed = z == nullptr || zipClose(z, nullptr) == ZIP_OK;
    if (ok && closed)
        return true;
    error_ = reason(read_err != 0 ? read_err : e != 0 ? e : errno);
    return false;
}

std::vector<std::string> news_lines(const ApkgNews &n, const std::string &changes) {
    std::vector<std::string> lines;
    if (n.had_earlier) {
        std::string line = std::to_string(n.added) + " new, " + std::to_string(n.changed) +
                           " changed, " + std::to_string(n.same) + " unchanged";
        if (n.gone > 0)
            line += "; " + std::to_string(n.gone) +
                    (n.gone == 1 ? " note of the earlier package is"
                                 : " notes of the earlier package are") +
                    " no longer in the list, and the flashcard programs keep " +
                    (n.gone == 1 ? "it" : "them");
        lines.push_back(line);
    }
    if (!changes.empty() && !n.had_earlier)
        lines.push_back("no earlier package to go by: " + changes + " holds every note");
    if (n.note_type_new)
        lines.emplace_back("the note type is not the earlier package's: Anki takes its "
                           "templates and style once, in place of changes made to them there");
    if (n.no_question > 0)
        lines.push_back(std::to_string(n.no_question) +
                        (n.no_question == 1 ? " record has" : " records have") +
                        " neither word nor meaning and made no note: a card asks one of them");
    return lines;
}
