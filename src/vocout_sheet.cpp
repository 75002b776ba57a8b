// vocout-sheet: the words of a word list in the forms that spreadsheets and
// flashcard programs take without an import dialog: an .xlsx workbook, a
// quoted UTF-8 CSV file, or a tab-separated card deck.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "anki_text.h"
#include "earlier.h"
#include "forms.h"
#include "output.h"
#include "platform.h"
#include "record.h"
#include "say.h"
#include "sheet_args.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#ifndef VOCOUT_VERSION
#define VOCOUT_VERSION "unknown"
#endif

namespace {

constexpr const char *PROG = "vocout-sheet";

// Records are read this many at a time: a block stays in a core's own
// cache while its rows are made.
constexpr std::size_t BLOCK_RECS = 1024;

// Messages that would be added to the list as records are not said; the
// messages layer keeps that for standard error.
bool OutFree = true; // standard output is not the word list
// Standard output was closed when the program started: words written
// there would be lost, so that is a failure, not a success.
bool OutClosed = false;
// And standard input: a list there cannot be read, which is no empty list.
bool InClosed = false;

// The records whose texts held bytes that are no character, as many as a
// line can name.
constexpr std::size_t NAMED_RECORDS = 5;

struct Totals {
    std::uint64_t records = 0;
    std::size_t bad = 0; // bytes that became U+FFFD
    std::size_t breaks = 0;
    std::size_t separators = 0; // unit separators left out
    std::size_t empty = 0;      // records that made no note
    std::vector<std::uint64_t> bad_records;
    std::uint64_t bad_record_count = 0;
    std::size_t left = 0; // bytes after the last whole record
    bool wrote = true;    // every row went to the form
    int read_err = 0;     // why the list could not be read to its end
};

void count(Totals &t, const TextCounts &n, std::size_t bad_before) {
    if (n.bad_bytes == bad_before)
        return;
    ++t.bad_record_count;
    if (t.bad_records.size() < NAMED_RECORDS)
        t.bad_records.push_back(t.records + 1);
}

std::string join_records(const Totals &t) {
    std::string s;
    for (std::size_t i = 0; i < t.bad_records.size(); ++i) {
        if (i > 0)
            s += i + 1 == t.bad_records.size() && t.bad_record_count == t.bad_records.size()
                     ? " and "
                     : ", ";
        s += std::to_string(t.bad_records[i]);
    }
    if (t.bad_record_count > t.bad_records.size())
        s += " and " + std::to_string(t.bad_record_count - t.bad_records.size()) + " more";
    return s;
}

void summary(const Args &a, const Totals &t) {
    if (t.bad > 0)
        complain(a.list.c_str(),
                 (std::to_string(t.bad) + (t.bad == 1 ? " byte that is" : " bytes that are") +
                  " no Shift JIS character became U+FFFD, in record" +
                  (t.bad_record_count == 1 ? " " : "s ") + join_records(t))
                     .c_str());
    if (t.breaks > 0)
        complain(a.out.c_str(),
                 (std::to_string(t.breaks) + (t.breaks == 1 ? " line break" : " line breaks") +
                  " stored as CR LF or CR became LF, as cells keep them")
                     .c_str());
    if (t.separators > 0)
        complain(
            a.list.c_str(),
            (std::to_string(t.separators) +
             (t.separators == 1 ? " unit separator (0x1F) was" : " unit separators (0x1F) were") +
             " left out of the texts: flashcard programs split a note's fields on it")
                .c_str());
    if (t.empty > 0)
        complain(a.list.c_str(),
                 (std::to_string(t.empty) + (t.empty == 1 ? " record has" : " records have") +
                  " no text and made no note")
                     .c_str());
}

// The word list, open for reading.
struct List {
    std::FILE *f = nullptr;
    bool is_stdin = false;
    std::uint64_t size = UNKNOWN_SIZE;

    List() = default;
    List(const List &) = delete;
    List &operator=(const List &) = delete;
    ~List() {
        if (f != nullptr && !is_stdin)
            (void)std::fclose(f);
    }
};

// Opens the list; never one that standard error leads to, where every
// message would become part of it.
bool open_list(const Args &a, List &l) {
    l.is_stdin = a.list == "-";
    l.f = l.is_stdin ? stdin : open_file(a.list.c_str(), "rb");
    if (l.f == nullptr) {
        complain(a.list.c_str(), errno == EISDIR ? "is a directory" : reason(errno));
        return false;
    }
#ifdef _WIN32
    if (l.is_stdin)
        (void)_setmode(_fileno(stdin), _O_BINARY);
#endif
    if (!l.is_stdin && is_directory(l.f)) {
        complain(a.list.c_str(), "is a directory");
        return false;
    }
    if (same_file(stderr, l.f)) {
        say_on_stderr(false);
        return false;
    }
    // Whole blocks go straight from the file into the block; a stream's
    // own buffer would only split them and copy them again.
    (void)std::setvbuf(l.f, nullptr, _IONBF, 0);
    std::uint64_t size = 0;
    if (!l.is_stdin && file_size(l.f, size))
        l.size = size;
    return true;
}

// Where a stop is only asked for (Ctrl-C in a Windows console), ends the
// run as the stop would have: the form lets go of its files before they
// are removed.
void end_if_stop_asked(std::unique_ptr<FormWriter> &form, Output &o, Output &changes) {
    if (!stop_asked())
        return;
    form.reset();
    drop_output(changes);
    stop_if_asked(o);
}

// Gives each whole record of the list to the form, until the list ends, a
// row cannot be written or a stop is asked for.
void convert(List &l, std::unique_ptr<FormWriter> &form, Output &o, Output &changes, Totals &t) {
    FormWriter &w = *form;
    std::vector<ImiDataRec> block(BLOCK_RECS);
    char *const blk = reinterpret_cast<char *>(block.data());
    bool more = true;
    while (more && t.wrote) {
        errno = 0;
        const std::size_t got = std::fread(blk, 1, BLOCK_RECS * REC_LEN, l.f);
        more = got == BLOCK_RECS * REC_LEN;
        if (!more && std::ferror(l.f) != 0)
            t.read_err = errno != 0 ? errno : EIO;
        if (!more)
            t.left = got % REC_LEN;
        TextCounts n;
        n.bad_bytes = t.bad;
        n.breaks = t.breaks;
        n.separators = t.separators;
        n.empty = t.empty;
        w.ahead(block.data(), got / REC_LEN);
        for (std::size_t r = 0; r < got / REC_LEN && t.wrote; ++r) {
            const std::size_t bad_before = n.bad_bytes;
            t.wrote = w.add(block[r], n);
            count(t, n, bad_before);
            ++t.records;
        }
        t.bad = n.bad_bytes;
        t.breaks = w.tells_breaks() ? n.breaks : 0;
        t.separators = n.separators;
        t.empty = n.empty;
        end_if_stop_asked(form, o, changes);
    }
}

// What was written is given up: the old file stays as it was. The form
// lets go of its files first (Windows removes no file that is open).
int give_up(Output &o, std::unique_ptr<FormWriter> &w, const std::string &name,
            const std::string &why) {
    w.reset();
    complain(name.c_str(), why.c_str());
    drop_output(o);
    return 1;
}

// The package an earlier run wrote, to go by: --since's, read now, else the
// one -o names where it is a file, read while the list is converted. 0
// when the run goes on, else its exit status.
int take_earlier(const Args &a, Output &o, FormRun &r, EarlierReader &reader) {
    const bool named = !a.since.empty();
    const std::string path = named ? a.since : !o.copy ? o.final : "";
    if (path.empty())
        return 0;
    if (!named) {
        std::FILE *f = open_file(path.c_str(), "rb");
        if (f == nullptr)
            return 0;
        (void)std::fclose(f);
    }
    std::string db;
    if (!open_scratch(o, db))
        return 1;
    if (!named) {
        reader.start(path, db);
        r.earlier = db;
        r.earlier_ready = [&reader] { return reader.wait().kind == Earlier::package; };
        r.earlier_done = [&reader] { return reader.done(); };
        return 0;
    }
    const EarlierRead e = read_earlier(path, db);
    stop_if_asked(o);
    switch (e.kind) {
    case Earlier::package:
        r.earlier = db;
        return 0;
    case Earlier::none:
        complain(a.since.c_str(), reason(ENOENT));
        return 1;
    case Earlier::changes:
        if (stderr_free())
            (void)std::fprintf(stderr,
                               "%s: --since %s: a changes package holds only the notes that "
                               "changed; name the full package, which -o writes\n%sTry "
                               "'vocout-sheet --help' for more.\n",
                               PROG, a.since.c_str(), USAGE);
        return 2;
    case Earlier::foreign:
        break;
    }
    complain(a.since.c_str(), ("no package of vocout-sheet's: " + e.why).c_str());
    return 1;
}

// What the package at -o was, where it was not one to go by.
void say_earlier(const Args &a, const EarlierRead &e) {
    if (e.kind == Earlier::changes)
        complain(a.out.c_str(), "is a changes package, not read: every note is made as new");
    if (e.kind == Earlier::foreign)
        complain(
            a.out.c_str(),
            ("not read as the earlier package (" + e.why + "): every note is made as new").c_str());
}

// Where --changes asks for it, the changes package's output and database.
bool open_changes(const Args &a, const List &list, Output &o, Output &changes, FormRun &r) {
    if (!a.changes)
        return true;
    r.changes_name = changes_name(a.out);
    if (!open_output(r.changes_name.c_str(), false, form_name(a.form), list.f, changes) ||
        !open_scratch(o, r.changes_db))
        return false;
    r.changes_zip = changes.writer_path;
    return true;
}

int convert_list(const Args &a, Output &o, Output &changes, EarlierReader &reader);

// A run that cannot have the memory or the threads it asks for says so and
// fails, as any other failure does: the old file stays.
int run(const Args &a) {
    Output o;
    Output changes;
    EarlierReader reader;
    std::string why;
    try {
        return convert_list(a, o, changes, reader);
    } catch (const std::bad_alloc &) {
        why = reason(ENOMEM);
    } catch (const std::system_error &e) {
        why = std::string("cannot start a thread: ") + reason(e.code().value());
    }
    (void)reader.wait();
    drop_output(changes);
    drop_output(o);
    complain(a.out.c_str(), why.c_str());
    return 1;
}

int convert_list(const Args &a, Output &o, Output &changes, EarlierReader &reader) {
    if (a.out == "-" && OutClosed) {
        complain("-", reason(EBADF));
        return 1;
    }
    if (a.list == "-" && InClosed) {
        complain("standard input", reason(EBADF));
        return 1;
    }
    List list;
    if (!open_list(a, list))
        return 1;
    if (!open_output(a.out.c_str(), writes_stream(a.form), form_name(a.form), list.f, o))
        return 1;
    std::string db;
    if (needs_scratch(a.form) && !open_scratch(o, db)) {
        drop_output(o);
        return 1;
    }
    FormRun form_run;
    form_run.now = static_cast<std::int64_t>(std::time(nullptr));
    if (has_deck(a.form))
        form_run.deck = !a.deck.empty() ? a.deck : deck_for_list(a.list, folder_of(a.list));
    const int early = a.form == Form::apkg ? take_earlier(a, o, form_run, reader) : 0;
    // The reader lets go of its files before they are removed.
    if (early != 0 || !open_changes(a, list, o, changes, form_run)) {
        (void)reader.wait();
        drop_output(changes);
        drop_output(o);
        return early != 0 ? early : 1;
    }
    std::unique_ptr<FormWriter> w = writer_for(a.form, form_run);
    if (!w->begin(o, list.size)) {
        (void)reader.wait();
        drop_output(changes);
        return give_up(o, w, a.out, w->error());
    }
    Totals t;
    convert(list, w, o, changes, t);
    const bool finished = t.read_err == 0 && t.wrote && w->finish();
    (void)reader.wait();
    // A stop cuts the form's finishing short: that is the stop, not a
    // failure to tell of.
    end_if_stop_asked(w, o, changes);
    say_earlier(a, reader.wait());
    if (!finished) {
        drop_output(changes);
        return t.read_err != 0 ? give_up(o, w, a.list, reason(t.read_err))
                               : give_up(o, w, a.out, w->error());
    }
    // The changes first: a full package placed without them would leave
    // its changes out of the next run's.
    if (a.changes && !close_output(changes)) {
        drop_output(o);
        return 1;
    }
    if (!close_output(o))
        return 1;
    if (a.device)
        complain(a.out.c_str(), "is a device: the words went to it, and no file was made");
    for (const std::string &line : w->news())
        complain(a.out.c_str(), line.c_str());
    summary(a, t);
    if (t.left > 0) {
        complain(a.list.c_str(), ("ends inside a record: the last " + std::to_string(t.left) +
                                  (t.left == 1 ? " byte is" : " bytes are") + " part of no row")
                                     .c_str());
        return 1;
    }
    return 0;
}

bool say_out(const std::string &text) {
    if (OutClosed) {
        complain("standard output", reason(EBADF));
        return false;
    }
    // Standard output that is the word list gets nothing, and that is no
    // success.
    if (!OutFree) {
        complain("standard output", "is the word list: nothing is written there");
        return false;
    }
    (void)std::fputs(text.c_str(), stdout);
    return shut_file(stdout, false) == 0;
}

// The default list is looked for by name; false, said, when more than one
// name would do. Nothing is said until it is known where standard error
// leads: where it is the list, that would go into it.
bool find_list(Args &a) {
    if (!a.list.empty())
        return true;
    say_on_stderr(false);
    const char *found = find_name(IN_NAME, false);
    a.list = found != nullptr ? found : IN_NAME;
    return found != nullptr;
}

// Nothing is written through standard output or error to the list.
void keep_off_list(const Args &a) {
    const bool named = a.list != "-";
    say_on_stderr(!named || !same_file(stderr, a.list.c_str()));
    OutFree = !named || !same_file(stdout, a.list.c_str());
}

int sheet_main(int argc, char **argv) {
    say_as(PROG);
    const unsigned closed = open_std_streams();
    OutClosed = (closed & 2u) != 0;
    InClosed = (closed & 1u) != 0;
    Args a;
    const Ask ask = parse(argc, argv, a);
    const bool found_one = find_list(a);
    keep_off_list(a);
    switch (ask) {
    case Ask::help:
        return say_out(std::string(USAGE) + HELP) ? 0 : 1;
    case Ask::version:
        return say_out(std::string("vocout-sheet ") + VOCOUT_VERSION + "\n") ? 0 : 1;
    case Ask::usage:
        if (stderr_free())
            (void)std::fprintf(stderr, "%s: %s\n%sTry 'vocout-sheet --help' for more.\n", PROG,
                               a.usage.c_str(), USAGE);
        return 2;
    case Ask::run:
        break;
    }
    if (!found_one) {
        // Said now, once.
        (void)find_name(IN_NAME, false);
        return 1;
    }
    catch_output_signals();
    return run(a);
}

} // namespace

#ifdef _WIN32
// The arguments as Windows has them, in UTF-16, so that any file name
// arrives; the program itself works in UTF-8.
int wmain(int argc, wchar_t **wargv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string s(n > 0 ? static_cast<std::size_t>(n) : 1, '\0');
        if (n > 0)
            WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, s.data(), n, nullptr, nullptr);
        s.resize(std::strlen(s.c_str()));
        args.push_back(s);
    }
    std::vector<char *> argv(args.size() + 1, nullptr);
    std::transform(args.begin(), args.end(), argv.begin(), [](std::string &s) { return s.data(); });
    return sheet_main(argc, argv.data());
}
#else
int main(int argc, char **argv) { return sheet_main(argc, argv); }
#endif
