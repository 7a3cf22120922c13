// The store part of the C interface: a tessary_store handle owns one TessaryStore. Media and
// idea objects are read with the store's own JSON Lines reader, so the C interface accepts
// exactly the fields (and gives the same messages) as a line of an ingest file.

#include "tessary/ffi.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tessary-base/warning.h"
#include "tessary-capi/c_api_internal.h"
#include "tessary-import/jsonl_ingest.h"
#include "tessary-search/idea_search.h"
#include "tessary-search/work_search.h"
#include "tessary-store/tessary_store.h"

struct tessary_store {
  std::unique_ptr<tessary::store::TessaryStore> store;
  // The search, made on first use and again after writes through this handle.
  std::optional<tessary::search::IdeaSearch> search;
  // Counts write attempts through this handle, including ones that change nothing; a difference
  // from searched_at marks the search as out of date.
  uint64_t writes = 0;
  uint64_t searched_at = 0;
};

namespace {

using nlohmann::json;
using tessary::base::fail;
using tessary::base::Result;
using tessary::ffi::capi::dumped;
using tessary::ffi::capi::guarded;
using tessary::ffi::capi::json_arg;
using tessary::ffi::capi::run;
using tessary::ffi::capi::text_arg;
namespace store = tessary::store;
namespace import = tessary::import;
namespace search = tessary::search;

// Rejects a NULL handle and one holding no store with the same message. The pointer is borrowed;
// the handle keeps ownership.
Result<store::TessaryStore*> store_arg(tessary_store* p) {
  if (p == nullptr || !p->store) return fail("store is NULL");
  return p->store.get();
}

Result<const store::TessaryStore*> store_arg(const tessary_store* p) {
  if (p == nullptr || !p->store) return fail("store is NULL");
  return p->store.get();
}

// How deeply `value` nests arrays and objects (a scalar is 0), counted without recursion.
size_t nesting_depth(const json& value) {
  size_t deepest = 0;
  // An explicit stack on the heap, so a very deep value costs memory here and not call stack. Each
  // entry pairs a value with the number of containers around it.
  std::vector<std::pair<const json*, size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    // Copied, not referenced, because pop_back() destroys the entry.
    auto [v, depth] = pending.back();
    pending.pop_back();
    if (!v->is_structured()) continue;
    // Only containers count: in {"extra":[[1]]} the object gives 1, the outer list 2, the inner
    // list 3, and the number is skipped, so the result is 3.
    deepest = std::max(deepest, depth + 1);
    for (const json& child : *v) pending.emplace_back(&child, depth + 1);
  }
  return deepest;
}

// No field of a line nests deeper than a list inside the object. A far deeper argument is
// refused before its "extra" is copied into the record, which recurses once per level and
// would run out of stack.
constexpr size_t kMaxLineDepth = 64;

// Reads an object argument as one ingest line of the given type.
Result<import::JsonlItem> as_line(json object, std::string_view name, std::string_view type) {
  if (!object.is_object()) return fail(std::string(name) + " must be a JSON object");
  if (nesting_depth(object) > kMaxLineDepth) {
    return fail(std::string(name) + " nests arrays and objects too deeply");
  }
  if (object.contains("type")) return fail(std::string(name) + " must not have a \"type\"");
  object["type"] = type;
  auto item = import::parse_jsonl_value(object);
  if (!item) return fail(std::move(item.error()).context("reading " + std::string(name)));
  return item;
}

// Keeps the key with a null value instead of leaving it out, so a reader finds the same keys in
// each row.
json optional_json(const std::optional<std::string>& s) {
  return s ? json(*s) : json(nullptr);
}

}  // namespace

extern "C" {

// The handle starts with both counters at 0 and no search; the empty search, not the counters,
// makes the first query build one.
tessary_store* tessary_store_memory(uint32_t dim) {
  std::optional<tessary_store*> s =
      run<tessary_store*>("tessary_store_memory", [&]() -> Result<tessary_store*> {
        return new tessary_store{store::TessaryStore::memory(dim), std::nullopt, 0, 0};
      });
  return s ? *s : nullptr;
}

tessary_store* tessary_store_open(const char* dir, uint32_t dim) {
  std::optional<tessary_store*> s =
      run<tessary_store*>("tessary_store_open", [&]() -> Result<tessary_store*> {
        const std::string_view path = TRY(text_arg(dir, "dir"));
        if (path.empty()) return fail("dir is empty");
        auto opened = store::TessaryStore::open(std::string(path), dim);
        if (!opened) return fail(std::move(opened.error()));
        // A unique_ptr owns the opened store throughout, so if the handle cannot be allocated the
        // store is still destroyed.
        return new tessary_store{std::move(*opened), std::nullopt, 0, 0};
      });
  return s ? *s : nullptr;
}

char* tessary_store_add_media(tessary_store* s, const char* media_json) {
  return guarded("tessary_store_add_media", [&]() -> Result<std::string> {
    store::TessaryStore* st = TRY(store_arg(s));
    const import::JsonlItem item =
        TRY(as_line(TRY(json_arg(media_json, "media_json")), "media_json", "media"));
    ++s->writes;
    return st->add_media(std::get<tessary::core::MediaRecord>(item));
  });
}

char* tessary_store_add_idea(tessary_store* s, const char* media_id, const char* idea_json) {
  return guarded("tessary_store_add_idea", [&]() -> Result<std::string> {
    store::TessaryStore* st = TRY(store_arg(s));
    const std::string_view media = TRY(text_arg(media_id, "media_id"));
    json object = TRY(json_arg(idea_json, "idea_json"));
    if (object.is_object()) {
      if (object.contains("media_id")) {
        return fail("idea_json must not have a \"media_id\" (it is the media_id argument)");
      }
      object["media_id"] = media;
    }
    const import::JsonlItem item = TRY(as_line(std::move(object), "idea_json", "idea"));
    ++s->writes;
    return st->add_idea(media, std::get<import::IdeaLine>(item).write);
  });
}

char* tessary_store_stats(const tessary_store* s) {
  return guarded("tessary_store_stats", [&]() -> Result<std::string> {
    const store::Stats stats = TRY(store_arg(s))->stats();
    return dumped({{"entities", stats.entities},
                   {"ideas", stats.ideas},
                   {"media", stats.media},
                   {"mentions", stats.mentions},
                   {"notices", stats.notices},
                   {"spoken", stats.spoken},
                   {"works", stats.works},
                   {"written", stats.written}});
  });
}

char* tessary_store_all_ideas(const tessary_store* s) {
  return guarded("tessary_store_all_ideas", [&]() -> Result<std::string> {
    json out = json::array();
    for (const store::IdeaRow& row : TRY(store_arg(s))->all_ideas()) {
      out.push_back({{"id", row.id},
                     {"media_id", row.media_id},
                     {"statement", row.statement},
                     {"quote", row.quote},
                     {"source", row.source},
                     {"speaker", optional_json(row.speaker)},
                     {"native_language", optional_json(row.native_language)},
                     {"t_start", row.t_start}});
    }
    return dumped(out);
  });
}

char* tessary_store_citation(const tessary_store* s, const char* media_id, double t) {
  return guarded("tessary_store_citation", [&]() -> Result<std::string> {
    const store::TessaryStore* st = TRY(store_arg(s));
    return st->citation(TRY(text_arg(media_id, "media_id")), t);
  });
}

char* tessary_store_search(tessary_store* s, const char* query, uint32_t k) {
  return guarded("tessary_store_search", [&]() -> Result<std::string> {
    const store::TessaryStore* st = TRY(store_arg(s));
    const std::string_view text = TRY(text_arg(query, "query"));
    if (!s->search || s->searched_at != s->writes) {
      s->search.reset();
      s->search = search::IdeaSearch::for_store(*st);
      s->searched_at = s->writes;
    }
    // work: names a work by its cite key, id or DOI; the ideas are matched by the work id
    // their media item presents. Hits stay ideas alone.
    tessary::base::Result<search::ParsedQuery> parsed = search::parse_query(text);
    if (parsed && !parsed->works.empty()) {
      parsed = search::WorkSearch::for_store(*st).with_work_ids(std::move(*parsed));
    }
    json out = json::array();
    if (!parsed) return dumped(out);
    for (const search::SearchHit& hit : s->search->search_store(*st, *parsed, k)) {
      const store::IdeaRow& row = hit.row;
      out.push_back({{"citation", hit.citation},
                     {"id", row.id},
                     {"media_id", row.media_id},
                     {"native_language", optional_json(row.native_language)},
                     {"quote", row.quote},
                     {"score", hit.score},
                     {"source", row.source},
                     {"speaker", optional_json(row.speaker)},
                     {"statement", row.statement},
                     {"t_start", row.t_start}});
    }
    return dumped(out);
  });
}

void tessary_store_close(tessary_store* s) {
  if (s == nullptr) return;
  // Writes through this handle are flushed as they are made but forced only now and then; the
  // log is forced, and how far it reaches recorded, before the lock goes, so that a later
  // opening can tell a log that lost its last records from one that did not.
  if (tessary::base::Status forced = s->store->db().sync(); !forced) {
    tessary::base::warn("tessary_store_close: " + forced.error().message());
  }
  delete s;
}

}  // extern "C"
