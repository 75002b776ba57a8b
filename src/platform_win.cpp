// The platform layer for Windows: the questions about files that the C
// library cannot answer. The listing, the pause and Ctrl-C, which only
// vocout has, are in show_win.cpp.
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "say.h"
#include "win.h"

namespace {

// Windows names a file by its volume and its index on that volume; a hard
// link shares both, and opening a symbolic link opens its target. A
// handle that the system made for an inherited descriptor (Wine makes
// standard output so) may answer only the newer query, and that without
// its volume; Wine gives every file on a tmpfs volume 0 too, and numbers
// the files of two such mounts alike. Where a volume is not known, two
// handles are one file only when the file's size, links and last write
// agree as well. The paths are never compared: hard links differ there.
struct FileId {
    ULONGLONG volume = 0;
    unsigned char index[16] = {};
    LONGLONG size = 0;
    DWORD links = 0;
    LONGLONG written = 0;
};

bool file_id(HANDLE h, FileId &id) {
    FILE_ID_INFO info{};
    BY_HANDLE_FILE_INFORMATION old{};
    if (GetFileInformationByHandleEx(h, FileIdInfo, &info, sizeof info) != 0) {
        id.volume = info.VolumeSerialNumber;
        std::memcpy(id.index, info.FileId.Identifier, sizeof id.index);
    } else if (GetFileInformationByHandle(h, &old) != 0) {
        id.volume = old.dwVolumeSerialNumber;
        std::memcpy(id.index, &old.nFileIndexLow, sizeof old.nFileIndexLow);
        std::memcpy(id.index + 4, &old.nFileIndexHigh, sizeof old.nFileIndexHigh);
    } else {
        return false;
    }
    FILE_STANDARD_INFO standard{};
    if (GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) != 0) {
        id.size = standard.EndOfFile.QuadPart;
        id.links = standard.NumberOfLinks;
    }
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) != 0)
        id.written = basic.LastWriteTime.QuadPart;
    return true;
}

bool same_handle(HANDLE a, HANDLE b) {
    FileId ia;
    FileId ib;
    if (!file_id(a, ia) || !file_id(b, ib) || std::memcmp(ia.index, ib.index, sizeof ia.index) != 0)
        return false;
    if (ia.volume != 0 && ib.volume != 0)
        return ia.volume == ib.volume;
    return ia.size == ib.size && ia.links == ib.links && ia.written == ib.written;
}

HANDLE handle_of(std::FILE *f) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))); }

// A handle that asks for no access at all, so that a file which may not be
// read can still be told apart from another one; by its wide name, so that
// a name outside the code page (単語.dat) is found too.
HANDLE open_for_info(const char *name) {
    return CreateFileW(wide(name).c_str(), 0,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

} // namespace

std::FILE *stream_of(HANDLE h, bool read_too) {
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h),
                                   (read_too ? _O_RDWR : _O_WRONLY) | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE *f = _fdopen(fd, read_too ? "r+b" : "wb");
    if (f == nullptr)
        _close(fd);
    return f;
}

unsigned open_std_streams() {
    // The C library's numbers 0 to 2 stay taken, by the null device where
    // they have no handle, so that no file opened later is given one.
    unsigned closed = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        const intptr_t h = _get_osfhandle(fd);
        if (h != -1 && h != -2)
            continue;
        closed |= 1u << fd;
        const int null = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
        if (null >= 0 && null != fd) {
            _dup2(null, fd);
            _close(null);
        }
    }
    return closed;
}

// Names differ by case only where the system does not fold them itself,
// which Windows always does.
const char *find_name(const char *name, bool) { return name; }

bool is_directory(std::FILE *f) {
    struct _stat64 st {};
    return _fstat64(_fileno(f), &st) == 0 && (st.st_mode & _S_IFDIR) != 0;
}

bool same_file(std::FILE *f, const char *name) {
    const HANDLE a = handle_of(f);
    if (a == INVALID_HANDLE_VALUE)
        return false;
    const HANDLE b = open_for_info(name);
    if (b == INVALID_HANDLE_VALUE)
        return false;
    const bool same = same_handle(a, b);
    CloseHandle(b);
    return same;
}

bool same_file(std::FILE *a, std::FILE *b) {
    const HANDLE ha = handle_of(a);
    const HANDLE hb = handle_of(b);
    return ha != INVALID_HANDLE_VALUE && hb != INVALID_HANDLE_VALUE && same_handle(ha, hb);
}

bool same_file(const char *a, const char *b) {
    const HANDLE ha = open_for_info(a);
    if (ha == INVALID_HANDLE_VALUE)
        return false;
    const HANDLE hb = open_for_info(b);
    const bool same = hb != INVALID_HANDLE_VALUE && same_handle(ha, hb);
    if (hb != INVALID_HANDLE_VALUE)
        CloseHandle(hb);
    CloseHandle(ha);
    return same;
}

// Runs hold this byte of vocout.csv locked, far past any real size: the
// lock does not depend on the share mode, which cannot always shut other
// writers out (below), and an older run's deny-writers open still keeps
// a newer run out, as the newer run's write access keeps the older out.
constexpr DWORD LOCK_AT_LOW = 0xfffffff0u;
constexpr DWORD LOCK_AT_HIGH = 0x7fffffffu;

std::FILE *open_output(const char *name, bool &busy) {
    busy = false;
    // Readers may share it (the listing, a viewer); no other writer may
    // while this run has it, but for the command interpreter that holds it
    // for `2> vocout.csv` (or 2>>) for the whole run: then writers are let
    // in, or the run could never convert.
    const bool err_here = same_file(stderr, name);
    HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | (err_here ? FILE_SHARE_WRITE : 0),
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // An interpreter that lets no other writer in (Wine's cmd) has given
    // this program its own handle on the file: that one is written.
    if (h == INVALID_HANDLE_VALUE && err_here && GetLastError() == ERROR_SHARING_VIOLATION &&
        DuplicateHandle(GetCurrentProcess(), handle_of(stderr), GetCurrentProcess(), &h, 0, FALSE,
                        DUPLICATE_SAME_ACCESS) == 0)
        h = INVALID_HANDLE_VALUE;
    if (h == INVALID_HANDLE_VALUE) {
        busy = GetLastError() == ERROR_SHARING_VIOLATION;
        return nullptr;
    }
    OVERLAPPED at{};
    at.Offset = LOCK_AT_LOW;
    at.OffsetHigh = LOCK_AT_HIGH;
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) == 0) {
        busy = true;
        CloseHandle(h);
        return nullptr;
    }
    return stream_of(h, false);
}

bool empty_output(std::FILE *f) {
    // The lines go from the start, also where the handle was at the end
    // (`2>> vocout.csv`): emptying the file leaves its position alone.
    return GetFileType(handle_of(f)) != FILE_TYPE_DISK ||
           (_chsize_s(_fileno(f), 0) == 0 && _lseeki64(_fileno(f), 0, SEEK_SET) == 0);
}

namespace {

// A pipe whose reader went away: the C library says it as "Invalid
// argument", and its first failed write leaves no error of the system's
// to tell it by. A pipe has no disk to fill, so on a pipe that is the end.
bool ended_pipe(std::FILE *f, DWORD err) {
    const HANDLE h = handle_of(f);
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_PIPE)
        return false;
    return err == ERROR_NO_DATA || err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED ||
           errno == EINVAL || errno == 0;
}

} // namespace

int shut_file(std::FILE *f, bool sync) {
    errno = 0;
    int err = 0;
    if (std::fflush(f) != 0 || std::ferror(f) != 0)
        err = ended_pipe(f, GetLastError()) ? EPIPE : errno != 0 ? errno : EIO;
    if (err == 0 && sync && FlushFileBuffers(handle_of(f)) == 0)
        err = EIO;
    if (f != stdout && std::fclose(f) != 0 && err == 0)
        err = errno != 0 ? errno : EIO;
    return err;
}

bool cut_file(std::FILE *f, std::uint64_t size) {
    return _chsize_s(_fileno(f), static_cast<__int64>(size)) == 0;
}

bool seek_file(std::FILE *f, std::uint64_t at) {
    std::clearerr(f);
    return GetFileType(handle_of(f)) == FILE_TYPE_DISK &&
           _fseeki64(f, static_cast<__int64>(at), SEEK_SET) == 0;
}

bool file_size(std::FILE *f, std::uint64_t &size) {
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    LARGE_INTEGER len{};
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK ||
        GetFileSizeEx(h, &len) == 0)
        return false;
    size = static_cast<std::uint64_t>(len.QuadPart);
    return true;
}

// Windows has no way to start the writing without waiting for it: the
// sync at the end does it all.
void start_writeback(std::FILE *, std::uint64_t, std::uint64_t) {}

std::size_t write_out(std::FILE *f, const char *buf, std::size_t len) {
    // The system may end a write that a full disk cut short with no error
    // of its own, and the C library then takes the last error there was,
    // from any call before ("File exists" after a file was opened): the
    // error read after the write must be the write's.
    SetLastError(ERROR_SUCCESS);
    const std::size_t n = std::fwrite(buf, 1, len, f);
    // The C library says a write that a full disk cut short is an
    // "Invalid argument"; the system knows better.
    if (n < len) {
        const DWORD err = GetLastError();
        if (ended_pipe(f, err))
            errno = EPIPE;
        else if (err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL || errno == EINVAL ||
                 errno == 0)
            errno = ENOSPC;
    }
    return n;
}
