// vocout-sheet's .xlsx file, written by libxlsxwriter in its constant-memory
// mode: a header row, every text a text cell, a sheet for each million
// records.
#ifndef VOCOUT_XLSX_H
#define VOCOUT_XLSX_H

#include <cstdint>
#include <string>

#include "record.h"
#include "sheet.h"

// Data rows on one sheet: the least that the spreadsheets take (Excel's
// limit is 1,048,576 rows, LibreOffice's the same, Google Sheets' cells
// fewer), in a round number that a user can count on.
constexpr std::uint32_t SHEET_ROWS = 1000000;

struct XlsxBook;

class Xlsx {
  public:
    Xlsx() = default;
    ~Xlsx();
    Xlsx(const Xlsx &) = delete;
    Xlsx &operator=(const Xlsx &) = delete;

    // Starts the workbook at `path`, its temporary files in `tmpdir`, for
    // a list of `list_size` bytes (the largest number where it is not
    // known), which decides whether the file may pass 4 GiB.
    bool open(const std::string &path, const std::string &tmpdir, std::uint64_t list_size);
    // Adds the row of one record.
    bool add(const ImiDataRec &rec, TextCounts &n);
    // Writes the file out and closes it.
    bool close();
    // What failed, in words.
    const std::string &error() const { return error_; }

  private:
    bool new_sheet();
    bool end_rows();
    bool failed(int err);

    XlsxBook *book_ = nullptr;
    std::string path_;
    std::string tmpdir_;
    std::uint32_t row_ = 0;    // the next row on the sheet
    std::uint64_t sheets_ = 0; // sheets begun
    std::string error_;
};

#endif
