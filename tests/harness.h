// Runs the vocout program as a process in a scratch directory.
#ifndef VOCOUT_TEST_HARNESS_H
#define VOCOUT_TEST_HARNESS_H

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDir {
  public:
    ScratchDir();
    // Under `parent` instead (a small file system, say).
    explicit ScratchDir(const std::string &parent);
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

void write_file(const std::string &path, const std::string &bytes);
// Gives the file to the user that RunOptions::as_nobody runs as (when the
// tests run as root; otherwise it is the user's own already), with `mode`.
void own_by_user(const std::string &path, unsigned mode);
// What is left to read on `f`.
std::string read_all(std::FILE *f);
// The file's bytes, or "<missing>" when it cannot be read.
std::string read_file(const std::string &path);

struct RunOptions {
    std::string exe;                      // the program to run, when not vocout_exe()
    std::vector<std::string> args;        // extra arguments, which vocout ignores
    std::string stdin_path = "/dev/null"; // empty: standard input closed
    std::string stdin_bytes;              // when set, fed through a pipe instead
    long fsize_limit = -1;                // RLIMIT_FSIZE, with SIGXFSZ ignored
    bool fsize_signal = false;            // and SIGXFSZ left to its default, as shells do
    long as_limit = -1;                   // RLIMIT_AS, in bytes, as `ulimit -v` sets it
    long nofile_limit = -1;               // RLIMIT_NOFILE, as `ulimit -n` sets it
    long read_fault_after = -1;           // reads of the word list fail past this byte (DOS)
    long dos_image_kb = -1; // DOS: drive C: is a FAT image of this size holding the case's files
    // DOS: batch lines run before the program (resident helpers from drive
    // D:, d:\\fault.com and d:\\held.com, SET commands).
    std::vector<std::string> dos_setup;
    std::vector<std::string> dos_after; // DOS: batch lines run after the program
    // DOS: DOSBox in a window of its own under Xvfb, where these keys
    // (xdotool's names) are really pressed once vocout.csv has grown.
    std::string dos_keys;
    long dos_cycles = -1;   // DOS: DOSBox's speed, or $VOCOUT_DOS_CYCLES, or as fast as it can
    bool as_nobody = false; // drop to an unprivileged user (when root)
    bool close_stdout = false;
    std::string stdout_path;    // standard output to this file (relative: in the case's
                                // directory), not a pipe
    bool stdout_append = false; // opened to append, as `>>` does
    std::string stderr_path;    // standard error likewise; the same path as standard
                                // output: one descriptor, as `&>>` makes
    bool stderr_append = false;
    bool close_stderr = false;
    long stdout_keep = -1;            // the reader of standard output leaves after this many bytes
    bool stdout_nonblock = false;     // standard output non-blocking, read only after a while
    std::vector<std::string> wrapper; // a command that runs the program (strace ...)
    std::vector<int> ignored_signals; // set to be ignored, as a caller may
    std::vector<std::string> env;     // NAME=VALUE set for the run (Wine passes them on)
    // Runs in the parent once the child has started (feeding a FIFO,
    // signalling it), with the child's process id.
    std::function<void(int)> while_running;
};

// Options made by setting a few fields, for a row of a table.
inline RunOptions with(const std::function<void(RunOptions &)> &set) {
    RunOptions o;
    set(o);
    return o;
}

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;      // exit status, or 128 + signal
    long image_free = -1; // DOS: bytes free on the disk image afterwards
    std::string before;   // DOS: what the batch lines wrote to d:\\before.txt
    std::string after;    // DOS: and to d:\\after.txt
};

// The program under test: $VOCOUT_EXE (relative to the directory the
// tests were started in), or the one this build made.
std::string vocout_exe();

// vocout-sheet: $VOCOUT_SHEET_EXE, or the one this build made.
std::string sheet_exe();

// True when the program under test is the Windows build, run through an
// emulator ($VOCOUT_TARGET=windows). Its messages then end in CR LF, and the
// listing and the prompt are the command interpreter's.
bool windows_target();

// True when the program under test is the DOS edition, run under DOSBox
// ($VOCOUT_TARGET=dos, $VOCOUT_EXE the .COM file). Its messages end in
// CR LF, the listing and the prompt are the command interpreter's, and a
// case that DOS cannot express (links, users, closed descriptors, system
// call faults) comes back as CANNOT_RUN.
bool dos_target();

// Text as the program's standard output carries it: on Windows and DOS
// every line feed of a message comes out as CR LF.
std::string console_text(const std::string &text);

// Checks standard output: the messages, then the listing, then the prompt.
void expect_stdout(const std::string &out, const std::string &messages, const std::string &listing);

// Exit status of a run that could not be made as asked, with the reason on
// standard error; the test skips rather than fails.
constexpr int CANNOT_RUN = 124;

RunResult run_vocout(const std::string &dir, const RunOptions &opt = {});

// Opens the FIFO at `path` for writing once a reader has it open, and
// returns the descriptor, blocking again; -1 when no reader came. It
// waits without blocking, so that a program that never opens the FIFO
// fails the test instead of hanging it.
int fifo_writer(const std::string &path);

// A file that a standard stream goes to: a relative name is in the case's
// directory.
std::string in_dir(const std::string &dir, const std::string &path);

// The result of a run that could not be made as asked, saying why.
RunResult cannot_run(const std::string &why);

#endif
