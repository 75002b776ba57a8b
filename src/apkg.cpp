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

#include "deflate.h"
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

// The rows wait in tables of the temporary store in the list's order, and
// go into the package's tables in the order of their ids at the end: ids
// are hashes, and a row put in its place in a large table at once would
// cost the disk a page read and written for each.
constexpr const char *STAGES = R"(
create temp table staged_notes (pos integer primary key, guid text, tags text, flds text,
  sfld text, csum integer);
create temp table staged_note_ids (pos integer primary key, id integer, card0 integer,
  card1 integer);
)";
constexpr const char *NOTE = "insert into staged_notes values (?1, ?3, ?4, ?5, ?6, ?7)";
// The note's id and those of its cards (null for a card that is not made).
constexpr const char *NOTE_ID = "insert into staged_note_ids values (?1, ?2, ?3, ?4)";

// Each table's rows in the order of their ids, sorted once, and put in
// place one after the other. Two records' ids meet now and then (a few
// times in a million): the later one in the list takes the next id, as
// does any that then meets it, so that every row keeps its id from one
// conversion of the list to the next all the same.
constexpr const char *SORTED_NOTES = R"(select i.pos, i.id, n.guid, n.tags, n.flds, n.sfld, n.csum
  from staged_note_ids i join staged_notes n on n.pos = i.pos order by i.id, i.pos)";
constexpr const char *PLACE_NOTE =
    "insert into notes values (?1, ?2, ?3, ?4, 0, ?5, ?6, ?7, ?8, 0, '')";
constexpr const char *MOVED_NOTE = "update staged_note_ids set id = ?1 where pos = ?2";
constexpr const char *SORTED_CARDS = R"(select card0, id, 0, pos from staged_note_ids
  where card0 is not null union all select card1, id, 1, pos from staged_note_ids
  where card1 is not null order by 1, 4, 3)";
constexpr const char *PLACE_CARD =
    "insert into cards values (?1, ?2, ?3, ?4, ?5, 0, 0, 0, ?6, 0, 0, 0, 0, 0, 0, 0, 0, '')";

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

// Deflate's fastest level: the database is the package's bulk, and its
// next levels cost three times the time for a file 6 % smaller.
constexpr int ZIP_LEVEL = Z_BEST_SPEED;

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
    sqlite3_finalize(note_id_);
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
    const std::string cache = "pragma cache_size = -" + std::to_string(CACHE_KIB) +
                              "; pragma temp.cache_size = -" + std::to_string(CACHE_KIB) +
                              "; pragma threads = " + std::to_string(SORT_THREADS) + ";";
    return exec("pragma page_size = 4096; pragma journal_mode = off;"
                "pragma locking_mode = exclusive; pragma synchronous = off;"
                "pragma temp_store = file; pragma temp.journal_mode = off;") &&
           exec(cache.c_str()) && exec(TABLES) && exec(STAGES) && exec("begin") &&
           (sqlite3_prepare_v2(db_, NOTE, -1, &note_, nullptr) == SQLITE_OK || failed()) &&
           (sqlite3_prepare_v2(db_, NOTE_ID, -1, &note_id_, nullptr) == SQLITE_OK || failed());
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
    ++position_;
    if (sqlite3_bind_int64(note_, 1, position_) != SQLITE_OK ||
        sqlite3_bind_int64(note_, 2, note.id) != SQLITE_OK || !bind_text(note_, 3, note.guid, 16) ||
        !bind_text(note_, 4, tags.data(), tags.size()) ||
        !bind_text(note_, 5, flds.data(), flds.size()) ||
        !bind_text(note_, 6, sort.data(), sort.size()) ||
        sqlite3_bind_int64(note_, 7, field_checksum(sort)) != SQLITE_OK || !step(note_) ||
        sqlite3_bind_int64(note_id_, 1, position_) != SQLITE_OK ||
        sqlite3_bind_int64(note_id_, 2, note.id) != SQLITE_OK)
        return failed();
    // A card asks its question only where the question has a text.
    const bool asks[2] = {ends[0] != html[0], ends[2] != html[2]};
    for (unsigned ord = 0; ord < 2; ++ord) {
        const int at = static_cast<int>(3 + ord);
        if ((asks[ord] ? sqlite3_bind_int64(note_id_, at, card_id(note, ord))
                       : sqlite3_bind_null(note_id_, at)) != SQLITE_OK)
            return failed();
    }
    return step(note_id_);
}

namespace {

// Prepared statements, finalized however their use ends.
struct Statement {
    sqlite3_stmt *st = nullptr;
    Statement() = default;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    ~Statement() { sqlite3_finalize(st); }
};

} // namespace

bool Apkg::prepare(const char *sql, sqlite3_stmt **st) {
    return sqlite3_prepare_v2(db_, sql, -1, st, nullptr) == SQLITE_OK || failed();
}

bool Apkg::place_rows() {
    Statement sorted;
    Statement place;
    Statement moved;
    if (!exec(FIRST_INDEXES) || !prepare(SORTED_NOTES, &sorted.st) ||
        !prepare(PLACE_NOTE, &place.st) || !prepare(MOVED_NOTE, &moved.st))
        return false;
    std::int64_t last = 0;
    int rc = 0;
    while ((rc = sqlite3_step(sorted.st)) == SQLITE_ROW) {
        const std::int64_t pos = sqlite3_column_int64(sorted.st, 0);
        std::int64_t id = sqlite3_column_int64(sorted.st, 1);
        if (id <= last) {
            id = last + 1;
            if (sqlite3_bind_int64(moved.st, 1, id) != SQLITE_OK ||
                sqlite3_bind_int64(moved.st, 2, pos) != SQLITE_OK || !step(moved.st))
                return false;
        }
        last = id;
        if (sqlite3_bind_int64(place.st, 1, id) != SQLITE_OK ||
            sqlite3_bind_value(place.st, 2, sqlite3_column_value(sorted.st, 2)) != SQLITE_OK ||
            sqlite3_bind_int64(place.st, 3, NOTE_TYPE_ID) != SQLITE_OK ||
            sqlite3_bind_int64(place.st, 4, now_) != SQLITE_OK ||
            sqlite3_bind_value(place.st, 5, sqlite3_column_value(sorted.st, 3)) != SQLITE_OK ||
            sqlite3_bind_value(place.st, 6, sqlite3_column_value(sorted.st, 4)) != SQLITE_OK ||
            sqlite3_bind_value(place.st, 7, sqlite3_column_value(sorted.st, 5)) != SQLITE_OK ||
            sqlite3_bind_value(place.st, 8, sqlite3_column_value(sorted.st, 6)) != SQLITE_OK ||
            !step(place.st))
            return false;
    }
    if (rc != SQLITE_DONE)
        return failed();
    Statement cards;
    Statement card;
    if (!prepare(SORTED_CARDS, &cards.st) || !prepare(PLACE_CARD, &card.st))
        return false;
    last = 0;
    while ((rc = sqlite3_step(cards.st)) == SQLITE_ROW) {
        std::int64_t id = sqlite3_column_int64(cards.st, 0);
        id = id <= last ? last + 1 : id;
        last = id;
        if (sqlite3_bind_int64(card.st, 1, id) != SQLITE_OK ||
            sqlite3_bind_int64(card.st, 2, sqlite3_column_int64(cards.st, 1)) != SQLITE_OK ||
            sqlite3_bind_int64(card.st, 3, deck_id_) != SQLITE_OK ||
            sqlite3_bind_int64(card.st, 4, sqlite3_column_int64(cards.st, 2)) != SQLITE_OK ||
            sqlite3_bind_int64(card.st, 5, now_) != SQLITE_OK ||
            sqlite3_bind_int64(card.st, 6, sqlite3_column_int64(cards.st, 3)) != SQLITE_OK ||
            !step(card.st))
            return false;
    }
    if (rc != SQLITE_DONE)
        return failed();
    return exec("drop table staged_notes; drop table staged_note_ids;");
}

bool Apkg::close() {
    sqlite3_finalize(note_);
    sqlite3_finalize(note_id_);
    note_ = note_id_ = nullptr;
    sqlite3_stmt *col = nullptr;
    const std::int64_t ms = now_ * 1000;
    const bool done =
        place_rows() && exec(INDEXES) &&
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
    const int rc = sqlite3_close(db_);
    if (rc != SQLITE_OK)
        return failed();
    db_ = nullptr;
    return write_zip();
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

bool Apkg::write_zip() {
    std::FILE *in = open_file(place_.db.c_str(), "rb");
    if (in == nullptr) {
        error_ = reason(errno);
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
    zipFile z = zipOpen2_64(place_.zip.c_str(), APPEND_STATUS_CREATE, nullptr, &io);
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
                       return zipWriteInFileInZip(z, p, static_cast<unsigned>(n)) == ZIP_OK;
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
