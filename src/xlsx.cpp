// The .xlsx file through libxlsxwriter, a well-kept library made for the
// format, in its constant-memory mode: each row goes to a temporary file
// as soon as the next begins, whatever the size of the list.
#include "xlsx.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <xlsxwriter.h>

struct XlsxBook {
    lxw_workbook *book = nullptr;
    lxw_worksheet *sheet = nullptr;
    lxw_format *head = nullptr;
    lxw_format *text = nullptr;
    lxw_format *wrap = nullptr;
    // Where each sheet's rows were written, and how many bytes of them:
    // the library copies them into the sheet when the book is closed and
    // does not check that copy, so the finished file is checked instead.
    std::vector<std::uint64_t> rows_bytes;
    std::vector<std::unique_ptr<char[]>> buffers;
};

namespace {

// Widths, in characters, that show most words, readings and meanings
// without a hunt for the column's edge; constant-memory mode writes the
// columns before the rows and so cannot fit them to the texts.
constexpr double WIDTHS[4] = {10, 20, 20, 60};

constexpr std::size_t ROWS_BUFFER = std::size_t{256} * 1024;

std::uint32_t get16(const unsigned char *p) { return p[0] | p[1] << 8; }
std::uint64_t get32(const unsigned char *p) {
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

// The uncompressed size of each xl/worksheets/sheetN.xml in the zip at
// `path`, from its central directory, in the order of N; empty when the
// file cannot be read as a zip.
std::vector<std::uint64_t> sheet_sizes(const std::string &path) {
    std::vector<std::uint64_t> sizes;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return sizes;
    std::vector<unsigned char> end_record(22);
    std::vector<unsigned char> dir;
    std::uint64_t entries = 0;
    bool ok = seek_to(f, 0, SEEK_END);
    const std::int64_t size = ok ? tell(f) : -1;
    ok = size >= 22 && seek_to(f, size - 22, SEEK_SET) &&
         std::fread(end_record.data(), 1, 22, f) == 22 && get32(end_record.data()) == 0x06054b50;
    std::uint64_t dir_size = ok ? get32(end_record.data() + 12) : 0;
    std::uint64_t dir_at = ok ? get32(end_record.data() + 16) : 0;
    entries = ok ? get16(end_record.data() + 10) : 0;
    if (ok && dir_at == 0xffffffff) {
        // A zip64 file: its own end record, found through the locator.
        unsigned char loc[20];
        unsigned char end[56];
        ok = size >= 22 + 20 && seek_to(f, size - 22 - 20, SEEK_SET) &&
             std::fread(loc, 1, 20, f) == 20 && get32(loc) == 0x07064b50 &&
             seek_to(f, static_cast<std::int64_t>(get64(loc + 8)), SEEK_SET) &&
             std::fread(end, 1, 56, f) == 56 && get32(end) == 0x06064b50;
        entries = ok ? get64(end + 32) : 0;
        dir_size = ok ? get64(end + 40) : 0;
        dir_at = ok ? get64(end + 48) : 0;
    }
    if (ok) {
        dir.resize(dir_size);
        ok = seek_to(f, static_cast<std::int64_t>(dir_at), SEEK_SET) &&
             std::fread(dir.data(), 1, dir.size(), f) == dir.size();
    }
    (void)std::fclose(f);
    std::size_t at = 0;
    for (std::uint64_t e = 0; ok && e < entries; ++e) {
        if (at + 46 > dir.size() || get32(&dir[at]) != 0x02014b50)
            return {};
        const unsigned char *h = &dir[at];
        std::uint64_t usize = get32(h + 24);
        const std::size_t name_len = get16(h + 28);
        const std::size_t extra_len = get16(h + 30);
        const std::size_t comment_len = get16(h + 32);
        if (at + 46 + name_len + extra_len > dir.size())
            return {};
        const std::string name(reinterpret_cast<const char *>(h + 46), name_len);
        if (usize == 0xffffffff) {
            // The real size is the first field of the zip64 extra field.
            const unsigned char *x = h + 46 + name_len;
            for (std::size_t k = 0; k + 4 <= extra_len;) {
                const std::size_t len = get16(x + k + 2);
                if (get16(x + k) == 1 && len >= 8 && k + 4 + 8 <= extra_len) {
                    usize = get64(x + k + 4);
                    break;
                }
                k += 4 + len;
            }
        }
        // xl/worksheets/sheetN.xml, N from 1.
        const std::string head = "xl/worksheets/sheet";
        const std::string tail = ".xml";
        if (name.size() > head.size() + tail.size() && name.compare(0, head.size(), head) == 0 &&
            name.compare(name.size() - tail.size(), tail.size(), tail) == 0) {
            const std::string digits =
                name.substr(head.size(), name.size() - head.size() - tail.size());
            const bool number = !digits.empty() && digits.size() < 9 &&
                                digits.find_first_not_of("0123456789") == std::string::npos;
            const std::size_t n = number ? std::stoul(digits) : 0;
            if (n > 0 && n <= entries) {
                if (sizes.size() < n)
                    sizes.resize(n);
                sizes[n - 1] = usize;
            }
        }
        at += 46 + name_len + extra_len + comment_len;
    }
    return sizes;
}

} // namespace

Xlsx::~Xlsx() {
    if (book_ != nullptr && book_->book != nullptr)
        lxw_workbook_free(book_->book);
    delete book_;
}

bool Xlsx::failed(int err) {
    error_ = lxw_strerror(static_cast<lxw_error>(err));
    // The library's own words for a file it could not create or write say
    // nothing of why; the system's do.
    if ((err == LXW_ERROR_CREATING_XLSX_FILE || err == LXW_ERROR_CREATING_TMPFILE ||
         err == LXW_ERROR_ZIP_FILE_OPERATION || err == LXW_ERROR_ZIP_FILE_ADD ||
         err == LXW_ERROR_ZIP_CLOSE) &&
        errno != 0)
        error_ += std::string(" (") + std::strerror(errno) + ")";
    return false;
}

bool Xlsx::open(const std::string &path, const std::string &tmpdir, bool zip64) {
    path_ = path;
    tmpdir_ = tmpdir;
    book_ = new XlsxBook;
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = tmpdir_.empty() ? nullptr : tmpdir_.data();
    options.use_zip64 = zip64 ? LXW_TRUE : LXW_FALSE;
    errno = 0;
    book_->book = workbook_new_opt(path_.c_str(), &options);
    if (book_->book == nullptr)
        return failed(LXW_ERROR_CREATING_XLSX_FILE);
    book_->head = workbook_add_format(book_->book);
    book_->text = workbook_add_format(book_->book);
    book_->wrap = workbook_add_format(book_->book);
    if (book_->head == nullptr || book_->text == nullptr || book_->wrap == nullptr)
        return failed(LXW_ERROR_MEMORY_MALLOC_FAILED);
    // "@" is the Text number format: what a user types into a cell later
    // stays text too, as the words are.
    for (lxw_format *f : {book_->head, book_->text, book_->wrap})
        format_set_num_format(f, "@");
    format_set_bold(book_->head);
    format_set_text_wrap(book_->wrap);
    format_set_align(book_->wrap, LXW_ALIGN_VERTICAL_TOP);
    return new_sheet();
}

bool Xlsx::new_sheet() {
    // The previous sheet's rows are all in its temporary file now.
    if (book_->sheet != nullptr && !end_rows())
        return false;
    ++sheets_;
    const std::string name = sheets_ == 1 ? "words" : "words " + std::to_string(sheets_);
    errno = 0;
    book_->sheet = workbook_add_worksheet(book_->book, name.c_str());
    if (book_->sheet == nullptr)
        return failed(LXW_ERROR_CREATING_TMPFILE);
    // The rows go to their temporary file through a buffer of a size that
    // costs the system a call for each quarter megabyte, not for each few
    // cells. The library keeps every sheet's file open to the end, and so
    // its buffer.
    if (book_->sheet->optimize_tmpfile != nullptr) {
        book_->buffers.emplace_back(new char[ROWS_BUFFER]);
        (void)std::setvbuf(book_->sheet->optimize_tmpfile, book_->buffers.back().get(), _IOFBF,
                           ROWS_BUFFER);
    }
    for (lxw_col_t c = 0; c < 4; ++c) {
        const lxw_error err = worksheet_set_column(book_->sheet, c, c, WIDTHS[c], book_->text);
        if (err != LXW_NO_ERROR)
            return failed(err);
    }
    worksheet_freeze_panes(book_->sheet, 1, 0);
    for (lxw_col_t c = 0; c < 4; ++c) {
        const lxw_error err =
            worksheet_write_string(book_->sheet, 0, c, SHEET_COLUMNS[c], book_->head);
        if (err != LXW_NO_ERROR)
            return failed(err);
    }
    row_ = 1;
    return true;
}

bool Xlsx::end_rows() {
    std::FILE *rows = book_->sheet->optimize_tmpfile;
    errno = 0;
    if (rows == nullptr || std::fflush(rows) != 0 || std::ferror(rows) != 0) {
        error_ = std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    const std::int64_t at = tell(rows);
    book_->rows_bytes.push_back(at > 0 ? static_cast<std::uint64_t>(at) : 0);
    return true;
}

bool Xlsx::add(const ImiDataRec &rec, TextCounts &n) {
    if (row_ > SHEET_ROWS && !new_sheet())
        return false;
    char cells[4][CELL_MAX];
    bool wraps[4];
    put_cells(rec, cells, wraps, n);
    for (lxw_col_t c = 0; c < 4; ++c) {
        // An empty text is an empty cell.
        if (cells[c][0] == '\0')
            continue;
        const lxw_error err = worksheet_write_string(book_->sheet, row_, c, cells[c],
                                                     wraps[c] ? book_->wrap : book_->text);
        if (err != LXW_NO_ERROR)
            return failed(err);
    }
    ++row_;
    return true;
}

bool Xlsx::close() {
    if (!end_rows())
        return false;
    errno = 0;
    const lxw_error err = workbook_close(book_->book);
    book_->book = nullptr;
    if (err != LXW_NO_ERROR)
        return failed(err);
    const std::vector<std::uint64_t> sizes = sheet_sizes(path_);
    bool whole = sizes.size() == book_->rows_bytes.size();
    for (std::size_t i = 0; whole && i < sizes.size(); ++i)
        whole = sizes[i] > book_->rows_bytes[i];
    if (!whole) {
        error_ = "a sheet came out short (is the disk full?)";
        return false;
    }
    return true;
}
