// The database's deflate in pieces: on one thread (the plain form, the
// only one on Windows and in the page) and on several it makes the same
// bytes, which inflate to the file again, for files that end inside a
// piece, at its end, and past a batch of pieces.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include <zlib.h>

#include "deflate.h"

namespace {

// A size goes through file_of to make the bytes, through deflated once with one thread and once
// with eight, and through inflated back to bytes. The two streams are compared with each other
// first, so inflating one of them speaks for both. The fields of Deflated are checked against the
// original bytes, not against the stream.
struct DeflateCase {
    const char *name;
    std::size_t size;
};

// GoogleTest finds this by argument type and prints the row's name in place of the struct's raw
// bytes.
void PrintTo(const DeflateCase &c, std::ostream *os) { *os << c.name; }

constexpr std::size_t MIB = std::size_t{1} << 20;

// Text that compresses as a database does, with stretches of noise.
std::string file_of(std::size_t size) {
    // The fixed seed gives the same file for a size on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::string s;
    while (s.size() < size) {
        if (rng() % 4 == 0) {
            for (int i = 0; i < 300; ++i)
                s += static_cast<char>(rng());
        } else {
            s += "word " + std::to_string(rng() % 5000) + "\x1f reading \x1f meaning ";
        }
    }
    // The last stretch usually overshoots, so it is cut to the exact size; for size 0 the loop
    // never ran.
    s.resize(size);
    return s;
}

std::string deflated(const std::string &bytes, unsigned threads, Deflated &d) {
    std::FILE *f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    if (f == nullptr)
        return "";
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    // The write left the position at the end, and C requires a reposition or flush before the same
    // stream is read.
    std::rewind(f);
    std::string out;
    EXPECT_TRUE(deflate_pieces(
        f, 1, threads,
        [&out](const void *p, std::size_t n) {
            out.append(static_cast<const char *>(p), n);
            return true;
        },
        d));
    std::fclose(f);
    return out;
}

std::string inflated(const std::string &raw) {
    // Negative window bits mean raw deflate, with no zlib header or checksum, so inflate cannot
    // vouch for the contents; the caller's comparison does.
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
    std::string out;
    std::string buf(MIB, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(raw.data()));
    z.avail_in = static_cast<uInt>(raw.size());
    int rc = Z_OK;
    // Each round yields at most 1 MiB. A stream cut short ends the loop too: with no input left,
    // inflate returns Z_BUF_ERROR, not Z_OK.
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef *>(buf.data());
        z.avail_out = static_cast<uInt>(buf.size());
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf.data(), buf.size() - z.avail_out);
    }
    EXPECT_EQ(rc, Z_STREAM_END) << "the stream does not end where it should";
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the stream's end";
    inflateEnd(&z);
    return out;
}

class DeflatePieces : public ::testing::TestWithParam<DeflateCase> {};

TEST_P(DeflatePieces, SameBytesOnAnyThreadsAndWhole) {
    const std::string file = file_of(GetParam().size);
    Deflated one;
    Deflated many;
    const std::string a = deflated(file, 1, one);
    const std::string b = deflated(file, 8, many);
    EXPECT_TRUE(a == b) << "one thread and eight made other bytes";
    EXPECT_EQ(one.size, file.size());
    EXPECT_EQ(one.crc, crc32(0, reinterpret_cast<const Bytef *>(file.data()),
                             static_cast<uInt>(file.size())));
    EXPECT_EQ(many.crc, one.crc);
    EXPECT_TRUE(inflated(b) == file) << "the stream does not inflate to the file";
}

// With pieces of 1 MiB and batches of eight, 9 MiB + 5 is a full batch, then one whole piece and
// one of 5 bytes.
INSTANTIATE_TEST_SUITE_P(Sizes, DeflatePieces,
                         ::testing::Values(DeflateCase{"empty", 0}, DeflateCase{"one_byte", 1},
                                           DeflateCase{"a_piece_less_one", MIB - 1},
                                           DeflateCase{"one_piece", MIB},
                                           DeflateCase{"a_piece_and_one", MIB + 1},
                                           DeflateCase{"past_a_batch", 9 * MIB + 5},
                                           DeflateCase{"two_batches_exactly", 16 * MIB}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
