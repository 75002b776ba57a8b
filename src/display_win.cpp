// Showing the result on Windows, where the command interpreter's own
// built-ins list the file and wait for a key.
#include "display.h"

#include <cstdlib>

#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "vocout.h"

bool is_directory(std::FILE *f) {
    struct _stat64 st {};
    return _fstat64(_fileno(f), &st) == 0 && (st.st_mode & _S_IFDIR) != 0;
}

// Windows names a file by its volume and its index on that volume; a hard
// link shares both, and opening a symbolic link opens its target.
bool same_file(std::FILE *f, const char *name) {
    const HANDLE a = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    const HANDLE b = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (a == INVALID_HANDLE_VALUE || b == INVALID_HANDLE_VALUE) {
        if (b != INVALID_HANDLE_VALUE)
            CloseHandle(b);
        return false;
    }
    BY_HANDLE_FILE_INFORMATION ia{};
    BY_HANDLE_FILE_INFORMATION ib{};
    const bool same =
        GetFileInformationByHandle(a, &ia) != 0 && GetFileInformationByHandle(b, &ib) != 0 &&
        ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
        ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
    CloseHandle(b);
    return same;
}

// The listing always shows the output file; the command line is fixed.
void list_file(const char *) {
    std::fflush(stdout);
    std::system(LIST_CMD);
}

void pause_key() {
    std::fflush(stdout);
    std::system(PAUSE_CMD);
}
