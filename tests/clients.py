"""Runs the import advice, as it stands in docs/importing.md, on a word
list of hard cases made here: the reader snippet, the pandas frame, the
flashcard file, iconv and the headless LibreOffice command. Every field
that the page says comes through must come through exactly; the
records that it says no reader can recover must not crash anything.

usage: clients.py docs/importing.md VOCOUT [--all]

Without --all a step whose tool is missing (pandas, LibreOffice, iconv)
is skipped with a line that says so; with --all it is a failure.
"""
import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile

FIELDS = ((8, "tag"), (21, "word"), (21, "reading"), (255, "meaning"))


def sj(text):
    return text.encode("cp932")


def record(tag, word, reading, meaning):
    """One 307-byte record; a text as long as its field has no NUL."""
    out = b""
    for text, (width, _) in zip((tag, word, reading, meaning), FIELDS):
        assert len(text) <= width, text
        out += text + b"\0" * (width - len(text))
    return out + b"\r\n"


# Records that every reader of the page gets back whole.
EASY = [
    (b"L01", sj("猫"), sj("ねこ"), b"cat"),
    (b"L02", sj("表"), sj("ひょう"), b"table, list"),  # 0x5C second byte
    (b"L02", sj("ソフト"), sj("そふと"), b"software"),  # 0x5C second byte
    (b"L02", sj("ポール"), sj("ぽーる"), b"pole"),  # 0x7C second byte
    (b"K", b"\xb6\xc5", b"\xb6\xc5", b"half-width kana"),
    (b"NEC", sj("①②"), sj("まるいち"), sj("NEC の拡張文字 ㈱")),
    (b"IBM", b"\xfa\x40\xfa\x55", b"\xed\x40", b"IBM extensions"),
    (b"", b"", b"", b""),
    (b"num", b"0012", b"1E3", b"=1+1"),
    (b"num", b"3/4", b"-0", b"1.50"),
    (b"na", b"NA", b"nan", b"null"),
    (b"na", b"N/A", b"TRUE", b"#N/A"),
    (b"q", b'"quoted"', b'say "hi"', b'"a meaning", with a comma'),
    (b"q", b'"', b"'", b'he said "no'),
    (b"tab", b"a\tb", b"\t", b"to hang; to multiply\tand more"),
    (b"sp", b" lead", b"trail ", b"  two  spaces  "),
    (b"br", b"w", b"r", b"line one\r\nline two"),
    (b"br", b"w", b"r", b"a lone\nline feed"),
    (b"br", b"w", b"r", b"a lone\rcarriage return"),
    (b"\r\nT", b"w", b"r", b"a tag that begins with CR LF"),
    (b"end", b"w", b"r", b"a meaning that ends in a comma,"),
    (b"pct", b"%s", b"%n", b"100% sure, \\ backslash ~ tilde"),
    # Full to the last byte, and ending in a lead byte whose second byte
    # did not fit.
    (b"full7ab", b"x" * 21, b"y" * 21, b"z" * 255),
    (b"lead", sj("あ") * 9 + b"a\x82", sj("い") * 10, sj("う") * 126 + b"ab\x82"),
    (b"\x82", b"\x82", b"\x82", b"\x82"),
    (b"bad", b"\xa0\xfd", b"\xfe\xff", b"\x81"),
]

# Records that no reader can recover: a comma in the tag, word or reading,
# a text that holds "," CR LF, and a text after the first that begins with
# CR LF (the comma before it makes "," CR LF).
HARD = [
    (b"a,b", b"w", b"r", b"comma in the tag"),
    (b"t", b"w,x", b"r", b"comma in the word"),
    (b"t", b"w", b"r,y", b"comma in the reading"),
    (b"t", b"w", b"r", b"holds,\r\nthe line end"),
    (b"t", b"\r\nw", b"r", b"the word begins with CR LF"),
    (b"t", b"w", b"r", b"\r\nthe meaning begins with CR LF"),
]


def recoverable(rec):
    tag, word, reading, meaning = rec
    return (
        b"," not in tag + word + reading
        and not any(b",\r\n" in t for t in rec)
        and not any(t.startswith(b"\r\n") for t in (word, reading, meaning))
    )


def decode(text):
    return text.decode("cp932", errors="replace")


def snippet(readme, marker, lang):
    m = re.search(r"<!-- %s -->\n```%s\n(.*?)```" % (marker, lang), readme, re.S)
    if not m:
        sys.exit("no %s block after <!-- %s -->" % (lang, marker))
    return m.group(1)


class Checks:
    def __init__(self, require_all):
        self.require_all = require_all
        self.failures = []

    def expect(self, ok, what):
        if not ok:
            self.failures.append(what)
            print("FAIL:", what)

    def missing(self, tool):
        if self.require_all:
            self.expect(False, "%s is not installed" % tool)
        else:
            print("skipped: %s is not installed" % tool)


def run_python(code, cwd, python, name):
    path = os.path.join(cwd, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(code)
    env = dict(os.environ, PYTHONIOENCODING="utf-8")
    return subprocess.run([python, path], cwd=cwd, env=env, capture_output=True)


def check_reader(readme, d, checks):
    """The reader snippet, saved as vocout_records.py and run as a script."""
    code = snippet(readme, "reader-snippet", "python")
    res = run_python(code, d, sys.executable, "vocout_records.py")
    checks.expect(res.returncode == 0, "the reader failed: " + res.stderr.decode(errors="replace"))
    sys.path.insert(0, d)
    import vocout_records  # noqa: E402  (the snippet itself)

    got = list(vocout_records.records(os.path.join(d, "vocout.csv")))
    want = [tuple(decode(t) for t in rec) for rec in EASY]
    checks.expect(got[: len(want)] == want, "the reader changed a record: %s" % [
        (g, w) for g, w in zip(got, want) if g != w][:3])
    # The hard records come last: they may come back wrong, but every one
    # of their bytes is still in some field, and the broken lines are said.
    def strip(s):
        return s.replace(",", "").replace("\r\n", "")

    checks.expect(strip("".join(decode(t) for rec in HARD for t in rec))
                  == strip("".join("".join(rec) for rec in got[len(want):])),
                  "the reader lost a text of a hard record")
    checks.expect(b"of its 4 fields" in res.stderr, "the reader did not say which records it split")
    return got


def check_pandas(readme, d, got, checks):
    try:
        subprocess.run(["/usr/bin/python3", "-c", "import pandas"], check=True,
                       capture_output=True)
    except (OSError, subprocess.CalledProcessError):
        checks.missing("pandas (Debian's python3-pandas)")
        return
    code = snippet(readme, "pandas-snippet", "python")
    code += ("\nimport json\nwith open('frame.json', 'w', encoding='utf-8') as f:\n"
             "    json.dump([list(words.columns), words.values.tolist()], f)\n")
    res = run_python(code, d, "/usr/bin/python3", "frame.py")
    checks.expect(res.returncode == 0, "the pandas snippet failed: " + res.stderr.decode(errors="replace"))
    if res.returncode != 0:
        return
    with open(os.path.join(d, "frame.json"), encoding="utf-8") as f:
        columns, rows = json.load(f)
    checks.expect(columns == ["tag", "word", "reading", "meaning"], "frame columns %s" % columns)
    checks.expect([tuple(r) for r in rows] == got, "the frame differs from the reader's records")


def card(text):
    return (html.escape(text, quote=False).replace("\t", " ").replace("\r\n", "<br>")
            .replace("\r", "<br>").replace("\n", "<br>"))


def check_cards(readme, d, got, checks):
    code = snippet(readme, "cards-snippet", "python")
    res = run_python(code, d, sys.executable, "cards.py")
    checks.expect(res.returncode == 0, "the cards snippet failed: " + res.stderr.decode(errors="replace"))
    with open(os.path.join(d, "cards.txt"), "rb") as f:
        lines = f.read().decode("utf-8").split("\n")
    checks.expect(lines[-1] == "", "cards.txt does not end in a line feed")
    lines.pop()
    checks.expect(len(lines) == len(got), "%d cards for %d records" % (len(lines), len(got)))
    want = ["\t".join(card(t) for t in rec[1:] + rec[:1]) for rec in got]
    checks.expect(lines == want, "a card differs: %s" % [
        (g, w) for g, w in zip(lines, want) if g != w][:3])
    checks.expect(all(line.count("\t") == 3 for line in lines), "a card without four fields")


def ods_rows(path):
    """The cells of the first sheet of an ODF spreadsheet, as text. Read
    from the file itself: a second conversion would lose its tabs."""
    ns = {
        "table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
        "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
        "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
    }
    q = lambda pre, name: "{%s}%s" % (ns[pre], name)  # noqa: E731

    def text_of(el):
        s = el.text or ""
        for child in el:
            if child.tag == q("text", "s"):
                s += " " * int(child.get(q("text", "c"), "1"))
            elif child.tag == q("text", "tab"):
                s += "\t"
            elif child.tag == q("text", "line-break"):
                s += "\n"
            else:
                s += text_of(child)
            s += child.tail or ""
        return s

    with zipfile.ZipFile(path) as z:
        table = ET.fromstring(z.read("content.xml")).find(".//table:table", ns)
    rows, types = [], set()
    for row in table.iter(q("table", "table-row")):
        cells = []
        for cell in row:
            if cell.tag not in (q("table", "table-cell"), q("table", "covered-table-cell")):
                continue
            value = "\n".join(text_of(p) for p in cell.findall("text:p", ns))
            if value:
                types.add(cell.get(q("office", "value-type")))
            cells += [value] * int(cell.get(q("table", "number-columns-repeated"), "1"))
        while cells and cells[-1] == "":
            cells.pop()
        rows += [cells] * int(row.get(q("table", "number-rows-repeated"), "1"))
    while rows and rows[-1] == []:
        rows.pop()
    return rows, types


def check_calc(readme, d, raw, checks):
    if shutil.which("soffice") is None:
        checks.missing("LibreOffice (Debian's libreoffice-calc-nogui)")
        return
    if shutil.which("iconv") is None:
        checks.missing("iconv")
        return
    code = snippet(readme, "calc-command", "sh")
    # A profile and a locale of the test's own: a first start that must
    # make its profile beside many other processes has been seen to fail
    # ("The user interface language cannot be determined").
    bindir = os.path.join(d, "bin")
    os.makedirs(bindir, exist_ok=True)
    with open(os.path.join(bindir, "soffice"), "w") as f:
        f.write('#!/bin/sh\nexec %s "-env:UserInstallation=file://%s/lo-profile" "$@"\n'
                % (shutil.which("soffice"), d))
    os.chmod(os.path.join(bindir, "soffice"), 0o755)
    env = dict(os.environ, HOME=d, LANG="C.UTF-8", LC_ALL="C.UTF-8",
               PATH=bindir + os.pathsep + os.environ.get("PATH", ""))
    res = subprocess.run(["bash", "-e", "-c", code], cwd=d, env=env, capture_output=True)
    checks.expect(res.returncode == 0 and os.path.exists(os.path.join(d, "vocout-utf8.ods")),
                  "the LibreOffice command failed: " + res.stderr.decode(errors="replace"))
    if res.returncode != 0:
        return
    with open(os.path.join(d, "vocout-utf8.csv"), "rb") as f:
        text = f.read().decode("utf-8")
    # iconv -c drops bytes that are no character, never a comma or a line
    # end: the columns and rows stay where vocout put them.
    for sep in (",", "\r", "\n"):
        checks.expect(text.count(sep) == raw.count(sep.encode()),
                      "iconv -c changed the number of %r" % sep)
    cells, types = ods_rows(os.path.join(d, "vocout-utf8.ods"))
    want = []
    for line in re.split(r"\r\n|\r|\n", text)[:-1]:
        row = line.split(",")
        while row and row[-1] == "":
            row.pop()
        want.append(row)
    checks.expect(types <= {"string"}, "cells that are not text: %s" % types)
    checks.expect(len(cells) == len(want), "%d rows in Calc for %d lines" % (len(cells), len(want)))
    checks.expect(cells == want, "a cell differs from its text: %s" % [
        (g, w) for g, w in zip(cells, want) if g != w][:3])


def check_iconv(vocout, d, checks):
    """The page's pipeline keeps the listing and the prompt."""
    if shutil.which("iconv") is None:
        checks.missing("iconv")
        return
    res = subprocess.run("%s </dev/null | iconv -c -f CP932 -t UTF-8" % vocout, shell=True,
                         cwd=d, capture_output=True)
    out = res.stdout.decode("utf-8")
    checks.expect(res.returncode == 0, "iconv -c failed on the listing")
    checks.expect(out.startswith("get err\n") and out.endswith("Press any key to continue . . . \n"),
                  "the listing through iconv -c lost its end")


def main():
    readme_path, vocout = sys.argv[1], os.path.abspath(sys.argv[2])
    checks = Checks("--all" in sys.argv[3:])
    with open(readme_path, encoding="utf-8") as f:
        readme = f.read()
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "glossa.dat"), "wb") as f:
            f.write(b"".join(record(*r) for r in EASY + HARD))
        assert all(recoverable(r) for r in EASY) and not any(recoverable(r) for r in HARD)
        subprocess.run([vocout], cwd=d, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       check=True)
        with open(os.path.join(d, "vocout.csv"), "rb") as f:
            raw = f.read()
        got = check_reader(readme, d, checks)
        check_pandas(readme, d, got, checks)
        check_cards(readme, d, got, checks)
        check_calc(readme, d, raw, checks)
        check_iconv(vocout, d, checks)
    if checks.failures:
        sys.exit("%d of the import steps failed" % len(checks.failures))
    print("README import advice: exact on %d records, %d hard ones handled" % (len(EASY), len(HARD)))


if __name__ == "__main__":
    main()
