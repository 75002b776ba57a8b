// vocout-sheet's command line: its options, the forms that the extension
// of the output's name names, and its help.
#include "sheet_args.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "anki_text.h"
#include "ascii.h"
#include "paths.h"

namespace {

#ifdef _WIN32
// Turns the command line into a filled Args and one Ask verdict. parse() walks the arguments once
// and stores what they say, then checks the combinations after the walk, because options may come
// in any order and the form may depend on the output's name. Those checks lean on small tests of
// the name, several of which do work on Windows alone. The first thing wrong ends the parse, its
// text left in a.usage for the caller.
constexpr bool WINDOWS = true; // where /? asks for the help
#else
constexpr bool WINDOWS = false;
#endif

constexpr const char *USAGE_TEXT =
    "usage: vocout-sheet [-f xlsx|csv|cards|apkg] [-o FILE] [--deck NAME]\n"
    "                    [--since FILE.apkg] [--changes] [--] [LIST]\n";

constexpr const char *HELP_TEXT =
    "Writes the words of a word list (LIST, by default glossa.dat or GLOSSA.DAT\n"
    "in the current directory; - is standard input) in a form that\n"
    "spreadsheets and flashcard programs read as they are:\n"
    "\n"
    "  xlsx   vocout-sheet.xlsx: a workbook, a header row and every text a\n"
    "         text cell, a sheet for each million records (the default)\n"
    "  csv    vocout-sheet.csv: UTF-8 with a byte-order mark, a header row,\n"
    "         every field quoted, CR LF\n"
    "  apkg   vocout-cards.apkg: a flashcard package that Anki and Mnemosyne\n"
    "         import as it is: a note a record (word, reading, meaning, tag),\n"
    "         a card for the word and one for the meaning, in one deck\n"
    "  cards  vocout-cards.txt: tab-separated UTF-8 with HTML, one note a line:\n"
    "         word, reading, meaning, the tag as tags, the note's id\n"
    "\n"
    "  -f FORM      the form; without it, the one -o's extension names, else xlsx\n"
    "  -o FILE      where to write it (- is standard output: xlsx and apkg are\n"
    "               made in the current directory first, and not for a terminal);\n"
    "               by default the form's name in the current directory\n"
    "  --deck NAME  the flashcard deck (\"::\" makes a deck inside a deck); by\n"
    "               default named after the list, or its folder for glossa.dat;\n"
    "               Default is the collection's own Default deck\n"
    "  --since FILE the package an earlier conversion wrote, by default the one\n"
    "               -o names: notes whose texts did not change keep its times, so\n"
    "               that a flashcard program updates only those that did\n"
    "  --changes    the new and changed notes alone in NAME-changes.apkg too\n"
    "               (for Mnemosyne, whose import resets the cards it is given)\n"
    "  --help       show this and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "The extension of -o's name, where it has one of these, must name the form:\n"
    ".xlsx xlsx, .csv csv, .txt and .tsv cards, .apkg apkg; .xls, .xlsm, .ods\n"
    "and .colpkg are not written, nor collection.apkg or backup-*.apkg (names\n"
    "that Anki takes for a whole collection to restore).\n"
    "\n"
    "Texts are decoded from Shift JIS (Windows code page 932) as browsers\n"
    "decode it. The file is written under a temporary name and takes its\n"
    "place only when whole. Exit status: 0 when every byte of the list\n"
    "became part of a row, 1 on a failure or a list that ends inside a\n"
    "record, 2 for a usage error.\n";

} // namespace

// A const at namespace scope is private to its source file unless an earlier declaration says
// extern. The ones in sheet_args.h do that, so these two must stay outside the unnamed namespaces
// and after that include.
const char *const USAGE = USAGE_TEXT;
const char *const HELP = HELP_TEXT;

namespace {

// The extensions that name a form, and those of files vocout-sheet does
// not write (a spreadsheet or flashcard program would refuse the bytes, or
// "repair" them); a name with none of them takes the form asked for.
struct Extension {
    // Lower case and with its dot: ends_with() lowers the name's letters, not these, so an entry
    // with a capital would match nothing.
    const char *ext;
    // Read only where `written` is true: parse() refuses the other entries before it looks at
    // their form.
    Form form;
    bool written;
};
// The order of the entries does not matter, since none is the tail of another: "a.xlsx" ends with
// ".xlsx" but not with ".xls".
constexpr Extension EXTENSIONS[] = {
    {".xlsx", Form::xlsx, true}, {".csv", Form::csv, true},   {".txt", Form::cards, true},
    {".tsv", Form::cards, true}, {".xls", Form::xlsx, false}, {".xlsm", Form::xlsx, false},
    {".ods", Form::xlsx, false}, {".apkg", Form::apkg, true}, {".colpkg", Form::apkg, false},
};

// Compares without regard to ASCII case, provided `tail` is lower case. A name that is nothing but
// the tail matches too.
bool ends_with(const std::string &s, const char *tail) {
    const std::size_t n = std::strlen(tail);
    // Without this the unsigned subtraction below would wrap around for a name shorter than the
    // tail.
    if (s.size() < n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        // For "OUT.CSV" and ".csv", n is 4 and the comparison starts at index 7 - 4 = 3, the dot.
        if (ascii_lower(s[s.size() - n + i]) != tail[i])
            return false;
    }
    return true;
}

// Anki takes a package of these names for a whole collection to restore,
// and offers to replace the user's own with it.
bool restores_collection(const std::string &path) {
    const std::string name = ascii_lower(base_name(path));
    // rfind with position 0 can match only at the start, so it is a prefix test: "Backup-1.APKG"
    // is caught, "my-backup-1.apkg" is not.
    return name == "collection.apkg" || (name.rfind("backup-", 0) == 0 && ends_with(name, ".apkg"));
}

// A name as Windows stores it: trailing dots and spaces are dropped from
// its last part, so the checks see what the file will be called.
std::string as_stored(const std::string &path) {
    if (!WINDOWS)
        return path;
    std::string s = path;
    // "out.apkg. " becomes "out.apkg". The names "." and ".." are directories and stay whole;
    // "..." loses one dot and stops at "..".
    while (!s.empty() && (s.back() == '.' || s.back() == ' ') && s != "." && s != "..")
        s.pop_back();
    return s;
}

// Whether the last part of `path` names an NTFS stream ("name:stream"),
// past a drive's letter.
bool names_stream(const std::string &path) {
    if (!WINDOWS)
        return false;
    std::string name = base_name(path);
    // The name equals the path only when no directory was cut off, so "c:out.csv" loses its drive
    // and has no colon left, while "c:out.csv:x" still has one.
    if (name.size() >= 2 && name[1] == ':' && name == path)
        name = name.substr(2);
    return name.find(':') != std::string::npos;
}

// Whether the last part of `path` is one of Windows' device names, which
// no file can have: CON, PRN, AUX, NUL, COM1-9, LPT1-9 (and their
// superscript digits), CONIN$, CONOUT$, in any case, with any extension.
bool names_device(const std::string &path) {
    if (!WINDOWS)
        return false;
    std::string stem = ascii_lower(base_name(as_stored(path)));
    // The cut is at the first dot, not the last, so "NUL.tar.gz" is judged as "nul".
    const std::size_t dot = stem.find('.');
    if (dot != std::string::npos)
        stem.resize(dot);
    // as_stored() dropped the spaces at the end of the whole name; the cut can bare others, as in
    // "con .txt".
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul" || stem == "conin$" ||
        stem == "conout$")
        return true;
    // Past this test the stem has at least three characters, which substr(3) needs in order not to
    // throw.
    if (stem.rfind("com", 0) != 0 && stem.rfind("lpt", 0) != 0)
        return false;
    const std::string digit = stem.substr(3);
    // "com1" leaves "1" and is a device; "com", "com0" and "com10" are not. The two-byte strings
    // are the superscript digits in UTF-8.
    return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xc2\xb9" ||
           digit == "\xc2\xb2" || digit == "\xc2\xb3";
}

// Gives a pointer into the static table, valid for the whole run, or null when the name has none
// of its extensions.
const Extension *extension_of(const std::string &name) {
    const Extension *e =
        std::find_if(std::begin(EXTENSIONS), std::end(EXTENSIONS),
                     [&name](const Extension &x) { return ends_with(name, x.ext); });
    return e == std::end(EXTENSIONS) ? nullptr : e;
}

// Returns the verdict so that a caller can record the message and leave parse() in one statement.
Ask usage_error(Args &a, const std::string &what) {
    a.usage = what;
    return Ask::usage;
}

} // namespace

// The 5 is the length of ".apkg". Both "deck.APKG" and "deck" give "deck-changes.apkg".
std::string changes_name(const std::string &out) {
    const std::string name = as_stored(out);
    const std::string stem = ends_with(name, ".apkg") ? name.substr(0, name.size() - 5) : name;
    return stem + "-changes.apkg";
}

// Expects a fresh Args, whose defaults stand for what was not given; after any verdict but run it
// may be half filled. Arguments are judged from left to right, so --help before an unknown option
// gives the help, and after it the usage error.
Ask parse(int argc, char **argv, Args &a) {
    bool deck_named = false;
    bool list_given = false;
    // Kept apart from a.out, which is filled with a default name further down.
    bool out_given = false;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Only the first "--" is taken here. After it each argument counts as a list, so a list
        // whose name begins with "-" can be given.
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "--help" || (WINDOWS && arg == "/?"))) {
            return Ask::help;
        } else if (options && arg == "--version") {
            return Ask::version;
        } else if (options && (arg == "--deck" || arg.rfind("--deck=", 0) == 0)) {
            std::string value;
            // The argument is either "--deck" itself, six characters, or begins with "--deck=". A
            // bare "--deck=" gives an empty value, refused below.
            if (arg.size() > 6) {
                value = arg.substr(7);
            } else if (i + 1 < argc) {
                // The next argument is the value whatever it looks like, a leading "-" included,
                // and the increment keeps it from being read again.
                value = argv[++i];
            } else {
                return usage_error(a, "option --deck needs a value");
            }
            a.deck = deck_given(value);
            if (a.deck.empty())
                return usage_error(a, "--deck needs a name");
            deck_named = true;
        } else if (options && (arg == "--since" || arg.rfind("--since=", 0) == 0)) {
            if (arg.size() > 7) {
                a.since = arg.substr(8);
            } else if (i + 1 < argc) {
                a.since = argv[++i];
            } else {
                return usage_error(a, "option --since needs a value");
            }
            // An empty a.since means that the option was not given, so an empty value cannot be
            // let through.
            if (a.since.empty())
                return usage_error(a, "--since needs a file name");
        } else if (options && arg == "--changes") {
            a.changes = true;
        } else if (options && arg.size() >= 2 && arg[0] == '-' &&
                   (arg[1] == 'f' || arg[1] == 'o')) {
            const bool is_form = arg[1] == 'f';
            std::string value;
            // Takes both "-fcsv" and "-f csv".
            if (arg.size() > 2) {
                value = arg.substr(2);
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                return usage_error(a, "option " + arg + " needs a value");
            }
            if (is_form) {
                if (!form_named(value, a.form))
                    return usage_error(a,
                                       "-f " + value + ": the forms are xlsx, csv, cards and apkg");
                // Form::xlsx is also the default, so a.form alone cannot tell whether it was asked
                // for.
                a.form_given = true;
            } else {
                if (value.empty())
                    return usage_error(a, "-o needs a file name");
                a.out = value;
                out_given = true;
            }
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is too short for this branch and becomes the list: standard input.
            return usage_error(a, "unknown option " + arg);
        } else if (list_given) {
            return usage_error(a, "one word list at a time (" + a.list + ", " + arg + ")");
        } else {
            a.list = arg;
            list_given = true;
        }
    }
    if (out_given && names_stream(a.out))
        return usage_error(a, "-o " + a.out +
                                  ": names a stream of a file (\":\" in its name); give a file");
    // The checks use the stored name; a.out and the messages keep what was typed.
    const std::string stored = as_stored(a.out);
    const Extension *ext = out_given ? extension_of(stored) : nullptr;
    // Has to come before the form comparison, as the form in such an entry says nothing.
    if (ext != nullptr && !ext->written)
        return usage_error(a, "-o " + a.out + ": vocout-sheet writes no " + ext->ext +
                                  " files (.xlsx, .csv, .txt, .tsv or .apkg)");
    if (out_given && restores_collection(stored))
        return usage_error(a, "-o " + a.out +
                                  ": Anki takes a package of that name for a whole collection "
                                  "to restore; give it another name");
    if (ext != nullptr && a.form_given && ext->form != a.form)
        return usage_error(a, "-o " + a.out + ": a " + ext->ext + " file is for the " +
                                  form_name(ext->form) + " form, not " + form_name(a.form));
    // From here on the form is settled, "-o words.tsv" giving cards; the default name and the
    // checks below depend on that.
    if (ext != nullptr)
        a.form = ext->form;
    if (!out_given)
        a.out = default_file(a.form);
    a.device = out_given && names_device(a.out);
    if (a.device && !writes_stream(a.form))
        return usage_error(a, "-o " + a.out + ": a device, not a file: the " + form_name(a.form) +
                                  " form is a file");
    // With both options given, the message names --since.
    if ((!a.since.empty() || a.changes) && a.form != Form::apkg)
        return usage_error(a, std::string(!a.since.empty() ? "--since" : "--changes") +
                                  " is for the apkg form, not " + form_name(a.form));
    if (a.changes && a.out == "-")
        return usage_error(a, "--changes writes a second file named after -o's: give -o a file");
    // The name given with -o passed this test above, but the derived one can fail: "-f apkg -o
    // backup-1" has no extension and passes, yet yields "backup-1-changes.apkg".
    if (a.changes && restores_collection(changes_name(a.out)))
        return usage_error(a, "--changes: Anki takes a package named " +
                                  base_name(changes_name(a.out)) +
                                  " for a whole collection to restore; give -o another name");
    if (deck_named && !has_deck(a.form))
        return usage_error(a, std::string("--deck is for the flashcard forms (cards, apkg), not ") +
                                  form_name(a.form));
    return Ask::run;
}
