"""Reads an .xlsx file back with openpyxl and says how a spreadsheet shows
it, as its styles say: what stays in view, how wide each column is, and
each cell's number format, weight, wrapping and alignment.

usage: xlsx_styles.py FILE   prints, for each sheet, its name, the frozen
                             pane's top-left cell, the widths of columns A
                             to D, then one line for each cell that is
                             there: its place, its number format, "bold"
                             or "-", "wrap" or "-", and its vertical
                             alignment ("-" for the default, the bottom)
"""
import sys

import openpyxl


def main():
    book = openpyxl.load_workbook(sys.argv[1])
    out = sys.stdout
    for sheet in book.worksheets:
        widths = [sheet.column_dimensions[c].width for c in "ABCD"]
        out.write(f"{sheet.title} {sheet.freeze_panes} {' '.join(f'{w:g}' for w in widths)}\n")
        for row in sheet.iter_rows():
            for cell in row:
                if cell.value is None:
                    continue
                out.write(f"{cell.coordinate} {cell.number_format} "
                          f"{'bold' if cell.font.b else '-'} "
                          f"{'wrap' if cell.alignment.wrap_text else '-'} "
                          f"{cell.alignment.vertical or '-'}\n")


if __name__ == "__main__":
    main()
