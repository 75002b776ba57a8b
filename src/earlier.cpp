// The earlier package: its database inflated by minizip's reader (the zip
// library that libxlsxwriter carries), then looked at through SQLite, each
// step refusing what vocout-sheet would not have written.
#include "earlier.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sqlite3.h>
#include <xlsxwriter/third_party/ioapi.h>

#include "apkg.h"
#include "output.h"
#include "platform.h"
#include "say.h"

extern "C" {
#include "unzip.h"
}

namespace {

// A database of this many bytes for each note it holds, and this much
// more, is no package of ours: a note takes well under a kilobyte.
constexpr std::uint64_t BYTES_A_NOTE = 4096;
constexpr std::uint64_t BYTES_MORE = std::uint64_t{1} << 20;
// Deflate gives each note at least this many bytes (its guid and ids are
// random), so a zip entry may inflate to at most this many times its
// size plus the above before its notes are counted.
constexpr std::uint64_t INFLATED_A_BYTE = BYTES_A_NOTE / 16;
// No text of a note of ours is longer.
constexpr int TEXT_MAX = 64 * 1024;

// The zip is opened by its UTF-8 name, which Windows' fopen does not take.
voidpf ZCALLBACK zip_open(voidpf, const void *name, int) {
    return open_file(static_cast<const char *>(name), "rb");
}

EarlierRead foreign(const std::string &why) {
    EarlierRead r;
    r.kind = Earlier::foreign;
    r.why = why;
    return r;
}

// Copies the package's database out of its zip into `db`.
EarlierRead inflate(const std::string &apkg, const std::string &db) {
    zlib_filefunc64_def io{};
    fill_fopen64_filefunc(&io);
    io.zopen64_file = zip_open;
    unzFile z = unzOpen2_64(apkg.c_str(), &io);
    if (z == nullptr)
        return foreign("not a zip file");
    struct Closer {
        unzFile z;
        ~Closer() { unzClose(z); }
    } closer{z};
    unz_file_info64 info{};
    if (unzLocateFile(z, "collection.anki2", 1) != UNZ_OK ||
        unzGetCurrentFileInfo64(z, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return foreign("it holds no collection.anki2");
    if (info.uncompressed_size > BYTES_MORE + INFLATED_A_BYTE * info.compressed_size)
        return foreign("its collection inflates to more than a package of ours can");
    if (unzOpenCurrentFile(z) != UNZ_OK)
        return foreign("its collection cannot be read");
    std::FILE *out = open_file(db.c_str(), "wb");
    if (out == nullptr) {
        (void)unzCloseCurrentFile(z);
        return foreign(reason(errno));
    }
    std::vector<char> buf(1 << 16);
    std::uint64_t got = 0;
    int n = 0;
    bool wrote = true;
    while (wrote && !stop_asked() &&
           (n = unzReadCurrentFile(z, buf.data(), static_cast<unsigned>(buf.size()))) > 0) {
        got += static_cast<std::uint64_t>(n);
        wrote =
            got <= info.uncompressed_size &&
            write_out(out, buf.data(), static_cast<std::size_t>(n)) == static_cast<std::size_t>(n);
    }
    const int e = errno;
    const int shut = shut_file(out, false);
    // The reader checks the entry's CRC at its end.
    const int crc = unzCloseCurrentFile(z);
    if (!wrote && got <= info.uncompressed_size)
        return foreign(std::string("its collection cannot be copied: ") + reason(e));
    if (shut != 0)
        return foreign(std::string("its collection cannot be copied: ") + reason(shut));
    if (n < 0 || crc != UNZ_OK || got != info.uncompressed_size)
        return foreign("its collection is damaged");
    EarlierRead r;
    r.kind = Earlier::package;
    r.notes = info.uncompressed_size; // the size, until the notes are counted
    return r;
}

// Whether `table` is a table with every one of `columns`.
bool has_table(sqlite3 *db, const char *table, const std::vector<const char *> &columns) {
    sqlite3_stmt *st = nullptr;
    const std::string sql =
        "select name from pragma_table_info(?1) where (select type from sqlite_schema where "
        "name = ?1) = 'table'";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        return false;
    (void)sqlite3_bind_text(st, 1, table, -1, SQLITE_STATIC);
    std::size_t found = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        const auto *name = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
        for (const char *c : columns)
            found += name != nullptr && std::strcmp(name, c) == 0 ? 1 : 0;
    }
    sqlite3_finalize(st);
    return found == columns.size();
}

// The one value of a query, as an integer; false if it gives none or fails.
bool one_int(sqlite3 *db, const std::string &sql, std::int64_t &v, bool &null) {
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        return false;
    const bool ok = sqlite3_step(st) == SQLITE_ROW;
    if (ok) {
        null = sqlite3_column_type(st, 0) == SQLITE_NULL;
        v = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
    return ok;
}

// What the inflated database is.
EarlierRead look_at(const std::string &path, std::uint64_t size) {
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return foreign("its collection is no database");
    }
    struct Closer {
        sqlite3 *db;
        ~Closer() { sqlite3_close(db); }
    } closer{db};
    stop_when_asked(db);
    (void)sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    (void)sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    (void)sqlite3_exec(db, "pragma cell_size_check = on", nullptr, nullptr, nullptr);
    if (!has_table(db, "col", {"conf", "models"}) ||
        !has_table(db, "notes", {"id", "guid", "mod", "tags", "flds"}) ||
        !has_table(db, "cards", {"id", "nid", "ord", "mod"}))
        return foreign("its collection lacks the tables of a package of ours");
    std::int64_t v = 0;
    bool null = false;
    const std::string id = std::to_string(NOTE_TYPE_ID);
    if (!one_int(db, "select count(*) from col", v, null) || v != 1 ||
        !one_int(db, "select json_type(models, '$.\"" + id + "\"') = 'object' from col", v, null) ||
        null || v != 1)
        return foreign("it was not made by vocout-sheet");
    if (!one_int(db, std::string("select json_extract(conf, '$.") + CHANGES_KEY + "') from col", v,
                 null))
        return foreign("its collection is damaged");
    if (!null) {
        EarlierRead r;
        r.kind = Earlier::changes;
        return r;
    }
    if (!one_int(db, "select count(*) from notes", v, null))
        return foreign("its collection is damaged");
    const auto notes = static_cast<std::uint64_t>(v);
    if (size > BYTES_MORE + BYTES_A_NOTE * notes)
        return foreign("its collection is larger than a package of ours with its notes");
    const std::string longest = "select count(*) from notes where length(cast(guid as blob)) > 64 "
                                "or length(cast(flds as blob)) > " +
                                std::to_string(TEXT_MAX) + " or length(cast(tags as blob)) > " +
                                std::to_string(TEXT_MAX);
    if (!one_int(db, longest, v, null) || v != 0)
        return foreign("its notes are not a package's of ours");
    EarlierRead r;
    r.kind = Earlier::package;
    r.notes = notes;
    return r;
}

} // namespace

EarlierRead read_earlier(const std::string &apkg, const std::string &db) {
    std::FILE *f = open_file(apkg.c_str(), "rb");
    if (f == nullptr && errno == ENOENT)
        return EarlierRead{};
    if (f == nullptr)
        return foreign(reason(errno));
    const bool dir = is_directory(f);
    (void)std::fclose(f);
    if (dir)
        return foreign("is a directory");
    EarlierRead r = inflate(apkg, db);
    if (r.kind != Earlier::package)
        return r;
    return look_at(db, r.notes);
}

void EarlierReader::start(const std::string &apkg, const std::string &db) {
    done_ = false;
#ifdef VOCOUT_EARLIER_THREAD
    thread_ = std::thread([this, apkg, db] {
        read_ = read_earlier(apkg, db);
        done_ = true;
    });
#else
    read_ = read_earlier(apkg, db);
    done_ = true;
#endif
}

const EarlierRead &EarlierReader::wait() {
#ifdef VOCOUT_EARLIER_THREAD
    if (thread_.joinable())
        thread_.join();
#endif
    return read_;
}
