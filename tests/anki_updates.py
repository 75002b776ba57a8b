"""The flashcard package as a learner uses it with Anki 2.1.15 itself, driven
through Anki's own code (tests/anki_steps.py) in the Debian 11 root that
tools/bullseye.sh makes ($VOCOUT_ANKI_ROOT, this tree at /work in it):

  1. a collection with a note of the user's own, then the package: every
     note exact (fields, tags, deck, note type), cards new and due in list
     order, the user's note untouched, no problem found by Check Database;
  2. the same package again: nothing added, nothing updated;
  3. the learner answers cards, edits a note, tags another and changes the
     style; the list changes (a meaning, a record added, one taken out) and
     is converted beside the earlier package: exactly one note updated and
     one added, the learner's edit, tag, style and reviews kept;
  4. the note type changed in the package (its earlier package's style
     made older): Anki takes the package's style once, as the docs say.

usage: anki_updates.py VOCOUT-SHEET
"""
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from clients import Checks, record, sj  # noqa: E402
from flashcards import field_html, want_notes  # noqa: E402

ROOT = os.environ.get("VOCOUT_ANKI_ROOT", "")
TREE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DECK = "Lesson 7"
LIST = [
    (b"L07", sj("猫"), sj("ねこ"), b"cat"),
    (b"L07", sj("犬"), sj("いぬ"), b"dog"),
    (b"L07", sj("鳥"), sj("とり"), b"bird"),
    (b"L07", sj("魚"), sj("さかな"), b"fish"),
    (sj("⑧"), sj("馬"), sj("うま"), b"horse"),
    (b"L07", sj("牛"), sj("うし"), b""),
    (b"L07", b"", sj("よみ"), b"a meaning alone"),
    (b"sp", sj("\u3000"), b"", b""),
    (b"br", b"\r\n", b"", b""),
]


def steps(collection, *todo):
    """Runs the steps in the root; the JSON line of each."""
    inside = lambda p: "/work" + p[len(TREE):]  # noqa: E731
    args = [inside(collection)] + [s.replace(TREE, "/work") for s in todo]
    res = subprocess.run(["chroot", ROOT, "env", "-i", "PATH=/usr/bin:/bin", "HOME=/root",
                          "LANG=C.UTF-8", "python3", "/work/tests/anki_steps.py"] + args,
                         capture_output=True, text=True, timeout=600)
    if res.returncode != 0:
        raise SystemExit("Anki's steps failed: %s" % res.stderr[-3000:])
    return [json.loads(line) for line in res.stdout.splitlines() if line.startswith("{")]


def convert(sheet, d, records, deck=DECK):
    with open(os.path.join(d, "glossa.dat"), "wb") as f:
        f.write(b"".join(record(*r) for r in records))
    res = subprocess.run([sheet, "-f", "apkg", "--deck", deck], cwd=d, capture_output=True,
                         text=True)
    if res.returncode != 0:
        raise SystemExit("vocout-sheet: %s" % res.stderr)
    return os.path.join(d, "vocout-cards.apkg"), res.stderr


def ours(state):
    return [n for n in state["notes"] if n["type"] == "vocout word"]


def main():
    sheet = os.path.abspath(sys.argv[1])
    checks = Checks(True)
    if not ROOT or not os.path.exists(os.path.join(ROOT, "usr/share/anki/anki")):
        sys.exit("set VOCOUT_ANKI_ROOT to a root with Anki 2.1.15 (tools/bullseye.sh anki)")
    os.makedirs(os.path.join(TREE, "build"), exist_ok=True)
    with tempfile.TemporaryDirectory(dir=os.path.join(TREE, "build")) as top:
        d = os.path.join(top, "list")
        os.mkdir(d)
        col = os.path.join(top, "user", "collection.anki2")
        os.mkdir(os.path.dirname(col))
        os.mkdir(os.path.join(top, "user5"))
        package, _ = convert(sheet, d, LIST)
        first = os.path.join(top, "first.apkg")
        shutil.copy(package, first)

        # 1. The first import.
        s = steps(col, "user-note:%s:my own cat" % "猫", "import:" + first, "state")
        st = s[-1]
        want = want_notes(LIST)
        got = sorted([n["fields"] + [" ".join(n["tags"])] for n in ours(st)])
        checks.expect(got == sorted(w[:4] + [w[4]] for w in want),
                      "first import: %s, not %s" % (got, want))
        mine = [n for n in st["notes"] if n["type"] == "Basic"]
        checks.expect(len(mine) == 1 and mine[0]["fields"] == ["猫", "my own cat"],
                      "the user's own note: %s" % mine)
        cards = [c for c in st["cards"] if c["nid"] in {n["id"] for n in ours(st)}]
        checks.expect(all(c["type"] == 0 and c["queue"] == 0 for c in cards),
                      "cards not new: %s" % cards)
        decks = {c["did"] for c in cards}
        checks.expect([st["decks"].get(str(x)) for x in decks] == [DECK], "decks %s" % decks)
        by_word = {n["id"]: n["fields"][0] for n in ours(st)}
        order = [by_word[c["nid"]] for c in sorted(cards, key=lambda c: (c["due"], c["ord"]))]
        list_order = [field_html(r[1]) for r in LIST if field_html(r[1]) in order]
        checks.expect(sorted(set(order), key=order.index) == list(dict.fromkeys(list_order)),
                      "cards not due in list order: %s" % order)
        # 2.1.15 takes a word of only U+3000 for empty (Python's strip()),
        # the current Anki does not: that card is the one Empty Cards lists.
        checks.expect(st["integrity"][1] and st["empty_cards"] == 1,
                      "first import: Check Database %s, %d empty cards" % (
                          st["integrity"], st["empty_cards"]))
        print("%-34s %d notes exact, %d cards, Check Database: %s, %d empty card" % (
            "Anki 2.1.15, first import", len(got), len(cards), st["integrity"][0] or "ok",
            st["empty_cards"]))

        # 2. The same package again.
        s = steps(col, "import:" + first, "state")
        checks.expect(s[0]["added"] == 0 and s[0]["updated"] == 0,
                      "the same package again: %s" % s[0]["log"])
        print("%-34s added %d, updated %d" % ("the same package again", s[0]["added"],
                                               s[0]["updated"]))

        # 3. Learning, then a changed list beside the earlier package.
        s = steps(col, "answer:5:" + DECK, "edit:%s:a cat, edited in Anki" % "犬",
                  "tag:%s:marked" % "鳥", "style:.card { color: navy; }", "state")
        learned = s[-1]
        changed = list(LIST)
        changed[0] = changed[0][:3] + (b"cat, changed in the list",)
        del changed[3]  # fish
        changed.append((b"L07", sj("羊"), sj("ひつじ"), b"sheep"))
        later, said = convert(sheet, d, changed)
        s = steps(col, "import:" + later, "state")
        imp, st = s[0], s[-1]
        checks.expect(imp["added"] == 1 and imp["updated"] == 1,
                      "the changed list: %s (vocout-sheet said %r)" % (imp["log"], said))
        notes = {n["fields"][0]: n for n in ours(st)}
        checks.expect(notes["猫"]["fields"][2] == "cat, changed in the list", "the list's change")
        checks.expect(notes["犬"]["fields"][2] == "a cat, edited in Anki", "the user's edit lost")
        checks.expect("marked" in notes["鳥"]["tags"], "the user's tag lost")
        checks.expect("魚" in notes, "the removed record's note is kept")
        checks.expect(st["css"] == learned["css"], "the user's style lost")
        before = {c["id"]: c for c in learned["cards"]}
        lost = [c for c in st["cards"] if c["id"] in before and c["reps"] != before[c["id"]]["reps"]]
        checks.expect(not lost and st["revlog"] == learned["revlog"],
                      "reviews lost: %s, revlog %s" % (lost, (learned["revlog"], st["revlog"])))
        checks.expect(st["integrity"][1], "Check Database: %s" % st["integrity"])
        print("%-34s added %d, updated %d; edit, tag, style and %d reviews kept" % (
            "Anki 2.1.15, the changed list", imp["added"], imp["updated"], st["revlog"]))

        # 4. A package whose note type is not the earlier one's: its style
        # comes in once, over the learner's.
        con_path = os.path.join(top, "old.anki2")
        with zipfile.ZipFile(package) as z:
            with open(con_path, "wb") as f:
                f.write(z.read("collection.anki2"))
        con = sqlite3.connect(con_path)
        con.execute("update col set models = json_set(models, '$.\"1600000000001\".css', "
                    "'.card { }')")
        con.commit()
        con.close()
        with zipfile.ZipFile(package, "w") as z:
            z.write(con_path, "collection.anki2")
            z.writestr("media", "{}")
        # A second on from the learner's change of style, as any later
        # conversion is.
        time.sleep(1.1)
        newer, said = convert(sheet, d, changed)
        checks.expect("the note type is not the earlier package's" in said,
                      "a changed note type not said: %r" % said)
        s = steps(col, "import:" + newer, "state")
        st = s[-1]
        checks.expect(s[0]["added"] == 0 and s[0]["updated"] == 0,
                      "a changed note type only: %s" % s[0]["log"])
        checks.expect(st["css"] != learned["css"] and "navy" not in st["css"],
                      "a changed note type: the style stayed %r" % st["css"][-60:])
        print("%-34s Anki took the package's style (the learner's change is gone)" % (
            "a changed note type"))

        # 5. --deck default: the user's own Default deck, and no other.
        d5 = os.path.join(top, "default")
        os.mkdir(d5)
        package, _ = convert(sheet, d5, LIST, " default ")
        s = steps(os.path.join(top, "user5", "collection.anki2"), "import:" + package, "state")
        st = s[-1]
        checks.expect({c["did"] for c in st["cards"]} == {1} and
                      sorted(st["decks"].values()) == ["Default"],
                      "--deck default: decks %s, cards in %s" % (
                          st["decks"], {c["did"] for c in st["cards"]}))
        print("%-34s the cards in deck 1, decks %s" % ("--deck default",
                                                        sorted(st["decks"].values())))
    if checks.failures:
        print("%d of the checks failed" % len(checks.failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
