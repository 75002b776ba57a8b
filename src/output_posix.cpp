// The output of vocout-sheet on POSIX systems: a temporary file beside the
// target, unnamed where the system can make one (so that a killed run
// leaves nothing), given the old file's owner, mode, ACL and attributes,
// synced, and renamed onto it.
#include "output.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include "paths.h"
#include "platform.h"
#include "posix.h"
#include "say.h"

namespace {

// The named files of the run, for the signal handler to remove: the
// outputs' temporary files (a package and its changes) and the scratch
// files beside them.
constexpr int NAMED_SLOTS = 6;
char NamedPath[NAMED_SLOTS][4096];
volatile std::sig_atomic_t HaveNamed[NAMED_SLOTS] = {};

// A slot for `path`, held until let go of; -1 when all are taken.
int hold_name(const std::string &path) {
    for (int i = 0; i < NAMED_SLOTS; ++i) {
        if (HaveNamed[i] == 0 && path.size() < sizeof NamedPath[i]) {
            std::memcpy(NamedPath[i], path.c_str(), path.size() + 1);
            HaveNamed[i] = 1;
            return i;
        }
    }
    return -1;
}

// Signals held off while a named file is made and its name kept, so that
// no stop comes between the two.
class SignalsHeld {
  public:
    SignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        (void)::sigprocmask(SIG_BLOCK, &all, &old_);
    }
    ~SignalsHeld() { (void)::sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

  private:
    sigset_t old_{};
};

void let_go(int &slot) {
    if (slot >= 0)
        HaveNamed[slot] = 0;
    slot = -1;
}

// Every temporary name is this and six characters, whatever the target's
// name: a name near the system's limit still has room beside it, and a
// later run knows a killed run's leftovers by it.
constexpr const char TEMP_PREFIX[] = ".vocout-sheet.";
constexpr std::size_t TEMP_PREFIX_LEN = sizeof TEMP_PREFIX - 1;
constexpr std::size_t TEMP_RANDOM = 6;

// A leftover is removed only when no run holds its lock and it has not
// changed for this long: a run takes its lock just after it makes the
// file, and this keeps that instant safe.
constexpr std::time_t STALE_SECONDS = 10;

extern "C" void end_without_temp(int sig, siginfo_t *info, void *) {
    if (own_file_size_signal(sig, info))
        return;
    for (int i = 0; i < NAMED_SLOTS; ++i)
        if (HaveNamed[i] != 0)
            (void)::unlink(NamedPath[i]);
    raise_by_default(sig, nullptr);
}

bool say_errno(const std::string &name) {
    complain_errno(name.c_str(), errno);
    return false;
}

std::string dir_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The file a name leads to through its chain of symbolic links, also when
// the last one leads nowhere yet: that file is what is written.
bool follow_links(const std::string &name, std::string &target) {
    target = name;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        if (hops == 40) {
            errno = ELOOP;
            return false;
        }
        std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
        const ssize_t n = ::readlink(target.c_str(), buf.data(), buf.size());
        if (n < 0)
            return false;
        const std::string to(buf.data(), static_cast<std::size_t>(n));
        if (to[0] == '/') {
            target = to;
        } else {
            target = dir_of(target);
            target += '/';
            target += to;
        }
    }
}

std::string random_name() {
    static std::mt19937 rng{std::random_device{}() ^ static_cast<unsigned>(::getpid())};
    static const char chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string s = TEMP_PREFIX;
    for (std::size_t i = 0; i < TEMP_RANDOM; ++i)
        s += chars[rng() % (sizeof chars - 1)];
    return s;
}

// Removes what killed runs left in `dir` under the temporary names: only a
// file whose lock can be taken, so never one that a run is writing, and
// nothing where locks cannot be tested.
void remove_leftovers(const std::string &dir) {
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr)
        return;
    const std::time_t now = std::time(nullptr);
    while (const dirent *e = ::readdir(d)) {
        if (std::strlen(e->d_name) != TEMP_PREFIX_LEN + TEMP_RANDOM ||
            std::strncmp(e->d_name, TEMP_PREFIX, TEMP_PREFIX_LEN) != 0)
            continue;
        const std::string path = dir + "/" + e->d_name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        const bool old = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                         now - st.st_mtime > STALE_SECONDS;
        bool stop = false;
        if (old && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            (void)::unlink(path.c_str());
        } else if (old && errno == ENOLCK) {
            stop = true;
        }
        (void)::close(fd);
        if (stop)
            break;
    }
    (void)::closedir(d);
}

// The old file's owner, group, mode, access ACL and user attributes on the
// new one, so that replacing it gives nobody more or less access than it
// had. An ACL or attribute that cannot be kept fails the run.
bool keep_access(const std::string &old, const struct stat &st, int fd) {
    if (::geteuid() == 0)
        (void)::fchown(fd, st.st_uid, st.st_gid);
    else
        (void)::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    if (::fchmod(fd, st.st_mode & 07777) != 0)
        return false;
#ifdef __linux__
    const ssize_t len = ::listxattr(old.c_str(), nullptr, 0);
    if (len <= 0)
        return len == 0 || errno == ENOTSUP || errno == ENODATA;
    std::vector<char> names(static_cast<std::size_t>(len));
    const ssize_t got = ::listxattr(old.c_str(), names.data(), names.size());
    if (got < 0)
        return false;
    const bool privileged = ::geteuid() == 0;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
        const std::string name = names.data() + at;
        at += name.size() + 1;
        const bool must = name == "system.posix_acl_access" || name.rfind("user.", 0) == 0;
        const bool may =
            name == "security.selinux" || (privileged && name.rfind("trusted.", 0) == 0);
        // A capability is the old program's, never a list's.
        if (!must && !may)
            continue;
        const ssize_t vlen = ::getxattr(old.c_str(), name.c_str(), nullptr, 0);
        std::vector<char> value(vlen > 0 ? static_cast<std::size_t>(vlen) : 1);
        const ssize_t vgot =
            vlen < 0 ? -1 : ::getxattr(old.c_str(), name.c_str(), value.data(), value.size());
        const bool set = vgot >= 0 && ::fsetxattr(fd, name.c_str(), value.data(),
                                                  static_cast<std::size_t>(vgot), 0) == 0;
        if (!set && must)
            return false;
    }
#else
    (void)old;
#endif
    return true;
}

// Where the system has them, a file with no name in `dir`, which a killed
// run cannot leave behind; reached by name through /proc, for the xlsx
// writer and for its link into place. -1 where there is none.
int unnamed_file(const std::string &dir, std::string &path) {
#ifdef O_TMPFILE
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    path = "/proc/self/fd/" + std::to_string(fd);
    if (::access(path.c_str(), F_OK) == 0)
        return fd;
    (void)::close(fd);
    errno = EOPNOTSUPP;
#else
    (void)dir;
    (void)path;
    errno = EOPNOTSUPP;
#endif
    return -1;
}

// A named file in `dir` under a temporary name, created for this run alone
// with `mode` (less the umask).
int named_file(const std::string &dir, std::string &path, mode_t mode) {
    for (int tries = 0; tries < 100; ++tries) {
        path = dir + "/" + random_name();
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Says why no file can be made beside the target, and that one must be.
bool cannot_make(const Output &o) {
    // A stream's file is made in the current directory, then copied.
    if (o.copy && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ENOSPC ||
                   errno == EDQUOT)) {
        complain(".", (std::string(std::strerror(errno)) + ": the " + o.form +
                       " file is made in the current directory first and then copied to " +
                       (o.name == "-" ? std::string("standard output") : o.name) +
                       ", so the current directory must be writable")
                          .c_str());
        return false;
    }
    if (errno == EACCES || errno == EPERM || errno == EROFS) {
        complain(o.name.c_str(),
                 (std::string(std::strerror(errno)) +
                  ": vocout-sheet writes a new file beside it and renames it into place, so "
                  "its directory must be writable")
                     .c_str());
        return false;
    }
    return say_errno(o.name);
}

// Makes the temporary file in `dir`, as a new file there would be made, or
// with the access of `old` where that file is being replaced.
bool make_temp(const std::string &dir, const std::string &old, const struct stat *st, Output &o) {
    if (dir.size() + 1 + TEMP_PREFIX_LEN + TEMP_RANDOM >= sizeof NamedPath[0]) {
        errno = ENAMETOOLONG;
        return say_errno(o.name);
    }
    remove_leftovers(dir);
    std::string path;
    int fd = unnamed_file(dir, path);
    o.unnamed = fd >= 0;
    if (fd < 0 && errno != EISDIR && errno != EOPNOTSUPP && errno != EINVAL && errno != ENOENT &&
        errno != ENOTSUP)
        return cannot_make(o);
    if (fd < 0) {
        const SignalsHeld held;
        fd = named_file(dir, path, 0666);
        if (fd < 0)
            return cannot_make(o);
        o.temp_slot = hold_name(path);
    }
    o.fd = fd;
    o.path = path;
    o.temp = true;
    // Held to the end, so that a later run's clean-up leaves it alone.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    if (st != nullptr && !keep_access(old, *st, fd)) {
        const int e = errno;
        drop_output(o);
        errno = e;
        complain(
            o.name.c_str(),
            (std::string("its access (owner, mode, ACL) cannot be kept: ") + reason(e)).c_str());
        return false;
    }
    return true;
}

// LibreOffice marks a file it has open with a lock file beside it.
bool held_by_office(const std::string &path) {
    struct stat st {};
    return ::lstat((dir_of(path) + "/.~lock." + base_name(path) + "#").c_str(), &st) == 0;
}

bool copy_to(int in, std::FILE *out) {
    char buf[1 << 16];
    if (::lseek(in, 0, SEEK_SET) != 0)
        return false;
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (std::fwrite(buf, 1, static_cast<std::size_t>(n), out) != static_cast<std::size_t>(n))
            return false;
    }
}

// Gives the unnamed file a temporary name beside the target, from which it
// is renamed into place (a link cannot replace a file).
bool name_it(Output &o) {
#ifdef __linux__
    const std::string dir = dir_of(o.final);
    for (int tries = 0; tries < 100; ++tries) {
        const std::string path = dir + "/" + random_name();
        const SignalsHeld held;
        o.temp_slot = hold_name(path);
        if (::linkat(AT_FDCWD, o.path.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            o.path = path;
            o.unnamed = false;
            return true;
        }
        let_go(o.temp_slot);
        if (errno != EEXIST)
            return false;
    }
#endif
    errno = EEXIST;
    return false;
}

bool open_for(const char *name, bool stream, const char *form, std::FILE *list, Output &o) {
    o = Output{};
    o.name = name;
    o.form = form;
    const bool to_stdout = o.name == "-";
    std::string target = o.name;
    // A link's target is what is written, made if it is missing; the link
    // stays a link.
    if (!to_stdout && !follow_links(o.name, target))
        return say_errno(o.name);
    struct stat st {};
    const bool exists = !to_stdout && ::stat(target.c_str(), &st) == 0;
    if (!to_stdout && !exists && errno != ENOENT)
        return say_errno(o.name);
    if (exists && S_ISDIR(st.st_mode)) {
        complain(name, "is a directory");
        return false;
    }
    if (list != nullptr &&
        ((to_stdout && same_file(list, stdout)) || (exists && same_file(list, target.c_str())))) {
        complain(name, "is the word list");
        return false;
    }
    const bool regular = !to_stdout && (!exists || S_ISREG(st.st_mode));
    if (regular && held_by_office(target)) {
        complain(name, "in use by another program");
        return false;
    }
    if (regular) {
        o.final = target;
        if (!make_temp(dir_of(target), target, exists ? &st : nullptr, o))
            return false;
    } else if (!stream) {
        // Built beside the run, then copied where it goes.
        if (to_stdout && ::isatty(STDOUT_FILENO)) {
            complain(name, (std::string("an ") + form +
                            " file is a zip, no text for a terminal: give -o a file, or a pipe")
                               .c_str());
            return false;
        }
        o.copy = true;
        o.final = target;
        if (!make_temp(".", "", nullptr, o))
            return false;
    } else {
        o.path = target;
    }
    if (!stream)
        return true;
    if (to_stdout)
        o.f = stdout;
    else if (o.temp)
        o.f = ::fdopen(::dup(o.fd), "r+b");
    else
        o.f = std::fopen(o.path.c_str(), "wb");
    if (o.f == nullptr) {
        const int e = errno;
        drop_output(o);
        errno = e;
        return say_errno(o.name);
    }
    return true;
}

} // namespace

std::FILE *open_file(const char *name, const char *mode) { return std::fopen(name, mode); }

bool open_output(const char *name, bool stream, const char *form, std::FILE *list, Output &o) {
    const bool ok = open_for(name, stream, form, list, o);
    o.writer_path = o.path;
    // The writer's own files go beside the target too, not in /proc.
    o.writer_dir = o.copy ? "." : dir_of(o.final.empty() ? o.path : o.final);
    return ok;
}

std::string folder_of(const std::string &name) {
    const std::string dir = name == "-" ? "." : dir_of(name);
    char *full = ::realpath(dir.c_str(), nullptr);
    if (full == nullptr)
        return "";
    std::string s = full;
    std::free(full);
    return s;
}

bool open_scratch(Output &o, std::string &path) {
    // Named, unlike the output where it can be: SQLite opens a database by
    // the name its links lead to, and a file with no name has none.
    const std::string dir = o.writer_dir;
    if (dir.size() + 1 + TEMP_PREFIX_LEN + TEMP_RANDOM >= sizeof NamedPath[0]) {
        errno = ENAMETOOLONG;
        return say_errno(o.name);
    }
    // Only this run reads it, whatever the output's own access: it holds
    // every note.
    const SignalsHeld held;
    const int fd = named_file(dir, path, 0600);
    if (fd < 0)
        return cannot_make(o);
    Scratch s;
    s.path = path;
    s.fd = fd;
    s.slot = hold_name(path);
    // Held to the end, so that a later run's clean-up leaves it alone.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    o.scratches.push_back(s);
    return true;
}

bool unname_scratch(Output &o, const std::string &path) {
    for (Scratch &s : o.scratches) {
        if (s.path != path || s.path.empty())
            continue;
        if (::unlink(path.c_str()) != 0)
            return false;
        let_go(s.slot);
        s.path.clear();
        return true;
    }
    return false;
}

namespace {

void drop_scratch(Output &o) {
    for (Scratch &s : o.scratches) {
        if (!s.path.empty())
            (void)::unlink(s.path.c_str());
        let_go(s.slot);
        (void)::close(s.fd);
    }
    o.scratches.clear();
}

} // namespace

bool close_output(Output &o) {
    drop_scratch(o);
    if (o.f != nullptr) {
        const int e = shut_file(o.f, false);
        o.f = nullptr;
        if (e != 0) {
            drop_output(o);
            errno = e;
            return say_errno(o.name);
        }
    }
    if (!o.temp)
        return true;
    if (o.copy) {
        std::FILE *out = o.name == "-" ? stdout : std::fopen(o.final.c_str(), "wb");
        int e = out == nullptr ? errno : copy_to(o.fd, out) ? 0 : errno != 0 ? errno : EIO;
        if (out != nullptr) {
            const int shut = shut_file(out, false);
            e = e != 0 ? e : shut;
        }
        drop_output(o);
        if (e != 0) {
            errno = e;
            return say_errno(o.name);
        }
        return true;
    }
    const bool placed = ::fsync(o.fd) == 0 && (!o.unnamed || name_it(o)) &&
                        ::rename(o.path.c_str(), o.final.c_str()) == 0;
    if (!placed) {
        const int e = errno;
        drop_output(o);
        errno = e;
        return say_errno(o.name);
    }
    let_go(o.temp_slot);
    o.temp = false;
    (void)::close(o.fd);
    o.fd = -1;
    // The new name is on the disk only once the directory is.
    const int dir = ::open(dir_of(o.final).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        (void)::close(dir);
    }
    return true;
}

void drop_output(Output &o) {
    drop_scratch(o);
    if (o.f != nullptr && o.f != stdout)
        (void)std::fclose(o.f);
    o.f = nullptr;
    if (o.temp && !o.unnamed)
        (void)::unlink(o.path.c_str());
    if (o.fd >= 0)
        (void)::close(o.fd);
    o.fd = -1;
    o.temp = false;
    let_go(o.temp_slot);
}

void catch_output_signals() {
    struct sigaction act {};
    act.sa_sigaction = end_without_temp;
    act.sa_flags = SA_SIGINFO;
    sigfillset(&act.sa_mask);
    catch_end_signals(act);
}

// The signal handler has done it already.
bool stop_asked() { return false; }

void stop_if_asked(Output &) {}
