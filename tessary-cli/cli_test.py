#!/usr/bin/env python3
"""Tests of the `tessary` tool through real processes on real temporary directories.

Run by CTest: cli_test.py --tessary PATH [--shared-data DIR]. The corpus test reads
ideas-debian-64k.jsonl.gz from the shared data directory and is skipped when it is absent.
"""

import fcntl
import gzip
import hashlib
import json
import os
import pty
import random
import resource
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import tool_testing
from tool_testing import LockHolder, run

SHARED_DATA = None

RETRACTED = ["10.1038/nature12968", "10.1126/science.aac4716", "10.1000/retracted-canary"]
LOCK_MESSAGE = "store is held by another process"


def media_line(key, kind="video", **extra):
    obj = {"type": "media", "id": key, "platform": "test", "url": "https://example.org/" + key,
           "kind": kind, "title": key, "native_language": "en"}
    obj.update(extra)
    return json.dumps(obj)


def idea_line(media, statement, t, quote="", speaker=None, entities=()):
    obj = {"type": "idea", "media_id": media, "statement": statement, "quote": quote,
           "t_start": t, "entities": list(entities)}
    if speaker is not None:
        obj["speaker"] = speaker
    return json.dumps(obj)


SMALL_CORPUS = "\n".join([
    media_line("test:talk", kind="video"),
    idea_line("test:talk", "Landauer erasure dissipates heat", 12.0,
              quote="erasing a bit costs energy", speaker="Edda", entities=["Landauer", "heat"]),
    idea_line("test:talk", "Reversible gates avoid the erasure cost", 30.5, speaker="Edda",
              entities=["gates"]),
    "",
    media_line("test:paper", kind="document"),
    idea_line("test:paper", "Thermal noise bounds memory density", 3.0, entities=["heat"]),
]) + "\n"


class Store:
    """A temporary directory for one store, with verbs over the tool."""

    def __init__(self, test):
        self._tmp = tempfile.TemporaryDirectory(prefix="tessary-cli-")
        test.addCleanup(self._tmp.cleanup)
        self.root = self._tmp.name
        self.dir = os.path.join(self.root, "store")

    def file(self, name, text, compress=False):
        path = os.path.join(self.root, name)
        data = text.encode("utf-8") if isinstance(text, str) else text
        with (gzip.open(path, "wb") if compress else open(path, "wb")) as f:
            f.write(data)
        return path

    def ingest(self, path):
        return run("ingest", self.dir, path)

    def stats(self):
        code, out, err = run("stats", self.dir, "--json")
        assert code == 0, err
        return json.loads(out)

    def search(self, *words, k=6):
        code, out, err = run("search", self.dir, *words, "-k", k, "--json")
        assert code == 0, err
        return json.loads(out)

    def files(self):
        return sorted(os.listdir(self.dir)) if os.path.isdir(self.dir) else None


class CommandLine(unittest.TestCase):
    def test_version_and_help(self):
        code, out, _ = run("--version")
        self.assertEqual((code, out), (0, "tessary 0.72.0\n"))
        code, out, _ = run("--help")
        self.assertEqual(code, 0)
        for command in ["ingest", "search", "stats", "audit", "picks", "compact", "check",
                        "salvage"]:
            self.assertIn(command, out)
        for command, word in [("ingest", "STORE_DIR"), ("search", "--allow-damage"),
                              ("stats", "--allow-damage"), ("check", "STORE_DIR"),
                              ("salvage", "OUT_DIR"),
                              ("audit", "FILE"), ("picks", "FILE"), ("compact", "STORE_DIR")]:
            with self.subTest(command=command):
                code, out, _ = run(command, "--help")
                self.assertEqual(code, 0)
                self.assertIn(word, out)

    def test_usage_errors_exit_with_two(self):
        with tempfile.TemporaryDirectory() as tmp:
            cases = [
                [],
                ["frobnicate"],
                ["ingest", tmp],
                ["ingest", tmp, "a", "b"],
                ["search", tmp],
                ["search", tmp, "word", "-k", "-1"],
                ["search", tmp, "word", "-k", "many"],
                ["search", tmp, "  ", "\t"],
                ["stats"],
                ["stats", tmp, "--csv"],
                ["audit"],
                ["compact"],
            ]
            for args in cases:
                with self.subTest(args=args):
                    code, out, err = run(*args)
                    self.assertEqual(code, 2, err)
                    self.assertEqual(out, "")
                    self.assertNotEqual(err, "")
                    self.assertFalse(err.startswith("Error: "), err)

    def test_failures_print_the_error_chain_and_exit_with_one(self):
        s = Store(self)
        missing = os.path.join(s.root, "nothing-here")
        cases = [
            (["audit", missing], "Error: opening " + missing + "\n\nCaused by:\n    "),
            (["picks", missing], "Error: opening " + missing),
            (["ingest", s.dir, missing], "Error: opening " + missing),
            (["stats", missing], "Error: open " + missing + "\n\nCaused by:\n"),
            (["search", missing, "word"], "Error: open " + missing),
            (["compact", missing], "Error: open " + missing),
        ]
        for args, prefix in cases:
            with self.subTest(args=args):
                code, out, err = run(*args)
                self.assertEqual(code, 1)
                self.assertEqual(out, "")
                self.assertTrue(err.startswith(prefix), err)
        # None of these may leave a store behind.
        self.assertFalse(os.path.exists(missing))
        self.assertIsNone(s.files())

    def test_a_mistyped_or_missing_command_gets_help(self):
        cases = [
            (["serch", "dir", "word"], 'No such command: "serch"\nDid you mean "search"?\n'),
            (["stast"], 'Did you mean "stats"?'),
            (["compcat", "dir"], 'Did you mean "compact"?'),
            (["xyzzy"], "Commands: ingest, search, stats, compact, check, salvage, audit, "
                        "import-bib, import-retractions, picks"),
            (["--bogus"], 'Unknown option: "--bogus"\nCommands: ingest, search, stats'),
            (["help", "serch"], 'Did you mean "search"?'),
            ([], "A command is required: ingest, search, stats"),
        ]
        for args, words in cases:
            with self.subTest(args=args):
                code, out, err = run(*args)
                self.assertEqual((code, out), (2, ""), err)
                self.assertIn(words, err)
                self.assertNotIn("A subcommand is required", err)
        code, out, _ = run("-V")
        self.assertEqual((code, out), (0, "tessary 0.72.0\n"))
        code, out, _ = run("help")
        self.assertEqual(code, 0)
        self.assertEqual(out, run("--help")[1])
        for command in ["ingest", "search", "stats", "compact", "audit", "picks"]:
            with self.subTest(help=command):
                code, out, _ = run("help", command)
                self.assertEqual(code, 0)
                self.assertEqual(out, run(command, "--help")[1])

    def test_a_directory_holding_only_our_own_files_is_an_empty_store(self):
        # What a first ingest killed after taking the lock leaves behind.
        s = Store(self)
        os.makedirs(s.dir)
        open(os.path.join(s.dir, "LOCK"), "w").close()
        self.assertEqual(s.stats(), {"entities": 0, "ideas": 0, "media": 0, "mentions": 0,
                                     "notices": 0, "spoken": 0, "works": 0, "written": 0})
        self.assertEqual(s.search("anything"), [])
        code, _, err = run("compact", s.dir)
        self.assertEqual(code, 0, err)
        code, _, err = s.ingest(s.file("small.jsonl", SMALL_CORPUS))
        self.assertEqual(code, 0, err)
        self.assertEqual(s.stats()["ideas"], 3)

    def test_ingest_refuses_a_directory_that_holds_other_files(self):
        s = Store(self)
        os.makedirs(s.dir)
        with open(os.path.join(s.dir, "thesis.tex"), "w") as f:
            f.write("\\documentclass{article}")
        code, out, err = s.ingest(s.file("small.jsonl", SMALL_CORPUS))
        self.assertEqual((code, out), (1, ""))
        self.assertTrue(err.startswith("Error: open " + s.dir + ": the directory holds other "
                                       "files"), err)
        self.assertEqual(s.files(), ["thesis.tex"])

    def test_read_commands_refuse_a_directory_that_holds_no_store(self):
        s = Store(self)
        os.makedirs(s.dir)
        for args in [["stats", s.dir], ["search", s.dir, "word"], ["compact", s.dir]]:
            with self.subTest(args=args):
                code, _, err = run(*args)
                self.assertEqual(code, 1)
                self.assertIn("not a store directory", err)
        self.assertEqual(s.files(), [])

    def test_unwritable_standard_output_is_a_failure(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        with open("/dev/full", "wb") as full:
            proc = subprocess.run([tool_testing.TESSARY, "audit", "-"], input=b"doi:10.1000/x",
                                  stdout=full, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(proc.returncode, 1)
        self.assertIn(b"Error: writing standard output", proc.stderr)


class Ingest(unittest.TestCase):
    def test_ingest_then_stats_and_search(self):
        s = Store(self)
        path = s.file("small.jsonl", SMALL_CORPUS)
        code, out, err = s.ingest(path)
        self.assertEqual(code, 0, err)
        self.assertRegex(out, r"^ingested .*small\.jsonl: 2 media \(2 new\), 3 ideas \(3 new\) "
                              r"in \d+\.\d s\n$")
        self.assertEqual(err, "")  # no progress bar when standard error is not a terminal
        self.assertEqual(s.stats(), {"entities": 3, "ideas": 3, "media": 2, "mentions": 4,
                                     "notices": 0, "spoken": 2, "works": 0, "written": 1})

        hits = s.search("erasure")
        self.assertCountEqual([h["statement"] for h in hits],
                              ["Landauer erasure dissipates heat",
                               "Reversible gates avoid the erasure cost"])
        for hit in hits:
            self.assertEqual(sorted(hit), ["citation", "id", "media_id", "media_title", "moment",
                                           "only_in_quote", "speaker", "statement", "t_start"])
            self.assertEqual(hit["speaker"], "Edda")
            self.assertTrue(hit["citation"].startswith("https://example.org/test:talk"), hit)
        # Words of the quote are searched too, the word's own form first and then its other
        # forms ("cost"); --words keeps the plain BM25; an idea without speaker gives null.
        self.assertEqual([h["statement"] for h in s.search("costs", "energy")],
                         ["Landauer erasure dissipates heat",
                          "Reversible gates avoid the erasure cost"])
        self.assertEqual([h["statement"] for h in s.search("costs", "energy", "--words")],
                         ["Landauer erasure dissipates heat"])
        [paper] = s.search("THERMAL")
        self.assertIsNone(paper["speaker"])
        self.assertEqual(len(s.search("erasure", k=1)), 1)
        self.assertEqual(s.search("erasure", k=0), [])
        self.assertEqual(s.search("nowhere"), [])

        # The text form: speaker line (none when absent), statement, source title and moment,
        # citation, then status (one result in the singular).
        code, out, _ = run("search", s.dir, "thermal")
        self.assertEqual(code, 0)
        self.assertEqual(out, "Thermal noise bounds memory density\n" + paper["media_title"] +
                         " \u00b7 p. 3\n" + paper["citation"] +
                         "\n\n1 cited result (BM25 + CJK bigrams)\n")
        code, out, _ = run("search", s.dir, "nowhere")
        self.assertEqual((code, out), (0, "No grounded ideas found.\n"))
        code, out, _ = run("stats", s.dir)
        self.assertEqual(out.split(), ["media", "2", "ideas", "3", "spoken", "2", "written", "1",
                                       "entities", "3", "mentions", "4", "works", "0", "notices",
                                       "0"])

    def test_text_output_escapes_control_characters(self):
        s = Store(self)
        corpus = "\n".join([
            media_line("test:evil\x1b[2J", kind="video"),
            idea_line("test:evil\x1b[2J", "landauer \x1b[2J\x1b[Hcleared\r\n\nFake hit\x07", 1.0,
                      speaker="Ed\x1b]0;title\x07da\u009b"),
        ]) + "\n"
        code, out, err = s.ingest(s.file("evil.jsonl", corpus))
        self.assertEqual(code, 0, err)
        code, out, err = run("search", s.dir, "landauer")
        self.assertEqual(code, 0, err)
        for raw in ["\x1b", "\r", "\x07", "\u009b"]:
            self.assertNotIn(raw, out)
        self.assertIn("landauer \\x1B[2J\\x1B[Hcleared\\r\\n\\nFake hit\\x07\n", out)
        self.assertIn("Ed\\x1B]0;title\\x07da\\u{9B}\n", out)
        # speaker, statement, source and moment, citation, blank, status
        self.assertEqual(out.count("\n"), 6)
        # JSON output keeps the texts exactly, by its own escaping.
        self.assertEqual(s.search("landauer")[0]["statement"],
                         "landauer \x1b[2J\x1b[Hcleared\r\n\nFake hit\x07")
        # Errors too: a file name with an escape sequence in it.
        bad = s.file("bad\x1b[2J.jsonl", "{\n")
        code, _, err = run("ingest", s.dir, bad)
        self.assertEqual(code, 1)
        self.assertNotIn("\x1b", err)
        self.assertIn("bad\\x1B[2J.jsonl:1: not valid JSON", err)

    def test_ingesting_again_adds_nothing(self):
        s = Store(self)
        path = s.file("small.jsonl", SMALL_CORPUS)
        self.assertEqual(s.ingest(path)[0], 0)
        before = s.stats()
        code, out, _ = s.ingest(path)
        self.assertEqual(code, 0)
        self.assertIn(": 2 media (0 new), 3 ideas (0 new) in ", out)
        self.assertEqual(s.stats(), before)

    def test_gzip_and_standard_input(self):
        for compress in [False, True]:
            for via_stdin in [False, True]:
                with self.subTest(compress=compress, stdin=via_stdin):
                    s = Store(self)
                    # The content decides, not the name: a gzip stream on standard input works.
                    path = s.file("corpus.data", SMALL_CORPUS, compress=compress)
                    if via_stdin:
                        with open(path, "rb") as f:
                            code, out, err = run("ingest", s.dir, "-", stdin=f)
                        self.assertIn("ingested <stdin>: ", out)
                    else:
                        code, out, err = s.ingest(path)
                    self.assertEqual(code, 0, err)
                    self.assertEqual(s.stats()["ideas"], 3)

    def test_crlf_lines_and_a_missing_final_line_feed(self):
        s = Store(self)
        path = s.file("dos.jsonl", SMALL_CORPUS.rstrip("\n").replace("\n", "\r\n"))
        code, out, err = s.ingest(path)
        self.assertEqual(code, 0, err)
        self.assertIn("2 media (2 new), 3 ideas (3 new)", out)

    def test_bad_lines_are_reported_with_their_numbers_and_nothing_is_written(self):
        s = Store(self)
        lines = [
            media_line("test:a"),                                     # 1 good
            '{"type":"media","id":"test:b","platform":"p"',          # 2 not JSON
            idea_line("test:a", "fine", 1.0),                         # 3 good
            '{"type":"person","name":"x"}',                           # 4 unknown type
            '{"type":"idea","media_id":"test:a","colour":"red"}',     # 5 unknown field
            "",                                                       # 6 blank: skipped
            '{"type":"idea","media_id":"test:a","t_start":"soon"}',   # 7 wrong type
            '{"type":"media","platform":"p","url":"u"}',              # 8 missing id
            '[1, 2, 3]',                                              # 9 not an object
            '{"type":"idea","media_id":"test:a","statement":"caf\xe9"}',  # 10 not UTF-8
            idea_line("test:a", "also fine", 2.0),                    # 11 good
        ]
        data = "\n".join(lines[:9]).encode() + b"\n" + lines[9].encode("latin-1") + b"\n" + \
            lines[10].encode() + b"\n"
        path = s.file("bad.jsonl", data)
        code, out, err = s.ingest(path)
        self.assertEqual(code, 1)
        self.assertEqual(out, "")
        reported = err.splitlines()
        self.assertEqual([line.split(": ", 1)[0] for line in reported[:-1]],
                         [f"{path}:{n}" for n in [2, 4, 5, 7, 8, 9, 10]])
        self.assertIn("colour", reported[2])
        self.assertIn("t_start", reported[3])
        self.assertIn("id", reported[4])
        self.assertEqual(reported[-1], f"Error: 7 bad lines in {path}; nothing was written")
        self.assertIsNone(s.files(), "the store directory must not even be created")

    def test_a_media_line_must_precede_its_ideas(self):
        s = Store(self)
        lines = [
            media_line("test:a"),
            idea_line("test:a", "grounded after its media", 1.0),
            idea_line("test:b", "grounded before its media", 2.0),
            idea_line("test:b", "again before", 3.0),
            media_line("test:b"),
            # An idea for a media item given nowhere in the file may be in the store already.
            idea_line("test:elsewhere", "media given earlier", 4.0),
        ]
        path = s.file("order.jsonl", "\n".join(lines) + "\n")
        code, _, err = s.ingest(path)
        self.assertEqual(code, 1)
        self.assertEqual(err.splitlines(), [
            f'{path}:5: media "test:b" comes after an idea grounded in it (line 3)',
            f"Error: 1 bad line in {path}; nothing was written"])
        self.assertIsNone(s.files())
        del lines[4]
        fixed = s.file("fixed.jsonl", "\n".join(lines) + "\n")
        code, _, err = s.ingest(fixed)
        self.assertEqual(code, 1)
        self.assertIn(f'{fixed}:3: idea grounded in media "test:b", which is neither', err)
        code, out, err = run("ingest", s.dir, fixed, "--allow-missing-media")
        self.assertEqual(code, 0, err)
        self.assertIn("1 media (1 new), 4 ideas (4 new)", out)

    def test_only_the_first_twenty_problems_are_listed(self):
        s = Store(self)
        lines = [media_line("test:a")] + ['{"type":"idea"}'] * 57
        path = s.file("many.jsonl", "\n".join(lines) + "\n")
        code, out, err = s.ingest(path)
        self.assertEqual(code, 1)
        reported = err.splitlines()
        self.assertEqual(len(reported), 22)
        self.assertEqual(reported[0].split(": ", 1)[0], f"{path}:2")
        self.assertEqual(reported[19].split(": ", 1)[0], f"{path}:21")
        self.assertEqual(reported[20], "... and 37 more")
        self.assertEqual(reported[21], f"Error: 57 bad lines in {path}; nothing was written")

    def test_a_bad_file_leaves_an_existing_store_as_it_was(self):
        s = Store(self)
        self.assertEqual(s.ingest(s.file("small.jsonl", SMALL_CORPUS))[0], 0)
        before = {name: os.path.getsize(os.path.join(s.dir, name)) for name in s.files()}
        stats = s.stats()
        bad = SMALL_CORPUS.replace("Thermal noise", "Other") + '{"type":"idea","media_id":1}\n'
        code, _, err = s.ingest(s.file("bad.jsonl", bad))
        self.assertEqual(code, 1)
        self.assertIn("bad.jsonl:7: ", err)
        self.assertEqual({name: os.path.getsize(os.path.join(s.dir, name))
                          for name in s.files()}, before)
        self.assertEqual(s.stats(), stats)

    def test_a_write_the_disk_refuses_stops_ingest_with_the_store_s_message(self):
        s = Store(self)
        self.assertEqual(s.ingest(s.file("small.jsonl", SMALL_CORPUS))[0], 0)
        log = os.path.join(s.dir, "ostrune.wal")
        size = os.path.getsize(log)

        def no_growth():
            # Files may not grow past the log's length: its next append fails (EFBIG).
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
        more = s.file("more.jsonl", media_line("test:more") + "\n")
        proc = subprocess.run([tool_testing.TESSARY, "ingest", s.dir, more], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, preexec_fn=no_growth, timeout=120)
        err = proc.stderr.decode("utf-8", "replace")
        self.assertEqual(proc.returncode, 1, err)
        self.assertTrue(err.startswith("tessary-store: durable write failed: "), err)
        self.assertEqual(err.count("\n"), 1, err)
        self.assertEqual(proc.stdout, b"")
        self.assertEqual(os.path.getsize(log), size)
        self.assertEqual(s.stats()["media"], 2)

    def test_truncated_gzip_is_an_error_before_anything_is_written(self):
        s = Store(self)
        text = "".join(media_line(f"test:{i}") + "\n" for i in range(3000))
        path = s.file("cut.jsonl.gz", text, compress=True)
        os.truncate(path, os.path.getsize(path) // 2)
        code, _, err = s.ingest(path)
        self.assertEqual(code, 1)
        self.assertTrue(err.startswith("Error: reading " + path), err)
        self.assertNotIn("<fd:", err)
        self.assertIsNone(s.files())

    def test_progress_bar_only_on_a_terminal(self):
        s = Store(self)
        text = "".join(media_line(f"test:{i}") + "\n" + idea_line(f"test:{i}", f"idea {i}", i)
                       + "\n" for i in range(3000))
        path = s.file("corpus.jsonl", text)
        leader, follower = pty.openpty()
        seen = bytearray()

        def drain():
            # Read while the tool runs, so that a full terminal buffer never blocks it.
            while True:
                try:
                    chunk = os.read(leader, 65536)
                except OSError:
                    return
                if not chunk:
                    return
                seen.extend(chunk)

        reader = threading.Thread(target=drain)
        reader.start()
        try:
            proc = subprocess.run([tool_testing.TESSARY, "ingest", s.dir, path],
                                  stdout=subprocess.PIPE, stderr=follower, timeout=600)
        finally:
            os.close(follower)
            reader.join(timeout=60)
            os.close(leader)
        seen = bytes(seen)
        self.assertEqual(proc.returncode, 0)
        self.assertIn(b"\r", seen)
        self.assertIn(b"writing", seen)
        # The bar is cleared at the end; the summary line is the only output.
        self.assertTrue(seen.endswith(b"\r\x1b[K"), seen[-40:])
        self.assertIn(b"3000 media (3000 new), 3000 ideas (3000 new)", proc.stdout)


class Locking(unittest.TestCase):
    def test_a_store_held_by_another_process(self):
        s = Store(self)
        self.assertEqual(s.ingest(s.file("small.jsonl", SMALL_CORPUS))[0], 0)
        more = s.file("more.jsonl", media_line("test:more") + "\n")
        holder = LockHolder(s.dir)
        try:
            lock_path = os.path.join(s.dir, "LOCK")
            for args in [["ingest", s.dir, more], ["compact", s.dir]]:
                with self.subTest(args=args[0]):
                    code, out, err = run(*args)
                    self.assertEqual(code, 1)
                    self.assertEqual(out, "")
                    self.assertTrue(err.startswith(f"Error: open {s.dir}\n\nCaused by:\n"), err)
                    self.assertIn(f"{LOCK_MESSAGE}: {lock_path} (one writer at a time; "
                                  "`tessary stats` and `tessary search` read beside it)", err)
                    self.assertNotIn("Ostrune::", err)
        finally:
            holder.release()
        code, out, err = s.ingest(more)
        self.assertEqual(code, 0, err)
        self.assertIn("1 media (1 new)", out)

    def test_readers_work_beside_a_writer(self):
        s = Store(self)
        self.assertEqual(s.ingest(s.file("small.jsonl", SMALL_CORPUS))[0], 0)
        stats = s.stats()
        holder = LockHolder(s.dir)
        try:
            self.assertEqual(s.stats(), stats)
            self.assertEqual(len(s.search("erasure")), 2)
        finally:
            holder.release()

    def test_a_real_ingest_holds_the_lock_while_it_writes(self):
        s = Store(self)
        self.assertEqual(s.ingest(s.file("small.jsonl", SMALL_CORPUS))[0], 0)
        log = os.path.join(s.dir, "ostrune.wal")
        logged = os.path.getsize(log)
        # An ingest checks its whole input before it opens the store; once its log grows it
        # holds the lock, and holds it until it exits.
        text = "".join(idea_line("test:talk", f"statement number {i}", float(i)) + "\n"
                       for i in range(40000))
        first = subprocess.Popen([tool_testing.TESSARY, "ingest", s.dir, s.file("big.jsonl", text)],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            while first.poll() is None and os.path.getsize(log) == logged:
                time.sleep(0.01)
            code, out, err = run("compact", s.dir)
            # A reader opens the store as it is on disk while the writer keeps appending.
            read_code, read_out, read_err = run("stats", s.dir, "--json")
            still_writing = first.poll() is None
        finally:
            first.wait(timeout=600)
            first_out, first_err = first.stdout.read(), first.stderr.read()
            first.stdout.close()
            first.stderr.close()
        self.assertEqual(first.returncode, 0, first_err)
        self.assertIn(b"40000 ideas (40000 new)", first_out)
        if not still_writing and code == 0:
            self.skipTest("the ingest ended before the second writer tried the lock")
        self.assertEqual(code, 1, out)
        self.assertIn(LOCK_MESSAGE, err)
        self.assertEqual(read_code, 0, read_err)
        self.assertGreaterEqual(json.loads(read_out)["ideas"], 3)
        self.assertEqual(s.stats()["ideas"], 3 + 40000)


class Compact(unittest.TestCase):
    def check_compact_keeps_everything(self, s, queries):
        stats = s.stats()
        results = {q: s.search(*q.split()) for q in queries}
        code, out, err = run("compact", s.dir)
        self.assertEqual(code, 0, err)
        before, after = out.splitlines()
        self.assertRegex(before, r"^before: \d+ bytes \(log \d+, snapshot \d+\)$")
        self.assertRegex(after, r"^after:  \d+ bytes \(log 0, snapshot [1-9]\d*\)$")
        self.assertEqual(os.path.getsize(os.path.join(s.dir, "ostrune.wal")), 0)
        self.assertEqual(s.stats(), stats)
        for q, hits in results.items():
            self.assertEqual(s.search(*q.split()), hits, q)
        return stats

    def test_compact_then_reopen_gives_the_same_answers(self):
        s = Store(self)
        self.assertEqual(s.ingest(s.file("small.jsonl", SMALL_CORPUS))[0], 0)
        stats = self.check_compact_keeps_everything(s, ["erasure", "thermal", "costs energy"])
        # The snapshot and a new log together: ingesting after a compaction still dedupes.
        code, out, _ = s.ingest(s.file("small.jsonl", SMALL_CORPUS))
        self.assertIn("2 media (0 new), 3 ideas (0 new)", out)
        extra = s.file("extra.jsonl", idea_line("test:talk", "A fourth erasure idea", 99.0) + "\n")
        self.assertEqual(s.ingest(extra)[0], 0)
        self.assertEqual(s.stats()["ideas"], stats["ideas"] + 1)
        self.check_compact_keeps_everything(s, ["erasure", "fourth"])

    def test_show_after_compact_prints_what_the_whole_store_prints(self):
        # `show` reads a key's part of a compacted store through the kept places file; with
        # the file gone it opens the whole store. Both must print the same, also after writes,
        # corrections and removals that follow the snapshot.
        s = Store(self)
        self.assertEqual(s.ingest(s.file("small.jsonl", SMALL_CORPUS))[0], 0)
        self.assertEqual(run("compact", s.dir)[0], 0)
        self.assertIn("tessary.places", s.files())
        places = os.path.join(s.dir, "tessary.places")

        def shows(keys):
            out = {}
            for key in keys:
                for flags in ([], ["--json"]):
                    out[(key, *flags)] = run("show", s.dir, key, *flags)
            return out

        def check(keys):
            fast = shows(keys)
            os.rename(places, places + ".off")
            try:
                whole = shows(keys)
            finally:
                os.rename(places + ".off", places)
            for k in keys:
                self.assertEqual(fast[(k,)], whole[(k,)], k)
                self.assertEqual(fast[(k, "--json")], whole[(k, "--json")], k)
            return fast

        def idea_keys():
            code, out, err = run("list", s.dir, "ideas")
            self.assertEqual(code, 0, err)
            return [line.split("\t")[0] for line in out.splitlines()]

        keys = ["test:talk", "test:paper", "e:heat", "e:gates", "no:such"] + idea_keys()
        shown = check(keys)
        self.assertEqual(shown[("no:such",)][0], 1)
        self.assertIn("Landauer erasure dissipates heat", shown[("test:talk",)][1])
        # Writes after the snapshot: a new item and idea, a correction, a removal.
        more = s.file("more.jsonl", media_line("test:late") + "\n" +
                      idea_line("test:late", "Late heat idea", 1.0, entities=["heat"]) + "\n")
        self.assertEqual(s.ingest(more)[0], 0)
        fixed = s.file("fixed.jsonl", media_line("test:paper", kind="document", title="Renamed") +
                       "\n")
        self.assertEqual(run("ingest", "--update", s.dir, fixed)[0], 0)
        removed = idea_keys()[0]
        self.assertEqual(run("remove", s.dir, removed)[0], 0)
        check(keys + ["test:late", removed] + idea_keys())


def log_frames(data):
    """The (start, end) byte spans of the frames of a log file's bytes."""
    spans, pos = [], 0
    while pos + 16 <= len(data):
        end = pos + 16 + int.from_bytes(data[pos:pos + 4], "little")
        if end > len(data):
            break
        spans.append((pos, end))
        pos = end
    return spans


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


class Damage(unittest.TestCase):
    def test_a_damaged_kept_search_file_never_changes_an_answer(self):
        # The kept search file is derived data: wherever a byte of it is wrong, a search must
        # answer as the store does, never from the damaged bytes and never with nothing.
        s = Store(self)
        lines = [media_line("test:talk")]
        words = ["heat", "flows", "downhill", "entropy", "grows", "engine", "closed", "box",
                 "reversible", "erasure", "cost", "gate", "logic", "bit", "noise"]
        for i in range(40):
            picked = [words[(i * 7 + j * 3) % len(words)] for j in range(5)]
            lines.append(idea_line("test:talk", " ".join(picked), float(i), entities=[words[i % 15]]))
        self.assertEqual(s.ingest(s.file("many.jsonl", "\n".join(lines) + "\n"))[0], 0)
        kept = os.path.join(s.dir, "tessary.search")
        sound = read_file(kept)
        queries = ["heat", "entropy engine", "noise"]
        answers = {q: s.search(q) for q in queries}
        self.assertTrue(all(answers.values()))
        step = max(1, len(sound) // 60)
        for offset in range(0, len(sound), step):
            damaged = bytearray(sound)
            damaged[offset] ^= 0xFF
            write_file(kept, damaged)
            for q in queries:
                code, out, err = run("search", s.dir, q, "--json")
                self.assertEqual((code, json.loads(out) if code == 0 else out),
                                 (0, answers[q]), f"byte {offset}, query {q!r}: {err}")
            write_file(kept, sound)

    def test_a_damaged_log_is_reported_by_readers_and_kept_by_the_writer(self):
        s = Store(self)
        self.assertEqual(s.ingest(s.file("small.jsonl", SMALL_CORPUS))[0], 0)
        clean_stats = s.stats()
        log = os.path.join(s.dir, "ostrune.wal")
        data = bytearray(read_file(log))
        spans = log_frames(data)
        self.assertGreater(len(spans), 6)
        start = spans[3][0]
        data[start + 20] ^= 0x40  # a payload byte of the fourth frame
        write_file(log, data)
        warning = (f"ostrune: WAL {log} had a torn/corrupt tail: dropped {len(data) - start} "
                   "bytes after LSN 3\n")
        bib = s.file("refs.bib", "@article{Nyx26, title={Heat}, doi={10.5555/heat.1}}\n")
        for args in (["stats", s.dir, "--json"], ["search", s.dir, "erasure", "--json"],
                     ["list", s.dir, "ideas", "--json"], ["show", s.dir, "test:talk", "--json"],
                     ["export", s.dir], ["audit", bib, "--store", s.dir]):
            with self.subTest(args=args):
                code, out, err = run(*args)
                self.assertEqual(code, 1, err)
                self.assertTrue(err.startswith(warning), err)
                self.assertIn("opened read-only, so the log is left as it is", err)
                self.assertIn(f"Error: the store in {s.dir} is damaged: its log cannot be read "
                              f"past byte {start}", err)
                self.assertIn("--allow-damage", err)
                # The answer from what could be read is still printed.
                self.assertTrue(out)
                for line in out.splitlines():
                    json.loads(line)
                code, allowed, err = run(*args, "--allow-damage")
                self.assertEqual((code, allowed), (0, out), err)
                self.assertTrue(err.startswith(warning), err)
        self.assertLess(json.loads(run("stats", s.dir, "--json", "--allow-damage")[1])["ideas"],
                        clean_stats["ideas"])
        self.assertEqual(read_file(log), data, "readers change nothing")

        # Intact frames lie behind the damage: the next writer refuses, names the repair and
        # leaves the log as it is.
        extra = s.file("extra.jsonl", idea_line("test:talk", "An idea after the damage", 70.0) + "\n")
        code, _, err = s.ingest(extra)
        self.assertEqual(code, 1, err)
        self.assertIn(f"the log {log} is damaged at byte {start} (after LSN 3): intact frames "
                      "lie behind the damage", err)
        self.assertIn(f"`tessary salvage {s.dir} --in-place`", err)
        self.assertEqual(read_file(log), data)
        # The repair keeps every intact frame, and the damaged store beside the new one.
        code, report, err = run("salvage", s.dir, "--in-place")
        self.assertEqual(code, 0, err)
        damaged = s.dir + ".damaged-1"
        self.assertIn(f"the damaged store is kept in {damaged}\n", report)
        self.assertEqual(read_file(os.path.join(damaged, "ostrune.wal")), data)
        self.assertEqual(run("check", s.dir)[0], 0)
        code, _, err = s.ingest(extra)
        self.assertEqual(code, 0, err)
        self.assertEqual(err, "")
        salvaged = s.stats()
        # Everything but the one damaged record, and the idea written since.
        self.assertEqual(salvaged["ideas"], clean_stats["ideas"] + 1)
        self.assertEqual(salvaged["entities"], clean_stats["entities"] - 1)
        self.assertEqual(s.search("after the damage")[0]["statement"], "An idea after the damage")

    def test_compact_lets_the_replaced_generation_go_once_the_new_one_reads_back_whole(self):
        s = Store(self)
        self.assertEqual(s.ingest(s.file("small.jsonl", SMALL_CORPUS))[0], 0)
        clean_stats = s.stats()
        code, out, err = run("compact", s.dir)
        self.assertEqual(code, 0, err)
        self.assertEqual([f for f in s.files() if f.endswith(".prev")], [])
        sums = read_file(os.path.join(s.dir, "ostrune.sums")).decode()
        self.assertNotIn(".prev", sums)
        self.assertEqual(run("check", s.dir)[0], 0)
        self.assertEqual(s.stats(), clean_stats)
        # Damage after that is still caught by every opening, and salvage keeps every entry
        # that decodes and says what it could not vouch for.
        snapshot = os.path.join(s.dir, "ostrune.bin")
        flipped = bytearray(read_file(snapshot))
        flipped[flipped.index(b"Edda")] = ord("F")
        write_file(snapshot, flipped)
        code, _, err = run("stats", s.dir)
        self.assertEqual(code, 1, err)
        self.assertIn(f"db file is damaged: {snapshot} does not match its checksum", err)
        code, report, err = run("salvage", s.dir, os.path.join(s.root, "salvaged"))
        self.assertEqual(code, 0, err)
        self.assertIn("ostrune.bin does not match its checksum", report)
        self.assertNotIn("nothing was lost", report)

    def test_snapshot_damage_stops_every_opening(self):
        # With the replaced generation kept, a damaged snapshot loses nothing.
        s = Store(self)
        self.assertEqual(s.ingest(s.file("small.jsonl", SMALL_CORPUS))[0], 0)
        self.assertEqual(run("compact", "--keep-previous", s.dir)[0], 0)
        extra = s.file("extra.jsonl", idea_line("test:talk", "An idea after compaction", 70.0) + "\n")
        self.assertEqual(s.ingest(extra)[0], 0)
        self.assertIn("ostrune.sums", s.files())
        clean_stats = s.stats()
        clean_hits = s.search("erasure")
        snapshot = os.path.join(s.dir, "ostrune.bin")
        good = read_file(snapshot)
        flipped = bytearray(good)
        at = good.index(b"Edda")
        flipped[at] = ord("F")  # a speaker's name: still decodes, but is not what was stored
        write_file(snapshot, flipped)
        for args in (["stats", s.dir], ["search", s.dir, "erasure"], ["compact", s.dir],
                     ["ingest", s.dir, extra]):
            with self.subTest(args=args):
                code, out, err = run(*args)
                self.assertEqual(code, 1, err)
                self.assertIn(f"db file is damaged: {snapshot} does not match its checksum", err)
                self.assertNotIn("Fdda", out)
                if args[0] in ("compact", "ingest"):  # writers name the repair
                    self.assertIn(f"`tessary salvage {s.dir} --in-place` keeps what still reads "
                                  "of the store, and the damaged files beside it", err)
        self.assertEqual(read_file(snapshot), flipped)
        # The kept generation and the logs still hold the store as it was.
        out = os.path.join(s.root, "salvaged")
        code, report, err = run("salvage", s.dir, out)
        self.assertEqual(code, 0, err)
        self.assertIn("nothing was lost", report)
        self.assertEqual(run("stats", out, "--json")[1], json.dumps(clean_stats, separators=(",", ":")) + "\n")
        self.assertEqual(json.loads(run("search", out, "erasure", "--json")[1]), clean_hits)

        # Without its snapshot, the log that followed the compaction lacks the records before
        # it: read as it is, and reported.
        os.remove(snapshot)
        for args in (["stats", s.dir], ["search", s.dir, "erasure"], ["ingest", s.dir, extra]):
            with self.subTest(args=args):
                code, _, err = run(*args)
                self.assertEqual(code, 1, err)
                self.assertIn("starts at LSN 16 with no snapshot to hold the records before it: "
                              "records 1 to 15 are in neither file", err)
        self.assertNotIn("ostrune.bin", s.files())
        code, report, err = run("salvage", s.dir, os.path.join(s.root, "salvaged-2"))
        self.assertEqual(code, 0, err)
        self.assertIn("ostrune.wal.prev (ostrune.bin is missing)", report)
        self.assertEqual(json.loads(run("stats", os.path.join(s.root, "salvaged-2"), "--json")[1]),
                         clean_stats)

    def test_check_and_salvage(self):
        s = Store(self)
        lines = [media_line("test:talk")]
        lines += [idea_line("test:talk", f"Idea number {i} about erasure", float(i),
                            entities=[f"topic{i}"]) for i in range(12)]
        self.assertEqual(s.ingest(s.file("many.jsonl", "\n".join(lines) + "\n"))[0], 0)
        clean_stats = s.stats()
        spaces = os.path.join(s.dir, "spaces")
        os.makedirs(spaces)
        write_file(os.path.join(spaces, "doc_patch.bin"), b"\x00")  # an empty patch store

        holder = LockHolder(s.dir)  # check takes no lock: it runs beside a writer
        try:
            code, out, err = run("check", s.dir)
        finally:
            holder.release()
        self.assertEqual(code, 0, err)
        self.assertRegex(out, r"(?m)^ostrune\.wal: \d+ bytes, \d+ intact frames, LSN 1 to \d+: sound$")
        self.assertIn("spaces/doc_patch.bin: 1 bytes, 0 documents: sound\n", out)
        # The sums file records how far the log reached when the writer forced it.
        self.assertIn("ostrune.sums: ", out)
        self.assertTrue(out.endswith("sound: 3 files checked\n"), out)

        log = os.path.join(s.dir, "ostrune.wal")
        data = bytearray(read_file(log))
        spans = log_frames(data)
        start = spans[len(spans) // 2][0]
        data[start + 18] ^= 0x01
        write_file(log, data)
        write_file(os.path.join(spaces, "struct_3di.bin"), b"\x05")  # five entries promised, none there
        listing = {name: read_file(os.path.join(s.dir, name)) for name in s.files() if name != "spaces"}

        code, out, err = run("check", s.dir)
        self.assertEqual(code, 1, err)
        self.assertIn(f"ostrune.wal: {len(data)} bytes, {len(spans) - 1} intact frames, LSN 1 to "
                      f"{len(spans)}: DAMAGED from byte {start}: ", out)
        self.assertIn("spaces/struct_3di.bin: 1 bytes: DAMAGED from byte 1: does not decode", out)
        self.assertIn(f"Error: the store in {s.dir} is damaged: 2 of 4 files", err)
        self.assertEqual({n: read_file(os.path.join(s.dir, n)) for n in listing}, listing,
                         "check changes nothing")

        out_dir = os.path.join(s.root, "salvaged")
        code, report, err = run("salvage", s.dir, out_dir)
        self.assertEqual(code, 0, err)
        self.assertIn("could not keep:\n", report)
        self.assertIn(f"ostrune.wal: bytes {start} to {spans[len(spans) // 2][1]}", report)
        self.assertIn("spaces/struct_3di.bin does not decode", report)
        self.assertEqual(read_file(os.path.join(out_dir, "spaces", "doc_patch.bin")), b"\x00")
        self.assertFalse(os.path.exists(os.path.join(out_dir, "spaces", "struct_3di.bin")))
        # One frame is gone; every frame behind it is kept.
        salvaged = json.loads(run("stats", out_dir, "--json")[1])
        read_only = json.loads(run("stats", s.dir, "--json", "--allow-damage")[1])
        lost_one = sum(clean_stats[k] - salvaged[k] for k in ("media", "ideas", "entities", "mentions"))
        self.assertEqual(lost_one, 1, (clean_stats, salvaged))
        self.assertGreater(sum(salvaged.values()), sum(read_only.values()))
        self.assertEqual(run("check", out_dir)[0], 0)

        code, _, err = run("salvage", s.dir, out_dir)
        self.assertEqual(code, 1)
        self.assertIn("is not empty", err)


def bibtex_corpus(rng, entries):
    """A bibliography shaped like a real one: several entry types, DOIs in doi fields, in
    resolver links and after "doi:", quoted and braced, duplicates, case variants, accents."""
    journals = ["Nature", "Science", "Physical Review Letters", "The Lancet", "Cell",
                "Journal of Applied Physics", "IEEE Transactions on Electron Devices"]
    surnames = ["Landauer", "Bennett", "M{\\\"u}ller", "Garc{\\'\\i}a", "Nakamura", "Okafor",
                "Schr{\\\"o}dinger", "Smith", "Zhang", "Nguyen", "Kowalski", "O'Brien"]
    words = ["irreversibility", "heat", "generation", "computing", "thermodynamics", "noise",
             "memristive", "devices", "asynchronous", "logic", "entropy", "measurement"]
    parts = [b"% Bibliography exported by a reference manager\n",
             b"@string{prl = \"Physical Review Letters\"}\n\n"]
    expected = []  # DOIs in order of first appearance, byte-exact
    for i in range(entries):
        kind = rng.choice(["article", "article", "inproceedings", "book", "misc", "phdthesis"])
        key = f"{rng.choice(surnames).split('{')[0].lower()}{1960 + i % 60}{chr(97 + i % 26)}"
        authors = " and ".join(f"{rng.choice(surnames)}, {chr(65 + rng.randrange(26))}."
                               for _ in range(rng.randint(1, 4)))
        title = " ".join(rng.choice(words) for _ in range(rng.randint(3, 9))).capitalize()
        fields = [f"  author = {{{authors}}}", f"  title = {{{{{title}}}}}",
                  f"  year = {1960 + i % 60}"]
        if kind == "article":
            fields.append(f"  journal = {{{rng.choice(journals)}}}")
            fields.append(f"  volume = {rng.randint(1, 600)}, pages = {{{rng.randint(1, 900)}"
                          f"--{rng.randint(901, 999)}}}")
        doi = None
        roll = rng.random()
        if i % 50 == 7:
            doi = RETRACTED[(i // 50) % len(RETRACTED)]
        elif roll < 0.75:
            doi = f"10.{rng.randint(1000, 99999)}/{rng.choice(words)}.{i}.{rng.randint(0, 999)}"
        elif roll < 0.8 and expected:
            doi = rng.choice(expected)  # cited again
        if doi is not None:
            form = rng.randrange(5)
            if form == 0:
                fields.append(f"  doi = {{{doi}}}")
            elif form == 1:
                fields.append(f"  doi = \"{doi}\"")
            elif form == 2:
                fields.append(f"  url = {{https://doi.org/{doi}}}")
            elif form == 3:
                fields.append(f"  note = {{Available at doi:{doi}.}}")
            else:
                fields.append(f"  DOI = {{{doi}}},\n  url = {{https://doi.org/{doi}}}")
            if doi not in expected:
                expected.append(doi)
        if i == 123:
            # The same DOI in upper case is another DOI for the audit.
            upper = expected[0].upper()
            fields.append(f"  howpublished = {{doi:{upper}}}")
            if upper not in expected:
                expected.append(upper)
        parts.append(f"@{kind}{{{key},\n".encode() + ",\n".join(fields).encode() + b"\n}\n\n")
    # A reference manager that exports Latin-1 writes bytes that are not UTF-8.
    parts.append(b"@misc{latin1, author = {J\xfcrgen M\xfcller}, doi = {10.5555/latin.one}}\n")
    expected.append("10.5555/latin.one")
    return b"".join(parts), expected


class Research(unittest.TestCase):
    def test_audit_of_a_large_bibliography(self):
        s = Store(self)
        data, dois = bibtex_corpus(random.Random(20261220), 600)
        self.assertGreater(len(dois), 400)
        path = s.file("refs.bib", data)
        code, out, err = run("audit", path)
        self.assertEqual(code, 0, err)
        self.assertTrue(out.endswith("\n") and out.count("\n") == 1)
        doc = json.loads(out)
        self.assertEqual(list(doc), sorted(doc))
        self.assertEqual(doc["schema"], "tessary-vintral.cindral.bib.v1")
        self.assertEqual(doc["ffi_version"], "0.72.0")
        self.assertIs(doc["non_arbiter"], True)
        self.assertEqual(doc["bib_sha256"], hashlib.sha256(data).hexdigest())
        flagged = [d for d in dois if d.lower() in RETRACTED]
        self.assertEqual(len(flagged), 3)
        self.assertEqual(doc["quarantined"],
                         [{"doi": d, "status": "retracted_notice_flagged"} for d in flagged])
        self.assertEqual(doc["clean"], [{"doi": d, "status": "clean_no_retraction_notice"}
                                        for d in dois if d not in flagged])
        self.assertEqual(doc["dois_detected"], len(dois))
        self.assertEqual(doc["clean_count"] + doc["quarantined_retracted_count"], len(dois))

        # Standard input and a gzip file give the same document: the digest is over the
        # bibliography's own bytes.
        code, piped, _ = run("audit", "-", input_bytes=data)
        self.assertEqual((code, piped), (0, out))
        code, packed, _ = run("audit", s.file("refs.bib.gz", data, compress=True))
        self.assertEqual((code, packed), (0, out))

    def test_audit_of_empty_input(self):
        code, out, _ = run("audit", "-", input_bytes=b"")
        self.assertEqual(code, 0)
        doc = json.loads(out)
        self.assertEqual((doc["dois_detected"], doc["clean"], doc["quarantined"]), (0, [], []))
        self.assertEqual(doc["bib_sha256"], hashlib.sha256(b"").hexdigest())

    def test_picks_of_a_comment_file(self):
        watch = "https://www.youtube.com/watch?v="
        comments = [
            {"item_id": "1", "author": "ada", "date": "2026-10-14", "story_title": "Talk A",
             "text": f"See {watch}AAAAAAAAAAA", "doi": "10.1038/nature12968"},
            {"item_id": "2", "author": "bob", "date": "2026-10-12", "story_title": "Talk A",
             "text": f"Caveat: {watch}AAAAAAAAAAA"},
            {"item_id": "3", "author": "ada", "date": "2026-10-15", "story_title": "",
             "text": f"Again {watch}AAAAAAAAAAA and {watch}BBBBBBBBBBB", "topic": None},
            {"item_id": "4", "author": "cy", "date": "2026-10-01", "story_title": "No link",
             "text": "no video here"},
        ]
        s = Store(self)
        code, out, err = run("picks", s.file("comments.json", json.dumps(comments)))
        self.assertEqual(code, 0, err)
        doc = json.loads(out)
        self.assertEqual(doc["schema"], "tessary-vintral.picks.v1")
        self.assertEqual(doc["picks_count"], 2)
        first, second = doc["picks"]
        self.assertEqual((first["target_id"], first["distinct_authors"], first["raw_mentions"]),
                         ("AAAAAAAAAAA", 2, 3))
        self.assertEqual(first["earliest_seen"], "2026-10-12")
        self.assertEqual(first["retraction_status"], "retracted_flagged")
        self.assertEqual([e["stance"] for e in first["why_evidence"]],
                         ["endorsement", "critique_or_caveat"])
        self.assertEqual(second["target_id"], "BBBBBBBBBBB")
        self.assertEqual(doc["sybil_duplicates_collapsed"], 1)

        code, piped, _ = run("picks", "-", input_bytes=json.dumps(comments).encode())
        self.assertEqual((code, piped), (0, out))

    def test_picks_reject_input_of_the_wrong_shape(self):
        cases = [b"", b"[", b"{}", b'[{"item_id": 1}]', b"[1]", b'["x"]']
        for data in cases:
            with self.subTest(data=data):
                code, out, err = run("picks", "-", input_bytes=data)
                self.assertEqual(code, 1)
                self.assertEqual(out, "")
                self.assertTrue(err.startswith("Error: reading comments from <stdin>"), err)
        code, out, _ = run("picks", "-", input_bytes=b"[]")
        self.assertEqual((code, json.loads(out)["picks_count"]), (0, 0))

    def test_errors_say_what_is_wrong_in_plain_words(self):
        s = Store(self)
        cases = [
            (["picks", "-"], b'[{"item_id": 1e400}]', "the number 1e400 is too large"),
            (["picks", "-"], b"[1,", "unexpected end of input"),
            (["ingest", s.dir, "-"], b'{"type":"media","id":"a","platform":"p","url":"u",'
             b'"duration_s":1e400}\n', "<stdin>:1: not valid JSON: a number is too large"),
            (["ingest", s.dir, "-"], b'{"type":"idea",\n', "<stdin>:1: not valid JSON: column"),
        ]
        for args, data, words in cases:
            with self.subTest(args=args, data=data):
                code, out, err = run(*args, input_bytes=data)
                self.assertEqual(code, 1, err)
                self.assertIn(words, err)
                for internal in ["json.exception", "internal error", "terminate called"]:
                    self.assertNotIn(internal, err)


class Corpus(unittest.TestCase):
    def test_ingest_of_the_64k_corpus_then_stats_search_and_compact(self):
        corpus = os.path.join(SHARED_DATA or "", "ideas-debian-64k.jsonl.gz")
        queries_path = os.path.join(SHARED_DATA or "", "queries-debian.txt")
        if not SHARED_DATA or not os.path.exists(corpus) or not os.path.exists(queries_path):
            self.skipTest("shared corpus not present")
        media = ideas = 0
        with gzip.open(corpus, "rt", encoding="utf-8") as f:
            for line in f:
                if line.strip():
                    kind = json.loads(line)["type"]
                    media += kind == "media"
                    ideas += kind == "idea"
        s = Store(self)
        code, out, err = s.ingest(corpus)
        self.assertEqual(code, 0, err)
        self.assertIn(f": {media} media ({media} new), {ideas} ideas (", out)
        stats = s.stats()
        self.assertEqual(stats["media"], media)
        self.assertGreater(stats["ideas"], 0.99 * ideas)  # repeated ideas are stored once
        self.assertEqual(stats["spoken"] + stats["written"], stats["ideas"])
        with open(queries_path, encoding="utf-8") as f:
            queries = [q.strip() for q in f if q.strip()][:2]
        # Every search opens the store anew, so a few queries suffice here.
        queries.append("Real-time strategy game of ancient warfare")
        hits = [s.search(*q.split()) for q in queries]
        for q, result in zip(queries, hits):
            self.assertLessEqual(len(result), 6, q)
            for hit in result:
                self.assertTrue(hit["citation"].startswith("https://packages.example.org/"), hit)
        # A package's own description finds it first.
        self.assertTrue(hits[-1][0]["statement"].startswith(queries[-1]), hits[-1][0])
        Compact.check_compact_keeps_everything(self, s, queries)


def main():
    global SHARED_DATA
    args, rest = tool_testing.parse_args(("--shared-data", {}))
    SHARED_DATA = args.shared_data
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
