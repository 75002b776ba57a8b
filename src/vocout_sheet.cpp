// vocout-sheet: the words of a word list in the forms that spreadsheets and
// flashcard programs take without an import dialog: an .xlsx workbook, a
// quoted UTF-8 CSV file, or a tab-separated card deck.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "output.h"
#include "platform.h"
#include "record.h"
#include "sheet.h"
#include "vocout.h"
#include "xlsx.h"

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

#ifdef _WIN32
constexpr bool WINDOWS = true; // where /? asks for the help
#else
constexpr bool WINDOWS = false;
#endif

enum class Form { xlsx, csv, cards };

constexpr const char *USAGE = "usage: vocout-sheet [-f xlsx|csv|cards] [-o FILE] [--] [LIST]\n";

constexpr const char *HELP =
    "Writes the words of a word list (LIST, by default glossa.dat or GLOSSA.DAT\n"
    "in the current directory; - is standard input) in a form that\n"
    "spreadsheets and flashcard programs read as they are:\n"
    "\n"
    "  xlsx   vocout-sheet.xlsx: a workbook, a header row and every text a\n"
    "         text cell, a sheet for each million records (the default)\n"
    "  csv    vocout-sheet.csv: UTF-8 with a byte-order mark, a header row,\n"
    "         every field quoted, CR LF\n"
    "  cards  vocout-cards.txt: tab-separated UTF-8 with HTML, one card a line:\n"
    "         word, reading, meaning, tag\n"
    "\n"
    "  -f FORM    the form; without it, the one -o's extension names, else xlsx\n"
    "  -o FILE    where to write it (- is standard output, for csv and cards);\n"
    "             by default the form's name in the current directory\n"
    "  --help     show this and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "The extension of -o's name, where it has one of these, must name the form:\n"
    ".xlsx xlsx, .csv csv, .txt and .tsv cards; .xls, .xlsm, .ods, .apkg and\n"
    ".colpkg are not written.\n"
    "\n"
    "Texts are decoded from Shift JIS (Windows code page 932) as browsers\n"
    "decode it. The file is written under a temporary name and takes its\n"
    "place only when whole. Exit status: 0 when every byte of the list\n"
    "became part of a row, 1 on a failure or a list that ends inside a\n"
    "record, 2 for a usage error.\n";

// What the command line asked for, said only once it is known that
// standard output and standard error do not lead to the word list.
enum class Ask { run, help, version, usage };

struct Args {
    Ask ask = Ask::run;
    std::string usage; // what was wrong with the command line
    Form form = Form::xlsx;
    bool form_given = false;
    std::string list;
    std::string out;
};

// The extensions that name a form, and those of files vocout-sheet does
// not write (a spreadsheet or flashcard program would refuse the bytes, or
// "repair" them); a name with none of them takes the form asked for.
struct Extension {
    const char *ext;
    Form form;
    bool written;
};
constexpr Extension EXTENSIONS[] = {
    {".xlsx", Form::xlsx, true}, {".csv", Form::csv, true},     {".txt", Form::cards, true},
    {".tsv", Form::cards, true}, {".xls", Form::xlsx, false},   {".xlsm", Form::xlsx, false},
    {".ods", Form::xlsx, false}, {".apkg", Form::cards, false}, {".colpkg", Form::cards, false},
};

const char *form_name(Form f) {
    return f == Form::xlsx ? "xlsx" : f == Form::csv ? "csv" : "cards";
}

bool ends_with(const std::string &s, const char *tail) {
    const std::size_t n = std::strlen(tail);
    if (s.size() < n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = s[s.size() - n + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != tail[i])
            return false;
    }
    return true;
}

const Extension *extension_of(const std::string &name) {
    const Extension *e =
        std::find_if(std::begin(EXTENSIONS), std::end(EXTENSIONS),
                     [&name](const Extension &x) { return ends_with(name, x.ext); });
    return e == std::end(EXTENSIONS) ? nullptr : e;
}

bool form_named(const std::string &name, Form &form) {
    if (name == "xlsx")
        form = Form::xlsx;
    else if (name == "csv")
        form = Form::csv;
    else if (name == "cards")
        form = Form::cards;
    else
        return false;
    return true;
}

Ask usage_error(Args &a, const std::string &what) {
    a.usage = what;
    return Ask::usage;
}

Ask parse(int argc, char **argv, Args &a) {
    bool list_given = false;
    bool out_given = false;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "--help" || (WINDOWS && arg == "/?"))) {
            return Ask::help;
        } else if (options && arg == "--version") {
            return Ask::version;
        } else if (options && arg.size() >= 2 && arg[0] == '-' &&
                   (arg[1] == 'f' || arg[1] == 'o')) {
            const bool is_form = arg[1] == 'f';
            std::string value;
            if (arg.size() > 2) {
                value = arg.substr(2);
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                return usage_error(a, "option " + arg + " needs a value");
            }
            if (is_form) {
                if (!form_named(value, a.form))
                    return usage_error(a, "-f " + value + ": the forms are xlsx, csv and cards");
                a.form_given = true;
            } else {
                if (value.empty())
                    return usage_error(a, "-o needs a file name");
                a.out = value;
                out_given = true;
            }
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            return usage_error(a, "unknown option " + arg);
        } else if (list_given) {
            return usage_error(a, "one word list at a time (" + a.list + ", " + arg + ")");
        } else {
            a.list = arg;
            list_given = true;
        }
    }
    const Extension *ext = out_given ? extension_of(a.out) : nullptr;
    if (ext != nullptr && !ext->written)
        return usage_error(a, "-o " + a.out + ": vocout-sheet writes no " + ext->ext +
                                  " files (.xlsx, .csv, .txt or .tsv)");
    if (ext != nullptr && a.form_given && ext->form != a.form)
        return usage_error(a, "-o " + a.out + ": a " + ext->ext + " file is for the " +
                                  form_name(ext->form) + " form, not " + form_name(a.form));
    if (ext != nullptr)
        a.form = ext->form;
    if (!out_given)
        a.out = a.form == Form::xlsx  ? "vocout-sheet.xlsx"
                : a.form == Form::csv ? "vocout-sheet.csv"
                                      : "vocout-cards.txt";
    return Ask::run;
}

// Messages that would be added to the list as records are not said.
bool ErrFree = true; // standard error is not the word list
bool OutFree = true; // nor standard output
// Standard output was closed when the program started: words written
// there would be lost, so that is a failure, not a success.
bool OutClosed = false;

// The records whose texts held bytes that are no character, as many as a
// line can name.
constexpr std::size_t NAMED_RECORDS = 5;

struct Totals {
    std::uint64_t records = 0;
    std::size_t bad = 0; // bytes that became U+FFFD
    std::size_t breaks = 0;
    std::vector<std::uint64_t> bad_records;
    std::uint64_t bad_record_count = 0;
    std::size_t left = 0; // bytes after the last whole record
};

void count(Totals &t, const TextCounts &n, std::size_t bad_before) {
    if (n.bad_bytes == bad_before)
        return;
    ++t.bad_record_count;
    if (t.bad_records.size() < NAMED_RECORDS)
        t.bad_records.push_back(t.records + 1);
}

// The rows of csv and cards go out through a buffer of whole rows.
class Rows {
  public:
    explicit Rows(std::FILE *f) : f_(f), buf_(WRITE_BYTES + CARD_MAX) {}
    char *at() { return buf_.data() + used_; }
    bool wrote(const char *end) {
        used_ = static_cast<std::size_t>(end - buf_.data());
        return used_ < WRITE_BYTES || flush();
    }
    bool flush() {
        errno = 0;
        const bool ok = write_out(f_, buf_.data(), used_) == used_;
        used_ = 0;
        return ok;
    }

  private:
    std::FILE *f_;
    std::vector<char> buf_;
    std::size_t used_ = 0;
};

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
}

int run(const Args &a) {
    if (a.out == "-" && OutClosed) {
        complain("-", std::strerror(EBADF));
        return 1;
    }
    const bool from_stdin = a.list == "-";
    std::FILE *in = from_stdin ? stdin : open_file(a.list.c_str(), "rb");
    if (in == nullptr) {
        complain(a.list.c_str(), errno == EISDIR ? "is a directory" : std::strerror(errno));
        return 1;
    }
#ifdef _WIN32
    if (from_stdin)
        (void)_setmode(_fileno(stdin), _O_BINARY);
#endif
    if (!from_stdin && is_directory(in)) {
        complain(a.list.c_str(), "is a directory");
        return 1;
    }
    if (same_file(stderr, in)) {
        ErrFree = false;
        return 1;
    }
    // Whole blocks go straight from the file into the block and from the
    // rows' buffer to the output; a stream's own buffer would only split
    // them and copy them again.
    (void)std::setvbuf(in, nullptr, _IONBF, 0);
    std::uint64_t list_size = 0;
    const bool sized = !from_stdin && file_size(in, list_size);

    Output o;
    if (!open_output(a.out.c_str(), a.form != Form::xlsx, in, o))
        return 1;
    Xlsx book;
    if (a.form == Form::xlsx &&
        !book.open(o.writer_path, o.writer_dir, !sized || list_size > (std::uint64_t{1} << 30))) {
        complain(a.out.c_str(), book.error().c_str());
        drop_output(o);
        return 1;
    }
    if (o.f != nullptr)
        (void)std::setvbuf(o.f, nullptr, _IONBF, 0);
    Rows rows(o.f);
    bool wrote = true;
    if (a.form == Form::csv)
        wrote = rows.wrote(std::strcpy(rows.at(), SHEET_HEAD) + SHEET_HEAD_LEN);
    else if (a.form == Form::cards)
        wrote = rows.wrote(std::strcpy(rows.at(), CARDS_HEAD) + CARDS_HEAD_LEN);

    Totals t;
    std::vector<ImiDataRec> block(BLOCK_RECS);
    char *const blk = reinterpret_cast<char *>(block.data());
    bool more = true;
    while (more && wrote) {
        const std::size_t got = std::fread(blk, 1, BLOCK_RECS * REC_LEN, in);
        const std::size_t nrec = got / REC_LEN;
        more = got == BLOCK_RECS * REC_LEN;
        if (!more)
            t.left = got % REC_LEN;
        TextCounts n;
        n.bad_bytes = t.bad;
        n.breaks = t.breaks;
        for (std::size_t r = 0; r < nrec && wrote; ++r) {
            const std::size_t bad_before = n.bad_bytes;
            if (a.form == Form::xlsx)
                wrote = book.add(block[r], n);
            else if (a.form == Form::csv)
                wrote = rows.wrote(put_row(rows.at(), block[r], n));
            else
                wrote = rows.wrote(put_card(rows.at(), block[r], n));
            count(t, n, bad_before);
            ++t.records;
        }
        t.bad = n.bad_bytes;
        t.breaks = a.form == Form::xlsx ? n.breaks : 0;
        stop_if_asked(o);
    }
    const bool read_failed = std::ferror(in) != 0;
    const int read_errno = errno;
    if (!from_stdin)
        (void)std::fclose(in);
    if (read_failed) {
        complain(a.list.c_str(), std::strerror(read_errno != 0 ? read_errno : EIO));
        drop_output(o);
        return 1;
    }
    if (a.form == Form::xlsx) {
        if (!book.close()) {
            complain(a.out.c_str(), book.error().c_str());
            drop_output(o);
            return 1;
        }
    } else if (!wrote || !rows.flush()) {
        complain(a.out.c_str(), std::strerror(errno != 0 ? errno : EIO));
        drop_output(o);
        return 1;
    }
    if (!close_output(o))
        return 1;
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
        complain("standard output", std::strerror(EBADF));
        return false;
    }
    if (OutFree)
        (void)std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
}

int sheet_main(int argc, char **argv) {
    OutClosed = (open_std_streams() & 2u) != 0;
    Args a;
    const Ask ask = parse(argc, argv, a);
    const bool list_given = !a.list.empty();
    bool found_one = true;
    if (!list_given) {
        // Looked for quietly first: where standard error is the list, what
        // the search would say must not go into it.
        ErrFree = false;
        const char *found = find_name(IN_NAME, false);
        ErrFree = true;
        found_one = found != nullptr;
        a.list = found_one ? found : IN_NAME;
    }
    if (a.list != "-") {
        ErrFree = !same_file(stderr, a.list.c_str());
        OutFree = !same_file(stdout, a.list.c_str());
    }
    switch (ask) {
    case Ask::help:
        return say_out(std::string(USAGE) + HELP) ? 0 : 1;
    case Ask::version:
        return say_out(std::string("vocout-sheet ") + VOCOUT_VERSION + "\n") ? 0 : 1;
    case Ask::usage:
        if (ErrFree)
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

void complain(const char *name, const char *why) {
    if (ErrFree)
        put_text(stderr, (std::string(PROG) + ": " + name + ": " + why + "\n").c_str());
}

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
