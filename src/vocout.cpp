// vocout: turns the word list "glossa.dat" into "vocout.csv", lists the
// result and waits for a key.
#include "vocout.h"

#include <cstring>

#include "display.h"

std::FILE *fp1 = nullptr;
std::FILE *fp5 = nullptr;
ImiDataRec Rec1[BLOCK_RECS];

namespace {

// Lines are built here before they are written; every line of a block of
// records fits.
char Line1[BLOCK_RECS * LINE_MAX];

char *put_text(char *dst, const char *field, std::size_t width) {
    const void *nul = std::memchr(field, '\0', width);
    const std::size_t len =
        nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - field) : width;
    std::memcpy(dst, field, len);
    dst[len] = ',';
    return dst + len + 1;
}

// Every write to the output goes through here, so that a failure is seen
// once and nothing is written after it: the file keeps the lines that came
// before the fault and no hole opens up behind them.
void put_out(std::FILE *out, const char *buf, std::size_t len, ConvResult &res) {
    if (out == nullptr || res.write_err || len == 0)
        return;
    if (std::fwrite(buf, 1, len, out) != len)
        res.write_err = true;
}

// A buffered stream may first meet a full disk when it is closed, so the
// close is checked as carefully as every write.
bool close_out(std::FILE *out) {
    const bool err = std::ferror(out) != 0;
    return (std::fclose(out) == 0) && !err;
}

// A message that cannot be shown loses no word, so its failure is not
// counted against the run.
void say(const char *msg) { (void)std::fputs(msg, stdout); }

} // namespace

std::size_t put_line(const ImiDataRec &rec, char *line) {
    char *p = line;
    p = put_text(p, rec.LAST, LAST_LEN);
    p = put_text(p, rec.GO, GO_LEN);
    p = put_text(p, rec.YOMI, YOMI_LEN);
    p = put_text(p, rec.IMI, IMI_LEN);
    *p++ = '\r';
    *p++ = '\n';
    return static_cast<std::size_t>(p - line);
}

ConvResult convert(std::FILE *in, std::FILE *out) {
    ConvResult res;
    if (in == nullptr)
        return res;
    char *const blk = reinterpret_cast<char *>(Rec1);
    for (;;) {
        // fread keeps reading until the block is full, so a short count
        // means the end of the input or a failure, never a slow pipe.
        const std::size_t numread = std::fread(blk, 1, sizeof Rec1, in);
        const std::size_t nrec = numread / REC_LEN;
        char *p = Line1;
        for (std::size_t i = 0; i < nrec; ++i)
            p += put_line(Rec1[i], p);
        put_out(out, Line1, static_cast<std::size_t>(p - Line1), res);
        res.lines += nrec;
        if (numread < sizeof Rec1) {
            res.read_err = std::ferror(in) != 0;
            res.partial = numread % REC_LEN != 0;
            return res;
        }
    }
}

bool run() {
    bool ok = true;

    fp1 = std::fopen(IN_NAME, IN_MODE);
    if (fp1 != nullptr && is_directory(fp1)) {
        (void)std::fclose(fp1);
        fp1 = nullptr;
    }
    if (fp1 == nullptr) {
        say(MSG_OPEN);
        ok = false;
    }

    // Opening the output empties it, so it must not be the word list under
    // another name.
    if (fp1 != nullptr && same_file(fp1, OUT_NAME))
        fp5 = nullptr;
    else
        fp5 = std::fopen(OUT_NAME, OUT_MODE);
    if (fp5 == nullptr) {
        say(MSG_OPEN);
        ok = false;
    }

    const ConvResult res = convert(fp1, fp5);
    say(MSG_GET);
    if (res.read_err || res.partial)
        ok = false;

    // Closing a file that was only read cannot lose anything.
    if (fp1 != nullptr)
        (void)std::fclose(fp1);
    if (fp5 != nullptr) {
        const bool closed = close_out(fp5);
        if (res.write_err || !closed) {
            say(MSG_WRITE);
            ok = false;
        }
    }
    fp1 = nullptr;
    fp5 = nullptr;
    return ok;
}

#ifndef VOCOUT_NO_MAIN
int main() {
    const bool ok = run();
    // What was said so far must stand above the listing, also when standard
    // output is a pipe or a file.
    (void)std::fflush(stdout);
    list_file(OUT_NAME);
    pause_key();
    return ok ? 0 : 1;
}
#endif
