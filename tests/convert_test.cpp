// The record-to-line routine and the conversion, called directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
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
    char buf[LINE_MAX + 16];
    std::memset(buf, '#', sizeof buf);
    const std::size_t n = put_line(rec, buf);
    ASSERT_LE(n, LINE_MAX);
    EXPECT_EQ(std::string(buf, n), c.line);
    EXPECT_EQ(std::string(buf + LINE_MAX, 16), std::string(16, '#'))
        << "wrote past the room it was given";
}

INSTANTIATE_TEST_SUITE_P(Lines, PutLine, testing::ValuesIn(line_cases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(PutLine, LongestLineIsFullRecordPlusFour) {
    ImiDataRec rec;
    std::memcpy(&rec, no_nul_record().data(), REC_LEN);
    char buf[LINE_MAX];
    EXPECT_EQ(put_line(rec, buf), LINE_MAX);
}

// Random records against the plainest reading of the format: each text up
// to its first NUL or the end of its field. Texts of every length, with
// and without a NUL, junk and NULs after it, at every alignment of the
// line in the buffer, so that a fast path that reads or writes a piece too
// far, or misses the end of a field, shows.
TEST(PutLine, RandomRecordsMatchTheModel) {
    std::mt19937 rng(20261220);
    std::vector<char> buf(LINE_MAX + 64);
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
        ASSERT_EQ(std::string(buf.data() + at + LINE_MAX, buf.size() - at - LINE_MAX),
                  std::string(buf.size() - at - LINE_MAX, '#'))
            << "wrote past the room of the line";
    }
}

struct ConvCase {
    const char *name;
    std::string in;
    std::string out;
    std::uint64_t lines;
    bool partial;
};

std::vector<ConvCase> conv_cases() {
    std::vector<ConvCase> v;
    v.push_back({"empty", "", "", 0, false});
    v.push_back({"shorter_than_a_record", std::string(REC_LEN - 1, 'x'), "", 0, true});
    v.push_back({"one_byte", "x", "", 0, true});
    const WordList two = numbered_list(2);
    v.push_back({"two_records", two.in, two.csv, 2, false});
    v.push_back({"two_and_a_tail", two.in + "tail", two.csv, 2, true});
    v.push_back(
        {"two_and_all_but_one_byte", two.in + std::string(REC_LEN - 1, 'z'), two.csv, 2, true});
    // Across the boundaries of the blocks the input is read in (small ones
    // first, then full ones) and of the writes the lines are gathered for.
    const std::size_t small = FIRST_BLOCK_RECS * REC_LEN;
    const std::size_t first_full = (SMALL_BLOCKS_BYTES + small - 1) / small * FIRST_BLOCK_RECS;
    for (std::size_t n : {FIRST_BLOCK_RECS - 1, FIRST_BLOCK_RECS, FIRST_BLOCK_RECS + 1,
                          WRITE_RECS - 1, WRITE_RECS, WRITE_RECS + 1, first_full - 1, first_full,
                          first_full + 1, first_full + BLOCK_RECS, first_full + BLOCK_RECS + 1}) {
        const WordList l = numbered_list(n);
        v.push_back({"blocks", l.in, l.csv, n, false});
        v.push_back({"blocks_tail", l.in + "abc", l.csv, n, true});
    }
    // Lines as long as they can be: here the bytes gathered, not the count
    // of lines, decide when they are written.
    const std::size_t small_lines = FIRST_BLOCK_RECS * LINE_MAX;
    const std::size_t first_write =
        (WRITE_BYTES + small_lines - 1) / small_lines * FIRST_BLOCK_RECS;
    static_assert(WRITE_BYTES / LINE_MAX < WRITE_RECS, "the bytes must come first here");
    for (std::size_t n : {first_write - 1, first_write, first_write + 1, 2 * first_write + 1}) {
        const WordList l = full_list(n);
        v.push_back({"long_lines", l.in, l.csv, n, false});
    }
    return v;
}

void PrintTo(const ConvCase &c, std::ostream *os) { *os << c.name; }

class Convert : public testing::TestWithParam<ConvCase> {};

TEST_P(Convert, Lines) {
    const ConvCase &c = GetParam();
    std::FILE *in = file_with(c.in);
    std::FILE *out = std::tmpfile();
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    const ConvResult r = convert(in, out);
    EXPECT_EQ(contents(out), c.out);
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

} // namespace
