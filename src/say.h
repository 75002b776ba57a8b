// The programs' messages on standard error, "PROG: NAME: WHY", said from
// any layer: the one place that knows the program's name and whether
// standard error may be written at all.
#ifndef VOCOUT_SAY_H
#define VOCOUT_SAY_H

#include <cstdio>

// The name the messages begin with.
void say_as(const char *prog);

// Whether standard error may be written: not when it leads to one of the
// run's files, where a message would become part of it.
void say_on_stderr(bool free);
bool stderr_free();

// Says "PROG: NAME: WHY" on standard error, unless it is not free.
void complain(const char *name, const char *why);

// The same with the system's words for `err`; an `err` of 0 (a failure
// that set none, as some C libraries leave a failed write) is said as an
// input/output error rather than as a success.
void complain_errno(const char *name, int err);

// The system's words for `err`, with that same fallback.
const char *reason(int err);

// Writes the UTF-8 text `text` to `f`: on a Windows console as UTF-16, so
// that a name outside the console's code page shows as it is.
void put_text(std::FILE *f, const char *text);

#endif
