// What vocout-sheet's command line asks for.
#ifndef VOCOUT_SHEET_ARGS_H
#define VOCOUT_SHEET_ARGS_H

#include <string>

#include "forms.h"

// What the command line asked for, said only once it is known that
// standard output and standard error do not lead to the word list.
enum class Ask { run, help, version, usage };

struct Args {
    std::string usage; // what was wrong with the command line
    Form form = Form::xlsx;
    bool form_given = false;
    std::string list; // empty: the default list, looked for
    std::string out;
    std::string deck;     // --deck's name, trimmed; empty: named after the list
    std::string since;    // --since's package; empty: the one -o names, if any
    bool changes = false; // --changes: the new and changed notes in a package too
    bool device = false;  // Windows: -o names a device, written directly
};

// The changes package's name for the package `out`: NAME-changes.apkg.
std::string changes_name(const std::string &out);

Ask parse(int argc, char **argv, Args &a);

extern const char *const USAGE;
extern const char *const HELP;

#endif
