#!/usr/bin/env python3
"""Tests of getting material into a store and out again, through the built `tessary` tool:
export and its round trip through ingest, show and list, corrections (ingest --update,
remove), ideas without a media item, and the subtitle and PDF importers.

Run by CTest: sources_test.py --tessary PATH.
"""

import json
import os
import tempfile
import unittest

from tool_testing import jsonl, main, run


def store_files(root):
    """The bytes of every file under `root`, by relative path."""
    files = {}
    for dirpath, _, names in os.walk(root):
        for name in names:
            path = os.path.join(dirpath, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, root)] = f.read()
    return files


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def media(key, kind="video", **extra):
    obj = {"type": "media", "id": key, "platform": "test", "url": "https://example.org/" + key,
           "kind": kind, "title": key.title(), "native_language": "en"}
    obj.update(extra)
    return obj


def idea(media_key, statement, t, **extra):
    obj = {"type": "idea", "media_id": media_key, "statement": statement, "t_start": t}
    obj.update(extra)
    return obj


# Every field an ingest line can carry, entity types that differ within one idea, a blank
# statement keyed by its empty text, a document item and an image item.
CORPUS = jsonl(
    media("talk", duration_s=3600.5, uploader="Edda Nyx", upload_date="2026-03-01",
          license="CC-BY-4.0"),
    idea("talk", "Landauer erasure dissipates heat", 12.0, quote="erasing a bit costs energy",
         speaker="Edda", entities=["Landauer", "heat"], entity_type="concept", t_end=19.5,
         confidence=0.91, channel="speech", source="human_caption", kind="claim"),
    idea("talk", "", 30.5, quote="  reversible gates avoid the cost  ", entities=["Heat", "gates"]),
    idea("talk", "", 41, visual="slide 3: the Szilard engine"),
    media("paper", kind="pdf"),
    idea("paper", "Thermal noise bounds memory density", 3, entities=["noise", "heat"],
         entity_type="physics", channel="text", source="pdf_text"),
    media("figure", kind="image"),
    idea("figure", "The phase diagram has a triple point", 0, entities=["phase diagram"]),
    idea("paper", "Erasure at the Landauer limit was measured in 2012", 7,
         entities=["Landauer", "Bérut"], entity_type="person"),
    # The same idea again, with one more entity of another type.
    idea("figure", "The phase diagram has a triple point", 0, entities=["triple point"],
         entity_type="feature"),
)

QUERIES = ["heat", "Landauer erasure", "gates", "phase", "memory density", "Szilard"]


class Store:
    """A temporary directory with a store in it, and verbs over the tool."""

    def __init__(self, test, name="store"):
        self._tmp = tempfile.TemporaryDirectory(prefix="tessary-sources-")
        test.addCleanup(self._tmp.cleanup)
        self.test = test
        self.root = self._tmp.name
        self.dir = os.path.join(self.root, name)

    def file(self, name, data):
        path = os.path.join(self.root, name)
        with open(path, "wb") as f:
            f.write(data.encode("utf-8") if isinstance(data, str) else data)
        return path

    def ok(self, *args):
        code, out, err = run(*args)
        self.test.assertEqual(code, 0, err)
        return out

    def ingest(self, text, *flags):
        return self.ok("ingest", self.dir, self.file("in.jsonl", text), *flags)

    def stats(self):
        return json.loads(self.ok("stats", self.dir, "--json"))

    def search(self, query):
        return json.loads(self.ok("search", self.dir, query, "--json"))

    def answers(self):
        return {q: self.search(q) for q in QUERIES}

    def export(self):
        return self.ok("export", self.dir)

    def show(self, key):
        return json.loads(self.ok("show", self.dir, key, "--json"))

    def listing(self, what):
        return json.loads(self.ok("list", self.dir, what, "--json"))

    def files(self):
        return {n: os.path.getsize(os.path.join(self.dir, n)) for n in sorted(os.listdir(self.dir))}


class Export(unittest.TestCase):
    def test_round_trip_through_ingest_gives_the_same_store(self):
        a = Store(self)
        a.ingest(CORPUS)
        exported = a.export()
        self.assertEqual(len(exported.splitlines()), 3 + 6 + 1)  # one idea needs two lines

        b = Store(self)
        b.ingest(exported)
        self.assertEqual(b.stats(), a.stats())
        self.assertEqual(b.answers(), a.answers())
        self.assertEqual(b.listing("ideas"), a.listing("ideas"))
        # Entities come back in the order the export first names them.
        by_key = lambda items: sorted(items, key=lambda e: e["id"])
        self.assertEqual(by_key(b.listing("entities")), by_key(a.listing("entities")))
        # Exporting again gives the same bytes, and a file gets what standard output got.
        self.assertEqual(b.export(), exported)
        path = os.path.join(b.root, "out.jsonl")
        self.assertIn("exported 3 media and 6 ideas", b.ok("export", b.dir, path))
        with open(path, encoding="utf-8") as f:
            self.assertEqual(f.read(), exported)
        self.assertFalse(os.path.exists(path + ".partial"))

        # Ingesting the export over the store it came from, even with --update, changes
        # nothing that can be seen.
        a.ingest(exported, "--update")
        self.assertEqual(a.stats(), b.stats())
        self.assertEqual(a.answers(), b.answers())
        self.assertEqual(by_key(a.listing("entities")), by_key(b.listing("entities")))

    def test_every_field_comes_out(self):
        a = Store(self)
        a.ingest(CORPUS)
        lines = [json.loads(line) for line in a.export().splitlines()]
        talk = lines[0]
        self.assertEqual(talk, {"type": "media", "id": "talk", "platform": "test",
                                "url": "https://example.org/talk", "kind": "video",
                                "title": "Talk", "native_language": "en", "duration_s": 3600.5,
                                "uploader": "Edda Nyx", "upload_date": "2026-03-01",
                                "license": "CC-BY-4.0"})
        self.assertEqual(lines[1]["kind"], "document")
        first = lines[3]
        self.assertEqual({k: first[k] for k in ("statement", "quote", "speaker", "t_start",
                                                "t_end", "confidence", "kind", "entities",
                                                "entity_type")},
                         {"statement": "Landauer erasure dissipates heat",
                          "quote": "erasing a bit costs energy", "speaker": "Edda",
                          "t_start": 12.0, "t_end": 19.5, "confidence": 0.91, "kind": "claim",
                          "entities": ["Landauer", "heat"], "entity_type": "concept"})
        # A blank statement goes out blank, so the idea keeps its key.
        self.assertEqual(lines[4]["statement"], "")

    def test_export_of_a_missing_store_fails(self):
        s = Store(self)
        code, _, err = run("export", s.dir)
        self.assertEqual(code, 1)
        self.assertIn("Error: open " + s.dir, err)


class ShowAndList(unittest.TestCase):
    def test_show_each_kind_of_item_with_its_links(self):
        s = Store(self)
        s.ingest(CORPUS)
        ideas = s.listing("ideas")
        first = ideas[0]
        shown = s.show(first["id"])
        self.assertEqual(shown["item"], "idea")
        self.assertEqual(shown["speaker"], "Edda")
        self.assertEqual(shown["citation"], "https://example.org/talk?t=12s")
        self.assertEqual(shown["media"]["id"], "talk")
        self.assertEqual([e["id"] for e in shown["entities"]], ["e:landauer", "e:heat"])

        talk = s.show("talk")
        self.assertEqual(talk["item"], "media")
        self.assertEqual([i["t_start"] for i in talk["ideas"]], [12.0, 30.5, 41.0])

        heat = s.show("e:heat")
        self.assertEqual(heat["item"], "entity")
        self.assertEqual(heat["aliases"], ["heat"])
        self.assertEqual(len(heat["ideas"]), 3)

        text = s.ok("show", s.dir, "talk")
        self.assertTrue(text.startswith("media talk\n"), text)
        self.assertIn("ideas (3)", text)

        code, _, err = run("show", s.dir, "no-such-key")
        self.assertEqual(code, 1)
        self.assertIn('no media item, idea, entity, work, note or tag has the key "no-such-key"', err)

    def test_list_in_text_and_json(self):
        s = Store(self)
        s.ingest(CORPUS)
        self.assertEqual([m["id"] for m in s.listing("media")], ["talk", "paper", "figure"])
        self.assertEqual([m["ideas"] for m in s.listing("media")], [3, 2, 1])
        self.assertEqual(s.listing("works"), [])
        rows = [line.split("\t") for line in s.ok("list", s.dir, "entities").splitlines()]
        self.assertIn(["e:heat", "concept", "3", "heat"], rows)
        code, _, _ = run("list", s.dir, "widgets")
        self.assertEqual(code, 2)


class MissingMedia(unittest.TestCase):
    def test_an_idea_without_its_media_item_is_an_error(self):
        s = Store(self)
        text = jsonl(media("talk"), idea("talk", "fine", 1), idea("ghost", "orphan", 2),
                     idea("ghost", "again", 3))
        path = s.file("orphans.jsonl", text)
        code, _, err = run("ingest", s.dir, path)
        self.assertEqual(code, 1)
        self.assertIn(path + ':3: idea grounded in media "ghost"', err)
        self.assertIn("nothing was written", err)
        self.assertFalse(os.path.exists(s.dir))

        # A media item already in the store is enough, and the flag accepts the rest.
        s.ingest(jsonl(media("ghost")))
        s.ingest(text)
        self.assertEqual(s.stats()["ideas"], 3)
        s.ok("ingest", s.dir, s.file("more.jsonl", jsonl(idea("nowhere", "x", 1))),
             "--allow-missing-media")
        self.assertEqual(s.stats()["ideas"], 4)

        # The export says how to read that idea back, and reads back that way.
        code, exported, err = run("export", s.dir)
        self.assertEqual(code, 0, err)
        self.assertIn("note: 1 idea has no media item in the store; ingest reads the export back "
                      "with --allow-missing-media", err)
        t = Store(self)
        code, _, _ = run("ingest", t.dir, t.file("back.jsonl", exported))
        self.assertEqual(code, 1)
        t.ok("ingest", t.dir, t.file("back.jsonl", exported), "--allow-missing-media")
        self.assertEqual(t.stats(), s.stats())


class Corrections(unittest.TestCase):
    def test_update_replaces_fields_of_known_items(self):
        s = Store(self)
        s.ingest(CORPUS)
        key = s.listing("ideas")[0]["id"]
        fixed = jsonl(
            media("talk", url="https://example.org/talk-v2", duration_s=3600.5,
                  uploader="Edda Nyx", upload_date="2026-03-01", license="CC-BY-4.0"),
            idea("talk", "Landauer erasure dissipates heat", 12.0, quote="",
                 speaker="Edda Nyx", entities=["heat", "entropy"], t_end=19.5, confidence=0.91,
                 kind="claim"))
        out = s.ok("ingest", s.dir, s.file("fix.jsonl", fixed))
        self.assertIn("1 media (0 new), 1 ideas (0 new)", out)
        self.assertEqual(s.show(key)["speaker"], "Edda")  # unchanged without --update

        out = s.ok("ingest", s.dir, s.file("fix.jsonl", fixed), "--update")
        self.assertIn("1 media (0 new, 1 updated), 1 ideas (0 new, 1 updated)", out)
        shown = s.show(key)
        self.assertEqual(shown["id"], key)
        self.assertEqual(shown["speaker"], "Edda Nyx")
        self.assertNotIn("quote_blake3", shown)
        self.assertEqual(shown["citation"], "https://example.org/talk-v2?t=12s")
        self.assertEqual([e["id"] for e in shown["entities"]], ["e:heat", "e:entropy"])
        # Landauer is still mentioned by the paper's idea; nothing else lost its last mention.
        self.assertIn("e:landauer", [e["id"] for e in s.listing("entities")])
        out = s.ok("ingest", s.dir, s.file("fix.jsonl", fixed), "--update")
        self.assertIn("(0 new, 0 updated), 1 ideas (0 new, 0 updated)", out)

        # The correction is in the log: a compaction and a reopen keep it.
        s.ok("compact", s.dir)
        self.assertEqual(s.show(key)["speaker"], "Edda Nyx")
        self.assertEqual(s.stats()["ideas"], 6)

    def test_remove_of_a_key_not_in_the_store_fails_naming_it_and_writes_nothing(self):
        s = Store(self)
        s.ingest(CORPUS)
        idea_key = s.listing("ideas")[0]["id"]
        before, files = s.stats(), store_files(s.dir)
        cases = [
            (["nosuchkey"], ["nosuchkey"]),
            ([idea_key, "typo1"], ["typo1"]),
            (["talk", "typo1", "typo2", "--with-ideas"], ["typo1", "typo2"]),
            ([idea_key, "ghost", "ghost", "--json"], ["ghost"]),
        ]
        for args, missing in cases:
            with self.subTest(args=args):
                code, out, err = run("remove", s.dir, *args)
                self.assertEqual(code, 1, out + err)
                self.assertEqual(out, "")
                for key in missing:
                    self.assertIn(f"{key}: not in the store\n", err)
                    self.assertEqual(err.count(f"{key}: not in the store"), 1, err)
                self.assertIn("nothing was removed", err)
                self.assertEqual(store_files(s.dir), files)
        self.assertEqual(s.stats(), before)

        # With --missing-ok the known keys go and the unknown ones are named and skipped.
        out = json.loads(s.ok("remove", s.dir, idea_key, "ghost", "--missing-ok", "--json"))
        self.assertEqual((out["ideas"], out["not_found"]), (1, ["ghost"]))
        self.assertEqual(s.stats()["ideas"], before["ideas"] - 1)

    def test_remove_ideas_and_media(self):
        s = Store(self)
        s.ingest(CORPUS)
        before = s.stats()
        paper_ideas = [i["id"] for i in s.listing("ideas") if i["media_id"] == "paper"]

        code, _, err = run("remove", s.dir, "paper")
        self.assertEqual(code, 1)
        self.assertIn("paper: cannot be removed: media item with 2 ideas", err)
        code, _, err = run("remove", s.dir, "e:heat")
        self.assertEqual(code, 1)
        # A work goes too, by its id or its cite key, and can come back.
        refs = s.file("refs.bib", "@article{Nyx26, title={Heat}, year=2026}\n")
        s.ok("import-bib", s.dir, refs)
        work = s.listing("works")[0]["id"]
        for ref in (work, "nyx26"):
            with self.subTest(ref=ref):
                self.assertIn("removed 0 ideas, 0 media, 1 work", s.ok("remove", s.dir, ref))
                self.assertEqual(s.stats(), before)
                self.assertEqual(s.listing("works"), [])
                s.ok("import-bib", s.dir, refs)
        self.assertEqual(s.stats(), dict(before, works=1))

        out = json.loads(s.ok("remove", s.dir, paper_ideas[1], "--json"))
        # Bérut was mentioned by that idea alone.
        self.assertEqual(out, {"ideas": 1, "media": 0, "entities": 1, "not_found": [], "notes": 0,
                               "tags": 0, "works": 0})
        self.assertEqual(s.search("measured"), [])

        out = s.ok("remove", s.dir, "paper", "figure", "--with-ideas")
        self.assertIn("removed 2 ideas, 2 media", out)
        after = s.stats()
        self.assertEqual((after["media"], after["ideas"], after["written"]), (1, 3, 0))
        self.assertEqual(sorted(e["id"] for e in s.listing("entities")),
                         ["e:gates", "e:heat", "e:landauer"])
        self.assertEqual(after["mentions"], 4)

        # Rerunning fails naming the key and writes nothing; with --missing-ok it removes
        # nothing more and says so. Reopening and compacting keep it all.
        files = store_files(s.dir)
        code, out, err = run("remove", s.dir, "paper", "--with-ideas")
        self.assertEqual(code, 1, err)
        self.assertIn("paper: not in the store\n", err)
        self.assertEqual(store_files(s.dir), files)
        code, out, err = run("remove", s.dir, "paper", "--with-ideas", "--missing-ok")
        self.assertEqual(code, 0, err)
        self.assertIn("paper: not in the store", err)
        s.ok("compact", s.dir)
        self.assertEqual(s.stats(), after)
        self.assertEqual(s.listing("media")[0]["id"], "talk")
        code, _, _ = run("show", s.dir, "paper")
        self.assertEqual(code, 1)

        # The item can come back.
        s.ingest(CORPUS)
        self.assertEqual(s.stats(), dict(before, works=1))

        # A removal after a compaction leaves a sound store: check says so, and salvage keeps
        # all of it (the removed idea's edges went with it, they were not lost).
        s.ok("remove", s.dir, paper_ideas[1])
        removed = s.stats()
        self.assertIn("sound: ", s.ok("check", s.dir))
        out_dir = os.path.join(s.root, "salvaged")
        report = s.ok("salvage", s.dir, out_dir)
        self.assertIn("nothing was lost", report)
        self.assertNotIn("could not keep", report)
        self.assertEqual(json.loads(s.ok("stats", out_dir, "--json")), removed)
        self.assertEqual(s.ok("export", out_dir), s.export())


TALK_VTT = """WEBVTT
Kind: captions
Language: en

NOTE the talk starts late

intro
00:00:01.000 --> 00:00:04.000 align:start position:10%
<v Edda Nyx>Welcome to a talk on <i>reversible</i> computing.</v>

00:00:08.500 --> 00:00:11.000
showed it in 1961. Bennett &amp; others

00:00:04.000 --> 00:00:08.500
<c.yellow>Erasing a bit</c> costs energy, as Landauer

00:00:11.000 --> 00:00:14.000
[Music]

00:00:14.000 --> 00:00:16.000
<00:00:14.500>built reversible gates.
"""

TALK_SRT = """1
00:00:01,000 --> 00:00:03,000
{\\an8}<font color="#ffff00">Heat flows</font> from hot to cold.

2
00:00:02,500 --> 00:00:05,000
<i>Always?</i> Yes, always.
"""

WATCH = "https://www.youtube.com/watch?v=dQw4w9WgXcQ"


class Subtitles(unittest.TestCase):
    def test_import_a_talk_then_search_finds_the_moment(self):
        s = Store(self)
        path = s.file("talk.vtt", TALK_VTT)
        out = s.ok("import-subtitles", s.dir, path, "--url", WATCH + "&t=42",
                   "--title", "Reversible computing", "--speaker", "Host")
        self.assertIn("media youtube:dQw4w9WgXcQ (new), 3 ideas (3 new)", out)
        talk = s.show("youtube:dQw4w9WgXcQ")
        self.assertEqual((talk["kind"], talk["title"], talk["url"], talk["native_language"]),
                         ("video", "Reversible computing", WATCH, "en"))
        self.assertEqual([(i["t_start"], i["speaker"], i["statement"]) for i in talk["ideas"]], [
            (1.0, "Edda Nyx", "Welcome to a talk on reversible computing."),
            (4.0, "Host", "Erasing a bit costs energy, as Landauer showed it in 1961."),
            (8.5, "Host", "Bennett & others built reversible gates."),
        ])
        [hit] = s.search("Landauer")
        self.assertEqual(hit["citation"], WATCH + "&t=4s")

        # Again: nothing new.
        again = json.loads(s.ok("import-subtitles", s.dir, path, "--url", WATCH, "--json"))
        self.assertEqual(again, {"ideas": 3, "media_id": "youtube:dQw4w9WgXcQ",
                                 "new_ideas": 0, "new_media": False})
        self.assertEqual(s.stats()["ideas"], 3)

    def test_an_import_into_a_store_appends_what_the_full_writer_writes(self):
        # Into a store whose key index vouches for it the talk is appended to the log, the
        # store not opened: the key index is left as it is. Without a key index the store
        # is opened in full, which writes one. Both end with the same store.
        stores = {}
        for way in ("appended", "opened"):
            s = Store(self, way)
            s.ingest(CORPUS)
            keys = os.path.join(s.dir, "tessary.keys")
            if way == "opened":
                os.remove(keys)
            before = read_bytes(keys) if os.path.exists(keys) else None
            path = s.file("talk.vtt", TALK_VTT)
            out = s.ok("import-subtitles", s.dir, path, "--url", WATCH, "--speaker", "Host")
            again = s.ok("import-subtitles", s.dir, path, "--url", WATCH, "--json")
            self.assertIn(" (new), 3 ideas (3 new)", out)
            self.assertEqual(json.loads(again)["new_ideas"], 0)
            if way == "appended":
                self.assertEqual(read_bytes(keys), before)
            else:
                self.assertIsNotNone(read_bytes(keys))
            s.ok("check", s.dir)  # exits 1 on any damage
            stores[way] = (out.replace(path, "TALK"), s.stats(), s.answers(), s.show("youtube:dQw4w9WgXcQ"),
                           s.listing("ideas"), s.listing("entities"))
        self.assertEqual(stores["appended"], stores["opened"])

    def test_subrip_with_markup_and_overlapping_cues(self):
        s = Store(self)
        out = s.ok("import-subtitles", s.dir, s.file("heat.srt", TALK_SRT), "--url",
                   "https://example.org/podcast/heat.mp3")
        self.assertIn("3 ideas (3 new)", out)
        [media] = s.listing("media")
        self.assertEqual((media["kind"], media["title"]), ("audio", "heat"))
        ideas = [(i["t_start"], i["statement"]) for i in s.listing("ideas")]
        self.assertEqual(ideas, [(1.0, "Heat flows from hot to cold."), (2.5, "Always?"),
                                 (2.5, "Yes, always.")])
        hit = s.search("Always")[0]
        self.assertTrue(hit["citation"].startswith("https://example.org/podcast/heat.mp3#t=2"))

    def test_an_unreadable_cue_is_skipped_with_its_line(self):
        s = Store(self)
        bad = TALK_SRT.replace("00:00:02,500 -->", "00:00:2,500 -->")
        path = s.file("bad.srt", bad)
        code, out, err = run("import-subtitles", s.dir, path, "--url", "https://example.org/a.mp3")
        self.assertEqual(code, 0, err)
        self.assertIn(path + ':6: warning: cue skipped: malformed start time "00:00:2,500"', err)
        self.assertIn("1 ideas (1 new)", out)
        self.assertEqual([i["statement"] for i in s.listing("ideas")],
                         ["Heat flows from hot to cold."])
        # A WebVTT block with a bad timing line, in a file with CR line ends.
        vtt = s.file("cr.vtt", "WEBVTT\r\r00:00:01.000 --> 00:00:60.000\rlost\r\r"
                               "00:00:02.000 --> 00:00:03.000\rkept\r")
        code, out, err = run("import-subtitles", s.dir, vtt, "--url", "https://example.org/b.mp3")
        self.assertEqual(code, 0, err)
        self.assertIn(vtt + ':3: warning: cue skipped: malformed end time "00:00:60.000"', err)
        self.assertIn("1 ideas (1 new)", out)

    def test_addresses_that_cannot_be_cited_are_refused(self):
        s = Store(self)
        for url in ["example.org/a.mp3", "https://exa mple.org/"]:
            code, _, err = run("import-subtitles", s.dir, s.file("ok.srt", TALK_SRT), "--url", url)
            self.assertEqual(code, 1)
            self.assertIn("--url must be an absolute address", err)
        self.assertFalse(os.path.exists(s.dir))
        code, out, _ = run("import-subtitles", "--help")
        self.assertEqual(code, 0)
        self.assertIn("--speaker", out)


# Each importer with: an input that is valid and empty, one that is not of its format, and
# the extra arguments it needs.
IMPORTERS = [
    ("ingest", ("empty.jsonl", "\n\n"), ("bad.jsonl", "not json\n"), []),
    ("import-subtitles", ("empty.vtt", "WEBVTT\n\nNOTE nothing here\n"),
     ("bad.vtt", "00:00:01.000 --> 00:00:02.000\nno signature\n"), ["--url", WATCH]),
    ("import-subtitles", ("music.vtt", "WEBVTT\n\n00:01.000 --> 00:02.000\n[Music]\n"),
     ("bad.srt", "just some text\n"), ["--url", WATCH]),
    ("import-subtitles", ("empty.srt", ""), ("utf16.srt", b"\xff\xfe1\x00"), ["--url", WATCH]),
    ("import-pdf", ("scan.pdf", None), ("bad.pdf", b"%PDF-1.4\nnot really\n"), []),
    ("import-bib", ("empty.bib", "% only a comment\n@string{x = \"y\"}\n"),
     ("latin1.bib", b"@article{a, title={J\xfcrgen}}\n"), []),
    ("import-bib", ("zero.bib", ""), ("nul.bib", b"@article{a,\x00}\n"), []),
    ("import-retractions", ("header.csv", "Record ID,Title,OriginalPaperDOI,RetractionNature\n"),
     ("zero.csv", ""), []),
]


class EmptyInputs(unittest.TestCase):
    """One rule for every importer: a valid, empty input says so, writes nothing and exits 0;
    an input not of its format is refused with exit 1; a store is created only when
    something is written, and a directory given as the file says that it is one."""

    def test_every_importer_follows_one_rule(self):
        for command, (empty_name, empty), (bad_name, bad), extra in IMPORTERS:
            if empty is None:
                empty = make_pdf([None])
            with self.subTest(command=command, file=empty_name):
                s = Store(self)
                code, out, err = run(command, s.dir, s.file(empty_name, empty), *extra)
                self.assertEqual(code, 0, err)
                self.assertRegex(out, r"holds .*; nothing was written\n$")
                self.assertFalse(os.path.exists(s.dir))
            with self.subTest(command=command, file=bad_name):
                code, _, err = run(command, s.dir, s.file(bad_name, bad), *extra)
                self.assertEqual(code, 1, err)
                self.assertIn("Error: ", err)
                self.assertFalse(os.path.exists(s.dir))
            with self.subTest(command=command, file="a directory"):
                code, _, err = run(command, s.dir, s.root, *extra)
                self.assertEqual(code, 1)
                self.assertIn(f"Error: {s.root} is a directory, not a file", err)
                self.assertFalse(os.path.exists(s.dir))
        s = Store(self)
        code, _, err = run("import-audio", s.dir, s.root, "--url", WATCH)
        self.assertEqual(code, 1)
        self.assertIn(f"Error: {s.root} is a directory, not a file", err)


def pdf_escape(s):
    return s.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")

def make_pdf(pages, title=None, encrypt=False):
    """A PDF written by hand: `pages` lists each page's paragraphs (each a list of lines,
    set in Helvetica with an empty line between paragraphs), or None for a page that only
    paints a rectangle, as a scan would hold an image. With `encrypt` the file carries a
    standard security handler whose user password is not empty."""
    objects = {}
    n_pages = len(pages)
    font = 3 + 2 * n_pages
    kids = []
    for i, paragraphs in enumerate(pages):
        page_obj, content_obj = 3 + 2 * i, 4 + 2 * i
        kids.append(f"{page_obj} 0 R")
        if paragraphs is None:
            ops = "0 0 1 rg 100 100 300 400 re f"
        else:
            ops = "BT /F1 12 Tf 14 TL 72 720 Td"
            for p, lines in enumerate(paragraphs):
                if p > 0:
                    ops += " T*"  # an empty line between paragraphs
                for line in lines:
                    ops += f" ({pdf_escape(line)}) Tj T*"
            ops += " ET"
        data = ops.encode("latin-1")
        objects[content_obj] = b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"
        objects[page_obj] = (f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                             f"/Resources << /Font << /F1 {font} 0 R >> >> "
                             f"/Contents {content_obj} 0 R >>").encode()
    objects[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
    objects[2] = f"<< /Type /Pages /Kids [{' '.join(kids)}] /Count {n_pages} >>".encode()
    objects[font] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
    info = font + 1
    objects[info] = (b"<< /Title (" + pdf_escape(title).encode("latin-1") + b") >>") if title else b"<< >>"
    if encrypt:
        objects[info + 1] = (b"<< /Filter /Standard /V 1 /R 2 /O <" + b"ab" * 32 + b"> /U <" +
                             b"cd" * 32 + b"> /P -44 >>")
    out = bytearray(b"%PDF-1.4\n")
    offsets = {}
    for num in sorted(objects):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + objects[num] + b"\nendobj\n"
    xref = len(out)
    size = max(objects) + 1
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for num in range(1, size):
        out += b"%010d 00000 n \n" % offsets[num]
    trailer = f"<< /Size {size} /Root 1 0 R /Info {info} 0 R"
    if encrypt:
        trailer += f" /Encrypt {info + 1} 0 R /ID [<{'01' * 16}> <{'01' * 16}>]"
    out += b"trailer\n" + trailer.encode() + b" >>\nstartxref\n%d\n%%%%EOF\n" % xref
    return bytes(out)


PAGES = [
    [["Landauer showed that erasing one bit of information",
      "dissipates at least kT ln 2 of heat, a bound of thermo-",
      "dynamics that holds for every memory."],
     ["Reversible gates avoid the erasure cost (at a price in speed)."],
     ["1"]],
    [["Bennett built a reversible Turing machine in 1973."]],
]


class Pdf(unittest.TestCase):
    def test_a_two_page_pdf_becomes_paragraphs_cited_by_page(self):
        s = Store(self)
        path = s.file("heat.pdf", make_pdf(PAGES, title="Heat and information"))
        out = s.ok("import-pdf", s.dir, path)
        self.assertRegex(out, r"media pdf:[0-9a-f]{16} \(new\), 2 pages, 3 ideas \(3 new\)")
        [media] = s.listing("media")
        self.assertEqual((media["kind"], media["title"]), ("document", "Heat and information"))
        self.assertEqual(media["url"], "file://" + os.path.realpath(path))
        ideas = [(i["t_start"], i["statement"]) for i in s.listing("ideas")]
        self.assertEqual(ideas, [
            (1.0, "Landauer showed that erasing one bit of information dissipates at least kT "
                  "ln 2 of heat, a bound of thermodynamics that holds for every memory."),
            (1.0, "Reversible gates avoid the erasure cost (at a price in speed)."),
            (2.0, "Bennett built a reversible Turing machine in 1973."),
        ])
        [hit] = s.search("thermodynamics")
        self.assertEqual(hit["citation"], media["url"] + "#page=1")
        [hit] = s.search("Turing")
        self.assertEqual(hit["citation"], media["url"] + "#page=2")
        self.assertEqual(s.stats()["written"], 3)

        # The same file again, even renamed, adds nothing; --title names it on a first import.
        os.rename(path, path + ".moved.pdf")
        again = json.loads(s.ok("import-pdf", s.dir, path + ".moved.pdf", "--json"))
        self.assertEqual((again["new_media"], again["new_ideas"], again["pages"]), (False, 0, 2))
        other = Store(self)
        other.ok("import-pdf", other.dir, path + ".moved.pdf", "--title", "Given")
        self.assertEqual(other.listing("media")[0]["title"], "Given")

    def test_unreadable_pdfs_get_a_clear_message_and_write_nothing(self):
        s = Store(self)
        cases = [
            (make_pdf(PAGES, encrypt=True), "the PDF is encrypted; decrypt it first"),
            (b"%PDF-1.4\nnot really\n", "not a readable PDF file"),
        ]
        for data, message in cases:
            with self.subTest(message):
                path = s.file("bad.pdf", data)
                code, _, err = run("import-pdf", s.dir, path)
                self.assertEqual(code, 1)
                self.assertIn(f"Error: cannot import {path}: {message}", err)
                self.assertIn("nothing was written", err)
                self.assertFalse(os.path.exists(s.dir))


if __name__ == "__main__":
    main()
