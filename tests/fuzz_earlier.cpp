// libFuzzer target: any bytes as the earlier flashcard package beside a new
// one. The first byte says what the rest is: 0, the package file itself
// (its zip); otherwise its database, put in a zip here, so that the
// mutations reach the checks and the queries past the zip's CRC. A package
// found good is then gone by with a small list: the run must end, with the
// new package made or a reason, whatever the file holds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <xlsxwriter/third_party/zip.h>

#include "apkg.h"
#include "earlier.h"
#include "record.h"
#include "sheet.h"

namespace {

std::string Dir;

void put_file(const std::string &path, const std::uint8_t *data, std::size_t size) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        std::abort();
}

void put_zip(const std::string &path, const std::uint8_t *data, std::size_t size) {
    zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    zip_fileinfo info{};
    if (z == nullptr ||
        zipOpenNewFileInZip64(z, "collection.anki2", &info, nullptr, 0, nullptr, 0, nullptr,
                              Z_DEFLATED, 1, 1) != ZIP_OK ||
        zipWriteInFileInZip(z, data, static_cast<unsigned>(size)) != ZIP_OK ||
        zipCloseFileInZip(z) != ZIP_OK ||
        zipOpenNewFileInZip64(z, "media", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 1,
                              0) != ZIP_OK ||
        zipWriteInFileInZip(z, "{}", 2) != ZIP_OK || zipCloseFileInZip(z) != ZIP_OK ||
        zipClose(z, nullptr) != ZIP_OK)
        std::abort();
}

ImiDataRec rec_of(const char *tag, const char *word, const char *reading, const char *meaning) {
    ImiDataRec r{};
    std::snprintf(r.LAST, sizeof r.LAST, "%s", tag);
    std::snprintf(r.GO, sizeof r.GO, "%s", word);
    std::snprintf(r.YOMI, sizeof r.YOMI, "%s", reading);
    std::snprintf(r.IMI, sizeof r.IMI, "%s", meaning);
    return r;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char tmpl[] = "/tmp/vocout-fuzz-earlier.XXXXXX";
    if (::mkdtemp(tmpl) == nullptr)
        std::abort();
    Dir = tmpl;
    std::atexit([] { (void)::rmdir(Dir.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string earlier = Dir + "/earlier.apkg";
    const std::string db = Dir + "/earlier.anki2";
    if (data[0] == 0)
        put_file(earlier, data + 1, size - 1);
    else
        put_zip(earlier, data + 1, size - 1);
    const EarlierRead r = read_earlier(earlier, db);
    if (r.kind == Earlier::package) {
        ApkgPlace place;
        place.zip = Dir + "/new.apkg";
        place.db = Dir + "/new.anki2";
        place.earlier = db;
        place.changes_zip = Dir + "/changes.apkg";
        place.changes_db = Dir + "/changes.anki2";
        Apkg a;
        TextCounts n;
        const ImiDataRec recs[] = {rec_of("L01", "neko", "neko", "cat"),
                                   rec_of("L01", "inu", "", "dog"), rec_of("x", "", "y", ""),
                                   rec_of("L01", "neko", "neko", "cat")};
        bool ok = a.open(place, "deck", 1700000000, 4);
        for (const ImiDataRec &rec : recs)
            ok = ok && a.add(rec, n);
        if (!(ok && a.close()) && a.error().empty())
            std::abort(); // a failure must say why
    } else if (r.kind == Earlier::foreign && r.why.empty()) {
        std::abort();
    }
    for (const char *f : {"/earlier.apkg", "/earlier.anki2", "/new.apkg", "/new.anki2",
                          "/changes.apkg", "/changes.anki2"})
        (void)::unlink((Dir + f).c_str());
    return 0;
}
