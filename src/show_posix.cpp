// The listing and the pause on POSIX, where there is no command
// interpreter whose built-ins would do them: the file is copied to
// standard output, and one key is read from the terminal without echo or
// Enter, the terminal put back however the wait ends.
#include "show.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sendfile.h>
#endif

#include "platform.h"
#include "posix.h"
#include "say.h"

namespace {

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
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(out, POLLOUT))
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

constexpr const char *PROMPT = "Press any key to continue . . . ";

void put_str(int fd, const char *s) { (void)write_all(fd, s, std::strlen(s)); }

// The terminal's settings as they were before the pause, and as the pause
// wants them. The terminal is put back on every way out of the wait, a
// signal included, and while the program is stopped (Ctrl-Z): the shell
// must get its terminal as it was, and the wait goes on raw after `fg`.
struct termios saved_tty;
struct termios raw_tty;
volatile std::sig_atomic_t tty_changed = 0;
volatile std::sig_atomic_t waiting = 0;

void restore_tty() {
    if (tty_changed != 0) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_tty);
        tty_changed = 0;
    }
}

// Marked as changed before it is changed: a Ctrl-Z that comes between
// the two must still find the terminal to put back (putting back settings
// that were not changed yet does no harm).
void set_raw() {
    if (waiting == 0)
        return;
    tty_changed = 1;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw_tty) != 0)
        tty_changed = 0;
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
    struct sigaction mine {};
    raise_by_default(sig, &mine);
    // Here again after SIGCONT: the stop is over.
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, sig);
    ::sigprocmask(SIG_BLOCK, &just, nullptr);
    ::sigaction(sig, &mine, nullptr);
    set_raw();
    errno = e;
}

// Reads one byte, waiting for it also when the descriptor is non-blocking.
// False at the end of the input or on an error.
bool read_byte(int fd, unsigned char &c) {
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n == 1)
            return true;
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd, POLLIN))
            continue;
        return false;
    }
}

// True when a byte can be read within `ms` milliseconds.
bool byte_within(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    int n;
    while ((n = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
    }
    return n > 0;
}

// Puts `first`, a byte read that was not part of the key, back in front of
// what is still waiting on the terminal, for the shell. The terminal only
// takes bytes at the end of its input, so everything waiting is taken out
// first and all of it given back in order. A system that refuses this
// (Linux without legacy TIOCSTI, for users) loses those bytes.
void give_back(int fd, unsigned char first) {
    static unsigned char buf[4096];
    std::size_t n = 0;
    buf[n++] = first;
    int waiting_bytes = 0;
    while (n < sizeof buf && ::ioctl(fd, FIONREAD, &waiting_bytes) == 0 && waiting_bytes > 0) {
        const std::size_t want = std::min(sizeof buf - n, static_cast<std::size_t>(waiting_bytes));
        const ssize_t got = ::read(fd, buf + n, want);
        if (got <= 0)
            break;
        n += static_cast<std::size_t>(got);
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (::ioctl(fd, TIOCSTI, &buf[i]) != 0)
            break;
    }
}

// A terminal sends the bytes of one key at once, so ESC with nothing after
// it within this time is the Esc key alone.
constexpr int ESC_WAIT_MS = 100;

// The rest of a key that began with ESC: a control sequence (ESC [, its
// parameters and its final byte; the Linux console sends F1 to F5 as
// ESC [ [ and a letter), ESC O and one byte, or Esc alone. Keys typed
// ahead arrive as fast as a sequence, so what follows ESC is judged by its
// syntax; the time only ends a lone ESC. Anything else after ESC is the
// next key, and stays for the shell.
void read_escape(int fd) {
    unsigned char c = 0;
    if (!byte_within(fd, ESC_WAIT_MS) || !read_byte(fd, c))
        return;
    if (c == '[') {
        if (!read_byte(fd, c))
            return;
        if (c == '[') {
            (void)read_byte(fd, c);
            return;
        }
        while ((c < 0x40 || c > 0x7e) && read_byte(fd, c)) {
        }
    } else if (c == 'O') {
        (void)read_byte(fd, c);
    } else {
        give_back(fd, c);
    }
}

// Takes one key from the terminal as it sends it: a byte, a UTF-8
// character (a kana from an input method), or a key that begins with ESC.
// What was typed after it, a command typed ahead say, is left for the
// shell.
void read_key(int fd) {
    unsigned char c = 0;
    if (!read_byte(fd, c))
        return;
    if (c == 0x1b) {
        read_escape(fd);
        return;
    }
    int more = c >= 0xc2 && c <= 0xdf   ? 1
               : c >= 0xe0 && c <= 0xef ? 2
               : c >= 0xf0 && c <= 0xf4 ? 3
                                        : 0;
    while (more-- > 0 && read_byte(fd, c)) {
    }
}

void wait_on_tty() {
    if (::tcgetattr(STDIN_FILENO, &saved_tty) != 0)
        return;
    raw_tty = saved_tty;
    raw_tty.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw_tty.c_cc[VMIN] = 1;
    raw_tty.c_cc[VTIME] = 0;

    struct sigaction susp {};
    susp.sa_handler = on_suspend;
    sigemptyset(&susp.sa_mask);
    struct sigaction cont {};
    cont.sa_handler = on_continue;
    sigemptyset(&cont.sa_mask);
    struct sigaction old_susp {};
    struct sigaction old_cont {};
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &before);
    catch_unless_ignored(SIGTSTP, susp, &old_susp);
    catch_unless_ignored(SIGCONT, cont, &old_cont);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);

    waiting = 1;
    set_raw();
    if (tty_changed != 0)
        read_key(STDIN_FILENO);
    waiting = 0;
    restore_tty();
    ::sigaction(SIGTSTP, &old_susp, nullptr);
    ::sigaction(SIGCONT, &old_cont, nullptr);
}

// From a handler of a signal that ends the program: when the pause is
// waiting, ends the prompt's line and puts the terminal back.
void leave_pause() {
    // The shell's next prompt starts on a line of its own.
    if (waiting != 0)
        (void)!::write(STDOUT_FILENO, "\n", 1);
    restore_tty();
}

} // namespace

// The listing and the pause are this program's own here, and say nothing
// on standard error but through complain(), which knows already.
void commands_without_stderr() {}

void pause_key(const char *) {
    before_end(leave_pause);
    put_str(STDOUT_FILENO, PROMPT);
    if (::isatty(STDIN_FILENO) != 0) {
        // The key is waited for only where the listing is on the screen
        // that the pause holds. With the output going to a pager, the
        // pager owns the terminal: a wait here would take its first key,
        // and its idea of the terminal's settings would be ours.
        if (::isatty(STDOUT_FILENO) != 0)
            wait_on_tty();
    } else {
        unsigned char c;
        (void)read_byte(STDIN_FILENO, c);
    }
    put_str(STDOUT_FILENO, "\n");
}

void list_file(const char *name, const char *) {
    // A reader that goes away (`vocout | head`) ends the listing, not the
    // program: SIGPIPE is ignored, so the copy fails, and the prompt that
    // follows goes the same way. Not blocking in the open, so that a FIFO
    // put there in the meantime is refused below rather than waited for.
    const int fd = ::open(name, O_RDONLY | O_NONBLOCK);
    struct stat st {};
    struct stat out {};
    const char *why = nullptr;
    if (fd < 0 || ::fstat(fd, &st) != 0)
        why = std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        why = std::strerror(EISDIR);
    else if (!S_ISREG(st.st_mode))
        why = "not a regular file";
    else if (::fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == st.st_dev &&
             out.st_ino == st.st_ino)
        // Copied onto itself, the file would never end: every piece
        // copied is there to be copied again.
        why = "input file is output file";
    if (why != nullptr) {
        complain(name, why);
        if (fd >= 0)
            ::close(fd);
        return;
    }
    if (!copy_in_kernel(fd, STDOUT_FILENO))
        copy_plain(fd, STDOUT_FILENO);
    ::close(fd);
}
