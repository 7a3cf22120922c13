#!/usr/bin/env python3
"""The researcher's single writes into a large store, as whole processes: `tessary note`, `tag`,
`edit` and `untag` of one idea, against the baseline of the same run, `tessary ingest` of a
file of one idea (which appends through the kept key index without opening the store).

    bench/write_back_bench.py --tessary build/tessary-cli/tessary --ideas 500000 \
        --dir /work/scratch/NAME

The store is generated (100 ideas a media item, one entity each), ingested once, and removed
at the end. Prints wall seconds and peak memory of each command and its ratio to the baseline.
"""

import argparse
import json
import os
import random
import shutil
import subprocess
import time


def corpus(path, ideas):
    rng = random.Random(1)
    words = ("heat entropy noise gate bit erase memory density limit thermal engine szilard "
             "landauer reversible").split()
    with open(path, "w", encoding="utf-8") as f:
        for m in range((ideas + 99) // 100):
            f.write(json.dumps({"type": "media", "id": f"m{m}", "platform": "t", "kind": "video",
                                "url": f"https://e.org/{m}", "title": f"talk {m}"}) + "\n")
            for i in range(min(100, ideas - 100 * m)):
                statement = " ".join(rng.choice(words) for _ in range(8)) + f" {m} {i}"
                f.write(json.dumps({"type": "idea", "media_id": f"m{m}", "statement": statement,
                                    "t_start": float(i), "entities": [rng.choice(words)]}) + "\n")


def timed(tessary, *args):
    """Wall seconds, the child's peak resident memory in MB, and its standard output."""
    start = time.perf_counter()
    proc = subprocess.Popen([tessary, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = proc.stdout.read(), proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    assert proc.returncode == 0, err.decode()
    return wall, usage.ru_maxrss / 1024, out.decode()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tessary", required=True)
    parser.add_argument("--ideas", type=int, default=64000)
    parser.add_argument("--dir", required=True)
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    store = os.path.join(args.dir, "store")
    shutil.rmtree(store, ignore_errors=True)
    big = os.path.join(args.dir, "corpus.jsonl")
    one = os.path.join(args.dir, "one.jsonl")
    corpus(big, args.ideas)
    with open(one, "w", encoding="utf-8") as f:
        f.write(json.dumps({"type": "idea", "media_id": "m1", "statement": "one more idea",
                            "t_start": 3.5}) + "\n")
    try:
        wall, peak, _ = timed(args.tessary, "ingest", store, big)
        print(f"ingest of {args.ideas} ideas: {wall:.2f} s, {peak:.0f} MB")
        _, _, listing = timed(args.tessary, "list", store, "ideas")
        key = listing.splitlines()[0].split("\t")[0]
        base, base_peak, _ = timed(args.tessary, "ingest", store, one)
        print(f"{'ingest of one idea (baseline)':34} {base:6.2f} s {base_peak:6.0f} MB  1.0 x")
        steps = [("note", ["note", store, key, "Check the units"]),
                 ("tag", ["tag", store, key, "units"]),
                 ("edit (new wording)", ["edit", store, key, "--statement", "A corrected one"]),
                 ("untag", ["untag", store, key, "units"]),
                 ("note on a media item", ["note", store, "m1", "The whole talk"])]
        for name, command in steps:
            wall, peak, _ = timed(args.tessary, *command)
            print(f"{name:34} {wall:6.2f} s {peak:6.0f} MB {wall / base:5.1f} x")
    finally:
        shutil.rmtree(store, ignore_errors=True)
        os.remove(big)
        os.remove(one)


if __name__ == "__main__":
    main()
