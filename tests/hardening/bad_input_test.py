#!/usr/bin/env python3
"""Bad input everywhere, through real processes on real directories: deeply nested and huge
JSON, invalid UTF-8 in the text inputs of the tool and of the C interface, store paths that
cannot be created, a read-only store directory and a full disk. Each must end with a clear
error (never a crash), and what a store already held must still be there afterwards.

Run by CTest: bad_input_test.py --tessary PATH --ffi LIB
The read-only and full-disk cases mount a read-only bind mount or a small tmpfs inside a
private mount namespace (`unshare -m`), which needs root; they are skipped otherwise.
"""

import ctypes
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tessary-cli"))
import tool_testing  # noqa: E402

TESSARY = None
FFI = None

CRASH_MARKERS = ("Sanitizer", "terminate called", "Segmentation", "Aborted", "core dumped")


def run(*args, input_bytes=None, timeout=600):
    proc = subprocess.run([TESSARY, *args], input=input_bytes, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout)
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")


def media(key, **extra):
    obj = {"type": "media", "id": key, "platform": "test", "url": "https://example.org/" + key,
           "kind": "video", "title": key, "native_language": "en"}
    obj.update(extra)
    return json.dumps(obj)


def idea(key, statement, t=1.0, **extra):
    obj = {"type": "idea", "media_id": key, "statement": statement, "quote": "", "t_start": t}
    obj.update(extra)
    return json.dumps(obj)


SMALL = "\n".join([media("keep:a"), idea("keep:a", "Heat flows from warm to cold", 2.0),
                   idea("keep:a", "Erasing a bit costs energy", 9.0, entities=["Landauer"])]) + "\n"


def big_corpus(items, ideas_each=20, pad=200):
    lines = []
    for m in range(items):
        key = f"big:{m}"
        lines.append(media(key))
        for i in range(ideas_each):
            lines.append(idea(key, f"statement {m} {i} " + "x" * pad, float(i)))
    return "\n".join(lines) + "\n"


def can_unshare():
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        return False
    return subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode == 0


class Case(unittest.TestCase):
    def library_with_store(self):
        """The C library, and an in-memory store that is closed when the test ends."""
        lib = ctypes.CDLL(FFI)
        lib.tessary_last_error.restype = ctypes.c_char_p
        lib.tessary_free.argtypes = [ctypes.c_void_p]
        lib.tessary_store_memory.restype = ctypes.c_void_p
        lib.tessary_store_close.argtypes = [ctypes.c_void_p]
        store = lib.tessary_store_memory(4)
        self.addCleanup(lib.tessary_store_close, store)
        return lib, store

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="tessary-bad-")
        self.addCleanup(self._tmp.cleanup)
        self.root = self._tmp.name

    def file(self, name, data):
        path = os.path.join(self.root, name)
        with open(path, "wb") as f:
            f.write(data.encode("utf-8") if isinstance(data, str) else data)
        return path

    def assert_clear_error(self, code, err, *words):
        self.assertGreater(code, 0, f"expected a failure exit, got {code}: {err}")
        for marker in CRASH_MARKERS:
            self.assertNotIn(marker, err)
        self.assertTrue(err.strip(), "no error message")
        for word in words:
            self.assertIn(word, err)

    def stats(self, store):
        code, out, err = run("stats", store, "--json")
        self.assertEqual(code, 0, err)
        return json.loads(out)

    def store_with_small(self):
        store = os.path.join(self.root, "store")
        code, _, err = run("ingest", store, self.file("small.jsonl", SMALL))
        self.assertEqual(code, 0, err)
        return store, self.stats(store)


class Json(Case):
    def test_deeply_nested_and_huge_lines(self):
        store, before = self.store_with_small()
        cases = [
            ("nested arrays", '{"type":"media","id":' + "[" * 200000 + "]" * 200000 + "}"),
            ("nested objects", '{"a":' * 100000 + "1" + "}" * 100000),
            ("unclosed nesting", "[" * 500000),
            ("nested in a known field", idea("keep:a", "x", entities=[[[["deep"]]]])),
            ("nested extra", media("deep:a")[:-1] + ',"extra":' + "[" * 200000 + "]" * 200000 + "}"),
        ]
        for name, line in cases:
            with self.subTest(name):
                code, _, err = run("ingest", store, self.file("nested.jsonl", line + "\n"))
                self.assert_clear_error(code, err, ":1: ")
        # One huge but well-formed line is taken as it is.
        huge = "word " * 2_000_000
        code, _, err = run("ingest", store, self.file("huge.jsonl", idea("keep:a", huge) + "\n"))
        self.assertEqual(code, 0, err)
        after = self.stats(store)
        self.assertEqual(after["ideas"], before["ideas"] + 1)
        self.assertEqual(after["media"], before["media"])

    def test_picks_and_audit_with_nesting(self):
        code, _, err = run("picks", self.file("p.json", "[" * 300000))
        self.assert_clear_error(code, err)
        code, out, err = run("audit", self.file("a.bib", "{" * 300000 + "10.1038/nature12968"))
        self.assertEqual(code, 0, err)
        self.assertIn("nature12968", out)


class JsonThroughTheCInterface(Case):
    def test_nested_and_huge_arguments(self):
        lib, store = self.library_with_store()
        for name in ["tessary_rank_picks", "tessary_content_id", "tessary_cite",
                     "tessary_index_from_docs", "tessary_store_add_media", "tessary_store_add_idea",
                     "tessary_tokenize", "tessary_norm"]:
            getattr(lib, name).restype = ctypes.c_void_p
        lib.tessary_store_add_media.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
        lib.tessary_store_add_idea.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]
        deep = b"[" * 300000 + b"]" * 300000
        deep_object = b'{"a":' * 100000 + b"1" + b"}" * 100000
        for arg in (deep, deep_object, b"[" * 300000):
            calls = {
                "tessary_rank_picks": (arg,),
                "tessary_content_id": (arg,),
                "tessary_cite": (arg, b"https://x.org/v"),
                "tessary_index_from_docs": (arg,),
                "tessary_store_add_media": (store, arg),
                "tessary_store_add_idea": (store, b"m", arg),
            }
            for name, args in calls.items():
                with self.subTest(name=name, arg=arg[:8]):
                    self.assertFalse(getattr(lib, name)(*args))
                    self.assertTrue(lib.tessary_last_error())
        # Large texts are handled whole.
        huge = ("word " * 2_000_000).encode()
        for name in ["tessary_tokenize", "tessary_norm"]:
            with self.subTest(name=name):
                result = getattr(lib, name)(huge)
                self.assertTrue(result, lib.tessary_last_error())
                lib.tessary_free(result)
        parts = json.dumps(["x" * 5_000_000, "y"]).encode()
        result = lib.tessary_content_id(parts)
        self.assertEqual(len(ctypes.string_at(result)), 16)
        lib.tessary_free(result)


class Utf8(Case):
    BAD = [b"\xff", b"\xc3", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xc0\xaf", b"a\x80b"]

    def test_ingest_lines_with_invalid_utf8(self):
        store, before = self.store_with_small()
        templates = [
            b'{"type":"media","id":"u:%s","platform":"p","url":"https://x/"}',
            b'{"type":"media","id":"u:1","platform":"p","url":"https://x/","title":"%s"}',
            b'{"type":"idea","media_id":"keep:a","statement":"%s"}',
            b'{"type":"idea","media_id":"keep:a","statement":"s","quote":"%s"}',
            b'{"type":"idea","media_id":"keep:a","statement":"s","entities":["%s"]}',
            b'{"type":"idea","media_id":"keep:a","statement":"s","speaker":"%s"}',
            b'{"type":"idea","media_id":"keep:a","statement":"s","%s":1}',
        ]
        for template in templates:
            for bad in self.BAD:
                line = template.replace(b"%s", bad)
                with self.subTest(line=line):
                    code, _, err = run("ingest", store, self.file("bad.jsonl", line + b"\n"))
                    self.assert_clear_error(code, err, ":1: ")
        self.assertEqual(self.stats(store), before)

    def test_picks_and_audit_files_with_invalid_utf8(self):
        comment = (b'[{"item_id":"1","author":"a\xff","date":"2024-01-01","story_title":"t",'
                   b'"text":"https://youtu.be/abcdefghijk"}]')
        code, _, err = run("picks", self.file("p.json", comment))
        self.assert_clear_error(code, err)
        # A bibliography is audited byte for byte, whatever its encoding.
        code, out, err = run("audit", self.file("a.bib", b"doi 10.1038/nature12968 \xff\xfe"))
        self.assertEqual(code, 0, err)
        self.assertIn("nature12968", json.loads(out)["quarantined"][0]["doi"].lower())

    def test_search_query_and_store_path_with_invalid_utf8(self):
        store, before = self.store_with_small()
        for bad in self.BAD:
            with self.subTest(bad=bad):
                proc = subprocess.run([TESSARY.encode(), b"search", store.encode(), b"heat" + bad],
                                      capture_output=True, timeout=60)
                self.assert_clear_error(proc.returncode, proc.stderr.decode("utf-8", "replace"),
                                        "UTF-8")
        # A directory name that is not UTF-8 is still a directory.
        odd = os.path.join(self.root.encode(), b"st\xffore")
        proc = subprocess.run([TESSARY.encode(), b"ingest", odd,
                               self.file("small2.jsonl", SMALL).encode()], capture_output=True)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(self.stats(store), before)

    def test_c_interface_opens_a_compacted_store_with_any_dim(self):
        lib, memory = self.library_with_store()
        lib.tessary_store_open.restype = ctypes.c_void_p
        lib.tessary_store_open.argtypes = [ctypes.c_char_p, ctypes.c_uint32]
        lib.tessary_store_stats.restype = ctypes.c_void_p
        lib.tessary_store_stats.argtypes = [ctypes.c_void_p]
        store, before = self.store_with_small()
        code, _, err = run("compact", store)
        self.assertEqual(code, 0, err)
        for dim in [384, 8, 1536]:
            with self.subTest(dim=dim):
                handle = lib.tessary_store_open(store.encode(), dim)
                self.assertTrue(handle, lib.tessary_last_error())
                ptr = lib.tessary_store_stats(handle)
                stats = json.loads(ctypes.string_at(ptr).decode())
                lib.tessary_free(ptr)
                lib.tessary_store_close(handle)
                self.assertEqual(stats, before)

    def test_c_interface_says_what_is_wrong_with_a_number(self):
        lib, store = self.library_with_store()
        lib.tessary_store_add_media.restype = ctypes.c_void_p
        lib.tessary_store_add_media.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
        ptr = lib.tessary_store_add_media(
            store, b'{"id":"m","platform":"p","url":"https://x.org/v","duration_s":1e400}')
        self.assertFalse(ptr)
        error = lib.tessary_last_error().decode()
        self.assertIn("1e400 is too large", error)
        self.assertNotIn("internal error", error)
        self.assertNotIn("json.exception", error)

    def test_c_interface_rejects_invalid_utf8_in_every_text_argument(self):
        lib, store = self.library_with_store()
        for name in ["tessary_store_add_media", "tessary_store_add_idea", "tessary_store_citation",
                     "tessary_store_stats"]:
            getattr(lib, name).restype = ctypes.c_void_p
        lib.tessary_store_add_media.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
        lib.tessary_store_add_idea.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]
        lib.tessary_store_citation.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_double]
        lib.tessary_store_stats.argtypes = [ctypes.c_void_p]
        ok_media = b'{"id":"m","platform":"p","url":"https://x.org/v"}'
        ptr = lib.tessary_store_add_media(store, ok_media)
        self.assertTrue(ptr, lib.tessary_last_error())
        lib.tessary_free(ptr)

        def one(name, *args):
            f = getattr(lib, name)
            f.restype = ctypes.c_void_p
            return f(*args)

        for bad in self.BAD:
            calls = {
                "tessary_html_unescape": (b"a" + bad,),
                "tessary_extract_dois": (b"10.1000/x" + bad,),
                "tessary_extract_youtube_ids": (bad,),
                "tessary_rank_picks": (b'[{"item_id":"' + bad + b'"}]',),
                "tessary_cindral_bib_audit": (b"doi " + bad,),
                "tessary_content_id": (b'["' + bad + b'"]',),
                "tessary_norm": (bad,),
                "tessary_entity_key": (bad,),
                "tessary_infer_granularity": (bad, b"q"),
                "tessary_media_kind": (bad,),
                "tessary_cite": (b'{"kind":"time","t":3}', b"https://x.org/" + bad),
                "tessary_tokenize": (bad,),
                "tessary_index_from_docs": (b'[{"id":"' + bad + b'"}]',),
                "tessary_store_add_media": (store, b'{"id":"' + bad + b'","platform":"p","url":"u"}'),
                "tessary_store_add_idea": (store, b"m", b'{"statement":"' + bad + b'"}'),
                "tessary_store_citation": (store, b"m" + bad, ctypes.c_double(3.0)),
            }
            for name, args in calls.items():
                with self.subTest(name=name, bad=bad):
                    result = one(name, *args)
                    self.assertFalse(result, f"{name} accepted {bad!r}")
                    self.assertIn(b"UTF-8", lib.tessary_last_error())
            for name in ["tessary_known_retracted_doi", "tessary_is_media_file"]:
                with self.subTest(name=name, bad=bad):
                    self.assertEqual(getattr(lib, name)(b"x" + bad), -1)
                    self.assertIn(b"UTF-8", lib.tessary_last_error())
        stats = lib.tessary_store_stats(store)
        self.assertEqual(json.loads(ctypes.string_at(stats))["media"], 1)
        lib.tessary_free(stats)


class Paths(Case):
    def test_store_paths_that_cannot_be_created(self):
        blocker = self.file("plain-file", "not a directory")
        small = self.file("small.jsonl", SMALL)
        cases = [
            ("below a regular file", os.path.join(blocker, "store")),
            ("the regular file itself", blocker),
            ("a name too long", os.path.join(self.root, "n" * 300)),
            ("below /proc", "/proc/tessary-no-such/store"),
            ("empty", ""),
        ]
        for name, path in cases:
            with self.subTest(name):
                code, _, err = run("ingest", path, small)
                self.assert_clear_error(code, err)
                for command in (["stats", path], ["search", path, "heat"], ["compact", path]):
                    code, _, err = run(*command)
                    self.assert_clear_error(code, err)
        with open(blocker) as f:
            self.assertEqual(f.read(), "not a directory")

    def test_input_file_that_cannot_be_read(self):
        store, before = self.store_with_small()
        for path in [os.path.join(self.root, "missing.jsonl"), self.root]:
            with self.subTest(path=path):
                code, _, err = run("ingest", store, path)
                self.assert_clear_error(code, err)
        self.assertEqual(self.stats(store), before)


@unittest.skipUnless(can_unshare(), "needs root and unshare -m for private mounts")
class Mounts(Case):
    def in_private_mounts(self, script):
        """Runs a shell script in a private mount namespace; returns its exit and output."""
        env = dict(os.environ, T=TESSARY, ROOT=self.root)
        proc = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script],
                              capture_output=True, env=env, timeout=900)
        return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")

    def test_read_only_store_directory(self):
        store, before = self.store_with_small()
        more = self.file("more.jsonl", big_corpus(3, ideas_each=2, pad=10))
        listing = sorted(os.listdir(store))
        sizes = {n: os.path.getsize(os.path.join(store, n)) for n in listing}
        q = shlex.quote
        code, out, err = self.in_private_mounts(
            f'mount --bind {q(store)} {q(store)} && mount -o remount,bind,ro {q(store)} || exit 99\n'
            f'"$T" ingest {q(store)} {q(more)}; echo "ingest=$?"\n'
            f'"$T" compact {q(store)}; echo "compact=$?"\n'
            f'"$T" stats {q(store)} --json; echo "stats=$?"\n')
        self.assertNotEqual(code, 99, err)
        for marker in CRASH_MARKERS:
            self.assertNotIn(marker, err)
        self.assertNotIn("ingest=0", out)
        self.assertNotIn("compact=0", out)
        self.assertIn("Read-only file system", err)
        # Reading needs no write: a read-only store still answers.
        self.assertIn("stats=0", out)
        self.assertEqual(json.loads(out.split("compact=")[1].split("\n", 1)[1].split("stats=")[0]),
                         before)
        self.assertEqual(sorted(os.listdir(store)), listing)
        self.assertEqual({n: os.path.getsize(os.path.join(store, n)) for n in listing}, sizes)
        self.assertEqual(self.stats(store), before)

    def test_full_disk(self):
        mnt = os.path.join(self.root, "mnt")
        os.mkdir(mnt)
        small = self.file("small.jsonl", SMALL)
        big = self.file("big.jsonl", big_corpus(150))  # about 1 MB of log
        q = shlex.quote
        store = os.path.join(mnt, "store")
        out_dir = os.path.join(self.root, "out")
        os.mkdir(out_dir)
        o = lambda name: q(os.path.join(out_dir, name))
        code, out, err = self.in_private_mounts(
            f'mount -t tmpfs -o size=640k tmpfs {q(mnt)} || exit 99\n'
            f'"$T" ingest {q(store)} {q(small)} >/dev/null 2>{o("err1")}; echo $? >{o("rc1")}\n'
            f'"$T" stats {q(store)} --json >{o("stats1")} 2>&1\n'
            f'"$T" ingest {q(store)} {q(big)} >/dev/null 2>{o("err2")}; echo $? >{o("rc2")}\n'
            f'"$T" stats {q(store)} --json >{o("stats2")} 2>{o("err2s")}; echo $? >{o("rc2s")}\n'
            f'head -c 10m /dev/zero > {q(os.path.join(mnt, "filler"))} 2>/dev/null\n'
            f'"$T" compact {q(store)} >/dev/null 2>{o("err3")}; echo $? >{o("rc3")}\n'
            f'"$T" stats {q(store)} --json >{o("stats3")} 2>{o("err3s")}; echo $? >{o("rc3s")}\n'
            f'"$T" search {q(store)} erasing bit --json >{o("search3")} 2>&1\n'
            f'ls -la {q(store)} >{o("listing")}\n')
        self.assertNotEqual(code, 99, err)
        def read(name):
            with open(os.path.join(out_dir, name), encoding="utf-8", errors="replace") as f:
                return f.read()

        self.assertEqual(read("rc1").strip(), "0", read("err1"))
        first = json.loads(read("stats1"))
        # The large ingest runs out of space part way and says so.
        self.assertNotEqual(read("rc2").strip(), "0")
        self.assert_clear_error(int(read("rc2")), read("err2"), "No space left on device")
        # The store still opens on the full disk with everything from before.
        self.assertEqual(read("rc2s").strip(), "0", read("err2s"))
        second = json.loads(read("stats2"))
        for field in ("media", "ideas", "entities"):
            self.assertGreaterEqual(second[field], first[field], field)
        # A compaction with no room left fails cleanly and leaves the store as it was.
        self.assertNotEqual(read("rc3").strip(), "0", read("listing"))
        self.assert_clear_error(int(read("rc3")), read("err3"), "No space left on device")
        self.assertNotIn(".tmp", read("listing"), "a failed compaction left its temporary file")
        self.assertEqual(read("rc3s").strip(), "0", read("err3s"))
        self.assertEqual(json.loads(read("stats3")), second)
        self.assertIn("Erasing a bit costs energy", read("search3"))


def main():
    global TESSARY, FFI
    args, rest = tool_testing.parse_args(("--ffi", {"required": True}))
    TESSARY = tool_testing.TESSARY
    FFI = os.path.abspath(args.ffi)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
