"""Says whether two flashcard packages are the same but for their times
(the conversion's, in the collection, its note type and decks, each note
and card, and the zip's entry dates): the entries' names, the media list
and the database byte for byte once the same times are written into both
and each is rebuilt (VACUUM), which drops what the old times leave in the
free space of their pages.

usage: apkg_same.py A.apkg B.apkg   (prints "same" or what differs)
"""
import os
import sqlite3
import sys
import tempfile
import zipfile

UNTIMED = """
update col set crt = 0, mod = 0, scm = 0,
  models = (select json_group_object(key, json_set(value, '$.mod', 0)) from json_each(col.models)),
  decks = (select json_group_object(key, json_set(value, '$.mod', 0)) from json_each(col.decks)),
  dconf = (select json_group_object(key, json_set(value, '$.mod', 0)) from json_each(col.dconf));
update notes set mod = 0;
update cards set mod = 0;
"""
REBUILT = "vacuum"


def untimed(path, d, name):
    with zipfile.ZipFile(path) as z:
        names = z.namelist()
        media = z.read("media")
        db = os.path.join(d, name)
        with open(db, "wb") as f:
            f.write(z.read("collection.anki2"))
    con = sqlite3.connect(db)
    con.executescript(UNTIMED)
    con.commit()
    con.execute(REBUILT)
    con.close()
    with open(db, "rb") as f:
        return names, media, f.read()


def main():
    with tempfile.TemporaryDirectory() as d:
        a = untimed(sys.argv[1], d, "a.anki2")
        b = untimed(sys.argv[2], d, "b.anki2")
    if a[:2] != b[:2]:
        print("the entries differ: %s %s" % (a[:2], b[:2]))
    elif a[2] != b[2]:
        at = next(i for i, (x, y) in enumerate(zip(a[2], b[2])) if x != y) if len(a[2]) == len(
            b[2]) else min(len(a[2]), len(b[2]))
        print("the databases differ from byte %d (%d and %d bytes)" % (at, len(a[2]), len(b[2])))
    else:
        print("same")


if __name__ == "__main__":
    main()
