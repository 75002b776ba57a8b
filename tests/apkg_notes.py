"""Prints the notes of a flashcard package as the tests compare them: the
fields of each (as stored, joined by the unit separator) in hex, one note
a line, sorted. A package whose zip is not whole (every entry read back
against its CRC, the media list "{}") is no package: it fails.

usage: apkg_notes.py FILE.apkg
"""
import sqlite3
import sys
import tempfile
import zipfile

with zipfile.ZipFile(sys.argv[1]) as z, tempfile.NamedTemporaryFile(suffix=".anki2") as db:
    bad = z.testzip()
    if bad is not None or z.read("media") != b"{}":
        sys.exit(f"{sys.argv[1]}: not a whole package ({bad or 'media'})")
    db.write(z.read("collection.anki2"))
    db.flush()
    con = sqlite3.connect(db.name)
    rows = sorted(flds.encode("utf-8").hex() for (flds,) in con.execute("select flds from notes"))
    con.close()
for r in rows:
    print(r)
