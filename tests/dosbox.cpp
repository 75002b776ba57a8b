// Runs the DOS edition under DOSBox: headless, or in a window of its own
// under Xvfb where keys are to be pressed for real.
#include "dosbox.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// An X server of its own (Xvfb) for DOSBox's window, where keys can be
// pressed for real: DOSBox takes them as a PC's keyboard, into the BIOS.
class Screen {
  public:
    explicit Screen(bool wanted) {
        if (!wanted || std::system("command -v Xvfb >/dev/null && command -v xdotool "
                                   ">/dev/null") != 0)
            return;
        // Xvfb picks a free display itself and names it once it takes
        // clients: two tests side by side never meet on one, and DOSBox
        // never comes before the server is ready. SDL opens the display
        // once to see that it is there and closes it again; the server
        // must not reset when that last client leaves, or DOSBox's real
        // connection meets the reset and is refused.
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24",
                     "-nolisten", "tcp", "-noreset", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c = 0;
        while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (pid_ < 0 || number.empty()) {
            if (pid_ > 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
            pid_ = -1;
            return;
        }
        display_ = ":" + number;
    }
    ~Screen() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Screen(const Screen &) = delete;
    Screen &operator=(const Screen &) = delete;
    bool ok() const { return pid_ > 0; }
    const std::string &display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

// Presses `keys` in DOSBox's window once the program has started to write
// vocout.csv: at first the batch file may not have started yet.
void press_when_growing(const std::string &dir, const Screen &screen, const std::string &keys,
                        pid_t dosbox) {
    const std::string csv = dir + "/VOCOUT.CSV";
    auto running = [dosbox] {
        siginfo_t si{};
        return ::waitid(P_PID, static_cast<id_t>(dosbox), &si, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               si.si_pid == 0;
    };
    for (int i = 0; i < 3000 && running(); ++i) {
        struct stat st {};
        if (::stat(csv.c_str(), &st) == 0 && st.st_size > 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The window, looked for while DOSBox runs, then the keys pressed in it.
    const std::string find =
        "DISPLAY=" + screen.display() + " xdotool search --class dosbox >/dev/null 2>&1";
    for (int i = 0; i < 600 && running() && std::system(find.c_str()) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string press = "DISPLAY=" + screen.display() +
                              " timeout 20 xdotool search --class dosbox windowfocus --sync key " +
                              keys + " >/dev/null 2>&1";
    if (running())
        (void)!std::system(press.c_str());
}

// One start of DOSBox on the batch that drive D: holds.
RunResult run_dosbox(const std::string &dir, const ScratchDir &drive_d, const Screen &screen,
                     const RunOptions &opt) {
    ::unlink((drive_d / "dosbox.log").c_str());
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        const int log = ::open((drive_d / "dosbox.log").c_str(), O_WRONLY | O_CREAT, 0644);
        ::dup2(null, 0);
        ::dup2(log >= 0 ? log : null, 1);
        ::dup2(log >= 0 ? log : null, 2);
        if (screen.ok())
            ::setenv("DISPLAY", screen.display().c_str(), 1);
        else
            ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        const std::string conf = drive_d / "dosbox.conf";
        ::execlp("dosbox", "dosbox", "-conf", conf.c_str(), "-exit", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    if (screen.ok())
        press_when_growing(dir, screen, opt.dos_keys, pid);
    int st = 0;
    for (int waited = 0; ::waitpid(pid, &st, WNOHANG) == 0; waited += 10) {
        if (waited > 120000) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &st, 0);
            RunResult hung;
            hung.err = "<killed: DOSBox did not end>";
            return hung;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    RunResult res;
    res.out = read_file(drive_d / "OUT.TXT");
    const std::string rc = read_file(drive_d / "RC.TXT");
    res.status = rc.empty() || rc == "<missing>" ? -1 : rc[0] - '0';
    return res;
}

} // namespace

// Runs the DOS edition under DOSBox, headless. The case's directory is
// drive C: and the current directory; the program, its standard input and
// output and the batch file that records ERRORLEVEL are on drive D:.
RunResult run_dos(const std::string &dir, const RunOptions &opt) {
    if (opt.as_nobody)
        return cannot_run("DOS has no users");
    if (opt.stdin_path.empty() || opt.close_stdout)
        return cannot_run("DOS cannot start a program with a standard stream closed");
    if (!opt.wrapper.empty() || opt.while_running)
        return cannot_run("no system calls to trace and nothing to feed under DOSBox");
    if (opt.stdout_keep >= 0 || opt.stdout_nonblock)
        return cannot_run("the listing is the command interpreter's under DOS");
    if (!opt.stderr_path.empty() || opt.close_stderr)
        return cannot_run("COMMAND.COM cannot send standard error elsewhere");
    ScratchDir drive_d;
    const std::filesystem::path exe = vocout_exe();
    std::filesystem::copy_file(exe, drive_d / "VOCOUT.COM");
    std::string bat = "@echo off\r\nc:\r\n";
    // DOSBox cannot fill a disk faithfully, nor fail a read; this resident
    // helper makes DOS write nothing more after so many bytes, as a full
    // disk does, or fail the read past so many bytes.
    for (const char *helper : {"FAULT.COM", "HELD.COM", "KEYS.COM"})
        if (std::filesystem::exists(exe.parent_path() / helper))
            std::filesystem::copy_file(exe.parent_path() / helper, drive_d / helper);
    if (opt.fsize_limit >= 0)
        bat += "d:\\fault.com w " + std::to_string(opt.fsize_limit) + "\r\n";
    if (opt.read_fault_after >= 0)
        bat += "d:\\fault.com r " + std::to_string(opt.read_fault_after) + "\r\n";
    for (const auto &line : opt.dos_setup)
        bat += line + "\r\n";
    std::string cmd = "d:\\vocout.com";
    for (const auto &a : opt.args)
        cmd += " " + a;
    bat += cmd + " <d:\\in.txt >d:\\out.txt\r\n"
                 "if errorlevel 2 goto high\r\n"
                 "if errorlevel 1 goto one\r\n"
                 "echo 0 >d:\\rc.txt\r\ngoto end\r\n"
                 ":one\r\necho 1 >d:\\rc.txt\r\ngoto end\r\n"
                 ":high\r\necho 2 >d:\\rc.txt\r\n:end\r\n";
    for (const auto &line : opt.dos_after)
        bat += line + "\r\n";
    write_file(drive_d / "RUN.BAT", bat);
    write_file(drive_d / "IN.TXT",
               !opt.stdin_bytes.empty() ? opt.stdin_bytes : read_file(opt.stdin_path));
    const char *env_cycles = std::getenv("VOCOUT_DOS_CYCLES");
    const std::string cycles_set = std::to_string(opt.dos_cycles);
    const char *cycles = opt.dos_cycles > 0 ? cycles_set.c_str() : env_cycles;
    // A disk image is made from the case's files, and vocout.csv taken
    // back out of it afterwards.
    const std::string image = drive_d / "C.IMG";
    std::string mount_c = "mount c \"" + dir + "\"";
    if (opt.dos_image_kb >= 0) {
        std::string cmd = "mkfs.fat -C " + image + " " + std::to_string(opt.dos_image_kb) +
                          " >/dev/null && for f in \"" + dir + "\"/*; do mcopy -i " + image +
                          " \"$f\" ::; done";
        if (std::system(cmd.c_str()) != 0)
            return cannot_run("no disk image could be made (dosfstools, mtools)");
        mount_c = "imgmount c \"" + image + "\" -t floppy";
    }
    write_file(drive_d / "dosbox.conf",
               "[sdl]\noutput=surface\n[cpu]\ncycles=" +
                   std::string(cycles != nullptr && *cycles != '\0' ? cycles : "max") +
                   "\n[autoexec]\n" + mount_c + "\nmount d \"" + drive_d.path() +
                   "\"\ncall d:\\run.bat\nexit\n");

    const Screen screen(!opt.dos_keys.empty());
    if (!opt.dos_keys.empty() && !screen.ok())
        return cannot_run("no X server for real key presses (Xvfb, xdotool)");
    // Should DOSBox still fail to open its window it has run nothing, and
    // is started once more.
    RunResult res;
    for (int start = 0; start < 2; ++start) {
        res = run_dosbox(dir, drive_d, screen, opt);
        const std::string log = read_file(drive_d / "dosbox.log");
        if (res.status >= 0 || log.find("Can't init SDL") == std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (res.status == -1 && res.err.rfind("<killed", 0) != 0)
        res.err += "DOSBox said: " + read_file(drive_d / "dosbox.log");
    res.before = read_file(drive_d / "BEFORE.TXT");
    res.after = read_file(drive_d / "AFTER.TXT");
    if (opt.dos_image_kb >= 0) {
        const std::string take = "mcopy -n -i " + image + " ::VOCOUT.CSV \"" + dir +
                                 "/vocout.csv\" 2>/dev/null; mdir -i " + image + " :: | " +
                                 "sed -n 's/.* \\([0-9 ]*\\) bytes free.*/\\1/p' | tr -d ' '";
        std::FILE *p = ::popen(take.c_str(), "r");
        char buf[64] = {};
        if (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr)
            res.image_free = std::atol(buf);
        if (p != nullptr)
            ::pclose(p);
    }
    // DOSBox names the files it creates in upper case.
    std::error_code ec;
    if (std::filesystem::exists(dir + "/VOCOUT.CSV") &&
        !std::filesystem::exists(dir + "/vocout.csv"))
        std::filesystem::rename(dir + "/VOCOUT.CSV", dir + "/vocout.csv", ec);
    if (!opt.stdout_path.empty())
        write_file(in_dir(dir, opt.stdout_path), res.out);
    return res;
}
