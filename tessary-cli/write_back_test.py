#!/usr/bin/env python3
"""Tests of the researcher's own records through the built `tessary` tool: notes, corrections
(edit) and tags, how every read shows them, their removal, and their round trip through
export and ingest.

Run by CTest: write_back_test.py --tessary PATH.
"""

import json
import os
import unittest

from sources_test import CORPUS, Store, store_files
from tool_testing import jsonl, main, run


def idea_key(s, statement):
    return next(i["id"] for i in s.listing("ideas") if i["statement"] == statement)


class Notes(unittest.TestCase):
    def test_a_note_is_the_users_own_grounded_at_its_target_and_found_by_search(self):
        s = Store(self)
        s.ingest(CORPUS)
        key = idea_key(s, "Landauer erasure dissipates heat")
        before = s.stats()
        out = s.ok("note", s.dir, key, "Compare with the Szilard engine")
        self.assertRegex(out, r"^noted n:[0-9a-f]{16} on idea " + key + "\n$")
        note = out.split()[1]
        self.assertEqual(s.ok("note", s.dir, key, "Compare with the Szilard engine"),
                         f"already noted {note} on idea {key}\n")
        s.ok("note", s.dir, "paper", "The whole paper is worth rereading")
        self.assertEqual(s.stats(), before)  # a note is not an idea

        hits = [h for h in s.search("Szilard") if h.get("own")]
        self.assertEqual([(h["id"], h["media_id"], h["t_start"]) for h in hits],
                         [(note, "talk", 12.0)])
        self.assertEqual(hits[0]["citation"], "https://example.org/talk?t=12s")
        code, out, _ = run("search", s.dir, "Szilard engine")
        self.assertIn("your note", out)

        shown = s.show(key)
        self.assertEqual([(n["id"], n["text"], n["own"]) for n in shown["notes"]],
                         [(note, "Compare with the Szilard engine", True)])
        self.assertEqual(s.show(note)["item"], "note")
        self.assertEqual(s.show(note)["target"], key)
        self.assertEqual([n["id"] for n in s.show("paper")["notes"]],
                         [s.listing("notes")[1]["id"]])
        code, out, _ = run("list", s.dir, "notes")
        self.assertEqual(out.splitlines()[0], f"{note}\t{key}\t12.0\tCompare with the Szilard engine")

    def test_a_note_on_a_work_by_its_cite_key(self):
        s = Store(self)
        s.ingest(CORPUS)
        s.ok("import-bib", s.dir, s.file("refs.bib", "@article{Nyx26, title={Heat}, year=2026}\n"))
        out = json.loads(s.ok("note", s.dir, "Nyx26", "Cites the 2012 result", "--json"))
        self.assertEqual((out["target_item"], out["added"]), ("work", True))
        self.assertEqual([n["text"] for n in s.show("Nyx26")["notes"]], ["Cites the 2012 result"])

    def test_bad_input_is_refused_and_writes_nothing(self):
        s = Store(self)
        s.ingest(CORPUS)
        key = idea_key(s, "Landauer erasure dissipates heat")
        files = store_files(s.dir)
        cases = [
            (["note", s.dir, key, "  "], "a note cannot be blank"),
            (["note", s.dir, "nosuchkey", "text"], 'no idea, media item or work has the key "nosuchkey"'),
            (["tag", s.dir, key, "ok", " "], "a tag name cannot be blank"),
            (["tag", s.dir, key, "a\nb"], "control character"),
            (["tag", s.dir, "nosuchkey", "x"], '"nosuchkey"'),
            (["untag", s.dir, key, "never"], "not a tag of idea " + key),
            (["edit", s.dir, key], "nothing to correct"),
            (["edit", s.dir, "nosuchkey", "--statement", "x"], 'no idea has the key "nosuchkey"'),
            (["edit", s.dir, "paper", "--statement", "x"], 'no idea has the key "paper"'),
            (["edit", s.dir, key, "--statement", " "], "cannot be blank"),
            (["note", os.path.join(s.root, "missing"), key, "x"], "open "),
        ]
        for args, message in cases:
            with self.subTest(args=args[0::2]):
                code, out, err = run(*args)
                self.assertEqual(code, 1, out + err)
                self.assertIn(message, err)
                self.assertEqual(out, "")
                self.assertEqual(store_files(s.dir), files)
        code, _, err = run("edit", s.dir, key, "--t-start", "-1")
        self.assertEqual(code, 2, err)
        self.assertFalse(os.path.exists(os.path.join(s.root, "missing")))
        self.assertEqual(store_files(s.dir), files)


class Corrections(unittest.TestCase):
    def test_the_corrected_idea_takes_the_old_ones_place_in_every_read(self):
        s = Store(self)
        s.ingest(CORPUS)
        old = idea_key(s, "Thermal noise bounds memory density")
        s.ok("tag", s.dir, old, "noise")
        before = s.stats()
        out = json.loads(s.ok("edit", s.dir, old, "--statement",
                              "Thermal noise bounds memory density at room temperature", "--json"))
        new = out["key"]
        self.assertEqual((out["supersedes"], out["changed"]), (old, True))
        self.assertNotEqual(new, old)

        self.assertEqual(s.stats(), before)  # no duplicate
        ids = [i["id"] for i in s.listing("ideas")]
        self.assertIn(new, ids)
        self.assertNotIn(old, ids)
        self.assertEqual([h["id"] for h in s.search("memory density")], [new])
        self.assertEqual([i["id"] for i in s.show("paper")["ideas"]].count(new), 1)
        self.assertNotIn(old, [i["id"] for i in s.show("paper")["ideas"]])
        self.assertEqual([h["id"] for h in s.search("tag:noise")], [new])

        # The old key leads to the current version, and both show the history.
        shown = s.show(old)
        self.assertEqual(shown["superseded_by"], new)
        code, text, _ = run("show", s.dir, old)
        self.assertTrue(text.startswith(f"corrected: the current version is {new}"), text)
        history = s.show(new)["history"]
        self.assertEqual([(v["id"], v["statement"]) for v in history],
                         [(new, "Thermal noise bounds memory density at room temperature"),
                          (old, "Thermal noise bounds memory density")])
        self.assertNotIn("superseded_by", s.show(new))

        # Again through the old key: nothing changes. A speaker's name keeps the key.
        self.assertIn("nothing changed", s.ok("edit", s.dir, old, "--statement",
                                              "Thermal noise bounds memory density at room "
                                              "temperature"))
        self.assertIn("in place", s.ok("edit", s.dir, new, "--speaker", "Ada"))
        self.assertEqual(s.show(new)["speaker"], "Ada")
        # A moved start makes a third version; compaction and reopening keep it all.
        third = json.loads(s.ok("edit", s.dir, old, "--t-start", "4", "--json"))["key"]
        s.ok("compact", s.dir)
        self.assertEqual([v["id"] for v in s.show(old)["history"]], [third, new, old])
        self.assertEqual(s.stats(), before)
        self.assertIn("sound: ", s.ok("check", s.dir))

    def test_removing_a_corrected_idea_takes_its_history_with_it(self):
        s = Store(self)
        s.ingest(CORPUS)
        old = idea_key(s, "Thermal noise bounds memory density")
        new = json.loads(s.ok("edit", s.dir, old, "--statement", "Noise bounds density",
                              "--json"))["key"]
        s.ok("note", s.dir, new, "check the figure")
        before = s.stats()
        out = json.loads(s.ok("remove", s.dir, old, "--json"))
        self.assertEqual((out["ideas"], out["notes"]), (1, 1))
        self.assertEqual(s.stats()["ideas"], before["ideas"] - 1)
        for key in (old, new):
            self.assertEqual(run("show", s.dir, key)[0], 1)
        self.assertEqual(s.listing("notes"), [])


class Tags(unittest.TestCase):
    def test_tags_on_ideas_media_and_works_and_the_tag_filter(self):
        s = Store(self)
        s.ingest(CORPUS)
        s.ok("import-bib", s.dir, s.file("refs.bib", "@article{Nyx26, title={Heat}, year=2026}\n"))
        heat = idea_key(s, "Landauer erasure dissipates heat")
        noise = idea_key(s, "Thermal noise bounds memory density")
        self.assertEqual(s.ok("tag", s.dir, heat, "Open Question", "thermo"),
                         f"tagged idea {heat} (2 new): Open Question thermo\n")
        s.ok("tag", s.dir, heat, "open question")  # the same tag, folded
        s.ok("tag", s.dir, "figure", "THERMO")
        s.ok("tag", s.dir, "Nyx26", "to read")
        tags = {t["id"]: t for t in s.listing("tags")}
        self.assertEqual(sorted(tags), ["open question", "thermo", "to read"])
        self.assertEqual((tags["thermo"]["name"], tags["thermo"]["items"]), ("thermo", 2))
        code, out, _ = run("list", s.dir, "tags")
        self.assertIn("Open Question\t1\topen question\n", out)
        self.assertEqual(s.show(heat)["tags"], ["Open Question", "thermo"])
        self.assertEqual(s.show("thermo")["items"],
                         [{"id": heat, "item": "idea"}, {"id": "figure", "item": "media"}])

        figure = idea_key(s, "The phase diagram has a triple point")
        cases = [
            ("tag:thermo", {heat, figure}),        # the idea's own tag, and its item's
            ('tag:"OPEN QUESTION"', {heat}),
            ("tag:thermo phase", {figure}),
            ("tag:thermo tag:nosuch", {heat, figure}),  # one name takes any of its values
            ("tag:nosuch", set()),
            ("tag:thermo -Landauer", {figure}),
        ]
        for query, expected in cases:
            with self.subTest(query=query):
                self.assertEqual({h["id"] for h in s.search(query)}, expected)
        self.assertNotIn(noise, {h["id"] for h in s.search("tag:thermo")})

        self.assertEqual(s.ok("untag", s.dir, heat, "THERMO"), f"took 1 tag off idea {heat}\n")
        self.assertEqual({h["id"] for h in s.search("tag:thermo")}, {figure})
        code, out, err = run("untag", s.dir, heat, "thermo", "open question")
        self.assertEqual(code, 1)
        self.assertIn("thermo: not a tag of idea", err)
        self.assertIn("nothing was taken off", err)
        self.assertEqual(s.show(heat)["tags"], ["Open Question"])
        out = json.loads(s.ok("untag", s.dir, heat, "thermo", "open question", "--missing-ok",
                              "--json"))
        self.assertEqual((out["removed"], out["not_found"]), (1, ["thermo"]))
        # A tag on nothing goes; remove takes a tag off everything.
        self.assertEqual(sorted(t["id"] for t in s.listing("tags")), ["thermo", "to read"])
        self.assertIn("1 tag", s.ok("remove", s.dir, "Thermo"))
        self.assertEqual([t["id"] for t in s.listing("tags")], ["to read"])
        self.assertEqual(s.show("figure")["tags"], [])


class RoundTrip(unittest.TestCase):
    def test_export_then_ingest_keeps_notes_corrections_with_history_and_tags(self):
        s = Store(self)
        s.ingest(CORPUS)
        old = idea_key(s, "Thermal noise bounds memory density")
        new = json.loads(s.ok("edit", s.dir, old, "--statement", "Noise bounds density",
                              "--json"))["key"]
        # Back to the first wording: the first version is current again.
        back = json.loads(s.ok("edit", s.dir, new, "--statement",
                               "Thermal noise bounds memory density", "--json"))["key"]
        self.assertEqual(back, old)
        s.ok("note", s.dir, new, "on the middle version")
        s.ok("note", s.dir, "talk", "the talk")
        s.ok("tag", s.dir, old, "Noise")
        s.ok("tag", s.dir, "talk", "noise", "talks")
        exported = s.export()
        for line in ('"type":"note"', '"type":"tag"', '"type":"supersedes"'):
            self.assertIn(line, exported)

        copy = Store(self, "copy")
        self.assertIn("2 notes (2 new)", copy.ingest(exported))
        self.assertEqual(copy.export(), exported)
        for what in ("ideas", "notes", "tags", "media"):
            self.assertEqual(copy.listing(what), s.listing(what), what)
        self.assertEqual(copy.stats(), s.stats())
        for key in (old, new, "talk"):
            self.assertEqual(copy.show(key), s.show(key), key)
        self.assertEqual(copy.show(new)["superseded_by"], old)
        self.assertEqual(copy.search("tag:noise"), s.search("tag:noise"))
        # Ingesting the same lines again changes nothing.
        self.assertIn("2 notes (0 new)", copy.ingest(exported))
        self.assertEqual(copy.export(), exported)
        self.assertEqual(copy.listing("tags"), s.listing("tags"))

    def test_lines_naming_keys_the_store_does_not_hold_fail_naming_them(self):
        s = Store(self)
        s.ingest(CORPUS)
        cases = [
            ({"type": "note", "target": "ghost", "text": "x"}, '"ghost"'),
            ({"type": "tag", "key": "ghost", "tags": ["x"]}, '"ghost"'),
            ({"type": "tag", "key": "talk", "tags": []}, "names no tag"),
            ({"type": "supersedes", "idea": "ghost", "supersedes": "ghost2"}, '"ghost"'),
            ({"type": "note", "target": "talk"}, 'missing required field "text"'),
        ]
        for line, message in cases:
            with self.subTest(line=line):
                code, out, err = run("ingest", s.dir, s.file("bad.jsonl", jsonl(line)))
                self.assertEqual(code, 1, out + err)
                self.assertIn(message, err)


if __name__ == "__main__":
    main()
