"""The flashcard package of a small fixed list, dumped as canonical text
(the zip's entries, the schema, every table's rows in id order, the
collection's JSON with its keys sorted) and compared with the file kept in
tests/: every id, guid, checksum and setting is a fixed value there, and
the conversion's time is written as NOW (NOW_MS in milliseconds).

usage: apkg_golden.py VOCOUT-SHEET GOLDEN.txt [--update]
"""
import json
import os
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from apkg_model import open_package  # noqa: E402
from clients import record, sj  # noqa: E402

LIST = [
    (b"L01", sj("猫"), sj("ねこ"), b"cat"),
    (b"L01", sj("犬"), sj("いぬ"), b""),
    (b"L02", b"", sj("よみ"), b"a meaning, no word"),
    (sj("①"), sj("表"), b"", b"table\r\nlist"),
    (b"", b"", b"", b""),
    (b"x", b"", b"reading alone", b""),
] + [(b"rep", b"again", b"", b"m")] * 3 + [
    # Two notes whose ids meet, and two cards whose ids meet (found by
    # hashing "w0", "w1", ...): the later of each pair is moved up past
    # the other.
    (b"", b"w335665", b"", b"same note id"),
    (b"", b"w339015", b"", b"same note id"),
    (b"", b"w103549", b"", b"same card id"),
    (b"", b"w140343", b"", b"same card id"),
]


def timeless(value, now):
    if isinstance(value, dict):
        return {k: timeless(v, now) for k, v in value.items()}
    if isinstance(value, list):
        return [timeless(v, now) for v in value]
    if isinstance(value, int) and not isinstance(value, bool):
        return "NOW" if value == now else "NOW_MS" if value == now * 1000 else value
    return value


def dump(package):
    lines = []
    with zipfile.ZipFile(package) as z:
        lines.append("entries: %s" % sorted(z.namelist()))
        lines.append("media: %r" % z.read("media"))
    con = open_package(package)
    now = con.execute("select crt from col").fetchone()[0]
    for (sql,) in con.execute("select sql from sqlite_master where sql is not null order by name"):
        lines.append("schema: " + " ".join(sql.split()))
    cols = [r[1] for r in con.execute("pragma table_info(col)")]
    for row in con.execute("select * from col"):
        for name, v in zip(cols, row):
            if isinstance(v, str) and v.startswith("{"):
                v = json.dumps(timeless(json.loads(v), now), sort_keys=True, ensure_ascii=False)
            lines.append("col.%s: %s" % (name, timeless(v, now)))
    for table in ("notes", "cards", "revlog", "graves"):
        names = [r[1] for r in con.execute("pragma table_info(%s)" % table)]
        order = "id" if "id" in names else "oid"
        for row in con.execute("select * from %s order by %s" % (table, order)):
            lines.append("%s: %s" % (table, " ".join(
                "%s=%s" % (n, json.dumps(timeless(v, now), ensure_ascii=False))
                for n, v in zip(names, row))))
    return "\n".join(lines) + "\n"


def main():
    sheet, golden = os.path.abspath(sys.argv[1]), sys.argv[2]
    with tempfile.TemporaryDirectory() as top:
        d = os.path.join(top, "Golden")
        os.mkdir(d)
        with open(os.path.join(d, "glossa.dat"), "wb") as f:
            f.write(b"".join(record(*r) for r in LIST))
        res = subprocess.run([sheet, "-f", "apkg"], cwd=d, capture_output=True, text=True)
        if res.returncode != 0:
            sys.exit("vocout-sheet -f apkg: %s" % res.stderr)
        got = dump(os.path.join(d, "vocout-cards.apkg"))
    if "--update" in sys.argv:
        with open(golden, "w", encoding="utf-8") as f:
            f.write(got)
        return
    with open(golden, encoding="utf-8") as f:
        want = f.read()
    if got != want:
        for g, w in zip(got.splitlines() + [""] * 99, want.splitlines() + [""] * 99):
            if g != w:
                sys.exit("the package differs from %s:\n  got:  %s\n  want: %s" % (
                    golden, g[:400], w[:400]))
    print("the package is the golden one: %d lines" % len(want.splitlines()))


if __name__ == "__main__":
    main()
