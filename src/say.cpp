#include "say.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <string>

#include <io.h>
#include <windows.h>

#include "win.h"
#endif

namespace {

const char *Prog = "vocout";
bool ErrFree = true;

} // namespace

void say_as(const char *prog) { Prog = prog; }

void say_on_stderr(bool free) { ErrFree = free; }

bool stderr_free() { return ErrFree; }

// One write, so that the line stays whole beside other programs' output.
// On POSIX through the C library alone: vocout needs no C++ library at
// run time, whose loading would cost a short list's run much of its
// time.
void complain(const char *name, const char *why) {
    if (!ErrFree)
        return;
#ifdef _WIN32
    put_text(stderr, (std::string(Prog) + ": " + name + ": " + why + "\n").c_str());
#else
    (void)std::fprintf(stderr, "%s: %s: %s\n", Prog, name, why);
#endif
}

const char *reason(int err) { return std::strerror(err != 0 ? err : EIO); }

void complain_errno(const char *name, int err) { complain(name, reason(err)); }

#ifdef _WIN32
std::wstring wide(const std::string &s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? static_cast<std::size_t>(n) : 1, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
    w.resize(wcslen(w.c_str()));
    return w;
}

void put_text(std::FILE *f, const char *text) {
    const int fd = _fileno(f);
    const HANDLE h = fd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(fd)) : INVALID_HANDLE_VALUE;
    DWORD mode = 0;
    if (h == INVALID_HANDLE_VALUE || GetConsoleMode(h, &mode) == 0) {
        (void)std::fputs(text, f);
        return;
    }
    // A console shows UTF-8 bytes in its own code page; as UTF-16 any
    // name shows as it is.
    (void)std::fflush(f);
    const std::wstring w = wide(text);
    DWORD done = 0;
    (void)WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &done, nullptr);
}
#else
void put_text(std::FILE *f, const char *text) { (void)std::fputs(text, f); }
#endif
