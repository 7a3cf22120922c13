#!/usr/bin/env python3
"""Runs scripts/include-graph on small trees written to a temporary directory: a tree on its
layers passes and is drawn floor by floor, and each kind of fault fails naming its place."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "include-graph")

LAYERS = """\
# Architecture

```layers
checks:     bench
front-ends: app cli
libraries:  store
bottom:     base
```
"""


class IncludeGraphTest(unittest.TestCase):
    def tree(self, files, layers=LAYERS):
        """A temporary tree holding `files` ({path: text}) and the layers document."""
        root = tempfile.mkdtemp(prefix="include-graph-test.")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        for path, text in {"docs/architecture.md": layers, **files}.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(textwrap.dedent(text))
        return root

    def run_script(self, root, *args):
        done = subprocess.run([sys.executable, SCRIPT, "--root", root, *args],
                              capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout, done.stderr

    # A tree on its layers: two front-ends over a store over a base, a bench over them all.
    GOOD = {
        "base/error.h": "#pragma once\n",
        "base/error.cc": '#include "base/error.h"\n#include <string>\n',
        "store/store.h": '#pragma once\n#include "base/error.h"\n',
        "store/store_test.cc": '#include "store/store.h"\n#include "gtest/gtest.h"\n',
        "app/main.cc": '#include "store/store.h"\n#include "local.h"\n',
        "app/local.h": "#pragma once\n",
        "cli/main.cc": '  #  include "store/store.h"\n#include "api/c.h"\n',
        "cli/include/api/c.h": "#pragma once\n",
        "bench/store_bench.cc": '#include "app/local.h"\n#include "store/store.h"\n',
        "docs/example.cc": '#include "app/local.h"\n',
        "cli/CMakeLists.txt": "tessary_library(cli-lib SOURCES x.cc)\n"
                              "add_library(lib::cli ALIAS cli-lib)\nadd_executable(cli main.cc)\n",
    }

    def test_a_tree_on_its_layers_passes_and_is_drawn_floor_by_floor(self):
        code, out, err = self.run_script(self.tree(self.GOOD), "--check")
        self.assertEqual(code, 0, err)
        self.assertIn("  2  app  cli\n  1  store\n  0  base\n  checks  bench\n", out)
        # "api/c.h" is cli's own public header; local and system headers are no edges.
        self.assertIn("  cli -> store\n", out)
        self.assertIn("  app -> store\n", out)
        self.assertIn("  bench -> app, store\n", out)
        self.assertIn("include-graph: 5 folders, 5 folder dependencies", out)
        self.assertNotIn("  docs", out)
        self.assertIn("Targets (libraries and executables):\n  cli: cli-lib, cli\n", out)

    def test_faults_fail_naming_their_place(self):
        cases = [
            ("code that includes a higher layer",
             {"store/store.cc": '#include "store/store.h"\n\n#include "app/local.h"\n'},
             LAYERS, "store/store.cc:3: in store (libraries) includes app (front-ends)"),
            ("code that includes its own layer",
             {"app/view.cc": '#include "api/c.h"\n'},
             LAYERS, "app/view.cc:1: in app (front-ends) includes cli (front-ends)"),
            ("a test that includes a higher layer",
             {"store/store_test.cc": '#include "app/local.h"\n'},
             LAYERS, "store/store_test.cc:1: a test in store (libraries) includes app"),
            ("a folder on no layer",
             {"extra/x.cc": '#include "base/error.h"\n'},
             LAYERS, "extra/ is on no layer of docs/architecture.md"),
            ("a layer naming a folder without sources",
             {}, LAYERS.replace("bottom:     base", "bottom:     base gone"),
             "docs/architecture.md names gone/, which holds no sources"),
            ("code that includes a folder it is kept apart from",
             {}, LAYERS + "```never\napp cli -> store\n```\n",
             "app/main.cc:1: app includes store, which docs/architecture.md says it never "
             "includes"),
            ("a test that includes a folder it is kept apart from",
             {"store/store_test.cc": '#include "base/error.h"\n'},
             LAYERS + "```never\nstore -> base\n```\n",
             "store/store_test.cc:1: store includes base, which docs/architecture.md says"),
            ("a never line naming a folder without sources",
             {}, LAYERS + "```never\nbase -> gone\n```\n",
             "docs/architecture.md keeps gone/ apart, which holds no sources"),
            ("tests of one layer that include each other",
             {"app/app_test.cc": '#include "api/c.h"\n',
              "cli/cli_test.cc": '#include "app/local.h"\n'},
             LAYERS, "include cycle: app -> cli -> app"),
        ]
        for name, files, layers, message in cases:
            with self.subTest(name):
                code, out, err = self.run_script(self.tree({**self.GOOD, **files}, layers),
                                                 "--check")
                self.assertEqual(code, 1, out + err)
                self.assertIn(message, err)

    def test_a_cycle_of_code_is_reported_beside_its_upward_include(self):
        root = self.tree({**self.GOOD, "base/uses_store.cc": '#include "store/store.h"\n'})
        code, out, err = self.run_script(root, "--check")
        self.assertEqual(code, 1)
        self.assertIn("base/uses_store.cc:1: in base (bottom) includes store", err)
        self.assertIn("include cycle: base -> store -> base", err)
        # Without --check the drawing is still printed, and nothing fails.
        code, out, err = self.run_script(root)
        self.assertEqual(code, 0, err)
        self.assertIn("Floors drawn from the includes", out)

    def test_dot_puts_each_floor_on_one_rank(self):
        code, out, err = self.run_script(self.tree(self.GOOD), "--dot")
        self.assertEqual(code, 0, err)
        self.assertTrue(out.startswith("digraph includes {"))
        self.assertIn('{ rank=same; "app"; "cli"; }', out)
        self.assertIn('"store" -> "base";', out)
        self.assertIn('"bench" -> "app";', out)

    def test_a_missing_or_malformed_layers_block_is_an_error(self):
        cases = [
            ("no layers block", "# Architecture\n", "has no ```layers block"),
            ("a malformed layer", "```layers\nfront-ends app cli\n```\n",
             "a layer reads 'name: folder folder ...'"),
            ("a malformed never line", LAYERS + "```never\napp cli\n```\n",
             "a never line reads 'folder ... -> folder ...'"),
        ]
        for name, layers, message in cases:
            with self.subTest(name):
                code, out, err = self.run_script(self.tree(self.GOOD, layers), "--check")
                self.assertEqual(code, 2, out + err)
                self.assertIn(message, err)
                self.assertEqual(out, "")


def main():
    parser = argparse.ArgumentParser()
    _, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
