// The read-back of a finished workbook (src/xlsx_check.cpp), which exists
// because the library does not check its own copy of the rows: a workbook
// that vocout-sheet made, and copies of it with one fault each, made with
// the zip writer and reader the library carries (minizip).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <unzip.h>
#include <xlsxwriter/third_party/zip.h>

#include "checks.h"
#include "harness.h"
#include "records.h"
#include "xlsx_check.h"

namespace {

// One zip entry of the workbook, held both ways: `text` is what a test edits, `raw` the deflated
// bytes a damaged copy can reuse. Editing one leaves the other, and `crc`, as they were, and the
// cases build their faults on that mismatch.
struct Part {
    std::string name;
    std::string text; // inflated
    std::string raw;  // as deflated in the workbook
    // The CRC-32 the zip's directory records for the inflated bytes, so it belongs to `text`, not
    // to `raw`.
    std::uint32_t crc = 0;
};

// Reads each entry in the zip's order. There is no error result: a file that does not open gives
// an empty list, and an entry whose info cannot be read ends the list early, so the caller has to
// check how many parts it got.
std::vector<Part> parts_of(const std::string &path) {
    std::vector<Part> parts;
    unzFile z = unzOpen64(path.c_str());
    if (z == nullptr)
        return parts;
    for (int rc = unzGoToFirstFile(z); rc == UNZ_OK; rc = unzGoToNextFile(z)) {
        Part p;
        unz_file_info64 info{};
        char name[256];
        if (unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        p.name = name;
        p.crc = static_cast<std::uint32_t>(info.crc);
        // minizip hands out an entry either inflated (0) or as stored (1), fixed when it is
        // opened, so each entry is opened and read to its end twice.
        for (const int raw : {0, 1}) {
            int method = 0;
            int level = 0;
            if (unzOpenCurrentFile2(z, &method, &level, raw) != UNZ_OK)
                break;
            std::string &to = raw != 0 ? p.raw : p.text;
            char buf[65536];
            int n = 0;
            // Zero marks the end of the entry and a negative number an error; both end the loop.
            while ((n = unzReadCurrentFile(z, buf, sizeof buf)) > 0)
                to.append(buf, static_cast<std::size_t>(n));
            (void)unzCloseCurrentFile(z);
        }
        parts.push_back(p);
    }
    unzClose(z);
    return parts;
}

// A part as it goes into a copy: deflated anew from `text`, or, with
// `raw_crc`, its deflated bytes `raw` given with that CRC and `text`'s size.
struct Put {
    Part part;
    bool as_raw = false;
};

// Writes the parts in the order given, and does not mind two of the same name. After the first
// failure `ok` turns the remaining calls into no-ops.
bool write_zip(const std::string &path, const std::vector<Put> &puts) {
    zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (z == nullptr)
        return false;
    bool ok = true;
    for (const Put &p : puts) {
        zip_fileinfo info{};
        // The last argument is minizip's raw flag: with 1 the bytes written next are taken as
        // already deflated and are not compressed again.
        ok = ok && zipOpenNewFileInZip2(z, p.part.name.c_str(), &info, nullptr, 0, nullptr, 0,
                                        nullptr, Z_DEFLATED, 6, p.as_raw ? 1 : 0) == ZIP_OK;
        const std::string &bytes = p.as_raw ? p.part.raw : p.part.text;
        ok = ok &&
             zipWriteInFileInZip(z, bytes.data(), static_cast<unsigned>(bytes.size())) == ZIP_OK;
        // In raw mode the writer never sees the inflated bytes, so their size and CRC must be
        // handed to it, and it records them unchecked. Otherwise it works out both itself.
        ok = ok && (p.as_raw ? zipCloseFileInZipRaw(z, p.part.text.size(), p.part.crc)
                             : zipCloseFileInZip(z)) == ZIP_OK;
    }
    // zipClose stands before `ok` so that it runs after a failure too: it writes the zip's
    // directory and frees the handle.
    return zipClose(z, nullptr) == ZIP_OK && ok;
}

constexpr std::size_t RECORDS = 2000;
const char *const SHEET = "xl/worksheets/sheet1.xml";

struct CheckCase {
    // Also the last piece of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char *name;
    // Makes the copy's parts from the workbook's.
    std::function<std::vector<Put>(const std::vector<Part> &)> copy;
    // One count for each sheet, in order, the header row included.
    std::vector<std::uint64_t> rows; // what the writer counted
    bool whole;
    const char *why; // part of what is said, when not whole
};

// GoogleTest finds this by the argument's type and shows the case's name; without it a failure
// would print the struct's bytes.
void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.name; }

std::vector<Put> as_made(const std::vector<Part> &parts) {
    std::vector<Put> puts;
    for (const Part &p : parts)
        puts.push_back({p, false});
    return puts;
}

// The copy with the sheet's part changed by `change`.
std::function<std::vector<Put>(const std::vector<Part> &)>
sheet_changed(const std::function<void(Put &)> &change) {
    // `change` is captured by value because the returned function is kept in a CheckCase and runs
    // long after the argument is gone.
    return [change](const std::vector<Part> &parts) {
        std::vector<Put> puts = as_made(parts);
        for (Put &p : puts)
            if (p.part.name == SHEET)
                change(p);
        return puts;
    };
}

class XlsxCheck : public ::testing::TestWithParam<CheckCase> {};

// Each case makes a fresh workbook, takes it apart, zips the copy's parts again and reads that
// copy back. The ASSERTs stop a case whose setup failed, which could otherwise pass as a workbook
// rightly refused.
TEST_P(XlsxCheck, ReadBack) {
    const CheckCase &c = GetParam();
    if (sheet_exe().empty())
        GTEST_SKIP() << "vocout-sheet is not built";
    ScratchDir d;
    write_file(d / "glossa.dat", numbered_list(RECORDS).in);
    RunOptions opt;
    opt.exe = sheet_exe();
    opt.args = {"-f", "xlsx"};
    ASSERT_EQ(run_vocout(d.path(), opt).status, 0);
    const std::vector<Part> parts = parts_of(d / "vocout-sheet.xlsx");
    ASSERT_GT(parts.size(), 5u);
    ASSERT_TRUE(write_zip(d / "copy.xlsx", c.copy(parts)));
    std::string why;
    EXPECT_EQ(workbook_whole(d / "copy.xlsx", c.rows, why), c.whole) << why;
    if (!c.whole)
        expect_holds(why, c.why);
}

const std::vector<std::uint64_t> ONE_SHEET{RECORDS + 1}; // and the header

// "as_made" is the control: it goes through the same unzipping and zipping with no fault, so a
// refusal in the other cases comes from their change and not from the copying.
INSTANTIATE_TEST_SUITE_P(
    Cases, XlsxCheck,
    ::testing::Values(CheckCase{"as_made", as_made, ONE_SHEET, true, ""},
                      CheckCase{"the_sheets_crc_wrong", sheet_changed([](Put &p) {
                                    // Only a raw entry takes the CRC from the part; deflated anew,
                                    // the entry would get a correct one and the flipped bit would
                                    // be lost.
                                    p.as_raw = true;
                                    p.part.crc ^= 1;
                                }),
                                ONE_SHEET, false, "sheet1.xml"},
                      CheckCase{"the_sheets_stream_stops_short", sheet_changed([](Put &p) {
                                    p.as_raw = true;
                                    // `text` and `crc` stay whole, so the entry still declares the
                                    // full size and CRC over half of its deflated bytes.
                                    p.part.raw.resize(p.part.raw.size() / 2);
                                }),
                                ONE_SHEET, false, "sheet1.xml is damaged"},
                      CheckCase{"rows_after_the_sheets_end",
                                sheet_changed([](Put &p) {
                                    const std::size_t end = p.part.text.find("</sheetData>");
                                    // 12 is the length of "</sheetData>", so the row lands just
                                    // behind the closing tag. With it the part holds 2001 + 1 =
                                    // 2002 rows, the very number given as written: the case fails
                                    // if rows are counted wherever they stand.
                                    p.part.text.insert(end + 12,
                                                       "<row r=\"9999\"><c r=\"A9999\"/></row>");
                                }),
                                {RECORDS + 2},
                                false,
                                "sheet1.xml came out cut short"},
                      CheckCase{"a_row_fewer_than_written",
                                as_made,
                                {RECORDS + 2},
                                false,
                                "sheet1.xml came out cut short"},
                      CheckCase{"a_sheet_counted_twice",
                                [](const std::vector<Part> &parts) {
                                    std::vector<Put> puts = as_made(parts);
                                    // Appends the sheet's part a second time under the same name,
                                    // while the counts still tell of one sheet.
                                    for (const Part &p : parts)
                                        if (p.name == SHEET)
                                            puts.push_back({p, false});
                                    return puts;
                                },
                                ONE_SHEET, false, "sheet1.xml is one sheet too many"},
                      CheckCase{"the_second_sheet_missing",
                                as_made,
                                {RECORDS + 1, 10},
                                false,
                                "xl/worksheets/sheet2.xml is missing"},
                      CheckCase{"the_styles_missing",
                                [](const std::vector<Part> &parts) {
                                    std::vector<Put> puts;
                                    for (const Part &p : parts)
                                        if (p.name != "xl/styles.xml")
                                            puts.push_back({p, false});
                                    return puts;
                                },
                                ONE_SHEET, false, "xl/styles.xml is missing"}),
    [](const auto &i) { return std::string(i.param.name); });

} // namespace
