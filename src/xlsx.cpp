// The .xlsx file through libxlsxwriter, a well-kept library made for the
// format, in its constant-memory mode: each row goes to a temporary file
// as soon as the next begins, whatever the size of the list.
#include "xlsx.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <xlsxwriter.h>

#include "say.h"
#include "xlsx_check.h"

struct XlsxBook {
    lxw_workbook *book = nullptr;
    lxw_worksheet *sheet = nullptr;
    lxw_format *head = nullptr;
    lxw_format *text = nullptr;
    lxw_format *wrap = nullptr;
    // The rows of each sheet, the header's included: the library copies
    // them into the sheet when the book is closed and does not check that
    // copy, so the finished file is read back and they are counted there.
    std::vector<std::uint64_t> rows;
    std::vector<std::unique_ptr<char[]>> buffers;
};

namespace {

// Widths, in characters, that show most words, readings and meanings
// without a hunt for the column's edge; constant-memory mode writes the
// columns before the rows and so cannot fit them to the texts.
constexpr double WIDTHS[4] = {10, 20, 20, 60};

// A list of more than 1 GiB may make a workbook past 4 GiB, so the zip
// gets its 64-bit fields then; a smaller list gets the plain zip, which
// every reader takes.
constexpr std::uint64_t ZIP64_FROM = std::uint64_t{1} << 30;

// The zlib level the workbook is deflated at. Deflating its sheet is most
// of a run: at zlib's default (6) it took 4.45 s of 1,000,000 records'
// 7.6 s, at 2 1.70 s for a file 12 % larger (level 1 was slower still
// and larger); docs/performance.md has every level's figures.
constexpr std::uint8_t XLSX_LEVEL = 2;

constexpr std::size_t ROWS_BUFFER = std::size_t{256} * 1024;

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
        error_ += std::string(" (") + reason(errno) + ")";
    return false;
}

bool Xlsx::open(const std::string &path, const std::string &tmpdir, std::uint64_t list_size) {
    path_ = path;
    tmpdir_ = tmpdir;
    book_ = new XlsxBook;
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = tmpdir_.empty() ? nullptr : tmpdir_.data();
    options.use_zip64 = list_size > ZIP64_FROM ? LXW_TRUE : LXW_FALSE;
    options.compression_level = XLSX_LEVEL;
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
    book_->rows.push_back(1);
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
        error_ = reason(errno);
        return false;
    }
    return true;
}

bool Xlsx::add(const ImiDataRec &rec, TextCounts &n) {
    if (row_ > SHEET_ROWS && !new_sheet())
        return false;
    char cells[4][CELL_MAX];
    bool wraps[4];
    put_cells(rec, cells, wraps, n);
    bool row = false;
    for (lxw_col_t c = 0; c < 4; ++c) {
        // An empty text is an empty cell.
        if (cells[c][0] == '\0')
            continue;
        row = true;
        const lxw_error err = worksheet_write_string(book_->sheet, row_, c, cells[c],
                                                     wraps[c] ? book_->wrap : book_->text);
        if (err != LXW_NO_ERROR)
            return failed(err);
    }
    book_->rows.back() += row ? 1 : 0;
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
    std::string why;
    if (!workbook_whole(path_, book_->rows, why)) {
        error_ = why + " (is the disk full, or a file-size limit reached?)";
        return false;
    }
    return true;
}
