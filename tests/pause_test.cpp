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
};

void PrintTo(const PauseCase &c, std::ostream *os) { *os << c.name; }

const PauseCase pause_cases[] = {
    {"letter", "x", 0, 0},
    {"enter", "\r", 0, 0},
    {"arrow_key", "\x1b[A", 0, 0},
    {"ctrl_c", "\x03", 0, 128 + SIGINT},
    {"sigterm", nullptr, SIGTERM, 128 + SIGTERM},
    {"sighup", nullptr, SIGHUP, 128 + SIGHUP},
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

class Pause : public testing::TestWithParam<PauseCase> {};

TEST_P(Pause, OnATerminal) {
    if (std::getenv("VOCOUT_EMULATOR") != nullptr)
        GTEST_SKIP() << "the terminal test drives the native program only";
    const PauseCase &c = GetParam();
    ScratchDir dir;
    write_file(dir / "glossa.dat", record("a", "b", "c", "d"));
    const std::string exe = vocout_exe();

    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::chdir(dir.path().c_str()) != 0)
            ::_exit(126);
        ::execl(exe.c_str(), exe.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    // Hold the terminal open from this side so its settings can still be
    // read after the program has gone.
    const int tty = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(tty, 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(tty, &before), 0);

    std::string seen;
    EXPECT_TRUE(read_until(master, seen, "Press any key to continue . . . ", 10000)) << seen;
    bool raw = false;
    for (int i = 0; i < 500 && !raw; ++i) {
        raw = raw_mode(tty);
        if (!raw)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(raw) << "waiting for a key needs neither Enter nor echo";

    if (c.keys != nullptr) {
        ASSERT_EQ(::write(master, c.keys, std::strlen(c.keys)),
                  static_cast<ssize_t>(std::strlen(c.keys)));
    } else {
        ::kill(pid, c.sig);
    }

    int st = 0;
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
