// What differs between POSIX systems and Windows: the few questions about
// files that the C library cannot answer, and showing the result.
#ifndef VOCOUT_PLATFORM_H
#define VOCOUT_PLATFORM_H

#include <cstdint>
#include <cstdio>

// True when `f` is open on a directory, which holds no records.
bool is_directory(std::FILE *f);

// True when `name` exists and is the very file open on `f` (through a hard
// or symbolic link, or the same name).
bool same_file(std::FILE *f, const char *name);

// True when both names exist and are one file. Unlike the check above it
// needs no open stream, so it also holds when a file could not be opened.
bool same_file(const char *a, const char *b);

// Cuts the file open on `f` back to its first `size` bytes.
bool cut_file(std::FILE *f, std::uint64_t size);

// Copies the bytes of the file `name` to standard output unchanged. Only a
// regular file is listed: a device may never end.
void list_file(const char *name);

// Shows a prompt and waits for one key press.
void pause_key();

#endif
