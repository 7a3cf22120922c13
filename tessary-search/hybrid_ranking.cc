/*
 * Gives each document one entry, found again through a map from document to entry index: the word
 * pass runs first, the meaning pass adds to it or appends, and then the best k are sorted to the
 * front.
 */
#include "tessary-search/hybrid_ranking.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace tessary::search {

std::vector<FusedDoc> fuse_rankings(std::span<const query::ScoredDoc> words,
                                    std::span<const query::ScoredDoc> meaning, size_t k) {
  struct Entry {
    FusedDoc doc;
    size_t word_rank;
  };
  // The largest size_t, so at equal scores a document without a word rank sorts after those that
  // have one.
  constexpr size_t kNoRank = std::numeric_limits<size_t>::max();
  std::unordered_map<uint32_t, size_t> at;
  std::vector<Entry> entries;
  for (size_t r = 0; r < words.size(); ++r) {
    if (at.emplace(words[r].doc, entries.size()).second) {
      entries.push_back({{words[r].doc, 1.0 / (kFusionOffset + double(r + 1)), false}, r});
    }
  }
  for (size_t r = 0; r < meaning.size(); ++r) {
    const double share = 1.0 / (kFusionOffset + double(r + 1));
    auto [it, added] = at.emplace(meaning[r].doc, entries.size());
    if (added) {
      // A repeat within the meaning ranking finds this flag set and adds no second share.
      entries.push_back({{meaning[r].doc, share, true}, kNoRank});
    } else if (entries[it->second].doc.meaning_only == false) {
      entries[it->second].doc.score += share;
    }
  }
  auto better = [](const Entry& a, const Entry& b) {
    if (a.doc.score != b.doc.score) return a.doc.score > b.doc.score;
    if (a.word_rank != b.word_rank) return a.word_rank < b.word_rank;
    return a.doc.doc < b.doc.doc;
  };
  // Clamped because partial_sort needs a middle within the range; k of 0 yields an empty result.
  const size_t n = std::min(k, entries.size());
  std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(n),
                    entries.end(), better);
  std::vector<FusedDoc> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(entries[i].doc);
  return out;
}

}  // namespace tessary::search
