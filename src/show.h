// vocout's listing of its output and its pause for a key, which
// vocout-sheet has none of: a command interpreter's built-ins where the
// system has one (show_win.cpp), a small layer of the program's own where
// it has none (show_posix.cpp).
#ifndef VOCOUT_SHOW_H
#define VOCOUT_SHOW_H

// Standard error leads to one of the run's files: what the listing and the
// pause would say there (a command interpreter's "File not found") must
// not land in it, so they get the null device instead.
void commands_without_stderr();

// Copies the bytes of the file `name` to standard output unchanged. Only a
// regular file is listed: a device may never end. Where there is a command
// interpreter its `command` does it; elsewhere this layer does the same.
void list_file(const char *name, const char *command);

// Shows a prompt and waits for one key press: by the interpreter's
// `command` where there is one.
void pause_key(const char *command);

#endif
