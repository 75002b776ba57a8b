"""Opens workbooks in LibreOffice headless, as a user of the browser page
would, and checks that every cell is a text cell holding what openpyxl
reads from the same file (without the control characters that Calc drops
from any cell). One LibreOffice run for all the files.

usage: xlsx_calc.py FILE.xlsx...   exit status 1 on the first difference
"""
import os
import shutil
import subprocess
import sys
import tempfile

from clients import ods_rows
from sheet_clients import calc_text
from xlsx_cells import rows


def main():
    files = [os.path.abspath(f) for f in sys.argv[1:]]
    soffice = shutil.which("soffice")
    if soffice is None:
        sys.exit("LibreOffice (Debian's libreoffice-calc-nogui) is needed")
    with tempfile.TemporaryDirectory() as d:
        env = dict(os.environ, HOME=d, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        subprocess.run([soffice, "-env:UserInstallation=file://%s/lo" % d, "--headless",
                        "--convert-to", "ods", "--outdir", d] + files,
                       cwd=d, env=env, capture_output=True, check=True)
        failed = []
        for f in files:
            want = []
            for _, cells in rows(f):
                cells = [calc_text(c) if c is not None else None for c in cells]
                while cells and cells[-1] == "":
                    cells.pop()
                want.append(cells)
            ods = os.path.join(d, os.path.splitext(os.path.basename(f))[0] + ".ods")
            got, types = ods_rows(ods)
            if not types <= {"string"}:
                failed.append("%s: cells that are not text: %s" % (f, types))
            bad = [(n, g, w) for n, (g, w) in enumerate(zip(got, want), 1) if g != w]
            if len(got) != len(want) or bad:
                failed.append("%s: %d rows for %d, the first difference: %s"
                              % (f, len(got), len(want), bad[:1]))
    for line in failed:
        print(line)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
