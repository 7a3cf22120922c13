#!/usr/bin/env python3
"""Meaning search and talks without captions through the `tessary` tool, as real processes on
temporary directories: `tessary embed`, `tessary search` by words and meaning together,
`--words` and `--meaning`, the writers keeping the vectors current, and `tessary
import-audio` on speech that espeak-ng makes in the test. The tests that embed need the
sentence-embedding model (scripts/fetch-model) and skip, saying so, when it is absent; the
audio tests skip without espeak-ng.

Run by CTest: meaning_cli_test.py --tessary PATH
"""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

from tool_testing import main, run

SENTENCES = [
    "The kitten slept on the rug.",
    "The central bank raised interest rates to fight inflation.",
    "Photosynthesis turns sunlight into sugar.",
    "Erasing one bit costs at least kT ln 2 of heat.",
    "The striker scored twice in the final match.",
]


def corpus(sentences, media="test:talk"):
    lines = [json.dumps({"type": "media", "id": media, "platform": "test",
                         "url": "https://example.org/" + media, "kind": "video"})]
    for i, s in enumerate(sentences):
        lines.append(json.dumps({"type": "idea", "media_id": media, "statement": s,
                                 "t_start": 10.0 * i}))
    return "\n".join(lines) + "\n"


class MeaningCli(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="tessary-meaning-")
        self.addCleanup(self._tmp.cleanup)
        self.root = self._tmp.name
        self.dir = os.path.join(self.root, "store")

    def ingest(self, sentences, name="ideas.jsonl", media="test:talk"):
        path = os.path.join(self.root, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(corpus(sentences, media))
        code, out, err = run("ingest", self.dir, path)
        self.assertEqual(code, 0, err)
        return out, err

    def embed_or_skip(self):
        code, out, err = run("embed", self.dir)
        if code != 0 and "meaning search is off" in err:
            self.skipTest("no sentence-embedding model: " + err.strip())
        self.assertEqual(code, 0, err)
        return out

    def search(self, *args):
        code, out, err = run("search", self.dir, *args, "--json")
        self.assertEqual(code, 0, err)
        return json.loads(out)

    def test_a_paraphrase_finds_its_idea_and_words_still_lead(self):
        self.ingest(SENTENCES)
        out = self.embed_or_skip()
        self.assertRegex(out, r"^embedded .*store: 5 ideas \(5 new, 0 kept\) in \d+\.\d s\n$")
        hits = self.search("a", "young", "cat", "napped", "on", "the", "carpet")
        self.assertEqual(hits[0]["statement"], SENTENCES[0])
        self.assertFalse(hits[0]["by_meaning_only"])  # "on" and "the" are words of it
        hits = self.search("young", "feline", "dozing")
        self.assertEqual(hits[0]["statement"], SENTENCES[0])
        self.assertTrue(hits[0]["by_meaning_only"])
        hits = self.search("interest", "rates")
        self.assertEqual(hits[0]["statement"], SENTENCES[1])
        self.assertFalse(hits[0]["by_meaning_only"])
        # The card says so in text too.
        code, out, _ = run("search", self.dir, "young", "feline", "dozing")
        self.assertEqual(code, 0)
        self.assertIn(SENTENCES[0] + "\n(by meaning only: no word of the query)\n", out)
        self.assertRegex(out, r"cited results? \(BM25 \+ CJK bigrams, and by meaning\)\n$")

    def test_words_and_meaning_alone(self):
        self.ingest(SENTENCES)
        self.embed_or_skip()
        self.assertEqual(self.search("--words", "young", "feline", "dozing"), [])
        words = self.search("--words", "interest", "rates")
        self.assertEqual([h["statement"] for h in words], [SENTENCES[1]])
        self.assertNotIn("by_meaning_only", words[0])
        meaning = self.search("--meaning", "money", "policy")
        self.assertEqual(meaning[0]["statement"], SENTENCES[1])
        self.assertFalse(meaning[0]["by_meaning_only"])
        code, _, err = run("search", self.dir, "--words", "--meaning", "x")
        self.assertEqual(code, 2, err)

    def test_without_vectors_words_answer_and_meaning_says_how(self):
        self.ingest(SENTENCES)
        self.assertEqual([h["statement"] for h in self.search("interest", "rates")],
                         [SENTENCES[1]])
        code, _, err = run("search", self.dir, "--meaning", "money")
        self.assertEqual(code, 1)
        self.assertTrue("tessary embed" in err or "meaning search is off" in err, err)
        # No model at all: words only, and --meaning says how to get one.
        env = dict(os.environ, TESSARY_MODEL_DIR=os.path.join(self.root, "no-model"))
        code, out, err = run("search", self.dir, "interest", "rates", "--json", env=env)
        self.assertEqual(code, 0, err)
        self.assertEqual(len(json.loads(out)), 1)
        code, _, err = run("search", self.dir, "--meaning", "money", env=env)
        self.assertEqual(code, 1)
        self.assertIn("meaning search is off", err)
        self.assertIn("scripts/setup", err)
        code, _, err = run("embed", self.dir, env=env)
        self.assertEqual(code, 1)
        self.assertIn("meaning search is off", err)

    def test_writers_keep_the_vectors_current(self):
        self.ingest(SENTENCES[:2])
        self.embed_or_skip()
        out, err = self.ingest(SENTENCES[2:], name="more.jsonl", media="test:more")
        self.assertEqual(err, "")
        hits = self.search("--meaning", "plants", "make", "food", "from", "light")
        self.assertEqual(hits[0]["statement"], SENTENCES[2])
        code, out, err = run("embed", self.dir)
        self.assertEqual(code, 0, err)
        self.assertIn("5 ideas (0 new, 5 kept)", out)

    def test_notes_and_corrections_are_found_by_meaning(self):
        self.ingest(SENTENCES[:2])
        self.embed_or_skip()
        first = self.search("--words", "kitten")[0]["id"]
        code, out, err = run("note", self.dir, first, "Photosynthesis turns sunlight into sugar.",
                             "--json")
        self.assertEqual(code, 0, err)
        note = json.loads(out)["key"]
        hits = self.search("--meaning", "plants", "make", "food", "from", "light")
        self.assertEqual(hits[0]["id"], note)
        self.assertTrue(hits[0]["own"])
        code, out, err = run("edit", self.dir, first, "--statement",
                             "The striker scored twice in the final match.", "--json")
        self.assertEqual(code, 0, err)
        hits = self.search("--meaning", "a", "footballer", "got", "two", "goals")
        self.assertEqual(hits[0]["statement"], "The striker scored twice in the final match.")
        code, out, err = run("remove", self.dir, note)
        self.assertEqual(code, 0, err)
        code, out, err = run("embed", self.dir)
        self.assertEqual(code, 0, err)
        self.assertIn("(0 new,", out)

    def test_damaged_vectors_are_made_again(self):
        self.ingest(SENTENCES)
        self.embed_or_skip()
        path = os.path.join(self.dir, "tessary.vectors")
        with open(path, "r+b") as f:
            f.seek(300)
            b = f.read(1)
            f.seek(300)
            f.write(bytes([b[0] ^ 0xFF]))
        # Searching by words still works; meaning says the vectors must be made again.
        self.assertEqual(self.search("--words", "interest", "rates")[0]["statement"],
                         SENTENCES[1])
        code, _, err = run("search", self.dir, "--meaning", "money")
        self.assertEqual(code, 1)
        self.assertIn("tessary embed", err)
        code, out, err = run("embed", self.dir)
        self.assertEqual(code, 0, err)
        self.assertIn("(5 new, 0 kept)", out)
        self.assertEqual(self.search("--meaning", "money", "policy")[0]["statement"],
                         SENTENCES[1])


class ImportAudio(unittest.TestCase):
    def setUp(self):
        if shutil.which("espeak-ng") is None:
            self.skipTest("espeak-ng is not installed")
        self._tmp = tempfile.TemporaryDirectory(prefix="tessary-audio-")
        self.addCleanup(self._tmp.cleanup)
        self.root = self._tmp.name
        self.dir = os.path.join(self.root, "store")

    def speak(self, ssml, name="talk.wav"):
        path = os.path.join(self.root, name)
        subprocess.run(["espeak-ng", "-m", "-v", "en-us", "-s", "120", "-w", path, ssml],
                       check=True, timeout=120)
        return path

    def test_a_spoken_word_is_found_at_its_moment(self):
        wav = self.speak("<speak>the weather is nice today <break time='1000ms'/> "
                         "please call me tomorrow morning</speak>")
        url = "https://example.org/talk.wav"
        code, out, err = run("import-audio", self.dir, wav, "--url", url, "--speaker", "Robot")
        self.assertEqual(code, 0, err)
        self.assertRegex(out, r"^imported talk\.wav: media \S+ \(new\), \d+ ideas transcribed "
                              r"by machine \(\d+ new\); machine transcripts are rough: "
                              r"findable, not quotable\n$")
        code, out, err = run("search", self.dir, "tomorrow", "--words", "--json")
        self.assertEqual(code, 0, err)
        hits = json.loads(out)
        self.assertEqual(len(hits), 1, hits)
        self.assertIn("tomorrow", hits[0]["statement"])
        self.assertTrue(hits[0]["machine_transcript"])
        self.assertEqual(hits[0]["speaker"], "Robot")
        # After the pause, which cut it from what came before.
        self.assertGreater(hits[0]["t_start"], 1.5)
        self.assertLess(hits[0]["t_start"], 5.0)
        code, listed, _ = run("list", self.dir, "ideas")
        self.assertGreaterEqual(len(listed.splitlines()), 2, listed)
        code, out, _ = run("search", self.dir, "tomorrow", "--words")
        self.assertIn("(machine transcript: rough text, findable, not quotable)\n", out)
        # Again: nothing new.
        code, out, err = run("import-audio", self.dir, wav, "--url", url, "--speaker", "Robot")
        self.assertEqual(code, 0, err)
        self.assertIn("(known)", out)
        self.assertIn("(0 new)", out)

    def test_a_long_recording_is_recognised_in_pieces_at_its_true_times(self):
        # 47 s, longer than a piece of the recogniser: words after each long silence keep
        # the time they are spoken at.
        wav = self.speak("<speak>the weather is nice today <break time='20000ms'/> "
                         "please call me tomorrow morning <break time='20000ms'/> "
                         "the library opens at nine</speak>", name="long.wav")
        code, out, err = run("import-audio", self.dir, wav, "--url", "https://example.org/l.wav",
                             "--json")
        self.assertEqual(code, 0, err)
        self.assertGreaterEqual(json.loads(out)["ideas"], 3, out)
        code, out, err = run("search", self.dir, "tomorrow", "--words", "--json")
        self.assertEqual(code, 0, err)
        hits = json.loads(out)
        self.assertEqual(len(hits), 1, hits)
        self.assertGreater(hits[0]["t_start"], 20.0)
        self.assertLess(hits[0]["t_start"], 24.0)
        code, listed, _ = run("list", self.dir, "ideas")
        starts = [float(line.split("\t")[2]) for line in listed.splitlines()]
        self.assertEqual(starts, sorted(starts))
        self.assertGreater(starts[-1], 42.0, listed)
        self.assertLess(starts[-1], 47.0, listed)

    def test_a_file_that_is_not_audio_writes_nothing(self):
        bogus = os.path.join(self.root, "notes.wav")
        with open(bogus, "w") as f:
            f.write("not a sound\n")
        code, _, err = run("import-audio", self.dir, bogus, "--url", "https://example.org/a")
        self.assertEqual(code, 1)
        self.assertIn("Error: transcribing " + bogus, err)
        self.assertIn("nothing was written", err)
        self.assertFalse(os.path.exists(self.dir))
        code, _, err = run("import-audio", self.dir, os.path.join(self.root, "missing.wav"),
                           "--url", "https://example.org/a")
        self.assertEqual(code, 1)
        self.assertIn("no audio file", err)
        code, _, err = run("import-audio", self.dir, bogus, "--url", "not a url")
        self.assertEqual(code, 1)
        self.assertIn("--url must be an absolute address", err)


if __name__ == "__main__":
    main(verbosity=2)
