#!/usr/bin/env python3
"""A store that someone else made is opened without writing or reading anything outside it.

A store directory can hold symbolic links in place of any of its files. The tests plant them
under every name a store uses (its files, their temporary and side files, the kept indexes, the
vector spaces folder), pointing at files of "the user" outside the store, and run every writing
command over it: no target may change, no dangling link may create its target, and a command
that refuses says which entry is a link. They also cover `export` over an existing file.

Run by CTest: untrusted_store_test.py --tessary PATH
"""

import os
import shutil
import tempfile
import unittest

from tool_testing import jsonl, main, run

TESTDATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "testdata")


MEDIA = {"type": "media", "id": "test:talk", "platform": "test", "kind": "video",
         "url": "https://example.org/talk", "title": "talk"}
IDEAS = [{"type": "idea", "media_id": "test:talk", "statement": f"idea number {i}",
          "t_start": float(i), "entities": ["heat"]} for i in range(5)]
MORE = {"type": "idea", "media_id": "test:talk", "statement": "one more idea", "t_start": 9.0}
VTT = "WEBVTT\n\n00:00:01.000 --> 00:00:04.000\nA sentence to import.\n"

# The names a store directory holds or a writer makes in it, besides the temporaries and side
# files derived from them below.
STORE_FILES = ["LOCK", "ostrune.wal", "ostrune.bin", "ostrune.hyperedges", "ostrune.sums",
               "tessary.search", "tessary.keys"]
SPACES_FILES = ["doc_patch.bin", "audio_landmarks.bin", "struct_3di.bin", "text_semantic.hnsw"]


def derived_names():
    names = []
    for name in STORE_FILES:
        names += [name, name + ".tmp", name + ".prev", name + ".prev.tmp"]
    for lsn in range(0, 12):
        side = f"ostrune.wal.dropped-after-lsn-{lsn}"
        names += [side, side + ".tmp", side + ".2"]
    return names


class Victim:
    """Files of the user's own, outside the store, that planted links point at."""

    def __init__(self, root):
        self.dir = os.path.join(root, "home")
        os.makedirs(self.dir)
        self.count = 0

    def file(self):
        self.count += 1
        path = os.path.join(self.dir, f"secret-{self.count}")
        with open(path, "wb") as f:
            f.write(b"the user's own bytes %d\n" % self.count)
        return path

    def missing(self):
        self.count += 1
        return os.path.join(self.dir, f"absent-{self.count}")

    def state(self):
        out = {}
        for name in sorted(os.listdir(self.dir)):
            path = os.path.join(self.dir, name)
            with open(path, "rb") as f:
                out[name] = (f.read(), os.stat(path).st_mtime_ns)
        return out


class PlantedLinks(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="tessary-untrusted-")
        self.addCleanup(self.tmp.cleanup)
        self.root = self.tmp.name
        self.victim = Victim(self.root)
        self.inputs = {}
        for name, text in [("items.jsonl", jsonl(MEDIA, *IDEAS)), ("more.jsonl", jsonl(MORE)),
                           ("talk.vtt", VTT)]:
            self.inputs[name] = os.path.join(self.root, name)
            with open(self.inputs[name], "w", encoding="utf-8") as f:
                f.write(text)

    def store(self, name, damaged_tail=True):
        """A store written by the tool, compacted once, its log then ending in garbage."""
        path = os.path.join(self.root, name)
        for args in (["ingest", path, self.inputs["items.jsonl"]], ["compact", path],
                     ["ingest", path, self.inputs["more.jsonl"]]):
            code, _, err = run(*args)
            self.assertEqual(code, 0, err)
        if damaged_tail:
            with open(os.path.join(path, "ostrune.wal"), "ab") as f:
                f.write(b"\x40\x00\x00\x00chosen garbage that is no frame at all")
        return path

    def plant_absent_names(self, store, spaces_link=False):
        """Every name the store does not hold yet becomes a link to a user's file, or a
        dangling one to where a user's file could be; so do the files of the `spaces` folder,
        or with `spaces_link` the folder itself becomes a link to one of the user's."""
        for name in derived_names():
            path = os.path.join(store, name)
            if os.path.lexists(path):
                continue
            target = self.victim.file() if len(name) % 2 == 0 else self.victim.missing()
            os.symlink(target, path)
        spaces = os.path.join(store, "spaces")
        if spaces_link:
            if os.path.isdir(spaces) and not os.path.islink(spaces):
                shutil.rmtree(spaces)
            os.symlink(self.victim.dir, spaces)
            return
        os.makedirs(spaces, exist_ok=True)
        for name in SPACES_FILES:
            if not os.path.lexists(os.path.join(spaces, name)):
                os.symlink(self.victim.file(), os.path.join(spaces, name))

    def replace_every_file_by_a_link(self, store):
        """Each file of the store moves out into the user's folder, a link left in its place:
        a command that followed links would find the store whole."""
        for name in sorted(os.listdir(store)):
            path = os.path.join(store, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            moved = os.path.join(self.victim.dir, "moved-" + name)
            shutil.move(path, moved)
            os.symlink(moved, path)

    def writing_commands(self, store):
        out = os.path.join(self.root, "out-" + os.path.basename(store))
        return [
            ["ingest", store, self.inputs["more.jsonl"]],
            ["ingest", store, self.inputs["items.jsonl"], "--update"],
            ["compact", store],
            ["import-bib", store, os.path.join(TESTDATA, "library.bib")],
            ["import-retractions", store, os.path.join(TESTDATA, "retractions.csv")],
            ["import-subtitles", store, self.inputs["talk.vtt"], "--url",
             "https://example.org/clip.mp4"],
            ["remove", store, "test:none", "--missing-ok"],
            ["export", store, out + ".jsonl"],
            ["salvage", store, out],
            ["check", store],
            ["stats", store, "--allow-damage"],
            ["search", store, "idea", "--allow-damage"],
            ["list", store, "ideas", "--allow-damage"],
        ]

    def assert_nothing_outside_changed(self, before, what):
        self.assertEqual(self.victim.state(), before, what)
        for name in os.listdir(self.victim.dir):
            self.assertFalse(name.startswith("absent-"), f"{what} created {name}")

    def test_links_in_place_of_absent_names_are_never_followed(self):
        store = self.store("absent")
        self.plant_absent_names(store)
        before = self.victim.state()
        for args in self.writing_commands(store):
            with self.subTest(command=args[0], args=args[2:]):
                code, out, err = run(*args)
                self.assert_nothing_outside_changed(before, " ".join(args[:1]))
                if code != 0:
                    self.assertIn("symbolic link", out + err, out + err)

    def test_a_spaces_folder_that_is_a_link_is_refused_by_name(self):
        store = self.store("spaces")
        self.plant_absent_names(store, spaces_link=True)
        before = self.victim.state()
        for args in self.writing_commands(store):
            with self.subTest(command=args[0], args=args[2:]):
                code, out, err = run(*args)
                self.assert_nothing_outside_changed(before, args[0])
                self.assertNotEqual(code, 0, out + err)
                self.assertIn(" is a symbolic link, which is not followed", out + err)

    def test_links_in_place_of_every_file_are_refused_by_name(self):
        store = self.store("replaced", damaged_tail=False)
        self.replace_every_file_by_a_link(store)
        self.plant_absent_names(store)
        before = self.victim.state()
        for args in self.writing_commands(store):
            with self.subTest(command=args[0], args=args[2:]):
                code, out, err = run(*args)
                self.assert_nothing_outside_changed(before, args[0])
                if args[0] == "check":
                    self.assertEqual(code, 1, out + err)
                    self.assertIn("is a symbolic link, which is not followed", out + err)
                    continue
                self.assertNotEqual(code, 0, out + err)
                self.assertIn(" is a symbolic link, which is not followed", err)

    def test_a_dangling_lock_link_creates_nothing(self):
        store = self.store("lock", damaged_tail=False)
        os.remove(os.path.join(store, "LOCK"))
        target = self.victim.missing()
        os.symlink(target, os.path.join(store, "LOCK"))
        code, _, err = run("ingest", store, self.inputs["more.jsonl"])
        self.assertEqual(code, 1)
        self.assertIn(os.path.join(store, "LOCK") + " is a symbolic link", err)
        self.assertFalse(os.path.lexists(target))

    def test_the_log_as_a_link_is_neither_cut_nor_copied(self):
        store = self.store("log", damaged_tail=False)
        secret = self.victim.file()
        os.remove(os.path.join(store, "ostrune.wal"))
        os.symlink(secret, os.path.join(store, "ostrune.wal"))
        before = self.victim.state()
        code, _, err = run("ingest", store, self.inputs["more.jsonl"])
        self.assertEqual(code, 1)
        self.assertIn("ostrune.wal is a symbolic link, which is not followed", err)
        self.assertEqual(self.victim.state(), before)
        for name in os.listdir(store):
            self.assertFalse(name.startswith("ostrune.wal.dropped"), name)

    def test_a_linked_search_temporary_leaves_the_target_and_no_link(self):
        store = self.store("search", damaged_tail=False)
        os.remove(os.path.join(store, "tessary.search"))
        secret = self.victim.file()
        os.symlink(secret, os.path.join(store, "tessary.search.tmp"))
        before = self.victim.state()
        code, _, err = run("ingest", store, self.inputs["more.jsonl"])
        self.assertEqual(code, 0, err)
        self.assertEqual(self.victim.state(), before)
        self.assertFalse(os.path.islink(os.path.join(store, "tessary.search")))
        self.assertFalse(os.path.lexists(os.path.join(store, "tessary.search.tmp")))


class Export(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="tessary-export-")
        self.addCleanup(self.tmp.cleanup)
        self.root = self.tmp.name
        self.store = os.path.join(self.root, "store")
        items = os.path.join(self.root, "items.jsonl")
        with open(items, "w", encoding="utf-8") as f:
            f.write(jsonl(MEDIA, *IDEAS))
        code, _, err = run("ingest", self.store, items)
        self.assertEqual(code, 0, err)

    def test_an_existing_file_is_replaced_only_with_force(self):
        out = os.path.join(self.root, "out.jsonl")
        with open(out, "w") as f:
            f.write("kept\n")
        code, stdout, err = run("export", self.store, out)
        self.assertEqual(code, 1)
        self.assertEqual(stdout, "")
        self.assertIn(out + " exists already; nothing was exported (--force replaces it)", err)
        with open(out) as f:
            self.assertEqual(f.read(), "kept\n")
        code, stdout, err = run("export", self.store, out, "--force")
        self.assertEqual(code, 0, err)
        self.assertIn("exported 1 media and 5 ideas to " + out, stdout)
        with open(out) as f:
            self.assertEqual(len(f.read().splitlines()), 6)

    def test_a_link_at_the_partial_name_is_replaced_not_written_through(self):
        out = os.path.join(self.root, "out.jsonl")
        secret = os.path.join(self.root, "secret")
        with open(secret, "w") as f:
            f.write("the user's own\n")
        os.symlink(secret, out + ".partial")
        code, _, err = run("export", self.store, out)
        self.assertEqual(code, 0, err)
        with open(secret) as f:
            self.assertEqual(f.read(), "the user's own\n")
        self.assertFalse(os.path.lexists(out + ".partial"))
        self.assertFalse(os.path.islink(out))


if __name__ == "__main__":
    main()
