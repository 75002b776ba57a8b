// Faults from outside: failed reads, writes and closes injected into the
// running program, standard output closed or failing, and a word list past
// 4 GiB.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "checks.h"
#include "harness.h"
#include "records.h"

namespace {

// Several blocks of records, so that there are several reads and writes
// to fail.
const WordList &fault_list() {
    static const WordList l = numbered_list(3 * WRITE_RECS + 10);
    return l;
}

bool have_strace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// strace around the run, failing `call` on `path` with `err` at `when`.
// seccomp keeps the other calls from stopping: traced, Wine's start-up
// takes seconds.
std::vector<std::string> failing(const std::string &call, const std::string &err,
                                 const std::string &when, const std::string &path) {
    // The emulator reads and writes files at an offset.
    const std::string calls = !windows_target() ? call
                              : call == "read"  ? "read,pread64"
                              : call == "write" ? "write,pwrite64"
                                                : call;
    return {"strace",
            "-f",
            "--seccomp-bpf",
            "-qq",
            "-o",
            "/dev/null",
            "-e",
            "trace=" + calls,
            "-e",
            "inject=" + calls + ":error=" + err + ":when=" + when,
            "-P",
            path};
}

struct FaultCase {
    const char *name;
    const char *syscall;
    const char *file; // the file whose calls fail
    const char *when; // strace's when=: "N" once, "N+" from N on
    bool must_hit;    // this call certainly happens, so the run must fail
    // A read that fails once, and is read again record by record: no line
    // may be lost (Windows and DOS fail the whole block that meets a bad
    // spot, so the block is read again), and the failure is still told of.
    bool keeps_all = false;
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

const FaultCase fault_cases[] = {
    {"read_1", "read", "glossa.dat", "1", true},
    {"read_2", "read", "glossa.dat", "2", true, true},
    {"read_3", "read", "glossa.dat", "3", true, true},
    {"read_5", "read", "glossa.dat", "5", false},
    {"read_2_on", "read", "glossa.dat", "2+", true},
    {"read_40", "read", "glossa.dat", "40", false},
    {"write_1", "write", "vocout.csv", "1", true},
    {"write_2", "write", "vocout.csv", "2", true},
    {"write_4", "write", "vocout.csv", "4", false},
    {"write_1_on", "write", "vocout.csv", "1+", true},
    {"write_3_on", "write", "vocout.csv", "3+", true},
    {"close_output", "close", "vocout.csv", "1", true},
};

class InjectedFault : public testing::TestWithParam<FaultCase> {};

TEST_P(InjectedFault, ReportedAndNothingLost) {
    if (!have_strace())
        GTEST_SKIP() << "strace is not installed";
    const FaultCase &c = GetParam();
    const std::string call = c.syscall;
    if (windows_target() && call == "close")
        GTEST_SKIP() << "the emulator closes files in a process of its own";
    const std::string &in = fault_list().in;
    const std::string &want = fault_list().csv;
    ScratchDir dir;
    write_file(dir / "glossa.dat", in);
    RunOptions opt;
    opt.wrapper = failing(call, "EIO", c.when, dir / c.file);
    const RunResult r = run_vocout(dir.path(), opt);
    const std::string csv = read_file(dir / "vocout.csv");

    EXPECT_TRUE(same_bytes(read_file(dir / "glossa.dat"), in)) << "the word list must never change";
    if (r.status == 0) {
        EXPECT_FALSE(c.must_hit) << "a failed " << c.syscall << " was reported as success";
        EXPECT_TRUE(same_bytes(csv, want));
        EXPECT_EQ(r.out.substr(0, console_text("get err\n").size()), console_text("get err\n"));
        return;
    }
    EXPECT_EQ(r.status, 1) << r.err;
    const bool reading = call == "read";
    const std::string msgs = console_text(reading ? "get err\nread err\n" : "get err\nwrite err\n");
    EXPECT_EQ(r.out.substr(0, msgs.size()), msgs);
    ASSERT_LE(csv.size(), want.size());
    EXPECT_EQ(csv, want.substr(0, csv.size())) << "the lines before the fault must stay intact";
    // All lines may be there after a failed read: the read that would have
    // found the end failed instead, and then the end is not known to be
    // the end.
    EXPECT_TRUE(whole_lines(csv)) << "only whole lines stay";
    if (c.keeps_all) {
        EXPECT_EQ(csv.size(), want.size()) << "lines were lost before a read that failed once";
    }
}

INSTANTIATE_TEST_SUITE_P(Strace, InjectedFault, testing::ValuesIn(fault_cases),
                         [](const auto &i) { return std::string(i.param.name); });

// A word list that never ends, and an output that fails: the run must end
// all the same, since nothing more that is read could be kept.
TEST(FailedOutput, EndlessInputStops) {
    if (!have_strace())
        GTEST_SKIP() << "strace is not installed";
    ScratchDir dir;
    ASSERT_EQ(::symlink("/dev/zero", (dir / "glossa.dat").c_str()), 0);
    RunOptions opt;
    opt.wrapper = failing("write", "ENOSPC", "1+", dir / "vocout.csv");
    const RunResult r = run_vocout(dir.path(), opt);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string msgs = console_text("get err\nwrite err\n");
    EXPECT_EQ(r.out.substr(0, msgs.size()), msgs);
    EXPECT_EQ(read_file(dir / "vocout.csv"), "");
}

// A read that fails part-way under DOS, where no system call can be
// traced: a resident helper fails the reads past a byte count instead.
TEST(DosReadFault, ReadErrSaid) {
    if (!dos_target())
        GTEST_SKIP() << "the strace table fails reads on the other systems";
    const WordList &list = fault_list();
    ScratchDir dir;
    write_file(dir / "glossa.dat", list.in);
    RunOptions opt;
    opt.read_fault_after = 100000;
    const RunResult r = run_vocout(dir.path(), opt);
    EXPECT_EQ(r.status, 1);
    const std::string msgs = console_text("get err\nread err\n");
    EXPECT_EQ(r.out.substr(0, msgs.size()), msgs);
    const std::string csv = read_file(dir / "vocout.csv");
    ASSERT_LT(csv.size(), list.csv.size());
    EXPECT_NE(csv, "") << "the lines before the fault stay";
    EXPECT_TRUE(same_bytes(csv, list.csv.substr(0, csv.size())));
    EXPECT_TRUE(whole_lines(csv));
}

// Enough long lines to take a while to convert.
const WordList &long_list() {
    static const WordList l = long_lines(100000);
    return l;
}

bool exists(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A signal that would end the program, sent at a random moment of the
// conversion: the run ends by that very signal, and vocout.csv holds
// whole lines, none of them cut. A signal the caller ignores changes
// nothing.
struct StopCase {
    const char *name;
    int sig;
    bool ignored;
};

void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }

const StopCase stop_cases[] = {
    {"sigint", SIGINT, false},
    {"sigterm", SIGTERM, false},
    {"sighup", SIGHUP, false},
    {"sigquit", SIGQUIT, false},
    {"sigusr1", SIGUSR1, false},
    {"sigalrm", SIGALRM, false},
    {"sigxcpu", SIGXCPU, false},
    {"sigxfsz_from_outside", SIGXFSZ, false},
    {"sigint_ignored_by_caller", SIGINT, true},
};

class Interrupt : public testing::TestWithParam<StopCase> {};

TEST_P(Interrupt, WholeLinesAndTheSignalsStatus) {
    const StopCase &c = GetParam();
    if (windows_target() || dos_target())
        GTEST_SKIP() << "POSIX signals";
    const WordList &list = long_list();
    ScratchDir store;
    write_file(store / "glossa.dat", list.in);
    std::mt19937 rng(static_cast<unsigned>(c.sig));
    int stopped = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        ScratchDir dir;
        ASSERT_EQ(::symlink((store / "glossa.dat").c_str(), (dir / "glossa.dat").c_str()), 0);
        const int delay_us = static_cast<int>(rng() % 30000);
        RunOptions opt;
        if (c.ignored)
            opt.ignored_signals = {c.sig};
        opt.while_running = [&](int pid) {
            // The conversion has begun once vocout.csv is there.
            for (int i = 0; i < 5000 && !exists(dir / "vocout.csv"); ++i)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
            ::kill(pid, c.sig);
        };
        const RunResult r = run_vocout(dir.path(), opt);
        const std::string csv = read_file(dir / "vocout.csv");
        if (c.ignored) {
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(csv == list.csv) << "an ignored signal stopped the run";
            continue;
        }
        expect_whole_lines_of(csv, list.csv);
        if (csv.size() < list.csv.size()) {
            ++stopped;
            EXPECT_EQ(r.status, 128 + c.sig) << "the status must name the signal";
            EXPECT_EQ(r.out, "") << "a stopped run says nothing: the signal's status says it";
        } else {
            // The signal came after the conversion, or not in time.
            EXPECT_TRUE(r.status == 0 || r.status == 128 + c.sig) << r.status;
        }
    }
    if (!c.ignored && stopped == 0)
        std::cout << "note: no attempt stopped inside the conversion\n";
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt, testing::ValuesIn(stop_cases),
                         [](const auto &i) { return std::string(i.param.name); });

// vocout.csv a FIFO: a reader that leaves makes the write fail, which is
// said, and the run goes on to the listing and the pause; a reader that
// stalls holds a write, which a signal still ends.
// Whether the process `pid` has ended (waited for by the harness, or a
// zombie until it is), seen from another thread than the one that waits.
bool has_ended(int pid) {
    std::FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr)
        return true;
    const std::string stat = read_all(f);
    std::fclose(f);
    const std::size_t paren = stat.rfind(')');
    return paren == std::string::npos || stat.compare(paren, 3, ") Z") == 0;
}

struct FifoCase {
    const char *name;
    long keep; // the reader leaves after this many bytes; -1: it stalls
    int sig;   // sent while it stalls
};

void PrintTo(const FifoCase &c, std::ostream *os) { *os << c.name; }

const FifoCase fifo_cases[] = {
    {"reader_leaves", 100, 0},
    {"reader_stalls_then_sigterm", -1, SIGTERM},
    {"reader_stalls_then_ctrl_c", -1, SIGINT},
};

class OutputFifo : public testing::TestWithParam<FifoCase> {};

TEST_P(OutputFifo, RunEndsAndTells) {
    const FifoCase &c = GetParam();
    if (windows_target() || dos_target())
        GTEST_SKIP() << "no FIFOs in the file system there";
    ScratchDir dir;
    write_file(dir / "glossa.dat", fault_list().in);
    const std::string fifo = dir / "vocout.csv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    RunOptions opt;
    bool ended_while_stalled = false;
    opt.while_running = [&](int pid) {
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0)
            return;
        long got = 0;
        for (int i = 0; i < 10000 && (c.keep < 0 ? got == 0 : got < c.keep); ++i) {
            char buf[100];
            const std::size_t want = c.keep < 0 ? 1 : static_cast<std::size_t>(c.keep - got);
            const ssize_t n = ::read(fd, buf, std::min(sizeof buf, want));
            if (n > 0)
                got += n;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (c.keep < 0) {
            // The pipe fills and the write waits for a reader that never
            // reads.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::kill(pid, c.sig);
            // The signal alone must end the write: the reader is still
            // there, and reads nothing.
            for (int i = 0; i < 300 && !ended_while_stalled; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                ended_while_stalled = has_ended(pid);
            }
        }
        ::close(fd);
    };
    const RunResult r = run_vocout(dir.path(), opt);
    if (c.keep < 0) {
        EXPECT_TRUE(ended_while_stalled) << "the write went on waiting after the signal";
        EXPECT_EQ(r.status, 128 + c.sig) << r.out;
        EXPECT_EQ(r.out, "") << "a stopped run says nothing";
        return;
    }
    EXPECT_EQ(r.status, 1);
    expect_stdout(r.out, "get err\nwrite err\n", "");
    EXPECT_NE(r.err.find("vocout.csv: not a regular file"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Readers, OutputFifo, testing::ValuesIn(fifo_cases),
                         [](const auto &i) { return std::string(i.param.name); });

// Two runs in one directory at once (a double start, a script started
// twice): the second finds vocout.csv held by the first and leaves it
// alone, and the first's file stays whole and exact. The first is held
// part-way by a word list that is a FIFO, fed half, then the rest; under
// Wine, which cannot read a FIFO, by strace slowing its reads.
TEST(TwoRuns, TheSecondLeavesTheFirstsOutputAlone) {
    if (dos_target())
        GTEST_SKIP() << "DOS runs one program at a time";
    if (windows_target() && !have_strace())
        GTEST_SKIP() << "strace is not installed";
    const WordList &list = fault_list();
    ScratchDir dir;
    const std::string in = dir / "glossa.dat";
    const std::string csv = dir / "vocout.csv";
    RunResult second;
    bool second_ran = false;
    RunOptions opt;
    if (windows_target()) {
        write_file(in, list.in);
        opt.wrapper = {
            "strace",    "-f", "--seccomp-bpf", "-qq", "-o",
            "/dev/null", "-e", "trace=pread64", "-e",  "inject=pread64:delay_enter=100000",
            "-P",        in};
        opt.while_running = [&](int) {
            // Windows creates the file and holds it in one call.
            for (int i = 0; i < 3000 && read_file(csv) == "<missing>"; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            second = run_vocout(dir.path());
            second_ran = true;
        };
    } else {
        ASSERT_EQ(::mkfifo(in.c_str(), 0644), 0);
        opt.while_running = [&](int) {
            // A run that left the FIFO early must fail the test, not end it.
            (void)std::signal(SIGPIPE, SIG_IGN);
            const int fd = fifo_writer(in);
            if (fd < 0)
                return;
            const std::size_t half = list.in.size() / 2;
            bool fed = ::write(fd, list.in.data(), half) == static_cast<ssize_t>(half);
            // Lines written: the first run has vocout.csv, and holds it.
            struct stat st {};
            for (int i = 0; i < 1000 && fed; ++i) {
                if (::stat(csv.c_str(), &st) == 0 && st.st_size > 0)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            second = run_vocout(dir.path());
            second_ran = true;
            fed = fed && ::write(fd, list.in.data() + half, list.in.size() - half) ==
                             static_cast<ssize_t>(list.in.size() - half);
            ::close(fd);
        };
    }
    const RunResult r = run_vocout(dir.path(), opt);
    ASSERT_TRUE(second_ran);
    EXPECT_EQ(r.status, 0) << r.err;
    expect_whole_lines_of(read_file(csv), list.csv);
    EXPECT_EQ(read_file(csv).size(), list.csv.size()) << "the first run's output was harmed";
    EXPECT_EQ(second.status, 1);
    const std::string msgs = console_text("open err\nget err\n");
    EXPECT_EQ(second.out.substr(0, msgs.size()), msgs);
    EXPECT_NE(second.err.find("vocout.csv: held by another run or program"), std::string::npos)
        << second.err;
}

// Where the file system cannot lock, the run converts as it always did;
// a lock held elsewhere (another run, on a file system shared over the
// network) leaves vocout.csv as it was.
struct LockCase {
    const char *name;
    const char *err; // what taking the lock fails with
    bool converts;
};

void PrintTo(const LockCase &c, std::ostream *os) { *os << c.name; }

const LockCase lock_cases[] = {
    {"no_lock_service", "ENOLCK", true},
    {"lock_not_supported", "EOPNOTSUPP", true},
    {"held_by_another", "EAGAIN", false},
};

class Lock : public testing::TestWithParam<LockCase> {};

TEST_P(Lock, ConvertsOrLeavesTheFile) {
    const LockCase &c = GetParam();
    if (!have_strace())
        GTEST_SKIP() << "strace is not installed";
    if (windows_target() || dos_target())
        GTEST_SKIP() << "Windows holds the file by its share mode";
    const WordList sample = sample_list();
    ScratchDir dir;
    write_file(dir / "glossa.dat", sample.in);
    write_file(dir / "vocout.csv", "old,content,\r\n");
    RunOptions opt;
    opt.wrapper = failing("flock", c.err, "1", dir / "vocout.csv");
    const RunResult r = run_vocout(dir.path(), opt);
    if (c.converts) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(same_bytes(read_file(dir / "vocout.csv"), sample.csv));
        expect_stdout(r.out, "get err\n", sample.csv);
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(dir / "vocout.csv"), "old,content,\r\n");
        expect_stdout(r.out, "open err\nget err\n", "old,content,\r\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Locks, Lock, testing::ValuesIn(lock_cases),
                         [](const auto &i) { return std::string(i.param.name); });

// A real file system that fills part-way ($VOCOUT_SMALL_FS, a directory on
// one of a few MiB that the test may fill): every whole line that fitted
// stays, so what is left free is less than a line and the blocks that a
// cut-back line can free.
TEST(FullDisk, EveryWholeLineThatFittedStays) {
    const char *small = std::getenv("VOCOUT_SMALL_FS");
    if (small == nullptr || *small == '\0')
        GTEST_SKIP() << "set VOCOUT_SMALL_FS to a directory on a small file system";
    if (dos_target())
        GTEST_SKIP() << "the DOS table fills a disk image of its own";
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(small, &vfs), 0) << small;
    const std::uint64_t room = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    const WordList list = numbered_list(40000);
    ASSERT_GT(list.csv.size(), room) << "the file system must be smaller than the output";
    ScratchDir store;
    write_file(store / "glossa.dat", list.in);
    ScratchDir dir(small);
    ASSERT_EQ(::symlink((store / "glossa.dat").c_str(), (dir / "glossa.dat").c_str()), 0);
    RunOptions opt;
    opt.stdout_path = store / "out.txt";
    const RunResult r = run_vocout(dir.path(), opt);
    EXPECT_EQ(r.status, 1);
    const std::string msgs = console_text("get err\nwrite err\n");
    EXPECT_EQ(r.out.substr(0, msgs.size()), msgs);
    const std::string csv = read_file(dir / "vocout.csv");
    expect_whole_lines_of(csv, list.csv);
    ASSERT_EQ(::statvfs(dir.path().c_str(), &vfs), 0);
    const std::uint64_t left = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    EXPECT_LE(left, 2 * vfs.f_frsize + CSV_LINE_MAX)
        << csv.size() << " bytes kept, " << left << " left free: whole lines were dropped";
}

// A DOSBox disk image that fills part-way: DOSBox's image driver does not
// cut a file back, so the DOS edition must write only the whole lines that
// fit; every one that fits is there, and the disk is then full to within
// a line and a cluster.
TEST(DosDiskImage, FillsWithWholeLines) {
    if (!dos_target())
        GTEST_SKIP() << "the full-disk test fills a real file system on the other systems";
    const WordList &list = long_list();
    // About 920 KB of word list on a 1.44 MB floppy image: the lines, some
    // 750 KB, fill what is left part-way.
    const std::size_t nrec = 3000;
    const std::string in = list.in.substr(0, nrec * REC_LEN);
    std::size_t csv_len = 0;
    for (std::size_t i = 0; i < nrec; ++i)
        csv_len = list.csv.find("\r\n", csv_len) + 2;
    const std::string want = list.csv.substr(0, csv_len);
    ScratchDir dir;
    write_file(dir / "glossa.dat", in);
    RunOptions opt;
    opt.dos_image_kb = 1440;
    const RunResult r = run_vocout(dir.path(), opt);
    if (r.status == CANNOT_RUN)
        GTEST_SKIP() << r.err;
    EXPECT_EQ(r.status, 1);
    const std::string msgs = console_text("get err\nwrite err\n");
    EXPECT_EQ(r.out.substr(0, msgs.size()), msgs);
    const std::string csv = read_file(dir / "vocout.csv");
    EXPECT_GT(csv.size(), 0u);
    expect_whole_lines_of(csv, want);
    EXPECT_GE(r.image_free, 0) << "the image's free space was not read";
    EXPECT_LT(r.image_free, static_cast<long>(CSV_LINE_MAX + 512))
        << csv.size() << " bytes kept: whole lines that fitted were dropped";
}

// A write that comes up short on a disk image although the disk still has
// room (the resident helper stops it, as a failing drive would). DOSBox's
// image driver ignores the cut that a write of no bytes makes, so the file
// keeps the part of a line that the short write left; what is there is
// still the list's own lines, none lost before the fault. (On a directory
// of the host the cut takes: the table's full-disk rows show whole lines.)
TEST(DosDiskImage, ShortWriteKeepsTheLinesBefore) {
    if (!dos_target())
        GTEST_SKIP() << "the full-disk test fills a real file system on the other systems";
    const WordList &list = long_list();
    const std::size_t nrec = 1000;
    const std::string in = list.in.substr(0, nrec * REC_LEN);
    ScratchDir dir;
    write_file(dir / "glossa.dat", in);
    RunOptions opt;
    opt.dos_image_kb = 1440;
    opt.fsize_limit = 100000;
    const RunResult r = run_vocout(dir.path(), opt);
    if (r.status == CANNOT_RUN)
        GTEST_SKIP() << r.err;
    EXPECT_EQ(r.status, 1);
    const std::string msgs = console_text("get err\nwrite err\n");
    EXPECT_EQ(r.out.substr(0, msgs.size()), msgs);
    const std::string csv = read_file(dir / "vocout.csv");
    ASSERT_LE(csv.size(), 100000u);
    EXPECT_TRUE(csv == list.csv.substr(0, csv.size())) << "the bytes are not the list's lines";
    const std::size_t whole = list.csv.rfind("\r\n", 100000 - 2) + 2;
    EXPECT_GE(csv.size(), whole) << "whole lines written before the fault were lost";
}

// Standard output closed, or failing on every write: the conversion is
// unharmed and no message ever lands in the output file.
struct QuietCase {
    const char *name;
    bool no_input;
    bool close_stdin;
    bool close_stdout;
    const char *stdout_path;
};

void PrintTo(const QuietCase &c, std::ostream *os) { *os << c.name; }

const QuietCase quiet_cases[] = {
    {"stdout_closed", false, false, true, ""},
    {"stdin_and_stdout_closed", false, true, true, ""},
    // The output may get the number of standard output; the messages
    // must still not reach it.
    {"no_input_stdout_closed", true, false, true, ""},
    {"no_input_stdin_and_stdout_closed", true, true, true, ""},
    {"stdout_full", false, false, false, "/dev/full"},
    {"stdin_closed_stdout_full", false, true, false, "/dev/full"},
};

class QuietStdout : public testing::TestWithParam<QuietCase> {};

TEST_P(QuietStdout, ConversionUnharmed) {
    const QuietCase &c = GetParam();
    if (windows_target() && c.close_stdin && c.close_stdout)
        GTEST_SKIP() << "the emulator itself breaks with both descriptors closed";
    ScratchDir dir;
    const WordList sample = sample_list();
    std::string in = sample.in;
    std::string csv = sample.csv;
    if (c.no_input) {
        in = "<missing>";
        csv.clear();
    } else {
        write_file(dir / "glossa.dat", in);
    }
    RunOptions opt;
    if (c.close_stdin)
        opt.stdin_path.clear();
    opt.close_stdout = c.close_stdout;
    opt.stdout_path = c.stdout_path;
    const RunResult r = run_vocout(dir.path(), opt);
    EXPECT_TRUE(same_bytes(read_file(dir / "vocout.csv"), csv));
    EXPECT_TRUE(same_bytes(read_file(dir / "glossa.dat"), in));
    EXPECT_EQ(r.status, c.no_input ? 1 : 0) << "messages that cannot be shown lose no word";
}

INSTANTIATE_TEST_SUITE_P(Streams, QuietStdout, testing::ValuesIn(quiet_cases),
                         [](const auto &i) { return std::string(i.param.name); });

// A sparse word list just past 4 GiB, empty records but for a real one at
// its end: every record counts, the last one included.
TEST(LargeFile, PastFourGiB) {
    ScratchDir dir;
    const std::uint64_t nrec = (std::uint64_t{1} << 32) / REC_LEN + 2;
    const std::uint64_t size = nrec * REC_LEN;
    const std::string path = dir / "glossa.dat";
    const std::string last = record("end", "\x8f\x49", "\x82\xa8\x82\xed\x82\xe8", "the end");
    const std::string last_line = "end,\x8f\x49,\x82\xa8\x82\xed\x82\xe8,the end,\r\n";
    const std::string tail_want = ",,,,\r\n" + last_line;
    {
        std::FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const bool ok = ::ftruncate(::fileno(f), static_cast<off_t>(size - REC_LEN)) == 0 &&
                        ::fseeko(f, static_cast<off_t>(size - REC_LEN), SEEK_SET) == 0 &&
                        std::fwrite(last.data(), 1, last.size(), f) == last.size();
        ASSERT_EQ(std::fclose(f), 0);
        if (!ok)
            GTEST_SKIP() << "this file system cannot hold a file of " << size << " bytes";
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    ASSERT_EQ(static_cast<std::uint64_t>(st.st_size), size);
    if (static_cast<std::uint64_t>(st.st_blocks) * 512 > (64u << 20))
        GTEST_SKIP() << "this file system does not keep files sparse; a 4 GiB test would fill it";
    struct statvfs vfs {};
    const std::uint64_t csv_size = (nrec - 1) * 6 + last_line.size();
    if (::statvfs(dir.path().c_str(), &vfs) == 0 &&
        static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize < 2 * csv_size)
        GTEST_SKIP() << "not enough free space for the " << csv_size << "-byte output";

    RunOptions opt;
    opt.stdout_path = "/dev/null";
    const RunResult r = run_vocout(dir.path(), opt);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(::stat((dir / "vocout.csv").c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), csv_size) << "one line per record";
    std::FILE *f = std::fopen((dir / "vocout.csv").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string tail(tail_want.size(), '\0');
    ASSERT_EQ(::fseeko(f, -static_cast<off_t>(tail.size()), SEEK_END), 0);
    ASSERT_EQ(std::fread(&tail[0], 1, tail.size(), f), tail.size());
    std::fclose(f);
    EXPECT_EQ(tail, tail_want) << "the record past 4 GiB is the last line";
}

} // namespace
