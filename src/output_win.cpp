// The output of vocout-sheet on Windows: names in UTF-8 taken to the wide
// calls, so that any name arrives; a temporary file created beside the
// target and moved onto it with MoveFileEx. A file that another program
// holds open (a spreadsheet has it) cannot be replaced, and says so.
#include "output.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "paths.h"
#include "platform.h"
#include "say.h"
#include "win.h"

namespace {

std::string why_of(DWORD err) {
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION ||
        err == ERROR_USER_MAPPED_FILE)
        return "in use by another program";
    char *msg = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, err, MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT),
                   reinterpret_cast<char *>(&msg), 0, nullptr);
    std::string s = msg != nullptr ? msg : "error " + std::to_string(err);
    if (msg != nullptr)
        LocalFree(msg);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.'))
        s.pop_back();
    return s;
}

bool say_error(const std::string &name, DWORD err) {
    complain(name.c_str(), why_of(err).c_str());
    return false;
}

// ReplaceFileW takes full paths only (Wine says a relative one is no
// directory).
std::wstring full_path(const std::wstring &name) {
    const DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return name;
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(name.c_str(), n, full.data(), nullptr);
    if (got == 0 || got >= n)
        return name;
    full.resize(got);
    return full;
}

// The folder a name is in, as Windows finds it: e:words.apkg is in e:'s
// current folder (e:.), e:\words.apkg in e:'s root (e:\.); a name is
// joined to it after a backslash.
std::string dir_of(const std::string &path) {
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return has_drive(path) ? path.substr(0, 2) + "." : ".";
    if (slash == 0 || (slash == 2 && has_drive(path)))
        return path.substr(0, slash + 1) + ".";
    return path.substr(0, slash);
}

volatile LONG StopAsked = 0;

// The temporary file of the run, for the console's handler to remove when
// the window is closed or the user logs off: the process is ended as soon
// as the handler returns, with no chance to stop between two blocks.
// Each output's (a package and its changes) and the scratch files'.
constexpr int NAMED_SLOTS = 6;
wchar_t NamedPathW[NAMED_SLOTS][32768];
volatile LONG HaveNamed[NAMED_SLOTS] = {};

void let_go(int &slot) {
    if (slot >= 0)
        InterlockedExchange(&HaveNamed[slot], 0);
    slot = -1;
}

BOOL WINAPI on_console_stop(DWORD event) {
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // Opened with FILE_SHARE_DELETE: gone once the process has ended.
        for (int i = 0; i < NAMED_SLOTS; ++i)
            if (InterlockedCompareExchange(&HaveNamed[i], 0, 0) != 0)
                DeleteFileW(NamedPathW[i]);
        return FALSE;
    }
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    InterlockedExchange(&StopAsked, 1);
    return TRUE;
}

// A temporary file of the run in `dir`, created for it alone: a name of its
// own, ASCII and of a fixed length, so that it fits wherever the target's
// name does and the xlsx writer can open it; its name is kept in a slot
// for the console's handler, given in `slot`.
HANDLE new_temp(const std::string &dir, std::string &path, int &slot) {
    static unsigned made = 0;
    for (unsigned tries = 0; tries < 100; ++tries) {
        path = dir + "\\.vocout-sheet." + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(GetTickCount() + made++) + ".tmp";
        const std::wstring w = wide(path);
        const HANDLE h = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            slot = -1;
            for (int i = 0; i < NAMED_SLOTS && slot < 0; ++i) {
                if (InterlockedCompareExchange(&HaveNamed[i], 0, 0) == 0 &&
                    w.size() < sizeof NamedPathW[i] / sizeof NamedPathW[i][0]) {
                    std::memcpy(NamedPathW[i], w.c_str(), (w.size() + 1) * sizeof(wchar_t));
                    InterlockedExchange(&HaveNamed[i], 1);
                    slot = i;
                }
            }
            return h;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    return INVALID_HANDLE_VALUE;
}

// The output's temporary file beside the target.
HANDLE make_temp(const std::string &dir, Output &o) {
    std::string path;
    const HANDLE h = new_temp(dir, path, o.temp_slot);
    if (h != INVALID_HANDLE_VALUE) {
        o.path = path;
        o.temp = true;
    }
    return h;
}

// The directory `dir` (UTF-8) as the xlsx writer can take it: a mingw build
// of it opens files by names in the system's code page, so a directory
// whose name that cannot spell is given by its short name, or, without
// one, left to the system's temporary directory (empty).
std::string writer_temp_dir(const std::string &dir) {
    const std::wstring w = wide(dir);
    std::wstring name = w;
    const DWORD n = GetShortPathNameW(w.c_str(), nullptr, 0);
    if (n > 0) {
        std::wstring brief(n, L'\0');
        if (GetShortPathNameW(w.c_str(), brief.data(), n) > 0) {
            brief.resize(wcslen(brief.c_str()));
            name = brief;
        }
    }
    BOOL lossy = FALSE;
    const int len = WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, nullptr, 0, nullptr, &lossy);
    if (len <= 0 || lossy)
        return "";
    std::string narrow(static_cast<std::size_t>(len), '\0');
    WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, narrow.data(), len, nullptr, nullptr);
    narrow.resize(std::strlen(narrow.c_str()));
    return narrow;
}

// An xlsx for standard output or a device: made in a temporary file in the
// current directory, its bytes copied where they go at the end.
bool copy_later(Output &o) {
    o.copy = true;
    const HANDLE h = make_temp(".", o);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        if (err != ERROR_ACCESS_DENIED && err != ERROR_WRITE_PROTECT && err != ERROR_DISK_FULL)
            return say_error(".", err);
        complain(".", (why_of(err) + ": the " + o.form +
                       " file is made in the current directory first and then copied to " +
                       (o.name == "-" ? std::string("standard output") : o.name) +
                       ", so the current directory must be writable")
                          .c_str());
        return false;
    }
    CloseHandle(h);
    o.writer_dir = writer_temp_dir(".");
    o.writer_path = o.writer_dir + "\\" + base_name(o.path);
    return true;
}

} // namespace

std::FILE *open_file(const char *name, const char *mode) {
    // With delete sharing, as the run's own files are created, so that the
    // console's handler can remove them while they are open (the window
    // closed); the C library's own open shares reading and writing only.
    const bool reading = mode[0] == 'r';
    const HANDLE h =
        CreateFileW(wide(name).c_str(), reading ? GENERIC_READ : GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    reading ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h),
                                       _O_BINARY | (reading ? _O_RDONLY : _O_WRONLY));
        std::FILE *f = fd >= 0 ? _fdopen(fd, reading ? "rb" : "wb") : nullptr;
        if (f != nullptr)
            return f;
        if (fd >= 0)
            (void)_close(fd);
        else
            CloseHandle(h);
    }
    // Where that fails, the C library's open says why in errno, as it is
    // said everywhere else.
    std::FILE *f = _wfopen(wide(name).c_str(), wide(mode).c_str());
    // Windows refuses to open a directory as a file, and says only that
    // access was denied.
    const DWORD attrs = f == nullptr ? GetFileAttributesW(wide(name).c_str()) : 0;
    if (f == nullptr && attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0)
        errno = EISDIR;
    return f;
}

bool open_output(const char *name, bool stream, const char *form, std::FILE *list, Output &o) {
    o = Output{};
    o.name = name;
    o.form = form;
    if (o.name == "-") {
        if (list != nullptr && same_file(list, stdout)) {
            complain(name, "is the word list");
            return false;
        }
        if (stream) {
            (void)_setmode(_fileno(stdout), _O_BINARY);
            o.f = stdout;
            return true;
        }
        if (_isatty(_fileno(stdout))) {
            complain(name, (std::string("an ") + form +
                            " file is a zip, no text for a terminal: give -o a file, or a pipe")
                               .c_str());
            return false;
        }
        return copy_later(o);
    }
    const std::wstring wname = wide(o.name);
    const DWORD attrs = GetFileAttributesW(wname.c_str());
    const bool exists = attrs != INVALID_FILE_ATTRIBUTES;
    if (exists && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        complain(name, "is a directory");
        return false;
    }
    if (exists) {
        // The target is compared with the list through a handle that asks
        // for no access, which even a file held by another program gives.
        std::FILE *probe = stream_of(
            CreateFileW(wname.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr),
            true);
        const bool is_list = probe != nullptr && list != nullptr && same_file(list, probe);
        const bool disk =
            probe == nullptr ||
            GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(probe)))) == FILE_TYPE_DISK;
        if (probe != nullptr)
            std::fclose(probe);
        if (is_list) {
            complain(name, "is the word list");
            return false;
        }
        // As any Windows program does, a read-only file is not written
        // over (ReplaceFileW would refuse it only at the end, as if
        // another program held it).
        if (disk && (attrs & FILE_ATTRIBUTE_READONLY) != 0) {
            complain(name, "is read-only");
            return false;
        }
        if (!disk) {
            // A device: written directly.
            o.path = o.name;
            if (!stream) {
                o.final = o.name;
                return copy_later(o);
            }
            o.f = open_file(o.name.c_str(), "wb");
            if (o.f == nullptr) {
                complain_errno(name, errno);
                return false;
            }
            return true;
        }
        // Asking for the very access a replacement needs tells at once,
        // before any work, whether another program holds the file.
        const HANDLE h = CreateFileW(wname.c_str(), GENERIC_WRITE | DELETE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return say_error(o.name, GetLastError());
        CloseHandle(h);
    }
    o.final = o.name;
    const HANDLE h = make_temp(dir_of(o.name), o);
    if (h == INVALID_HANDLE_VALUE)
        return say_error(o.name, GetLastError());
    if (!stream) {
        CloseHandle(h);
        o.writer_dir = writer_temp_dir(dir_of(o.name));
        o.writer_path = o.writer_dir.empty() ? "" : o.writer_dir + "\\" + base_name(o.path);
        if (o.writer_path.empty()) {
            drop_output(o);
            complain(name, "its folder has a name that the xlsx writer cannot open here");
            return false;
        }
        return true;
    }
    o.f = stream_of(h, true);
    if (o.f == nullptr) {
        drop_output(o);
        complain(name, "cannot be written");
        return false;
    }
    return true;
}

std::string folder_of(const std::string &name) {
    const std::wstring full = full_path(wide(name == "-" ? "." : dir_of(name)));
    const int n = WideCharToMultiByte(CP_UTF8, 0, full.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return "";
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, full.c_str(), -1, s.data(), n, nullptr, nullptr);
    s.resize(std::strlen(s.c_str()));
    // The root's name ends in its separator.
    while (s.size() > 1 && (s.back() == '\\' || s.back() == '/'))
        s.pop_back();
    return s;
}

bool open_scratch(Output &o, std::string &path) {
    // SQLite opens it by its name in UTF-8, so it takes any folder.
    const std::string dir = o.copy ? "." : dir_of(o.final.empty() ? o.path : o.final);
    Scratch s;
    const HANDLE h = new_temp(dir, path, s.slot);
    if (h == INVALID_HANDLE_VALUE)
        return say_error(o.name, GetLastError());
    CloseHandle(h);
    s.path = path;
    o.scratches.push_back(s);
    return true;
}

// A file that is open cannot lose its name here.
bool unname_scratch(Output &, const std::string &) { return false; }

namespace {

void drop_scratch(Output &o) {
    for (Scratch &s : o.scratches) {
        DeleteFileW(wide(s.path).c_str());
        let_go(s.slot);
    }
    o.scratches.clear();
}

} // namespace

bool close_output(Output &o) {
    drop_scratch(o);
    if (o.f != nullptr) {
        const int e = shut_file(o.f, o.temp);
        o.f = nullptr;
        if (e != 0) {
            complain_errno(o.name.c_str(), e);
            drop_output(o);
            return false;
        }
    }
    stop_if_asked(o);
    if (!o.temp)
        return true;
    if (o.copy) {
        std::FILE *in = open_file(o.path.c_str(), "rb");
        std::FILE *out = o.name == "-" ? stdout : open_file(o.final.c_str(), "wb");
        if (out == stdout)
            (void)_setmode(_fileno(stdout), _O_BINARY);
        bool ok = in != nullptr && out != nullptr;
        char buf[1 << 16];
        std::size_t n = 0;
        while (ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0)
            ok = write_out(out, buf, n) == n;
        int e = ok && std::ferror(in) == 0 ? 0 : errno != 0 ? errno : EIO;
        if (in != nullptr)
            std::fclose(in);
        if (out != nullptr) {
            const int shut = shut_file(out, false);
            e = e != 0 ? e : shut;
        }
        drop_output(o);
        if (e != 0)
            complain_errno(o.name.c_str(), e);
        return e == 0;
    }
    // An existing file is replaced with ReplaceFileW, which keeps its ACL,
    // attributes and creation time, so that nobody gains or loses access;
    // a new one is the temporary file renamed, with what its folder gives.
    // Wine's ReplaceFileW keeps no attributes (a hidden file came back
    // shown), so they are put back after it.
    const std::wstring from = full_path(wide(o.path));
    const std::wstring to = full_path(wide(o.final));
    const DWORD attrs = GetFileAttributesW(to.c_str());
    const bool replacing = attrs != INVALID_FILE_ATTRIBUTES;
    const bool placed = replacing
                            ? ReplaceFileW(to.c_str(), from.c_str(), nullptr,
                                           REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0
                            : MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    if (!placed) {
        const DWORD err = GetLastError();
        drop_output(o);
        // ReplaceFileW says a file that another program holds so.
        const bool held = err == ERROR_ACCESS_DENIED || err == ERROR_UNABLE_TO_REMOVE_REPLACED;
        return say_error(o.name, held ? ERROR_SHARING_VIOLATION : err);
    }
    constexpr DWORD KEPT = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                           FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (replacing && (GetFileAttributesW(to.c_str()) & KEPT) != (attrs & KEPT))
        (void)SetFileAttributesW(to.c_str(), attrs & KEPT);
    o.temp = false;
    let_go(o.temp_slot);
    return true;
}

void drop_output(Output &o) {
    drop_scratch(o);
    if (o.f != nullptr && o.f != stdout)
        std::fclose(o.f);
    o.f = nullptr;
    if (o.temp)
        DeleteFileW(wide(o.path).c_str());
    o.temp = false;
    let_go(o.temp_slot);
}

void catch_output_signals() { SetConsoleCtrlHandler(on_console_stop, TRUE); }

bool stop_asked() { return InterlockedCompareExchange(&StopAsked, 0, 0) != 0; }

void stop_if_asked(Output &o) {
    if (InterlockedCompareExchange(&StopAsked, 0, 0) == 0)
        return;
    drop_output(o);
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}
