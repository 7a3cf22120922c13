"""What the test scripts that run the built tool share: the tool under test and a way to run it,
ingest lines, a process holding a store's lock, and the command line every such script takes (`--tessary PATH`, the script's own
options, then unittest's). The scripts beside this file import it directly; those in
tests/hardening put this folder on their path first.
"""

import argparse
import json
import os
import subprocess
import sys
import unittest

TESSARY = None  # the built tool, an absolute path; set by parse_args()


def run(*args, input_bytes=None, stdin=None, stderr=subprocess.PIPE, env=None, timeout=600):
    """Runs the tool; returns (exit status, stdout text, stderr text)."""
    proc = subprocess.run([TESSARY, *map(str, args)], input=input_bytes, stdin=stdin,
                          stdout=subprocess.PIPE, stderr=stderr, env=env, timeout=timeout)
    err = proc.stderr.decode("utf-8", "replace") if proc.stderr is not None else ""
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), err


class LockHolder:
    """Another process that holds the store's directory lock until it is stopped."""

    def __init__(self, store_dir):
        os.makedirs(store_dir, exist_ok=True)
        code = ("import fcntl, sys\n"
                "f = open(sys.argv[1], 'a+')\n"
                "fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
                "print('locked', flush=True)\n"
                "sys.stdin.read()\n")
        self.proc = subprocess.Popen([sys.executable, "-c", code, os.path.join(store_dir, "LOCK")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        assert self.proc.stdout.readline().strip() == b"locked"

    def release(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)
        self.proc.stdout.close()


def jsonl(*objects):
    """Ingest lines: each object as one line of JSON."""
    return "".join(json.dumps(o) + "\n" for o in objects)


def media_line(key, kind="video"):
    """A media item with only the fields an ingest needs, as one line of JSON."""
    return json.dumps({"type": "media", "id": key, "platform": "test", "kind": kind,
                       "url": "https://example.org/" + key, "title": key})


def idea_line(media_key, statement, t, entities=(), quote=""):
    """An idea of `media_key` at `t` seconds, as one line of JSON."""
    return json.dumps({"type": "idea", "media_id": media_key, "statement": statement,
                       "t_start": t, "quote": quote, "entities": list(entities)})


def parse_args(*options):
    """Reads --tessary and the script's own options, each a (flag, argparse keywords) pair; sets
    TESSARY. Returns the options read and the arguments left for unittest."""
    global TESSARY
    parser = argparse.ArgumentParser()
    parser.add_argument("--tessary", required=True)
    for flag, keywords in options:
        parser.add_argument(flag, **keywords)
    args, rest = parser.parse_known_args()
    TESSARY = os.path.abspath(args.tessary)
    return args, rest


def main(*options, verbosity=1):
    """Reads the command line (see parse_args) and runs the script's tests."""
    _, rest = parse_args(*options)
    unittest.main(module="__main__", argv=[sys.argv[0], *rest], verbosity=verbosity)
