#include "sqlite_calls.h"

#include <atomic>
#include <cerrno>

#include <sqlite3.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {

// Any thread's: the sorter's helper threads write the temporary store.
std::atomic<int> LastFailure{0};

#if !defined(_WIN32)

template <typename R> R noted(R r) {
    if (r < 0)
        LastFailure = errno;
    return r;
}

using OpenCall = int (*)(const char *, int, int);
using ReadCall = ssize_t (*)(int, void *, size_t);
using WriteCall = ssize_t (*)(int, const void *, size_t);
using TruncateCall = int (*)(int, off_t);

OpenCall SysOpen = nullptr;
ReadCall SysRead = nullptr;
WriteCall SysWrite = nullptr;
TruncateCall SysFtruncate = nullptr;

extern "C" int watched_open(const char *name, int flags, int mode) {
    return noted(SysOpen(name, flags, mode));
}
extern "C" ssize_t watched_read(int fd, void *buf, size_t n) { return noted(SysRead(fd, buf, n)); }
extern "C" ssize_t watched_write(int fd, const void *buf, size_t n) {
    return noted(SysWrite(fd, buf, n));
}
extern "C" int watched_ftruncate(int fd, off_t size) { return noted(SysFtruncate(fd, size)); }

// (SQLite reads and writes at an offset with lseek, then read or write:
// its pread and pwrite forms are used only where it is built to, which it
// is not here.)

// Puts `mine` in place of the call SQLite names `name`, keeping the call
// it had in `sys`; a call that this SQLite does not make stays as it is.
template <typename F> void watch(sqlite3_vfs *vfs, const char *name, F &sys, F mine) {
    const sqlite3_syscall_ptr was = vfs->xGetSystemCall(vfs, name);
    if (was == nullptr)
        return;
    sys = reinterpret_cast<F>(was);
    (void)vfs->xSetSystemCall(vfs, name, reinterpret_cast<sqlite3_syscall_ptr>(mine));
}

#endif

} // namespace

void watch_sqlite_calls() {
#if !defined(_WIN32)
    static std::atomic<bool> done{false};
    if (done.exchange(true))
        return;
    sqlite3_vfs *vfs = sqlite3_vfs_find("unix");
    if (vfs == nullptr || vfs->iVersion < 3 || vfs->xSetSystemCall == nullptr)
        return;
    watch(vfs, "open", SysOpen, &watched_open);
    watch(vfs, "read", SysRead, &watched_read);
    watch(vfs, "write", SysWrite, &watched_write);
    watch(vfs, "ftruncate", SysFtruncate, &watched_ftruncate);
#endif
}

int sqlite_call_failure() { return LastFailure.exchange(0); }
