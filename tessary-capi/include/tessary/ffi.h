/* The C interface of Tessary's research operations, core helpers, search index and knowledge
 * store, for
 * front-ends written in other languages (libtessary_ffi).
 *
 * Conventions:
 * - Every const char* argument is a NUL-terminated UTF-8 string.
 * - Every returned char* is a fresh string owned by the caller; release it with tessary_free.
 * - JSON results are compact, with object keys in byte-wise ascending order; NaN and
 *   infinite floats are written as null.
 * - A NULL result (or -1 from an int function) means the call could not be carried out: a
 *   NULL argument, invalid UTF-8, or JSON that does not parse or has the wrong shape.
 *   tessary_last_error() then describes why (the error chain, outermost first, joined by
 *   ": "); after a successful call it returns "". No function aborts on bad input.
 * - Thread safety: every function may be called from any thread; the last error is kept per
 *   thread. A tessary_index may be queried from several threads at once.
 */
#ifndef TESSARY_FFI_H
#define TESSARY_FFI_H

#include <stdint.h>

#if defined(_WIN32)
#define TESSARY_API __declspec(dllexport)
#else
#define TESSARY_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* "0.72.0"; a static string, never freed. */
TESSARY_API const char* tessary_version(void);
/* The calling thread's last error; valid until that thread's next call. Never NULL. */
TESSARY_API const char* tessary_last_error(void);
/* Releases a string returned by this library; NULL is a no-op. */
TESSARY_API void tessary_free(char* s);

/* Identifier extraction. */
TESSARY_API char* tessary_html_unescape(const char* text);
TESSARY_API char* tessary_extract_dois(const char* text);        /* JSON array of strings */
TESSARY_API char* tessary_extract_youtube_ids(const char* text); /* JSON array of strings */
/* 1 when the DOI is on the built-in retraction list, 0 when not, -1 on a bad argument. */
TESSARY_API int tessary_known_retracted_doi(const char* doi);

/* Research documents. comments_json: an array of
 * {item_id, author, date, story_title, text, doi?, topic?} (doi and topic may be null). */
TESSARY_API char* tessary_rank_picks(const char* comments_json);
TESSARY_API char* tessary_cindral_bib_audit(const char* bib_text);
/* The plate as a JSON object: schema, plate_id, title, subtitle, talk_path, equation,
 * talk_t_sec, scroll_permille and layers [{id, role, title, translate_y, depth_z, stack_z,
 * t_sec, scale_permille, opacity_permille, reduced_motion_step}]. */
TESSARY_API char* tessary_compute_plate_layers(const char* plate_id, uint32_t scroll_permille);

/* The built-in seed corpus: an array of {id, media_id, statement, quote, speaker, t_start},
 * and an array of comment objects with doi and topic null when absent. */
TESSARY_API char* tessary_bundled_seed_docs(void);
TESSARY_API char* tessary_bundled_seed_comments(void);

/* Core helpers. */
/* parts_json: a JSON array of strings; returns the 16 hex digits of their content key. */
TESSARY_API char* tessary_content_id(const char* parts_json);
TESSARY_API char* tessary_norm(const char* text);
TESSARY_API char* tessary_entity_key(const char* name);
/* The stored name: "directional", "qualitative", "mechanistic" or "quantitative". */
TESSARY_API char* tessary_infer_granularity(const char* statement, const char* quote);
/* The kind name of a kind name or alias; anything unknown gives "av". */
TESSARY_API char* tessary_media_kind(const char* text);
/* 1 when the address points straight at an audio or video file, 0 when not, -1 on a bad
 * argument. */
TESSARY_API int tessary_is_media_file(const char* url);
/* The citation of a locator within the item at url. locator_json is one of
 *   {"kind":"time","t":F} | {"kind":"time_range","start":F,"end":F} | {"kind":"page","page":U}
 *   | {"kind":"page_region","x":F,"y":F,"w":F,"h":F,"page":U}
 *   | {"kind":"region","x":F,"y":F,"w":F,"h":F}
 *   | {"kind":"audio_span","hz_lo":F|null,"hz_hi":F|null,"start":F,"end":F}
 *   | {"kind":"pose","focus":S|null,"azimuth":F,"elevation":F,"zoom":F}
 * where F is a number or one of "NaN", "inf", "-inf" and U an integer 0 to 4294967295. */
TESSARY_API char* tessary_cite(const char* locator_json, const char* url);

/* Search. */
/* The search terms of a text, in order: a JSON array of strings. */
TESSARY_API char* tessary_tokenize(const char* text);

/* A BM25 index over ideas (statement and quote), built once and never changed. */
typedef struct tessary_index tessary_index;
/* docs_json: an array of {id, media_id, statement, quote, speaker, t_start}. NULL (with the
 * last error) when the argument is bad; release the index with tessary_index_free. */
TESSARY_API tessary_index* tessary_index_from_docs(const char* docs_json);
/* The ids of the best ideas for a query, best first, at most k: a JSON array of strings. */
TESSARY_API char* tessary_index_sparse(const tessary_index* index, const char* query, uint32_t k);
/* The same ranking with positions in docs_json and scores: [[doc_index, score], ...]. */
TESSARY_API char* tessary_index_scores(const tessary_index* index, const char* query, uint32_t k);
/* NULL is a no-op. */
TESSARY_API void tessary_index_free(tessary_index* index);

/* The knowledge store. A store handle may be used from one thread at a time; writes to a
 * durable store are in its write-ahead log before they return. A write that cannot be made
 * durable returns NULL with "durable write failed" and the cause as the last error, and
 * every later write on that handle fails the same way (reads go on working). */
typedef struct tessary_store tessary_store;
/* An empty store in memory. `dim` is the number of dimensions of the store's vector index
 * (the desktop application uses 384); no operation of this interface adds vectors. */
TESSARY_API tessary_store* tessary_store_memory(uint32_t dim);
/* The durable store in directory `dir` (created when missing), holding its LOCK file until
 * closed. `dim` is the number of dimensions of the store's vector index, as for
 * tessary_store_memory; any value opens a store whose index holds no vectors (every store
 * this interface and the tessary tool write, compacted or not). A store holding vectors of
 * another dimension is refused, the last error naming the dimension it holds. NULL with the
 * last error on failure, e.g. when another process holds it. */
TESSARY_API tessary_store* tessary_store_open(const char* dir, uint32_t dim);
/* media_json: the fields of a media record as in an ingest file's media line (id, platform,
 * url, kind, title, ...; no "type"). Returns the media key. */
TESSARY_API char* tessary_store_add_media(tessary_store* s, const char* media_json);
/* idea_json: the fields of an idea write as in an ingest file's idea line (statement, quote,
 * t_start, entities, ...; no "type" or "media_id"), absent fields taking their defaults.
 * Returns the idea key; writing the same idea again changes nothing. */
TESSARY_API char* tessary_store_add_idea(tessary_store* s, const char* media_id,
                                         const char* idea_json);
/* {"entities","ideas","media","mentions","notices","spoken","works","written"}, counted
 * afresh: "works" of the bibliography, "notices" those with a retraction notice. */
TESSARY_API char* tessary_store_stats(const tessary_store* s);
/* Every idea: [{id, media_id, statement, quote, source, speaker, native_language, t_start}],
 * speaker and native_language null when absent. */
TESSARY_API char* tessary_store_all_ideas(const tessary_store* s);
/* The citation address of moment t (seconds) of a media item; "" for an unknown item. */
TESSARY_API char* tessary_store_citation(const tessary_store* s, const char* media_id, double t);
/* The best k ideas for `query` (trimmed), best first, as the workstation ranks them: a JSON
 * array of {"citation", "id", "media_id", "native_language", "quote", "score", "source",
 * "speaker", "statement", "t_start"}. A durable store searches through its kept index. */
TESSARY_API char* tessary_store_search(tessary_store* s, const char* query, uint32_t k);
/* Forces a durable store's log to the storage device, then releases the store and its
 * directory lock. A failure to force is written as a warning to standard error. NULL is a
 * no-op. */
TESSARY_API void tessary_store_close(tessary_store* s);

#ifdef __cplusplus
}
#endif

#endif /* TESSARY_FFI_H */
