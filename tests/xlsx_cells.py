"""Reads an .xlsx file back with openpyxl, as a Python user would, and gives
its rows as text: the cells of every sheet, in order.

usage: xlsx_cells.py FILE   prints one line per row: the sheet's number,
                            then each of the row's four cells as the hex of
                            its UTF-8, "-" for an empty cell, "!" for a cell
                            that is not text (a number, a formula, a date)

Debian's openpyxl (3.0.9) leaves the format's _xHHHH_ escapes, which
libxlsxwriter writes for control characters in inline strings, as they
are; a reader that shows the text decodes them, and so does this one.
"""
import re
import sys

import openpyxl

ESCAPE = re.compile(r"_x([0-9A-Fa-f]{4})_")


def text(value):
    return ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), value)


def rows(path):
    """Yields (sheet number, [four texts or None for a cell that is not text])."""
    book = openpyxl.load_workbook(path, read_only=True)
    for number, sheet in enumerate(book.worksheets, 1):
        for row in sheet.iter_rows():
            cells = []
            for cell in row[:4]:
                if cell.value is None:
                    cells.append("")
                elif cell.data_type == "s" and isinstance(cell.value, str):
                    cells.append(text(cell.value))
                else:
                    cells.append(None)
            cells += [""] * (4 - len(cells))
            yield number, cells


def main():
    out = sys.stdout
    for number, cells in rows(sys.argv[1]):
        shown = ["!" if c is None else (c.encode("utf-8").hex() or "-") for c in cells]
        out.write(f"{number} {' '.join(shown)}\n")


if __name__ == "__main__":
    main()
