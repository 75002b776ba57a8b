#!/usr/bin/env python3
"""Benchmarks vocout-sheet on 1,000,000 records (307 MB, page-cached).

    python3 bench/sheet.py [--pairs N] [--python]

Every run whole, in alternating pairs (A B A B ...), the median of the
per-pair ratios:
  * vocout-sheet -f csv and -f cards against vocout's own run on the same
    list (conversion, listing to /dev/null, standard input /dev/null);
  * vocout-sheet -f apkg against -f xlsx on the same list;
  * vocout-sheet -f xlsx against its floor, bench/xlsx_floor.c: deflating
    the workbook's sheet XML (taken from a workbook made first) with zlib
    at the library's level;
  * peak resident memory of each form (GNU time), and the most disk that the
    xlsx run's temporary files took at once, sampled every 5 ms;
  * with --python, what a Python user would do instead, timed once each:
    the documentation's reader of vocout.csv, and openpyxl in write-only
    mode writing the same rows (Debian's /usr/bin/python3).
"""
import argparse
import os
import statistics
import subprocess
import sys
import threading
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run import BUILD, ROOT, VOCOUT, build, peak_rss, run, word_list  # noqa: E402

SHEET = os.path.join(BUILD, "vocout-sheet")
XLSX_FLOOR = os.path.join(BUILD, "bench", "bench_xlsx_floor")
RECORDS = 1_000_000


def paired(d, a, b, pairs):
    ta, tb = [], []
    for _ in range(pairs):
        ta.append(run(a, d)[0])
        tb.append(run(b, d)[0])
    ratios = [y / x for x, y in zip(ta, tb)]
    return statistics.median(ta), statistics.median(tb), statistics.median(ratios)


def peak_disk(cmd, d):
    """The most bytes of the file system taken during the run beyond what
    the finished file takes."""
    st = os.statvfs(d)
    before = st.f_bfree * st.f_frsize
    low = [before]
    done = threading.Event()

    def sample():
        while not done.is_set():
            s = os.statvfs(d)
            low[0] = min(low[0], s.f_bfree * s.f_frsize)
            time.sleep(0.005)

    t = threading.Thread(target=sample)
    t.start()
    subprocess.run(cmd, cwd=d, check=True, stderr=subprocess.DEVNULL)
    done.set()
    t.join()
    return before - low[0]


def python_user(d):
    reader = os.path.join(d, "vocout_records.py")
    with open(os.path.join(ROOT, "docs", "importing.md"), encoding="utf-8") as f:
        doc = f.read()
    code = doc.split("<!-- reader-snippet -->\n```python\n", 1)[1].split("```", 1)[0]
    with open(reader, "w", encoding="utf-8") as f:
        f.write(code)
    write = ("import openpyxl\nfrom vocout_records import records\n"
             "wb = openpyxl.Workbook(write_only=True)\nws = wb.create_sheet('words')\n"
             "ws.append(['tag', 'word', 'reading', 'meaning'])\n"
             "for r in records('vocout.csv'):\n    ws.append(list(r))\n"
             "wb.save('python.xlsx')\n")
    for what, code in (("the reader alone", "from vocout_records import records\n"
                        "n = sum(1 for _ in records('vocout.csv'))\n"),
                       ("reader + openpyxl write-only", write)):
        t0 = time.perf_counter()
        subprocess.run(["/usr/bin/python3", "-c", code], cwd=d, check=True,
                       stderr=subprocess.DEVNULL)
        print(f"  Python, {what}: {time.perf_counter() - t0:.1f} s")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pairs", type=int, default=11)
    ap.add_argument("--python", action="store_true")
    args = ap.parse_args()
    build()
    d = word_list(RECORDS)
    print(f"vocout-sheet, {RECORDS:,} records ({RECORDS * 307 / 1e6:.0f} MB), "
          f"medians of {args.pairs} pairs:")
    for form in ("csv", "cards"):
        a, b, r = paired(d, VOCOUT, [SHEET, "-f", form], args.pairs)
        print(f"  {form:5}  {b * 1000:6.0f} ms against vocout's {a * 1000:4.0f} ms: "
              f"ratio {r:.2f} (target <= 2)")
    run([SHEET, "-f", "xlsx"], d)
    xml = os.path.join(d, "sheet1.xml")
    with zipfile.ZipFile(os.path.join(d, "vocout-sheet.xlsx")) as z, open(xml, "wb") as f:
        f.write(z.read("xl/worksheets/sheet1.xml"))
    pairs = max(3, args.pairs // 2)
    a, b, r = paired(d, [XLSX_FLOOR, xml, os.path.join(d, "floor.out")],
                     [SHEET, "-f", "xlsx"], pairs)
    print(f"  xlsx   {b:6.2f} s against the floor's {a:.2f} s ({pairs} pairs): "
          f"ratio {r:.2f} (target <= 1.5)")
    a, b, r = paired(d, [SHEET, "-f", "xlsx"], [SHEET, "-f", "apkg"], pairs)
    print(f"  apkg   {b:6.2f} s against the xlsx form's {a:.2f} s ({pairs} pairs): "
          f"ratio {r:.2f} (target <= 2)")
    for form in ("csv", "cards", "xlsx", "apkg"):
        print(f"  peak RSS, {form}: {peak_rss(d, [SHEET, '-f', form])} KiB")
    for form, out in (("xlsx", "vocout-sheet.xlsx"), ("apkg", "vocout-cards.apkg")):
        print(f"  most disk taken at once beyond the finished files, {form}: "
              f"{peak_disk([SHEET, '-f', form], d) / 1e6:.0f} MB "
              f"(the file itself: {os.path.getsize(os.path.join(d, out)) / 1e6:.0f} MB)")
    if args.python:
        python_user(d)


if __name__ == "__main__":
    main()
