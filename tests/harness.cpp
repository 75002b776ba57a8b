// The test harness: runs a build of vocout as a process in a scratch
// directory, natively or through an emulator (DOSBox in dosbox.cpp), and
// gives back what it wrote and how it ended.
#include "harness.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dosbox.h"

namespace {

// An empty TMPDIR counts as unset; otherwise the scratch template would start at the root, as
// "/vocout-test-XXXXXX".
std::string temp_parent() {
    const char *tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

} // namespace

ScratchDir::ScratchDir() : ScratchDir(temp_parent()) {}

// mkdtemp fills in the six X's in place, so the template has to be a writable string, and path_
// takes it only once the directory exists.
ScratchDir::ScratchDir(const std::string &parent) {
    std::string tmpl = parent + "/vocout-test-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    path_ = tmpl;
}

// The error_code overload keeps a failed removal from throwing out of the destructor, which would
// end the whole test process; the directory is then left behind.
ScratchDir::~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// 65534 is the user and group that run_vocout drops to for as_nobody, so this prepares a file for
// such a run. Without root only the mode is changed.
void own_by_user(const std::string &path, unsigned mode) {
    if (::geteuid() == 0)
        (void)!::chown(path.c_str(), 65534, 65534);
    ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

void write_file(const std::string &path, const std::string &bytes) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        throw std::runtime_error("cannot create " + path);
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The close comes first in the condition so that it happens even after a short write. It also
    // counts as a check, since buffered bytes may reach the disk only here.
    if (std::fclose(f) != 0 || !ok)
        throw std::runtime_error("cannot write " + path);
}

// The loop stops at the end of the file and at a read error alike; a caller that must tell them
// apart asks ferror before closing, as read_file does.
std::string read_all(std::FILE *f) {
    std::string s;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    return s;
}

// A file that can't be opened or read gives the text "<missing>", while an empty file gives an
// empty string, so a comparison tells the two apart.
std::string read_file(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return "<missing>";
    const std::string s = read_all(f);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    return failed ? "<missing>" : s;
}

std::string vocout_exe() {
    const char *e = std::getenv("VOCOUT_EXE");
    // Made absolute here, since each case runs in a directory of its own.
    return e != nullptr && *e != '\0' ? std::filesystem::absolute(e).string() : VOCOUT_BUILT_EXE;
}

std::string sheet_exe() {
    const char *e = std::getenv("VOCOUT_SHEET_EXE");
    return e != nullptr && *e != '\0' ? std::filesystem::absolute(e).string() : VOCOUT_SHEET_BUILT;
}

bool windows_target() {
    const char *t = std::getenv("VOCOUT_TARGET");
    return t != nullptr && std::strcmp(t, "windows") == 0;
}

bool dos_target() {
    const char *t = std::getenv("VOCOUT_TARGET");
    return t != nullptr && std::strcmp(t, "dos") == 0;
}

// Each newline gets its own carriage return, so text should come in with bare newlines: "a\n"
// becomes "a\r\n", but "a\r\n" would become "a\r\r\n".
std::string console_text(const std::string &text) {
    if (!windows_target() && !dos_target())
        return text;
    std::string s;
    for (const char ch : text)
        s += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    return s;
}

void expect_stdout(const std::string &out, const std::string &messages,
                   const std::string &listing) {
    if (dos_target()) {
        // TYPE copies the bytes exactly, up to the first 0x1A, which ends
        // a text file on DOS; the file itself is whole.
        EXPECT_EQ(out, console_text(messages) + listing.substr(0, listing.find('\x1a')) +
                           "Press any key to continue.\r\n");
        return;
    }
    if (!windows_target()) {
        EXPECT_EQ(out, messages + listing + "Press any key to continue . . . \n");
        return;
    }
    const std::string msgs = console_text(messages);
    // ASSERT_GE returns from this function on failure, which protects the later substr calls: one
    // starting past the end of the output would throw.
    ASSERT_GE(out.size(), msgs.size()) << out;
    EXPECT_EQ(out.substr(0, msgs.size()), msgs);
    // The interpreter's listing may recode bytes outside ASCII when its
    // output is not a console; the file itself is compared byte for byte.
    bool ascii = true;
    for (const char ch : listing)
        ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
    if (ascii) {
        EXPECT_EQ(out.substr(msgs.size(), listing.size()), listing);
    }
    // The search starts behind the messages, and behind the listing too when that is ASCII, so the
    // same words inside those parts can't pass for the pause.
    EXPECT_NE(out.find("Press any key", msgs.size() + (ascii ? listing.size() : 0)),
              std::string::npos)
        << "the pause comes last: " << out;
}

namespace {

// The size of the file at `path`, or -1.
long long size_of(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Drains both pipes until the child has closed them; gives up when the
// program has shown no progress for a while (nothing said, vocout.csv in
// `dir` not growing), so that a hung program fails the test instead of
// the whole run, while a slow one on a loaded machine goes on.
void drain(int out_fd, int err_fd, RunResult &res, pid_t pid, long out_keep,
           const std::string &dir) {
    // poll passes over entries with a negative descriptor and reports no events for them, so a
    // stream that isn't piped, or is already closed, can stay in the array as -1.
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string *sinks[2] = {&res.out, &res.err};
    int open_fds = (out_fd >= 0) + (err_fd >= 0);
    if (out_fd < 0)
        fds[0].fd = -1;
    int waited_ms = 0;
    // A file that doesn't exist yet has size -1, so even its creation as an empty file, from -1 to
    // 0, counts as growth.
    long long csv_size = size_of(dir + "/vocout.csv");
    while (open_fds > 0) {
        const int r = ::poll(fds, 2, 100);
        if (r == 0) {
            waited_ms += 100;
            const long long now = size_of(dir + "/vocout.csv");
            if (now != csv_size) {
                csv_size = now;
                waited_ms = 0;
            }
            // Each poll that times out adds 100, so the limit is passed at the 601st. After the
            // kill the loop goes on until the pipes close, and the marker added to stderr shows
            // the test what happened.
            if (waited_ms > 60000) {
                ::kill(pid, SIGKILL);
                res.err += "<killed: hung>";
                waited_ms = 0;
            }
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: a hang-up is reported without being
            // asked for, and the read then returns 0 and closes that side.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[65536];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
                // With out_keep at 0 or more, the reading end is closed once that many bytes have
                // come, so the program's next write meets a broken pipe. A read takes up to 65536
                // bytes, so the result may hold more than out_keep.
                if (i == 0 && out_keep >= 0 &&
                    res.out.size() >= static_cast<std::size_t>(out_keep)) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open_fds;
                }
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
}

} // namespace

namespace {

// A user dropped to cannot run the build's program when the build lies
// under a directory closed to others (/root, say), so it runs a copy from
// the case's own directory instead.
std::string reachable_copy(const std::string &dir, const std::string &exe) {
    const std::string bin = dir + "/.bin";
    std::error_code ec;
    std::filesystem::create_directory(bin, ec);
    const std::string copy = bin + "/" + std::filesystem::path(exe).filename().string();
    std::filesystem::copy_file(exe, copy, std::filesystem::copy_options::overwrite_existing, ec);
    ::chmod(bin.c_str(), 0755);
    ::chmod(copy.c_str(), 0755);
    // The error tested is that of copy_file, which resets what create_directory left. If the copy
    // failed, the original path is used and the child's own access check decides whether it can be
    // run.
    return ec ? exe : copy;
}

// Points descriptor `fd` at the file `path`, as the shell's `>` or `>>`.
void redirect(int fd, const std::string &path, bool append) {
    const int f = ::open(path.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0644);
    ::dup2(f, fd);
    ::close(f);
}

std::string stdout_file(const std::string &dir, const RunOptions &opt) {
    return in_dir(dir, opt.stdout_path);
}

} // namespace

// Opening a FIFO for writing without blocking fails until somebody reads it, so this retries 3000
// times at 10 ms, about 30 seconds, and then returns -1. A blocking open would wait for ever if
// the program never opened its end.
int fifo_writer(const std::string &path) {
    int fd = -1;
    for (int i = 0; i < 3000 && fd < 0; ++i) {
        fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Only the open had to be non-blocking; the caller gets a descriptor whose writes wait for
    // room as usual.
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// An empty path stays empty because run_vocout reads that as no file given; an absolute one is
// kept as it is.
std::string in_dir(const std::string &dir, const std::string &p) {
    return p.empty() || p[0] == '/' ? p : dir + "/" + p;
}

RunResult cannot_run(const std::string &why) {
    RunResult r;
    r.status = CANNOT_RUN;
    r.err = why;
    return r;
}

RunResult run_vocout(const std::string &dir, const RunOptions &opt) {
    if (dos_target())
        return run_dos(dir, opt);
    // Options that only the DOS run can honour are refused here instead of ignored, so that a test
    // can't pass without the condition it asked for.
    if (opt.read_fault_after >= 0)
        return cannot_run("a read fault by byte count is made under DOS only; elsewhere strace "
                          "fails the system calls");
    if (opt.dos_image_kb >= 0)
        return cannot_run("a disk image is DOSBox's; elsewhere a real file system fills");
    if (!opt.dos_setup.empty() || !opt.dos_after.empty())
        return cannot_run("resident helpers and batch lines are DOS's");
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    int in_pipe[2] = {-1, -1};
    const bool pipe_out = !opt.close_stdout && opt.stdout_path.empty();
    const bool pipe_err = !opt.close_stderr && opt.stderr_path.empty();
    const std::string out_path = stdout_file(dir, opt);
    const std::string err_path = in_dir(dir, opt.stderr_path);
    if ((pipe_out && ::pipe(out_pipe) != 0) || (pipe_err && ::pipe(err_pipe) != 0))
        throw std::runtime_error("pipe");
    if (!opt.stdin_bytes.empty() && ::pipe(in_pipe) != 0)
        throw std::runtime_error("pipe");

    // The command line is built from the outside in: wrapper, emulator, program, arguments.
    // Wrapper "w", emulator "e" and argument "a" give "w e prog a".
    std::vector<std::string> argv_s = opt.wrapper;
    const char *emu = std::getenv("VOCOUT_EMULATOR");
    if (emu != nullptr && *emu != '\0')
        argv_s.emplace_back(emu);
    const bool drop = opt.as_nobody && ::geteuid() == 0;
    const std::string exe = opt.exe.empty() ? vocout_exe() : opt.exe;
    const std::string prog = drop ? reachable_copy(dir, exe) : exe;
    argv_s.push_back(prog);
    for (const auto &a : opt.args)
        argv_s.push_back(a);
    // The pointers are taken only when argv_s is complete, since a further push_back could move
    // the strings and leave them dangling.
    std::vector<char *> argv;
    for (auto &a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    // The child leaves by _exit, so the harness's exit handlers and copied stdio buffers don't run
    // or flush twice. Its statuses are 126 for chdir, 125 for dropping the user, 127 for exec.
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0)
            ::_exit(126);
        // Given bytes win over a path, and with neither, descriptor 0 is closed. The child must
        // close its copy of the writing end too, or it would never see the end of its input.
        if (in_pipe[0] >= 0) {
            ::dup2(in_pipe[0], 0);
            ::close(in_pipe[0]);
            ::close(in_pipe[1]);
        } else if (opt.stdin_path.empty()) {
            ::close(0);
        } else {
            const int fd = ::open(opt.stdin_path.c_str(), O_RDONLY);
            ::dup2(fd, 0);
            ::close(fd);
        }
        if (pipe_out) {
            ::dup2(out_pipe[1], 1);
            ::close(out_pipe[0]);
            ::close(out_pipe[1]);
        } else if (!out_path.empty()) {
            redirect(1, out_path, opt.stdout_append);
        } else {
            ::close(1);
        }
        // Stdout has to be in place first: when both paths name one file, descriptor 2 becomes a
        // copy of 1 and shares its offset, where two separate opens could overwrite each other.
        if (pipe_err) {
            ::dup2(err_pipe[1], 2);
            ::close(err_pipe[0]);
            ::close(err_pipe[1]);
        } else if (err_path == out_path) {
            ::dup2(1, 2);
        } else if (!err_path.empty()) {
            redirect(2, err_path, opt.stderr_append);
        } else {
            ::close(2);
        }
        for (const auto &e : opt.env)
            ::putenv(const_cast<char *>(e.c_str()));
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG; with fsize_signal the
        // signal's default action ends the program. An ignored signal stays ignored across exec.
        if (opt.fsize_limit >= 0) {
            if (!opt.fsize_signal)
                ::signal(SIGXFSZ, SIG_IGN);
            const rlimit rl{static_cast<rlim_t>(opt.fsize_limit),
                            static_cast<rlim_t>(opt.fsize_limit)};
            ::setrlimit(RLIMIT_FSIZE, &rl);
        }
        if (opt.as_limit >= 0) {
            const rlimit rl{static_cast<rlim_t>(opt.as_limit), static_cast<rlim_t>(opt.as_limit)};
            ::setrlimit(RLIMIT_AS, &rl);
        }
        // The limits come after the redirections, so they don't get in the way of the child's own
        // opens. They pass through exec and bind a wrapper or emulator as well.
        if (opt.nofile_limit >= 0) {
            const rlimit rl{static_cast<rlim_t>(opt.nofile_limit),
                            static_cast<rlim_t>(opt.nofile_limit)};
            ::setrlimit(RLIMIT_NOFILE, &rl);
        }
        if (drop) {
            // The order matters: once setuid has given up root, the groups can no longer be
            // changed.
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(125);
            if (::access(prog.c_str(), X_OK) != 0 || ::access(".", X_OK) != 0) {
                const char why[] = "the unprivileged user cannot reach the program or the "
                                   "case's directory (a temporary directory closed to others?)\n";
                (void)!::write(2, why, sizeof why - 1);
                ::_exit(CANNOT_RUN);
            }
        }
        if (!opt.wrapper.empty()) {
            // LeakSanitizer cannot work under ptrace and then fails the
            // run at its exit, which would pass for the program's status.
            const char *a = std::getenv("ASAN_OPTIONS");
            const std::string opts = std::string(a != nullptr ? a : "") + ":detect_leaks=0";
            ::setenv("ASAN_OPTIONS", opts.c_str(), 1);
        }
        if (opt.stdout_nonblock)
            ::fcntl(1, F_SETFL, ::fcntl(1, F_GETFL) | O_NONBLOCK);
        for (const int sig : opt.ignored_signals)
            ::signal(sig, SIG_IGN);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    // The parent's copies of the writing ends must go, or the reads in drain would never return 0
    // after the child ends.
    if (pipe_out)
        ::close(out_pipe[1]);
    if (pipe_err)
        ::close(err_pipe[1]);
    // The input is fed from a thread of its own: a write larger than the pipe would block here
    // while the program might itself be blocked on output that nobody drains.
    std::thread feeder;
    if (in_pipe[1] >= 0) {
        ::close(in_pipe[0]);
        feeder = std::thread([fd = in_pipe[1], bytes = opt.stdin_bytes] {
            // The program takes one byte; the rest may meet a closed pipe.
            ::signal(SIGPIPE, SIG_IGN);
            (void)!::write(fd, bytes.data(), bytes.size());
            ::close(fd);
        });
    }
    std::thread helper;
    if (opt.while_running)
        helper = std::thread(opt.while_running, static_cast<int>(pid));

    RunResult res;
    if (opt.stdout_nonblock) {
        // Let the program fill the pipe and meet EAGAIN before reading.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // Draining comes before waitpid, since a program stuck on a full pipe would never exit.
    drain(pipe_out ? out_pipe[0] : -1, pipe_err ? err_pipe[0] : -1, res, pid, opt.stdout_keep, dir);
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (helper.joinable())
        helper.join();
    if (feeder.joinable())
        feeder.join();
    // A normal exit gives its own code, and a signal gives 128 plus its number, as in the shell:
    // SIGKILL, 9, becomes 137.
    res.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    // Only a regular file is read back; reading a device or a FIFO could block or never end. With
    // stdout_append the result includes what the file held before.
    if (!out_path.empty() && std::filesystem::is_regular_file(out_path))
        res.out = read_file(out_path);
    return res;
}
