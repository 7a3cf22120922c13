#!/usr/bin/env python3
"""Whole `tessary search` processes over one store with meaning vectors: BM25 alone
(--words), the default hybrid (words fused with meaning), --meaning, and the hybrid without
the packed weight image (the model parsed from its TF.js files each time). Each query is run
by hyperfine in every mode; the table gives each mode's median over the queries' medians and
its ratio to --words of the same run.

    python3 bench/hybrid_process_bench.py --tessary build/tessary-cli/tessary --store DIR \
        [--queries /work/shared/data/queries-debian.txt] [--count 5] [--runs 15]

The store must have been made by `tessary ingest` and `tessary embed`; the model must be
installed (scripts/fetch-model). Skips, saying why, when hyperfine or the queries are absent.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile


def median_ms(cmd, runs, env_prefix):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run(["hyperfine", "-N", "-w", "3", "-r", str(runs), "--export-json", out.name,
                        env_prefix + cmd], check=True, stdout=subprocess.DEVNULL)
        return json.load(open(out.name))["results"][0]["median"] * 1000.0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--tessary", required=True)
    p.add_argument("--store", required=True)
    p.add_argument("--queries", default="/work/shared/data/queries-debian.txt")
    p.add_argument("--count", type=int, default=5)
    p.add_argument("--runs", type=int, default=15)
    a = p.parse_args()
    if shutil.which("hyperfine") is None:
        print("skipped: hyperfine is not installed")
        return 0
    if not os.path.exists(a.queries):
        print("skipped: no queries at " + a.queries)
        return 0
    queries = [q.strip() for q in open(a.queries, encoding="utf-8") if q.strip()][: a.count]
    # An unwritable cache directory: the model is read from its files every time.
    no_image = tempfile.mkdtemp()
    blocked = os.path.join(no_image, "file")
    open(blocked, "w").close()
    modes = [("--words (BM25 alone)", "", "--words"),
             ("default (BM25 fused with meaning)", "", ""),
             ("--meaning", "", "--meaning"),
             ("default, model parsed from its files", "env XDG_CACHE_HOME=%s/cache " % blocked, "")]
    medians = {name: [] for name, _, _ in modes}
    for q in queries:
        for name, env, flag in modes:
            cmd = "%s search %s -k 10 %s %s" % (a.tessary, a.store, flag, q)
            medians[name].append(median_ms(cmd, a.runs, env))
    base = statistics.median(medians[modes[0][0]])
    print("| mode | median | ratio to --words |")
    print("|---|---|---|")
    for name, _, _ in modes:
        m = statistics.median(medians[name])
        print("| %s | %.1f ms | %.1f x |" % (name, m, m / base))
    shutil.rmtree(no_image)
    return 0


if __name__ == "__main__":
    sys.exit(main())
