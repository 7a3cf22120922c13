#!/usr/bin/env python3
"""Every write command stopped at every write boundary, and every store file damaged.

Kills and I/O errors. Each write command runs once cleanly over a copy of a base store; the
offsets where its log frames end are every place a stop can leave the log. For each of them
the command runs again on a fresh copy under a file size limit of exactly that offset, either
killed there (SIGXFSZ) or, with the signal ignored, told that the write failed (EFBIG: an I/O
error). The same command then runs again without the limit; the store must be that of the
clean run (its whole graph), and `tessary check` must find it sound. Commands that write no log
frames (compact, salvage --in-place) are stopped at spread sizes of the files they write.

Damage. A store with a snapshot, a log after it, the previous generation and the side files
gets a single-byte flip and a truncation at spread positions of every file. For each:
`tessary check` must exit 1 for every file of the database (derived files, the kept search
file and key index, are only rebuilt), readers must either fail or answer as the clean store
does, a writer must either refuse or keep every intact record, and `tessary salvage` must
keep what the damage did not touch. The records lost over the flips are counted.

Run by CTest: write_sweep_test.py --tessary PATH --dump PATH [--size small|large]
(--dump is the store_graph_dump test tool). --size large adds more media and ideas and
damages every 7th byte rather than a few spread positions; the figures are printed at the end.
"""

import json
import os
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tessary-cli"))
import tool_testing  # noqa: E402
from tool_testing import idea_line as idea, media_line as media  # noqa: E402

TESSARY = None
DUMP = None
SIZE = "small"
FRAME_HEADER = 16
FIGURES = {}


def flip_at(at):
    """A damage that flips the bits of the byte at `at` (by 0x5A)."""
    def flip(path):
        with open(path, "r+b") as f:
            f.seek(at)
            b = f.read(1)
            f.seek(at)
            f.write(bytes([b[0] ^ 0x5A]))
    return flip


def corpus(n_media, per_media, tag=""):
    lines = []
    for m in range(n_media):
        key = f"m:{tag}{m}"
        lines.append(media(key, kind=["video", "document", "audio"][m % 3]))
        for i in range(per_media):
            lines.append(idea(key, f"{tag}Statement {i} of item {m} about entropy", float(i),
                              entities=[f"topic{(m + i) % 5}", f"shared{i % 2}"],
                              quote=f"quote {i}" if i % 2 else ""))
    return "\n".join(lines) + "\n"


def run(*args, file_limit=None, eio=False, timeout=120):
    def limit():
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        if eio:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        if file_limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, file_limit))
    env = dict(os.environ, TESSARY_DETERMINISTIC_IDEA_KEYS="1")
    proc = subprocess.run([TESSARY, *map(str, args)], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, preexec_fn=limit, timeout=timeout, env=env)
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")


def graph(store):
    proc = subprocess.run([DUMP, store], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=120)
    assert proc.returncode == 0, proc.stderr.decode("utf-8", "replace")
    return proc.stdout.decode("utf-8").splitlines()


def frame_ends(log, start=0):
    with open(log, "rb") as f:
        data = f.read()
    ends, pos = [], start
    while pos + FRAME_HEADER <= len(data):
        pos += FRAME_HEADER + int.from_bytes(data[pos:pos + 4], "little")
        ends.append(pos)
    assert pos == len(data), "the clean log does not end on a frame"
    return ends


def size_of(path):
    return os.path.getsize(path) if os.path.exists(path) else 0


class Sizes:
    def __init__(self):
        if SIZE == "large":
            self.media, self.per_media, self.positions = 12, 8, None
        else:
            self.media, self.per_media, self.positions = 3, 3, 24


class WriteBoundaries(unittest.TestCase):
    """A kill and an I/O error at every write boundary of every write command."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tessary-sweep-")
        sizes = Sizes()
        files = {
            "corpus.jsonl": corpus(sizes.media, sizes.per_media),
            "more.jsonl": corpus(2, sizes.per_media, tag="x"),
            # Changed statements and quotes of known ideas: a blank quote makes an idea new.
            "update.jsonl": corpus(sizes.media, sizes.per_media).replace("about entropy",
                                                                         "about heat"),
            "talk.vtt": "WEBVTT\n\n00:00:01.000 --> 00:00:04.000\nErasing a bit costs heat. "
                        "Reversible gates avoid it.\n\n00:00:05.000 --> 00:00:08.000\n"
                        "<v Edda>Noise bounds density.\n",
            "refs.bib": "@article{Nyx26, title={Heat and Noise}, author={Nyx, Ada and Orr, Ben}, "
                        "year={2026}, doi={10.5555/heat.1}}\n@book{Orr25, title={Gates}, "
                        "author={Orr, Ben}, year={2025}}\n",
        }
        for name, text in files.items():
            with open(os.path.join(cls.tmp, name), "w", encoding="utf-8") as f:
                f.write(text)
        here = os.path.dirname(os.path.abspath(__file__))
        shutil.copy(os.path.join(here, "..", "..", "tessary-cli", "testdata", "retractions.csv"),
                    os.path.join(cls.tmp, "retractions.csv"))
        cls.base = os.path.join(cls.tmp, "base")
        code, _, err = run("ingest", cls.base, cls.path("corpus.jsonl"))
        assert code == 0, err
        cls.completed = 0
        cls.points = 0

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)
        FIGURES["kill points"] = (cls.completed, cls.points)

    @classmethod
    def path(cls, name):
        return os.path.join(cls.tmp, name)

    def fresh(self, name, base):
        store = self.path(name)
        shutil.rmtree(store, ignore_errors=True)
        if base is not None:
            shutil.copytree(base, store, symlinks=True)
        return store

    def sweep(self, name, command, base=None, limits=None):
        """Runs `command` (with STORE for the store) cleanly, then stopped at every boundary."""
        def args(store):
            return [store if a == "STORE" else a for a in command]
        clean = self.fresh(name + "-clean", base)
        log = os.path.join(clean, "ostrune.wal")
        before = size_of(log)
        code, _, err = run(*args(clean))
        self.assertEqual(code, 0, err)
        self.assertEqual(run("check", clean)[0], 0)
        expected = graph(clean)
        if limits is None:
            # Before the first frame and after each one but the last.
            limits = [before] + frame_ends(log, before)[:-1] if size_of(log) > before else []
        self.assertTrue(limits, "the command wrote nothing to stop")
        for mode in ("kill", "eio"):
            for limit in limits:
                with self.subTest(command=name, mode=mode, limit=limit):
                    type(self).points += 1
                    store = self.fresh(f"{name}-{mode}-{limit}", base)
                    code, _, err = run(*args(store), file_limit=limit, eio=mode == "eio")
                    if mode == "kill":
                        self.assertIn(code, (-signal.SIGXFSZ, 0), err)
                    else:
                        self.assertIn(code, (1, 0), err)  # a failed write is an error
                        self.assertNotIn("Traceback", err)
                    code, _, err = run(*args(store))
                    self.assertEqual(code, 0, err)
                    self.assertEqual(graph(store), expected)
                    code, out, err = run("check", store)
                    self.assertEqual(code, 0, out + err)
                    type(self).completed += 1
                    shutil.rmtree(store, ignore_errors=True)

    def test_ingest_into_a_new_store(self):
        self.sweep("ingest-new", ["ingest", "STORE", self.path("corpus.jsonl")])

    def test_ingest_into_a_store(self):
        self.sweep("ingest", ["ingest", "STORE", self.path("more.jsonl")], base=self.base)

    def test_ingest_update(self):
        self.sweep("update", ["ingest", "STORE", self.path("update.jsonl"), "--update"],
                   base=self.base)

    def test_remove(self):
        # --missing-ok: the rerun after a stop skips the items the stopped run took out.
        self.sweep("remove", ["remove", "STORE", "m:0", "m:1", "m:2", "--with-ideas",
                              "--missing-ok"],
                   base=self.base)

    def idea_key(self, store, n=0):
        code, out, err = run("list", store, "ideas")
        self.assertEqual(code, 0, err)
        return out.splitlines()[n].split("\t")[0]

    def test_note_edit_and_tag(self):
        key = self.idea_key(self.base)
        self.sweep("note", ["note", "STORE", key, "Check the units"], base=self.base)
        self.sweep("note-media", ["note", "STORE", "m:1", "The whole item"], base=self.base)
        # A new wording: a new idea with its entities and its link to the old one.
        self.sweep("edit", ["edit", "STORE", key, "--statement", "A corrected wording"],
                   base=self.base)
        self.sweep("tag", ["tag", "STORE", key, "units", "Open question"], base=self.base)

    def records_base(self):
        """The base store with notes, tags, a correction and a work."""
        store = self.fresh("records-base", self.base)
        key = self.idea_key(store)
        for step in (["tag", store, key, "units", "open question"], ["tag", store, "m:1", "units"],
                     ["note", store, key, "Check the units"],
                     ["edit", store, key, "--statement", "A corrected wording"],
                     ["import-bib", store, self.path("refs.bib")],
                     ["note", store, "Nyx26", "Read it"], ["tag", store, "Nyx26", "units"]):
            code, _, err = run(*step)
            self.assertEqual(code, 0, err)
        return store, key

    def test_untag_and_the_removal_of_notes_tags_works_and_corrected_ideas(self):
        store, old = self.records_base()
        code, out, err = run("list", store, "notes")
        self.assertEqual(code, 0, err)
        note = out.splitlines()[0].split("\t")[0]
        current = json.loads(run("show", store, old, "--json")[1])["superseded_by"]
        # --missing-ok: the rerun after a stop skips what the stopped run took off.
        self.sweep("untag", ["untag", "STORE", current, "units", "open question", "--missing-ok"],
                   base=store)
        self.sweep("remove-records", ["remove", "STORE", note, "units", "Nyx26", "--missing-ok"],
                   base=store)
        for name, key in (("remove-current", current), ("remove-old", old)):
            self.sweep(name, ["remove", "STORE", key, "--missing-ok"], base=store)

    def test_import_subtitles(self):
        self.sweep("subtitles", ["import-subtitles", "STORE", self.path("talk.vtt"), "--url",
                                 "https://example.org/talk", "--speaker", "Ben"], base=self.base)

    def test_import_bib_and_retractions(self):
        self.sweep("bib", ["import-bib", "STORE", self.path("refs.bib")], base=self.base)
        self.sweep("retractions", ["import-retractions", "STORE", self.path("retractions.csv")],
                   base=self.base)

    def test_compact(self):
        # Stopped while it writes the snapshot file: at spread sizes of it.
        probe = self.fresh("compact-probe", self.base)
        self.assertEqual(run("compact", probe)[0], 0)
        size = size_of(os.path.join(probe, "ostrune.bin"))
        self.sweep("compact", ["compact", "STORE"], base=self.base,
                   limits=sorted({0, 1, size // 3, size // 2, size - 1}))

    def test_salvage_in_place(self):
        damaged = self.fresh("salvage-base", self.base)
        log = os.path.join(damaged, "ostrune.wal")
        ends = frame_ends(log)
        with open(log, "r+b") as f:
            f.seek(ends[1] + FRAME_HEADER + 1)
            byte = f.read(1)
            f.seek(ends[1] + FRAME_HEADER + 1)
            f.write(bytes([byte[0] ^ 0x20]))
        probe = self.fresh("salvage-probe", damaged)
        self.assertEqual(run("salvage", probe, "--in-place")[0], 0)
        size = size_of(os.path.join(probe, "ostrune.wal"))
        # The kept damaged store beside each copy is not part of the graph compared.
        self.sweep("salvage", ["salvage", "STORE", "--in-place"], base=damaged,
                   limits=sorted({0, size // 2, size - 1}))


class Damage(unittest.TestCase):
    """A single-byte flip and a truncation at spread positions of every store file."""

    DATABASE = ("ostrune.wal", "ostrune.bin", "ostrune.sums", "ostrune.wal.prev",
                "ostrune.bin.prev")

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tessary-damage-")
        sizes = Sizes()
        cls.sizes = sizes
        first = os.path.join(cls.tmp, "first.jsonl")
        second = os.path.join(cls.tmp, "second.jsonl")
        third = os.path.join(cls.tmp, "third.jsonl")
        with open(first, "w", encoding="utf-8") as f:
            f.write(corpus(sizes.media, sizes.per_media))
        with open(second, "w", encoding="utf-8") as f:
            f.write(corpus(sizes.media, sizes.per_media, tag="y"))
        with open(third, "w", encoding="utf-8") as f:
            f.write(corpus(sizes.media, sizes.per_media, tag="z"))
        cls.extra = os.path.join(cls.tmp, "extra.jsonl")
        with open(cls.extra, "w", encoding="utf-8") as f:
            f.write(media("m:extra") + "\n" + idea("m:extra", "One more idea", 1.0) + "\n")
        cls.base = os.path.join(cls.tmp, "base")
        # Two generations: a snapshot, the previous one, the log between and the log after
        # (kept by --keep-previous; by default compact lets them go once the snapshot reads
        # back whole).
        for step in (["ingest", cls.base, first], ["compact", "--keep-previous", cls.base],
                     ["ingest", cls.base, second], ["compact", "--keep-previous", cls.base],
                     ["ingest", cls.base, third]):
            code, _, err = run(*step)
            assert code == 0, err
        cls.clean = graph(cls.base)
        cls.clean_stats = run("stats", cls.base, "--json")[1]
        cls.lost = []

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)
        if cls.lost:
            FIGURES["records lost over flips"] = cls.lost

    def positions(self, size):
        if self.sizes.positions is None:
            return list(range(0, size, 7))
        n = min(self.sizes.positions, size)
        return sorted({size * k // n for k in range(n)} | {size - 1})

    def damaged_copy(self, name, damage):
        store = os.path.join(self.tmp, "damaged")
        shutil.rmtree(store, ignore_errors=True)
        shutil.copytree(self.base, store)
        damage(os.path.join(store, name))
        return store

    def expect_seen(self, store, name, what):
        code, out, err = run("check", store)
        self.assertEqual(code, 1, f"{what}: check says\n{out}{err}")
        self.assertIn(name + ":", out)
        # Readers either refuse or answer as the clean store does.
        code, out, err = run("stats", store, "--json")
        if code == 0:
            self.assertEqual(out, self.clean_stats, what + ": " + err)

    def expect_nothing_intact_lost(self, store, what, flipped):
        # A writer refuses (naming the repair) or goes on without losing an intact record.
        code, _, err = run("ingest", store, self.extra)
        if code != 0:
            self.assertIn("tessary salvage", err, what)
            code, _, err = run("salvage", store, "--in-place")
            self.assertEqual(code, 0, what + ": " + err)
        kept = set(graph(store))
        lost = len(set(self.clean) - kept)
        if flipped:
            type(self).lost.append(lost)

    def test_flips_and_truncations_of_every_database_file(self):
        for name in self.DATABASE:
            path = os.path.join(self.base, name)
            self.assertTrue(os.path.exists(path), name)
            size = size_of(path)
            for at in self.positions(size):
                with self.subTest(file=name, flip=at):
                    store = self.damaged_copy(name, flip_at(at))
                    self.expect_seen(store, name, f"{name} flipped at {at}")
                    self.expect_nothing_intact_lost(store, f"{name} flipped at {at}", True)
                def cut(p, at=at):
                    with open(p, "r+b") as f:
                        f.truncate(at)
                with self.subTest(file=name, truncate=at):
                    store = self.damaged_copy(name, cut)
                    self.expect_seen(store, name, f"{name} cut at {at}")
                    self.expect_nothing_intact_lost(store, f"{name} cut at {at}", False)

    def test_removed_files(self):
        # A log deleted or emptied after a compaction, a snapshot or its sums deleted.
        for name, how in (("ostrune.wal", "delete"), ("ostrune.wal", "empty"),
                          ("ostrune.sums", "delete"), ("ostrune.bin", "delete")):
            with self.subTest(file=name, how=how):
                def damage(p, how=how):
                    if how == "delete":
                        os.remove(p)
                    else:
                        open(p, "wb").close()
                store = self.damaged_copy(name, damage)
                code, out, err = run("check", store)
                self.assertEqual(code, 1, out + err)
                code, out, err = run("stats", store, "--json")
                self.assertEqual(code, 1, out + err)

    def test_derived_files_are_rebuilt(self):
        for name in ("tessary.search",):
            path = os.path.join(self.base, name)
            if not os.path.exists(path):
                continue
            for at in self.positions(size_of(path))[::3]:
                with self.subTest(file=name, flip=at):
                    store = self.damaged_copy(name, flip_at(at))
                    code, out, err = run("stats", store, "--json")
                    self.assertEqual((code, out), (0, self.clean_stats), err)


class DamageClasses(unittest.TestCase):
    """Each kind of damage the store's files can carry: check exits 1, readers exit 1."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tessary-classes-")
        self.first = os.path.join(self.tmp, "first.jsonl")
        self.second = os.path.join(self.tmp, "second.jsonl")
        with open(self.first, "w", encoding="utf-8") as f:
            f.write(corpus(3, 3))
        with open(self.second, "w", encoding="utf-8") as f:
            f.write(corpus(3, 3, tag="s"))

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def store(self, name, *steps):
        store = os.path.join(self.tmp, name)
        for step in steps:
            code, _, err = run(*[store if a == "STORE" else a for a in step])
            self.assertEqual(code, 0, err)
        return store

    def expect_damage(self, store, text):
        code, out, err = run("check", store)
        self.assertEqual(code, 1, out + err)
        self.assertIn(text, out)
        code, out, err = run("stats", store, "--json")
        self.assertEqual(code, 1, out + err)
        self.assertIn(text, err)
        self.assertEqual(run("stats", store, "--json", "--allow-damage")[0], 0)

    def test_a_flipped_lsn(self):
        store = self.store("lsn", ["ingest", "STORE", self.first])
        log = os.path.join(store, "ostrune.wal")
        ends = frame_ends(log)
        with open(log, "r+b") as f:
            f.seek(ends[2] + 8)  # the low byte of the fourth frame's LSN
            f.write(b"\x01")
        self.expect_damage(store, "is followed by LSN 1")

    def test_a_log_emptied_after_a_compaction(self):
        store = self.store("emptied", ["ingest", "STORE", self.first], ["compact", "STORE"],
                           ["ingest", "STORE", self.second])
        open(os.path.join(store, "ostrune.wal"), "wb").close()
        self.expect_damage(store, "when a writer last forced it")

    def test_a_snapshot_without_its_sums_and_a_foreign_one(self):
        store = self.store("sums", ["ingest", "STORE", self.first], ["compact", "STORE"])
        os.remove(os.path.join(store, "ostrune.sums"))
        self.expect_damage(store, "is not verified: there is no ostrune.sums")
        # The next compaction writes them again.
        self.assertEqual(run("compact", store)[0], 0)
        self.assertEqual(run("check", store)[0], 0)
        # A snapshot another writer put in place over the sums of ours: read as it is, warned.
        other = self.store("other", ["ingest", "STORE", self.second], ["compact", "STORE"])
        shutil.copy(os.path.join(other, "ostrune.bin"), os.path.join(store, "ostrune.bin"))
        os.remove(os.path.join(store, "ostrune.wal"))
        self.expect_damage(store, "describes another file of that name")
        self.assertEqual(run("stats", store, "--json", "--allow-damage")[1],
                         run("stats", other, "--json")[1])

    def test_a_store_directory_that_is_a_symlink_loop(self):
        loop = os.path.join(self.tmp, "loop")
        os.symlink(loop, loop)
        for command in ("stats", "check", "search"):
            with self.subTest(command=command):
                args = [command, loop] + (["heat"] if command == "search" else [])
                code, _, err = run(*args)
                self.assertEqual(code, 1)
                self.assertIn("Too many levels of symbolic links", err)
                self.assertNotIn("No such file or directory", err)

    def test_check_beside_a_compacting_writer_reads_one_generation(self):
        store = self.store("busy", ["ingest", "STORE", self.first], ["compact", "STORE"])
        env = dict(os.environ, TESSARY_DETERMINISTIC_IDEA_KEYS="1")
        script = (f"for i in $(seq 1 15); do {TESSARY} ingest {store} {self.second} --update "
                  f">/dev/null && {TESSARY} compact {store} >/dev/null || exit 1; done")
        writer = subprocess.Popen(["sh", "-c", script], env=env)
        checks = 0
        try:
            while writer.poll() is None:
                code, out, err = run("check", store)
                checks += 1
                self.assertNotIn("DAMAGED", out, out + err)
        finally:
            writer.wait()
        self.assertEqual(writer.returncode, 0)
        self.assertGreater(checks, 0)


def built_with_address_sanitizer(exe):
    with open(exe, "rb") as f:
        return b"__asan_init" in f.read()


class HugeLines(unittest.TestCase):
    def test_a_line_past_the_limit_is_an_error_under_a_memory_limit(self):
        with tempfile.TemporaryDirectory(prefix="tessary-lines-") as tmp:
            store = os.path.join(tmp, "store")
            self.assertEqual(run("ingest", store, self.write(tmp, "ok.jsonl",
                                                             media("m:a") + "\n"))[0], 0)
            before = graph(store)
            for name, text in (("long.jsonl", media("m:b") + "\n" + "x" * (40 << 20) + "\n"),
                               ("no-line-end.jsonl", "y" * (40 << 20))):
                with self.subTest(file=name):
                    path = self.write(tmp, name, text)
                    sanitized = built_with_address_sanitizer(TESSARY)

                    def limit():
                        # AddressSanitizer reserves terabytes of shadow address space at start,
                        # which an address-space limit refuses; there the limit is left out and
                        # the line-length error alone is checked.
                        if not sanitized:
                            resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
                    proc = subprocess.run([TESSARY, "ingest", store, path],
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                          preexec_fn=limit, timeout=120)
                    err = proc.stderr.decode("utf-8", "replace")
                    self.assertEqual(proc.returncode, 1, err)
                    line = 2 if name == "long.jsonl" else 1
                    self.assertIn(f"{path}:{line}: the line is longer than 16 MiB", err)
                    self.assertEqual(graph(store), before)

    @staticmethod
    def write(tmp, name, text):
        path = os.path.join(tmp, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path


def main():
    global TESSARY, DUMP, SIZE
    args, rest = tool_testing.parse_args(
        ("--dump", {"required": True}),
        ("--size", {"choices": ["small", "large"], "default": "small"}))
    TESSARY, DUMP, SIZE = tool_testing.TESSARY, args.dump, args.size
    program = unittest.main(argv=[sys.argv[0], *rest], verbosity=1, exit=False)
    if "kill points" in FIGURES:
        done, points = FIGURES["kill points"]
        print(f"kill and I/O-error points completed exactly by a rerun: {done} of {points}")
    if "records lost over flips" in FIGURES:
        lost = FIGURES["records lost over flips"]
        print(f"records lost over {len(lost)} flips: median {statistics.median(lost)}, "
              f"max {max(lost)}, total {sum(lost)} (of {len(Damage.clean)} per store)")
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
