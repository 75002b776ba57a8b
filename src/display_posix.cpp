// Showing the result on POSIX systems. There is no command interpreter here
// whose built-ins list a file and wait for a key, so both are done in place:
// the listing copies the file's bytes to standard output unchanged, and the
// pause reads one key from the terminal without echo or Enter.
#include "display.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sendfile.h>
#endif

namespace {

constexpr const char *PROMPT = "Press any key to continue . . . ";

bool write_all(int fd, const char *buf, std::size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, buf, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        buf += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

void put_str(int fd, const char *s) { write_all(fd, s, std::strlen(s)); }

// Copies with the kernel's help where it can; returns false when it cannot
// be used for this pair of descriptors before anything was copied.
bool copy_in_kernel(int in, int out) {
#ifdef __linux__
    bool moved = false;
    for (;;) {
        const ssize_t n = ::sendfile(out, in, nullptr, 1 << 30);
        if (n > 0) {
            moved = true;
            continue;
        }
        if (n == 0)
            return true;
        if (errno == EINTR)
            continue;
        // Nothing sent yet: let the plain copy try (and report) instead.
        return moved;
    }
#else
    (void)in;
    (void)out;
    return false;
#endif
}

void copy_plain(int in, int out) {
    static char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || !write_all(out, buf, static_cast<std::size_t>(n)))
            return;
    }
}

// The terminal's settings as they were before the pause; restored on every
// way out of the wait, a signal included.
struct termios saved_tty;
volatile std::sig_atomic_t tty_changed = 0;

const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void restore_tty() {
    if (tty_changed != 0) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_tty);
        tty_changed = 0;
    }
}

extern "C" void on_stop_signal(int sig) {
    restore_tty();
    (void)std::signal(sig, SIG_DFL);
    (void)std::raise(sig);
}

void wait_on_tty() {
    if (::tcgetattr(STDIN_FILENO, &saved_tty) != 0)
        return;
    struct sigaction act {};
    act.sa_handler = on_stop_signal;
    sigemptyset(&act.sa_mask);
    struct sigaction old[sizeof stop_signals / sizeof stop_signals[0]];
    for (std::size_t i = 0; i < sizeof stop_signals / sizeof stop_signals[0]; ++i)
        ::sigaction(stop_signals[i], &act, &old[i]);

    struct termios raw = saved_tty;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tty_changed = 1;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
        // One key may send several bytes (an arrow key does); take them all
        // so none is left over for the shell.
        char key[32];
        while (::read(STDIN_FILENO, key, sizeof key) < 0 && errno == EINTR) {
        }
    }
    restore_tty();
    for (std::size_t i = 0; i < sizeof stop_signals / sizeof stop_signals[0]; ++i)
        ::sigaction(stop_signals[i], &old[i], nullptr);
}

} // namespace

bool is_directory(std::FILE *f) {
    struct stat st {};
    return ::fstat(::fileno(f), &st) == 0 && S_ISDIR(st.st_mode);
}

bool same_file(std::FILE *f, const char *name) {
    struct stat a {};
    struct stat b {};
    if (::fstat(::fileno(f), &a) != 0 || ::stat(name, &b) != 0)
        return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void list_file(const char *name) {
    const int fd = ::open(name, O_RDONLY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int err = fd < 0 ? errno : EISDIR;
        (void)std::fprintf(stderr, "%s: %s\n", name, std::strerror(err));
        if (fd >= 0)
            ::close(fd);
        return;
    }
    if (!copy_in_kernel(fd, STDOUT_FILENO))
        copy_plain(fd, STDOUT_FILENO);
    ::close(fd);
}

void pause_key() {
    put_str(STDOUT_FILENO, PROMPT);
    if (::isatty(STDIN_FILENO) != 0) {
        wait_on_tty();
    } else {
        char c;
        while (::read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
        }
    }
    put_str(STDOUT_FILENO, "\n");
}
