// The finished workbook read back whole. libxlsxwriter copies each sheet's
// rows into the sheet's part without looking at that copy's writes, and
// takes the part's CRC over what the copy left, so a full disk or a
// file-size limit met there gives a zip that every tool calls sound but
// whose last rows are gone. Only inflating the parts shows it.
#ifndef VOCOUT_XLSX_CHECK_H
#define VOCOUT_XLSX_CHECK_H

#include <cstdint>
#include <string>
#include <vector>

// True when the zip at `path` ends in its central directory, each of its
// parts inflates to the size and CRC that the directory records, the
// workbook's own parts are there, and it has `rows.size()` sheets, sheet
// N ending as a sheet ends and holding `rows[N - 1]` rows. Otherwise
// false, with what is wrong in `why`.
bool workbook_whole(const std::string &path, const std::vector<std::uint64_t> &rows,
                    std::string &why);

#endif
