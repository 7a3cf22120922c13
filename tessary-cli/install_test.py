#!/usr/bin/env python3
"""Installs the build tree into a temporary prefix and checks what a user would get there.

install_test.py --build-dir DIR --expect RELATIVE_PATH ... --pdf-module RELATIVE_PATH
(run by CTest after the build).
"""

import argparse
import configparser
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sources_test import PAGES, make_pdf  # noqa: E402

ARGS = None


class Install(unittest.TestCase):
    def test_install_puts_everything_in_the_usual_places(self):
        with tempfile.TemporaryDirectory(prefix="tessary-install-") as prefix:
            proc = subprocess.run(["cmake", "--install", ARGS.build_dir, "--prefix", prefix],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
            self.assertEqual(proc.returncode, 0, proc.stdout.decode())
            for rel in ARGS.expect:
                with self.subTest(path=rel):
                    self.assertTrue(os.path.exists(os.path.join(prefix, rel)), rel)

            tool = os.path.join(prefix, "bin", "tessary")
            out = subprocess.run([tool, "--version"], stdout=subprocess.PIPE, timeout=60)
            self.assertEqual(out.stdout, b"tessary 0.72.0\n")

            # The installed tool finds its PDF module; without the module, reading a PDF says
            # what is missing and writes nothing, and every other command works as before.
            pdf = os.path.join(prefix, "heat.pdf")
            with open(pdf, "wb") as f:
                f.write(make_pdf(PAGES, title="Heat"))
            store = os.path.join(prefix, "store")
            done = subprocess.run([tool, "import-pdf", store, pdf], capture_output=True,
                                  text=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn("2 pages, 3 ideas (3 new)", done.stdout)
            needed = subprocess.run(["ldd", tool], capture_output=True, text=True, timeout=60)
            self.assertNotIn("poppler", needed.stdout)
            os.remove(os.path.join(prefix, ARGS.pdf_module))
            other = os.path.join(prefix, "other")
            done = subprocess.run([tool, "import-pdf", other, pdf], capture_output=True,
                                  text=True, timeout=60)
            self.assertEqual(done.returncode, 1)
            self.assertIn(f"Error: cannot import {pdf}: PDF reading is unavailable: cannot load "
                          + os.path.join(prefix, ARGS.pdf_module), done.stderr)
            self.assertFalse(os.path.exists(other))
            done = subprocess.run([tool, "stats", store, "--json"], capture_output=True,
                                  text=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)

            entry_path = os.path.join(prefix, "share", "applications", "tessary.desktop")
            if os.path.exists(entry_path):
                entry = configparser.ConfigParser(interpolation=None)
                entry.optionxform = str
                entry.read(entry_path, encoding="utf-8")
                section = entry["Desktop Entry"]
                self.assertEqual(section["Type"], "Application")
                self.assertEqual(section["Exec"].split()[0], "tessary-desktop")
                self.assertTrue(section["Categories"].endswith(";"))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--expect", action="append", default=[])
    parser.add_argument("--pdf-module", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
