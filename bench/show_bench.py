#!/usr/bin/env python3
"""`tessary show KEY` on a large compacted store: the key's part read through the kept places
file against the whole store opened read-only (the places file moved aside), as whole
processes, contenders alternated in each round; medians.

A store is built from the Debian ideas corpus (500k ideas; --scale 4 repeats it under new keys
for 2M) and compacted, which writes the places file. Then, per key (a media item, an idea, an
entity mentioned by few ideas and one mentioned by many): `show` with the file and without it.
Then 1,000 ideas are added (so the log after the snapshot holds them) and the fast path is timed
again. Last, `import-subtitles` of a small talk: appended through the key index against the
store opened in full (the key index moved aside). Also prints the store's files before and after the compaction and the compaction's time
and peak memory.

    bench/show_bench.py --tessary build/tessary-cli/tessary [--scale 1] [--rounds 5]

Reads /work/shared/data/ideas-debian-500k.jsonl.gz (--corpus); skipped (exit 0) when it is
absent. Needs about 3 GB of disk at --scale 1 and 12 GB at --scale 4 in --workdir.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from append_bench import DEFAULT_CORPUS, batch_lines, corpus_lines, run  # noqa: E402


def sizes(store):
    return ", ".join(f"{name} {os.path.getsize(os.path.join(store, name)) / 1e6:.0f} MB"
                     for name in sorted(os.listdir(store)))


def pick_keys(tessary, store):
    """A media item, an idea, a rare and a common entity of the store. The listings are cut in
    a shell pipeline, so that this process stays small (its size would count in the peak
    memory of the processes it starts)."""
    def first_column(what, pick):
        cmd = f"'{tessary}' list '{store}' {what} | {pick} | cut -f1"
        return subprocess.run(cmd, shell=True, stdout=subprocess.PIPE,
                              check=True).stdout.decode().strip()
    return {"media": first_column("media", "sed -n 1000p"),
            "idea": first_column("ideas", "sed -n 3000p"),
            "rare entity": first_column("entities", "awk -F'\\t' '$3 > 1 && $3 <= 12' | sed -n 10p"),
            "common entity": first_column("entities", "sort -t'	' -k3,3n | tail -1")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tessary", required=True)
    parser.add_argument("--corpus", default=DEFAULT_CORPUS)
    parser.add_argument("--scale", type=int, default=1)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--workdir")
    parser.add_argument("--reuse", action="store_true",
                        help="measure the compacted store a run left in --workdir")
    args = parser.parse_args()
    if not os.path.exists(args.corpus):
        print(f"show_bench: {args.corpus} is absent; skipped")
        return
    tessary = os.path.abspath(args.tessary)
    root = args.workdir or tempfile.mkdtemp(prefix="tessary-show-")
    os.makedirs(root, exist_ok=True)
    try:
        base = os.path.join(root, "base.jsonl")
        if not args.reuse:
            with open(base, "w", encoding="utf-8") as f:
                for line in corpus_lines(args.corpus, args.scale):
                    f.write(line)
        store = os.path.join(root, "store")
        if args.reuse and os.path.exists(os.path.join(store, "tessary.places")):
            print("reusing", store)
        else:
            seconds, peak = run([tessary, "ingest", store, base])
            print(f"built the store: {seconds:.1f} s, peak {peak:.0f} MB")
            print("before compact:", sizes(store))
            seconds, peak = run([tessary, "compact", store])
            print(f"compact: {seconds:.1f} s, peak {peak:.0f} MB")
            print("after compact:", sizes(store))
        if os.path.exists(base):
            os.remove(base)

        places = os.path.join(store, "tessary.places")
        keys = pick_keys(tessary, store)
        print("keys:", json.dumps(keys, ensure_ascii=False))

        def measure(label, with_whole):
            print(f"{label} ({args.rounds} rounds, median):")
            for what, key in keys.items():
                times = {"part": [], "whole": []}
                names = ["part", "whole"] if with_whole else ["part"]
                for r in range(args.rounds):
                    for name in names[r % len(names):] + names[:r % len(names)]:
                        if name == "whole":
                            os.rename(places, places + ".off")
                        try:
                            times[name].append(run([tessary, "show", store, key]))
                        finally:
                            if name == "whole":
                                os.rename(places + ".off", places)
                line = f"  {what:14s}"
                for name in names:
                    s = statistics.median(t for t, _ in times[name])
                    m = statistics.median(p for _, p in times[name])
                    line += f"  {name} {s * 1e3:8.1f} ms {m:7.1f} MB"
                if with_whole:
                    part = statistics.median(t for t, _ in times["part"])
                    whole = statistics.median(t for t, _ in times["whole"])
                    line += f"  whole / part {whole / part:6.1f} x"
                print(line)

        measure("show on the compacted store", True)
        batch = os.path.join(root, "batch.jsonl")
        with open(batch, "w", encoding="utf-8") as f:
            for o in batch_lines(args.corpus, 1000):
                f.write(json.dumps(o, ensure_ascii=False) + "\n")
        run([tessary, "ingest", store, batch])
        measure("after adding 1,000 ideas to the log", False)

        # One talk imported: appended through the key index, against the store opened in
        # full (the key index moved aside; that writer leaves a new one).
        keys_file = os.path.join(store, "tessary.keys")
        talk = os.path.join(root, "talk.vtt")
        with open(talk, "w", encoding="utf-8") as f:
            f.write("WEBVTT\n\n00:00:01.000 --> 00:00:03.000\nHeat flows from hot to cold.\n\n"
                    "00:00:04.000 --> 00:00:06.000\nErasing a bit costs energy.\n")
        times = {"appended": [], "opened": []}
        names = list(times)
        for r in range(args.rounds):
            for name in names[r % 2:] + names[:r % 2]:
                if name == "opened":
                    os.rename(keys_file, keys_file + ".off")
                url = f"https://example.org/bench/talk-{r}-{name}.mp4"
                times[name].append(run([tessary, "import-subtitles", store, talk, "--url", url]))
                if name == "opened":
                    os.remove(keys_file + ".off")
        print(f"import-subtitles of a 2-cue talk ({args.rounds} rounds, median):")
        for name in names:
            s = statistics.median(t for t, _ in times[name])
            m = statistics.median(p for _, p in times[name])
            print(f"  {name:9s} {s * 1e3:8.1f} ms {m:7.1f} MB")
    finally:
        if not args.workdir:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
