#!/usr/bin/env python3
"""Benchmarks vocout-sheet on 1,000,000 records (307 MB, page-cached).

    python3 bench/sheet.py [--pairs N] [--python]

Every run whole, in alternating pairs (A B A B ...), the median of the
per-pair ratios:
  * vocout-sheet -f csv and -f cards against vocout's own run on the same
    list (conversion, listing to /dev/null, standard input /dev/null);
  * vocout-sheet -f apkg against -f xlsx on the same list, each with no
    earlier package beside it; and -f apkg beside the package of the same
    list against -f apkg with none (target <= 1.5);
  * vocout-sheet -f xlsx against its floor, bench/xlsx_floor.c: deflating
    the workbook's sheet XML (taken from a workbook made first) with zlib
    at the workbook's level (XLSX_LEVEL in src/xlsx.cpp), and at zlib's
    default level for comparison; the floor at every level, its time and
    the deflated size, which the workbook's level was chosen by; the
    read-back of the finished workbook (bench_xlsx_check) timed apart;
  * the card file's note ids timed apart (bench_note_ids);
  * peak resident memory of each form (GNU time), and the most disk that the
    xlsx run's temporary files took at once, sampled every 5 ms;
  * with --python, what a Python user would do instead, timed once each:
    the documentation's reader of vocout.csv, and openpyxl in write-only
    mode writing the same rows (Debian's /usr/bin/python3).
"""
import argparse
import json
import os
import re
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
XLSX_CHECK = os.path.join(BUILD, "bench", "bench_xlsx_check")
NOTE_IDS = os.path.join(BUILD, "bench", "bench_note_ids")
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


def workbook_level():
    with open(os.path.join(ROOT, "src", "xlsx.cpp"), encoding="utf-8") as f:
        return int(re.search(r"XLSX_LEVEL = (\d)", f.read()).group(1))


def note_ids():
    """The card file's note ids of 1,000,000 records alone, in ms: by the
    SHA instructions (None where the processor lacks them) and plainly."""
    r = subprocess.run([NOTE_IDS, "--benchmark_format=json"], cwd=os.path.dirname(NOTE_IDS),
                       check=True, capture_output=True, text=True)
    times = {b["name"]: b["real_time"] for b in json.loads(r.stdout)["benchmarks"]
             if not b.get("error_occurred")}
    return times.get("BM_note_ids"), times.get("BM_note_ids_plain_sha1")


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
              f"ratio {r:.2f} (target <= 1.7)")
    fast, plain = note_ids()
    print(f"  the card file's note ids alone: {fast or float('nan'):.0f} ms by the SHA "
          f"instructions, {plain:.0f} ms by the plain SHA-1")
    run([SHEET, "-f", "xlsx"], d)
    book = os.path.join(d, "vocout-sheet.xlsx")
    xml = os.path.join(d, "sheet1.xml")
    with zipfile.ZipFile(book) as z, open(xml, "wb") as f:
        f.write(z.read("xl/worksheets/sheet1.xml"))
    pairs = max(3, args.pairs // 2)
    level = workbook_level()
    floor_out = os.path.join(d, "floor.out")
    a, b, r = paired(d, [XLSX_FLOOR, xml, floor_out, str(level)], [SHEET, "-f", "xlsx"], pairs)
    print(f"  xlsx   {b:6.2f} s against the floor's {a:.2f} s at the workbook's level {level} "
          f"({pairs} pairs): ratio {r:.2f} (target <= 1.5)")
    a, b, r = paired(d, [XLSX_FLOOR, xml, floor_out], [SHEET, "-f", "xlsx"], pairs)
    print(f"         against the floor at zlib's default level, {a:.2f} s: ratio {r:.2f}")
    check = subprocess.run([XLSX_CHECK, book, str(RECORDS + 1)], check=True,
                           capture_output=True, text=True).stdout.split()[-2]
    print(f"         of which the finished workbook's read-back: {float(check):.2f} s")
    print("  the floor at each level (median of 3), the sheet's "
          f"{os.path.getsize(xml) / 1e6:.0f} MB of XML:")
    for lv in range(1, 10):
        t = statistics.median(run([XLSX_FLOOR, xml, floor_out, str(lv)], d)[0] for _ in range(3))
        print(f"    level {lv}: {t:5.2f} s, {os.path.getsize(floor_out) / 1e6:5.1f} MB"
              + ("  (the workbook's)" if lv == level else ""))
    # A package made anew each time, with no earlier one to go by.
    fresh = ["sh", "-c", 'rm -f fresh.apkg && exec "$0" -f apkg -o fresh.apkg', SHEET]
    a, b, r = paired(d, [SHEET, "-f", "xlsx"], fresh, pairs)
    print(f"  apkg   {b:6.2f} s against the xlsx form's {a:.2f} s ({pairs} pairs): "
          f"ratio {r:.2f} (target <= 2)")
    run([SHEET, "-f", "apkg", "-o", "again.apkg"], d)
    a, b, r = paired(d, fresh, [SHEET, "-f", "apkg", "-o", "again.apkg"], pairs)
    print(f"         beside the earlier package of the same list {b:.2f} s against {a:.2f} s "
          f"with none ({pairs} pairs): ratio {r:.2f} (target <= 1.5)")
    for form in ("csv", "cards", "xlsx", "apkg"):
        cmd = fresh if form == "apkg" else [SHEET, "-f", form]
        print(f"  peak RSS, {form}: {peak_rss(d, cmd)} KiB")
    print(f"  peak RSS, apkg beside the earlier package: "
          f"{peak_rss(d, [SHEET, '-f', 'apkg', '-o', 'again.apkg'])} KiB")
    for form, out in (("xlsx", "vocout-sheet.xlsx"), ("apkg", "fresh.apkg")):
        cmd = fresh if form == "apkg" else [SHEET, "-f", form]
        print(f"  most disk taken at once beyond the finished files, {form}: "
              f"{peak_disk(cmd, d) / 1e6:.0f} MB "
              f"(the file itself: {os.path.getsize(os.path.join(d, out)) / 1e6:.0f} MB)")
    for what, extra in (("beside the earlier package", []), ("and --changes", ["--changes"])):
        print(f"  most disk taken at once, apkg {what}: "
              f"{peak_disk([SHEET, '-f', 'apkg', '-o', 'again.apkg'] + extra, d) / 1e6:.0f} MB")
    if args.python:
        python_user(d)


if __name__ == "__main__":
    main()
