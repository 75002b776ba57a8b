// What differs between POSIX systems and Windows: the few questions about
// files that the C library cannot answer, and showing the result.
#ifndef VOCOUT_PLATFORM_H
#define VOCOUT_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Gives each of standard input, output and error that is closed the null
// device, so that no file opened later takes its number: what is said on
// standard error would otherwise land in that file. Returns the streams
// that were closed, bit N for descriptor N, for a program whose product
// goes to standard output and must not call a closed one a success.
unsigned open_std_streams();

// The name under which the file `name` is found in the current directory.
// Where names differ by case, a name that is not there exactly is looked
// for with its ASCII letters folded: a list copied from a DOS disk is
// called GLOSSA.DAT. With `regular`, only a regular file (after links)
// counts as found that way. Returns `name` when nothing else is found, and
// null, with the names said on standard error, when several are found or
// the directory cannot be read. The name stays valid for the whole run.
const char *find_name(const char *name, bool regular);

// True when `f` is open on a directory, which holds no records.
bool is_directory(std::FILE *f);

// True when `name` exists and is the very file open on `f` (through a hard
// or symbolic link, or the same name).
bool same_file(std::FILE *f, const char *name);

// True when both streams are open on one file.
bool same_file(std::FILE *a, std::FILE *b);

// True when both names exist and are one file. Unlike the check above it
// needs no open stream, so it also holds when a file could not be opened.
bool same_file(const char *a, const char *b);

// Opens the output `name` for writing, created when missing but not yet
// emptied, and holds a regular file against any other run that would
// write to it until it is closed. Null when it cannot be opened; `busy`
// then says whether another run holds it.
std::FILE *open_output(const char *name, bool &busy);

// Empties the output that open_output opened; a FIFO or a device has
// nothing to empty.
bool empty_output(std::FILE *f);

// The end of a written stream, where the last failures show: flushes it,
// looks for a failure of any earlier write, puts it on the disk with
// `sync` (a file that is to replace another), and closes it unless it is
// standard output. Some file systems (NFS, some quotas) report a failed
// write only at the close, and some C libraries (Windows' msvcrt among
// them) let fclose succeed when its last flush failed, so each step is
// checked on its own. Returns 0, or why it failed (EIO where the system
// gave no reason).
int shut_file(std::FILE *f, bool sync);

// Cuts the file open on `f` back to its first `size` bytes.
bool cut_file(std::FILE *f, std::uint64_t size);

// Moves the stream `f` to byte `at` of its file, clearing its error; false
// where it cannot seek (a pipe, a device).
bool seek_file(std::FILE *f, std::uint64_t at);

// The length of the regular file open on `f`. False for anything else (a
// pipe, a device, a stream in memory), whose length says nothing.
bool file_size(std::FILE *f, std::uint64_t &size);

// Writes `len` bytes to the unbuffered stream `f` and returns how many
// were written: all of them, or fewer when a write failed or a signal
// asked the run to stop while a write was waiting.
std::size_t write_out(std::FILE *f, const char *buf, std::size_t len);

// Starts putting the `len` bytes just written at `at` in the file under
// `f` on the disk, without waiting for them, where the system can: the
// sync that makes a whole file of it then waits only for the last ones,
// rather than for all of them after the work is done.
void start_writeback(std::FILE *f, std::uint64_t at, std::uint64_t len);

// From here on a signal that would end the program only asks the
// conversion to stop, so that it can stop between two blocks with whole
// lines; a signal that the caller ignores stays ignored. A reader of the
// output that goes away makes a write fail instead of ending the program.
void catch_signals();

// The signal that asked the conversion to stop, or 0.
int stop_signal();

// Ends the program by the signal that asked the conversion to stop, as that
// signal would have ended it; returns when there was none. From then on
// such a signal ends the program at once again.
void end_if_stopped();

#endif
