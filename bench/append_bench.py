#!/usr/bin/env python3
"""Adding a small batch to a large store: `tessary ingest` against `sqlite3` appending the same rows.

A store is built once from the Debian ideas corpus (500k ideas; with --scale 4 the corpus is
repeated with changed keys to about 2M), and an SQLite database once with the same rows: a
media table and an ideas table with unique keys (so a repeated row is ignored, as our content
keys make a repeated idea change nothing) and an FTS5 table over statement and quote, in WAL
mode with synchronous FULL. Each round then adds the same batch (--add ideas with their media
items, under new keys) to a fresh copy of each, as whole processes: `tessary ingest COPY
FILE.jsonl` against `sqlite3 COPY.db < FILE.sql` (one transaction). Rounds alternate which
contender goes first; the figures are the medians of wall time and of peak resident memory.
The copies are made with their times kept (cp -a), as the store's kept files record them.

    bench/append_bench.py --tessary build/tessary-cli/tessary [--scale 1] [--rounds 5]
                          [--before OTHER/tessary]

--before adds a third contender, another build of the tool (say, of an earlier commit), run on
a copy of a store it built from the same corpus, in the same rounds.

Skipped (exit 0) when the corpus is absent. Needs about 3 GB of disk at --scale 1 and 12 GB
at --scale 4 in --workdir (default: a temporary directory).
"""

import argparse
import gzip
import json
import os
import resource
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_CORPUS = os.path.join(HERE, "..", "..", "shared", "data", "ideas-debian-500k.jsonl.gz")


def corpus_lines(path, scale):
    """The corpus `scale` times; copies after the first get keys with a suffix."""
    for copy in range(scale):
        with gzip.open(path, "rt", encoding="utf-8") as f:
            for line in f:
                if copy == 0:
                    yield line
                    continue
                o = json.loads(line)
                if o["type"] == "media":
                    o["id"] += f"#r{copy}"
                else:
                    o["media_id"] += f"#r{copy}"
                yield json.dumps(o, ensure_ascii=False) + "\n"


def batch_lines(path, ideas):
    """The first `ideas` ideas of the corpus with their media items, under new keys."""
    out, n = [], 0
    with gzip.open(path, "rt", encoding="utf-8") as f:
        for line in f:
            o = json.loads(line)
            if o["type"] == "media":
                o["id"] += "#added"
            else:
                if n == ideas:
                    break
                o["media_id"] += "#added"
                n += 1
            out.append(o)
    return out


SCHEMA = """
PRAGMA journal_mode=WAL;
PRAGMA synchronous=FULL;
CREATE TABLE media(id TEXT PRIMARY KEY, platform TEXT, url TEXT, kind TEXT, title TEXT,
                   uploader TEXT, upload_date TEXT, native_language TEXT, license TEXT);
CREATE TABLE ideas(id INTEGER PRIMARY KEY, media_id TEXT, statement TEXT, quote TEXT,
                   speaker TEXT, t_start REAL, entities TEXT, UNIQUE(media_id, t_start, statement));
CREATE VIRTUAL TABLE ideas_fts USING fts5(statement, quote, content='');
"""


def media_row(o):
    return (o["id"], o["platform"], o["url"], o.get("kind", "av"), o.get("title"),
            o.get("uploader"), o.get("upload_date"), o.get("native_language"), o.get("license"))


def idea_row(o):
    return (o["media_id"], o.get("statement", ""), o.get("quote", ""), o.get("speaker"),
            float(o.get("t_start", 0.0)), json.dumps(o.get("entities", [])))


INSERT_MEDIA = "INSERT OR IGNORE INTO media VALUES (?,?,?,?,?,?,?,?,?)"
INSERT_IDEA = ("INSERT OR IGNORE INTO ideas(media_id, statement, quote, speaker, t_start, "
               "entities) VALUES (?,?,?,?,?,?)")
INSERT_FTS = ("INSERT INTO ideas_fts(rowid, statement, quote) SELECT id, statement, quote "
              "FROM ideas WHERE rowid = last_insert_rowid() AND changes() = 1")


def build_sqlite(path, lines):
    db = sqlite3.connect(path)
    db.executescript(SCHEMA)
    db.execute("BEGIN")
    for line in lines:
        o = json.loads(line)
        if o["type"] == "media":
            db.execute(INSERT_MEDIA, media_row(o))
        else:
            cur = db.execute(INSERT_IDEA, idea_row(o))
            if cur.rowcount == 1:
                db.execute("INSERT INTO ideas_fts(rowid, statement, quote) VALUES (?,?,?)",
                           (cur.lastrowid, o.get("statement", ""), o.get("quote", "")))
    db.execute("COMMIT")
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.close()


def sql_text(value):
    if value is None:
        return "NULL"
    if isinstance(value, float):
        return repr(value)
    return "'" + str(value).replace("'", "''") + "'"


def batch_sql(batch):
    out = ["PRAGMA synchronous=FULL;", "BEGIN;"]
    for o in batch:
        if o["type"] == "media":
            out.append(INSERT_MEDIA.replace("?,?,?,?,?,?,?,?,?", ",".join(map(sql_text, media_row(o)))) + ";")
        else:
            values = ",".join(map(sql_text, idea_row(o)))
            out.append(INSERT_IDEA.replace("?,?,?,?,?,?", values) + ";")
            out.append(INSERT_FTS + ";")
    out.append("COMMIT;")
    return "\n".join(out) + "\n"


def run(argv, stdin_path=None):
    """Wall seconds and peak resident MB of one whole process."""
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    started = time.monotonic()
    proc = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.monotonic() - started
    err = proc.stderr.read().decode("utf-8", "replace")
    proc.stderr.close()
    if stdin_path:
        stdin.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv[0]} failed: {err}")
    return seconds, usage.ru_maxrss / 1024.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tessary", required=True)
    parser.add_argument("--sqlite3", default="sqlite3")
    parser.add_argument("--corpus", default=DEFAULT_CORPUS)
    parser.add_argument("--scale", type=int, default=1)
    parser.add_argument("--add", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--before", help="another build of tessary to run as a third contender")
    parser.add_argument("--workdir")
    args = parser.parse_args()
    if not os.path.exists(args.corpus):
        print(f"append_bench: {args.corpus} is absent; skipped")
        return
    tessary = os.path.abspath(args.tessary)
    root = args.workdir or tempfile.mkdtemp(prefix="tessary-append-")
    os.makedirs(root, exist_ok=True)
    try:
        base = os.path.join(root, "base.jsonl")
        with open(base, "w", encoding="utf-8") as f:
            for line in corpus_lines(args.corpus, args.scale):
                f.write(line)
        batch = batch_lines(args.corpus, args.add)
        batch_jsonl = os.path.join(root, "batch.jsonl")
        with open(batch_jsonl, "w", encoding="utf-8") as f:
            for o in batch:
                f.write(json.dumps(o, ensure_ascii=False) + "\n")
        batch_path = os.path.join(root, "batch.sql")
        with open(batch_path, "w", encoding="utf-8") as f:
            f.write(batch_sql(batch))

        store = os.path.join(root, "store")
        seconds, peak = run([tessary, "ingest", store, base])
        print(f"built the store: {seconds:.1f} s, peak {peak:.0f} MB")
        # The other build gets a store of its own making: its kept files may be of another
        # version, which the first would rebuild on every round.
        store_before = os.path.join(root, "store-before-base")
        if args.before:
            seconds, peak = run([os.path.abspath(args.before), "ingest", store_before, base])
            print(f"built the store with --before: {seconds:.1f} s, peak {peak:.0f} MB")
        db = os.path.join(root, "sqlite.db")
        started = time.monotonic()
        with open(base, encoding="utf-8") as f:
            build_sqlite(db, f)
        print(f"built the SQLite database: {time.monotonic() - started:.1f} s")
        sizes = {name: os.path.getsize(os.path.join(store, name)) for name in os.listdir(store)}
        print("store files:", ", ".join(f"{k} {v / 1e6:.0f} MB" for k, v in sorted(sizes.items())))
        print(f"sqlite file: {os.path.getsize(db) / 1e6:.0f} MB")

        contenders = {"tessary ingest": [], "sqlite3": []}
        if args.before:
            contenders["tessary ingest (--before)"] = []
        names = list(contenders)
        for r in range(args.rounds):
            store_copy = os.path.join(root, "store-copy")
            db_copy = os.path.join(root, "sqlite-copy.db")
            shutil.rmtree(store_copy, ignore_errors=True)
            subprocess.run(["cp", "-a", store, store_copy], check=True)
            shutil.copyfile(db, db_copy)
            for leftover in (db_copy + "-wal", db_copy + "-shm"):
                if os.path.exists(leftover):
                    os.remove(leftover)
            order = names[r % len(names):] + names[:r % len(names)]
            for name in order:
                if name == "sqlite3":
                    contenders[name].append(run([args.sqlite3, db_copy], stdin_path=batch_path))
                elif name == "tessary ingest":
                    contenders[name].append(run([tessary, "ingest", store_copy, batch_jsonl]))
                else:
                    before_copy = os.path.join(root, "store-before")
                    shutil.rmtree(before_copy, ignore_errors=True)
                    subprocess.run(["cp", "-a", store_before, before_copy], check=True)
                    contenders[name].append(
                        run([os.path.abspath(args.before), "ingest", before_copy, batch_jsonl]))
        print(f"add {args.add} ideas ({len(batch) - args.add} media) to {args.scale} x the corpus, "
              f"{args.rounds} rounds (median; ratio to sqlite3):")
        base_seconds = statistics.median(s for s, _ in contenders["sqlite3"])
        for name in names:
            seconds = statistics.median(s for s, _ in contenders[name])
            peak = statistics.median(m for _, m in contenders[name])
            print(f"  {name:26s} {seconds * 1e3:8.1f} ms  {peak:7.1f} MB  "
                  f"{seconds / base_seconds:6.2f} x")
    finally:
        if not args.workdir:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
