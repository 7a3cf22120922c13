#!/usr/bin/env python3
"""Drives libtessary_ffi from a foreign client: Python's ctypes, standard library only.

Usage: c_api_test.py PATH/TO/libtessary_ffi.so
"""

import ctypes
import json
import os
import sys
import tempfile
import threading
import unittest

LIB_PATH = None
lib = None

CHAR_P_FUNCS = {
    "tessary_html_unescape": [ctypes.c_char_p],
    "tessary_extract_dois": [ctypes.c_char_p],
    "tessary_extract_youtube_ids": [ctypes.c_char_p],
    "tessary_rank_picks": [ctypes.c_char_p],
    "tessary_cindral_bib_audit": [ctypes.c_char_p],
    "tessary_compute_plate_layers": [ctypes.c_char_p, ctypes.c_uint32],
    "tessary_bundled_seed_docs": [],
    "tessary_bundled_seed_comments": [],
    "tessary_content_id": [ctypes.c_char_p],
    "tessary_norm": [ctypes.c_char_p],
    "tessary_entity_key": [ctypes.c_char_p],
    "tessary_infer_granularity": [ctypes.c_char_p, ctypes.c_char_p],
    "tessary_media_kind": [ctypes.c_char_p],
    "tessary_cite": [ctypes.c_char_p, ctypes.c_char_p],
    "tessary_tokenize": [ctypes.c_char_p],
    "tessary_index_sparse": [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_uint32],
    "tessary_index_scores": [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_uint32],
    "tessary_store_add_media": [ctypes.c_void_p, ctypes.c_char_p],
    "tessary_store_add_idea": [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p],
    "tessary_store_stats": [ctypes.c_void_p],
    "tessary_store_all_ideas": [ctypes.c_void_p],
    "tessary_store_citation": [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_double],
    "tessary_store_search": [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_uint32],
}
INT_FUNCS = {
    "tessary_known_retracted_doi": [ctypes.c_char_p],
    "tessary_is_media_file": [ctypes.c_char_p],
}

PROBE_BIB = ("@article{clean1, doi={10.1126/science.1225829}}\n"
             "@article{retracted1, doi={10.1000/retracted-canary}}")


def load():
    global lib
    lib = ctypes.CDLL(LIB_PATH)
    for name, args in CHAR_P_FUNCS.items():
        fn = getattr(lib, name)
        fn.argtypes = args
        fn.restype = ctypes.c_void_p  # keep the pointer so that it can be freed
    for name, args in INT_FUNCS.items():
        fn = getattr(lib, name)
        fn.argtypes = args
        fn.restype = ctypes.c_int
    lib.tessary_version.argtypes = []
    lib.tessary_version.restype = ctypes.c_char_p
    lib.tessary_last_error.argtypes = []
    lib.tessary_last_error.restype = ctypes.c_char_p
    lib.tessary_free.argtypes = [ctypes.c_void_p]
    lib.tessary_free.restype = None
    lib.tessary_index_from_docs.argtypes = [ctypes.c_char_p]
    lib.tessary_index_from_docs.restype = ctypes.c_void_p
    lib.tessary_index_free.argtypes = [ctypes.c_void_p]
    lib.tessary_index_free.restype = None
    for name in ("tessary_store_memory", "tessary_store_open"):
        fn = getattr(lib, name)
        fn.argtypes = [ctypes.c_uint32] if name.endswith("memory") else [ctypes.c_char_p,
                                                                           ctypes.c_uint32]
        fn.restype = ctypes.c_void_p
    lib.tessary_store_close.argtypes = [ctypes.c_void_p]
    lib.tessary_store_close.restype = None


def arg(value):
    if value is None or isinstance(value, (bytes, int, ctypes.c_double)):
        return value
    return value.encode("utf-8")


def call(name, *args):
    """The text result of a char* function, or None for NULL."""
    ptr = getattr(lib, name)(*[arg(a) for a in args])
    if ptr is None:
        return None
    try:
        return ctypes.string_at(ptr).decode("utf-8")
    finally:
        lib.tessary_free(ptr)


def call_json(name, *args):
    text = call(name, *args)
    if text is None:
        raise AssertionError(f"{name} failed: {last_error()}")
    return text, json.loads(text)


def last_error():
    return lib.tessary_last_error().decode("utf-8")


def canonical(value):
    """Compact text with keys in byte-wise order (code-point order equals UTF-8 byte order)."""
    return json.dumps(value, separators=(",", ":"), sort_keys=True, ensure_ascii=False)


class CApiTest(unittest.TestCase):
    def assert_fails(self, name, *args, contains):
        self.assertIsNone(call(name, *args))
        self.assertIn(contains, last_error())
        self.assertTrue(last_error().startswith(name + ": "), last_error())

    def assert_ok(self):
        self.assertEqual(last_error(), "")

    def test_version_and_free(self):
        self.assertEqual(lib.tessary_version(), b"0.72.0")
        lib.tessary_free(None)  # a no-op

    def test_html_unescape(self):
        self.assertEqual(call("tessary_html_unescape", "&amp;lt;b&gt; &amp;#x2F;"), "<b> &#x2F;")
        self.assertEqual(call("tessary_html_unescape", ""), "")
        self.assert_ok()
        self.assertEqual(call("tessary_html_unescape", "量子 — ok"), "量子 — ok")

    def test_extract_identifiers(self):
        text, dois = call_json("tessary_extract_dois",
                               "see doi:10.1000/retracted-canary. and (10.1234/X) 10.1234/x 10.123/no")
        self.assertEqual(dois, ["10.1000/retracted-canary", "10.1234/X", "10.1234/x"])
        self.assertEqual(text, canonical(dois))
        _, ids = call_json("tessary_extract_youtube_ids",
                           "https://youtu.be/kCc8FmEb1nY https://www.youtube.com/watch?v=zjkBMFhNj_g "
                           "youtu.be/short")
        self.assertEqual(ids, ["zjkBMFhNj_g", "kCc8FmEb1nY"])
        self.assertEqual(call("tessary_extract_dois", ""), "[]")
        self.assertEqual(call("tessary_extract_youtube_ids", ""), "[]")

    def test_known_retracted_doi(self):
        self.assertEqual(lib.tessary_known_retracted_doi(b"10.1000/RETRACTED-CANARY"), 1)
        self.assert_ok()
        self.assertEqual(lib.tessary_known_retracted_doi(b"10.1126/science.1225829"), 0)
        self.assertEqual(lib.tessary_known_retracted_doi(None), -1)
        self.assertIn("doi is NULL", last_error())
        self.assertEqual(lib.tessary_known_retracted_doi(b"10.1038/\xff"), -1)
        self.assertIn("not valid UTF-8", last_error())

    def test_seed_corpus(self):
        text, docs = call_json("tessary_bundled_seed_docs")
        self.assertEqual(text, canonical(docs))
        self.assertEqual(len(docs), 6)
        self.assertEqual(docs[0]["id"], "seed-trevant-llm-os")
        self.assertEqual(docs[0]["t_start"], 1120.0)
        self.assertEqual(sorted(docs[4]), ["id", "media_id", "quote", "speaker",
                                           "statement", "t_start"])
        text, comments = call_json("tessary_bundled_seed_comments")
        self.assertEqual(text, canonical(comments))
        self.assertEqual(len(comments), 5)
        self.assertIsNone(comments[4]["doi"])
        self.assertEqual(comments[4]["topic"], "Hardware & Formal")

    def test_rank_picks_over_the_seed_comments(self):
        comments = call("tessary_bundled_seed_comments")
        text, doc = call_json("tessary_rank_picks", comments)
        self.assertEqual(text, canonical(doc))  # compact, keys sorted at every level
        self.assertEqual(doc["schema"], "tessary-vintral.picks.v1")
        self.assertEqual(doc["picks_count"], 4)
        self.assertEqual(doc["sybil_duplicates_collapsed"], 0)
        self.assertEqual([p["target_id"] for p in doc["picks"]],
                         ["zjkBMFhNj_g", "2pp17E4E-O8", "aircAruvnKk", "kCc8FmEb1nY"])
        self.assertEqual(doc["picks"][0]["distinct_authors"], 2)
        self.assertIsNone(doc["picks"][2]["linked_doi"])
        self.assertEqual(doc["picks"][2]["retraction_status"], "unlinked_talk_only")

    def test_rank_picks_input_shapes(self):
        _, doc = call_json("tessary_rank_picks", "[]")
        self.assertEqual(doc["picks"], [])
        one = {"item_id": "7", "author": "", "date": "", "story_title": "",
               "text": "x https://youtu.be/AAAAAAAAAAA", "doi": "10.1038/nature12968"}
        _, doc = call_json("tessary_rank_picks", json.dumps([one]))
        pick = doc["picks"][0]
        self.assertEqual(pick["retraction_status"], "retracted_flagged")
        self.assertEqual(pick["title"], "Talk AAAAAAAAAAA")
        self.assertEqual(pick["topic"], "Science & Engineering")
        self.assertEqual(pick["why_evidence"][0]["author"], "anonymous")
        self.assert_fails("tessary_rank_picks", None, contains="comments_json is NULL")
        self.assert_fails("tessary_rank_picks", b"[\xff]", contains="not valid UTF-8")
        self.assert_fails("tessary_rank_picks", "[{", contains="parsing comments_json: invalid JSON")
        self.assert_fails("tessary_rank_picks", "{}", contains="expected an array of comments")
        bad = dict(one, text=5)
        self.assert_fails("tessary_rank_picks", json.dumps([one, bad]),
                          contains='comment 1: "text" must be a string')
        missing = {k: v for k, v in one.items() if k != "date"}
        self.assert_fails("tessary_rank_picks", json.dumps([missing]),
                          contains='comment 0: "date" is missing')

    def test_cindral_bib_audit(self):
        text, doc = call_json("tessary_cindral_bib_audit", PROBE_BIB)
        self.assertEqual(text, canonical(doc))
        self.assertEqual(doc["bib_sha256"],
                         "a1a8dde7252bb7b4af412a2d41b8f029a5e52eaa5cc078cda85287dd2605d305")
        self.assertEqual(doc["dois_detected"], 2)
        self.assertEqual(doc["quarantined"],
                         [{"doi": "10.1000/retracted-canary", "status": "retracted_notice_flagged"}])
        _, empty = call_json("tessary_cindral_bib_audit", "")
        self.assertEqual(empty["bib_sha256"],
                         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")
        self.assert_fails("tessary_cindral_bib_audit", None, contains="bib_text is NULL")

    def test_compute_plate_layers(self):
        text, plate = call_json("tessary_compute_plate_layers", "liqb1-ncl-th22", 500)
        self.assertEqual(text, canonical(plate))
        self.assertEqual(sorted(plate), ["equation", "layers", "plate_id", "schema",
                                         "scroll_permille", "subtitle", "talk_path",
                                         "talk_t_sec", "title"])
        self.assertEqual(plate["schema"], "vintral-plate/1")
        self.assertEqual(plate["talk_path"], "/watch?v=aircAruvnKk&t=418")
        self.assertEqual([l["translate_y"] for l in plate["layers"]], [13.5, 4.5, -4.5, -13.5])
        self.assertEqual([l["scale_permille"] for l in plate["layers"]], [1000, 1009, 1018, 1027])
        self.assertEqual(plate["layers"][3]["role"], "annotations")
        _, fallback = call_json("tessary_compute_plate_layers", "nope", 0xFFFFFFFF)
        self.assertEqual(fallback["plate_id"], "rram-40nm-landauer")
        self.assertEqual(fallback["scroll_permille"], 1000)
        text, _ = call_json("tessary_compute_plate_layers", "rram-40nm-landauer", 0)
        self.assertIn('"translate_y":-0.0', text)
        self.assert_fails("tessary_compute_plate_layers", None, 1, contains="plate_id is NULL")

    def test_core_helpers(self):
        cid = call("tessary_content_id", '["youtube:abc", "12.5", "a statement"]')
        self.assertRegex(cid, r"^[0-9a-f]{16}$")
        self.assertEqual(call("tessary_content_id", '["a","b"]'),
                         call("tessary_content_id", '["a", "b"]'))
        self.assertNotEqual(call("tessary_content_id", '["a|b"]'),
                            call("tessary_content_id", '["a","b"]'))
        self.assert_fails("tessary_content_id", '["a", 1]', contains="part 1 must be a string")
        self.assert_fails("tessary_content_id", '{"a":1}', contains="must be an array of strings")
        self.assertEqual(call("tessary_norm", "  Hello\u00a0  WORLD "), "hello world")
        self.assertEqual(call("tessary_entity_key", "Edda  Marquel"), "e:edda marquel")
        self.assertEqual(call("tessary_norm", ""), "")
        self.assertIn(call("tessary_infer_granularity", "It costs 2.87 zJ at 300 K", ""),
                      ["directional", "qualitative", "mechanistic", "quantitative"])
        self.assertEqual(call("tessary_infer_granularity", "Short claim", ""), "directional")
        self.assert_fails("tessary_infer_granularity", "x", None, contains="quote is NULL")
        self.assertEqual(call("tessary_media_kind", " PDF "), "document")
        self.assertEqual(call("tessary_media_kind", "whatever"), "av")
        self.assertEqual(lib.tessary_is_media_file(b"https://x.org/a.MP4?x=1"), 1)
        self.assertEqual(lib.tessary_is_media_file(b"https://x.org/watch"), 0)
        self.assertEqual(lib.tessary_is_media_file(None), -1)

    def test_cite(self):
        url = "https://example.org/paper.pdf"
        self.assertEqual(call("tessary_cite", '{"kind":"page","page":3}', url), url + "#page=3")
        self.assert_ok()
        self.assertEqual(call("tessary_cite", '{"kind":"page","page":3}', ""), "")
        for loc in [{"kind": "time", "t": 65.5},
                    {"kind": "time", "t": "NaN"},
                    {"kind": "time_range", "start": 1, "end": "inf"},
                    {"kind": "page_region", "x": 1, "y": 2, "w": 3, "h": 4, "page": 2},
                    {"kind": "region", "x": 1, "y": 2, "w": 3, "h": 4},
                    {"kind": "audio_span", "hz_lo": None, "hz_hi": 800, "start": 1, "end": 2},
                    {"kind": "pose", "focus": "atom 7", "azimuth": 10, "elevation": -5, "zoom": 2}]:
            with self.subTest(loc=loc):
                cited = call("tessary_cite", json.dumps(loc), "https://example.org/v.mp4")
                self.assertIsNotNone(cited, last_error())
                self.assertTrue(cited.startswith("https://example.org/v.mp4"), cited)
        self.assert_fails("tessary_cite", '{"kind":"page","page":-3}', url,
                          contains='reading locator_json: "page" must be an integer')
        self.assert_fails("tessary_cite", '{"kind":"nope"}', url, contains='unknown "kind"')
        self.assert_fails("tessary_cite", '{"kind":"time","t":"nan"}', url, contains='"t" must be')
        self.assert_fails("tessary_cite", "[1", url, contains="parsing locator_json")
        self.assert_fails("tessary_cite", '{"kind":"time","t":1}', None, contains="url is NULL")
        self.assert_fails("tessary_cite", '{"kind":"time","t":1}', b"\xc0\xaf",
                          contains="url is not valid UTF-8")

    def test_tokenize(self):
        _, terms = call_json("tessary_tokenize", "Landauer's Principle, 量子")
        self.assertIn("量子", terms)
        self.assertTrue(all(t == t.lower() for t in terms))
        self.assertEqual(call("tessary_tokenize", ""), "[]")
        self.assert_fails("tessary_tokenize", None, contains="text is NULL")

    def test_index_over_the_seed_docs(self):
        docs_text = call("tessary_bundled_seed_docs")
        index = lib.tessary_index_from_docs(arg(docs_text))
        self.assertIsNotNone(index, last_error())
        self.assert_ok()
        try:
            _, ids = call_json("tessary_index_sparse", index, "Landauer", 6)
            self.assertEqual(ids[0], "seed-landauer-bound")
            _, scores = call_json("tessary_index_scores", index, "Landauer", 6)
            self.assertEqual(len(scores), len(ids))
            docs = json.loads(docs_text)
            self.assertEqual([docs[i]["id"] for i, _ in scores], ids)
            self.assertTrue(all(s > 0 for _, s in scores))
            self.assertEqual([s for _, s in scores], sorted((s for _, s in scores), reverse=True))
            _, cjk = call_json("tessary_index_sparse", index, "量子誤り訂正", 6)
            self.assertEqual(cjk[:1], ["seed-cjk-quantum"])
            self.assertEqual(call("tessary_index_sparse", index, "Landauer", 0), "[]")
            _, everything = call_json("tessary_index_sparse", index, "the of", 0xFFFFFFFF)
            self.assertLessEqual(len(everything), 6)
            self.assertEqual(call("tessary_index_sparse", index, "zzzqqq", 6), "[]")
            self.assertEqual(call("tessary_index_scores", index, "", 6), "[]")
            self.assert_fails("tessary_index_sparse", None, "x", 6, contains="index is NULL")
            self.assert_fails("tessary_index_scores", index, None, 6, contains="query is NULL")
        finally:
            lib.tessary_index_free(index)
        lib.tessary_index_free(None)

    def test_index_input_shapes(self):
        empty = lib.tessary_index_from_docs(b"[]")
        self.assertIsNotNone(empty, last_error())
        self.assertEqual(call("tessary_index_sparse", empty, "anything", 6), "[]")
        lib.tessary_index_free(empty)
        for docs, message in [(None, "docs_json is NULL"),
                              (b"{", "parsing docs_json"),
                              (b'[{"id":"a"}]', 'idea 0: "media_id" is missing'),
                              (b'[{"id":"a","media_id":"m","statement":"s","quote":"q",'
                               b'"speaker":"p","t_start":"soon"}]', '"t_start" must be')]:
            with self.subTest(docs=docs):
                self.assertIsNone(lib.tessary_index_from_docs(docs))
                self.assertIn(message, last_error())
                self.assertTrue(last_error().startswith("tessary_index_from_docs: "))

    def test_store_in_memory(self):
        store = lib.tessary_store_memory(8)
        self.assertIsNotNone(store, last_error())
        try:
            media = {"id": "youtube:kCc8FmEb1nY", "platform": "youtube",
                     "url": "https://www.youtube.com/watch?v=kCc8FmEb1nY", "kind": "video",
                     "title": "Thermodynamics lecture"}
            self.assertEqual(call("tessary_store_add_media", store, json.dumps(media)),
                             "youtube:kCc8FmEb1nY")
            self.assert_ok()
            idea = {"statement": "Erasing a bit costs at least k_B T ln 2.",
                    "quote": "erasing one bit costs 2.87 zJ", "t_start": 642.0,
                    "entities": ["Landauer"], "speaker": "Edda Marquel"}
            key = call("tessary_store_add_idea", store, "youtube:kCc8FmEb1nY", json.dumps(idea))
            self.assertRegex(key, r"^[0-9a-f]{16}$")
            self.assertEqual(call("tessary_store_add_idea", store, "youtube:kCc8FmEb1nY",
                                  json.dumps(idea)), key)  # idempotent
            bare = call("tessary_store_add_idea", store, "youtube:kCc8FmEb1nY", "{}")
            self.assertIsNotNone(bare, last_error())  # every field has a default
            text, stats = call_json("tessary_store_stats", store)
            self.assertEqual(text, canonical(stats))
            self.assertEqual(sorted(stats), ["entities", "ideas", "media", "mentions", "notices",
                                             "spoken", "works", "written"])
            self.assertEqual((stats["media"], stats["ideas"], stats["entities"]), (1, 2, 1))
            text, ideas = call_json("tessary_store_all_ideas", store)
            self.assertEqual(text, canonical(ideas))
            self.assertEqual(len(ideas), 2)
            by_key = {i["id"]: i for i in ideas}
            self.assertEqual(by_key[key]["speaker"], "Edda Marquel")
            self.assertIsNone(by_key[bare]["speaker"])
            self.assertIsNone(by_key[key]["native_language"])
            self.assertEqual(by_key[key]["t_start"], 642.0)
            cited = call("tessary_store_citation", store, "youtube:kCc8FmEb1nY", ctypes.c_double(642.0))
            self.assertTrue(cited.startswith("https://www.youtube.com/watch?v=kCc8FmEb1nY"), cited)
            self.assertIn("642", cited)
            self.assertEqual(call("tessary_store_citation", store, "youtube:unknown",
                                  ctypes.c_double(1.0)), "")
            self.assertIsNotNone(call("tessary_store_citation", store, "youtube:kCc8FmEb1nY",
                                      ctypes.c_double(float("nan"))), last_error())

            self.assert_fails("tessary_store_add_media", store, '{"platform":"x"}',
                              contains='"id"')
            self.assert_fails("tessary_store_add_media", store,
                              json.dumps(dict(media, type="media")), contains='"type"')
            self.assert_fails("tessary_store_add_media", store, "[]", contains="JSON object")
            self.assert_fails("tessary_store_add_media", store, json.dumps(dict(media, colour=1)),
                              contains="colour")
            self.assert_fails("tessary_store_add_idea", store, "youtube:kCc8FmEb1nY",
                              '{"media_id":"youtube:other"}', contains='"media_id"')
            self.assert_fails("tessary_store_add_idea", store, "youtube:kCc8FmEb1nY",
                              '{"t_start":"soon"}', contains="t_start")
            self.assert_fails("tessary_store_add_idea", store, None, "{}", contains="media_id is NULL")
        finally:
            lib.tessary_store_close(store)
        lib.tessary_store_close(None)
        self.assert_fails("tessary_store_stats", None, contains="store is NULL")
        self.assert_fails("tessary_store_all_ideas", None, contains="store is NULL")
        self.assert_fails("tessary_store_citation", None, "m", ctypes.c_double(1.0),
                          contains="store is NULL")

    def test_durable_store_and_its_lock(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "store")
            store = lib.tessary_store_open(arg(path), 8)
            self.assertIsNotNone(store, last_error())
            media = {"id": "doc:1", "platform": "doc", "url": "https://example.org/a.pdf",
                     "kind": "document"}
            call("tessary_store_add_media", store, json.dumps(media))
            call("tessary_store_add_idea", store, "doc:1", '{"statement":"A written claim."}')
            _, before = call_json("tessary_store_stats", store)
            self.assertEqual(before["written"], 1)

            second = lib.tessary_store_open(arg(path), 8)
            self.assertIsNone(second)
            self.assertIn("store is held by another process", last_error())
            self.assertTrue(last_error().startswith("tessary_store_open: "), last_error())

            lib.tessary_store_close(store)  # forces the log and releases the lock
            # How far the forced log reaches is on record, so that a later opening notices a
            # log that lost its last records.
            with open(os.path.join(path, "ostrune.sums"), encoding="utf-8") as sums:
                self.assertRegex(sums.read(), r"(?m)^ostrune\.wal [0-9]+ [0-9a-f]{8} [0-9]+$")
            again = lib.tessary_store_open(arg(path), 8)
            self.assertIsNotNone(again, last_error())
            _, after = call_json("tessary_store_stats", again)
            self.assertEqual(after, before)
            lib.tessary_store_close(again)

            blocker = os.path.join(tmp, "file")
            open(blocker, "w").close()
            self.assertIsNone(lib.tessary_store_open(arg(os.path.join(blocker, "sub")), 8))
            self.assertNotEqual(last_error(), "")
        self.assertIsNone(lib.tessary_store_open(None, 8))
        self.assertIn("dir is NULL", last_error())
        self.assertIsNone(lib.tessary_store_open(b"", 8))
        self.assertIn("dir is empty", last_error())

    def test_store_search(self):
        """Search through the store: hits carry their rows and citations, follow writes made
        through the handle, and come from the kept file once the store is reopened."""
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "store")
            store = lib.tessary_store_open(arg(path), 8)
            self.assertIsNotNone(store, last_error())
            try:
                call("tessary_store_add_media", store, json.dumps(
                    {"id": "doc:1", "platform": "doc", "url": "https://example.org/a.pdf",
                     "kind": "document"}))
                call("tessary_store_add_idea", store, "doc:1", json.dumps(
                    {"statement": "Entropy bounds erasure.", "t_start": 3.0, "speaker": "Ann"}))
                _, hits = call_json("tessary_store_search", store, "  entropy ", 6)
                self.assertEqual(len(hits), 1)
                hit = hits[0]
                self.assertEqual(hit["statement"], "Entropy bounds erasure.")
                self.assertEqual(hit["speaker"], "Ann")
                self.assertEqual(hit["citation"],
                                 call("tessary_store_citation", store, "doc:1", ctypes.c_double(3.0)))
                self.assertGreater(hit["score"], 0)
                self.assertEqual(call_json("tessary_store_search", store, "   ", 6)[1], [])
                call("tessary_store_add_idea", store, "doc:1", json.dumps(
                    {"statement": "Erasure of entropy costs heat.", "t_start": 9.0}))
                self.assertEqual(len(call_json("tessary_store_search", store, "entropy", 6)[1]), 2)
            finally:
                lib.tessary_store_close(store)
            self.assertTrue(os.path.exists(os.path.join(path, "tessary.search")))
            again = lib.tessary_store_open(arg(path), 8)
            try:
                _, hits = call_json("tessary_store_search", again, "entropy", 1)
                self.assertEqual(len(hits), 1)
            finally:
                lib.tessary_store_close(again)
        self.assert_fails("tessary_store_search", None, "q", 6, contains="store is NULL")

    def test_last_error_is_per_thread_and_cleared_by_success(self):
        self.assertIsNone(call("tessary_norm", None))
        self.assertIn("text is NULL", last_error())
        seen = {}

        def other():
            seen["before"] = last_error()
            call("tessary_norm", b"\xff")
            seen["after"] = last_error()

        worker = threading.Thread(target=other)
        worker.start()
        worker.join()
        self.assertEqual(seen["before"], "")
        self.assertIn("not valid UTF-8", seen["after"])
        self.assertIn("text is NULL", last_error())  # untouched by the other thread
        call("tessary_norm", "ok")
        self.assert_ok()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    LIB_PATH = sys.argv.pop(1)
    load()
    unittest.main(verbosity=2)
