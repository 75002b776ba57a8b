"""Reads what vocout-sheet writes with the real programs its users have, each
as docs/importing.md says to: the workbook with LibreOffice, openpyxl and
pandas, the CSV file with Python's csv module, pandas, sqlite3 and
LibreOffice's text import, and the card deck line by line. Every record
of the list of hard cases must come back exactly as the browser's decoder
reads its texts (a byte that is no character is U+FFFD).

usage: sheet_clients.py docs/importing.md VOCOUT-SHEET [--all]
"""
import csv
import html
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

from clients import EASY, HARD, Checks, ods_rows, record, run_python, snippet

# More that only the quoted forms can carry, and what spreadsheets read
# as something else than text.
MORE = [
    (b"code", b"_x0041_", b"_x00e9_ _X1_", b"a_x0041_b__x0041__x0042_"),
    (b"html", b"<b>&amp;</b>", b"a < b > c", b'Tom & Jerry "&lt;"'),
    (b"#tag", b"#N/A", b"#", b"# not a comment"),
    (b"date", b"1/2", b"2026-12-20", b"12:30"),
    (b"bool", b"FALSE", b"+1", b"@SUM(A1)"),
    (b"br", b"two\r\n\r\nbreaks", b"\r", b"\n\nleading line feeds"),
    (b"ctl", b"bell\x07", b"\x1b[0m", b"form\x0cfeed and \x1a"),
    (b"lead", b"\x82\xa0\x82", b"\x82", b"\x81\x40\xfa\x40\xed\x40\x87\x40"),
]
RECORDS = EASY + HARD + MORE


def whatwg(text):
    """A text decoded as the WHATWG Encoding Standard's Shift_JIS decoder
    does (Python's cp932 differs for 0xA0, 0xFD to 0xFF and a lead byte
    whose second byte makes no character)."""
    out, i = [], 0
    while i < len(text):
        b = text[i]
        if b < 0x80:
            out.append(chr(b))
            i += 1
        elif b == 0x80:
            out.append("\x80")
            i += 1
        elif 0xA1 <= b <= 0xDF:
            out.append(chr(0xFF61 + b - 0xA1))
            i += 1
        elif 0x81 <= b <= 0x9F or 0xE0 <= b <= 0xFC:
            t = text[i + 1] if i + 1 < len(text) else None
            ch = None
            if t is not None and (0x40 <= t <= 0x7E or 0x80 <= t <= 0xFC):
                try:
                    ch = bytes([b, t]).decode("cp932")
                except UnicodeDecodeError:
                    ch = None
            if ch is not None:
                out.append(ch)
                i += 2
            else:
                out.append("\ufffd")
                i += 2 if t is not None and t >= 0x80 else 1
        else:
            out.append("\ufffd")
            i += 1
    return "".join(out)


def cell(text):
    """A text as a cell keeps it: every line break a LF."""
    return whatwg(text).replace("\r\n", "\n").replace("\r", "\n")


# LibreOffice drops the control characters other than tab and line feed
# from cells, whatever the cell's type.
DROPPED = {chr(c) for c in range(1, 32)} - {"\t", "\n"}


def calc_text(text):
    return "".join(c for c in text if c not in DROPPED)


def dropped(rows):
    """The records that lose a character in LibreOffice."""
    return sum(1 for r in rows if any(c in DROPPED for t in r for c in t))


def soffice_env(d):
    """An environment whose `soffice_` is LibreOffice with a profile of its
    own in `d`, so that the commands as docs/importing.md gives them run
    beside any other LibreOffice."""
    wrapper = os.path.join(d, "soffice_")
    with open(wrapper, "w") as f:
        f.write('#!/bin/sh\nexec %s "-env:UserInstallation=file://%s/lo" "$@"\n'
                % (shutil.which("soffice"), d))
    os.chmod(wrapper, 0o755)
    return dict(os.environ, HOME=d, LANG="C.UTF-8", LC_ALL="C.UTF-8",
                PATH=d + os.pathsep + os.environ.get("PATH", ""))


def run_soffice(d, args, checks, what):
    if shutil.which("soffice") is None:
        checks.missing("LibreOffice (Debian's libreoffice-calc-nogui)")
        return False
    env = dict(os.environ, HOME=d, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    res = subprocess.run([shutil.which("soffice"), "-env:UserInstallation=file://%s/lo" % d,
                          "--headless"] + args, cwd=d, env=env, capture_output=True)
    checks.expect(res.returncode == 0, "%s: LibreOffice failed: %s" % (what, res.stderr))
    return res.returncode == 0


def compare(checks, what, got, want):
    checks.expect(len(got) == len(want), "%s: %d rows for %d records" % (what, len(got), len(want)))
    bad = [(n, g, w) for n, (g, w) in enumerate(zip(got, want), 1) if list(g) != list(w)]
    checks.expect(not bad, "%s: %d records differ, the first: %s" % (what, len(bad), bad[:2]))
    return len(want) - len(bad)


def python_frame(code, d, name, checks, what):
    """Runs a snippet that makes `words` with Debian's Python, and gives
    back the frame's columns and rows."""
    try:
        subprocess.run(["/usr/bin/python3", "-c", "import pandas, openpyxl"], check=True,
                       capture_output=True)
    except (OSError, subprocess.CalledProcessError):
        checks.missing("pandas and openpyxl (Debian's python3-pandas, python3-openpyxl)")
        return None
    code += ("\nimport json\nwith open('%s.json', 'w', encoding='utf-8') as f:\n"
             "    json.dump([list(words.columns), words.values.tolist()], f)\n" % name)
    res = run_python(code, d, "/usr/bin/python3", name + ".py")
    checks.expect(res.returncode == 0, "%s failed: %s" % (what, res.stderr.decode(errors="replace")))
    if res.returncode != 0:
        return None
    with open(os.path.join(d, name + ".json"), encoding="utf-8") as f:
        return json.load(f)


def check_frame(doc, marker, tool, d, want, checks, results):
    """The pandas snippet after `marker`, whose frame must hold `want`."""
    name = marker.replace("-", "_")
    frame = python_frame(snippet(doc, marker, "python"), d, name, checks, "the %s snippet" % tool)
    if frame is not None:
        columns, got = frame
        checks.expect(columns == ["tag", "word", "reading", "meaning"], "%s: %s" % (tool, columns))
        results[tool] = compare(checks, tool, got, want)


def check_calc(d, tool, want, checks, results):
    """The cells of vocout-sheet.ods, as LibreOffice made it, against `want`
    without the characters Calc drops."""
    got, types = ods_rows(os.path.join(d, "vocout-sheet.ods"))
    checks.expect(types <= {"string"}, "%s: cells that are not text: %s" % (tool, types))
    calc_want = [[calc_text(t) for t in r] for r in want]
    for r in calc_want:
        while r and r[-1] == "":
            r.pop()
    results[tool] = compare(checks, tool, got[1:], calc_want) - dropped(want)


def check_r_xlsx(doc, d, want, checks, results):
    """The R snippet, with readxl: every record but the cells that are only
    white space, which readxl takes for empty ones."""
    if shutil.which("Rscript") is None or subprocess.run(
            ["Rscript", "-e", "library(readxl)"], capture_output=True).returncode != 0:
        checks.missing("R with readxl (Debian's r-cran-readxl)")
        return
    code = snippet(doc, "sheet-r-readxl", "r").replace("print(words)", "")
    code += ('hex <- function(x) paste(sprintf("%02x", as.integer(charToRaw(enc2utf8(x)))), '
             'collapse = "")\n'
             'writeLines(apply(words, 1, function(row) paste(vapply(row, hex, ""), '
             'collapse = " ")), "r_rows.txt")\n')
    with open(os.path.join(d, "words.R"), "w", encoding="utf-8") as f:
        f.write(code)
    res = subprocess.run(["Rscript", "words.R"], cwd=d, capture_output=True)
    checks.expect(res.returncode == 0, "the R snippet failed: %s" % res.stderr)
    if res.returncode != 0:
        return
    with open(os.path.join(d, "r_rows.txt"), encoding="ascii") as f:
        got = [[bytes.fromhex(h).decode("utf-8") for h in line.rstrip("\n").split(" ")]
               for line in f]
    blank = [["" if t.strip(" \t\r\n") == "" else t for t in rec] for rec in want]
    results["R readxl"] = compare(checks, "R readxl", got, blank) - sum(
        1 for w, b in zip(want, blank) if w != b)


def check_xlsx(doc, d, checks, results):
    want = [[cell(t) for t in rec] for rec in RECORDS]
    # openpyxl, as a Python user reads a workbook.
    try:
        from xlsx_cells import rows
        got = [cells for _, cells in rows(os.path.join(d, "vocout-sheet.xlsx"))]
        checks.expect(got[0] == ["tag", "word", "reading", "meaning"], "openpyxl: header %s" % got[:1])
        checks.expect(all(c is not None for r in got for c in r), "openpyxl: a cell that is not text")
        results["openpyxl"] = compare(checks, "openpyxl", got[1:], want)
    except ImportError:
        checks.missing("openpyxl (Debian's python3-openpyxl)")
    check_frame(doc, "sheet-pandas-xlsx", "pandas read_excel", d, want, checks, results)
    check_r_xlsx(doc, d, want, checks, results)
    if run_soffice(d, ["--convert-to", "ods", "vocout-sheet.xlsx"], checks, "xlsx"):
        check_calc(d, "LibreOffice (xlsx)", want, checks, results)
    # The workbook back to CSV by LibreOffice's export filter, in a folder of
    # its own (it writes vocout-sheet.csv), every cell as it was.
    if shutil.which("soffice") is None:
        return
    out = os.path.join(d, "calc-csv")
    os.makedirs(out, exist_ok=True)
    shutil.copy(os.path.join(d, "vocout-sheet.xlsx"), out)
    command = snippet(doc, "sheet-calc-xlsx-csv", "sh").replace("soffice", "soffice_")
    res = subprocess.run(["bash", "-e", "-c", command], cwd=out, env=soffice_env(d),
                         capture_output=True)
    checks.expect(res.returncode == 0, "the LibreOffice xlsx-to-csv command failed: %s" % res.stderr)
    if res.returncode == 0:
        with open(os.path.join(out, "vocout-sheet.csv"), newline="", encoding="utf-8") as f:
            got = list(csv.reader(f))
        checks.expect(got[:1] == [["tag", "word", "reading", "meaning"]],
                      "LibreOffice xlsx to csv: header %s" % got[:1])
        results["LibreOffice (to csv)"] = compare(checks, "LibreOffice xlsx to csv", got[1:],
                                                       want)


def check_node_csv(doc, d, want, checks, results):
    """The Node.js snippet, with csv-parse from $VOCOUT_NODE_MODULES (npm)."""
    modules = os.environ.get("VOCOUT_NODE_MODULES", "")
    if shutil.which("node") is None or not os.path.isdir(os.path.join(modules, "csv-parse")):
        checks.missing("Node.js with csv-parse (npm; tools/dev.sh clients installs it)")
        return
    here = os.path.join(d, "node-csv")
    os.makedirs(here, exist_ok=True)
    shutil.copy(os.path.join(d, "vocout-sheet.csv"), here)
    os.symlink(os.path.abspath(modules), os.path.join(here, "node_modules"))
    code = snippet(doc, "sheet-node-csv", "js")
    code += ("\nconsole.log(JSON.stringify(words.map((w) => "
             "[w.tag, w.word, w.reading, w.meaning])));\n")
    with open(os.path.join(here, "words.mjs"), "w", encoding="utf-8") as f:
        f.write(code)
    res = subprocess.run(["node", "words.mjs"], cwd=here, capture_output=True)
    checks.expect(res.returncode == 0, "the Node.js snippet failed: %s" % res.stderr)
    if res.returncode == 0:
        results["Node.js csv-parse"] = compare(checks, "Node.js csv-parse",
                                               json.loads(res.stdout.decode("utf-8")), want)


def check_csv(doc, d, checks, results):
    want = [[whatwg(t) for t in rec] for rec in RECORDS]
    code = snippet(doc, "sheet-python-csv", "python")
    code += ("\nimport json\nwith open('csv_rows.json', 'w', encoding='utf-8') as f:\n"
             "    json.dump(rows, f)\n")
    res = run_python(code, d, sys.executable, "csv_rows.py")
    checks.expect(res.returncode == 0, "the csv snippet failed: %s" % res.stderr)
    with open(os.path.join(d, "csv_rows.json"), encoding="utf-8") as f:
        got = json.load(f)
    checks.expect(got[0] == ["tag", "word", "reading", "meaning"], "csv: header %s" % got[:1])
    results["Python csv"] = compare(checks, "Python csv", got[1:], want)
    code = snippet(doc, "sheet-python-dictreader", "python")
    code += ("\nimport json\nwith open('dict_rows.json', 'w', encoding='utf-8') as f:\n"
             "    json.dump([[w['tag'], w['word'], w['reading'], w['meaning']] for w in words], f)\n")
    res = run_python(code, d, sys.executable, "dict_rows.py")
    checks.expect(res.returncode == 0, "the DictReader snippet failed: %s" % res.stderr)
    if res.returncode == 0:
        with open(os.path.join(d, "dict_rows.json"), encoding="utf-8") as f:
            got = json.load(f)
        results["Python csv.DictReader"] = compare(checks, "Python csv.DictReader", got, want)
    check_node_csv(doc, d, want, checks, results)
    check_frame(doc, "sheet-pandas-csv", "pandas read_csv", d, want, checks, results)
    if shutil.which("sqlite3") is None:
        checks.missing("sqlite3")
    else:
        res = subprocess.run(["bash", "-e", "-c", snippet(doc, "sheet-sqlite", "sh")], cwd=d,
                             capture_output=True)
        checks.expect(res.returncode == 0, "the sqlite3 command failed: %s" % res.stderr)
        db = sqlite3.connect(os.path.join(d, "words.db"))
        got = db.execute("SELECT tag, word, reading, meaning FROM words ORDER BY rowid").fetchall()
        db.close()
        results["sqlite3 .import"] = compare(checks, "sqlite3", got, want)
    command = snippet(doc, "sheet-calc-csv", "sh").replace("soffice", "soffice_")
    if shutil.which("soffice") is None:
        checks.missing("LibreOffice (Debian's libreoffice-calc-nogui)")
        return
    res = subprocess.run(["bash", "-e", "-c", command], cwd=d, env=soffice_env(d),
                         capture_output=True)
    checks.expect(res.returncode == 0, "the LibreOffice CSV command failed: %s" % res.stderr)
    if res.returncode == 0:
        # Calc keeps a line break inside a quoted field as a line feed.
        cells = [[t.replace("\r\n", "\n").replace("\r", "\n") for t in r] for r in want]
        check_calc(d, "LibreOffice (csv)", cells, checks, results)


def anki_tag(text):
    """A tag as Anki's tag rules keep it: white space, control characters,
    the quote and "::" as "_"; the circled digits 1 to 9 as digits, which
    Mnemosyne's import takes for digits and fails on."""
    text = text.replace("::", "_")
    text = "".join(str(ord(c) - 0x245F) if "\u2460" <= c <= "\u2468" else c for c in text)
    return "".join("_" if c.isspace() or ord(c) < 0x20 or c in '\x7f"' else c for c in text)


def check_cards(d, checks, results):
    with open(os.path.join(d, "vocout-cards.txt"), "rb") as f:
        lines = f.read().decode("utf-8").split("\n")
    deck = os.path.basename(d)
    head = ["#separator:tab", "#html:true", "#deck:" + deck, "#tags column:4", "#guid column:5"]
    checks.expect(lines[:5] == head, "cards: the header lines %s" % lines[:5])
    checks.expect(lines[-1] == "", "cards: no line feed at the end")
    lines = lines[5:-1]
    got = []
    for line in lines:
        fields = line.split("\t")
        checks.expect(len(fields) == 5, "cards: %d fields in %r" % (len(fields), line))
        checks.expect(len(fields[-1]) == 16 and all(c in "0123456789abcdef" for c in fields[-1]),
                      "cards: no note id in %r" % line)
        got.append([html.unescape(f.replace("<br>", "\n")) for f in fields[:3]] + fields[3:4])
    want = []
    # A record with no text is no note.
    for tag, word, reading, meaning in (r for r in RECORDS if any(r)):
        want.append([cell(t).replace("\t", " ") for t in (word, reading, meaning)] +
                    [anki_tag(whatwg(tag))])
    results["cards, line by line"] = compare(checks, "cards", got, want)


def main():
    doc_path, sheet = sys.argv[1], os.path.abspath(sys.argv[2])
    checks = Checks("--all" in sys.argv[3:])
    with open(doc_path, encoding="utf-8") as f:
        doc = f.read()
    results = {}
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "glossa.dat"), "wb") as f:
            f.write(b"".join(record(*r) for r in RECORDS))
        for form in ("xlsx", "csv", "cards"):
            res = subprocess.run([sheet, "-f", form], cwd=d, capture_output=True)
            checks.expect(res.returncode == 0, "vocout-sheet -f %s: %s" % (form, res.stderr))
        check_xlsx(doc, d, checks, results)
        check_csv(doc, d, checks, results)
        check_cards(d, checks, results)
    for tool, exact in results.items():
        note = ""
        if tool.startswith("LibreOffice") and exact < len(RECORDS):
            note = ", the others without the control characters it drops"
        print("%-22s %d of %d records exact%s" % (tool, exact, len(RECORDS), note))
    if checks.failures:
        sys.exit("%d of the checks failed" % len(checks.failures))


if __name__ == "__main__":
    main()
