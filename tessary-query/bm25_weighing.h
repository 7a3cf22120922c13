#pragma once
// BM25 at query time: a posting keeps only its term frequency and its document's length, and
// its contribution is worked out from the corpus statistics the columns carry (document
// count, each term's document frequency, average length, the idf floor), with exactly the
// arithmetic of a scorer that stored them, so the same postings give the same floats.
//
//   idf(t)    = log(N - df + 0.5) - log(df + 0.5), raised to the floor when negative
//   weight(t) = idf(t) when positive, else log((N + 0.5) / (df + 0.5) + 1)
//   norm(dl)  = k1 (1 - b + b dl / avgdl)
//   contribution = weight(t) tf (k1 + 1) / (tf + norm(dl))
//
// A saturation is a contribution over its weight, tf (k1 + 1) / (tf + norm(dl)); the bounds
// the pruned way skips by are saturations taken at `bounds_avgdl`. A document's norm grows
// with avgdl only through dl / avgdl, so a saturation at a larger avgdl exceeds the one
// taken at `bounds_avgdl` by at most their ratio: bound_scale() is what keeps old bounds
// valid over a grown corpus.

#include <cmath>
#include <cstdint>

#include "tessary-query/bm25_columns.h"

namespace tessary::query {

class Bm25Weighing {
 public:
  Bm25Weighing() = default;
  explicit Bm25Weighing(const Bm25Columns& c) : Bm25Weighing(c, c.avgdl) {}
  // The same statistics with lengths normalised by `avgdl` (for saturations at the bounds').
  Bm25Weighing(const Bm25Columns& c, double avgdl)
      : Bm25Weighing(c.k1, c.b, avgdl, c.idf_floor, static_cast<double>(c.doc_lengths.size())) {}
  Bm25Weighing(double k1, double b, double avgdl, double idf_floor, double n)
      : k1_(k1), b_(b), avgdl_(avgdl), floor_(idf_floor), n_(n) {
    for (uint32_t dl = 0; dl < kNorms; ++dl) norms_[dl] = norm_of(dl);
  }

  static double idf(double n, double df, double floor) {
    const double v = std::log(n - df + 0.5) - std::log(df + 0.5);
    return v < 0.0 ? floor : v;
  }
  double idf_of_df(uint64_t df) const { return idf(n_, static_cast<double>(df), floor_); }
  double weight_of_df(uint64_t df) const {
    const double v = idf_of_df(df);
    return v > 0.0 ? v : std::log((n_ + 0.5) / (static_cast<double>(df) + 0.5) + 1.0);
  }
  double norm(uint32_t dl) const { return dl < kNorms ? norms_[dl] : norm_of(dl); }
  double contribution(double weight, uint32_t tf, uint32_t dl) const {
    const auto t = static_cast<double>(tf);
    return weight * (t * (k1_ + 1.0)) / (t + norm(dl));
  }
  double saturation(uint32_t tf, uint32_t dl) const {
    const auto t = static_cast<double>(tf);
    return (t * (k1_ + 1.0)) / (t + norm(dl));
  }
  // What saturations taken at `bounds_avgdl` are multiplied by to bound those at this avgdl.
  double bound_scale(double bounds_avgdl) const {
    return bounds_avgdl > 0.0 && avgdl_ > bounds_avgdl ? avgdl_ / bounds_avgdl : 1.0;
  }

 private:
  static constexpr uint32_t kNorms = 256;  // lengths whose norm is worked out once
  double norm_of(uint32_t dl) const {
    return k1_ * (1.0 - b_ + b_ * static_cast<double>(dl) / avgdl_);
  }

  double k1_ = 1.5, b_ = 0.75, avgdl_ = 0.0, floor_ = 0.0, n_ = 0.0;
  double norms_[kNorms] = {};
};

}  // namespace tessary::query
