// Where vocout-sheet's words go, so that a file is either whole or not
// touched: the words are written to a temporary file beside the target,
// created for this run alone, and it takes the target's place only once
// it is whole and on the disk. A target that is no regular file (standard
// output, a FIFO, a device) is written directly, since nothing can take
// its place.
#ifndef VOCOUT_OUTPUT_H
#define VOCOUT_OUTPUT_H

#include <cstdio>
#include <string>
#include <vector>

// Opens a file by its name in UTF-8, which Windows' fopen does not take.
std::FILE *open_file(const char *name, const char *mode);

// A file of the run's own beside the target, for a form that builds its
// file from others (the flashcard package's databases), named so that a
// library opens it; only the run can read it, and it is removed however
// the run ends.
struct Scratch {
    std::string path; // in UTF-8
    int fd = -1;      // POSIX: held to the end
    int slot = -1;    // where the signal handler finds its name
};

struct Output {
    std::string name;       // as the user gave it; "-" is standard output
    std::string path;       // the file the words are written to, in UTF-8
    std::FILE *f = nullptr; // open on `path` for a form that writes a stream
    bool temp = false;      // `path` is a temporary file, removed unless put in place
    bool copy = false;      // and its bytes go to the target at the end, not its name
    int fd = -1;            // POSIX: the temporary file, held (and locked) to the end
    bool unnamed = false;   // POSIX: it has no name until it is whole
    std::string final;      // the file that `path` takes the place of
    // `path` as the xlsx writer can open it: on Windows it takes names in
    // the system's code page, so there the temporary file's name is ASCII
    // and its directory is given by its short name where it needs one.
    std::string writer_path;
    // The directory for the xlsx writer's own temporary files, named so
    // that it can open them there too (empty: the system's own).
    std::string writer_dir;
    std::string form; // the form's name, as said
    std::vector<Scratch> scratches;
    int temp_slot = -1; // where the signal handler finds a named temporary file
};

// Gets the output `name` ready. With `stream` the words are written to
// `o.f`; without, the writer opens `o.writer_path` itself, which is then always a
// temporary regular file (an xlsx file is a zip, written out of order).
// `list` is the word list, which is never written; `form` names the form in
// what is said. False, with the reason said on standard error, when it
// cannot be.
bool open_output(const char *name, bool stream, const char *form, std::FILE *list, Output &o);

// The full path of the folder that holds the file `name` ("-": the
// current directory), in UTF-8; empty where it cannot be found.
std::string folder_of(const std::string &name);

// Makes a scratch file beside the target, kept in `o.scratches`, its name
// in `path`. False, with the reason said, when it cannot be.
bool open_scratch(Output &o, std::string &path);

// Takes the name of the scratch file at `path` away, once a library has it
// open, where the system allows (POSIX): then not even a run killed by
// SIGKILL leaves it. False where it keeps its name (Windows, which removes
// no file that is open), to be removed at the end as before.
bool unname_scratch(Output &o, const std::string &path);

// Flushes and closes what was written and puts it in place. False, with
// the reason said, when any of it failed; the target is then as it was
// before (unless it is written directly).
bool close_output(Output &o);

// Gives up what was written: the temporary file is removed.
void drop_output(Output &o);

// From here on a signal that ends the program removes the temporary file
// first, and a write past the file-size limit fails rather than ending it.
void catch_output_signals();

// Whether a stop has been asked for and waits (Ctrl-C in a Windows
// console), for a caller to let go of the files it has open first.
bool stop_asked();

// Where a stop is only asked for (Ctrl-C in a Windows console), removes the
// temporary file and ends the program as the stop would have, if one was.
void stop_if_asked(Output &o);

#endif
