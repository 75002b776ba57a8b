// The listing and the pause on Windows, by the command interpreter's own
// built-ins, and Ctrl-C, which the conversion and the interpreter both
// meet: only vocout has them.
#include "show.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <windows.h>

#include "platform.h"
#include "say.h"

namespace {

// Ctrl-C and Ctrl-Break only ask the run to stop: while the conversion
// runs, after its current block; while the interpreter lists or pauses
// (it gets the key too, and ends), once it has ended. The console calls
// this on a thread of its own.
volatile LONG stop_event = 0;
volatile LONG converting = 0;

BOOL WINAPI on_console_stop(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    InterlockedCompareExchange(&stop_event, event == CTRL_C_EVENT ? SIGINT : SIGBREAK, 0);
    return TRUE;
}

// Ends the program as the console's own handling of Ctrl-C would have.
void end_if_asked() {
    if (stop_event != 0)
        ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

// The command interpreter, found once: COMSPEC when it names an existing
// file by its full path, else the system's own cmd.exe. A relative name
// would be looked for in the current directory, the word list's, where a
// planted cmd.exe would run.
// Only a program can be the interpreter: a batch file named by COMSPEC
// would itself need one, and gave neither the listing nor the pause.
bool is_program(const char *path) {
    const std::size_t n = std::strlen(path);
    return n > 4 && (_stricmp(path + n - 4, ".exe") == 0 || _stricmp(path + n - 4, ".com") == 0);
}

// The program's own file, in UTF-8 as the names of the platform layer are.
std::string this_program() {
    wchar_t self[MAX_PATH + 1];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH)
        return std::string();
    char utf8[4 * MAX_PATH + 4];
    const int len = WideCharToMultiByte(CP_UTF8, 0, self, static_cast<int>(n), utf8, sizeof utf8,
                                        nullptr, nullptr);
    return len > 0 ? std::string(utf8, static_cast<std::size_t>(len)) : std::string();
}

// The same in the system's code page, which COMSPEC comes in.
std::string utf8_of_ansi(const char *s) {
    wchar_t w[MAX_PATH + 16];
    const int n = MultiByteToWideChar(CP_ACP, 0, s, -1, w, MAX_PATH + 16);
    char utf8[4 * (MAX_PATH + 16)];
    const int len =
        n > 0 ? WideCharToMultiByte(CP_UTF8, 0, w, -1, utf8, sizeof utf8, nullptr, nullptr) : 0;
    return len > 0 ? std::string(utf8) : std::string();
}

const char *interpreter() {
    static char path[MAX_PATH + 16];
    if (path[0] != '\0')
        return path;
    const char *spec = std::getenv("COMSPEC");
    const bool full = spec != nullptr &&
                      ((((spec[0] | 0x20) >= 'a' && (spec[0] | 0x20) <= 'z') && spec[1] == ':' &&
                        (spec[2] == '\\' || spec[2] == '/')) ||
                       (spec[0] == '\\' && spec[1] == '\\') || (spec[0] == '/' && spec[1] == '/'));
    char given[MAX_PATH + 16] = "";
    if (full && std::strlen(spec) < sizeof given) {
        // C:/windows/system32/cmd.exe is a name Windows takes, but not
        // the interpreter itself, which then cannot find its own path.
        std::strcpy(given, spec);
        for (char *p = given; *p != '\0'; ++p)
            if (*p == '/')
                *p = '\\';
    }
    // A COMSPEC that names vocout itself would start it again for the
    // listing, and that run again, without end: it is taken as unset.
    if (given[0] != '\0' && same_file(utf8_of_ansi(given).c_str(), this_program().c_str())) {
        complain("COMSPEC",
                 "names vocout itself: the system's command interpreter lists and pauses");
        given[0] = '\0';
    }
    const DWORD attr = given[0] != '\0' ? GetFileAttributesA(given) : INVALID_FILE_ATTRIBUTES;
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        is_program(given)) {
        std::strcpy(path, given);
    } else {
        const UINT n = GetSystemDirectoryA(path, MAX_PATH);
        if (n == 0 || n >= MAX_PATH)
            path[0] = '\0';
        std::strcat(path, "\\cmd.exe");
    }
    return path;
}

// True when the interpreter is cmd.exe, which takes /d: without it a
// user's AutoRun command would run before the listing.
bool is_cmd(const char *path) {
    const char *base = path;
    for (const char *p = path; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/' || *p == ':')
            base = p + 1;
    return _stricmp(base, "cmd.exe") == 0;
}

bool StderrOff = false; // standard error leads to one of the run's files

// A standard handle for the interpreter: its own, or the null device where
// there is none (or where it leads to one of the run's files), so that
// nothing it says lands in a file.
HANDLE std_handle(DWORD which) {
    const HANDLE h = GetStdHandle(which);
    if (h != nullptr && h != INVALID_HANDLE_VALUE && !(which == STD_ERROR_HANDLE && StderrOff))
        return h;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, OPEN_EXISTING, 0, nullptr);
}

// Runs one of the interpreter's built-ins and waits for it to end; its
// exit code, 0 where it could not be started (that is said). A Ctrl-C
// that ended it ends the run too.
DWORD run_builtin(const char *command) {
    std::fflush(stdout);
    const char *shell = interpreter();
    char line[MAX_PATH + 64];
    (void)std::snprintf(line, sizeof line, "\"%s\"%s /c %s", shell, is_cmd(shell) ? " /d" : "",
                        command);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = std_handle(STD_INPUT_HANDLE);
    si.hStdOutput = std_handle(STD_OUTPUT_HANDLE);
    si.hStdError = std_handle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    DWORD code = 0;
    if (CreateProcessA(shell, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi) != 0) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        if (GetExitCodeProcess(pi.hProcess, &code) != 0 &&
            code == static_cast<DWORD>(STATUS_CONTROL_C_EXIT))
            InterlockedCompareExchange(&stop_event, SIGINT, 0);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    } else {
        char why[128] = "";
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       GetLastError(), 0, why, sizeof why, nullptr);
        for (char *p = why; *p != '\0'; ++p)
            if (*p == '\r' || *p == '\n')
                *p = '\0';
        complain(shell,
                 (std::string("cannot be started, so the file is not shown: ") + why).c_str());
    }
    end_if_asked();
    return code;
}

} // namespace

void commands_without_stderr() { StderrOff = true; }

void catch_signals() {
    converting = 1;
    SetConsoleCtrlHandler(on_console_stop, TRUE);
}

int stop_signal() { return converting != 0 ? static_cast<int>(stop_event) : 0; }

void end_if_stopped() {
    converting = 0;
    end_if_asked();
}

// The listing always shows the output file; the command line is fixed.
// Listed onto itself, the file would never end.
void list_file(const char *name, const char *command) {
    std::fflush(stdout);
    if (same_file(stdout, name)) {
        complain(name, "input file is output file");
        return;
    }
    // The interpreter could not show the file (the user's own "2>" holds
    // it open for writing, which its `type` does not share): where
    // standard error is one of the run's files, its reason went nowhere,
    // so the listing's place says so. The conversion stands.
    if (run_builtin(command) != 0 && StderrOff)
        put_text(stdout, (std::string("vocout: ") + name +
                          ": could not be shown: the command interpreter cannot open it while "
                          "another program (a redirection such as 2>) holds it open\n")
                             .c_str());
}

void pause_key(const char *command) { (void)run_builtin(command); }
