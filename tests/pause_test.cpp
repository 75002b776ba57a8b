// The key wait on a real pseudo-terminal: one key ends it without Enter and
// without echo, and the terminal's settings come back however it ends.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "harness.h"
#include "records.h"

namespace {

struct PauseCase {
    const char *name;
    const char *keys; // typed at the prompt; null: send `sig` instead
    int sig;
    int status;
    const char *left = "";       // what stays typed ahead for the shell
    int ignored = 0;             // a signal the caller set to be ignored
    const char *then = nullptr;  // typed next, when the keys did not end the wait
    bool nonblocking = false;    // the terminal left non-blocking by the caller
    const char *later = nullptr; // the rest of the key, sent 20 ms after the first bytes
};

void PrintTo(const PauseCase &c, std::ostream *os) { *os << c.name; }

const PauseCase pause_cases[] = {
    {"letter", "x", 0, 0},
    {"enter", "\r", 0, 0},
    {"arrow_key", "\x1b[A", 0, 0},
    {"ctrl_c", "\x03", 0, 128 + SIGINT},
    {"sigterm", nullptr, SIGTERM, 128 + SIGTERM},
    {"sighup", nullptr, SIGHUP, 128 + SIGHUP},
    {"sigquit", nullptr, SIGQUIT, 128 + SIGQUIT},
    {"sigusr1", nullptr, SIGUSR1, 128 + SIGUSR1},
    {"sigusr2", nullptr, SIGUSR2, 128 + SIGUSR2},
    {"sigalrm", nullptr, SIGALRM, 128 + SIGALRM},
    {"sigvtalrm", nullptr, SIGVTALRM, 128 + SIGVTALRM},
    {"sigprof", nullptr, SIGPROF, 128 + SIGPROF},
    // One key is one key; a command typed ahead is left for the shell.
    {"letter_then_command", "xecho done\r", 0, 0, "echo done\n"},
    {"arrow_then_command", "\x1b[Als\r", 0, 0, "ls\n"},
    {"ctrl_arrow_then_command", "\x1b[1;5Als\r", 0, 0, "ls\n"},
    {"function_key_then_command", "\x1bOPls\r", 0, 0, "ls\n"},
    // Esc alone ends the wait, and what follows it that is no part of a
    // sequence is the next key, the shell's.
    {"esc", "\x1b", 0, 0},
    {"esc_then_command", "\x1bls\r", 0, 0, "ls\n"},
    {"esc_then_letter_then_command", "\x1bxls\r", 0, 0, "xls\n"},
    {"arrow_key_in_two_pieces", "\x1b", 0, 0, "ls\n", 0, nullptr, false, "[Als\r"},
    {"linux_console_f1_then_command", "\x1b[[Als\r", 0, 0, "ls\n"},
    {"kana_then_command", "\xe3\x81\x82ls\r", 0, 0, "ls\n"},
    {"accented_letter_then_command", "\xc3\xa9ls\r", 0, 0, "ls\n"},
    {"emoji_then_command", "\xf0\x9f\x98\x80ls\r", 0, 0, "ls\n"},
    // What the caller ignores stays ignored.
    {"ctrl_c_ignored_by_caller", "\x03", 0, 0, "", SIGINT, "x"},
    {"ctrl_z_ignored_by_caller", "\x1a", 0, 0, "", SIGTSTP, "x"},
    {"nonblocking_terminal", "x", 0, 0, "", 0, nullptr, true},
};

// Reads what the program writes to the terminal until `want` shows up or
// the time runs out.
bool read_until(int master, std::string &seen, const std::string &want, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (seen.find(want) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0)
            return false;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

bool raw_mode(int tty) {
    termios t{};
    return ::tcgetattr(tty, &t) == 0 && (t.c_lflag & (ICANON | ECHO)) == 0;
}

// Waits until the terminal is in raw mode (or is not, with `want` false).
bool await_mode(int tty, bool want) {
    for (int i = 0; i < 1000; ++i) {
        if (raw_mode(tty) == want)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The program in `dir` on a new pseudo-terminal, its controlling terminal
// and standard streams; with `out` set, standard output goes to that file
// instead. The terminal is held open from this side too (`tty`), so that
// its settings can still be read after the program has gone; `before` are
// its settings from before the program started (read after the start,
// they may already be the program's own).
struct OnPty {
    pid_t pid = -1;
    int master = -1;
    int tty = -1;
    termios before{};
};

OnPty start_on_pty(const std::string &dir, const std::string &out = "", int ignored = 0,
                   bool nonblocking = false) {
    const std::string exe = vocout_exe();
    OnPty p;
    // The program waits for a byte on `go` to start, so that the settings
    // are read first.
    int go[2];
    if (::pipe(go) != 0)
        return p;
    p.pid = ::forkpty(&p.master, nullptr, nullptr, nullptr);
    if (p.pid == 0) {
        char byte;
        ::close(go[1]);
        if (::read(go[0], &byte, 1) != 1)
            ::_exit(126);
        ::close(go[0]);
        if (ignored != 0)
            (void)std::signal(ignored, SIG_IGN);
        if (nonblocking)
            ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
        if (!out.empty()) {
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::dup2(fd, 1) < 0)
                ::_exit(126);
        }
        if (::chdir(dir.c_str()) != 0)
            ::_exit(126);
        ::execl(exe.c_str(), exe.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(go[0]);
    if (p.pid > 0) {
        p.tty = ::open(::ptsname(p.master), O_RDWR | O_NOCTTY);
        if (p.tty >= 0 && ::tcgetattr(p.tty, &p.before) != 0) {
            ::close(p.tty);
            p.tty = -1;
        }
    }
    (void)::write(go[1], "g", 1);
    ::close(go[1]);
    return p;
}

class Pause : public testing::TestWithParam<PauseCase> {};

TEST_P(Pause, OnATerminal) {
    if (std::getenv("VOCOUT_EMULATOR") != nullptr)
        GTEST_SKIP() << "the terminal test drives the native program only";
    const PauseCase &c = GetParam();
    ScratchDir dir;
    write_file(dir / "glossa.dat", record("a", "b", "c", "d"));
    const auto [pid, master, tty, before] = start_on_pty(dir.path(), "", c.ignored, c.nonblocking);
    ASSERT_GE(pid, 0);
    ASSERT_GE(tty, 0);

    std::string seen;
    EXPECT_TRUE(read_until(master, seen, "Press any key to continue . . . ", 10000)) << seen;
    EXPECT_TRUE(await_mode(tty, true)) << "waiting for a key needs neither Enter nor echo";
    int st = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(::waitpid(pid, &st, WNOHANG), 0) << "the pause ended before a key was pressed";

    auto type = [master = master](const char *keys) {
        ASSERT_EQ(::write(master, keys, std::strlen(keys)),
                  static_cast<ssize_t>(std::strlen(keys)));
    };
    if (c.keys != nullptr)
        type(c.keys);
    if (c.later != nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        type(c.later);
    }
    if (c.keys == nullptr)
        ::kill(pid, c.sig);
    if (c.then != nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(::waitpid(pid, &st, WNOHANG), 0) << "an ignored signal ended the pause";
        type(c.then);
    }

    for (int i = 0; i < 1000; ++i) {
        if (::waitpid(pid, &st, WNOHANG) == pid)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (i == 999) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &st, 0);
            ADD_FAILURE() << "the wait did not end";
        }
    }
    const int status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    EXPECT_EQ(status, c.status);
    read_until(master, seen, "\x01", 200); // whatever is left
    const std::string after = seen.substr(seen.find(". . . ") + 6);
    if (c.keys != nullptr && c.keys[0] == 'x') {
        EXPECT_EQ(after.find('x'), std::string::npos) << "the key was echoed";
    }
    if (c.status > 128) {
        EXPECT_NE(after.find('\n'), std::string::npos)
            << "the prompt's line was not ended before the shell's next prompt";
    }
    // The terminal is canonical again, so what was typed ahead reads as
    // the line that the shell would get.
    std::string rest;
    if (*c.left != '\0') {
        read_until(tty, rest, c.left, 1000);
    }
    EXPECT_EQ(rest, c.left) << "one key took more than its own bytes";

    termios now{};
    ASSERT_EQ(::tcgetattr(tty, &now), 0);
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO))
        << "terminal settings not restored";
    EXPECT_EQ(now.c_cc[VMIN], before.c_cc[VMIN]);
    ::close(tty);
    ::close(master);
}

INSTANTIATE_TEST_SUITE_P(Keys, Pause, testing::ValuesIn(pause_cases),
                         [](const auto &i) { return std::string(i.param.name); });

} // namespace

namespace {

bool read_byte(int fd, char &c, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1 && ::read(fd, &c, 1) == 1;
}

// A shell with job control in miniature, as the session leader of the
// terminal: it runs the program as a foreground job, and when the job
// stops it takes the terminal back, reports the settings the job left,
// gives the terminal canonical, echoing settings as bash does, and on
// word from the test resumes the job in the foreground.
[[noreturn]] void mini_shell(const std::string &dir, const std::string &exe, int ctl, int rep) {
    (void)std::signal(SIGTTOU, SIG_IGN);
    int go[2];
    if (::chdir(dir.c_str()) != 0 || ::pipe(go) != 0)
        ::_exit(126);
    const pid_t job = ::fork();
    if (job == 0) {
        ::setpgid(0, 0);
        char c;
        (void)!::read(go[0], &c, 1);
        (void)std::signal(SIGTTOU, SIG_DFL);
        ::execl(exe.c_str(), exe.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::setpgid(job, job);
    ::tcsetpgrp(STDIN_FILENO, job);
    (void)!::write(go[1], "g", 1);
    for (;;) {
        int st = 0;
        if (::waitpid(job, &st, WUNTRACED) != job)
            ::_exit(1);
        if (WIFSTOPPED(st)) {
            ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
            termios t{};
            ::tcgetattr(STDIN_FILENO, &t);
            const char mode = (t.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO) ? 'c' : 'r';
            (void)!::write(rep, &mode, 1);
            t.c_lflag |= ICANON | ECHO;
            ::tcsetattr(STDIN_FILENO, TCSANOW, &t);
            char c;
            if (::read(ctl, &c, 1) != 1)
                ::_exit(1);
            ::tcsetpgrp(STDIN_FILENO, job);
            ::kill(-job, SIGCONT);
            continue;
        }
        const char code = static_cast<char>(WIFEXITED(st) ? WEXITSTATUS(st) : 100);
        (void)!::write(rep, "e", 1);
        (void)!::write(rep, &code, 1);
        ::_exit(0);
    }
}

// Ctrl-Z in the pause, then fg: while stopped the shell has its terminal
// as it was, and afterwards the wait is raw again, so one key ends it.
TEST(PauseJobControl, SuspendAndResume) {
    if (std::getenv("VOCOUT_EMULATOR") != nullptr)
        GTEST_SKIP() << "the terminal test drives the native program only";
    ScratchDir dir;
    write_file(dir / "glossa.dat", record("a", "b", "c", "d"));
    const std::string exe = vocout_exe();
    int ctl[2];
    int rep[2];
    ASSERT_EQ(::pipe(ctl), 0);
    ASSERT_EQ(::pipe(rep), 0);
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0)
        mini_shell(dir.path(), exe, ctl[0], rep[1]);
    ::close(ctl[0]);
    ::close(rep[1]);
    const int tty = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(tty, 0);

    std::string seen;
    EXPECT_TRUE(read_until(master, seen, "Press any key to continue . . . ", 10000)) << seen;
    EXPECT_TRUE(await_mode(tty, true)) << "the wait is raw";
    ASSERT_EQ(::write(master, "\x1a", 1), 1); // Ctrl-Z
    char c = 0;
    ASSERT_TRUE(read_byte(rep[0], c, 10000)) << "the job did not stop";
    EXPECT_EQ(c, 'c') << "a stopped pause must leave the terminal as it found it";

    ASSERT_EQ(::write(ctl[1], "f", 1), 1); // fg
    EXPECT_TRUE(await_mode(tty, true)) << "after fg the wait is raw again";
    ASSERT_EQ(::write(master, "x", 1), 1);
    ASSERT_TRUE(read_byte(rep[0], c, 10000)) << "one key did not end the wait";
    EXPECT_EQ(c, 'e');
    ASSERT_TRUE(read_byte(rep[0], c, 1000));
    EXPECT_EQ(c, 0) << "exit status";
    read_until(master, seen, "\x01", 200);
    EXPECT_EQ(seen.substr(seen.find(". . . ") + 6).find('x'), std::string::npos)
        << "the key was echoed";
    EXPECT_FALSE(raw_mode(tty)) << "terminal settings not restored";

    int st = 0;
    ::waitpid(pid, &st, 0);
    ::close(ctl[1]);
    ::close(rep[0]);
    ::close(tty);
    ::close(master);
}

// The listing goes to a pager or a file while the keyboard is a terminal:
// the pager owns the terminal, so the pause neither waits nor touches it.
TEST(PauseElsewhere, OutputNotATerminal) {
    if (std::getenv("VOCOUT_EMULATOR") != nullptr)
        GTEST_SKIP() << "the terminal test drives the native program only";
    ScratchDir dir;
    write_file(dir / "glossa.dat", record("a", "b", "c", "d"));
    const std::string out = dir / "out.txt";
    const auto [pid, master, tty, before] = start_on_pty(dir.path(), out);
    ASSERT_GE(pid, 0);
    ASSERT_GE(tty, 0);
    int st = 0;
    bool ended = false;
    bool touched = false;
    for (int i = 0; i < 1000 && !ended; ++i) {
        touched = touched || raw_mode(tty);
        ended = ::waitpid(pid, &st, WNOHANG) == pid;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &st, 0);
    }
    EXPECT_TRUE(ended) << "the pause waited for a key that belongs to the pager";
    EXPECT_FALSE(touched);
    EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, 0);
    termios now{};
    ASSERT_EQ(::tcgetattr(tty, &now), 0);
    EXPECT_EQ(now.c_lflag, before.c_lflag);
    EXPECT_EQ(read_file(out), "get err\na,b,c,d,\r\nPress any key to continue . . . \n");
    ::close(tty);
    ::close(master);
}

} // namespace
