// The output of vocout-sheet on POSIX systems: a temporary file made with
// mkstemp beside the target, given the target's mode, synced, and renamed
// onto it.
#include "output.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"
#include "vocout.h"

namespace {

// The temporary file of the run, for the signal handler to remove.
char TempPath[4096];
volatile std::sig_atomic_t HaveTemp = 0;

extern "C" void end_without_temp(int sig) {
    if (HaveTemp != 0)
        (void)::unlink(TempPath);
    (void)std::signal(sig, SIG_DFL);
    (void)std::raise(sig);
}

bool say_errno(const std::string &name) {
    complain(name.c_str(), std::strerror(errno));
    return false;
}

std::string dir_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Makes the temporary file in `dir`, readable as a new file would be, or
// with `mode` where a file is being replaced.
bool make_temp(const std::string &dir, const std::string &base, mode_t mode, Output &o) {
    std::string tmpl = dir + "/." + base + ".XXXXXX";
    if (tmpl.size() >= sizeof TempPath) {
        errno = ENAMETOOLONG;
        return say_errno(o.name);
    }
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return say_errno(dir);
    std::memcpy(TempPath, tmpl.c_str(), tmpl.size() + 1);
    HaveTemp = 1;
    o.path = tmpl;
    o.temp = true;
    if (::fchmod(fd, mode) != 0) {
        const int e = errno;
        (void)::close(fd);
        drop_output(o);
        errno = e;
        return say_errno(o.path);
    }
    (void)::close(fd);
    return true;
}

mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    (void)::umask(mask);
    return 0666 & ~mask;
}

// LibreOffice marks a file it has open with a lock file beside it.
bool held_by_office(const std::string &path) {
    struct stat st {};
    return ::lstat((dir_of(path) + "/.~lock." + base_of(path) + "#").c_str(), &st) == 0;
}

bool copy_to(int in, std::FILE *out) {
    char buf[1 << 16];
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

} // namespace

std::FILE *open_file(const char *name, const char *mode) { return std::fopen(name, mode); }

bool open_output_for(const char *name, bool stream, std::FILE *list, Output &o);

bool open_output(const char *name, bool stream, std::FILE *list, Output &o) {
    const bool ok = open_output_for(name, stream, list, o);
    o.writer_path = o.path;
    o.writer_dir = dir_of(o.path);
    return ok;
}

bool open_output_for(const char *name, bool stream, std::FILE *list, Output &o) {
    o = Output{};
    o.name = name;
    const bool to_stdout = o.name == "-";
    std::string target = o.name;
    // A link's target is what is written; the link stays a link.
    struct stat st {};
    if (!to_stdout && ::lstat(name, &st) == 0 && S_ISLNK(st.st_mode)) {
        char *real = ::realpath(name, nullptr);
        if (real != nullptr) {
            target = real;
            std::free(real);
        }
    }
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
        if (!make_temp(dir_of(target), base_of(target),
                       exists ? st.st_mode & 07777 : new_file_mode(), o))
            return false;
    } else if (!stream) {
        // Built beside the run, then copied where it goes.
        if (to_stdout && ::isatty(STDOUT_FILENO)) {
            complain(name, "an xlsx file is no text for a terminal");
            return false;
        }
        o.copy = true;
        o.final = target;
        if (!make_temp(".", "vocout-sheet", 0600, o))
            return false;
    } else {
        o.path = target;
    }
    if (!stream)
        return true;
    o.f = to_stdout ? stdout : std::fopen(o.path.c_str(), o.temp ? "r+b" : "wb");
    if (o.f == nullptr) {
        const int e = errno;
        drop_output(o);
        errno = e;
        return say_errno(o.name);
    }
    return true;
}

bool close_output(Output &o) {
    bool ok = true;
    // A file that the xlsx writer closed itself is synced here.
    bool synced = false;
    if (o.f != nullptr) {
        // The first failure is the one told of.
        synced = o.temp;
        ok = std::fflush(o.f) == 0 && std::ferror(o.f) == 0 &&
             (!o.temp || ::fsync(::fileno(o.f)) == 0);
        int e = errno;
        const bool closed = o.f == stdout || std::fclose(o.f) == 0;
        if (ok && !closed)
            e = errno;
        o.f = nullptr;
        if (!ok || !closed) {
            drop_output(o);
            errno = e != 0 ? e : EIO;
            return say_errno(o.name);
        }
    }
    if (!o.temp)
        return ok;
    if (o.copy) {
        const int in = ::open(o.path.c_str(), O_RDONLY);
        std::FILE *out = o.name == "-" ? stdout : std::fopen(o.final.c_str(), "wb");
        bool copied = in >= 0 && out != nullptr && copy_to(in, out);
        copied = out != nullptr && std::fflush(out) == 0 && copied;
        const int e = errno;
        if (in >= 0)
            (void)::close(in);
        if (out != nullptr && out != stdout)
            copied = std::fclose(out) == 0 && copied;
        drop_output(o);
        if (!copied) {
            errno = e;
            return say_errno(o.name);
        }
        return true;
    }
    if (!synced) {
        const int fd = ::open(o.path.c_str(), O_RDONLY);
        synced = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0)
            (void)::close(fd);
    }
    if (!synced || ::rename(o.path.c_str(), o.final.c_str()) != 0) {
        const int e = errno;
        drop_output(o);
        errno = e;
        return say_errno(o.name);
    }
    HaveTemp = 0;
    o.temp = false;
    // The new name is on the disk only once the directory is.
    const int dir = ::open(dir_of(o.final).c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        (void)::fsync(dir);
        (void)::close(dir);
    }
    return true;
}

void drop_output(Output &o) {
    if (o.f != nullptr && o.f != stdout)
        (void)std::fclose(o.f);
    o.f = nullptr;
    if (o.temp)
        (void)::unlink(o.path.c_str());
    o.temp = false;
    HaveTemp = 0;
}

void catch_output_signals() {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction act {};
        act.sa_handler = end_without_temp;
        sigemptyset(&act.sa_mask);
        (void)::sigaction(sig, &act, nullptr);
    }
    (void)std::signal(SIGXFSZ, SIG_IGN);
}

// The signal handler has done it already.
void stop_if_asked(Output &) {}
