// The platform layer for POSIX systems: the questions about files that the
// C library cannot answer and the signals that stop a conversion. The
// listing and the pause, which only vocout has, are in show_posix.cpp.
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ascii.h"
#include "posix.h"
#include "say.h"

// A descriptor may have been left non-blocking by whoever holds the
// other end; a full pipe or an empty terminal is then a reason to wait,
// not to stop.
bool wait_ready(int fd, short events) {
    pollfd p{fd, events, 0};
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
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd, POLLOUT))
                continue;
            return false;
        }
        buf += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

// Raises `sig` with its default action, also from inside the signal's
// own handler, where it is blocked: for a signal that ends the program,
// the end; for a stop, the stop, after which it returns. `mine`, when
// given, gets the action that was there, to be put back.
void raise_by_default(int sig, struct sigaction *mine) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, mine);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, sig);
    ::sigprocmask(SIG_UNBLOCK, &just, nullptr);
    (void)std::raise(sig);
}

// Installs `act` for `sig` unless the caller set the signal to be
// ignored: a shell without job control ignores SIGTSTP, since nothing
// could resume a stopped job, and `(trap '' INT; vocout)` means what it
// says. `old` gets what was there, to be put back. It takes one call for
// each signal in the common case, since a short run pays for every one of
// the dozens of them; the caller blocks the signals around it, so that an
// ignored one that comes before SIG_IGN is back waits, and is discarded.
void catch_unless_ignored(int sig, const struct sigaction &act, struct sigaction *old) {
    struct sigaction was {};
    if (::sigaction(sig, &act, &was) == 0 && was.sa_handler == SIG_IGN)
        ::sigaction(sig, &was, nullptr);
    if (old != nullptr)
        *old = was;
}

namespace {

// While the conversion runs, a signal that would end the program is only
// noted here; the conversion stops after its current block.
volatile std::sig_atomic_t converting = 0;
volatile std::sig_atomic_t stop_sig = 0;

// Every signal whose default action ends the program and that can be
// caught, but SIGPIPE, which catch_end_signals takes apart.
const int end_signals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS, SIGXFSZ,
#ifdef __linux__
    SIGSTKFLT, SIGIO,   SIGPWR,
#endif
};

// A fault of the program itself cannot wait for the end of a block: the
// instruction that caused it would only fault again.
bool is_fault(int sig, const siginfo_t *info) {
    const bool kind = sig == SIGILL || sig == SIGTRAP || sig == SIGBUS || sig == SIGFPE ||
                      sig == SIGSEGV || sig == SIGSYS;
    return kind && info != nullptr && info->si_code > 0;
}

void (*volatile end_cleanup)() = nullptr;

extern "C" void on_end_signal(int sig, siginfo_t *info, void *) {
    if (own_file_size_signal(sig, info))
        return;
    if (converting != 0 && !is_fault(sig, info)) {
        if (stop_sig == 0)
            stop_sig = sig;
        return;
    }
    void (*const cleanup)() = end_cleanup;
    if (cleanup != nullptr)
        cleanup();
    raise_by_default(sig, nullptr);
}

} // namespace

// The system sends its SIGXFSZ as if the process had sent it itself.
bool own_file_size_signal(int sig, const siginfo_t *info) {
    return sig == SIGXFSZ && info != nullptr && info->si_code == SI_USER &&
           info->si_pid == ::getpid();
}

unsigned open_std_streams() {
    unsigned closed = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        closed |= 1u << fd;
        // The lowest free number, which is `fd`: the ones below are open.
        const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
    return closed;
}

const char *find_name(const char *name, bool regular) {
    struct stat st {};
    if (::lstat(name, &st) == 0 || errno != ENOENT)
        return name;
    DIR *dir = ::opendir(".");
    if (dir == nullptr) {
        complain_errno(".", errno);
        return nullptr;
    }
    // Folding ASCII letters keeps the length, so a match fits in here.
    static char found[2][16];
    static int slot = 0;
    char *const mine = found[slot++ % 2];
    const std::size_t len = std::strlen(name);
    if (len >= sizeof found[0])
        return name;
    char names[160] = "";
    int matches = 0;
    bool failed = false;
    for (;;) {
        errno = 0;
        const dirent *e = ::readdir(dir);
        if (e == nullptr) {
            failed = errno != 0;
            break;
        }
        if (std::strlen(e->d_name) != len)
            continue;
        bool same = true;
        for (std::size_t i = 0; i < len && same; ++i)
            same = ascii_lower(e->d_name[i]) == ascii_lower(name[i]);
        if (!same || (regular && (::stat(e->d_name, &st) != 0 || !S_ISREG(st.st_mode))))
            continue;
        std::memcpy(mine, e->d_name, len + 1);
        if (std::strlen(names) + len + 2 < sizeof names) {
            if (matches > 0)
                std::strcat(names, " ");
            std::strcat(names, e->d_name);
        }
        ++matches;
    }
    const int read_errno = errno;
    ::closedir(dir);
    if (failed) {
        complain_errno(".", read_errno);
        return nullptr;
    }
    if (matches > 1) {
        char why[200];
        (void)std::snprintf(why, sizeof why, "more than one file by that name but for case: %s",
                            names);
        complain(name, why);
        return nullptr;
    }
    return matches == 1 ? mine : name;
}

bool is_directory(std::FILE *f) {
    struct stat st {};
    return ::fstat(::fileno(f), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// A file is its device and its number there, whatever its names.
bool same_inode(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool stat_of(std::FILE *f, struct stat &st) { return ::fstat(::fileno(f), &st) == 0; }
bool stat_of(const char *name, struct stat &st) { return ::stat(name, &st) == 0; }

template <typename A, typename B> bool same(A a, B b) {
    struct stat sa {};
    struct stat sb {};
    return stat_of(a, sa) && stat_of(b, sb) && same_inode(sa, sb);
}

} // namespace

bool same_file(std::FILE *f, const char *name) { return same(f, name); }
bool same_file(std::FILE *a, std::FILE *b) { return same(a, b); }
bool same_file(const char *a, const char *b) { return same(a, b); }

std::FILE *open_output(const char *name, bool &busy) {
    busy = false;
    // Not emptied in the open: another run may be writing it.
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    // Where the file system cannot lock (ENOLCK, EOPNOTSUPP: NFS without
    // its lock service, some FUSE file systems), the run goes on as it
    // always did.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) != 0 &&
        errno == EWOULDBLOCK) {
        busy = true;
        ::close(fd);
        return nullptr;
    }
    std::FILE *f = ::fdopen(fd, "wb");
    if (f == nullptr)
        ::close(fd);
    return f;
}

bool empty_output(std::FILE *f) {
    struct stat st {};
    const int fd = ::fileno(f);
    if (::fstat(fd, &st) != 0)
        return false;
    return !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) == 0;
}

int shut_file(std::FILE *f, bool sync) {
    errno = 0;
    int err = 0;
    if (std::fflush(f) != 0 || std::ferror(f) != 0)
        err = errno != 0 ? errno : EIO;
    if (err == 0 && sync && ::fsync(::fileno(f)) != 0)
        err = errno;
    if (f != stdout && std::fclose(f) != 0 && err == 0)
        err = errno != 0 ? errno : EIO;
    return err;
}

bool cut_file(std::FILE *f, std::uint64_t size) {
    return ::ftruncate(::fileno(f), static_cast<off_t>(size)) == 0;
}

bool seek_file(std::FILE *f, std::uint64_t at) {
    std::clearerr(f);
    return ::fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0;
}

bool file_size(std::FILE *f, std::uint64_t &size) {
    struct stat st {};
    const int fd = ::fileno(f);
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

std::size_t write_out(std::FILE *f, const char *buf, std::size_t len) {
    const int fd = ::fileno(f);
    // A stream in memory has no descriptor; the C library writes it whole.
    if (fd < 0)
        return std::fwrite(buf, 1, len, f);
    // The stream's own write would go on after a signal cut the write
    // short, and a FIFO whose reader stalls would hold the program until
    // a second signal; here the first one is enough. A signal that comes
    // once part of a write to a pipe is done cuts it short rather than
    // failing it, so it is looked for after every part.
    std::size_t done = 0;
    while (done < len) {
        const ssize_t n = ::write(fd, buf + done, len - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            if (stop_sig != 0)
                break;
            continue;
        }
        if (n < 0 && errno == EINTR && stop_sig == 0)
            continue;
        break;
    }
    return done;
}

void start_writeback(std::FILE *f, std::uint64_t at, std::uint64_t len) {
#if defined(__linux__)
    // Only a hint: a failure to write shows at the sync, as before.
    (void)::sync_file_range(::fileno(f), static_cast<off_t>(at), static_cast<off_t>(len),
                            SYNC_FILE_RANGE_WRITE);
#else
    (void)f;
    (void)at;
    (void)len;
#endif
}

void catch_end_signals(const struct sigaction &act) {
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &before);
    for (const int sig : end_signals)
        catch_unless_ignored(sig, act, nullptr);
    // A reader of the output that goes away: vocout ignores it before it
    // comes here, so that a write fails instead, and it stays ignored.
    catch_unless_ignored(SIGPIPE, act, nullptr);
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        catch_unless_ignored(sig, act, nullptr);
#endif
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

void catch_signals() {
    (void)std::signal(SIGPIPE, SIG_IGN);
    struct sigaction act {};
    act.sa_sigaction = on_end_signal;
    act.sa_flags = SA_SIGINFO;
    sigfillset(&act.sa_mask);
    // Before the handlers, so that a signal waiting while they are put in
    // place finds the conversion running and only asks it to stop.
    converting = 1;
    catch_end_signals(act);
}

int stop_signal() { return stop_sig; }

void before_end(void (*cleanup)()) { end_cleanup = cleanup; }

void end_if_stopped() {
    converting = 0;
    if (stop_sig != 0)
        raise_by_default(stop_sig, nullptr);
}
