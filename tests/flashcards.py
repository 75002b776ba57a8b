"""The flashcard package that vocout-sheet writes (-f apkg), checked two
ways on a list of hard cases: against Anki's own rules for a package it
imports, written here from its published source (its schema 11 tables and
indexes, the JSON of the note type, decks and deck options, each note's
field count, sort field and checksum, ids unique and plausible, deck 1 not
used), and imported by the flashcard program there is, Mnemosyne 2.9,
through its own importer of Anki packages: every record must come back
exactly (word, reading, meaning and tag as fields, the tag and the deck as
tags), a card for each card type whose question has a text, and a second
conversion or a changed list's package must update the notes, not add
cards.

usage: flashcards.py VOCOUT-SHEET [--all] [--package FILE --deck NAME]
  --package checks a package made elsewhere (the page's) for the same list
"""
import hashlib
import html
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from apkg_model import collisions, identities, open_package, placed  # noqa: E402
from clients import Checks, record  # noqa: E402
from sheet_clients import RECORDS, anki_tag, whatwg  # noqa: E402

# What flashcard programs make something else of: the circled digits in
# tags (Mnemosyne's import fails on them), records with no question for a
# card (no note), a word of the ideographic space (a question to Anki,
# which tests ASCII white space only), a record many times over.
FLASH = [(("\u2460\u2461\u2462\u2463\u2464\u2465\u2466\u2467\u2468"[i] + "L%d" % i).encode("cp932"),
          b"circled %d" % i, b"", b"tag %d" % i) for i in range(9)] + [
    (b"only", b"", b"reading alone", b""),
    (b"tagonly", b"", b"", b""),
    (b"space", b"\x81\x40", b"", b""),
    (b"br", b"\r\n", b"", b" \r\n "),
    (b"spaces", b"  ", b"\x82\xa0", b"meaning of spaces"),
] + [(b"again", b"\x8c\xea", b"", b"once more")] * 300
LIST = RECORDS + FLASH
EMPTY_FIELD = re.compile(r"(?i)^(?:[ \t\n\v\f\r]|</?(?:br|div) ?/?>)*$")

# What Anki's schema 11 has, table by table, column by column.
TABLES = {
    "col": "id crt mod scm ver dty usn ls conf models decks dconf tags",
    "notes": "id guid mid mod usn tags flds sfld csum flags data",
    "cards": "id nid did ord mod usn type queue due ivl factor reps lapses left odue odid "
             "flags data",
    "revlog": "id cid usn ease ivl lastIvl factor time type",
    "graves": "usn oid type",
}
INDEXES = {"ix_notes_usn", "ix_cards_usn", "ix_revlog_usn", "ix_cards_nid", "ix_cards_sched",
           "ix_revlog_cid", "ix_notes_csum"}
# The keys Anki's code requires (those without a default).
NOTE_TYPE_KEYS = {"id", "name", "type", "mod", "usn", "sortf", "did", "tmpls", "flds", "css"}
FIELD_KEYS = {"name", "ord", "sticky", "rtl", "font", "size"}
# Mnemosyne needs the browser's formats too.
TEMPLATE_KEYS = {"name", "ord", "qfmt", "afmt", "bqfmt", "bafmt"}
DECK_KEYS = {"id", "mod", "name", "usn", "lrnToday", "revToday", "newToday", "timeToday",
             "collapsed", "dyn", "conf"}
DECK_OPTION_KEYS = {"id", "mod", "name", "usn", "maxTaken", "autoplay", "timer", "new", "rev",
                    "lapse"}
ID_LOW, ID_HIGH = 1600000000000, 1700000000000


def field_html(text):
    """A text as a card's field holds it: HTML, a line break <br>, a tab a
    space, no unit separator."""
    t = html.escape(whatwg(text), quote=True).replace("&#x27;", "'")
    t = t.replace("\r\n", "<br>").replace("\r", "<br>").replace("\n", "<br>")
    return t.replace("\t", " ").replace("\x1f", "")


def strip_html(field):
    """Anki's sort field: the tags taken out, the entities read, a no-break
    space a space."""
    return html.unescape(re.sub(r"(?s)<!--.*?-->|<.*?>", "", field)).replace("\xa0", " ")


def asks(html_field):
    """Whether a card with this field as its question is made: Anki's own
    test of an empty field."""
    return not EMPTY_FIELD.match(html_field)


def want_notes(records):
    notes = [[field_html(t) for t in (word, reading, meaning, tag)] + [anki_tag(whatwg(tag))]
             for tag, word, reading, meaning in records if any((tag, word, reading, meaning))]
    return [n for n in notes if asks(n[0]) or asks(n[2])]


def read_package(path, checks):
    with zipfile.ZipFile(path) as z:
        names = sorted(z.namelist())
        checks.expect(names == ["collection.anki2", "media"], "package: entries %s" % names)
        checks.expect(z.read("media") == b"{}", "package: media %r" % z.read("media"))
        db = tempfile.NamedTemporaryFile(suffix=".anki2", delete=False)
        db.write(z.read("collection.anki2"))
        db.close()
    return db.name


def check_anki_rules(db_path, records, deck, checks):
    """The package as Anki's import code takes it."""
    con = sqlite3.connect(db_path)
    for table, columns in TABLES.items():
        got = " ".join(r[1] for r in con.execute("pragma table_info(%s)" % table))
        checks.expect(got == columns, "%s: columns %s" % (table, got))
    got = {r[0] for r in con.execute("select name from sqlite_master where type = 'index'")}
    checks.expect(got == INDEXES, "indexes: %s" % sorted(got))
    cols = con.execute("select * from col").fetchall()
    checks.expect(len(cols) == 1, "col: %d rows" % len(cols))
    (cid, crt, mod, scm, ver, dty, usn, ls, conf, models, decks, dconf, tags) = cols[0]
    checks.expect(ver == 11, "col.ver %s" % ver)
    for what, text in (("conf", conf), ("models", models), ("decks", decks), ("dconf", dconf),
                       ("tags", tags)):
        try:
            json.loads(text)
        except ValueError as e:
            checks.expect(False, "col.%s is no JSON: %s" % (what, e))
            return None
    models, decks, dconf = json.loads(models), json.loads(decks), json.loads(dconf)
    checks.expect(len(models) == 1, "models: %d" % len(models))
    mid, model = next(iter(models.items()))
    checks.expect(model["name"] == "vocout word" and str(model["id"]) == mid,
                  "the note type: %s %s" % (mid, model["name"]))
    checks.expect(NOTE_TYPE_KEYS <= set(model), "note type keys %s" % sorted(model))
    checks.expect([f["name"] for f in model["flds"]] == ["Word", "Reading", "Meaning", "Tag"],
                  "fields %s" % model["flds"])
    checks.expect(all(FIELD_KEYS <= set(f) for f in model["flds"]), "field keys")
    checks.expect([t["name"] for t in model["tmpls"]] == ["Recognition", "Production"],
                  "card types %s" % [t["name"] for t in model["tmpls"]])
    checks.expect(all(TEMPLATE_KEYS <= set(t) for t in model["tmpls"]), "card type keys")
    ours = [d for k, d in decks.items() if k != "1"]
    checks.expect(len(ours) == 1 and ours[0]["name"] == deck,
                  "decks %s, not one named %r" % ([d["name"] for d in decks.values()], deck))
    checks.expect(all(DECK_KEYS <= set(d) for d in decks.values()), "deck keys")
    checks.expect(all(str(d["id"]) == k for k, d in decks.items()), "deck ids")
    did = ours[0]["id"] if ours else None
    checks.expect(did != 1, "the words in deck 1, which Anki leaves out")
    checks.expect("1" in dconf and DECK_OPTION_KEYS <= set(dconf["1"]), "deck options")

    notes = con.execute("select id, guid, mid, mod, tags, flds, sfld, csum from notes "
                        "order by (select min(due) from cards where nid = notes.id), id").fetchall()
    want = want_notes(records)
    checks.expect(len(notes) == len(want), "notes: %d for %d records" % (len(notes), len(want)))
    guids = set()
    for (nid, guid, nmid, nmod, ntags, flds, sfld, csum) in notes:
        checks.expect(ID_LOW <= nid < ID_HIGH, "note id %d" % nid)
        checks.expect(str(nmid) == mid, "note type of a note: %s" % nmid)
        guids.add(guid)
        fields = flds.split("\x1f")
        checks.expect(len(fields) == 4, "%d fields in %r" % (len(fields), flds))
        want_sort = strip_html(fields[0])
        # A sort field that reads as a number is one in its column, as in
        # Anki's own (the column is an integer's, so that numbers sort).
        as_stored = con.execute("select cast(? as integer) = ? and typeof(?) = 'integer'",
                                (want_sort, sfld, sfld)).fetchone()[0]
        checks.expect(sfld == want_sort or as_stored == 1,
                      "sort field %r for %r" % (sfld, fields[0]))
        want_sum = int(hashlib.sha1(want_sort.encode()).hexdigest()[:8], 16)
        checks.expect(csum == want_sum, "checksum %s for %r" % (csum, want_sort))
        checks.expect(ntags == "" or (ntags.startswith(" ") and ntags.endswith(" ")),
                      "tags %r" % ntags)
    checks.expect(len(guids) == len(notes), "guids not unique")
    cards = con.execute("select id, nid, did, ord, type, queue from cards").fetchall()
    checks.expect(len({c[0] for c in cards}) == len(cards), "card ids not unique")
    checks.expect(all(ID_LOW <= c[0] < ID_HIGH for c in cards), "card ids out of range")
    checks.expect(all(c[2] == did and c[4] == 0 and c[5] == 0 for c in cards),
                  "cards not new, or not in the deck")
    by_note = {}
    for c in cards:
        by_note.setdefault(c[1], set()).add(c[3])
    exact = 0
    for (nid, guid, _, _, ntags, flds, _, _), w in zip(notes, want):
        got = flds.split("\x1f") + [ntags.strip()]
        ords = {0} if asks(w[0]) else set()
        ords |= {1} if asks(w[2]) else set()
        if got == w and by_note.get(nid, set()) == ords:
            exact += 1
    checks.expect(exact == len(want), "package: %d of %d notes exact" % (exact, len(want)))
    con.close()
    return exact


# Imports each package named, in turn; "study" answers every card ("4")
# at that point. How each card stands at the end: its note, card type,
# fields, tags, grade and repetitions.
MNEMOSYNE = r'''
import json, os, sys
os.environ["QT_QPA_PLATFORM"] = "offscreen"
from mnemosyne.script import Mnemosyne
m = Mnemosyne(sys.argv[1])
m.main_widget().show_information = lambda *a, **k: None  # its first-run notice
fmt = [f for f in m.component_manager.all("file_format") if type(f).__name__ == "Anki2"][0]
db = m.database()
for step in sys.argv[2:]:
    if step == "study":
        for (c,) in db.con.execute("select _id from cards"):
            card = db.card(c, is_id_internal=True)
            m.scheduler().grade_answer(card, 4)
            db.update_card(card)
    else:
        fmt.do_import(step, "")
    db.save()
out = []
for (c,) in db.con.execute("select _id from cards"):
    card = db.card(c, is_id_internal=True)
    out.append([card.fact.id, card.fact_view.name, card.fact.data,
                sorted(t.name for t in card.tags), card.grade, card.acq_reps])
m.finalise()
print(json.dumps(out))
'''


def check_mnemosyne_changes(top, first, changes, changed_words, checks):
    """Mnemosyne, given the full package, studied, then the changes package:
    the cards of notes that did not change keep what was learned."""
    cards = mnemosyne_import(os.path.join(top, "mnemosyne-study"), [first, "study", changes],
                             checks)
    if cards is None:
        return
    reset = [(c[2].get("0", ""), c[1], c[4], c[5]) for c in cards
             if c[2].get("0", "") not in changed_words and c[4] != 4]
    checks.expect(not reset, "Mnemosyne: %d of %d studied cards reset by the changes package: %s"
                  % (len(reset), len(cards), reset[:3]))
    print("%-28s %d of %d cards kept what was learned" % (
        "Mnemosyne, changes package", len(cards) - len(reset), len(cards)))


def mnemosyne_import(data_dir, packages, checks):
    try:
        res = subprocess.run(["/usr/bin/python3", "-c", MNEMOSYNE, data_dir] + packages,
                             capture_output=True, text=True, timeout=600)
    except OSError:
        checks.missing("Mnemosyne (Debian's mnemosyne)")
        return None
    if res.returncode != 0 and "No module named 'mnemosyne'" in res.stderr:
        checks.missing("Mnemosyne (Debian's mnemosyne)")
        return None
    checks.expect(res.returncode == 0, "Mnemosyne's import failed: %s" % res.stderr[-2000:])
    if res.returncode != 0:
        return None
    return json.loads(res.stdout.strip().splitlines()[-1])


def check_mnemosyne(cards, records, deck, checks, what):
    """Every record's note as Mnemosyne holds it, with its cards."""
    facts = {}
    for fact_id, view, data, tags, _, _ in cards:
        f = facts.setdefault(fact_id, {"data": data, "views": set(), "tags": set(tags)})
        f["views"].add(view)
        checks.expect(set(tags) == f["tags"], "%s: cards of one note with other tags" % what)
    got = sorted([f["data"].get(str(i), "") for i in range(4)] + [f["tags"], f["views"]]
                 for f in facts.values())
    want = []
    for w in want_notes(records):
        views = ({"Recognition"} if asks(w[0]) else set()) | (
            {"Production"} if asks(w[2]) else set())
        # Mnemosyne's tags have no commas: its database writes them " - ".
        tags = {deck} | ({w[4].replace(",", " - ")} if w[4] else set())
        want.append(w[:4] + [tags, views])
    want.sort()
    exact = sum(1 for g in got if g in want)
    checks.expect(got == want, "%s: %d of %d notes exact, the first that differs: %s" % (
        what, exact, len(want), next(((g, w) for g, w in zip(got, want) if g != w), None)))
    return exact, len(want)


def model_ids(records, kept_notes=None, kept_cards=None):
    """The guid, note id, card ids by card type and due of each note the
    records make, as the model says; `kept_*` are an earlier package's
    ids by guid ({guid: id}, {(guid, ord): id})."""
    kept_notes, kept_cards = kept_notes or {}, kept_cards or {}
    made = []
    for r, ident in zip(records, identities(records)):
        if ident is None:
            continue
        word, meaning = field_html(r[1]), field_html(r[3])
        if not asks(word) and not asks(meaning):
            continue
        made.append((ident, [o for o, f in ((0, word), (1, meaning)) if asks(f)]))
    nids = placed([(ident[1], pos) for pos, (ident, _) in enumerate(made)
                   if ident[0] not in kept_notes], kept_notes.values())
    cids = placed([(ident[2][o], (pos, o)) for pos, (ident, ords) in enumerate(made)
                   for o in ords if (ident[0], o) not in kept_cards], kept_cards.values())
    out = {}
    for pos, (ident, ords) in enumerate(made):
        guid = ident[0]
        out[guid] = (kept_notes.get(guid, nids.get(pos)),
                     {o: kept_cards.get((guid, o), cids.get((pos, o))) for o in ords}, pos + 1)
    return out


def package_ids(con):
    """The same, as a package holds them."""
    out = {}
    for guid, nid in con.execute("select guid, id from notes"):
        cards = {o: (cid, due) for cid, o, due in
                 con.execute("select id, ord, due from cards where nid = ?", (nid,))}
        due = {d for _, d in cards.values()}
        out[guid] = (nid, {o: c for o, (c, _) in cards.items()}, due.pop() if len(due) == 1 else due)
    return out


def check_ids(package, records, checks, what, kept_notes=None, kept_cards=None):
    want = model_ids(records, kept_notes, kept_cards)
    got = package_ids(open_package(package))
    differ = [(g, got.get(g), want[g]) for g in want if got.get(g) != want[g]]
    checks.expect(not differ and len(got) == len(want),
                  "%s: %d of %d notes with the model's ids, the first that differs: %s" % (
                      what, len(want) - len(differ), len(want), differ[:1]))
    return len(want) - len(differ), len(want)


def sheet_run(sheet, d, extra):
    return subprocess.run([sheet, "-f", "apkg"] + extra, cwd=d, capture_output=True, text=True)


def write_list(d, records):
    with open(os.path.join(d, "glossa.dat"), "wb") as f:
        f.write(b"".join(record(*r) for r in records))


def times(con):
    notes = {g: m for g, m in con.execute("select guid, mod from notes")}
    model = con.execute("select models from col").fetchone()[0]
    deck_mods = {k: v["mod"] for k, v in json.loads(con.execute(
        "select decks from col").fetchone()[0]).items()}
    return notes, next(iter(json.loads(model).values()))["mod"], deck_mods


def check_updates(sheet, top, checks):
    """A list converted, then changed (a meaning, a record added, one taken
    out, a meaning given to a word that had none, which makes a new card for
    a kept note) and converted again beside the first package: ids kept,
    only the changed notes' times moved on, the changes package holding the
    new and the changed notes; then what is refused or said of other earlier
    files."""
    (note_a, note_b), (card_a, card_b) = collisions()
    d = os.path.join(top, "updates")
    os.mkdir(d)
    gains = (b"g", b"gains a meaning", b"", b"")
    first = LIST + [note_a, note_b, card_a, card_b, gains]
    write_list(d, first)
    res = sheet_run(sheet, d, [])
    checks.expect(res.returncode == 0 and res.stderr.find("earlier") < 0,
                  "first conversion: %s" % res.stderr)
    package = os.path.join(d, "vocout-cards.apkg")
    n, of = check_ids(package, first, checks, "ids, with two that meet")
    print("%-28s %d of %d notes" % ("ids as the model's", n, of))
    before = open_package(package)
    old_notes, old_model, old_decks = times(before)
    kept_notes = {g: i for g, i in before.execute("select guid, id from notes")}
    kept_cards = {(g, o): c for g, o, c in before.execute(
        "select n.guid, c.ord, c.id from cards c join notes n on n.id = c.nid")}
    shutil.copy(package, os.path.join(top, "first.apkg"))

    # The earlier of the two that met taken out: the later keeps its id.
    later = list(first)
    later[0] = later[0][:3] + (b"a meaning changed",)
    later.remove(note_a)
    later.append((b"new", b"\x90\x56", b"\x82\xb5\x82\xf1", b"new"))
    later[later.index(gains)] = gains[:3] + (b"a meaning now",)
    write_list(d, later)
    time.sleep(1.1)
    res = sheet_run(sheet, d, ["--changes"])
    unchanged = len(want_notes(first)) - 3
    said = ("vocout-sheet: vocout-cards.apkg: 1 new, 2 changed, %d unchanged; 1 note of the "
            "earlier package is no longer in the list, and the flashcard programs keep it\n"
            % unchanged)
    checks.expect(res.returncode == 0 and said in res.stderr,
                  "second conversion said %r, not %r" % (res.stderr, said))
    n, of = check_ids(package, later, checks, "ids kept from the earlier package",
                      kept_notes, kept_cards)
    print("%-28s %d of %d notes" % ("ids kept, one taken out", n, of))
    after = open_package(package)
    new_notes, new_model, new_decks = times(after)
    changed_guid = identities(first)[0][0]
    gains_guid = identities(first)[-1][0]
    added_guid = identities(later)[-1][0]
    moved = sorted(g for g in new_notes if g in old_notes and new_notes[g] != old_notes[g])
    checks.expect(moved == sorted([changed_guid, gains_guid]) and
                  new_notes[changed_guid] > old_notes[changed_guid],
                  "notes whose time moved: %s, not the changed ones'" % moved)
    checks.expect(new_model == old_model and new_decks == old_decks,
                  "the note type's or decks' time moved: %s %s" % (
                      (old_model, new_model), (old_decks, new_decks)))
    changes = open_package(os.path.join(d, "vocout-cards-changes.apkg"))
    got = sorted(g for (g,) in changes.execute("select guid from notes"))
    checks.expect(got == sorted([changed_guid, gains_guid, added_guid]),
                  "the changes package's notes: %s" % got)
    ids = {r for r in changes.execute("select id, guid, mod, flds from notes")}
    checks.expect(ids <= {r for r in after.execute("select id, guid, mod, flds from notes")},
                  "the changes package's notes are not the full package's")
    cards = changes.execute("select count(*) from cards where nid not in "
                            "(select id from notes)").fetchone()[0]
    checks.expect(cards == 0 and changes.execute("select count(*) from cards").fetchone()[0] == 6,
                  "the changes package's cards")
    conf = json.loads(changes.execute("select conf from col").fetchone()[0])
    checks.expect(conf.get("vocoutChanges") is True, "the changes package is not marked")
    print("%-28s %s" % ("changes package", "3 notes, 6 cards, marked"))

    # The same list once more: nothing changed.
    res = sheet_run(sheet, d, [])
    checks.expect("0 new, 0 changed, %d unchanged\n" % (unchanged + 3) in res.stderr,
                  "third conversion: %s" % res.stderr)
    checks.expect(times(open_package(package))[0] == new_notes, "an unchanged list moved times")

    # What is refused, and what is only said.
    cases = [
        (["--since", "vocout-cards-changes.apkg"], 2, "a changes package holds only"),
        (["--since", "missing.apkg"], 1, "missing.apkg: No such file or directory"),
        (["--since", "glossa.dat"], 1, "glossa.dat: no package of vocout-sheet's"),
        (["-f", "csv", "--changes"], 2, "--changes is for the apkg form"),
    ]
    for extra, status, words in cases:
        res = subprocess.run([sheet] + (extra if extra[0] == "-f" else ["-f", "apkg"] + extra),
                             cwd=d, capture_output=True, text=True)
        checks.expect(res.returncode == status and words in res.stderr,
                      "%s: %d, %r" % (" ".join(extra), res.returncode, res.stderr))
    for name, body, words in (("zip.apkg", b"PK\x03\x04 cut short", "not read as the earlier"),
                              ("changes.apkg", None, "is a changes package, not read")):
        path = os.path.join(d, name)
        if body is None:
            shutil.copy(os.path.join(d, "vocout-cards-changes.apkg"), path)
        else:
            with open(path, "wb") as f:
                f.write(body)
        res = sheet_run(sheet, d, ["-o", name])
        checks.expect(res.returncode == 0 and words in res.stderr,
                      "-o %s: %d, %r" % (name, res.returncode, res.stderr))
        check_ids(path, later, checks, "-o %s, made as new" % name)
    res = sheet_run(sheet, d, ["-o", "fresh.apkg", "--changes"])
    checks.expect(res.returncode == 0 and "no earlier package to go by: fresh-changes.apkg holds "
                  "every note" in res.stderr, "--changes with no earlier package: %r" % res.stderr)
    print("%-28s %d cases" % ("earlier files refused", len(cases) + 3))
    return d, later


def convert(sheet, d, extra, checks):
    res = subprocess.run([sheet, "-f", "apkg"] + extra, cwd=d, capture_output=True, text=True)
    checks.expect(res.returncode == 0, "vocout-sheet -f apkg: %s" % res.stderr)
    return os.path.join(d, "vocout-cards.apkg")


def main():
    sheet = os.path.abspath(sys.argv[1])
    args = sys.argv[2:]
    checks = Checks("--all" in args)
    given = args[args.index("--package") + 1] if "--package" in args else None
    with tempfile.TemporaryDirectory() as top:
        # Every list is called glossa.dat: the deck is named after its folder.
        deck = "Lesson 3: words"
        d = os.path.join(top, deck)
        os.mkdir(d)
        write_list(d, LIST)
        if given:
            deck = args[args.index("--deck") + 1]
            package = given
        else:
            package = convert(sheet, d, [], checks)
        db = read_package(package, checks)
        exact = check_anki_rules(db, LIST, deck, checks)
        os.unlink(db)
        print("%-28s %s of %d notes exact" % ("Anki's rules", exact, len(want_notes(LIST))))

        data = os.path.join(top, "mnemosyne")
        first = mnemosyne_import(data, [package], checks)
        if first is not None:
            n, of = check_mnemosyne(first, LIST, deck, checks, "Mnemosyne")
            print("%-28s %d of %d notes exact" % ("Mnemosyne (Anki2 import)", n, of))
        if first is not None and not given:
            # The same list again, and then a changed one: the notes are
            # updated, no card is added but for the new record.
            again = os.path.join(top, "again.apkg")
            os.replace(convert(sheet, d, [], checks), again)
            changed = list(LIST)
            changed[0] = changed[0][:3] + (b"a meaning changed",)
            changed.append((b"new", b"\x90\x56", b"\x82\xb5\x82\xf1", b"new"))
            write_list(d, changed)
            later = convert(sheet, d, [], checks)
            cards = mnemosyne_import(data, [again, later], checks)
            if cards is not None:
                n, of = check_mnemosyne(cards, changed, deck, checks, "Mnemosyne, imported again")
                print("%-28s %d of %d notes exact, %d cards for %d" % (
                    "Mnemosyne, updated", n, of, len(cards), len(first) + 2))
                checks.expect(len(cards) == len(first) + 2,
                              "a second import added cards: %d, %d before" % (
                                  len(cards), len(first)))
        if not given:
            u, later = check_updates(sheet, top, checks)
            if first is not None:
                check_mnemosyne_changes(top, os.path.join(top, "first.apkg"),
                                        os.path.join(u, "vocout-cards-changes.apkg"),
                                        {field_html(later[0][1]), "\u65b0", "gains a meaning"},
                                        checks)
    if checks.failures:
        print("%d of the checks failed" % len(checks.failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
