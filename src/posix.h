// What the parts of the POSIX layer share: the conversion's files and
// signals (platform_posix.cpp), the listing, the terminal and its pause
// (show_posix.cpp), and vocout-sheet's outputs (output_posix.cpp).
#ifndef VOCOUT_POSIX_H
#define VOCOUT_POSIX_H

#include <csignal>
#include <cstddef>

// Waits until `fd` is ready for `events`, also when it was left
// non-blocking by whoever holds the other end.
bool wait_ready(int fd, short events);

// Writes all `len` bytes, waiting where the descriptor is non-blocking.
bool write_all(int fd, const char *buf, std::size_t len);

// Raises `sig` with its default action, also from inside the signal's
// own handler, where it is blocked: for a signal that ends the program,
// the end; for a stop, the stop, after which it returns. `mine`, when
// given, gets the action that was there, to be put back.
void raise_by_default(int sig, struct sigaction *mine);

// Installs `act` for `sig` unless the caller set the signal to be
// ignored; `old` gets what was there, to be put back.
void catch_unless_ignored(int sig, const struct sigaction &act, struct sigaction *old);

// Installs `act`, with every signal blocked while it is done, for each
// signal whose default action ends the program and that can be caught
// (the real-time ones and SIGPIPE too), unless it is ignored.
void catch_end_signals(const struct sigaction &act);

// A SIGXFSZ that the system sent for a write past the file-size limit
// (`ulimit -f`), or that the program raised: the write fails with EFBIG as
// well, and that is dealt with as any failed write. One sent by another
// process asks the run to stop, as SIGTERM does.
bool own_file_size_signal(int sig, const siginfo_t *info);

// Gives what a signal that ends the program must do before the end, from
// its handler (the pause puts the terminal back); null for nothing.
void before_end(void (*cleanup)());

#endif
