#!/usr/bin/env python3
"""Speed of `tessary import-subtitles` against `tessary ingest` of the same ideas.

A generated two-hour talk (WebVTT, a cue every 3 s, sentences running across cues, markup in
some cues) is imported into a fresh store; the same ideas, exported as JSON Lines from that
store, are ingested into another fresh store. Both are whole runs of the tool (process start,
opening the store, parsing, writing, the log forced at the end), timed on the wall clock.
Rounds alternate which contender goes first; the figure is the median of the rounds.

    bench/import_bench.py --tessary build/tessary-cli/tessary [--rounds 7] [--hours 2]
"""

import argparse
import os
import random
import statistics
import subprocess
import tempfile
import time

WORDS = ("heat entropy bit erasure memory gate reversible energy bound noise signal "
         "measure logic clock charge field state machine model limit cost").split()


def vtt_talk(hours, rng):
    lines = ["WEBVTT", "Language: en", ""]
    t = 0.0
    sentence = []
    n = 0
    while t < hours * 3600:
        words = [rng.choice(WORDS) for _ in range(rng.randint(5, 9))]
        if rng.random() < 0.5:
            words[-1] += rng.choice([".", "?", "!"])
        if rng.random() < 0.1:
            words[0] = "<i>" + words[0] + "</i>"
        start, end = t, t + 3.0
        n += 1
        lines += [str(n), f"{fmt(start)} --> {fmt(end)}", " ".join(words), ""]
        t = end
    return "\n".join(lines) + "\n"


def fmt(t):
    ms = int(round(t * 1000))
    return f"{ms // 3600000:02d}:{ms // 60000 % 60:02d}:{ms // 1000 % 60:02d}.{ms % 1000:03d}"


def timed(args):
    started = time.perf_counter()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tessary", required=True)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--hours", type=float, default=2.0)
    args = parser.parse_args()
    tool = os.path.abspath(args.tessary)
    url = "https://www.youtube.com/watch?v=AAAAAAAAAAA"
    with tempfile.TemporaryDirectory(prefix="tessary-import-bench-") as root:
        vtt = os.path.join(root, "talk.vtt")
        with open(vtt, "w") as f:
            f.write(vtt_talk(args.hours, random.Random(7)))
        first = os.path.join(root, "first")
        subprocess.run([tool, "import-subtitles", first, vtt, "--url", url], check=True,
                       stdout=subprocess.DEVNULL)
        jsonl = os.path.join(root, "talk.jsonl")
        subprocess.run([tool, "export", first, jsonl], check=True, stdout=subprocess.DEVNULL)
        with open(jsonl) as f:
            ideas = sum(1 for line in f if '"type":"idea"' in line)

        contenders = {
            "import-subtitles": lambda d: [tool, "import-subtitles", d, vtt, "--url", url],
            "ingest": lambda d: [tool, "ingest", d, jsonl],
        }
        times = {name: [] for name in contenders}
        for r in range(args.rounds):
            order = list(contenders) if r % 2 == 0 else list(reversed(contenders))
            for name in order:
                store = os.path.join(root, f"{name}-{r}")
                times[name].append(timed(contenders[name](store)))
        med = {name: statistics.median(t) for name, t in times.items()}
        print(f"{args.hours:g} h talk: {ideas} ideas, {args.rounds} rounds, medians")
        for name in contenders:
            print(f"  {name:17s} {med[name] * 1000:8.1f} ms  {ideas / med[name]:10.0f} ideas/s")
        print(f"  import-subtitles / ingest (ideas/s): {med['ingest'] / med['import-subtitles']:.2f} x")


if __name__ == "__main__":
    main()
