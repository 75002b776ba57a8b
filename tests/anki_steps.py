"""Run inside a Debian 11 root with Anki 2.1.15 (Debian 11's anki): does
what a learner does to a collection through Anki's own code, step by step,
and prints how the collection stands after each, as JSON lines.

usage: anki_steps.py COLLECTION STEP...
  import:PATH          import a package as a double-click does
  user-note:FRONT:BACK a Basic note of the user's own
  answer:N:DECK        answer N cards of the deck DECK ("Good")
  edit:WORD:MEANING    the user edits the meaning of the note of WORD
  tag:WORD:TAG         the user tags the note of WORD
  style:CSS            the user adds CSS to the words' note type
  state                how the collection stands
"""
import json
import sys

sys.path.insert(0, "/usr/share/anki")
from anki import Collection  # noqa: E402
from anki.importing.apkg import AnkiPackageImporter  # noqa: E402

NOTE_TYPE = "vocout word"


def note_of(col, word):
    m = col.models.byName(NOTE_TYPE)
    for nid in col.findNotes("mid:%d" % m["id"]):
        n = col.getNote(nid)
        if n["Word"] == word:
            return n
    raise SystemExit("no note of %r" % word)


def state(col):
    notes = []
    for (nid,) in col.db.execute("select id from notes order by id"):
        n = col.getNote(nid)
        notes.append({"id": nid, "guid": n.guid, "type": n.model()["name"], "fields": n.fields,
                      "tags": n.tags, "mod": n.mod})
    cards = [dict(zip(("id", "nid", "did", "ord", "type", "queue", "due", "reps", "ivl"), r))
             for r in col.db.execute("select id, nid, did, ord, type, queue, due, reps, ivl "
                                     "from cards order by id")]
    m = col.models.byName(NOTE_TYPE)
    decks = {str(d["id"]): d["name"] for d in col.decks.all()}
    problems, ok = col.fixIntegrity()
    return {"notes": notes, "cards": cards, "decks": decks,
            "css": m["css"] if m else None, "mod": m["mod"] if m else None,
            "revlog": col.db.scalar("select count() from revlog"),
            "empty_cards": len(col.emptyCids()), "integrity": [problems, ok]}


def main():
    col = Collection(sys.argv[1])
    for step in sys.argv[2:]:
        what, _, arg = step.partition(":")
        out = {"step": what}
        if what == "import":
            imp = AnkiPackageImporter(col, arg)
            imp.run()
            out.update(added=imp.added, updated=imp.updated, log=imp.log)
        elif what == "user-note":
            front, back = arg.split(":", 1)
            m = col.models.byName("Basic")
            col.models.setCurrent(m)
            n = col.newNote()
            n["Front"], n["Back"] = front, back
            col.addNote(n)
        elif what == "answer":
            count, deck = arg.split(":", 1)
            col.decks.select(col.decks.id(deck))
            col.sched.reset()
            done = 0
            for _ in range(int(count)):
                c = col.sched.getCard()
                if c is None:
                    break
                col.sched.answerCard(c, 3)
                done += 1
            out["answered"] = done
        elif what == "edit":
            word, meaning = arg.split(":", 1)
            n = note_of(col, word)
            n["Meaning"] = meaning
            n.flush()
        elif what == "tag":
            word, tag = arg.split(":", 1)
            n = note_of(col, word)
            n.addTag(tag)
            n.flush()
        elif what == "style":
            m = col.models.byName(NOTE_TYPE)
            m["css"] += arg
            col.models.save(m)
        elif what == "state":
            out.update(state(col))
        col.save()
        print(json.dumps(out, ensure_ascii=False))
    col.close()


if __name__ == "__main__":
    main()
