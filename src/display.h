// What differs between POSIX systems and Windows: showing the result, and
// the few questions about files that the C library cannot answer.
#ifndef VOCOUT_DISPLAY_H
#define VOCOUT_DISPLAY_H

#include <cstdio>

// True when `f` is open on a directory, which holds no records.
bool is_directory(std::FILE *f);

// True when `name` exists and is the very file open on `f` (through a hard
// or symbolic link, or the same name).
bool same_file(std::FILE *f, const char *name);

// Copies the bytes of the file `name` to standard output unchanged.
void list_file(const char *name);

// Shows a prompt and waits for one key press.
void pause_key();

#endif
