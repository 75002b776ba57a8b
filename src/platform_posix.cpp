// The platform layer for POSIX systems. There is no command interpreter
// here whose built-ins list a file and wait for a key, so both are done in
// place: the listing copies the file's bytes to standard output unchanged,
// and the pause reads one key from the terminal without echo or Enter.
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sendfile.h>
#endif

namespace {

constexpr const char *PROMPT = "Press any key to continue . . . ";

// Standard output may have been left non-blocking by whoever holds the
// other end; a full pipe is then a reason to wait, not to stop.
bool wait_writable(int fd) {
    pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

bool write_all(int fd, const char *buf, std::size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, buf, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable(fd))
                continue;
            return false;
        }
        buf += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

void put_str(int fd, const char *s) { (void)write_all(fd, s, std::strlen(s)); }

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
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable(out))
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

// The terminal's settings as they were before the pause, and as the pause
// wants them. The terminal is put back on every way out of the wait, a
// signal included, and while the program is stopped (Ctrl-Z): the shell
// must get its terminal as it was, and the wait goes on raw after `fg`.
struct termios saved_tty;
struct termios raw_tty;
volatile std::sig_atomic_t tty_changed = 0;
volatile std::sig_atomic_t waiting = 0;

const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::size_t n_stop_signals = sizeof stop_signals / sizeof stop_signals[0];

void restore_tty() {
    if (tty_changed != 0) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_tty);
        tty_changed = 0;
    }
}

void set_raw() {
    if (waiting != 0 && ::tcsetattr(STDIN_FILENO, TCSANOW, &raw_tty) == 0)
        tty_changed = 1;
}

extern "C" void on_stop_signal(int sig) {
    restore_tty();
    (void)std::signal(sig, SIG_DFL);
    (void)std::raise(sig);
}

extern "C" void on_continue(int) {
    const int e = errno;
    set_raw();
    errno = e;
}

extern "C" void on_suspend(int sig) {
    const int e = errno;
    restore_tty();
    // Stop as the default action would. The signal is blocked while its
    // handler runs, so it is let through for the moment it takes; where
    // the system discards it (an orphaned process group) the wait just
    // goes on.
    struct sigaction dfl {};
    struct sigaction mine {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, &mine);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, sig);
    ::sigprocmask(SIG_UNBLOCK, &just, nullptr);
    (void)std::raise(sig);
    // Here again after SIGCONT: raise() returns once the stop is over.
    // cppcheck-suppress unreachableCode
    ::sigprocmask(SIG_BLOCK, &just, nullptr);
    ::sigaction(sig, &mine, nullptr);
    set_raw();
    errno = e;
}

void wait_on_tty() {
    if (::tcgetattr(STDIN_FILENO, &saved_tty) != 0)
        return;
    raw_tty = saved_tty;
    raw_tty.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw_tty.c_cc[VMIN] = 1;
    raw_tty.c_cc[VTIME] = 0;

    struct sigaction act {};
    act.sa_handler = on_stop_signal;
    sigemptyset(&act.sa_mask);
    struct sigaction old[n_stop_signals];
    for (std::size_t i = 0; i < n_stop_signals; ++i)
        ::sigaction(stop_signals[i], &act, &old[i]);
    struct sigaction susp {};
    susp.sa_handler = on_suspend;
    sigemptyset(&susp.sa_mask);
    struct sigaction cont {};
    cont.sa_handler = on_continue;
    sigemptyset(&cont.sa_mask);
    struct sigaction old_susp {};
    struct sigaction old_cont {};
    ::sigaction(SIGTSTP, &susp, &old_susp);
    ::sigaction(SIGCONT, &cont, &old_cont);

    waiting = 1;
    set_raw();
    if (tty_changed != 0) {
        // One key may send several bytes (an arrow key does); take them all
        // so none is left over for the shell.
        char key[32];
        while (::read(STDIN_FILENO, key, sizeof key) < 0 && errno == EINTR) {
        }
    }
    waiting = 0;
    restore_tty();
    ::sigaction(SIGTSTP, &old_susp, nullptr);
    ::sigaction(SIGCONT, &old_cont, nullptr);
    for (std::size_t i = 0; i < n_stop_signals; ++i)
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

bool same_file(const char *a, const char *b) {
    struct stat sa {};
    struct stat sb {};
    if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool cut_file(std::FILE *f, std::uint64_t size) {
    return ::ftruncate(::fileno(f), static_cast<off_t>(size)) == 0;
}

void list_file(const char *name) {
    // A reader that goes away (`vocout | head`) ends the listing, not the
    // program: the conversion is done and its status must still be told.
    // The prompt that follows goes the same way.
    (void)std::signal(SIGPIPE, SIG_IGN);
    // Not blocking in the open, so that a FIFO put there in the meantime
    // is refused below rather than waited for.
    const int fd = ::open(name, O_RDONLY | O_NONBLOCK);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const char *why = fd < 0                ? std::strerror(errno)
                          : S_ISDIR(st.st_mode) ? std::strerror(EISDIR)
                                                : "not a regular file";
        (void)std::fprintf(stderr, "%s: %s\n", name, why);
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
        // The key is waited for only where the listing is on the screen
        // that the pause holds. With the output going to a pager, the
        // pager owns the terminal: a wait here would take its first key,
        // and its idea of the terminal's settings would be ours.
        if (::isatty(STDOUT_FILENO) != 0)
            wait_on_tty();
    } else {
        char c;
        while (::read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
        }
    }
    put_str(STDOUT_FILENO, "\n");
}
