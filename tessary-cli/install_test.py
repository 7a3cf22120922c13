#!/usr/bin/env python3
"""Installs the build tree into a temporary prefix and checks what a user would get there.

install_test.py --build-dir DIR --expect RELATIVE_PATH ... (run by CTest after the build).
"""

import argparse
import configparser
import os
import subprocess
import sys
import tempfile
import unittest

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
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
