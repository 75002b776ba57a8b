// The platform layer for Windows, where the command interpreter's own
// built-ins list the file and wait for a key.
#include "platform.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "vocout.h"

namespace {

// Windows names a file by its volume and its index on that volume; a hard
// link shares both, and opening a symbolic link opens its target. A
// handle that the system made for an inherited descriptor (Wine makes
// standard output so) may answer only the newer query, and that without
// its volume: a volume of 0 is taken as not known, and the file's index
// decides alone.
struct FileId {
    ULONGLONG volume = 0;
    unsigned char index[16] = {};
};

bool file_id(HANDLE h, FileId &id) {
    FILE_ID_INFO info{};
    if (GetFileInformationByHandleEx(h, FileIdInfo, &info, sizeof info) != 0) {
        id.volume = info.VolumeSerialNumber;
        std::memcpy(id.index, info.FileId.Identifier, sizeof id.index);
        return true;
    }
    BY_HANDLE_FILE_INFORMATION old{};
    if (GetFileInformationByHandle(h, &old) == 0)
        return false;
    id.volume = old.dwVolumeSerialNumber;
    std::memcpy(id.index, &old.nFileIndexLow, sizeof old.nFileIndexLow);
    std::memcpy(id.index + 4, &old.nFileIndexHigh, sizeof old.nFileIndexHigh);
    return true;
}

bool same_handle(HANDLE a, HANDLE b) {
    FileId ia;
    FileId ib;
    return file_id(a, ia) && file_id(b, ib) &&
           (ia.volume == ib.volume || ia.volume == 0 || ib.volume == 0) &&
           std::memcmp(ia.index, ib.index, sizeof ia.index) == 0;
}

// A handle that asks for no access at all, so that a file which may not be
// read can still be told apart from another one.
HANDLE open_for_info(const char *name) {
    return CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

} // namespace

bool is_directory(std::FILE *f) {
    struct _stat64 st {};
    return _fstat64(_fileno(f), &st) == 0 && (st.st_mode & _S_IFDIR) != 0;
}

bool same_file(std::FILE *f, const char *name) {
    const HANDLE a = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    if (a == INVALID_HANDLE_VALUE)
        return false;
    const HANDLE b = open_for_info(name);
    if (b == INVALID_HANDLE_VALUE)
        return false;
    const bool same = same_handle(a, b);
    CloseHandle(b);
    return same;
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

bool cut_file(std::FILE *f, std::uint64_t size) {
    return _chsize_s(_fileno(f), static_cast<__int64>(size)) == 0;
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

std::size_t write_out(std::FILE *f, const char *buf, std::size_t len) {
    return std::fwrite(buf, 1, len, f);
}

namespace {

// Ctrl-C and Ctrl-Break, while the conversion runs, only ask it to stop
// after its current block; the console calls this on a thread of its own.
volatile LONG stop_event = 0;
volatile LONG converting = 0;

BOOL WINAPI on_console_stop(DWORD event) {
    if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) && converting != 0) {
        InterlockedCompareExchange(&stop_event, event == CTRL_C_EVENT ? SIGINT : SIGBREAK, 0);
        return TRUE;
    }
    return FALSE;
}

} // namespace

void catch_signals() {
    converting = 1;
    SetConsoleCtrlHandler(on_console_stop, TRUE);
}

int stop_signal() { return static_cast<int>(stop_event); }

void end_if_stopped() {
    converting = 0;
    SetConsoleCtrlHandler(on_console_stop, FALSE);
    // As the console's own handling of Ctrl-C would have ended it.
    if (stop_event != 0)
        ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

// The listing always shows the output file; the command line is fixed.
// Listed onto itself (`vocout > vocout.csv`), the file would never end.
void list_file(const char *name) {
    std::fflush(stdout);
    if (same_file(stdout, name)) {
        (void)std::fprintf(stderr, "%s: input file is output file\n", name);
        return;
    }
    std::system(LIST_CMD);
}

void pause_key() {
    std::fflush(stdout);
    std::system(PAUSE_CMD);
}
