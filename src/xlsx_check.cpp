// Reads a finished workbook back through zlib: its central directory, then
// every part inflated, its size and CRC against the directory's, and each
// sheet's rows counted and its end looked at.
#include "xlsx_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <zlib.h>

namespace {

// Zip numbers are little-endian, so they are put together byte by byte and the host's own byte
// order does not matter.
std::uint32_t get16(const unsigned char *p) { return p[0] | p[1] << 8; }
std::uint64_t get32(const unsigned char *p) {
    // The top byte is widened before its shift: as an int, 0x80 or more would reach the sign bit
    // and spread over the upper half. The 64-bit result also lets get64 shift its second half up
    // by 32.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint64_t>(p[3]) << 24;
}
std::uint64_t get64(const unsigned char *p) { return get32(p) | get32(p + 4) << 32; }

// Positions past 2 GiB, where `long` has 32 bits (Windows, WebAssembly).
bool seek_to(std::FILE *f, std::int64_t at, int whence) {
#ifdef _WIN32
    return _fseeki64(f, at, whence) == 0;
#else
    return fseeko(f, static_cast<off_t>(at), whence) == 0;
#endif
}
std::int64_t tell(std::FILE *f) {
#ifdef _WIN32
    return _ftelli64(f);
#else
    return ftello(f);
#endif
}

// A short read counts as failure. Offsets taken from the file are unsigned 64-bit numbers, so one
// past the signed range arrives here negative and is refused before the seek.
bool read_at(std::FILE *f, std::int64_t at, unsigned char *buf, std::size_t n) {
    return at >= 0 && seek_to(f, at, SEEK_SET) && std::fread(buf, 1, n, f) == n;
}

// One part as the central directory describes it. A size or offset of 0xffffffff is a marker until
// zip64_fields puts the real value in its place.
struct Entry {
    std::string name;
    std::uint32_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t csize = 0;
    std::uint64_t usize = 0;
    std::uint64_t at = 0; // its local header
};

// The sizes and offset that did not fit in 32 bits are in the entry's
// zip64 extra field, in this order, only those that did not fit.
bool zip64_fields(const unsigned char *x, std::size_t len, Entry &e) {
    // The extra field is a run of blocks, each a 2-byte tag, a 2-byte length and that many bytes;
    // tag 1 is the zip64 block. With usize and at marked but csize not, the block's first 8 bytes
    // are usize and the next 8 are at.
    for (std::size_t k = 0; k + 4 <= len;) {
        const std::size_t n = get16(x + k + 2);
        if (k + 4 + n > len)
            return false;
        if (get16(x + k) == 1) {
            std::size_t at = k + 4;
            for (std::uint64_t *v : {&e.usize, &e.csize, &e.at}) {
                if (*v != 0xffffffff)
                    continue;
                if (at + 8 > k + 4 + n)
                    return false;
                *v = get64(x + at);
                at += 8;
            }
            return true;
        }
        k += 4 + n;
    }
    // With no zip64 block the entry is good only if no marker is left that needed one.
    return e.usize != 0xffffffff && e.csize != 0xffffffff && e.at != 0xffffffff;
}

bool read_directory(std::FILE *f, std::vector<Entry> &entries, std::string &why) {
    // Set before the checks, so that every early return below already has its message; after a
    // success the text means nothing.
    why = "the zip's central directory is not at its end";
    unsigned char end[22];
    if (!seek_to(f, 0, SEEK_END))
        return false;
    const std::int64_t size = tell(f);
    // The end record is 22 bytes when it has no comment, and it must be the very last thing in the
    // file. A file cut short anywhere fails here first.
    if (size < 22 || !read_at(f, size - 22, end, 22) || get32(end) != 0x06054b50)
        return false;
    std::uint64_t count = get16(end + 10);
    std::uint64_t dir_size = get32(end + 12);
    std::uint64_t dir_at = get32(end + 16);
    if (dir_at == 0xffffffff || count == 0xffff) {
        // A zip64 file: its own end record, found through the locator.
        unsigned char loc[20];
        unsigned char end64[56];
        // The 20-byte locator stands right before the 22-byte end record, hence 42 from the end;
        // at its byte 8 is the offset of the zip64 end record.
        if (size < 42 || !read_at(f, size - 42, loc, 20) || get32(loc) != 0x07064b50 ||
            !read_at(f, static_cast<std::int64_t>(get64(loc + 8)), end64, 56) ||
            get32(end64) != 0x06064b50)
            return false;
        count = get64(end64 + 32);
        dir_size = get64(end64 + 40);
        dir_at = get64(end64 + 48);
    }
    // Checked before the directory's memory is asked for, so a damaged size cannot claim more than
    // the file holds. An entry takes at least 46 bytes: 460 bytes hold 10 entries at most.
    // Dividing, unlike count * 46, cannot overflow.
    if (dir_size > static_cast<std::uint64_t>(size) || count > dir_size / 46)
        return false;
    std::vector<unsigned char> dir(dir_size);
    if (!read_at(f, static_cast<std::int64_t>(dir_at), dir.data(), dir.size()))
        return false;
    why = "the zip's central directory is damaged";
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (at + 46 > dir.size() || get32(&dir[at]) != 0x02014b50)
            return false;
        const unsigned char *h = &dir[at];
        Entry e;
        e.method = get16(h + 10);
        e.crc = static_cast<std::uint32_t>(get32(h + 16));
        e.csize = get32(h + 20);
        e.usize = get32(h + 24);
        e.at = get32(h + 42);
        const std::size_t name_len = get16(h + 28);
        const std::size_t extra_len = get16(h + 30);
        const std::size_t comment_len = get16(h + 32);
        // The three lengths come from the file, so they are held against the directory's end
        // before the name and extra field are read.
        if (at + 46 + name_len + extra_len + comment_len > dir.size())
            return false;
        e.name.assign(reinterpret_cast<const char *>(h + 46), name_len);
        if (!zip64_fields(h + 46 + name_len, extra_len, e))
            return false;
        entries.push_back(e);
        at += 46 + name_len + extra_len + comment_len;
    }
    return true;
}

constexpr std::size_t CHUNK = std::size_t{256} * 1024;

// Inflates one part, handing each piece of its text to `take`; checks its
// size and CRC.
bool inflate_part(std::FILE *f, const Entry &e,
                  const std::function<void(const unsigned char *, std::size_t)> &take,
                  std::string &why) {
    why = e.name + " is damaged";
    unsigned char local[30];
    // The data's start is worked out from the local header's own name and extra lengths, as its
    // extra field may differ from the directory's. With the header at 1000, a name of 19 and no
    // extra field, the data begins at 1049.
    if (!read_at(f, static_cast<std::int64_t>(e.at), local, 30) || get32(local) != 0x04034b50 ||
        !seek_to(f, static_cast<std::int64_t>(e.at + 30 + get16(local + 26) + get16(local + 28)),
                 SEEK_SET))
        return false;
    if (e.method != 0 && e.method != 8)
        return false;
    const std::unique_ptr<unsigned char[]> in(new unsigned char[CHUNK]);
    const std::unique_ptr<unsigned char[]> out(new unsigned char[CHUNK]);
    z_stream z{};
    // Negative window bits mean raw deflate, without zlib's header and checksum, which is how a
    // zip holds it. From here on the loop is left by break, not return, so that inflateEnd is
    // reached.
    if (e.method == 8 && inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return false;
    std::uint64_t left = e.csize;
    std::uint64_t total = 0;
    uLong crc = crc32(0, Z_NULL, 0);
    int ret = Z_OK;
    bool ok = true;
    while (ok && ret != Z_STREAM_END) {
        // Input is read only when the last piece is used up, since a full output buffer can leave
        // some of it over. `left` keeps the reads from running into the next part.
        if (z.avail_in == 0 && left > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, CHUNK));
            ok = std::fread(in.get(), 1, n, f) == n;
            left -= n;
            z.next_in = in.get();
            z.avail_in = static_cast<uInt>(n);
        }
        if (!ok)
            break;
        std::size_t got = 0;
        if (e.method == 0) {
            std::memcpy(out.get(), z.next_in, z.avail_in);
            got = z.avail_in;
            z.avail_in = 0;
            ret = left == 0 ? Z_STREAM_END : Z_OK;
        } else {
            z.next_out = out.get();
            z.avail_out = static_cast<uInt>(CHUNK);
            ret = inflate(&z, Z_NO_FLUSH);
            got = CHUNK - z.avail_out;
            ok = ret == Z_OK || ret == Z_STREAM_END;
            // Input all used and no output: the deflate stream stops short.
            ok = ok && !(ret == Z_OK && got == 0 && z.avail_in == 0 && left == 0);
        }
        crc = crc32(crc, out.get(), static_cast<uInt>(got));
        total += got;
        if (got > 0)
            take(out.get(), got);
    }
    if (e.method == 8)
        (void)inflateEnd(&z);
    // The stream must end exactly where the directory says: compressed bytes left over are damage
    // too.
    if (!ok || left != 0 || z.avail_in != 0)
        return false;
    // `take` has had all the pieces by now, so what it gathered counts only when this function
    // returns true.
    if (total != e.usize || crc != e.crc) {
        why = e.name + " came out cut short";
        return false;
    }
    return true;
}

// Counts a sheet's rows as its text goes by, and keeps its last bytes.
class SheetReader {
  public:
    void take(const unsigned char *p, std::size_t n) {
        const char *s = reinterpret_cast<const char *>(p);
        // A row's end may fall across two pieces: the last few bytes of
        // one are looked at again with the first few of the next.
        const std::size_t keep = ROW_END.size() - 1;
        // At most 5 old and 5 new bytes are searched together. Neither side can hold the 6 of
        // "</row>" alone, so a match here lies across the border and is not counted again in the
        // piece itself. Pieces shorter than 5 bytes add up in carry_ until a row's end is
        // complete.
        carry_.append(s, std::min(n, keep));
        count(carry_);
        if (n >= keep) {
            count(std::string_view(s, n));
            carry_.assign(s + n - keep, keep);
        } else if (carry_.size() > keep) {
            carry_.erase(0, carry_.size() - keep);
        }
        if (n >= TAIL) {
            tail_.assign(s + n - TAIL, TAIL);
        } else {
            tail_.append(s, n);
            if (tail_.size() > TAIL)
                tail_.erase(0, tail_.size() - TAIL);
        }
    }
    std::uint64_t rows() const { return rows_; }
    // A sheet ends with its last row, the end of its data and of itself.
    bool ends_well() const {
        // Both ends must lie within the last TAIL bytes, and no row may begin after the data's
        // end.
        const std::string_view end = "</worksheet>";
        const std::size_t data = tail_.rfind("</row></sheetData>");
        return tail_.size() >= end.size() &&
               tail_.compare(tail_.size() - end.size(), end.size(), end) == 0 &&
               data != std::string::npos && tail_.find("<row", data) == std::string::npos;
    }

  private:
    static constexpr std::string_view ROW_END = "</row>";
    static constexpr std::size_t TAIL = 1024;
    // Found by its 'w', which the markup around the texts never has, so
    // that few places are looked at twice.
    void count(std::string_view s) {
        // The search starts 4 bytes in, at the first place the 'w' of "</row>" can stand, so p - w
        // never points before the text. In XML a '<' within a text is escaped, so no word can pass
        // for a row's end.
        const std::size_t w = ROW_END.find('w');
        const char *const end = s.data() + s.size();
        const char *p = s.data() + w;
        while (p < end) {
            p = static_cast<const char *>(std::memchr(p, 'w', static_cast<std::size_t>(end - p)));
            if (p == nullptr)
                break;
            if (static_cast<std::size_t>(end - p) >= ROW_END.size() - w &&
                std::memcmp(p - w, ROW_END.data(), ROW_END.size()) == 0)
                ++rows_;
            ++p;
        }
    }
    std::string carry_;
    std::string tail_;
    std::uint64_t rows_ = 0;
};

bool sheet_number(const std::string &name, std::size_t &n) {
    const std::string head = "xl/worksheets/sheet";
    const std::string tail = ".xml";
    if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string digits = name.substr(head.size(), name.size() - head.size() - tail.size());
    // Eight digits fit an unsigned long of 32 bits, so stoul cannot throw for range.
    if (digits.size() > 8 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    n = std::stoul(digits);
    // Sheets count from 1; refusing 0 keeps the caller's n - 1 from wrapping round.
    return n > 0;
}

} // namespace

// To be called once the workbook is closed. rows[0] belongs to sheet1.xml, rows[1] to sheet2.xml,
// and so on; `why` is to be read only when the result is false.
bool workbook_whole(const std::string &path, const std::vector<std::uint64_t> &rows,
                    std::string &why) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        why = "cannot be read back";
        return false;
    }
    std::vector<Entry> entries;
    bool ok = read_directory(f, entries, why);
    std::vector<bool> seen(rows.size());
    // Checking the entries that are there cannot show that one is absent, so the parts a workbook
    // needs are looked for by name.
    for (const char *part : {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                             "xl/_rels/workbook.xml.rels", "xl/styles.xml"}) {
        if (ok && std::none_of(entries.begin(), entries.end(),
                               [part](const Entry &e) { return e.name == part; })) {
            why = std::string(part) + " is missing";
            ok = false;
        }
    }
    for (std::size_t i = 0; ok && i < entries.size(); ++i) {
        std::size_t n = 0;
        // Parts that are not sheets are inflated as well, their text thrown away, for the size and
        // CRC check alone.
        if (!sheet_number(entries[i].name, n)) {
            ok = inflate_part(
                f, entries[i], [](const unsigned char *, std::size_t) {}, why);
            continue;
        }
        // The range test comes first, as it guards the index into `seen`; a second entry for the
        // same sheet is refused too.
        if (n > rows.size() || seen[n - 1]) {
            why = entries[i].name + " is one sheet too many";
            ok = false;
            break;
        }
        seen[n - 1] = true;
        SheetReader sheet;
        ok = inflate_part(
            f, entries[i], [&sheet](const unsigned char *p, std::size_t k) { sheet.take(p, k); },
            why);
        // The CRC covers only what reached the zip, so rows lost before that show up in the count
        // alone. For 1,000,001 records that all have text, the sheets must hold 1,000,001 and 2
        // rows, headers included.
        if (ok && (!sheet.ends_well() || sheet.rows() != rows[n - 1])) {
            why = entries[i].name + " came out cut short";
            ok = false;
        }
    }
    // Each sheet that was begun must have turned up among the entries.
    for (std::size_t n = 0; ok && n < seen.size(); ++n) {
        if (!seen[n]) {
            why = "xl/worksheets/sheet" + std::to_string(n + 1) + ".xml is missing";
            ok = false;
        }
    }
    (void)std::fclose(f);
    return ok;
}
