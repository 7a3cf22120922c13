#pragma once
// Ranking by words and meaning together: reciprocal-rank fusion of the BM25 ranking and the
// nearest-in-meaning ranking. An idea scores the sum of 1 / (kFusionOffset + rank) over the
// rankings it appears in (rank 1 the best), so an idea both rankings place high comes first,
// an exact word match that is also near in meaning beats either alone, and a paraphrase
// sharing no word still enters from the meaning side. Pure functions.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tessary-query/bm25.h"

namespace tessary::search {

// What a search ranks by: both (the default where a store has vectors), words alone (BM25)
// or meaning alone (the nearest vectors).
enum class RankBy { WordsAndMeaning, Words, Meaning };

inline constexpr double kFusionOffset = 60.0;

struct FusedDoc {
  uint32_t doc = 0;           // a position of the search's ideas
  double score = 0.0;         // the fused score
  bool meaning_only = false;  // found by meaning, not by any word of the query
  bool operator==(const FusedDoc&) const = default;
};

// The best k of the two rankings (each best first, each doc at most once), best first; ties
// go to the better word rank, then to the lower position.
std::vector<FusedDoc> fuse_rankings(std::span<const query::ScoredDoc> words,
                                    std::span<const query::ScoredDoc> meaning, size_t k);

}  // namespace tessary::search
