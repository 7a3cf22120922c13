#!/usr/bin/env python3
"""A writer stopped at every record boundary, then run again, leaves the store of a clean run.

`tessary ingest` writes a small corpus once cleanly; the offsets where its log frames end are
every place a stop can leave the log. For each of them, a fresh ingest runs under a file size
limit of exactly that offset: the kernel stops the process (SIGXFSZ) as it starts the next
frame, so the log holds the records up to that boundary and nothing after it. The same
ingest then runs again without the limit, and the store's whole graph (nodes with their
properties, edges with their ends) must equal that of the clean run.

Run by CTest: record_boundary_test.py --tessary PATH --dump PATH
(--dump is the store_graph_dump test tool).
"""

import os
import resource
import signal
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
FRAME_HEADER = 16


# Media before their ideas, ideas with no, one and several entities (some shared, one named
# twice), an idea written twice, and one grounded in an item the file never gives.
CORPUS = "\n".join([
    media("m:talk"),
    idea("m:talk", "Erasing a bit dissipates heat", 12.0, ["Landauer", "heat", "entropy"],
         quote="erasure costs energy"),
    idea("m:talk", "Reversible gates avoid the cost", 30.5, ["gates", "Landauer"]),
    idea("m:talk", "A pause for questions", 41.0),
    media("m:paper", kind="document"),
    idea("m:paper", "Thermal noise bounds density", 3.0, ["heat", "noise", "Heat"]),
    idea("m:talk", "Erasing a bit dissipates heat", 12.0, ["Landauer", "heat", "entropy"]),
    idea("m:absent", "Grounded in an item not in the file", 1.0, ["entropy"]),
    media("m:clip", kind="audio"),
    idea("m:clip", "Maxwell's demon needs memory", 5.0, ["Maxwell", "memory", "entropy"]),
]) + "\n"


def ingest(store, corpus, file_limit=None):
    def limit():
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        if file_limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, file_limit))
    # The corpus keeps an idea whose media item is nowhere, written without its edge.
    proc = subprocess.run([TESSARY, "ingest", store, corpus, "--allow-missing-media"],
                          stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, preexec_fn=limit, timeout=120)
    return proc.returncode, proc.stderr.decode("utf-8", "replace")


def graph(store):
    proc = subprocess.run([DUMP, store], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=120)
    assert proc.returncode == 0, proc.stderr.decode("utf-8", "replace")
    return proc.stdout.decode("utf-8").splitlines()


def frame_ends(log):
    with open(log, "rb") as f:
        data = f.read()
    ends, pos = [], 0
    while pos + FRAME_HEADER <= len(data):
        pos += FRAME_HEADER + int.from_bytes(data[pos:pos + 4], "little")
        ends.append(pos)
    assert pos == len(data), "the clean log does not end on a frame"
    return ends


class RecordBoundaries(unittest.TestCase):
    def test_a_writer_stopped_at_every_boundary_then_rerun_equals_a_clean_ingest(self):
        with tempfile.TemporaryDirectory(prefix="tessary-boundary-") as tmp:
            corpus = os.path.join(tmp, "corpus.jsonl")
            with open(corpus, "w", encoding="utf-8") as f:
                f.write(CORPUS)
            clean = os.path.join(tmp, "clean")
            code, err = ingest(clean, corpus)
            self.assertEqual(code, 0, err)
            expected = graph(clean)
            edges = [line for line in expected if line.startswith('{"edge"')]
            self.assertTrue(any('"in_media"' in e for e in edges))
            self.assertTrue(any('"mentions"' in e for e in edges))
            ends = frame_ends(os.path.join(clean, "ostrune.wal"))
            self.assertEqual(len(ends), len(expected))  # one record per node and per edge

            # Every boundary a stop can leave: before the first record and after each one
            # but the last (after the last one the ingest is complete).
            for k, boundary in enumerate([0] + ends[:-1]):
                with self.subTest(records=k):
                    store = os.path.join(tmp, "stopped-%d" % k)
                    code, err = ingest(store, corpus, file_limit=boundary)
                    self.assertEqual(code, -signal.SIGXFSZ, err)
                    self.assertEqual(os.path.getsize(os.path.join(store, "ostrune.wal")),
                                     boundary)
                    code, err = ingest(store, corpus)
                    self.assertEqual(code, 0, err)
                    self.assertEqual(err, "")
                    self.assertEqual(graph(store), expected)
                    # Nothing is written twice: the completed log is as long as a clean one.
                    self.assertEqual(os.path.getsize(os.path.join(store, "ostrune.wal")),
                                     ends[-1])


def main():
    global TESSARY, DUMP
    args, rest = tool_testing.parse_args(("--dump", {"required": True}))
    TESSARY, DUMP = tool_testing.TESSARY, args.dump
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
