// The record-to-line routine and the conversion, called directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "records.h"
#include "vocout.h"

namespace {

struct LineCase {
    const char *name;
    std::string rec;
    std::string line;
};

std::string full(std::size_t width, char c) { return std::string(width, c); }

// A record whose fields hold no NUL at all: each text runs to the end of
// its field and no further.
std::string no_nul_record() {
    std::string r =
        full(LAST_LEN, 'L') + full(GO_LEN, 'G') + full(YOMI_LEN, 'Y') + full(IMI_LEN, 'I') + "!!";
    return r;
}

const std::vector<LineCase> line_cases = {
    {"all_empty", record("", "", "", ""), ",,,,\r\n"},
    {"single_letters", record("a", "b", "c", "d"), "a,b,c,d,\r\n"},
    {"full_width_with_nul",
     record(full(LAST_LEN - 1, 'l'), full(GO_LEN - 1, 'g'), full(YOMI_LEN - 1, 'y'),
            full(IMI_LEN - 1, 'i')),
     full(LAST_LEN - 1, 'l') + "," + full(GO_LEN - 1, 'g') + "," + full(YOMI_LEN - 1, 'y') + "," +
         full(IMI_LEN - 1, 'i') + ",\r\n"},
    {"no_nul_bounded_by_field", no_nul_record(),
     full(LAST_LEN, 'L') + "," + full(GO_LEN, 'G') + "," + full(YOMI_LEN, 'Y') + "," +
         full(IMI_LEN, 'I') + ",\r\n"},
    {"junk_after_nul_ignored", record("t", "w", "r", "m", "\r\n", 'X'), "t,w,r,m,\r\n"},
    {"cr_field_never_copied", record("a", "b", "c", "d", "ZZ"), "a,b,c,d,\r\n"},
    {"comma_quote_percent_unquoted", record("%s%n", "a,b", "\"q\"", "50% off, \"x\""),
     "%s%n,a,b,\"q\",50% off, \"x\",\r\n"},
    {"tab_cr_lf_ff_pass", record("\t", "a\r\nb", "\xff\xfe", "x\ny"),
     "\t,a\r\nb,\xff\xfe,x\ny,\r\n"},
    {"shift_jis_0x5c", record("L02", "\x95\x5c", "\x83\x5c\x83\x74\x83\x67", "table"),
     "L02,\x95\x5c,\x83\x5c\x83\x74\x83\x67,table,\r\n"},
};

void PrintTo(const LineCase &c, std::ostream *os) { *os << c.name; }

class PutLine : public testing::TestWithParam<LineCase> {};

TEST_P(PutLine, Bytes) {
    const LineCase &c = GetParam();
    ASSERT_EQ(c.rec.size(), REC_LEN);
    ImiDataRec rec;
    std::memcpy(&rec, c.rec.data(), REC_LEN);
    char buf[CSV_LINE_MAX + 16];
    std::memset(buf, '#', sizeof buf);
    const std::size_t n = put_line(rec, buf);
    ASSERT_LE(n, CSV_LINE_MAX);
    EXPECT_EQ(std::string(buf, n), c.line);
    EXPECT_EQ(std::string(buf + CSV_LINE_MAX, 16), std::string(16, '#'))
        << "wrote past the room it was given";
}

INSTANTIATE_TEST_SUITE_P(Lines, PutLine, testing::ValuesIn(line_cases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(PutLine, LongestLineIsFullRecordPlusFour) {
    ImiDataRec rec;
    std::memcpy(&rec, no_nul_record().data(), REC_LEN);
    char buf[CSV_LINE_MAX];
    EXPECT_EQ(put_line(rec, buf), CSV_LINE_MAX);
}

// The builder a build asks for is the one the tests above ran, unless the
// processor lacks it: then they ran a slower one, and this says which.
TEST(PutLine, TheBuilderAskedForRuns) {
#if defined(VOCOUT_BUILDER_PLAIN)
    EXPECT_STREQ(line_builder(), "plain");
#elif defined(VOCOUT_BUILDER_WORD)
    EXPECT_STREQ(line_builder(), "word");
#elif defined(VOCOUT_BUILDER_SSE2)
    EXPECT_STREQ(line_builder(), "sse2");
#elif defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") == 0)
        GTEST_SKIP() << "this processor has no AVX2: the " << line_builder()
                     << " line builder ran instead";
    EXPECT_STREQ(line_builder(), "avx2");
#else
    EXPECT_STREQ(line_builder(), "word");
#endif
}

// Random records against the plainest reading of the format: each text up
// to its first NUL or the end of its field. Texts of every length, with
// and without a NUL, junk and NULs after it, at every alignment of the
// line in the buffer, so that a fast path that reads or writes a piece too
// far, or misses the end of a field, shows.
TEST(PutLine, RandomRecordsMatchTheModel) {
    std::mt19937 rng(20261220);
    std::vector<char> buf(CSV_LINE_MAX + 64);
    for (int n = 0; n < 20000; ++n) {
        std::string want;
        const std::string rec = random_record(rng, &want);
        ImiDataRec r;
        std::memcpy(&r, rec.data(), REC_LEN);
        const std::size_t at = static_cast<std::size_t>(n % 64);
        std::fill(buf.begin(), buf.end(), '#');
        const std::size_t got = put_line(r, buf.data() + at);
        ASSERT_EQ(std::string(buf.data() + at, got), want) << "record " << n;
        ASSERT_EQ(std::string(buf.data(), at), std::string(at, '#')) << "wrote before the line";
        ASSERT_EQ(std::string(buf.data() + at + CSV_LINE_MAX, buf.size() - at - CSV_LINE_MAX),
                  std::string(buf.size() - at - CSV_LINE_MAX, '#'))
            << "wrote past the room of the line";
    }
}

// Each row makes its list only when it runs: every test process registers
// every row, and most run one.
struct ConvCase {
    const char *name;
    std::function<WordList()> make; // the list's bytes and its lines
    std::uint64_t lines;
    bool partial;
};

WordList bytes(const std::string &in, const std::string &out) {
    WordList w;
    w.in = in;
    w.csv = out;
    return w;
}

WordList with_tail(std::size_t n, const std::string &tail) {
    WordList w = numbered_list(n);
    w.in += tail;
    return w;
}

std::vector<ConvCase> conv_cases() {
    std::vector<ConvCase> v;
    v.push_back({"empty", [] { return bytes("", ""); }, 0, false});
    v.push_back({"shorter_than_a_record", [] { return bytes(std::string(REC_LEN - 1, 'x'), ""); },
                 0, true});
    v.push_back({"one_byte", [] { return bytes("x", ""); }, 0, true});
    v.push_back({"two_records", [] { return numbered_list(2); }, 2, false});
    v.push_back({"two_and_a_tail", [] { return with_tail(2, "tail"); }, 2, true});
    v.push_back({"two_and_all_but_one_byte",
                 [] { return with_tail(2, std::string(REC_LEN - 1, 'z')); }, 2, true});
    // Across the boundaries of the blocks the input is read in (small ones
    // first, then full ones) and of the writes the lines are gathered for.
    const std::size_t small = FIRST_BLOCK_RECS * REC_LEN;
    const std::size_t first_full = (SMALL_BLOCKS_BYTES + small - 1) / small * FIRST_BLOCK_RECS;
    for (std::size_t n : {FIRST_BLOCK_RECS - 1, FIRST_BLOCK_RECS, FIRST_BLOCK_RECS + 1,
                          WRITE_RECS - 1, WRITE_RECS, WRITE_RECS + 1, first_full - 1, first_full,
                          first_full + 1, first_full + BLOCK_RECS, first_full + BLOCK_RECS + 1}) {
        v.push_back({"blocks", [n] { return numbered_list(n); }, n, false});
        v.push_back({"blocks_tail", [n] { return with_tail(n, "abc"); }, n, true});
    }
    // Lines as long as they can be: here the bytes gathered, not the count
    // of lines, decide when they are written.
    const std::size_t small_lines = FIRST_BLOCK_RECS * CSV_LINE_MAX;
    const std::size_t first_write =
        (WRITE_BYTES + small_lines - 1) / small_lines * FIRST_BLOCK_RECS;
    static_assert(WRITE_BYTES / CSV_LINE_MAX < WRITE_RECS, "the bytes must come first here");
    for (std::size_t n : {first_write - 1, first_write, first_write + 1, 2 * first_write + 1})
        v.push_back({"long_lines", [n] { return full_list(n); }, n, false});
    return v;
}

void PrintTo(const ConvCase &c, std::ostream *os) { *os << c.name; }

class Convert : public testing::TestWithParam<ConvCase> {};

TEST_P(Convert, Lines) {
    const ConvCase &c = GetParam();
    const WordList list = c.make();
    std::FILE *in = file_with(list.in);
    std::FILE *out = std::tmpfile();
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    const ConvResult r = convert(in, out);
    EXPECT_TRUE(contents(out) == list.csv) << "the lines differ from the list's";
    EXPECT_EQ(r.lines, c.lines);
    EXPECT_EQ(r.partial, c.partial);
    EXPECT_FALSE(r.read_err);
    EXPECT_FALSE(r.write_err);
    std::fclose(in);
    std::fclose(out);
}

INSTANTIATE_TEST_SUITE_P(Conv, Convert, testing::ValuesIn(conv_cases()), [](const auto &i) {
    return std::string(i.param.name) + "_" + std::to_string(i.index);
});

TEST(Convert, NoInputYieldsNothing) {
    std::FILE *out = std::tmpfile();
    const ConvResult r = convert(nullptr, out);
    EXPECT_EQ(r.lines, 0u);
    EXPECT_EQ(contents(out), "");
    std::fclose(out);
}

// No line could be kept, and the input may never end.
TEST(Convert, NoOutputReadsNothing) {
    std::FILE *in = file_with(numbered_list(5).in + "x");
    const ConvResult r = convert(in, nullptr);
    EXPECT_EQ(r.lines, 0u);
    EXPECT_EQ(std::ftell(in), 0L);
    std::fclose(in);
}

TEST(Convert, ReadFailureIsNotAnEnd) {
    // Reading a directory fails with EISDIR: a real read error.
    std::FILE *in = std::fopen(".", "rb");
    ASSERT_NE(in, nullptr);
    std::FILE *out = std::tmpfile();
    const ConvResult r = convert(in, out);
    EXPECT_TRUE(r.read_err);
    EXPECT_EQ(r.lines, 0u);
    std::fclose(in);
    std::fclose(out);
}

TEST(Convert, WriteFailureIsSeen) {
    std::FILE *out = std::fopen("/dev/full", "wb");
    if (out == nullptr)
        GTEST_SKIP() << "no /dev/full here";
    std::FILE *in = file_with(numbered_list(3 * WRITE_RECS).in);
    const ConvResult r = convert(in, out);
    EXPECT_TRUE(r.write_err);
    EXPECT_LE(r.lines, WRITE_RECS) << "reading stops with the first failed write";
    EXPECT_EQ(r.bytes, 0u);
    std::fclose(in);
    std::fclose(out);
}

// The layout written out where record.h cannot be included (the DOS
// edition, its assembly, the page, the test scripts): each copy is read
// here and compared with the format's own table, as is the program's.
std::string source(const std::string &path) {
    std::ifstream f(std::string(VOCOUT_SOURCE_DIR) + "/" + path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The layout's names as a file gives them: `#define NAME N` (C),
// `NAME equ N` (assembly) or `const NAME = N;` (JavaScript), a line each.
std::map<std::string, std::size_t> names_in(const std::string &path) {
    std::map<std::string, std::size_t> found;
    std::istringstream text(source(path));
    std::string line;
    while (std::getline(text, line)) {
        // An ES module's "export const NAME = ..." is a const.
        if (line.compare(0, 7, "export ") == 0)
            line.erase(0, 7);
        for (char &ch : line)
            if (ch == '=' || ch == ';')
                ch = ' ';
        std::istringstream words(line);
        std::string a, b, c;
        if (!(words >> a >> b >> c))
            continue;
        const bool c_or_js = a == "#define" || a == "const";
        const std::string name = c_or_js ? b : a;
        const std::string value = c_or_js || b == "equ" ? c : "";
        const bool known = name.size() > 4 && (name.compare(name.size() - 4, 4, "_OFF") == 0 ||
                                               name.compare(name.size() - 4, 4, "_LEN") == 0);
        if (known && !value.empty() && value.find_first_not_of("0123456789") == std::string::npos)
            found[name] = std::stoul(value);
    }
    return found;
}

// The numbers on the first line of the file that begins with `start`.
std::vector<std::size_t> numbers_after(const std::string &path, const std::string &start) {
    std::istringstream text(source(path));
    std::string line;
    std::vector<std::size_t> v;
    while (std::getline(text, line) && v.empty()) {
        if (line.compare(0, start.size(), start) != 0)
            continue;
        for (std::size_t i = start.size(); i < line.size();) {
            const std::size_t from = line.find_first_of("0123456789", i);
            if (from == std::string::npos)
                break;
            const std::size_t to = line.find_first_not_of("0123456789", from);
            v.push_back(std::stoul(line.substr(from, to - from)));
            i = to == std::string::npos ? line.size() : to;
        }
    }
    return v;
}

TEST(Layout, EveryCopyIsTheFormats) {
    std::map<std::string, std::size_t> want{{"REC_LEN", FORMAT_LEN}};
    std::vector<std::size_t> widths;
    for (const FieldAt &f : FORMAT) {
        want[std::string(f.name) + "_OFF"] = f.off;
        want[std::string(f.name) + "_LEN"] = f.width;
        if (widths.size() < 4)
            widths.push_back(f.width);
    }
    const std::map<std::string, std::size_t> program{
        {"LAST_OFF", LAST_OFF}, {"LAST_LEN", LAST_LEN}, {"GO_OFF", GO_OFF},   {"GO_LEN", GO_LEN},
        {"YOMI_OFF", YOMI_OFF}, {"YOMI_LEN", YOMI_LEN}, {"IMI_OFF", IMI_OFF}, {"IMI_LEN", IMI_LEN},
        {"CR_OFF", CR_OFF},     {"CR_LEN", CR_LEN},     {"REC_LEN", REC_LEN}};
    EXPECT_EQ(program, want) << "src/record.h";
    EXPECT_EQ(offsetof(ImiDataRec, IMI), want["IMI_OFF"]);
    // The copies hold what they need: every name they give must agree.
    const struct {
        const char *path;
        std::size_t at_least; // names the copy must give
    } copies[] = {
        {"dos/record.h", 6},
        {"dos/line.asm", 11},
        {"web/constants.mjs", 1},
        {"tests/web_test.mjs", 1},
    };
    for (const auto &c : copies) {
        const auto found = names_in(c.path);
        EXPECT_GE(found.size(), c.at_least) << c.path << ": the layout is no longer found there";
        for (const auto &[name, value] : found)
            EXPECT_EQ(value, want[name]) << c.path << ": " << name;
    }
    EXPECT_EQ(numbers_after("tests/web_test.mjs", "const WIDTHS = "), widths);
    EXPECT_EQ(numbers_after("tests/clients.py", "FIELDS = "), widths);
}

} // namespace
