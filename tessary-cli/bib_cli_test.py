#!/usr/bin/env python3
"""Tests of `tessary import-bib`, `import-retractions` and `audit --store` through real
processes on real temporary directories, over the fixtures in testdata/ (a small library
with the hard cases of real BibTeX files and a made-up CSV in the retraction database's
export format).

Run by CTest: bib_cli_test.py --tessary PATH.
"""

import hashlib
import json
import os
import unittest

import tool_testing
from cli_test import Store, run

HERE = os.path.dirname(os.path.abspath(__file__))
LIBRARY = os.path.join(HERE, "testdata", "library.bib")
NOTICES = os.path.join(HERE, "testdata", "retractions.csv")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def snapshot(s):
    """The bytes of every file of the store, to show that nothing changed."""
    return {name: read(os.path.join(s.dir, name)) for name in s.files() or []
            if os.path.isfile(os.path.join(s.dir, name)) and name != "LOCK"}


def import_bib(s, path, *extra):
    return run("import-bib", s.dir, path, *extra)


def counts(out):
    return json.loads(out)


class ImportBib(unittest.TestCase):
    def test_help(self):
        for command in ["import-bib", "import-retractions"]:
            with self.subTest(command=command):
                code, out, _ = run(command, "--help")
                self.assertEqual(code, 0)
                self.assertIn("STORE_DIR", out)
                self.assertIn("--json", out)
        code, out, _ = run("audit", "--help")
        self.assertIn("--store", out)

    def test_a_library_imports_once_and_names_its_bad_entry(self):
        s = Store(self)
        code, out, err = import_bib(s, LIBRARY, "--json")
        self.assertEqual(code, 0, err)
        self.assertEqual(counts(out), {"file": LIBRARY, "works": 5, "added": 5, "merged": 0,
                                       "updated": 0, "unchanged": 0, "authors_added": 7,
                                       "skipped": 1, "warnings": 0})
        self.assertIn(LIBRARY + ':44: error: entry "unfinished" skipped: possible runaway string',
                      err)
        before = snapshot(s)
        code, out, _ = import_bib(s, LIBRARY, "--json")
        self.assertEqual(code, 0)
        self.assertEqual((counts(out)["unchanged"], counts(out)["added"]), (5, 0))
        self.assertEqual(snapshot(s), before)  # a rerun writes nothing at all

        # Without --json: one line of counts.
        code, out, _ = import_bib(s, LIBRARY)
        self.assertRegex(out, r"^imported .*library\.bib: 5 works \(0 new, 0 merged by DOI, "
                              r"0 updated, 5 unchanged\), 0 new authors, 1 entry skipped in ")

    def test_the_same_doi_in_another_file_is_merged(self):
        s = Store(self)
        import_bib(s, LIBRARY)
        other = s.file("other.bib", "@article{dup, title={Gates again},\n"
                                    "  doi={doi:10.5555/DUAL.RAIL.2017}}\n")
        code, out, err = import_bib(s, other, "--json")
        self.assertEqual(code, 0, err)
        self.assertEqual((counts(out)["merged"], counts(out)["added"]), (1, 0))

    def test_files_that_cannot_be_read_write_nothing(self):
        s = Store(self)
        import_bib(s, LIBRARY)
        before = snapshot(s)
        latin1 = s.file("latin1.bib", b"@article{a, title={ok}}\n@article{b, author={J\xfcrgen}}\n")
        code, _, err = import_bib(s, latin1)
        self.assertEqual(code, 1)
        self.assertIn(latin1 + ":2: not UTF-8 text", err)
        self.assertIn("nothing was written", err)
        # --strict refuses a file with one bad entry among good ones.
        code, _, err = import_bib(s, s.file("one-bad.bib", "@article{new1, title={x}}\n"
                                                             "@article{new2, title={y}\n"),
                                  "--strict")
        self.assertEqual(code, 1)
        self.assertIn("1 bad entry", err)
        code, _, err = import_bib(s, os.path.join(s.root, "missing.bib"))
        self.assertEqual(code, 1)
        self.assertEqual(snapshot(s), before)


class Retractions(unittest.TestCase):
    def test_notices_then_audit_against_the_store(self):
        s = Store(self)
        import_bib(s, LIBRARY)
        code, out, err = run("import-retractions", s.dir, NOTICES, "--json")
        self.assertEqual(code, 0, err)
        self.assertEqual(counts(out), {"file": NOTICES, "rows": 6, "rows_without_doi": 1,
                                       "notices": 3, "works_updated": 2, "works_added": 1,
                                       "unchanged": 0, "warnings": 0})
        before = snapshot(s)
        code, out, _ = run("import-retractions", s.dir, NOTICES, "--json")
        self.assertEqual(counts(out)["unchanged"], 3)
        self.assertEqual(snapshot(s), before)

        code, out, err = run("audit", LIBRARY, "--store", s.dir)
        self.assertEqual(code, 3, err)
        doc = json.loads(out)
        self.assertEqual(doc["bib_sha256"], hashlib.sha256(read(LIBRARY)).hexdigest())
        [flagged] = doc["quarantined"]
        self.assertEqual((flagged["doi"], flagged["entry_key"]),
                         ("10.5555/dual.rail.2017", "Oduya17"))
        self.assertEqual(flagged["notice"]["kind"], "Retraction")
        self.assertEqual(flagged["notice"]["reasons"],
                         ["Duplication of Image", "Concerns/Issues About Data"])
        # A reinstated paper is clean, its notice shown.
        reinstated = [e for e in doc["clean"] if e["doi"] == "10.8888/FM.2018.7"]
        self.assertEqual(reinstated[0]["notice"]["kind"], "Reinstatement")
        self.assertEqual(reinstated[0]["entry_key"], "Writer18")

        # A notice for a paper outside the library is still found.
        code, out, _ = run("audit", "-", "--store", s.dir,
                           input_bytes=b"@misc{cited, note={doi:10.7777/fl.2019.042}}")
        self.assertEqual(code, 3)
        self.assertEqual(json.loads(out)["quarantined"][0]["entry_key"], "cited")
        code, out, _ = run("audit", "-", "--store", s.dir, input_bytes=b"@misc{k, doi={10.4242/uber.1}}")
        self.assertEqual(code, 0)
        # Without --store the audit is the built-in one, as before.
        code, out, _ = run("audit", LIBRARY)
        self.assertEqual(code, 0)
        self.assertEqual(json.loads(out)["quarantined"], [])

    def test_a_bad_csv_names_its_line_and_writes_nothing(self):
        s = Store(self)
        import_bib(s, LIBRARY)
        before = snapshot(s)
        text = read(NOTICES).decode()
        broken = text.replace('"Dual Rail Logic Gates, Revisited",(PHY) Physics - Applied;,',
                              'Dual Rail "Logic" Gates,(PHY) Physics - Applied;,', 1)
        self.assertNotEqual(broken, text)
        code, _, err = run("import-retractions", s.dir, s.file("broken.csv", broken))
        self.assertEqual(code, 1)
        self.assertRegex(err, r"broken\.csv:5: malformed CSV")
        code, _, err = run("import-retractions", s.dir, s.file("other.csv", "a,b\n1,2\n"))
        self.assertEqual(code, 1)
        self.assertIn("other.csv:1: the header has no OriginalPaperDOI column", err)
        self.assertEqual(snapshot(s), before)


if __name__ == "__main__":
    tool_testing.main(verbosity=2)
