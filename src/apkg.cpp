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
#include <vector>

#include <sqlite3.h>
#include <xlsxwriter/third_party/zip.h>

#include "output.h"
#include "platform.h"
#include "say.h"
#include "sha1.h"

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

constexpr const char *INDEXES = R"(
create index ix_notes_usn on notes (usn);
create index ix_cards_usn on cards (usn);
create index ix_revlog_usn on revlog (usn);
create index ix_cards_nid on cards (nid);
create index ix_cards_sched on cards (did, queue, due);
create index ix_revlog_cid on revlog (cid);
create index ix_notes_csum on notes (csum);
)";

// The note type: the four texts as fields, a card that asks the word and
// one that asks it from the meaning, each only where its question has a
// text, in a style that shows Japanese text plainly.
constexpr const char *NOTE_TYPE = R"({"id":0,"name":"vocout word","type":0,"mod":0,"usn":0,
"sortf":0,"did":0,"tmpls":[
{"name":"Recognition","ord":0,"qfmt":"<div class=word>{{Word}}</div>",
"afmt":"{{FrontSide}}\n\n<hr id=answer>\n\n<div class=reading>{{Reading}}</div>\n<div class=meaning>{{Meaning}}</div>",
"bqfmt":"","bafmt":"","did":null,"bfont":"","bsize":0},
{"name":"Production","ord":1,"qfmt":"<div class=meaning>{{Meaning}}</div>",
"afmt":"{{FrontSide}}\n\n<hr id=answer>\n\n<div class=word>{{Word}}</div>\n<div class=reading>{{Reading}}</div>",
"bqfmt":"","bafmt":"","did":null,"bfont":"","bsize":0}],
"flds":[
{"name":"Word","ord":0,"sticky":false,"rtl":false,"font":"Arial","size":20,"media":[]},
{"name":"Reading","ord":1,"sticky":false,"rtl":false,"font":"Arial","size":20,"media":[]},
{"name":"Meaning","ord":2,"sticky":false,"rtl":false,"font":"Arial","size":20,"media":[]},
{"name":"Tag","ord":3,"sticky":false,"rtl":false,"font":"Arial","size":20,"media":[]}],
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
// name by SQLite's own JSON functions.
constexpr const char *COLLECTION = R"(insert into col values (1, ?1, ?2, ?2, 11, 0, 0, 0,
json_set(?3, '$.nextPos', ?4),
json_object(cast(?5 as text), json_set(?6, '$.id', ?5, '$.mod', ?1, '$.did', ?7)),
json_object('1', json_set(?8, '$.id', 1, '$.mod', ?1, '$.name', 'Default'),
  cast(?7 as text), json_set(?8, '$.id', ?7, '$.mod', ?1, '$.name', ?9)),
json_set(?10, '$."1".mod', ?1), '{}'))";

constexpr const char *NOTE = "insert into notes values (?1, ?2, ?3, ?4, 0, ?5, ?6, ?7, ?8, 0, '')";
constexpr const char *CARD =
    "insert into cards values (?1, ?2, ?3, ?4, ?5, 0, 0, 0, ?6, 0, 0, 0, 0, 0, 0, 0, 0, '')";

#ifdef _WIN32
constexpr const char *SLASHES = "\\/";
#else
constexpr const char *SLASHES = "/";
#endif

// The database's cache: its pages beyond this wait on the disk.
constexpr int CACHE_KIB = 16 * 1024;

// The database is copied into the zip this much at a time.
constexpr std::size_t COPY_BYTES = std::size_t{1} << 20;

// A database past this size gets the zip's 64-bit fields.
constexpr std::uint64_t ZIP64_FROM = 0xf0000000;

std::int64_t deck_id_of(const std::string &name) {
    const Sha1Digest d = sha1(name.data(), name.size());
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | d[static_cast<std::size_t>(i)];
    return ID_BASE + static_cast<std::int64_t>(v % ID_RANGE);
}

bool bind_text(sqlite3_stmt *st, int i, const char *s, std::size_t len) {
    return sqlite3_bind_text(st, i, s, static_cast<int>(len), SQLITE_STATIC) == SQLITE_OK;
}

} // namespace

Apkg::~Apkg() {
    sqlite3_finalize(note_);
    sqlite3_finalize(card_);
    if (db_ != nullptr)
        sqlite3_close(db_);
}

bool Apkg::failed() {
    error_ = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    int e = db_ != nullptr ? sqlite3_system_errno(db_) : 0;
    // A full disk is said by SQLite in its own words, without the system's.
    if (e == 0 && db_ != nullptr && (sqlite3_errcode(db_) & 0xff) == SQLITE_FULL)
        e = ENOSPC;
    if (e != 0)
        error_ = reason(e);
    return false;
}

bool Apkg::exec(const char *sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK || failed();
}

bool Apkg::open(const ApkgPlace &place, const std::string &deck, std::int64_t now,
                std::uint64_t records) {
    place_ = place;
    now_ = now;
    deck_id_ = deck_id_of(deck);
    deck_ = deck;
    seen_.expect(records);
    // Sorting for the indexes may need a temporary store: beside the
    // package, where there is room for the package itself.
    const std::size_t slash = place.db.find_last_of(SLASHES);
    const std::string tmpdir = slash == std::string::npos ? "." : place.db.substr(0, slash);
    if (sqlite3_temp_directory == nullptr)
        sqlite3_temp_directory = sqlite3_mprintf("%s", tmpdir.c_str());
    if (sqlite3_open_v2(place.db.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK)
        return failed();
    const std::string cache = "pragma cache_size = -" + std::to_string(CACHE_KIB) + ";";
    return exec("pragma page_size = 4096; pragma journal_mode = off;"
                "pragma locking_mode = exclusive; pragma synchronous = off;"
                "pragma temp_store = file;") &&
           exec(cache.c_str()) && exec(TABLES) && exec("begin") &&
           (sqlite3_prepare_v2(db_, NOTE, -1, &note_, nullptr) == SQLITE_OK || failed()) &&
           (sqlite3_prepare_v2(db_, CARD, -1, &card_, nullptr) == SQLITE_OK || failed());
}

// Inserts the row `st` has ready, its id (the first value) the next free
// one from `id` on: two records' ids meet now and then, and each keeps the
// same id in every conversion of the list.
bool Apkg::insert(sqlite3_stmt *st, std::int64_t &id) {
    for (;;) {
        if (sqlite3_bind_int64(st, 1, id) != SQLITE_OK)
            return failed();
        const int rc = sqlite3_step(st);
        sqlite3_reset(st);
        if (rc == SQLITE_DONE)
            return true;
        if (rc != SQLITE_CONSTRAINT)
            return failed();
        id = next_id(id);
    }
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

    const NoteId note = note_id(rec, seen_);
    std::int64_t nid = note.id;
    if (!bind_text(note_, 2, note.guid, 16) || sqlite3_bind_int64(note_, 3, NOTE_TYPE_ID) ||
        sqlite3_bind_int64(note_, 4, now_) || !bind_text(note_, 5, tags.data(), tags.size()) ||
        !bind_text(note_, 6, flds.data(), flds.size()) ||
        !bind_text(note_, 7, sort.data(), sort.size()) ||
        sqlite3_bind_int64(note_, 8, field_checksum(sort)) || !insert(note_, nid))
        return failed();
    ++position_;
    // A card asks its question only where the question has a text.
    const bool asks[2] = {ends[0] != html[0], ends[2] != html[2]};
    for (unsigned ord = 0; ord < 2; ++ord) {
        if (!asks[ord])
            continue;
        std::int64_t cid = card_id(note, ord);
        if (sqlite3_bind_int64(card_, 2, nid) || sqlite3_bind_int64(card_, 3, deck_id_) ||
            sqlite3_bind_int(card_, 4, static_cast<int>(ord)) ||
            sqlite3_bind_int64(card_, 5, now_) || sqlite3_bind_int64(card_, 6, position_) ||
            !insert(card_, cid))
            return failed();
    }
    return true;
}

bool Apkg::close() {
    sqlite3_stmt *col = nullptr;
    const std::int64_t ms = now_ * 1000;
    const bool done =
        exec(INDEXES) &&
        (sqlite3_prepare_v2(db_, COLLECTION, -1, &col, nullptr) == SQLITE_OK || failed()) &&
        sqlite3_bind_int64(col, 1, now_) == SQLITE_OK &&
        sqlite3_bind_int64(col, 2, ms) == SQLITE_OK &&
        sqlite3_bind_text(col, 3, COLLECTION_CONF, -1, SQLITE_STATIC) == SQLITE_OK &&
        sqlite3_bind_int64(col, 4, position_ + 1) == SQLITE_OK &&
        sqlite3_bind_int64(col, 5, NOTE_TYPE_ID) == SQLITE_OK &&
        sqlite3_bind_text(col, 6, NOTE_TYPE, -1, SQLITE_STATIC) == SQLITE_OK &&
        sqlite3_bind_int64(col, 7, deck_id_) == SQLITE_OK &&
        sqlite3_bind_text(col, 8, DECK, -1, SQLITE_STATIC) == SQLITE_OK &&
        bind_text(col, 9, deck_.data(), deck_.size()) &&
        sqlite3_bind_text(col, 10, DECK_OPTIONS, -1, SQLITE_STATIC) == SQLITE_OK &&
        (sqlite3_step(col) == SQLITE_DONE || failed());
    sqlite3_finalize(col);
    if (!done || !exec("commit"))
        return false;
    sqlite3_finalize(note_);
    sqlite3_finalize(card_);
    note_ = card_ = nullptr;
    const int rc = sqlite3_close(db_);
    if (rc != SQLITE_OK)
        return failed();
    db_ = nullptr;
    return write_zip();
}

bool Apkg::write_zip() {
    std::FILE *in = open_file(place_.db.c_str(), "rb");
    if (in == nullptr) {
        error_ = reason(errno);
        return false;
    }
    std::uint64_t size = 0;
    (void)file_size(in, size);
    errno = 0;
    zipFile z = zipOpen64(place_.zip.c_str(), APPEND_STATUS_CREATE);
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
    const auto entry = [&](const char *name, int zip64) {
        return zipOpenNewFileInZip4_64(z, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                       Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                       Z_DEFAULT_STRATEGY, nullptr, 0, 0, 0, zip64) == ZIP_OK;
    };
    ok = ok && entry("collection.anki2", size >= ZIP64_FROM ? 1 : 0);
    std::vector<char> buf(COPY_BYTES);
    int read_err = 0;
    while (ok) {
        const std::size_t got = std::fread(buf.data(), 1, buf.size(), in);
        if (got > 0)
            ok = zipWriteInFileInZip(z, buf.data(), static_cast<unsigned>(got)) == ZIP_OK;
        if (got < buf.size()) {
            read_err = std::ferror(in) != 0 ? (errno != 0 ? errno : EIO) : 0;
            break;
        }
    }
    (void)std::fclose(in);
    ok = ok && read_err == 0 && zipCloseFileInZip(z) == ZIP_OK;
    ok = ok && entry("media", 0) && zipWriteInFileInZip(z, "{}", 2) == ZIP_OK &&
         zipCloseFileInZip(z) == ZIP_OK;
    const int e = errno;
    const bool closed = z == nullptr || zipClose(z, nullptr) == ZIP_OK;
    if (ok && closed)
        return true;
    error_ = reason(read_err != 0 ? read_err : e != 0 ? e : errno);
    return false;
}
