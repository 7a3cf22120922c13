// The C interface: each function checks its arguments, calls the C++ operation and hands back
// a malloc'ed copy of the text result (plumbing in c_api_internal.h).

#include "tessary/ffi.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tessary-base/error.h"
#include "tessary-capi/c_api_internal.h"
#include "tessary-core/content_key.h"
#include "tessary-core/granularity.h"
#include "tessary-core/locator.h"
#include "tessary-core/media.h"
#include "tessary-ffi/citation_audit.h"
#include "tessary-ffi/identifiers.h"
#include "tessary-ffi/json_codec.h"
#include "tessary-ffi/pick_ranking.h"
#include "tessary-ffi/plates.h"
#include "tessary-ffi/seed_corpus.h"
#include "tessary-ffi/version.h"
#include "tessary-query/idea_index.h"
#include "tessary-query/tokenizer.h"

namespace tessary::ffi::capi {

// Each thread has its own string, so an error on one thread does not overwrite the text another is
// reading. The string ends with its thread, and pointers into it end with it.
std::string& last_error() {
  thread_local std::string text;
  return text;
}

}  // namespace tessary::ffi::capi

namespace {

using nlohmann::json;
using tessary::base::fail;
using tessary::base::Result;
using tessary::ffi::capi::dumped;
using tessary::ffi::capi::guarded;
using tessary::ffi::capi::guarded_flag;
using tessary::ffi::capi::json_arg;
using tessary::ffi::capi::run;
using tessary::ffi::capi::text_arg;
namespace ffi = tessary::ffi;
namespace core = tessary::core;

}  // namespace

// The handle that C callers hold. The index is stored by value, so deleting the handle destroys
// the index as well.
struct tessary_index {
  tessary::query::TessaryIndex index;
};

namespace {

// Unwraps a handle into a pointer to the index inside it, with NULL reported as an ordinary
// failure. The pointer is borrowed: the handle must stay alive for as long as it is used.
Result<const tessary::query::TessaryIndex*> index_arg(const tessary_index* p) {
  if (p == nullptr) return fail("index is NULL");
  return &p->index;
}

}  // namespace

extern "C" {

// The text is static and belongs to the library, so it must not be given to tessary_free.
const char* tessary_version(void) {
  // The view is of a string literal, so its text ends in a NUL.
  return ffi::kFfiVersion.data();
}

// This points into the calling thread's own string and is not a copy: the caller must not free it,
// and must copy it if the text is needed after that string changes.
const char* tessary_last_error(void) {
  return tessary::ffi::capi::last_error().c_str();
}

// Matches the malloc behind the returned texts. NULL is accepted, as free does nothing with it.
// Index handles come from new and need tessary_index_free instead.
void tessary_free(char* s) {
  std::free(s);
}

// The pattern of the text functions below: the lambda does the work and returns a Result, TRY
// leaves it early when the argument check fails, and guarded turns the outcome into the C return
// value.
char* tessary_html_unescape(const char* text) {
  return guarded("tessary_html_unescape", [&]() -> Result<std::string> {
    return ffi::html_unescape(TRY(text_arg(text, "text")));
  });
}

char* tessary_extract_dois(const char* text) {
  return guarded("tessary_extract_dois", [&]() -> Result<std::string> {
    return dumped(ffi::extract_dois(TRY(text_arg(text, "text"))));
  });
}

char* tessary_extract_youtube_ids(const char* text) {
  return guarded("tessary_extract_youtube_ids", [&]() -> Result<std::string> {
    return dumped(ffi::extract_youtube_ids(TRY(text_arg(text, "text"))));
  });
}

// A yes or no answer goes through guarded_flag and comes back as an int, so there is nothing to
// free.
int tessary_known_retracted_doi(const char* doi) {
  return guarded_flag("tessary_known_retracted_doi", [&]() -> Result<bool> {
    return ffi::known_retracted_doi(TRY(text_arg(doi, "doi")));
  });
}

char* tessary_rank_picks(const char* comments_json) {
  return guarded("tessary_rank_picks", [&]() -> Result<std::string> {
    const json parsed = TRY(json_arg(comments_json, "comments_json"));
    auto comments = ffi::comments_from_json(parsed);
    // The result is tested by hand, without TRY, so that the error can say which argument was
    // being read.
    if (!comments) return fail(std::move(comments.error()).context("reading comments_json"));
    return dumped(ffi::rank_picks(std::move(*comments)));
  });
}

char* tessary_cindral_bib_audit(const char* bib_text) {
  return guarded("tessary_cindral_bib_audit", [&]() -> Result<std::string> {
    return dumped(ffi::cindral_bib_audit(TRY(text_arg(bib_text, "bib_text"))));
  });
}

char* tessary_compute_plate_layers(const char* plate_id, uint32_t scroll_permille) {
  return guarded("tessary_compute_plate_layers", [&]() -> Result<std::string> {
    const std::string_view id = TRY(text_arg(plate_id, "plate_id"));
    // scroll_permille is passed on as given; no range is checked at this level.
    return dumped(ffi::plate_spec_to_json(ffi::compute_plate_layers(id, scroll_permille)));
  });
}

char* tessary_bundled_seed_docs(void) {
  return guarded("tessary_bundled_seed_docs", [&]() -> Result<std::string> {
    return dumped(ffi::idea_docs_to_json(ffi::bundled_seed_docs()));
  });
}

char* tessary_bundled_seed_comments(void) {
  return guarded("tessary_bundled_seed_comments", [&]() -> Result<std::string> {
    return dumped(ffi::comments_to_json(ffi::bundled_seed_comments()));
  });
}

// The parts stay separate on the way to core::id, so ["ab","c"] arrives as two strings and not as
// "abc". An empty array passes the checks and calls core::id with no parts.
char* tessary_content_id(const char* parts_json) {
  return guarded("tessary_content_id", [&]() -> Result<std::string> {
    const json parsed = TRY(json_arg(parts_json, "parts_json"));
    if (!parsed.is_array()) return fail("parts_json must be an array of strings");
    std::vector<std::string> parts;
    parts.reserve(parsed.size());
    for (size_t i = 0; i < parsed.size(); ++i) {
      if (!parsed[i].is_string()) {
        // Parts are numbered from zero: ["a", 5] fails with "part 1 must be a string, not number".
        // The first wrong part ends the call, before any id is computed.
        return fail("parts_json: part " + std::to_string(i) + " must be a string, not " +
                    parsed[i].type_name());
      }
      parts.push_back(parsed[i].get<std::string>());
    }
    return core::id(std::span<const std::string>(parts));
  });
}

char* tessary_norm(const char* text) {
  return guarded("tessary_norm",
                 [&]() -> Result<std::string> { return core::norm(TRY(text_arg(text, "text"))); });
}

char* tessary_entity_key(const char* name) {
  return guarded("tessary_entity_key", [&]() -> Result<std::string> {
    return core::entity_key(TRY(text_arg(name, "name")));
  });
}

char* tessary_infer_granularity(const char* statement, const char* quote) {
  return guarded("tessary_infer_granularity", [&]() -> Result<std::string> {
    // The arguments are checked in order, so when both are refused the error is about the
    // statement.
    const std::string_view s = TRY(text_arg(statement, "statement"));
    const std::string_view q = TRY(text_arg(quote, "quote"));
    return std::string(core::granularity_name(core::infer_granularity(s, q)));
  });
}

char* tessary_media_kind(const char* text) {
  return guarded("tessary_media_kind", [&]() -> Result<std::string> {
    const std::string_view t = TRY(text_arg(text, "text"));
    return std::string(core::media_kind_name(core::media_kind_from_str_or_av(t)));
  });
}

int tessary_is_media_file(const char* url) {
  return guarded_flag("tessary_is_media_file", [&]() -> Result<bool> {
    return core::is_media_file(TRY(text_arg(url, "url")));
  });
}

char* tessary_cite(const char* locator_json, const char* url) {
  return guarded("tessary_cite", [&]() -> Result<std::string> {
    const json parsed = TRY(json_arg(locator_json, "locator_json"));
    const std::string_view address = TRY(text_arg(url, "url"));
    // Decoding the locator comes last, which settles the error reported when several things are
    // wrong: unparsable JSON first, then a refused url, then JSON that does not describe a
    // locator.
    auto locator = ffi::locator_from_json(parsed);
    if (!locator) return fail(std::move(locator.error()).context("reading locator_json"));
    return locator->cite(address);
  });
}

char* tessary_tokenize(const char* text) {
  return guarded("tessary_tokenize", [&]() -> Result<std::string> {
    return dumped(tessary::query::tokenize_multilingual(TRY(text_arg(text, "text"))));
  });
}

// The result is a handle and not text, so this calls run directly, which gives an empty optional
// on failure; that becomes a null pointer. On success the caller owns the handle and must release
// it with tessary_index_free.
tessary_index* tessary_index_from_docs(const char* docs_json) {
  std::optional<tessary_index*> index =
      run<tessary_index*>("tessary_index_from_docs", [&]() -> Result<tessary_index*> {
        const json parsed = TRY(json_arg(docs_json, "docs_json"));
        auto docs = ffi::idea_docs_from_json(parsed);
        if (!docs) return fail(std::move(docs.error()).context("reading docs_json"));
        // The documents are moved into the index, so docs must not be used after this.
        return new tessary_index{tessary::query::TessaryIndex::from_docs(std::move(*docs))};
      });
  return index ? *index : nullptr;
}

// The handle is checked before the query, so a NULL index is reported first. The index is only
// read through a const pointer.
char* tessary_index_sparse(const tessary_index* index, const char* query, uint32_t k) {
  return guarded("tessary_index_sparse", [&]() -> Result<std::string> {
    const tessary::query::TessaryIndex* idx = TRY(index_arg(index));
    return dumped(idx->sparse(TRY(text_arg(query, "query")), k));
  });
}

// Tokenizes the query itself and asks the BM25 part of the index directly, where
// tessary_index_sparse leaves both to the index. Each hit becomes a two-element array, so two hits
// give [[doc, score], [doc, score]] in the order the search returns them.
char* tessary_index_scores(const tessary_index* index, const char* query, uint32_t k) {
  return guarded("tessary_index_scores", [&]() -> Result<std::string> {
    const tessary::query::TessaryIndex* idx = TRY(index_arg(index));
    tessary::query::TermList terms;
    tessary::query::tokenize_into(TRY(text_arg(query, "query")), terms);
    json out = json::array();
    // A query without terms, such as an empty one, skips the search and gives an empty array,
    // which is a result and not an error.
    if (!terms.empty()) {
      for (const tessary::query::ScoredDoc& hit : idx->bm25().top_k_positive(terms, k)) {
        out.push_back(json::array({hit.doc, hit.score}));
      }
    }
    return dumped(out);
  });
}

// NULL is allowed, since delete ignores it. Any other handle may be freed once, and no call may
// still be using it or use it later.
void tessary_index_free(tessary_index* index) {
  delete index;
}

}  // extern "C"
