#!/usr/bin/env python3
"""Tests of the library as a user meets it, through the built `tessary` tool: works found by
cite key and listed, media linked to their works, everything exported and ingested back,
BibTeX and CSL-JSON out (BibTeX read by Debian's bibtool as a real peer), and formatted
references. Over the fixtures in testdata/.

Run by CTest: library_test.py --tessary PATH.
"""

import json
import os
import shutil
import subprocess
import unittest

import tool_testing
from sources_test import Store, idea, jsonl, make_pdf, media, run

HERE = os.path.dirname(os.path.abspath(__file__))
LIBRARY = os.path.join(HERE, "testdata", "library.bib")
NOTICES = os.path.join(HERE, "testdata", "retractions.csv")
WATCH = "https://www.youtube.com/watch?v=dQw4w9WgXcQ"
CAPTIONS = ("WEBVTT\n\n00:12:03.000 --> 00:12:07.500\n<v Tam Oduya>Dual rail gates halve the "
            "heat.\n")


def library(test):
    """A store holding the fixture library and its retraction notices."""
    s = Store(test)
    code, _, err = run("import-bib", s.dir, LIBRARY)
    test.assertEqual(code, 0, err)
    s.ok("import-retractions", s.dir, NOTICES)
    return s


def by_key(works):
    return {w["key"]: w for w in works}


def read(path):
    with open(path, "rb") as f:
        return f.read()


def snapshot(s):
    return {n: read(os.path.join(s.dir, n)) for n in sorted(os.listdir(s.dir))
            if os.path.isfile(os.path.join(s.dir, n)) and n != "LOCK"}


def linked_library(test):
    """The library with a talk, a PDF and an ingested item, each linked to its work."""
    s = library(test)
    s.ok("import-subtitles", s.dir, s.file("talk.vtt", CAPTIONS), "--url", WATCH, "--work",
         "oduya17")
    pdf = make_pdf([[["A Uber-Fast Barrier, as printed"], ["doi:10.4242/UBER.1"]],
                    [["Barriers are tested on the street."]]])
    s.ok("import-pdf", s.dir, s.file("barrier.pdf", pdf))
    s.ingest(jsonl(media("review", work="Writer18"), idea("review", "The review was redone", 5)))
    return s


class Works(unittest.TestCase):
    def test_list_and_show_by_cite_key_or_doi(self):
        s = library(self)
        rows = [line.split("\t") for line in s.ok("list", s.dir, "works").splitlines()]
        self.assertIn(["Oduya17", "Oduya; van der Berg", "2017", "Dual Rail Logic Gates, Revisited",
                       "Journal of Imaginary Electronics"], rows)
        self.assertIn(["Knuth84", "Knuth", "1984", "The TeXbook", "Addison-Wesley"], rows)
        works = by_key(s.listing("works"))
        mueller = works["Mueller2019"]
        self.assertEqual(mueller["entry_type"], "inproceedings")
        fields = {f["name"]: (f["raw"], f["text"]) for f in mueller["fields"]}
        self.assertEqual(fields["title"], ('A {\\"U}ber-Fast {B}arrier: Stra\\ss e Tests',
                                           "A \u00dcber-Fast Barrier: Stra\u00dfe Tests"))
        self.assertEqual(fields["booktitle"][1],  # lent by its crossref
                         "Proceedings of the Nineteenth Workshop on Made-up Systems")
        stats = s.stats()
        self.assertEqual((stats["works"], stats["notices"]), (6, 3))
        self.assertIn("works     6\nnotices   3\n", s.ok("stats", s.dir))
        self.assertTrue(works["Oduya17"]["retracted"])
        self.assertFalse(works["Knuth84"]["retracted"])

        for key in ["Oduya17", "oduya17", "10.5555/DUAL.RAIL.2017",
                    "https://doi.org/10.5555/dual.rail.2017", works["Oduya17"]["id"]]:
            with self.subTest(key=key):
                shown = s.show(key)
                self.assertEqual((shown["item"], shown["cite_key"]), ("work", "Oduya17"))
                self.assertEqual(shown["retraction"]["kind"], "Retraction")
        code, _, err = run("show", s.dir, "Nobody99")
        self.assertEqual(code, 1)
        self.assertIn('no media item, idea, entity, work, note or tag has the key "Nobody99"', err)

    def test_a_copy_of_the_library_under_another_name_changes_nothing(self):
        s = library(self)
        copy = s.file("copy-of-library.bib", read(LIBRARY))
        before = snapshot(s)
        out = json.loads(s.ok("import-bib", s.dir, copy, "--json"))
        self.assertEqual((out["added"], out["merged"], out["updated"], out["unchanged"]),
                         (0, 0, 0, 5))
        self.assertEqual(snapshot(s), before)


class LinkedMedia(unittest.TestCase):
    def test_media_are_linked_by_key_doi_and_ingest(self):
        s = linked_library(self)
        oduya = s.show("Oduya17")
        self.assertEqual([m["id"] for m in oduya["media"]], ["youtube:dQw4w9WgXcQ"])
        [talk_idea] = oduya["ideas"]
        self.assertEqual(talk_idea["statement"], "Dual rail gates halve the heat.")
        # An idea's detail names its work.
        self.assertEqual(s.show(talk_idea["id"])["work"]["key"], "Oduya17")
        # The PDF printed the DOI of a work on its first page.
        mueller = s.show("Mueller2019")
        self.assertEqual(len(mueller["media"]), 1)
        self.assertEqual(mueller["media"][0]["kind"], "document")
        self.assertEqual(len(mueller["ideas"]), 3)
        self.assertEqual(s.show("Writer18")["media"][0]["id"], "review")
        text = s.ok("show", s.dir, "Oduya17")
        self.assertIn("media (1)", text)
        self.assertIn("ideas (1)", text)

    def test_a_work_the_store_does_not_hold_writes_nothing(self):
        s = library(self)
        before = snapshot(s)
        vtt = s.file("talk.vtt", CAPTIONS)
        code, _, err = run("import-subtitles", s.dir, vtt, "--url", WATCH, "--work", "Nobody99")
        self.assertEqual(code, 1)
        self.assertIn('has the key or DOI "Nobody99"; nothing was written', err)
        code, _, err = run("ingest", s.dir, s.file("m.jsonl", jsonl(media("x", work="Nobody99"))))
        self.assertEqual(code, 1)
        self.assertIn('m.jsonl:1: media item of the work "Nobody99"', err)
        self.assertEqual(snapshot(s), before)
        # No store yet: refused before one is made.
        empty = Store(self, "new")
        code, _, _ = run("import-subtitles", empty.dir, vtt, "--url", WATCH, "--work", "K")
        self.assertEqual(code, 1)
        self.assertFalse(os.path.exists(empty.dir))


class ExportEverything(unittest.TestCase):
    def test_export_then_ingest_rebuilds_an_equal_store(self):
        s = linked_library(self)
        exported = s.file("all.jsonl", s.export())
        t = Store(self, "copy")
        out = t.ok("ingest", t.dir, exported)
        self.assertIn("6 works (6 new)", out)
        self.assertEqual(t.stats(), s.stats())
        for what in ["works", "media", "ideas", "entities"]:
            with self.subTest(what=what):
                self.assertEqual(t.listing(what), s.listing(what))
        self.assertEqual(t.show("Oduya17"), s.show("Oduya17"))
        code_s, audit_s, _ = run("audit", LIBRARY, "--store", s.dir)
        code_t, audit_t, _ = run("audit", LIBRARY, "--store", t.dir)
        self.assertEqual((code_t, audit_t), (code_s, audit_s))
        self.assertEqual(code_s, 3)
        # Ingesting it again adds nothing.
        self.assertIn("6 works (0 new)", t.ok("ingest", t.dir, exported))


class ForeignFormats(unittest.TestCase):
    def test_bibtex_out_is_read_by_bibtool_and_reads_back_to_the_same_fields(self):
        s = library(self)
        out = os.path.join(s.root, "out.bib")
        self.assertIn("exported 6 works as BibTeX", s.ok("export", s.dir, out, "--format", "bibtex"))
        if shutil.which("bibtool") is None:
            self.skipTest("bibtool is not installed (scripts/setup installs it)")
        peer = subprocess.run(["bibtool", "-q", out, "-o", os.devnull], capture_output=True,
                              text=True, timeout=60)
        self.assertEqual((peer.returncode, peer.stdout, peer.stderr), (0, "", ""))

        t = Store(self, "back")
        t.ok("import-bib", t.dir, out)
        original = by_key(s.listing("works"))
        back = by_key(t.listing("works"))
        for key in ["Oduya17", "Mueller2019", "ws19", "Writer18", "Knuth84"]:
            with self.subTest(key=key):
                for member in ["entry_type", "fields", "authors", "editors", "title", "year",
                               "doi"]:
                    self.assertEqual(back[key].get(member), original[key].get(member), member)

    def test_csl_json_names_each_work_by_its_cite_key(self):
        s = library(self)
        items = {i["id"]: i for i in json.loads(s.ok("export", s.dir, "--format", "csl-json"))}
        oduya = items["Oduya17"]
        self.assertEqual(oduya["type"], "article-journal")
        self.assertEqual(oduya["container-title"], "Journal of Imaginary Electronics")
        self.assertEqual(oduya["issued"], {"date-parts": [[2017, 6]]})
        self.assertEqual(oduya["DOI"], "10.5555/dual.rail.2017")
        self.assertEqual(oduya["author"][1],
                         {"family": "van der Berg", "given": "Piet", "suffix": "Jr."})
        self.assertEqual(items["Mueller2019"]["type"], "paper-conference")
        self.assertEqual(items["Knuth84"]["publisher"], "Addison-Wesley")


class Cite(unittest.TestCase):
    def test_references_in_two_styles(self):
        s = linked_library(self)
        cases = [
            (["Oduya17"],
             "Oduya, T., & van der Berg, P., Jr. (2017). Dual Rail Logic Gates, Revisited. "
             "Journal of Imaginary Electronics. https://doi.org/10.5555/dual.rail.2017"),
            (["Oduya17", "--style", "IEEE"],
             "T. Oduya and P. van der Berg Jr., \u201cDual Rail Logic Gates, Revisited,\u201d "
             "Journal of Imaginary Electronics, 2017, doi: 10.5555/dual.rail.2017."),
            (["Knuth84"], "Knuth, D. E. (1984). The TeXbook. Addison-Wesley."),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(s.ok("cite", s.dir, *args), expected + "\n")
        # An idea: its work, then the moment and the address that opens it.
        talk_idea = s.show("Oduya17")["ideas"][0]["id"]
        self.assertTrue(s.ok("cite", s.dir, talk_idea).endswith(
            "Journal of Imaginary Electronics. At 12:03. " + WATCH + "&t=723s\n"))
        code, _, err = run("cite", s.dir, "Oduya17", "--style", "mla")
        self.assertEqual(code, 1)
        self.assertIn('no citation style "mla" (the styles: apa, ieee)', err)
        code, _, err = run("cite", s.dir, "Nobody99")
        self.assertEqual(code, 1)
        self.assertIn('no work, media item or idea has the key "Nobody99"', err)


class SearchFindsWorks(unittest.TestCase):
    def hits(self, s, *args):
        return json.loads(s.ok("search", s.dir, *args, "--json"))

    def work_keys(self, s, *args):
        return [h["key"] for h in self.hits(s, *args) if h.get("kind") == "work"]

    def test_works_are_found_by_their_fields_and_come_first(self):
        s = linked_library(self)
        hits = self.hits(s, "oduya")
        self.assertEqual(hits[0]["kind"], "work")
        self.assertEqual((hits[0]["key"], hits[0]["retracted"]), ("Oduya17", True))
        self.assertEqual(hits[1]["statement"], "Dual rail gates halve the heat.")  # the speaker
        self.assertEqual(self.work_keys(s, "addison-wesley"), ["Knuth84"])  # the venue
        self.assertEqual(self.work_keys(s, "mueller2019"), ["Mueller2019"])  # the cite key
        self.assertEqual(self.work_keys(s, "\"logic gates\""), ["Oduya17"])
        self.assertEqual(self.work_keys(s, "\"gates logic\""), [])
        every = self.work_keys(s, "kind:work")
        self.assertEqual(len(every), s.stats()["works"])
        self.assertTrue(all("statement" not in h for h in self.hits(s, "kind:work")))
        # The plain BM25 of the ideas, for scripts, has no works.
        self.assertEqual(self.work_keys(s, "oduya", "--words"), [])
        # After a compaction the works are read out of the snapshot around the ideas.
        before = self.hits(s, "oduya")
        s.ok("compact", s.dir)
        self.assertEqual(self.hits(s, "oduya"), before)
        self.assertEqual(self.work_keys(s, "kind:work"), every)

    def test_a_work_filter_takes_the_work_and_the_ideas_of_its_media(self):
        s = linked_library(self)
        hits = self.hits(s, "work:oduya17")
        self.assertEqual([h.get("key") or h["statement"] for h in hits],
                         ["Oduya17", "Dual rail gates halve the heat."])
        self.assertEqual([h["statement"] for h in self.hits(s, "heat", "work:writer18")], [])
        self.assertEqual(len(self.hits(s, "work:10.8888/FM.2018.7")), 2)  # by DOI: work, idea
        self.assertEqual(self.hits(s, "work:nobody99"), [])

    def test_the_text_marks_works_as_works(self):
        s = linked_library(self)
        text = s.ok("search", s.dir, "dual rail")
        self.assertTrue(text.startswith(
            "Work \u00b7 Oduya17 \u00b7 Oduya, van der Berg \u00b7 2017 \u00b7 retracted\n"
            "Dual Rail Logic Gates, Revisited\nJournal of Imaginary Electronics \u00b7 "), text)
        self.assertIn("\nhttps://doi.org/10.5555/dual.rail.2017\n\n", text)
        self.assertTrue(text.endswith("1 work \u00b7 1 cited result (BM25 + CJK bigrams)\n"), text)


if __name__ == "__main__":
    tool_testing.main(verbosity=2)
