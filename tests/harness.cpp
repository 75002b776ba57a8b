#include "harness.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string temp_parent() {
    const char *tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

} // namespace

ScratchDir::ScratchDir() : ScratchDir(temp_parent()) {}

ScratchDir::ScratchDir(const std::string &parent) {
    std::string tmpl = parent + "/vocout-test-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    path_ = tmpl;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string &path, const std::string &bytes) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        throw std::runtime_error("cannot create " + path);
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !ok)
        throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return "<missing>";
    std::string s;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    return failed ? "<missing>" : s;
}

std::string vocout_exe() {
    const char *e = std::getenv("VOCOUT_EXE");
    // Made absolute here, since each case runs in a directory of its own.
    return e != nullptr && *e != '\0' ? std::filesystem::absolute(e).string() : VOCOUT_BUILT_EXE;
}

bool windows_target() {
    const char *t = std::getenv("VOCOUT_TARGET");
    return t != nullptr && std::strcmp(t, "windows") == 0;
}

bool dos_target() {
    const char *t = std::getenv("VOCOUT_TARGET");
    return t != nullptr && std::strcmp(t, "dos") == 0;
}

std::string console_text(const std::string &text) {
    if (!windows_target() && !dos_target())
        return text;
    std::string s;
    for (const char ch : text)
        s += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    return s;
}

void expect_stdout(const std::string &out, const std::string &messages,
                   const std::string &listing) {
    if (dos_target()) {
        // TYPE copies the bytes exactly, up to the first 0x1A, which ends
        // a text file on DOS; the file itself is whole.
        EXPECT_EQ(out, console_text(messages) + listing.substr(0, listing.find('\x1a')) +
                           "Press any key to continue.\r\n");
        return;
    }
    if (!windows_target()) {
        EXPECT_EQ(out, messages + listing + "Press any key to continue . . . \n");
        return;
    }
    const std::string msgs = console_text(messages);
    ASSERT_GE(out.size(), msgs.size()) << out;
    EXPECT_EQ(out.substr(0, msgs.size()), msgs);
    // The interpreter's listing may recode bytes outside ASCII when its
    // output is not a console; the file itself is compared byte for byte.
    bool ascii = true;
    for (const char ch : listing)
        ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
    if (ascii) {
        EXPECT_EQ(out.substr(msgs.size(), listing.size()), listing);
    }
    EXPECT_NE(out.find("Press any key", msgs.size() + (ascii ? listing.size() : 0)),
              std::string::npos)
        << "the pause comes last: " << out;
}

namespace {

// The size of the file at `path`, or -1.
long long size_of(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Drains both pipes until the child has closed them; gives up when the
// program has shown no progress for a while (nothing said, vocout.csv in
// `dir` not growing), so that a hung program fails the test instead of
// the whole run, while a slow one on a loaded machine goes on.
void drain(int out_fd, int err_fd, RunResult &res, pid_t pid, long out_keep,
           const std::string &dir) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string *sinks[2] = {&res.out, &res.err};
    int open_fds = (out_fd >= 0) + (err_fd >= 0);
    if (out_fd < 0)
        fds[0].fd = -1;
    int waited_ms = 0;
    long long csv_size = size_of(dir + "/vocout.csv");
    while (open_fds > 0) {
        const int r = ::poll(fds, 2, 100);
        if (r == 0) {
            waited_ms += 100;
            const long long now = size_of(dir + "/vocout.csv");
            if (now != csv_size) {
                csv_size = now;
                waited_ms = 0;
            }
            if (waited_ms > 60000) {
                ::kill(pid, SIGKILL);
                res.err += "<killed: hung>";
                waited_ms = 0;
            }
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[65536];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
                if (i == 0 && out_keep >= 0 &&
                    res.out.size() >= static_cast<std::size_t>(out_keep)) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open_fds;
                }
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
}

} // namespace

namespace {

// A user dropped to cannot run the build's program when the build lies
// under a directory closed to others (/root, say), so it runs a copy from
// the case's own directory instead.
std::string reachable_copy(const std::string &dir, const std::string &exe) {
    const std::string bin = dir + "/.bin";
    std::error_code ec;
    std::filesystem::create_directory(bin, ec);
    const std::string copy = bin + "/" + std::filesystem::path(exe).filename().string();
    std::filesystem::copy_file(exe, copy, std::filesystem::copy_options::overwrite_existing, ec);
    ::chmod(bin.c_str(), 0755);
    ::chmod(copy.c_str(), 0755);
    return ec ? exe : copy;
}

// A file that a standard stream goes to: a relative name is in the case's
// directory.
std::string in_dir(const std::string &dir, const std::string &p) {
    return p.empty() || p[0] == '/' ? p : dir + "/" + p;
}

std::string stdout_file(const std::string &dir, const RunOptions &opt) {
    return in_dir(dir, opt.stdout_path);
}

RunResult cannot_run(const std::string &why) {
    RunResult r;
    r.status = CANNOT_RUN;
    r.err = why;
    return r;
}

// An X server of its own (Xvfb) for DOSBox's window, where keys can be
// pressed for real: DOSBox takes them as a PC's keyboard, into the BIOS.
class Screen {
  public:
    explicit Screen(bool wanted) {
        if (!wanted || std::system("command -v Xvfb >/dev/null && command -v xdotool "
                                   ">/dev/null") != 0)
            return;
        for (int n = 40 + ::getpid() % 200, tries = 0; tries < 20 && pid_ < 0; ++n, ++tries) {
            const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
            if (::access(sock.c_str(), F_OK) == 0)
                continue;
            display_ = ":" + std::to_string(n);
            pid_ = ::fork();
            if (pid_ == 0) {
                const int null = ::open("/dev/null", O_RDWR);
                ::dup2(null, 1);
                ::dup2(null, 2);
                ::execlp("Xvfb", "Xvfb", display_.c_str(), "-screen", "0", "800x600x24",
                         "-nolisten", "tcp", static_cast<char *>(nullptr));
                ::_exit(127);
            }
            for (int i = 0; i < 500 && ::access(sock.c_str(), F_OK) != 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (::access(sock.c_str(), F_OK) != 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                pid_ = -1;
            }
        }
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
    const std::string cmd =
        "DISPLAY=" + screen.display() +
        " timeout 60 xdotool search --sync --class dosbox windowfocus --sync key " + keys +
        " >/dev/null 2>&1";
    (void)!std::system(cmd.c_str());
}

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
    for (const char *helper : {"FAULT.COM", "HELD.COM"})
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
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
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
        write_file(stdout_file(dir, opt), res.out);
    return res;
}

} // namespace

RunResult run_vocout(const std::string &dir, const RunOptions &opt) {
    if (dos_target())
        return run_dos(dir, opt);
    if (opt.read_fault_after >= 0)
        return cannot_run("a read fault by byte count is made under DOS only; elsewhere strace "
                          "fails the system calls");
    if (opt.dos_image_kb >= 0)
        return cannot_run("a disk image is DOSBox's; elsewhere a real file system fills");
    if (!opt.dos_setup.empty() || !opt.dos_after.empty())
        return cannot_run("resident helpers and batch lines are DOS's");
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    int in_pipe[2] = {-1, -1};
    const bool pipe_out = !opt.close_stdout && opt.stdout_path.empty();
    const bool pipe_err = !opt.close_stderr && opt.stderr_path.empty();
    const std::string out_path = stdout_file(dir, opt);
    const std::string err_path = in_dir(dir, opt.stderr_path);
    if ((pipe_out && ::pipe(out_pipe) != 0) || (pipe_err && ::pipe(err_pipe) != 0))
        throw std::runtime_error("pipe");
    if (!opt.stdin_bytes.empty() && ::pipe(in_pipe) != 0)
        throw std::runtime_error("pipe");

    std::vector<std::string> argv_s = opt.wrapper;
    const char *emu = std::getenv("VOCOUT_EMULATOR");
    if (emu != nullptr && *emu != '\0')
        argv_s.emplace_back(emu);
    const bool drop = opt.as_nobody && ::geteuid() == 0;
    const std::string prog = drop ? reachable_copy(dir, vocout_exe()) : vocout_exe();
    argv_s.push_back(prog);
    for (const auto &a : opt.args)
        argv_s.push_back(a);
    std::vector<char *> argv;
    for (auto &a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0)
            ::_exit(126);
        if (in_pipe[0] >= 0) {
            ::dup2(in_pipe[0], 0);
            ::close(in_pipe[0]);
            ::close(in_pipe[1]);
        } else if (opt.stdin_path.empty()) {
            ::close(0);
        } else {
            const int fd = ::open(opt.stdin_path.c_str(), O_RDONLY);
            ::dup2(fd, 0);
            ::close(fd);
        }
        if (pipe_out) {
            ::dup2(out_pipe[1], 1);
            ::close(out_pipe[0]);
            ::close(out_pipe[1]);
        } else if (!out_path.empty()) {
            const int fd =
                ::open(out_path.c_str(),
                       O_WRONLY | O_CREAT | (opt.stdout_append ? O_APPEND : O_TRUNC), 0644);
            ::dup2(fd, 1);
            ::close(fd);
        } else {
            ::close(1);
        }
        if (pipe_err) {
            ::dup2(err_pipe[1], 2);
            ::close(err_pipe[0]);
            ::close(err_pipe[1]);
        } else if (err_path == out_path) {
            ::dup2(1, 2);
        } else if (!err_path.empty()) {
            const int fd =
                ::open(err_path.c_str(),
                       O_WRONLY | O_CREAT | (opt.stderr_append ? O_APPEND : O_TRUNC), 0644);
            ::dup2(fd, 2);
            ::close(fd);
        } else {
            ::close(2);
        }
        if (opt.fsize_limit >= 0) {
            if (!opt.fsize_signal)
                ::signal(SIGXFSZ, SIG_IGN);
            const rlimit rl{static_cast<rlim_t>(opt.fsize_limit),
                            static_cast<rlim_t>(opt.fsize_limit)};
            ::setrlimit(RLIMIT_FSIZE, &rl);
        }
        if (drop) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(125);
            if (::access(prog.c_str(), X_OK) != 0 || ::access(".", W_OK | X_OK) != 0) {
                const char why[] = "the unprivileged user cannot reach the program or the "
                                   "case's directory (a temporary directory closed to others?)\n";
                (void)!::write(2, why, sizeof why - 1);
                ::_exit(CANNOT_RUN);
            }
        }
        if (!opt.wrapper.empty()) {
            // LeakSanitizer cannot work under ptrace and then fails the
            // run at its exit, which would pass for the program's status.
            const char *a = std::getenv("ASAN_OPTIONS");
            const std::string opts = std::string(a != nullptr ? a : "") + ":detect_leaks=0";
            ::setenv("ASAN_OPTIONS", opts.c_str(), 1);
        }
        if (opt.stdout_nonblock)
            ::fcntl(1, F_SETFL, ::fcntl(1, F_GETFL) | O_NONBLOCK);
        for (const int sig : opt.ignored_signals)
            ::signal(sig, SIG_IGN);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (pipe_out)
        ::close(out_pipe[1]);
    if (pipe_err)
        ::close(err_pipe[1]);
    std::thread feeder;
    if (in_pipe[1] >= 0) {
        ::close(in_pipe[0]);
        feeder = std::thread([fd = in_pipe[1], bytes = opt.stdin_bytes] {
            // The program takes one byte; the rest may meet a closed pipe.
            ::signal(SIGPIPE, SIG_IGN);
            (void)!::write(fd, bytes.data(), bytes.size());
            ::close(fd);
        });
    }
    std::thread helper;
    if (opt.while_running)
        helper = std::thread(opt.while_running, static_cast<int>(pid));

    RunResult res;
    if (opt.stdout_nonblock) {
        // Let the program fill the pipe and meet EAGAIN before reading.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    drain(pipe_out ? out_pipe[0] : -1, pipe_err ? err_pipe[0] : -1, res, pid, opt.stdout_keep, dir);
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (helper.joinable())
        helper.join();
    if (feeder.joinable())
        feeder.join();
    res.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (!out_path.empty() && std::filesystem::is_regular_file(out_path))
        res.out = read_file(out_path);
    return res;
}
