"""Prints the notes of a flashcard package as the tests compare them: the
fields of each (as stored, joined by the unit separator) in hex, one note
a line, sorted.

usage: apkg_notes.py FILE.apkg
"""
import sqlite3
import sys
import tempfile
import zipfile

with zipfile.ZipFile(sys.argv[1]) as z, tempfile.NamedTemporaryFile(suffix=".anki2") as db:
    db.write(z.read("collection.anki2"))
    db.flush()
    con = sqlite3.connect(db.name)
    rows = sorted(flds.encode("utf-8").hex() for (flds,) in con.execute("select flds from notes"))
    con.close()
for r in rows:
    print(r)
