// What the package writer and the earlier package's reader take from the
// console program's platform layer, for the page's worker: names are UTF-8
// here as there, and the files are those of /work (workfs.js), where the
// page keeps them.
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include <sys/stat.h>

#include "output.h"
#include "platform.h"

std::FILE *open_file(const char *name, const char *mode) { return std::fopen(name, mode); }

// The page stops a deck by ending its worker: nothing waits to be asked.
bool stop_asked() { return false; }

std::size_t write_out(std::FILE *f, const char *buf, std::size_t len) {
    return std::fwrite(buf, 1, len, f);
}

bool file_size(std::FILE *f, std::uint64_t &size) {
    struct stat st {};
    if (::fstat(fileno(f), &st) != 0)
        return false;
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool seek_file(std::FILE *f, std::uint64_t at) {
    std::clearerr(f);
    return ::fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0;
}

bool is_directory(std::FILE *f) {
    struct stat st {};
    return ::fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode);
}

// No disk to sync to: the page's storage keeps what is written.
int shut_file(std::FILE *f, bool /*sync*/) {
    errno = 0;
    int err = 0;
    if (std::fflush(f) != 0 || std::ferror(f) != 0)
        err = errno != 0 ? errno : EIO;
    if (std::fclose(f) != 0 && err == 0)
        err = errno != 0 ? errno : EIO;
    return err;
}
