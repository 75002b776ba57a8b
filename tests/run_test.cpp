// The whole program as a process: the bytes of vocout.csv, the bytes and
// order of standard output, and the exit status.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "checks.h"
#include "harness.h"
#include "records.h"

namespace {

const std::string MISSING = "<missing>";
// vocout.csv is a device that a test must not read to its end.
const std::string NOT_READ = "<not read>";

// The longest prefix of `csv` no longer than `limit` that ends in a whole
// line: what a write limit leaves.
std::string whole_lines_within(const std::string &csv, std::size_t limit) {
    const std::size_t end = csv.rfind("\r\n", limit < 2 ? 0 : limit - 2);
    return limit < 2 || end == std::string::npos ? "" : csv.substr(0, end + 2);
}

std::string repeat(const std::string &s, std::size_t n) {
    std::string r;
    for (std::size_t i = 0; i < n; ++i)
        r += s;
    return r;
}

const WordList g_many = numbered_list(100);

struct RunCase {
    const char *name;
    std::function<void(const ScratchDir &)> setup;
    std::string messages; // standard output before the listing
    std::string csv;      // vocout.csv afterwards, MISSING for none
    std::string listing;  // what the listing shows
    int status;
    RunOptions opt;
    std::string glossa_after = MISSING; // when set, glossa.dat must hold this
    const char *err_says = nullptr;     // when set, standard error holds this
    // Nothing reaches standard output (it leads to one of the files, or is
    // closed); the messages are on standard error.
    bool silent = false;
    const char *csv_name = "vocout.csv"; // the output's name as the run found it
    bool folds_names = false;            // needs names that differ only by case (not Windows, DOS)
};

auto in_file(const std::string &bytes) {
    return [bytes](const ScratchDir &d) { write_file(d / "glossa.dat", bytes); };
}

// A numbered list of `n` records, made only when the row runs: every test
// process registers every row, and most run one.
auto numbered_file(std::size_t n) {
    return [n](const ScratchDir &d) { write_file(d / "glossa.dat", numbered_list(n).in); };
}

std::vector<RunCase> run_cases() {
    const WordList sample = sample_list();
    const std::string &in = sample.in;
    const std::string &csv = sample.csv;
    std::vector<RunCase> v;

    v.push_back({"sample", in_file(in), "get err\n", csv, csv, 0, {}});
    v.push_back(
        {"arguments_ignored", in_file(in), "get err\n", csv, csv, 0, with([](RunOptions &o) {
             o.args = {"-h", "--output=x", "other.dat"};
         })});
    v.push_back({"empty_input", in_file(""), "get err\n", "", "", 0, {}});
    v.push_back({"partial_tail", in_file(in + "tail"), "get err\n", csv, csv, 1, {}});
    v.push_back(
        {"only_partial", in_file(std::string(REC_LEN - 1, 'x')), "get err\n", "", "", 1, {}});
    v.push_back({"missing_input", [](const ScratchDir &) {}, "open err\nget err\n", "", "", 1, {}});
    v.push_back({"missing_input_empties_old_output",
                 [](const ScratchDir &d) { write_file(d / "vocout.csv", "old,content,\r\n"); },
                 "open err\nget err\n",
                 "",
                 "",
                 1,
                 {}});
    v.push_back({"old_output_replaced",
                 [in](const ScratchDir &d) {
                     write_file(d / "glossa.dat", in);
                     write_file(d / "vocout.csv", std::string(5000, 'o'));
                 },
                 "get err\n",
                 csv,
                 csv,
                 0,
                 {}});
    v.push_back({"input_is_directory",
                 [](const ScratchDir &d) { ::mkdir((d / "glossa.dat").c_str(), 0755); },
                 "open err\nget err\n",
                 "",
                 "",
                 1,
                 {}});
    v.push_back({"output_is_directory",
                 [in](const ScratchDir &d) {
                     write_file(d / "glossa.dat", in);
                     ::mkdir((d / "vocout.csv").c_str(), 0755);
                 },
                 "open err\nget err\n",
                 MISSING,
                 "",
                 1,
                 {},
                 in});
    v.push_back({"both_fail",
                 [](const ScratchDir &d) { ::mkdir((d / "vocout.csv").c_str(), 0755); },
                 "open err\nopen err\nget err\n",
                 MISSING,
                 "",
                 1,
                 {}});
    v.push_back({"read_only_input_as_user",
                 [in](const ScratchDir &d) {
                     write_file(d / "glossa.dat", in);
                     ::chmod((d / "glossa.dat").c_str(), 0444);
                     ::chmod(d.path().c_str(), 0777);
                 },
                 "get err\n", csv, csv, 0, with([](RunOptions &o) { o.as_nobody = true; }), in});
    v.push_back({"unreadable_input_as_user",
                 [in](const ScratchDir &d) {
                     write_file(d / "glossa.dat", in);
                     ::chmod((d / "glossa.dat").c_str(), 0200);
                     ::chmod(d.path().c_str(), 0777);
                 },
                 "open err\nget err\n", "", "", 1, with([](RunOptions &o) { o.as_nobody = true; }),
                 MISSING});
    v.push_back({"output_symlink_to_input",
                 [in](const ScratchDir &d) {
                     write_file(d / "glossa.dat", in);
                     ::symlink("glossa.dat", (d / "vocout.csv").c_str());
                 },
                 "open err\nget err\n",
                 in,
                 in,
                 1,
                 {},
                 in});
    v.push_back({"output_hard_link_to_input",
                 [in](const ScratchDir &d) {
                     write_file(d / "glossa.dat", in);
                     ::link((d / "glossa.dat").c_str(), (d / "vocout.csv").c_str());
                 },
                 "open err\nget err\n",
                 in,
                 in,
                 1,
                 {},
                 in});
    v.push_back({"input_symlink_elsewhere",
                 [in](const ScratchDir &d) {
                     ::mkdir((d / "lists").c_str(), 0755);
                     write_file(d / "lists/words.dat", in);
                     ::symlink("lists/words.dat", (d / "glossa.dat").c_str());
                 },
                 "get err\n",
                 csv,
                 csv,
                 0,
                 {}});
    // A full disk cuts a line in two; only whole lines may stay.
    v.push_back({"write_limit_keeps_whole_lines", in_file(g_many.in), "get err\nwrite err\n",
                 whole_lines_within(g_many.csv, 1000), whole_lines_within(g_many.csv, 1000), 1,
                 with([](RunOptions &o) { o.fsize_limit = 1000; })});
    v.push_back({"write_limit_inside_first_line", in_file(in), "get err\nwrite err\n", "", "", 1,
                 with([](RunOptions &o) { o.fsize_limit = 10; })});
    // An endless word list with nowhere to put its lines: the run ends.
    v.push_back({"endless_input_failing_output",
                 [](const ScratchDir &d) { ::symlink("/dev/zero", (d / "glossa.dat").c_str()); },
                 "get err\nwrite err\n", repeat(",,,,\r\n", 1000 / 6), repeat(",,,,\r\n", 1000 / 6),
                 1, with([](RunOptions &o) { o.fsize_limit = 1000; })});
    v.push_back({"dos_eof_byte_after_records", in_file(in + "\x1a"), "get err\n", csv, csv, 1, {}});
    // The word list cannot be read, but its name still leads to it.
    for (const bool hard : {true, false}) {
        v.push_back({hard ? "unreadable_input_hard_link_output" : "unreadable_input_symlink_output",
                     [in, hard](const ScratchDir &d) {
                         write_file(d / "glossa.dat", in);
                         own_by_user(d / "glossa.dat", 0200);
                         const std::string out = d / "vocout.csv";
                         if (hard)
                             ::link((d / "glossa.dat").c_str(), out.c_str());
                         else
                             ::symlink("glossa.dat", out.c_str());
                         ::chmod(d.path().c_str(), 0777);
                     },
                     "open err\nopen err\nget err\n", in, "", 1,
                     with([](RunOptions &o) { o.as_nobody = true; }), in, "Permission denied"});
    }
    // The listing shows regular files only: a device may never end.
    v.push_back({"output_is_endless_device",
                 [in](const ScratchDir &d) {
                     write_file(d / "glossa.dat", in);
                     ::symlink("/dev/zero", (d / "vocout.csv").c_str());
                 },
                 "get err\n",
                 NOT_READ,
                 "",
                 0,
                 {},
                 in,
                 "vocout.csv: not a regular file"});
    // The limit's signal is the program's own failed write, not a request
    // to stop: the listing and the pause follow.
    v.push_back({"write_limit_signal_at_default", in_file(g_many.in), "get err\nwrite err\n",
                 whole_lines_within(g_many.csv, 1000), whole_lines_within(g_many.csv, 1000), 1,
                 with([](RunOptions &o) {
                     o.fsize_limit = 1000;
                     o.fsize_signal = true;
                 })});
    v.push_back({"write_limit_zero", in_file(in), "get err\nwrite err\n", "", "", 1,
                 with([](RunOptions &o) { o.fsize_limit = 0; })});
    v.push_back({"stdin_closed", in_file(in), "get err\n", csv, csv, 0,
                 with([](RunOptions &o) { o.stdin_path.clear(); })});
    const WordList big = numbered_list(40000);
    v.push_back({"write_limit_past_64k", numbered_file(40000), "get err\nwrite err\n",
                 whole_lines_within(big.csv, 100000), whole_lines_within(big.csv, 100000), 1,
                 with([](RunOptions &o) { o.fsize_limit = 100000; })});
    // Past 64 KiB, and past 65,535 lines of output: counts that a 16-bit
    // machine must keep in 32 bits.
    const WordList thousand = numbered_list(1000);
    v.push_back(
        {"records_1000", in_file(thousand.in), "get err\n", thousand.csv, thousand.csv, 0, {}});
    v.push_back({"records_40000", numbered_file(40000), "get err\n", big.csv, big.csv, 0, {}});
    v.push_back({"stdin_pipe_with_keys", in_file(in), "get err\n", csv, csv, 0,
                 with([](RunOptions &o) { o.stdin_bytes = "xyz\n"; })});
    // Standard output or standard error behind one of the files: vocout
    // never writes into them that way. `vocout > vocout.csv` and `>>`: the
    // output is not opened; `2> vocout.csv`: the run converts, silent there.
    for (const bool append : {false, true}) {
        RunCase out{append ? "stdout_appends_to_output" : "stdout_is_output",
                    [in](const ScratchDir &d) {
                        write_file(d / "glossa.dat", in);
                        write_file(d / "vocout.csv", "old content ");
                    },
                    "open err\nget err\n",
                    append ? "old content " : "",
                    "",
                    1,
                    with([append](RunOptions &o) {
                        o.stdout_path = "vocout.csv";
                        o.stdout_append = append;
                    }),
                    in};
        out.silent = true;
        v.push_back(out);
        v.push_back({append ? "stderr_appends_to_output" : "stderr_is_output", in_file(in),
                     "get err\n", csv, csv, 0, with([append](RunOptions &o) {
                         o.stderr_path = "vocout.csv";
                         o.stderr_append = append;
                     }),
                     in});
    }
    // `vocout > glossa.dat` has emptied the list; `>>` would add the
    // messages to it as records. The list counts as not opened, and
    // vocout.csv, perhaps the last copy of the words, is left as it was.
    const std::string old_csv = "old,content,\r\n";
    auto list_and_old_csv = [in, old_csv](const ScratchDir &d) {
        write_file(d / "glossa.dat", in);
        write_file(d / "vocout.csv", old_csv);
    };
    for (const bool append : {false, true}) {
        RunCase out{append ? "stdout_appends_to_input" : "stdout_is_input",
                    list_and_old_csv,
                    "open err\nget err\n",
                    old_csv,
                    "",
                    1,
                    with([append](RunOptions &o) {
                        o.stdout_path = "glossa.dat";
                        o.stdout_append = append;
                    }),
                    append ? in : ""};
        out.silent = true;
        v.push_back(out);
        v.push_back({append ? "stderr_appends_to_input" : "stderr_is_input", list_and_old_csv,
                     "open err\nget err\n", old_csv, old_csv, 1, with([append](RunOptions &o) {
                         o.stderr_path = "glossa.dat";
                         o.stderr_append = append;
                     }),
                     append ? in : ""});
    }
    // With no vocout.csv to list, what the listing says on standard error
    // must not go onto the end of the list either.
    v.push_back({"stderr_appends_to_input_no_output", in_file(in), "open err\nget err\n", MISSING,
                 "", 1, with([](RunOptions &o) {
                     o.stderr_path = "glossa.dat";
                     o.stderr_append = true;
                 }),
                 in});
    RunCase both{"stdout_and_stderr_append_to_input",
                 list_and_old_csv,
                 "",
                 old_csv,
                 "",
                 1,
                 with([](RunOptions &o) {
                     o.stdout_path = o.stderr_path = "glossa.dat";
                     o.stdout_append = o.stderr_append = true;
                 }),
                 in};
    both.silent = true;
    v.push_back(both);
    // Standard output and error closed: the files opened must not take
    // their numbers, or the messages would land in them.
    v.push_back({"stdout_and_stderr_closed", in_file(in), "", csv, "", 0,
                 with([](RunOptions &o) { o.close_stdout = o.close_stderr = true; }), in});
    v.back().silent = true;
    // A list from a DOS disk on a file system that tells case apart.
    auto files = [](std::vector<std::pair<std::string, std::string>> named) {
        return [named](const ScratchDir &d) {
            for (const auto &[name, bytes] : named) {
                if (bytes == "<dir>")
                    ::mkdir((d / name).c_str(), 0755);
                else if (bytes.rfind("->", 0) == 0)
                    (void)!::symlink(bytes.substr(2).c_str(), (d / name).c_str());
                else
                    write_file(d / name, bytes);
            }
        };
    };
    v.push_back({"list_upper_case", files({{"GLOSSA.DAT", in}}), "get err\n", csv, csv, 0, {}});
    v.push_back({"list_mixed_case", files({{"Glossa.Dat", in}}), "get err\n", csv, csv, 0, {}});
    v.push_back({"list_and_output_from_dos_disk",
                 files({{"GLOSSA.DAT", in}, {"VOCOUT.CSV", "old"}}),
                 "get err\n",
                 csv,
                 csv,
                 0,
                 {}});
    v.back().csv_name = "VOCOUT.CSV";
    v.push_back({"output_upper_case_beside_list",
                 files({{"glossa.dat", in}, {"VOCOUT.CSV", "old"}}),
                 "get err\n",
                 csv,
                 csv,
                 0,
                 {}});
    v.back().csv_name = "VOCOUT.CSV";
    v.push_back({"list_variant_is_directory",
                 files({{"GLOSSA.DAT", "<dir>"}}),
                 "open err\nget err\n",
                 "",
                 "",
                 1,
                 {}});
    v.push_back({"two_list_variants",
                 files({{"GLOSSA.DAT", in}, {"Glossa.dat", in}}),
                 "open err\nget err\n",
                 "",
                 "",
                 1,
                 {},
                 MISSING,
                 "GLOSSA.DAT"});
    v.back().folds_names = true;
    v.push_back({"dangling_link_beside_variant",
                 files({{"glossa.dat", "->gone.dat"}, {"GLOSSA.DAT", in}}),
                 "open err\nget err\n",
                 "",
                 "",
                 1,
                 {}});
    v.back().folds_names = true;
    v.push_back({"two_output_variants",
                 files({{"glossa.dat", in}, {"VOCOUT.CSV", "one"}, {"Vocout.csv", "two"}}),
                 "open err\nget err\n",
                 "one",
                 "",
                 1,
                 {},
                 in,
                 "VOCOUT.CSV"});
    v.back().csv_name = "VOCOUT.CSV";
    v.back().folds_names = true;
    // Only a regular file is an output by another case; else it is made.
    v.push_back({"output_variant_is_directory",
                 files({{"glossa.dat", in}, {"VOCOUT.CSV", "<dir>"}}),
                 "get err\n",
                 csv,
                 csv,
                 0,
                 {}});
    v.back().folds_names = true;
    // Nowhere to put a line, so nothing is read: an endless word list
    // cannot hold the run.
    v.push_back({"endless_input_no_output",
                 [](const ScratchDir &d) {
                     ::symlink("/dev/zero", (d / "glossa.dat").c_str());
                     ::mkdir((d / "vocout.csv").c_str(), 0755);
                 },
                 "open err\nget err\n",
                 MISSING,
                 "",
                 1,
                 {}});
    return v;
}

// Rows that need devices, which DOS does not have in its file system.
// (Links to regular files it does meet, on a DOSBox directory of the host.)
bool needs_devices(const RunCase &c) {
    static const std::set<std::string> names = {
        "endless_input_failing_output", "output_is_endless_device", "endless_input_no_output"};
    return names.count(c.name) != 0;
}

std::string replace_in(std::string s, char from, char to) {
    for (char &ch : s)
        if (ch == from)
            ch = to;
    return s;
}

void PrintTo(const RunCase &c, std::ostream *os) { *os << c.name; }

class Run : public testing::TestWithParam<RunCase> {};

TEST_P(Run, OutputAndStatus) {
    const RunCase &c = GetParam();
    if (windows_target() && c.opt.as_nobody)
        GTEST_SKIP() << "the emulator keeps its state per user";
    if (windows_target() && c.opt.fsize_limit >= 0)
        GTEST_SKIP() << "the emulator cannot start under a file size limit";
    if (windows_target() && c.csv == NOT_READ)
        GTEST_SKIP() << "Windows has no devices in its file system";
    if (dos_target() && needs_devices(c))
        GTEST_SKIP() << "DOS has no devices in its file system";
    if (dos_target() && (c.silent || !c.opt.stdout_path.empty()))
        GTEST_SKIP() << "DOS cannot tell which file a handle is";
    if ((windows_target() || dos_target()) && c.folds_names)
        GTEST_SKIP() << "names that differ only by case are one name there";
    ScratchDir dir;
    c.setup(dir);
    const RunResult r = run_vocout(dir.path(), c.opt);
    if (r.status == CANNOT_RUN)
        GTEST_SKIP() << r.err;
    if (c.silent) {
        if (c.opt.stdout_path.empty()) {
            EXPECT_EQ(r.out, "");
        }
        if (c.opt.stderr_path.empty()) {
            EXPECT_EQ(r.err, console_text(c.messages));
        }
    } else {
        // The command interpreter says so when there is no file to list.
        const bool unlisted = dos_target() && c.csv == MISSING;
        expect_stdout(r.out, c.messages, unlisted ? "File vocout.csv not found.\r\n" : c.listing);
    }
    // DOSBox gives back the files it made under lower-case names.
    const std::string csv_name = dos_target() ? "vocout.csv" : c.csv_name;
    if (c.csv != NOT_READ) {
        EXPECT_TRUE(same_bytes(read_file(dir / csv_name), c.csv));
    }
    if (csv_name != "vocout.csv" && !windows_target()) {
        EXPECT_EQ(read_file(dir / "vocout.csv"), MISSING) << "a second output was made";
    }
    EXPECT_EQ(r.status, c.status);
    if (c.glossa_after != MISSING) {
        EXPECT_TRUE(same_bytes(read_file(dir / "glossa.dat"), c.glossa_after));
    }
    if (windows_target() || dos_target() || c.silent || !c.opt.stderr_path.empty()) {
        // The command interpreter words its own complaints; standard error
        // led to a file.
    } else if (c.err_says != nullptr) {
        EXPECT_NE(r.err.find(c.err_says), std::string::npos) << r.err;
    } else if (c.csv == MISSING) {
        EXPECT_NE(r.err, "") << "a file that cannot be listed is named on standard error";
    } else {
        EXPECT_EQ(r.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Run, testing::ValuesIn(run_cases()),
                         [](const auto &i) { return std::string(i.param.name); });

// Standard output as a file: the messages still stand above the listing.
TEST(RunOrder, StdoutToFile) {
    ScratchDir dir;
    ScratchDir outdir;
    const WordList sample = sample_list();
    write_file(dir / "glossa.dat", sample.in + "x");
    RunOptions opt;
    opt.stdout_path = outdir / "out.txt";
    const RunResult r = run_vocout(dir.path(), opt);
    expect_stdout(r.out, "get err\n", sample.csv);
    EXPECT_EQ(r.status, 1);
}

// A file system mounted for the test (as root), unmounted with it.
struct Mounted {
    explicit Mounted(const std::string &dir) : dir_(dir) {
        ::mkdir(dir.c_str(), 0755);
        ok_ = ::geteuid() == 0 &&
              std::system(("mount -t tmpfs vocout-test '" + dir + "' 2>/dev/null").c_str()) == 0;
    }
    ~Mounted() {
        if (ok_)
            (void)!std::system(("umount '" + dir_ + "'").c_str());
    }
    Mounted(const Mounted &) = delete;
    Mounted &operator=(const Mounted &) = delete;
    bool ok() const { return ok_; }

  private:
    std::string dir_;
    bool ok_ = false;
};

ino_t inode(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Standard output to a log on another tmpfs whose file has the same number
// as vocout.csv: two files, which Windows under Wine cannot tell apart by
// volume (it reports none for a tmpfs) nor by index.
TEST(RunVolumes, FilesNumberedAlikeOnTwoMounts) {
    if (dos_target())
        GTEST_SKIP() << "DOS cannot tell which file a handle is";
    ScratchDir top;
    const Mounted a(top / "a");
    const Mounted b(top / "b");
    if (!a.ok() || !b.ok())
        GTEST_SKIP() << "two tmpfs cannot be mounted here (not root?)";
    const WordList sample = sample_list();
    const std::string dir = top / "a/case";
    ::mkdir(dir.c_str(), 0755);
    write_file(dir + "/glossa.dat", sample.in);
    write_file(dir + "/vocout.csv", "old");
    ::mkdir((top / "b/logs").c_str(), 0755);
    write_file(top / "b/logs/x", "");
    write_file(top / "b/logs/out.txt", "");
    if (inode(dir + "/vocout.csv") != inode(top / "b/logs/out.txt"))
        GTEST_SKIP() << "this kernel numbers the files of two tmpfs differently";
    RunOptions opt;
    opt.stdout_path = top / "b/logs/out.txt";
    const RunResult r = run_vocout(dir, opt);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(same_bytes(read_file(dir + "/vocout.csv"), sample.csv));
    expect_stdout(r.out, "get err\n", sample.csv);
}

// The listing goes to whoever reads standard output, and how that reader
// behaves must not change the outcome of the conversion.
struct ListingCase {
    const char *name;
    long keep;     // the reader leaves after this many bytes
    bool nonblock; // standard output non-blocking, and slow to be read
};

void PrintTo(const ListingCase &c, std::ostream *os) { *os << c.name; }

const ListingCase listing_cases[] = {
    {"reader_leaves_early", 10, false},
    {"reader_leaves_after_messages", 9, false},
    {"nonblocking_and_slow", -1, true},
};

class Listing : public testing::TestWithParam<ListingCase> {};

TEST_P(Listing, ConversionStands) {
    const ListingCase &c = GetParam();
    if (windows_target())
        GTEST_SKIP() << "the command interpreter does the listing there";
    ScratchDir dir;
    // More than a pipe holds, so that the listing has to wait for room.
    const WordList list = numbered_list(4000);
    write_file(dir / "glossa.dat", list.in);
    RunOptions opt;
    opt.stdout_keep = c.keep;
    opt.stdout_nonblock = c.nonblock;
    const RunResult r = run_vocout(dir.path(), opt);
    EXPECT_EQ(r.status, 0) << "the status tells of the conversion, not of the listing";
    EXPECT_TRUE(same_bytes(read_file(dir / "vocout.csv"), list.csv));
    if (c.keep < 0) {
        expect_stdout(r.out, "get err\n", list.csv);
        EXPECT_EQ(r.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Reader, Listing, testing::ValuesIn(listing_cases),
                         [](const auto &i) { return std::string(i.param.name); });

// A FIFO in place of the word list, fed in pieces that cut across records,
// with pauses between them: slow input is not the end of input.
TEST(RunFifo, FedInSmallPieces) {
    if (windows_target())
        GTEST_SKIP() << "Windows has no FIFOs in its file system";
    ScratchDir dir;
    ASSERT_EQ(::mkfifo((dir / "glossa.dat").c_str(), 0644), 0);
    const WordList list = numbered_list(40);
    const std::string &in = list.in;
    const std::string &csv = list.csv;
    RunOptions opt;
    opt.while_running = [&](int) {
        const int fd = fifo_writer(dir / "glossa.dat");
        if (fd < 0)
            return;
        for (std::size_t off = 0; off < in.size(); off += 1000) {
            const std::size_t n = std::min<std::size_t>(1000, in.size() - off);
            if (::write(fd, in.data() + off, n) != static_cast<ssize_t>(n))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::close(fd);
    };
    const RunResult r = run_vocout(dir.path(), opt);
    EXPECT_TRUE(same_bytes(read_file(dir / "vocout.csv"), csv));
    expect_stdout(r.out, "get err\n", csv);
    EXPECT_EQ(r.status, 0);
}

// The interpreter that lists and pauses on Windows: COMSPEC as a user may
// have set it. A name with forward slashes is still the program; a batch
// file is no interpreter, so the system's own lists and pauses.
struct ComspecCase {
    const char *name;
    std::string comspec; // relative: a file of that name made in the case's directory
};

void PrintTo(const ComspecCase &c, std::ostream *os) { *os << c.name; }

class Comspec : public testing::TestWithParam<ComspecCase> {};

TEST_P(Comspec, ListsAndPauses) {
    if (!windows_target())
        GTEST_SKIP() << "COMSPEC names the interpreter only on Windows (DOS has its own table)";
    const ComspecCase &c = GetParam();
    const WordList list = sample_list();
    ScratchDir dir;
    write_file(dir / "glossa.dat", list.in);
    std::string spec = c.comspec;
    if (spec.find(':') == std::string::npos) {
        write_file(dir / spec, "@echo off\r\necho not an interpreter\r\n");
        spec = "Z:" + replace_in(dir / spec, '/', '\\');
    }
    RunOptions opt;
    opt.env = {"COMSPEC=" + spec};
    const RunResult r = run_vocout(dir.path(), opt);
    EXPECT_EQ(r.status, 0) << r.err;
    expect_stdout(r.out, "get err\n", list.csv);
}

INSTANTIATE_TEST_SUITE_P(Windows, Comspec,
                         testing::Values(ComspecCase{"forward_slashes",
                                                     "C:/windows/system32/cmd.exe"},
                                         ComspecCase{"batch_file", "comspec.bat"}),
                         [](const auto &i) { return std::string(i.param.name); });

// A COMSPEC that names vocout itself, set in cmd (Wine gives a program
// started from outside its own COMSPEC): vocout would start vocout again
// for the listing, and that one again, without end. It is taken as unset,
// and said: one conversion, one listing.
TEST(WindowsComspec, TheProgramItself) {
    if (!windows_target())
        GTEST_SKIP() << "COMSPEC names the interpreter only on Windows (DOS has its own table)";
    const WordList list = sample_list();
    ScratchDir dir;
    write_file(dir / "glossa.dat", list.in);
    const std::string exe = "Z:" + replace_in(vocout_exe(), '/', '\\');
    const std::string cmd = "cd '" + dir.path() +
                            "' && timeout 60 wine cmd /c \"set COMSPEC=" + exe + "&& " + exe +
                            " 2>&1\" </dev/null 2>/dev/null";
    std::FILE *p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    const std::string out = read_all(p);
    const int st = ::pclose(p);
    EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, 0) << out;
    expect_holds(out, "vocout: COMSPEC: names vocout itself");
    const std::size_t first = out.find("get err");
    EXPECT_EQ(out.find("get err", first + 1), std::string::npos) << "vocout ran again:\n" << out;
    EXPECT_TRUE(same_bytes(read_file(dir / "vocout.csv"), list.csv));
}

// `vocout.exe 2> vocout.csv` from cmd, which holds its own handle on the
// file for the whole run: vocout converts as usual, as elsewhere, and the
// interpreter's words never go into the file.
struct CmdRedirect {
    const char *name;
    const char *redirect; // after the program, on cmd's command line
    const char *old_csv;  // vocout.csv before, or null for none
};

void PrintTo(const CmdRedirect &c, std::ostream *os) { *os << c.name; }

class CmdRedirects : public testing::TestWithParam<CmdRedirect> {};

// The shell command that runs the program under test from Wine's cmd in
// `dir`, its command line ending in `redirect`.
std::string through_cmd(const ScratchDir &dir, const std::string &redirect) {
    const std::string exe = "Z:" + replace_in(vocout_exe(), '/', '\\');
    return "cd '" + dir.path() + "' && wine cmd /c \"" + exe + " " + redirect +
           "\" </dev/null 2>/dev/null";
}

TEST_P(CmdRedirects, ConvertAsUsual) {
    if (!windows_target())
        GTEST_SKIP() << "cmd's redirections hold a file on Windows only";
    const CmdRedirect &c = GetParam();
    const WordList list = sample_list();
    ScratchDir dir;
    write_file(dir / "glossa.dat", list.in);
    if (c.old_csv != nullptr)
        write_file(dir / "vocout.csv", c.old_csv);
    std::FILE *p = ::popen(through_cmd(dir, c.redirect).c_str(), "r");
    ASSERT_NE(p, nullptr);
    const std::string out = read_all(p);
    const int st = ::pclose(p);
    EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, 0) << out;
    EXPECT_TRUE(same_bytes(read_file(dir / "vocout.csv"), list.csv));
    EXPECT_TRUE(same_bytes(read_file(dir / "glossa.dat"), list.in));
    // The redirection holds the file, so the listing cannot show it; with
    // standard error taken, that is said where the listing would be.
    expect_holds(out, "vocout: vocout.csv: could not be shown: ");
}

// Two runs at once where the first has `2> vocout.csv` from cmd: the
// second still sees the first's lock and leaves its file alone.
TEST(CmdRedirectsTwoRuns, TheSecondLeavesTheFirstsOutputAlone) {
    if (!windows_target())
        GTEST_SKIP() << "cmd's redirections hold a file on Windows only";
    // A list long enough that the second run comes while the first converts.
    const WordList list = numbered_list(1000000);
    ScratchDir dir;
    write_file(dir / "glossa.dat", list.in);
    std::FILE *first = ::popen(through_cmd(dir, "2> vocout.csv").c_str(), "r");
    ASSERT_NE(first, nullptr);
    // cmd makes the file before vocout starts: its first lines show that
    // vocout has it.
    struct stat st_csv {};
    for (int i = 0; i < 3000; ++i) {
        if (::stat((dir / "vocout.csv").c_str(), &st_csv) == 0 && st_csv.st_size > 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const RunResult second = run_vocout(dir.path());
    (void)read_all(first);
    const int st = ::pclose(first);
    EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, 0);
    EXPECT_TRUE(same_bytes(read_file(dir / "vocout.csv"), list.csv))
        << "the first run's output was harmed";
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("vocout.csv: held by another run or program"), std::string::npos)
        << second.err;
}

INSTANTIATE_TEST_SUITE_P(
    Windows, CmdRedirects,
    testing::Values(CmdRedirect{"stderr_to_a_new_output", "2> vocout.csv", nullptr},
                    CmdRedirect{"stderr_over_an_old_output", "2> vocout.csv", "old,lines,\r\n"},
                    CmdRedirect{"stderr_appended_to_an_old_output", "2>> vocout.csv",
                                "old,lines,\r\n"}),
    [](const auto &i) { return std::string(i.param.name); });

} // namespace
