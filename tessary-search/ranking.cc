/*
 * Scores documents for a query and returns the best k in order. Each posting of the requested
 * terms adds to one of two dense arrays indexed by document, and the field scores go to a third. A
 * list of touched documents spares a scan of the whole corpus afterwards. The touched documents
 * are then filtered, cut to k and sorted.
 */
#include "tessary-search/ranking.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "tessary-query/bm25_weighing.h"

namespace tessary::search {

namespace {

// Sums are compared one after another, never added together: any lead in exact outranks whatever
// variant and field hold. The document index makes the order total, so equal scores still give a
// repeatable result.
bool better(const RankedDoc& a, const RankedDoc& b) {
  if (a.exact != b.exact) return a.exact > b.exact;
  if (a.variant != b.variant) return a.variant > b.variant;
  if (a.field != b.field) return a.field > b.field;
  return a.doc < b.doc;
}

struct Free {
  void operator()(void* p) const { std::free(p); }
};

// Zeroed memory for a score by document: untouched pages cost nothing.
template <typename T>
std::unique_ptr<T[], Free> zeroed(size_t n) {
  return std::unique_ptr<T[], Free>(static_cast<T*>(std::calloc(n == 0 ? 1 : n, sizeof(T))));
}

}  // namespace

std::vector<RankedDoc> rank_documents(const query::Bm25Columns& c, const RankRequest& request,
                                      size_t k) {
  std::vector<RankedDoc> out;
  const size_t n_docs = c.doc_lengths.size();
  if (k == 0 || n_docs == 0) return out;
  if (request.list_accepted) {
    for (uint32_t d = 0; d < n_docs && out.size() < k; ++d) {
      if (!request.accept || request.accept(d)) out.push_back({d});
    }
    return out;
  }
  // Term at a time in query order, as the plain scorer adds: the same sums to the bit.
  auto exact = zeroed<double>(n_docs), variant = zeroed<double>(n_docs),
       field = zeroed<double>(n_docs);
  auto seen = zeroed<uint8_t>(n_docs);
  std::vector<uint32_t> touched;
  const query::Bm25Weighing weighing(c);
  auto add = [&](std::span<const uint32_t> ids, double* into) {
    for (const uint32_t id : ids) {
      // The length of a term's postings list is its document frequency.
      const double w = weighing.weight_of_df(c.offsets[id + 1] - c.offsets[id]);
      for (uint64_t p = c.offsets[id]; p < c.offsets[id + 1]; ++p) {
        const uint32_t d = c.post_docs[p];
        into[d] += weighing.contribution(w, c.post_tfs[p], c.post_lengths[p]);
        // A separate mark keeps a document from being listed twice, however many terms hit it.
        if (!seen[d]) {
          seen[d] = 1;
          touched.push_back(d);
        }
      }
    }
  };
  add(request.exact, exact.get());
  add(request.variant, variant.get());
  for (const auto& [d, score] : request.field) {
    field[d] += score;
    if (!seen[d]) {
      seen[d] = 1;
      touched.push_back(d);
    }
  }
  for (const uint32_t d : touched) {
    const RankedDoc r{d, exact[d], variant[d], field[d]};
    if (!(r.exact > 0.0 || r.variant > 0.0 || r.field > 0.0)) continue;
    // Acceptance is asked after scoring, so it runs for documents with a positive sum and not for
    // the whole corpus.
    if (request.accept && !request.accept(d)) continue;
    out.push_back(r);
  }
  if (out.size() > k) {
    // Moves the best k to the front in linear time on average, so the sort below handles k entries
    // and not every match.
    std::nth_element(out.begin(), out.begin() + static_cast<ptrdiff_t>(k), out.end(), better);
    out.resize(k);
  }
  std::sort(out.begin(), out.end(), better);
  return out;
}

}  // namespace tessary::search
