// The reason a file call of SQLite's failed, as the system gave it. SQLite
// keeps the errno of the call that failed for itself and reports the one
// that is current when it is asked, which by then is often another's: a
// file-size limit came out as "disk I/O error", too few descriptors as "No
// such file or directory".
#ifndef VOCOUT_SQLITE_CALLS_H
#define VOCOUT_SQLITE_CALLS_H

// Has SQLite's files opened, read, written and cut through calls that keep
// the errno of each failure (once for the process; SQLite's own POSIX
// layer, where there is one).
void watch_sqlite_calls();

// The errno of the last of those calls that failed, since the last time
// it was asked; 0 for none.
int sqlite_call_failure();

#endif
