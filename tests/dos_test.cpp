// The DOS edition where DOS itself differs from DOSBox's defaults: DOS 2's
// EXEC, critical errors, Ctrl-C, a missing command interpreter, little
// memory, and random lists against the native build. Resident helpers
// (dos/fault.asm, dos/held.asm) make DOS misbehave as a real PC or an old
// DOS does. Every test here skips on the other systems.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "checks.h"
#include "harness.h"
#include "records.h"

namespace {

// What the native build writes for the same bytes.
std::string native_csv(const std::string &in) {
    std::FILE *f = file_with(in);
    std::FILE *g = std::tmpfile();
    if (f == nullptr || g == nullptr)
        return "<no temporary file>";
    (void)convert(f, g);
    std::string s = contents(g);
    std::fclose(f);
    std::fclose(g);
    return s;
}

// Random records, then `tail` bytes of a record cut short.
std::string random_list(std::mt19937 &rng, std::size_t nrec, std::size_t tail) {
    std::string in;
    std::string line;
    for (std::size_t r = 0; r < nrec; ++r)
        in += random_record(rng, &line);
    if (tail > 0)
        in += random_record(rng, &line).substr(0, tail);
    return in;
}

enum class Csv { EXACT, CUT };

struct DosCase {
    const char *name;
    std::vector<std::string> setup; // batch lines before the program
    bool with_list;                 // false: no glossa.dat at all
    const char *messages;
    int status;
    bool listed; // the listing and the pause follow
    Csv csv;     // CUT: whole lines of the list, fewer than all
    long cut_at; // CUT: the helper's byte count (-1 for none)
    // CUT: the records kept, exactly: every one before a bad sector, also
    // those in the block that met it (-1: not known)
    long keeps = -1;
};

std::size_t lines_in(const std::string &csv) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = csv.find(",\r\n", at)) != std::string::npos; at += 3)
        ++n;
    return n;
}

void PrintTo(const DosCase &c, std::ostream *os) { *os << c.name; }

const DosCase dos_cases[] = {
    // DOS 2: EXEC returns with SS:SP and the rest lost.
    {"exec_returns_as_dos2", {"d:\\fault.com x"}, true, "get err\n", 0, true, Csv::EXACT, -1},
    {"exec_returns_as_dos2_no_list",
     {"d:\\fault.com x"},
     false,
     "open err\nget err\n",
     1,
     true,
     Csv::EXACT,
     -1},
    // No command interpreter to start: nothing is shown, the rest stands.
    {"comspec_missing", {"set COMSPEC=d:\\none.com"}, true, "get err\n", 0, false, Csv::EXACT, -1},
    {"comspec_unset", {"set COMSPEC="}, true, "get err\n", 0, false, Csv::EXACT, -1},
    {"comspec_directory", {"set COMSPEC=d:\\"}, true, "get err\n", 0, false, Csv::EXACT, -1},
    {"comspec_no_list", {"set COMSPEC="}, false, "open err\nget err\n", 1, false, Csv::EXACT, -1},
    // vocout itself would start vocout again, without end: as if unset, said.
    {"comspec_names_vocout",
     {"set COMSPEC=d:\\vocout.com"},
     true,
     "get err\nCOMSPEC names VOCOUT itself: not started\n",
     0,
     false,
     Csv::EXACT,
     -1},
    // EXEC would load a batch file's text as code.
    {"comspec_batch_file",
     {"echo @echo off>d:\\shell.bat", "set COMSPEC=d:\\shell.bat"},
     true,
     "get err\n",
     0,
     false,
     Csv::EXACT,
     -1},
    // Ctrl-C while converting: the run ends after the block in hand.
    {"ctrl_c_while_writing", {"d:\\fault.com c 60000"}, true, "get err\n", 1, false, Csv::CUT, -1},
    // Critical errors: DOS 3.10 and later take Fail, DOS 2 only Ignore.
    {"critical_error_writing",
     {"d:\\fault.com e 150000"},
     true,
     "get err\nwrite err\n",
     1,
     true,
     Csv::CUT,
     150000},
    {"critical_error_writing_dos2",
     {"d:\\fault.com v", "d:\\fault.com e 150000"},
     true,
     "get err\nwrite err\n",
     1,
     true,
     Csv::CUT,
     150000},
    {"critical_error_reading",
     {"d:\\fault.com b 200000"},
     true,
     "get err\nread err\n",
     1,
     true,
     Csv::CUT,
     -1,
     200000 / REC_LEN},
    {"critical_error_reading_dos2",
     {"d:\\fault.com v", "d:\\fault.com b 200000"},
     true,
     "get err\nread err\n",
     1,
     true,
     Csv::CUT,
     -1,
     200000 / REC_LEN},
};

class DosRun : public testing::TestWithParam<DosCase> {};

TEST_P(DosRun, BytesAndErrorlevel) {
    if (!dos_target())
        GTEST_SKIP() << "DOS only";
    const DosCase &c = GetParam();
    const WordList list = long_lines(1000);
    ScratchDir dir;
    if (c.with_list)
        write_file(dir / "glossa.dat", list.in);
    RunOptions opt;
    opt.dos_setup = c.setup;
    const RunResult r = run_vocout(dir.path(), opt);
    EXPECT_EQ(r.status, c.status) << r.out;
    const std::string csv = read_file(dir / "vocout.csv");
    const std::string want = c.with_list ? list.csv : "";
    if (c.csv == Csv::EXACT) {
        EXPECT_TRUE(csv == want) << csv.size() << " bytes, not " << want.size();
    } else {
        ASSERT_LT(csv.size(), want.size());
        EXPECT_GT(csv.size(), 0u) << "the lines before the fault stay";
        expect_whole_lines_of(csv, want);
        if (c.keeps >= 0) {
            EXPECT_EQ(lines_in(csv), static_cast<std::size_t>(c.keeps))
                << "the records before the bad sector were not all kept";
        }
        if (c.cut_at >= 0) {
            EXPECT_LE(csv.size(), static_cast<std::size_t>(c.cut_at))
                << "a write that failed was taken as written";
        }
    }
    if (c.listed)
        expect_stdout(r.out, c.messages, csv);
    else
        EXPECT_EQ(r.out, console_text(c.messages));
}

INSTANTIATE_TEST_SUITE_P(Dos, DosRun, testing::ValuesIn(dos_cases),
                         [](const testing::TestParamInfo<DosCase> &i) { return i.param.name; });

// VOCOUT.CSV a link to GLOSSA.DAT (a DOSBox directory of the host), and
// a read of the comparison that tells them apart fails: a failed read or
// a bad sector at once, inside the first record or further on. Whatever
// failed, the two may be one file, and creating VOCOUT.CSV would empty the
// list: "open err", both left as they were.
struct LinkFault {
    const char *name;
    bool hard;
    const char *fault; // fault.com's mode and byte count
};

void PrintTo(const LinkFault &c, std::ostream *os) { *os << c.name; }

const LinkFault link_faults[] = {
    {"symlink_read_fails_at_once", false, "r 0"},
    {"symlink_read_fails_in_first_record", false, "r 100"},
    {"symlink_bad_sector_in_first_record", false, "b 100"},
    {"symlink_read_fails_later", false, "r 5000"},
    {"symlink_bad_sector_later", false, "b 2000"},
    {"hard_link_read_fails_in_first_record", true, "r 100"},
    {"hard_link_bad_sector_later", true, "b 2000"},
};

class DosLinkFault : public testing::TestWithParam<LinkFault> {};

TEST_P(DosLinkFault, LeavesTheListAlone) {
    if (!dos_target())
        GTEST_SKIP() << "DOS only";
    const LinkFault &c = GetParam();
    const WordList list = long_lines(1000);
    ScratchDir dir;
    write_file(dir / "glossa.dat", list.in);
    const std::string out = dir / "vocout.csv";
    ASSERT_EQ(c.hard ? ::link((dir / "glossa.dat").c_str(), out.c_str())
                     : ::symlink("glossa.dat", out.c_str()),
              0);
    RunOptions opt;
    opt.dos_setup = {std::string("d:\\fault.com ") + c.fault};
    const RunResult r = run_vocout(dir.path(), opt);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(read_file(dir / "glossa.dat") == list.in) << "the word list was changed";
    expect_holds(r.out, console_text("open err\n"));
}

INSTANTIATE_TEST_SUITE_P(Dos, DosLinkFault, testing::ValuesIn(link_faults),
                         [](const testing::TestParamInfo<LinkFault> &i) { return i.param.name; });

// Ctrl-C and Ctrl-Break really pressed while the conversion runs (DOSBox
// raises no INT 23h for them during file I/O): the run ends after the
// block in hand, with whole lines, ERRORLEVEL 1, no listing and no pause.
struct KeyCase {
    const char *name;
    const char *keys;           // as xdotool names them
    const char *left = nullptr; // the keys still waiting afterwards, when known
};

void PrintTo(const KeyCase &c, std::ostream *os) { *os << c.name; }

// DOSBox 0.74 sends Ctrl+Pause as Pause and Ctrl+Scroll Lock as Scroll
// Lock, so Ctrl-Break cannot be pressed there.
const KeyCase key_cases[] = {
    {"ctrl_c", "ctrl+c"},
    {"ctrl_c_twice", "ctrl+c ctrl+c"},
    // A key waiting before the Ctrl-C must not hide it.
    {"key_then_ctrl_c", "a ctrl+c", "a"},
    {"typed_ahead_then_ctrl_c", "d i r ctrl+c", "dir"},
};

class DosKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(DosKeys, StopTheConversion) {
    if (!dos_target())
        GTEST_SKIP() << "DOS only";
    const KeyCase &c = GetParam();
    const WordList list = long_lines(60000);
    ScratchDir dir;
    write_file(dir / "glossa.dat", list.in);
    RunOptions opt;
    opt.dos_keys = c.keys;
    opt.dos_cycles = 3000;
    // The keys typed ahead stay for the next program, in their order.
    opt.dos_after = {"d:\\keys.com >d:\\after.txt"};
    const RunResult r = run_vocout(dir.path(), opt);
    if (r.status == CANNOT_RUN)
        GTEST_SKIP() << r.err;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string csv = read_file(dir / "vocout.csv");
    ASSERT_LT(csv.size(), list.csv.size()) << "the keys did not stop the conversion";
    expect_whole_lines_of(csv, list.csv);
    EXPECT_EQ(r.out, console_text("get err\n")) << "neither the listing nor the pause";
    if (c.left != nullptr) {
        EXPECT_EQ(r.after, c.left) << "the keys typed before Ctrl-C";
    }
}

INSTANTIATE_TEST_SUITE_P(Dos, DosKeys, testing::ValuesIn(key_cases),
                         [](const testing::TestParamInfo<KeyCase> &i) { return i.param.name; });

// Random lists at the edges of both block sizes, with and without a cut
// record at the end: byte for byte what the native build writes.
TEST(DosRandom, MatchesTheNativeBuild) {
    if (!dos_target())
        GTEST_SKIP() << "DOS only";
    std::mt19937 rng(13);
    const std::size_t sizes[] = {0, 1, 4, 5, 209, 210, 211, 421};
    for (const std::size_t n : sizes) {
        const std::size_t tail = n % 2 == 1 ? 1 + rng() % (REC_LEN - 1) : 0;
        const std::string in = random_list(rng, n, tail);
        ScratchDir dir;
        write_file(dir / "glossa.dat", in);
        const RunResult r = run_vocout(dir.path());
        const std::string csv = read_file(dir / "vocout.csv");
        EXPECT_EQ(r.status, tail > 0 ? 1 : 0) << n << " records";
        EXPECT_TRUE(csv == native_csv(in)) << n << " records and " << tail << " bytes";
    }
}

// With only so much memory free, the program either converts exactly or
// says that it cannot and touches nothing: never a hang, a wrong file or
// an ERRORLEVEL of 0 for nothing done. The largest size here is enough,
// the smallest too little for DOS to load it.
TEST(DosMemory, ConvertsOrRefusesCleanly) {
    if (!dos_target())
        GTEST_SKIP() << "DOS only";
    std::mt19937 rng(7);
    const std::string in = random_list(rng, 13, 0);
    const std::string want = native_csv(in);
    bool refused = false;
    bool converted = false;
    for (long free_bytes = 6144; free_bytes <= 12288; free_bytes += 512) {
        ScratchDir dir;
        write_file(dir / "glossa.dat", in);
        RunOptions opt;
        opt.dos_setup = {"d:\\fault.com m " + std::to_string(free_bytes)};
        const RunResult r = run_vocout(dir.path(), opt);
        const std::string csv = read_file(dir / "vocout.csv");
        if (r.out.empty()) {
            // Too little for DOS to load the program at all.
            EXPECT_FALSE(refused || converted) << free_bytes << " bytes: not loaded";
            EXPECT_EQ(csv, "<missing>") << free_bytes << " bytes free";
        } else if (r.out.rfind("not enough memory\r\n", 0) == 0) {
            refused = true;
            EXPECT_FALSE(converted) << free_bytes << " bytes: refused with more memory than before";
            EXPECT_EQ(r.out, "not enough memory\r\n");
            EXPECT_EQ(r.status, 1) << free_bytes << " bytes free";
            EXPECT_EQ(csv, "<missing>") << free_bytes << " bytes free";
        } else {
            if (!converted)
                std::printf("converts from %ld bytes free\n", free_bytes);
            converted = true;
            EXPECT_EQ(r.out.substr(0, 9), "get err\r\n") << free_bytes << " bytes free";
            EXPECT_EQ(r.status, 0) << free_bytes << " bytes free: " << r.out;
            EXPECT_TRUE(csv == want) << free_bytes << " bytes free";
        }
        EXPECT_TRUE(same_bytes(read_file(dir / "glossa.dat"), in));
    }
    EXPECT_TRUE(refused) << "the program never had too little memory to run";
    EXPECT_TRUE(converted) << "not even 12 KB were enough";
}

// The memory DOS had before the run, all of it free again afterwards: the
// block taken for the records given back, and nothing written past it.
TEST(DosMemory, AllGivenBack) {
    if (!dos_target())
        GTEST_SKIP() << "DOS only";
    const struct {
        const char *name;
        std::size_t records;
        std::vector<std::string> setup;
    } rows[] = {
        {"whole blocks and a short one", 1000, {}},
        {"disk full part-way", 1000, {"d:\\fault.com w 100000"}},
        {"no command interpreter", 1000, {"set COMSPEC="}},
    };
    for (const auto &row : rows) {
        ScratchDir dir;
        write_file(dir / "glossa.dat", numbered_list(row.records).in);
        RunOptions opt;
        opt.dos_setup = row.setup;
        opt.dos_setup.push_back("mem >d:\\before.txt");
        opt.dos_after = {"mem >d:\\after.txt"};
        const RunResult r = run_vocout(dir.path(), opt);
        ASSERT_NE(r.before, "<missing>") << row.name;
        EXPECT_NE(r.before.find("conventional"), std::string::npos) << r.before;
        EXPECT_EQ(r.after, r.before) << row.name;
    }
}

// What the program keeps while the command interpreter lists the file and
// pauses: a stand-in interpreter reports the size of its parent's block.
TEST(DosMemory, HeldDuringTheListing) {
    if (!dos_target())
        GTEST_SKIP() << "DOS only";
    ScratchDir dir;
    write_file(dir / "glossa.dat", sample_list().in);
    RunOptions opt;
    opt.dos_setup = {"set COMSPEC=d:\\held.com"};
    const RunResult r = run_vocout(dir.path(), opt);
    EXPECT_EQ(r.status, 0);
    const std::string head = "get err\r\nheld ";
    ASSERT_EQ(r.out.substr(0, head.size()), head) << r.out;
    const long held = std::atol(r.out.c_str() + head.size());
    EXPECT_EQ(r.out, head + std::to_string(held) + "\r\nheld " + std::to_string(held) + "\r\n");
    EXPECT_GT(held, 0);
    EXPECT_LE(held, 12288) << "the program keeps more than it needs while the interpreter runs";
    RecordProperty("held_bytes", static_cast<int>(held));
    std::printf("held while the command interpreter runs: %ld bytes\n", held);
}

} // namespace
