#include "tessary-query/bm25.h"

#include <algorithm>
#include <cmath>

namespace tessary::query {

namespace {

// Score descending, then document index ascending. Only positive scores are ever compared,
// where this is the total order of doubles.
inline bool better(double sa, uint32_t da, double sb, uint32_t db) {
  return sa > sb || (sa == sb && da < db);
}

constexpr size_t kSmallK = 32;  // up to here the best k are kept in a sorted insertion buffer

}  // namespace

// Per-query working memory, sized to the corpus once and handed from query to query; every
// query leaves the score array all zero again.
struct Bm25Okapi::Scratch {
  std::vector<double> scores;
  std::vector<uint8_t> seen;      // used only when some contribution is not positive
  std::vector<uint32_t> touched;  // documents with an entry in `scores`, first touch first
  std::vector<uint32_t> ids;      // the query's term ids, in query order
};

Bm25Okapi::Bm25Okapi(Bm25Okapi&& other) noexcept { *this = std::move(other); }

Bm25Okapi& Bm25Okapi::operator=(Bm25Okapi&& other) noexcept {
  if (this == &other) return *this;
  terms_ = std::move(other.terms_);
  idf_ = std::move(other.idf_);
  weight_ = std::move(other.weight_);
  offsets_ = std::move(other.offsets_);
  post_docs_ = std::move(other.post_docs_);
  post_tfs_ = std::move(other.post_tfs_);
  post_contrib_ = std::move(other.post_contrib_);
  doc_lengths_ = std::move(other.doc_lengths_);
  avgdl_ = other.avgdl_;
  k1_ = other.k1_;
  b_ = other.b_;
  contributions_positive_ = other.contributions_positive_;
  delete spare_.exchange(other.spare_.exchange(nullptr));
  return *this;
}

Bm25Okapi::~Bm25Okapi() { delete spare_.load(); }

Bm25Okapi Bm25Okapi::with_params(const std::vector<std::vector<std::string>>& term_lists,
                                 double k1, double b, double epsilon) {
  Builder builder;
  for (const auto& terms : term_lists) builder.add_document(std::span<const std::string>(terms));
  return std::move(builder).finish(k1, b, epsilon);
}

std::optional<double> Bm25Okapi::idf(std::string_view term) const {
  const uint32_t id = terms_.find(term);
  if (id == TermTable::kNotFound) return std::nullopt;
  return idf_[id];
}

PostingsView Bm25Okapi::postings(std::string_view term) const {
  const uint32_t id = terms_.find(term);
  if (id == TermTable::kNotFound) return {};
  const size_t begin = offsets_[id], end = offsets_[id + 1];
  return {std::span(post_docs_).subspan(begin, end - begin),
          std::span(post_tfs_).subspan(begin, end - begin)};
}

size_t Bm25Okapi::memory_bytes() const {
  return terms_.memory_bytes() + idf_.capacity() * sizeof(double) +
         weight_.capacity() * sizeof(double) + offsets_.capacity() * sizeof(uint64_t) +
         post_docs_.capacity() * sizeof(uint32_t) + post_tfs_.capacity() * sizeof(uint32_t) +
         post_contrib_.capacity() * sizeof(double) + doc_lengths_.capacity() * sizeof(double);
}

std::unique_ptr<Bm25Okapi::Scratch> Bm25Okapi::take_scratch() const {
  std::unique_ptr<Scratch> s(spare_.exchange(nullptr));
  if (!s) {
    s = std::make_unique<Scratch>();
    s->scores.assign(corpus_size(), 0.0);
    if (!contributions_positive_) s->seen.assign(corpus_size(), 0);
    s->touched.reserve(corpus_size());
  }
  return s;
}

void Bm25Okapi::give_back(std::unique_ptr<Scratch> scratch) const {
  Scratch* expected = nullptr;
  if (spare_.compare_exchange_strong(expected, scratch.get())) scratch.release();
}

template <typename Terms>
std::vector<ScoredDoc> Bm25Okapi::top_k(const Terms& query, size_t k) const {
  std::vector<ScoredDoc> out;
  if (k == 0 || corpus_size() == 0 || avgdl_ == 0.0 || post_docs_.empty()) return out;
  std::unique_ptr<Scratch> s = take_scratch();
  s->ids.clear();
  for (size_t i = 0; i < query.size(); ++i) {
    const uint32_t id = terms_.find(query[i]);
    if (id != TermTable::kNotFound) s->ids.push_back(id);
  }
  double* scores = s->scores.data();
  std::vector<uint32_t>& touched = s->touched;
  touched.clear();
  // Term at a time, in query order: each document's score is the same sum, in the same
  // order, as adding every query term's contribution to a map from document to score.
  for (const uint32_t id : s->ids) {
    const uint32_t* docs = post_docs_.data() + offsets_[id];
    const double* contrib = post_contrib_.data() + offsets_[id];
    const size_t n = offsets_[id + 1] - offsets_[id];
    if (contributions_positive_) {
      for (size_t p = 0; p < n; ++p) {
        double& score = scores[docs[p]];
        if (score == 0.0) touched.push_back(docs[p]);
        score += contrib[p];
      }
    } else {
      uint8_t* seen = s->seen.data();
      for (size_t p = 0; p < n; ++p) {
        if (!seen[docs[p]]) {
          seen[docs[p]] = 1;
          touched.push_back(docs[p]);
        }
        scores[docs[p]] += contrib[p];
      }
    }
  }

  if (k <= kSmallK) {
    out.reserve(std::min(k, touched.size()));
    for (const uint32_t d : touched) {
      const double score = scores[d];
      scores[d] = 0.0;
      if (!(score > 0.0)) continue;
      if (out.size() == k && !better(score, d, out.back().score, out.back().doc)) continue;
      if (out.size() < k) out.push_back({});
      size_t i = out.size() - 1;
      for (; i > 0 && better(score, d, out[i - 1].score, out[i - 1].doc); --i) out[i] = out[i - 1];
      out[i] = {d, score};
    }
  } else {
    for (const uint32_t d : touched) {
      const double score = scores[d];
      scores[d] = 0.0;
      if (score > 0.0) out.push_back({d, score});
    }
    auto cmp = [](const ScoredDoc& a, const ScoredDoc& b) {
      return better(a.score, a.doc, b.score, b.doc);
    };
    if (out.size() > k) {
      std::nth_element(out.begin(), out.begin() + static_cast<ptrdiff_t>(k), out.end(), cmp);
      out.resize(k);
    }
    std::sort(out.begin(), out.end(), cmp);
  }
  if (!contributions_positive_)
    for (const uint32_t d : touched) s->seen[d] = 0;
  give_back(std::move(s));
  return out;
}

std::vector<ScoredDoc> Bm25Okapi::top_k_positive(std::span<const std::string> query,
                                                 size_t k) const {
  return top_k(query, k);
}

std::vector<ScoredDoc> Bm25Okapi::top_k_positive(const TermList& query, size_t k) const {
  return top_k(query, k);
}

// Builder.

template <typename Terms>
void Bm25Okapi::Builder::add(const Terms& terms) {
  const auto doc_mark = static_cast<uint32_t>(doc_lengths_.size() + 1);
  doc_terms_.clear();
  for (size_t i = 0; i < terms.size(); ++i) {
    const uint32_t id = terms_.intern(terms[i]);
    if (id == df_.size()) {
      df_.push_back(0);
      last_doc_.push_back(0);
      count_.push_back(0);
    }
    if (last_doc_[id] != doc_mark) {
      last_doc_[id] = doc_mark;
      count_[id] = 0;
      doc_terms_.push_back(id);
    }
    ++count_[id];
  }
  for (const uint32_t id : doc_terms_) {
    pair_term_.push_back(id);
    pair_tf_.push_back(count_[id]);
    ++df_[id];
  }
  doc_pair_end_.push_back(pair_term_.size());
  const auto length = static_cast<double>(terms.size());
  doc_lengths_.push_back(length);
  total_length_ += length;
}

void Bm25Okapi::Builder::add_document(const TermList& terms) { add(terms); }
void Bm25Okapi::Builder::add_document(std::span<const std::string> terms) { add(terms); }

Bm25Okapi Bm25Okapi::Builder::finish(double k1, double b, double epsilon) && {
  Bm25Okapi out;
  const size_t n_docs = doc_lengths_.size();
  const size_t n_terms = terms_.size();
  const auto n = static_cast<double>(n_docs);
  out.k1_ = k1;
  out.b_ = b;
  out.avgdl_ = n_docs == 0 ? 0.0 : total_length_ / n;

  // Okapi idf, the two logarithms taken separately; negative values are floored at epsilon
  // times the mean over all terms, taken before any replacement. Terms are summed in id
  // (first appearance) order.
  out.idf_.resize(n_terms);
  double sum = 0.0;
  bool any_negative = false;
  for (size_t t = 0; t < n_terms; ++t) {
    const auto df = static_cast<double>(df_[t]);
    out.idf_[t] = std::log(n - df + 0.5) - std::log(df + 0.5);
    sum += out.idf_[t];
    any_negative |= out.idf_[t] < 0.0;
  }
  if (n_terms > 0 && any_negative) {
    const double floor = epsilon * (sum / static_cast<double>(n_terms));
    for (double& v : out.idf_)
      if (v < 0.0) v = floor;
  }
  out.weight_.resize(n_terms);
  for (size_t t = 0; t < n_terms; ++t) {
    const double v = out.idf_[t];
    out.weight_[t] = v > 0.0 ? v : std::log((n + 0.5) / (static_cast<double>(df_[t]) + 0.5) + 1.0);
  }

  // Counting sort of the (document, term) pairs into per-term slices; documents arrive in
  // ascending order, so every slice is sorted.
  out.offsets_.resize(n_terms + 1);
  uint64_t total = 0;
  for (size_t t = 0; t < n_terms; ++t) {
    out.offsets_[t] = total;
    total += df_[t];
  }
  out.offsets_[n_terms] = total;
  out.post_docs_.resize(total);
  out.post_tfs_.resize(total);
  out.post_contrib_.resize(total);
  std::vector<uint64_t> cursor(out.offsets_.begin(), out.offsets_.end() - 1);
  size_t p = 0;
  bool positive = true;
  for (size_t d = 0; d < n_docs; ++d) {
    const double dl = doc_lengths_[d];
    const double norm = k1 * (1.0 - b + b * dl / out.avgdl_);
    for (; p < doc_pair_end_[d]; ++p) {
      const uint32_t t = pair_term_[p];
      const uint64_t slot = cursor[t]++;
      const uint32_t tf_count = pair_tf_[p];
      const auto tf = static_cast<double>(tf_count);
      const double c = out.weight_[t] * (tf * (k1 + 1.0)) / (tf + norm);
      out.post_docs_[slot] = static_cast<uint32_t>(d);
      out.post_tfs_[slot] = tf_count;
      out.post_contrib_[slot] = c;
      positive &= c > 0.0;
    }
  }
  out.contributions_positive_ = positive;
  out.doc_lengths_ = std::move(doc_lengths_);
  out.terms_ = std::move(terms_);
  out.terms_.shrink_to_fit();
  return out;
}

}  // namespace tessary::query
