#pragma once
// The search index over ideas: each idea's statement and quote, joined by one space, cut by
// the multilingual tokenizer and scored with Okapi BM25 (k1 1.5, b 0.75, epsilon 0.25).
// Built once from a list of ideas (of which it keeps only the ids), never updated; stores
// search through tessary-store's IdeaSearch, which keeps its index beside the store.
// Thread-safe for concurrent queries after construction.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tessary-core/idea_doc.h"
#include "tessary-query/bm25.h"

namespace tessary::query {

class TessaryIndex {
 public:
  static constexpr double kK1 = 1.5;
  static constexpr double kB = 0.75;
  static constexpr double kEpsilon = 0.25;

  static TessaryIndex from_docs(const std::vector<core::IdeaDoc>& docs);

  // Ids of the best-matching ideas for `query`, best first, at most k. Empty when nothing
  // matches. Ideas that share an id are still separate documents.
  std::vector<std::string> sparse(std::string_view query, size_t k) const;

  const std::vector<std::string>& ids() const { return ids_; }
  const Bm25Okapi& bm25() const { return bm25_; }

 private:
  std::vector<std::string> ids_;
  Bm25Okapi bm25_;
};

}  // namespace tessary::query
