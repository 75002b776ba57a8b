"""What a flashcard package's ids must be, made here from the record's texts
as the package's own description says (not from the program's code): a
note's guid and id from the SHA-1 of its tag, word and reading (with "#N"
for the Nth like before it), its cards' ids from the rest of that digest,
and ids that meet moved to the next one that no row has, the later in the
list moving; a note an earlier package has keeps that package's ids.
"""
import hashlib
import sqlite3
import tempfile
import zipfile

ID_BASE, ID_RANGE = 1600000000000, 100000000000
M64 = (1 << 64) - 1


def mix(x):
    x = (x + 0x9E3779B97F4A7C15) & M64
    x = ((x ^ (x >> 30)) * 0xBF58476D1CE4E5B9) & M64
    x = ((x ^ (x >> 27)) * 0x94D049BB133111EB) & M64
    return x ^ (x >> 31)


def identity(tag, word, reading, count=0):
    """(guid, note id, [card id of each card type]) of a note."""
    texts = tag + b"\0" + word + b"\0" + reading + b"\0"
    if count:
        texts += b"#%d" % count
    d = hashlib.sha1(texts).digest()
    h = int.from_bytes(d[8:16], "big")
    return d[:8].hex(), ID_BASE + h % ID_RANGE, [ID_BASE + mix((h + o + 1) & M64) % ID_RANGE
                                                 for o in (0, 1)]


def identities(records):
    """Each record's identity (None for one with no text), counting the
    like records before it."""
    seen, out = {}, []
    for tag, word, reading, meaning in records:
        if not any((tag, word, reading, meaning)):
            out.append(None)
            continue
        key = (tag, word, reading)
        out.append(identity(tag, word, reading, seen.get(key, 0)))
        seen[key] = seen.get(key, 0) + 1
    return out


def placed(wanted, kept=()):
    """The ids rows get: `wanted` (id, order) pairs in list order, `kept` the
    ids that rows of the earlier package keep, which no other may take."""
    kept = set(kept)
    taken, last, out = set(kept), 0, {}
    for want, order in sorted(wanted):
        got = max(want, last + 1)
        while got in taken:
            got += 1
        taken.add(got)
        out[order] = got
        last = max(last, got)
    return out


def collisions(limit=3000000):
    """Two records whose note ids meet and two whose card ids meet, found by
    search: (tag, word, reading, meaning) tuples, the earlier first."""
    notes, cards = {}, {}
    found_note = found_card = None
    for i in range(limit):
        r = (b"c", b"w%d" % i, b"", b"m%d" % i)
        _, nid, cids = identity(r[0], r[1], r[2])
        if found_note is None:
            if nid in notes:
                found_note = (notes[nid], r)
            notes[nid] = r
        if found_card is None:
            for c in cids:
                if c in cards and cards[c] != r:
                    found_card = (cards[c], r)
                cards[c] = r
        if found_note and found_card:
            return found_note, found_card
    raise RuntimeError("no ids met in %d records" % limit)


def open_package(path):
    """The package's database, copied out of its zip: a connection."""
    with zipfile.ZipFile(path) as z:
        db = tempfile.NamedTemporaryFile(suffix=".anki2", delete=False)
        db.write(z.read("collection.anki2"))
        db.close()
    return sqlite3.connect(db.name)
