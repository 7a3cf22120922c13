#!/usr/bin/env python3
"""Crash soak of the `tessary` tool through real processes.

A writer (`tessary ingest`) is killed with SIGKILL at random moments while it ingests a corpus
into one store directory, which is reopened by the next writer each time; compactions run
between some of the rounds, and some compactions are killed too. At the end the store must
answer exactly as a store made by one clean ingest of the same corpus: the same stats, every
idea once, the same ideas and the same search hits.

Run by CTest: soak_test.py --tessary PATH --ffi LIB [--shared-data DIR] [--kills N]
                           [--generated-only REASON]
The generated corpus needs nothing outside the repository; the 64k corpus test reads
ideas-debian-64k.jsonl.gz from the shared data directory and is skipped when it is absent, or
when --generated-only gives a reason (sanitizer builds: there the 64k soak alone takes a
quarter of an hour on two cores, and the generated corpus exercises the same code).
TESSARY_SOAK_SEED fixes the random kill moments (it is printed on every run).
"""

import argparse
import ctypes
import gzip
import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import time
import unittest

TESSARY = None
FFI = None
SHARED_DATA = None
GENERATED_ONLY = None
KILLS = 20


def run(*args, timeout=1800):
    proc = subprocess.run([TESSARY, *map(str, args)], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout)
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")


def generated_corpus(path, media=1500, ideas_per_media=12, seed=7):
    """A corpus of made-up media items and ideas, with repeats and shared entities."""
    rnd = random.Random(seed)
    words = ["entropy", "kernel", "quantum", "archive", "lattice", "river", "signal", "proof",
             "memory", "compiler", "glacier", "thermal", "prime", "vector", "orbit", "cipher",
             "Überall", "naïve", "東京", "数据库", "ελληνικά", "кошка"]
    with open(path, "w", encoding="utf-8") as f:
        for m in range(media):
            key = f"gen:{m}"
            f.write(json.dumps({"type": "media", "id": key, "platform": "gen",
                                "url": f"https://example.org/v/{m}",
                                "kind": rnd.choice(["video", "document", "podcast"]),
                                "title": f"item {m}", "native_language": "en"}) + "\n")
            for i in range(ideas_per_media):
                statement = " ".join(rnd.choice(words) for _ in range(rnd.randint(3, 9)))
                line = {"type": "idea", "media_id": key, "statement": statement,
                        "quote": statement[::-1], "t_start": float(i * 7 % 50),
                        "entities": [rnd.choice(words[:8]) for _ in range(rnd.randint(0, 3))]}
                f.write(json.dumps(line, ensure_ascii=False) + "\n")
                if rnd.random() < 0.05:  # the same idea twice
                    f.write(json.dumps(line, ensure_ascii=False) + "\n")
    return path


class StoreView:
    """What a store answers: stats, every idea, and the hits of some queries."""

    def __init__(self, test, store_dir, queries):
        code, out, err = run("stats", store_dir, "--json")
        test.assertEqual(code, 0, err)
        self.stats = json.loads(out)
        self.hits = []
        for q in queries:
            code, out, err = run("search", store_dir, *q.split(), "-k", 10, "--json")
            test.assertEqual(code, 0, err)
            self.hits.append(json.loads(out))
        self.ideas = self._all_ideas(test, store_dir)

    @staticmethod
    def _all_ideas(test, store_dir):
        lib = ctypes.CDLL(FFI)
        lib.tessary_store_open.restype = ctypes.c_void_p
        lib.tessary_store_open.argtypes = [ctypes.c_char_p, ctypes.c_uint32]
        lib.tessary_store_all_ideas.restype = ctypes.c_void_p
        lib.tessary_store_all_ideas.argtypes = [ctypes.c_void_p]
        lib.tessary_store_close.argtypes = [ctypes.c_void_p]
        lib.tessary_free.argtypes = [ctypes.c_void_p]
        lib.tessary_last_error.restype = ctypes.c_char_p
        store = lib.tessary_store_open(store_dir.encode(), 384)
        test.assertTrue(store, lib.tessary_last_error())
        try:
            ptr = lib.tessary_store_all_ideas(store)
            text = ctypes.string_at(ptr).decode("utf-8")
            lib.tessary_free(ptr)
        finally:
            lib.tessary_store_close(store)
        return json.loads(text)


class Soak(unittest.TestCase):
    def soak(self, corpus, queries, kills, compact_every):
        seed = int(os.environ.get("TESSARY_SOAK_SEED", str(random.randrange(1 << 30))))
        print(f"\nsoak seed {seed}", file=sys.stderr)
        rnd = random.Random(seed)
        with tempfile.TemporaryDirectory(prefix="tessary-soak-") as root:
            clean = os.path.join(root, "clean")
            started = time.monotonic()
            code, _, err = run("ingest", clean, corpus)
            self.assertEqual(code, 0, err)
            clean_seconds = time.monotonic() - started
            expected = StoreView(self, clean, queries)

            store = os.path.join(root, "soaked")
            # How long each command last ran to its end; kill moments are drawn within it, so
            # that a writer that has less left to do is still caught while it runs.
            durations = {"ingest": clean_seconds, "compact": 0.5}
            killed = rounds = 0
            while killed < kills:
                rounds += 1
                self.assertLess(rounds, 10 * kills, "the writers keep finishing before the kill")
                compacting = compact_every and rounds % compact_every == 0 and os.path.isdir(store)
                kind = "compact" if compacting else "ingest"
                args = ["compact", store] if compacting else ["ingest", store, corpus]
                started = time.monotonic()
                proc = subprocess.Popen([TESSARY, *args], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
                time.sleep(rnd.uniform(0.02, 0.98) * durations[kind])
                if proc.poll() is None:
                    proc.send_signal(signal.SIGKILL)
                    killed += 1
                _, err = proc.communicate(timeout=1800)
                if proc.returncode == 0:
                    durations[kind] = time.monotonic() - started
                elif proc.returncode != -signal.SIGKILL:
                    self.fail(f"round {rounds} ({kind}): exit {proc.returncode}: {err.decode()}")
            print(f"clean ingest {clean_seconds:.1f} s; {killed} kills in {rounds} rounds",
                  file=sys.stderr)
            code, _, err = run("ingest", store, corpus)
            self.assertEqual(code, 0, err)
            if compact_every:
                code, _, err = run("compact", store)
                self.assertEqual(code, 0, err)
            got = StoreView(self, store, queries)

            self.assertEqual(got.stats, expected.stats)
            ids = [idea["id"] for idea in got.ideas]
            self.assertEqual(len(ids), len(set(ids)), "an idea is stored twice")
            key = lambda idea: idea["id"]
            self.assertEqual(sorted(got.ideas, key=key), sorted(expected.ideas, key=key))
            self.maxDiff = None
            for q, want, have in zip(queries, expected.hits, got.hits):
                self.assertEqual(have, want, q)

    def test_generated_corpus(self):
        with tempfile.TemporaryDirectory(prefix="tessary-soak-corpus-") as tmp:
            corpus = generated_corpus(os.path.join(tmp, "corpus.jsonl"))
            queries = ["entropy kernel", "東京 数据库", "naïve signal", "кошка", "river proof orbit"]
            self.soak(corpus, queries, KILLS, compact_every=4)

    def test_64k_corpus(self):
        if GENERATED_ONLY:
            self.skipTest(GENERATED_ONLY)
        corpus = os.path.join(SHARED_DATA or "", "ideas-debian-64k.jsonl.gz")
        queries_path = os.path.join(SHARED_DATA or "", "queries-debian.txt")
        if not SHARED_DATA or not os.path.exists(corpus) or not os.path.exists(queries_path):
            self.skipTest("shared corpus not present")
        with open(queries_path, encoding="utf-8") as f:
            queries = [q.strip() for q in f if q.strip()][:5]
        self.soak(corpus, queries, KILLS, compact_every=5)


def main():
    global TESSARY, FFI, SHARED_DATA, GENERATED_ONLY, KILLS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tessary", required=True)
    parser.add_argument("--ffi", required=True)
    parser.add_argument("--shared-data")
    parser.add_argument("--kills", type=int, default=20)
    parser.add_argument("--generated-only", metavar="REASON")
    args, rest = parser.parse_known_args()
    TESSARY = os.path.abspath(args.tessary)
    FFI = os.path.abspath(args.ffi)
    SHARED_DATA = args.shared_data
    GENERATED_ONLY = args.generated_only
    KILLS = args.kills
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
