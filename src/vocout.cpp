// vocout: turns the word list "glossa.dat" into "vocout.csv", lists the
// result and waits for a key.
#include "vocout.h"

#include <cstring>

#include "platform.h"
#include "say.h"
#include "show.h"

std::FILE *fp1 = nullptr;
std::FILE *fp5 = nullptr;
// Aligned to the cache line: a block that starts part-way into one costs
// every piece that the builders load across two lines.
alignas(64) ImiDataRec Rec1[BLOCK_RECS];

namespace {

// Lines are gathered here before they are written. LineEnd[i] is where
// line i ends in Line1: a text may hold CR LF itself, so the line ends
// cannot be found again by looking. The lines are written once
// WRITE_BYTES of them are here, so a further block's lines always fit.
alignas(64) char Line1[WRITE_BYTES + BLOCK_RECS * CSV_LINE_MAX];
std::size_t LineEnd[WRITE_RECS];

// Every write to the output goes through here, so that a failure is seen
// once and nothing is written after it. A write that failed part-way may
// have left half a line, which a CSV reader takes for a broken row, so the
// file is cut back to the end of the last line that was written whole; if
// even that fails there is nothing more to be done about it. How much of
// the block reached the file is the file's own length where it has one:
// some C libraries (Windows' msvcrt) report a write that was cut short as
// one that wrote nothing.
void put_out(std::FILE *out, std::size_t nlines, ConvResult &res) {
    if (out == nullptr || res.write_err || nlines == 0)
        return;
    const std::size_t len = LineEnd[nlines - 1];
    std::size_t done = write_out(out, Line1, len);
    if (done == len) {
        res.bytes += len;
        return;
    }
    res.write_err = true;
    std::uint64_t size = 0;
    if (file_size(out, size)) {
        const std::uint64_t reached = size > res.bytes ? size - res.bytes : 0;
        done = reached < len ? static_cast<std::size_t>(reached) : len;
    }
    std::size_t whole = 0;
    for (std::size_t i = 0; i < nlines && LineEnd[i] <= done; ++i)
        whole = LineEnd[i];
    res.bytes += whole;
    (void)cut_file(out, res.bytes);
}

// vocout never writes into its own files through standard output or
// standard error: `vocout > glossa.dat` has just emptied the list, and
// `vocout >> glossa.dat` would add the messages to it as records.
bool Shown = true; // standard output is free: messages, listing, pause

// A message goes to standard output, unless that leads to one of the
// run's files; then to standard error, unless that does too. One that
// cannot be shown loses no word, so its failure is not counted against
// the run.
void say(const char *msg) {
    std::FILE *to = Shown ? stdout : stderr_free() ? stderr : nullptr;
    if (to != nullptr)
        (void)std::fputs(msg, to);
}

// A block read that meets a bad spot fails whole on some systems (Windows'
// ReadFile; DOS), losing the good records before the spot. The block is
// read again from its first record not yet had, one record at a time, up
// to the first that fails; returns the bytes of the block then had. `at`
// is where the block began in the file.
std::size_t read_again(std::FILE *in, char *blk, std::size_t got, std::size_t want,
                       std::uint64_t at) {
    std::size_t whole = got / REC_LEN * REC_LEN;
    // Where it cannot be read again (a pipe), the failure stands.
    if (!seek_file(in, at + whole))
        return got;
    while (whole + REC_LEN <= want) {
        const std::size_t n = std::fread(blk + whole, 1, REC_LEN, in);
        if (n != REC_LEN)
            return whole + n;
        whole += REC_LEN;
    }
    return whole;
}

} // namespace

ConvResult convert(std::FILE *in, std::FILE *out) {
    ConvResult res;
    if (in == nullptr || out == nullptr)
        return res;
    char *const blk = reinterpret_cast<char *>(Rec1);
    std::size_t want = FIRST_BLOCK_RECS * REC_LEN;
    std::size_t nlines = 0; // gathered in Line1, not yet written
    int get_flg = 1;
    while (get_flg != 0) {
        // fread keeps reading until the block is full, so a short count
        // means the end of the input or a failure, never a slow pipe.
        std::size_t numread = std::fread(blk, 1, want, in);
        if (numread < want && std::ferror(in) != 0) {
            // Told of at the end whatever the second reading gives.
            res.read_err = true;
            numread = read_again(in, blk, numread, want, res.lines * REC_LEN);
        }
        const std::size_t nrec = numread / REC_LEN;
        const std::size_t end =
            put_lines(Rec1, nrec, Line1, nlines == 0 ? 0 : LineEnd[nlines - 1], LineEnd + nlines);
        nlines += nrec;
        res.lines += nrec;
        if (numread < want) {
            get_flg = 0;
            res.read_err = res.read_err || std::ferror(in) != 0;
            res.partial = numread % REC_LEN != 0;
        }
        res.stopped = stop_signal();
        if (res.stopped != 0)
            get_flg = 0;
        if (get_flg == 0 || nlines + BLOCK_RECS > WRITE_RECS || end >= WRITE_BYTES) {
            put_out(out, nlines, res);
            nlines = 0;
        }
        // Nothing read after a failed write could be kept, and the input
        // may never end (a device, a pipe).
        if (res.write_err)
            get_flg = 0;
        if (res.lines * REC_LEN >= SMALL_BLOCKS_BYTES)
            want = sizeof Rec1;
    }
    // A signal that came while the last lines were written (a write held
    // by a reader that stalls) stopped the run as well: it is not a
    // failed write to be told of.
    if (res.stopped == 0)
        res.stopped = stop_signal();
    return res;
}

namespace {

// The names the two files were found under (GLOSSA.DAT from a DOS disk),
// or null when more than one would do.
const char *Name1 = nullptr;
const char *Name5 = nullptr;

bool ListOut = false; // standard output or error is the word list

// Which of standard output and standard error lead to a file, given by
// its name or by the stream open on it.
struct Streams {
    bool out = false;
    bool err = false;
};

template <typename File> Streams leading_to(File f) {
    Streams s;
    s.out = same_file(stdout, f);
    s.err = same_file(stderr, f);
    return s;
}

// Nothing more is written to the streams that lead to one of the files.
void keep_off(const Streams &s) {
    Shown = Shown && !s.out;
    say_on_stderr(stderr_free() && !s.err);
    if (s.err)
        commands_without_stderr();
}

// Looks at where standard output and standard error lead, by name,
// before anything is opened or said.
void check_streams() {
    const Streams in = Name1 != nullptr ? leading_to(Name1) : Streams{};
    const Streams csv = Name5 != nullptr ? leading_to(Name5) : Streams{};
    ListOut = in.out || in.err;
    keep_off(in);
    keep_off(csv);
}

// Opens the word list, which must not be a directory, nor be behind
// standard output or standard error.
bool open_in() {
    fp1 = Name1 == nullptr || ListOut ? nullptr : std::fopen(Name1, IN_MODE);
    if (fp1 != nullptr) {
        const Streams to = leading_to(fp1);
        ListOut = to.out || to.err;
        keep_off(to);
        if (ListOut || is_directory(fp1)) {
            (void)std::fclose(fp1);
            fp1 = nullptr;
        }
    }
    if (fp1 == nullptr) {
        say(MSG_OPEN);
        return false;
    }
    // Whole blocks go straight between the file and Rec1 or Line1; the
    // stream's own buffer would only split them and copy them again.
    (void)std::setvbuf(fp1, nullptr, _IONBF, 0);
    return true;
}

// Creates the output, or opens it and empties it only once it is known
// to be safe to: not the word list under another name (the names are
// compared first, since the list may exist and yet not have opened, then
// the open list itself, in case its name now leads elsewhere), not
// standard output (`vocout > vocout.csv`: the listing would copy the file
// into itself), and not held by another run or program at the same time.
// With the word list behind standard output or error, vocout.csv may hold
// the last copy of the words: it is not touched at all.
bool open_out() {
    if (ListOut)
        return false;
    bool busy = false;
    const bool refused = Name5 == nullptr || !Shown ||
                         (Name1 != nullptr && same_file(Name1, Name5)) ||
                         (fp1 != nullptr && same_file(fp1, Name5));
    fp5 = refused ? nullptr : open_output(Name5, busy);
    if (fp5 != nullptr) {
        const Streams to = leading_to(fp5);
        keep_off(to);
        if (to.out || (fp1 != nullptr && same_file(fp1, fp5)) || !empty_output(fp5)) {
            (void)std::fclose(fp5);
            fp5 = nullptr;
        }
    }
    if (busy)
        complain(Name5, "held by another run or program");
    if (fp5 == nullptr) {
        say(MSG_OPEN);
        return false;
    }
    // Unbuffered, so that a failed write is seen at once and the cut back
    // to the last whole line is exact.
    (void)std::setvbuf(fp5, nullptr, _IONBF, 0);
    return true;
}

// Says how the conversion ended: always at the end of the input, and
// whether that end was a failure rather than the end of the file. A
// partial record at the end is not said: DOS tools often add a 0x1A byte.
bool say_end(const ConvResult &res) {
    say(MSG_GET);
    if (res.read_err)
        say(MSG_READ);
    return !res.read_err && !res.partial;
}

// Closes both files. Closing a file that was only read cannot lose
// anything; the output's close is where the last failure can show.
bool close_files(const ConvResult &res) {
    bool ok = true;
    if (fp1 != nullptr)
        (void)std::fclose(fp1);
    if (fp5 != nullptr) {
        const bool closed = shut_file(fp5, false) == 0;
        if ((res.write_err || !closed) && res.stopped == 0) {
            say(MSG_WRITE);
            ok = false;
        }
    }
    fp1 = nullptr;
    fp5 = nullptr;
    return ok;
}

} // namespace

bool run() {
    say_as("vocout");
    Name1 = find_name(IN_NAME, false);
    Name5 = find_name(OUT_NAME, true);
    check_streams();
    bool ok = open_in();
    ok = open_out() && ok;
    const ConvResult res = convert(fp1, fp5);
    // A run stopped by a signal ends by that signal, which says it all.
    if (res.stopped == 0)
        ok = say_end(res) && ok;
    ok = close_files(res) && ok;
    return ok;
}

bool shown() { return Shown; }

const char *out_name() { return Name5 != nullptr ? Name5 : OUT_NAME; }

#ifndef VOCOUT_NO_MAIN
int main() {
    (void)open_std_streams();
    catch_signals();
    const bool ok = run();
    // What was said so far must stand above the listing, also when standard
    // output is a pipe or a file.
    (void)std::fflush(stdout);
    end_if_stopped();
    if (shown()) {
        list_file(out_name(), LIST_CMD);
        pause_key(PAUSE_CMD);
    }
    return ok ? 0 : 1;
}
#endif
