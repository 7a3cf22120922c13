#pragma once
// The ranking step of a search: documents scored by BM25 over the query's own word forms
// first, then over the other forms of its words, then by the words that name their speaker
// or source, and kept only when the query's phrases, exclusions and filters accept them.
// A document is compared by those three sums in that order (exact matches rank first), then
// by document index. The exact sums are those of the plain scorer, to the bit.
// This is the seam where other evidence (vector similarity) joins the ranking.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "tessary-query/bm25.h"

namespace tessary::search {

struct RankedDoc {
  uint32_t doc = 0;
  double exact = 0.0, variant = 0.0, field = 0.0;
  bool operator==(const RankedDoc&) const = default;
};

struct RankRequest {
  std::vector<uint32_t> exact;    // term ids in query order, repeats counting each time
  std::vector<uint32_t> variant;  // term ids of other forms of the query's words
  // Documents and the number of query words naming their speaker or source.
  std::vector<std::pair<uint32_t, double>> field;
  // Documents the query's syntax accepts; all when empty.
  std::function<bool(uint32_t)> accept;
  // With nothing to score: every accepted document, in document order.
  bool list_accepted = false;
};

// The best k, best first. Reads only the postings of the request's terms (checked by the
// caller) and, for list_accepted, every document's acceptance.
std::vector<RankedDoc> rank_documents(const query::Bm25Columns& columns, const RankRequest& request,
                                      size_t k);

}  // namespace tessary::search
