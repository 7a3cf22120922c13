#include "tessary-query/bm25.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <type_traits>

#include "tessary-query/bm25_weighing.h"
#include "tessary-query/spliced.h"

namespace tessary::query {

namespace {

// Score descending, then document index ascending. Only positive scores are ever compared,
// where this is the total order of doubles.
inline bool better(double sa, uint32_t da, double sb, uint32_t db) {
  return sa > sb || (sa == sb && da < db);
}

constexpr size_t kSmallK = 32;  // up to here the best k are kept in a sorted insertion buffer
constexpr uint64_t kPruneFrom = 4096;     // a longest list below which pruning does not pay
constexpr size_t kPruneTermsAtMost = 16;  // distinct query terms beyond which it does not either
constexpr size_t kBlock = 64;             // postings per block of the block maxima
// Terms with at least kChampionsFrom postings keep their kChampions best postings apart.
constexpr size_t kChampionsFrom = 2048;
constexpr size_t kChampions = 256;

}  // namespace

// One list in the pruned way: a posting cursor and a block cursor that only move forward.
// A long term has two lists: its champions (the postings with the largest contributions)
// and the whole list, which then skips the champions so that each document gets the term's
// contribution from exactly one of the two.
struct Bm25Okapi::Cursor {
  static constexpr uint32_t kEnd = UINT32_MAX;
  const uint32_t* docs;
  const uint32_t* tfs;
  const uint32_t* lengths;
  const double* block_max;  // saturations at the bounds' avgdl (none for champions)
  const uint32_t* block_last;
  size_t pos, n, block, n_blocks;
  size_t block_size;  // kBlock, or 1 for a champion list (each posting its own block)
  uint32_t term;      // index of the query's distinct term this list belongs to
  double mult;        // how often that term occurs in the query
  double weight;      // the term's weight
  double bound;       // mult x weight x the bounds' scale: a saturation bound to a score bound
  double ub;          // mult x the largest contribution this list can give
  const Bm25Weighing* weighing;
  const Bm25Weighing* at_bounds;  // saturations as the champions were chosen by
  bool skips_champions;
  double cut;  // champions: saturation above cut, or equal to it with doc <= cut_doc
  uint32_t cut_doc;

  uint32_t doc() const { return pos < n ? docs[pos] : kEnd; }
  double contribution(size_t p) const { return weighing->contribution(weight, tfs[p], lengths[p]); }
  bool is_champion(size_t p) const {
    if (!skips_champions) return false;
    const double s = at_bounds->saturation(tfs[p], lengths[p]);
    return s > cut || (s == cut && docs[p] <= cut_doc);
  }
  // Moves the block cursor to the first block that may hold `d`.
  void shallow(uint32_t d) {
    while (block < n_blocks && block_last[block] < d) ++block;
  }
  // Moves to the first posting at or after `d`.
  void seek(uint32_t d) {
    if (pos >= n || docs[pos] >= d) return;
    shallow(d);
    if (block == n_blocks) {
      pos = n;
      return;
    }
    pos = std::max(pos, block * block_size);
    while (docs[pos] < d) ++pos;
  }
  // A bound on this list's share of every document from `d` (where the block cursor was
  // moved) up to block_end(d). A single posting bounds only its own document; the documents
  // before it get nothing from this list.
  double block_bound(uint32_t d) const {
    if (block == n_blocks) return 0.0;
    if (block_size == 1) return block_last[block] != d ? 0.0 : mult * contribution(block);
    return bound * block_max[block];
  }
  uint32_t block_end(uint32_t d) const {
    if (block == n_blocks) return kEnd;
    if (block_size == 1 && block_last[block] != d) return block_last[block] - 1;
    return block_last[block];
  }
};

// Per-query working memory, sized to the corpus once and handed from query to query; every
// query leaves the score array all zero again.
struct Bm25Okapi::Scratch {
  // Zeroed memory from calloc: a large block comes as untouched pages from the system, so a
  // query pays only for the pages of the documents it scores, not for the whole corpus.
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  template <typename T>
  static std::unique_ptr<T[], Free> zeroed(size_t n) {
    return std::unique_ptr<T[], Free>(static_cast<T*>(std::calloc(n == 0 ? 1 : n, sizeof(T))));
  }
  std::unique_ptr<double[], Free> scores;
  std::unique_ptr<uint8_t[], Free> seen;  // used only when some contribution is not positive
  // Documents with an entry in `scores`, first touch first: room for every document plus
  // one, so a store that is not counted may always be written.
  std::unique_ptr<uint32_t[], Free> touched;
  Bm25Weighing weighing;        // the scorer's statistics
  Bm25Weighing at_bounds;       // the same at the bounds' average length
  std::vector<uint32_t> ids;    // the query's term ids, in query order
  std::vector<double> weights;  // the weight of each of them
  // The pruned way: distinct terms, lists by bound, per-document term contributions.
  std::vector<uint32_t> terms, slots;
  std::vector<double> mult, prefix, single;
  std::vector<Cursor> cursors;
  std::vector<uint8_t> present;
};

Bm25Okapi::SpareScratch& Bm25Okapi::SpareScratch::operator=(SpareScratch&& other) noexcept {
  delete spare_.exchange(other.spare_.exchange(nullptr));
  return *this;
}

Bm25Okapi::SpareScratch::~SpareScratch() {
  delete spare_.load();
}

std::unique_ptr<Bm25Okapi::Scratch> Bm25Okapi::SpareScratch::take(const Bm25Columns& c) const {
  std::unique_ptr<Scratch> s(spare_.exchange(nullptr));
  if (!s) {
    const size_t n = c.doc_lengths.size();
    s = std::make_unique<Scratch>();
    s->scores = Scratch::zeroed<double>(n);
    if (!c.contributions_positive) s->seen = Scratch::zeroed<uint8_t>(n);
    s->touched = Scratch::zeroed<uint32_t>(n + 1);
    s->weighing = Bm25Weighing(c);
    s->at_bounds = Bm25Weighing(c, c.bounds_avgdl);
  }
  return s;
}

void Bm25Okapi::SpareScratch::give_back(std::unique_ptr<Scratch> scratch) const {
  Scratch* expected = nullptr;
  if (spare_.compare_exchange_strong(expected, scratch.get())) scratch.release();
}

Bm25Okapi Bm25Okapi::over(std::shared_ptr<const Built> built, const Bm25Columns& params) {
  Bm25Okapi out;
  out.c_ = params;
  const auto owned = bm25_column_table<Vector>();
  for_each_column(bm25_column_table<ConstSpan>(), [&](auto i, const auto& column) {
    out.c_.*column.member = built.get()->*std::get<i>(owned).member;
  });
  const std::string_view arena = built->terms.arena();
  out.c_.term_arena = {arena.data(), arena.size()};
  out.c_.term_ends = built->terms.ends();
  out.c_.term_order = {};
  out.built_ = built;
  out.keep_ = std::move(built);
  return out;
}

Bm25Okapi Bm25Okapi::from_columns(const Bm25Columns& columns, std::shared_ptr<const void> keep) {
  Bm25Okapi out;
  out.c_ = columns;
  out.keep_ = std::move(keep);
  return out;
}

std::string_view Bm25Okapi::term_text(uint32_t id) const {
  const uint64_t begin = id == 0 ? 0 : c_.term_ends[id - 1];
  return std::string_view(c_.term_arena.data() + begin, c_.term_ends[id] - begin);
}

std::vector<uint32_t> Bm25Okapi::sorted_term_order() const {
  std::vector<uint32_t> order(term_count());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return term_text(a) < term_text(b); });
  return order;
}

uint32_t Bm25Okapi::find_term(std::string_view term) const {
  if (built_) return built_->terms.find(term);
  if (c_.term_order.empty()) return TermTable::kNotFound;
  // A mapped scorer: binary search over the ids sorted by text.
  const auto by_text = [&](uint32_t id, std::string_view t) { return term_text(id) < t; };
  const auto it = std::lower_bound(c_.term_order.begin(), c_.term_order.end(), term, by_text);
  if (it == c_.term_order.end() || term_text(*it) != term) return TermTable::kNotFound;
  return *it;
}

Bm25Okapi Bm25Okapi::with_params(const std::vector<std::vector<std::string>>& term_lists, double k1,
                                 double b, double epsilon) {
  Builder builder;
  for (const auto& terms : term_lists) builder.add_document(std::span<const std::string>(terms));
  return std::move(builder).finish(k1, b, epsilon);
}

std::optional<double> Bm25Okapi::idf(std::string_view term) const {
  const uint32_t id = find_term(term);
  if (id == TermTable::kNotFound) return std::nullopt;
  return Bm25Weighing(c_).idf_of_df(c_.offsets[id + 1] - c_.offsets[id]);
}

PostingsView Bm25Okapi::postings(std::string_view term) const {
  const uint32_t id = find_term(term);
  if (id == TermTable::kNotFound) return {};
  const size_t begin = c_.offsets[id], end = c_.offsets[id + 1];
  return {std::span(c_.post_docs).subspan(begin, end - begin),
          std::span(c_.post_tfs).subspan(begin, end - begin)};
}

size_t Bm25Okapi::memory_bytes() const {
  if (!built_) return 0;
  size_t bytes = built_->terms.memory_bytes();
  for_each_column(bm25_column_table<Vector>(), [&](auto, const auto& column) {
    const auto& v = built_.get()->*column.member;
    bytes += v.capacity() * sizeof(v[0]);
  });
  return bytes;
}

template <typename Terms>
std::vector<ScoredDoc> Bm25Okapi::top_k(const Terms& query, size_t k, Strategy strategy) const {
  std::vector<ScoredDoc> out;
  if (k == 0 || corpus_size() == 0 || c_.avgdl == 0.0 || c_.post_docs.empty()) return out;
  std::unique_ptr<Scratch> s = spare_.take(c_);
  s->ids.clear();
  for (size_t i = 0; i < query.size(); ++i) {
    uint32_t id;
    if constexpr (std::is_same_v<Terms, std::span<const uint32_t>>) {
      id = query[i];
    } else {
      id = find_term(query[i]);
    }
    if (id != TermTable::kNotFound) s->ids.push_back(id);
  }
  s->weights.clear();
  for (const uint32_t id : s->ids)
    s->weights.push_back(s->weighing.weight_of_df(c_.offsets[id + 1] - c_.offsets[id]));
  // The query's distinct terms, sorted by id (long pasted queries stay O(m log m)).
  std::vector<uint32_t>& distinct = s->terms;
  distinct.assign(s->ids.begin(), s->ids.end());
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  uint64_t longest = 0, second = 0;  // the two longest lists among them
  for (const uint32_t id : distinct) {
    const uint64_t df = c_.offsets[id + 1] - c_.offsets[id];
    if (df > longest) {
      second = longest;
      longest = df;
    } else if (df > second) {
      second = df;
    }
  }
  // Pruning pays when one long list dominates a short query (measured on the Debian
  // corpora); with two lists of similar length the bounds stay loose and accumulation is
  // faster.
  // Old bounds scaled to a grown corpus hold for the usual parameters only.
  const bool bounds_hold = s->weighing.bound_scale(c_.bounds_avgdl) == 1.0 ||
                           (c_.k1 >= 0.0 && c_.b >= 0.0 && c_.b <= 1.0);
  const bool can_prune = c_.contributions_positive && bounds_hold && k <= kSmallK;
  const bool prune = can_prune && (strategy == Strategy::kPruned ||
                                   (strategy == Strategy::kAuto && longest >= kPruneFrom &&
                                    5 * second < longest && distinct.size() <= kPruneTermsAtMost));
  if (!s->ids.empty()) {
    if (prune)
      pruned(*s, k, out);
    else
      exhaustive(*s, k, out);
  }
  spare_.give_back(std::move(s));
  return out;
}

namespace {

// Keeps the best k of the (document, score) pairs offered, sorted best first.
void offer(std::vector<ScoredDoc>& out, size_t k, uint32_t d, double score) {
  if (out.size() == k && !better(score, d, out.back().score, out.back().doc)) return;
  if (out.size() < k) out.push_back({});
  size_t i = out.size() - 1;
  for (; i > 0 && better(score, d, out[i - 1].score, out[i - 1].doc); --i) out[i] = out[i - 1];
  out[i] = {d, score};
}

}  // namespace

void Bm25Okapi::exhaustive(Scratch& s, size_t k, std::vector<ScoredDoc>& out) const {
  double* scores = s.scores.get();
  // Term at a time, in query order: each document's score is the same sum, in the same
  // order, as adding every query term's contribution to a map from document to score.
  uint32_t* const touched_begin = s.touched.get();
  uint32_t* touched_end = touched_begin;
  for (size_t q = 0; q < s.ids.size(); ++q) {
    const uint32_t id = s.ids[q];
    const double w = s.weights[q];
    const Bm25Weighing& weighing = s.weighing;
    const uint32_t* docs = c_.post_docs.data() + c_.offsets[id];
    const uint32_t* tfs = c_.post_tfs.data() + c_.offsets[id];
    const uint32_t* lengths = c_.post_lengths.data() + c_.offsets[id];
    const size_t n = c_.offsets[id + 1] - c_.offsets[id];
    if (c_.contributions_positive && q == 0) {
      // Every score is still 0, and 0 + c is c.
      for (size_t p = 0; p < n; ++p) scores[docs[p]] = weighing.contribution(w, tfs[p], lengths[p]);
      std::copy(docs, docs + n, touched_end);
      touched_end += n;
    } else if (c_.contributions_positive) {
      for (size_t p = 0; p < n; ++p) {
        double& score = scores[docs[p]];
        *touched_end = docs[p];
        touched_end += score == 0.0;
        score += weighing.contribution(w, tfs[p], lengths[p]);
      }
    } else {
      uint8_t* seen = s.seen.get();
      for (size_t p = 0; p < n; ++p) {
        if (!seen[docs[p]]) {
          seen[docs[p]] = 1;
          *touched_end++ = docs[p];
        }
        scores[docs[p]] += weighing.contribution(w, tfs[p], lengths[p]);
      }
    }
  }
  const std::span<const uint32_t> touched(touched_begin, touched_end);

  if (k <= kSmallK) {
    out.reserve(std::min(k, touched.size()));
    for (const uint32_t d : touched) {
      const double score = scores[d];
      scores[d] = 0.0;
      if (score > 0.0) offer(out, k, d, score);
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
  if (!c_.contributions_positive)
    for (const uint32_t d : touched) s.seen[d] = 0;
}

void Bm25Okapi::pruned(Scratch& s, size_t k, std::vector<ScoredDoc>& out) const {
  // Bounds are sums of doubles taken in another order than the exact score; a document is
  // skipped only when its bound, raised by far more than any rounding, stays below the
  // current k-th score. Documents arrive in ascending order, so one that only ties the k-th
  // score never displaces it.
  constexpr double kSafe = 1.0 + 1e-9;
  const std::vector<uint32_t>& terms = s.terms;  // distinct term ids, ascending
  std::vector<uint32_t>& slot = s.slots;         // query position -> distinct term
  std::vector<double>& mult = s.mult;
  slot.clear();
  mult.assign(terms.size(), 0.0);
  std::vector<double> weight(terms.size(), 0.0);
  for (size_t q = 0; q < s.ids.size(); ++q) {
    const uint32_t id = s.ids[q];
    const auto u =
        static_cast<uint32_t>(std::lower_bound(terms.begin(), terms.end(), id) - terms.begin());
    mult[u] += 1.0;
    weight[u] = s.weights[q];
    slot.push_back(u);
  }
  const double scale = s.weighing.bound_scale(c_.bounds_avgdl);
  std::vector<Cursor>& cur = s.cursors;
  cur.clear();
  for (size_t u = 0; u < terms.size(); ++u) {
    const uint32_t id = terms[u];
    Cursor all{};
    all.docs = c_.post_docs.data() + c_.offsets[id];
    all.tfs = c_.post_tfs.data() + c_.offsets[id];
    all.lengths = c_.post_lengths.data() + c_.offsets[id];
    all.n = c_.offsets[id + 1] - c_.offsets[id];
    all.block_max = c_.block_max.data() + c_.block_offsets[id];
    all.block_last = c_.block_last.data() + c_.block_offsets[id];
    all.n_blocks = c_.block_offsets[id + 1] - c_.block_offsets[id];
    all.block_size = kBlock;
    all.term = static_cast<uint32_t>(u);
    all.mult = mult[u];
    all.weight = weight[u];
    all.bound = mult[u] * weight[u] * scale;
    all.weighing = &s.weighing;
    all.at_bounds = &s.at_bounds;
    all.ub = all.bound * c_.term_max[id];
    const size_t champions = c_.champ_offsets[id + 1] - c_.champ_offsets[id];
    if (champions > 0) {
      Cursor top = all;
      top.docs = c_.champ_docs.data() + c_.champ_offsets[id];
      top.tfs = c_.champ_tfs.data() + c_.champ_offsets[id];
      top.lengths = c_.champ_lengths.data() + c_.champ_offsets[id];
      top.n = champions;
      top.block_max = nullptr;
      top.block_last = top.docs;
      top.n_blocks = champions;
      top.block_size = 1;
      cur.push_back(top);
      all.skips_champions = true;
      all.cut = c_.champ_cut[id];
      all.cut_doc = c_.champ_cut_doc[id];
      all.ub = all.bound * c_.rest_max[id];
    }
    cur.push_back(all);
  }
  std::sort(cur.begin(), cur.end(), [](const Cursor& a, const Cursor& b) { return a.ub < b.ub; });
  const size_t r = cur.size();
  std::vector<double>& prefix = s.prefix;  // prefix[i]: bound of the lists 0..i together
  prefix.resize(r);
  double acc = 0.0;
  for (size_t i = 0; i < r; ++i) prefix[i] = acc += cur[i].ub;
  std::vector<uint8_t>& present = s.present;  // by distinct term, for the current document
  std::vector<double>& single = s.single;     // the term's contribution, counted once
  present.assign(terms.size(), 0);
  single.assign(terms.size(), 0.0);

  out.reserve(k);
  double theta = 0.0;  // the k-th best score once k documents are held
  size_t first = 0;    // lists [first, r) are essential: a document must appear in one
  auto next_doc = [&] {
    uint32_t d = Cursor::kEnd;
    for (size_t i = first; i < r; ++i) d = std::min(d, cur[i].doc());
    return d;
  };
  // Takes list i's posting at d, if it has one; returns the bound it adds.
  auto take = [&](Cursor& c, uint32_t d) {
    if (c.doc() != d) return 0.0;
    if (c.is_champion(c.pos)) return 0.0;
    const double v = c.contribution(c.pos);
    present[c.term] = 1;
    single[c.term] = v;
    return c.mult * v;
  };
  for (uint32_t d = next_doc(); d != Cursor::kEnd; d = next_doc()) {
    if (out.size() == k) {
      // Block bound: valid for every document up to the nearest block end.
      double bound = 0.0;
      uint32_t until = Cursor::kEnd;
      for (size_t i = 0; i < r; ++i) {
        cur[i].shallow(d);
        bound += cur[i].block_bound(d);
        until = std::min(until, cur[i].block_end(d));
      }
      if (bound * kSafe < theta) {
        if (until == Cursor::kEnd) break;
        for (size_t i = first; i < r; ++i) cur[i].seek(until + 1);
        continue;
      }
    }
    std::fill(present.begin(), present.end(), 0);
    double known = 0.0;
    for (size_t i = first; i < r; ++i) {
      if (cur[i].doc() != d) continue;
      known += take(cur[i], d);
      ++cur[i].pos;
    }
    bool skip = false;
    for (size_t i = first; i-- > 0;) {
      if ((known + prefix[i]) * kSafe < theta) {
        skip = true;
        break;
      }
      cur[i].seek(d);
      known += take(cur[i], d);
    }
    if (skip || known * kSafe < theta) continue;
    double score = 0.0;
    for (const uint32_t u : slot)
      if (present[u]) score += single[u];
    if (!(score > 0.0)) continue;
    offer(out, k, d, score);
    if (out.size() == k) {
      theta = out.back().score;
      while (first < r && prefix[first] * kSafe < theta) ++first;
    }
  }
}

std::vector<ScoredDoc> Bm25Okapi::top_k_positive(std::span<const std::string> query, size_t k,
                                                 Strategy strategy) const {
  return top_k(query, k, strategy);
}

std::vector<ScoredDoc> Bm25Okapi::top_k_positive(const TermList& query, size_t k,
                                                 Strategy strategy) const {
  return top_k(query, k, strategy);
}

std::vector<ScoredDoc> Bm25Okapi::top_k_positive_ids(std::span<const uint32_t> term_ids, size_t k,
                                                     Strategy strategy) const {
  return top_k(term_ids, k, strategy);
}

namespace {

// Each long term's best postings, kept apart, and the bounds of the rest, by saturation.
void build_champions(Bm25Arrays<Vector>& c, const std::vector<double>& saturation) {
  const size_t n_terms = c.offsets.size() - 1;
  c.champ_offsets.assign(n_terms + 1, 0);
  c.champ_cut.assign(n_terms, 0.0);
  c.champ_cut_doc.assign(n_terms, 0);
  c.rest_max.assign(n_terms, 0.0);
  std::vector<uint64_t> order;
  for (size_t t = 0; t < n_terms; ++t) {
    c.champ_offsets[t] = c.champ_docs.size();
    const uint64_t begin = c.offsets[t], end = c.offsets[t + 1];
    if (end - begin < kChampionsFrom) continue;
    // The kChampions best postings by (saturation descending, document ascending).
    order.resize(end - begin);
    for (uint64_t p = begin; p < end; ++p) order[p - begin] = p;
    auto by_impact = [&](uint64_t x, uint64_t y) {
      return better(saturation[x], c.post_docs[x], saturation[y], c.post_docs[y]);
    };
    std::nth_element(order.begin(), order.begin() + (kChampions - 1), order.end(), by_impact);
    const uint64_t last = order[kChampions - 1];
    c.champ_cut[t] = saturation[last];
    c.champ_cut_doc[t] = c.post_docs[last];
    for (size_t i = kChampions; i < order.size(); ++i)
      c.rest_max[t] = std::max(c.rest_max[t], saturation[order[i]]);
    order.resize(kChampions);
    std::sort(order.begin(), order.end());  // back to document order
    for (const uint64_t p : order) {
      c.champ_docs.push_back(c.post_docs[p]);
      c.champ_tfs.push_back(c.post_tfs[p]);
      c.champ_lengths.push_back(c.post_lengths[p]);
    }
  }
  c.champ_offsets[n_terms] = c.champ_docs.size();
}

}  // namespace

// Builder.

template <typename Terms>
void Bm25Okapi::Builder::add(const Terms& terms) {
  const auto doc_mark = static_cast<uint32_t>(doc_lengths_.size() + 1);
  doc_terms_.clear();
  token_ids_.clear();
  for (size_t i = 0; i < terms.size(); ++i) {
    const uint32_t id = terms_.intern(terms[i]);
    if (keep_positions_ == Positions::kKeep) token_ids_.push_back(id);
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
  if (keep_positions_ == Positions::kKeep) {
    // Each distinct term's positions in one run, the runs in the order of the pairs.
    if (fill_.size() < df_.size()) fill_.resize(df_.size());
    uint64_t next = pair_positions_.size();
    for (const uint32_t id : doc_terms_) {
      fill_[id] = next;
      next += count_[id];
    }
    pair_positions_.resize(next);
    for (size_t i = 0; i < token_ids_.size(); ++i) {
      pair_positions_[fill_[token_ids_[i]]++] = static_cast<uint32_t>(i);
    }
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

Bm25Okapi::Builder Bm25Okapi::Builder::resume(const Bm25Okapi& index) {
  const Bm25Columns& c = index.c_;
  Builder b(c.position_offsets.empty() ? Positions::kDrop : Positions::kKeep);
  const size_t n_terms = index.term_count();
  const size_t n_docs = index.corpus_size();
  for (uint32_t t = 0; t < n_terms; ++t) b.terms_.intern(index.term_text(t));
  b.df_.resize(n_terms);
  b.last_doc_.assign(n_terms, 0);
  b.count_.assign(n_terms, 0);
  // The (document, term) pairs back in document order: count each document's terms, then
  // place every term's postings, terms in id order.
  std::vector<uint64_t> per_doc(n_docs + 1, 0);
  for (const uint32_t d : c.post_docs) ++per_doc[d + 1];
  for (size_t d = 0; d < n_docs; ++d) per_doc[d + 1] += per_doc[d];
  b.doc_pair_end_.assign(per_doc.begin() + 1, per_doc.end());
  b.pair_term_.resize(c.post_docs.size());
  b.pair_tf_.resize(c.post_docs.size());
  // Each document's positions start after those of the documents before it (a document
  // holds as many positions as terms), its pairs' runs in the order of its pairs.
  std::vector<uint64_t> position_at;
  if (b.keep_positions_ == Positions::kKeep) {
    position_at.resize(n_docs);
    uint64_t total = 0;
    for (size_t d = 0; d < n_docs; ++d) {
      position_at[d] = total;
      total += static_cast<uint64_t>(c.doc_lengths[d]);
    }
    b.pair_positions_.resize(total);
  }
  for (uint32_t t = 0; t < n_terms; ++t) {
    b.df_[t] = static_cast<uint32_t>(c.offsets[t + 1] - c.offsets[t]);
    uint64_t from = position_at.empty() ? 0 : c.position_offsets[t];
    for (uint64_t p = c.offsets[t]; p < c.offsets[t + 1]; ++p) {
      const uint32_t d = c.post_docs[p];
      const uint64_t slot = per_doc[d]++;
      b.pair_term_[slot] = t;
      b.pair_tf_[slot] = c.post_tfs[p];
      if (position_at.empty()) continue;
      std::copy_n(c.positions.begin() + static_cast<ptrdiff_t>(from), c.post_tfs[p],
                  b.pair_positions_.begin() + static_cast<ptrdiff_t>(position_at[d]));
      position_at[d] += c.post_tfs[p];
      from += c.post_tfs[p];
    }
  }
  b.doc_lengths_.assign(c.doc_lengths.begin(), c.doc_lengths.end());
  for (const double length : b.doc_lengths_) b.total_length_ += length;
  return b;
}

void Bm25Okapi::Builder::add_document(const TermList& terms) {
  add(terms);
}
void Bm25Okapi::Builder::add_document(std::span<const std::string> terms) {
  add(terms);
}

Bm25Okapi Bm25Okapi::Builder::finish(double k1, double b, double epsilon) && {
  auto built = std::make_shared<Built>();
  Built& out = *built;
  const size_t n_docs = doc_lengths_.size();
  const size_t n_terms = terms_.size();
  const auto n = static_cast<double>(n_docs);
  Bm25Columns params;
  params.k1 = k1;
  params.b = b;
  params.avgdl = n_docs == 0 ? 0.0 : total_length_ / n;

  // Okapi idf, the two logarithms taken separately; negative values are floored at epsilon
  // times the mean over all terms, taken before any replacement. Terms are summed in id
  // (first appearance) order. Queries work out each term's idf and weight from its document
  // frequency (bm25_weighing.h); the floor is what they need of the whole vocabulary.
  double sum = 0.0;
  for (size_t t = 0; t < n_terms; ++t) {
    const auto df = static_cast<double>(df_[t]);
    sum += std::log(n - df + 0.5) - std::log(df + 0.5);
  }
  params.idf_floor = n_terms == 0 ? 0.0 : epsilon * (sum / static_cast<double>(n_terms));
  params.bounds_avgdl = params.avgdl;
  const Bm25Weighing weighing(k1, b, params.avgdl, params.idf_floor, n);
  std::vector<double> weight(n_terms);
  for (size_t t = 0; t < n_terms; ++t) weight[t] = weighing.weight_of_df(df_[t]);

  // Counting sort of the (document, term) pairs into per-term slices; documents arrive in
  // ascending order, so every slice is sorted.
  out.offsets.resize(n_terms + 1);
  uint64_t total = 0;
  for (size_t t = 0; t < n_terms; ++t) {
    out.offsets[t] = total;
    total += df_[t];
  }
  out.offsets[n_terms] = total;
  out.post_docs.resize(total);
  out.post_tfs.resize(total);
  out.post_lengths.resize(total);
  std::vector<double> saturation(total);  // by posting, for the bounds
  std::vector<uint64_t> cursor(out.offsets.begin(), out.offsets.end() - 1);
  size_t p = 0;
  bool positive = true;
  for (size_t d = 0; d < n_docs; ++d) {
    const auto dl = static_cast<uint32_t>(doc_lengths_[d]);
    for (; p < doc_pair_end_[d]; ++p) {
      const uint32_t t = pair_term_[p];
      const uint64_t slot = cursor[t]++;
      const uint32_t tf = pair_tf_[p];
      const double c = weighing.contribution(weight[t], tf, dl);
      out.post_docs[slot] = static_cast<uint32_t>(d);
      out.post_tfs[slot] = tf;
      out.post_lengths[slot] = dl;
      saturation[slot] = weighing.saturation(tf, dl);
      positive &= c > 0.0 && std::isfinite(c);
    }
  }
  params.contributions_positive = positive;
  build_champions(out, saturation);

  // Block maxima for skipping, and each term's largest saturation.
  out.block_offsets.resize(n_terms + 1);
  uint64_t n_blocks = 0;
  for (size_t t = 0; t < n_terms; ++t) {
    out.block_offsets[t] = n_blocks;
    n_blocks += (df_[t] + kBlock - 1) / kBlock;
  }
  out.block_offsets[n_terms] = n_blocks;
  out.block_max.resize(n_blocks);
  out.block_last.resize(n_blocks);
  out.term_max.assign(n_terms, 0.0);
  for (size_t t = 0; t < n_terms; ++t) {
    const uint64_t begin = out.offsets[t], end = out.offsets[t + 1];
    uint64_t blk = out.block_offsets[t];
    for (uint64_t a = begin; a < end; a += kBlock, ++blk) {
      const uint64_t z = std::min<uint64_t>(a + kBlock, end);
      double m = saturation[a];
      for (uint64_t q = a + 1; q < z; ++q) m = std::max(m, saturation[q]);
      out.block_max[blk] = m;
      out.block_last[blk] = out.post_docs[z - 1];
      out.term_max[t] = std::max(out.term_max[t], m);
    }
  }
  saturation = {};
  if (keep_positions_ == Positions::kKeep) {
    // Every pair's run of positions moved to its term's, documents ascending.
    out.position_offsets.resize(n_terms + 1);
    std::vector<uint64_t> fill(n_terms);
    uint64_t at = 0;
    for (size_t t = 0; t < n_terms; ++t) {
      out.position_offsets[t] = fill[t] = at;
      for (uint64_t q = out.offsets[t]; q < out.offsets[t + 1]; ++q) at += out.post_tfs[q];
    }
    out.position_offsets[n_terms] = at;
    out.positions.resize(at);
    uint64_t from = 0;
    for (size_t q = 0; q < pair_term_.size(); ++q) {
      const uint32_t t = pair_term_[q], tf = pair_tf_[q];
      std::copy_n(pair_positions_.begin() + static_cast<ptrdiff_t>(from), tf,
                  out.positions.begin() + static_cast<ptrdiff_t>(fill[t]));
      fill[t] += tf;
      from += tf;
    }
  }
  out.doc_lengths = std::move(doc_lengths_);
  out.terms = std::move(terms_);
  out.terms.shrink_to_fit();
  return over(std::move(built), params);
}

}  // namespace tessary::query

namespace tessary::query {

Bm25Okapi::Builder Bm25Okapi::Builder::after(const Bm25Okapi& index) {
  Builder b(index.c_.position_offsets.empty() ? Positions::kDrop : Positions::kKeep);
  const size_t n_terms = index.term_count();
  for (uint32_t t = 0; t < n_terms; ++t) b.terms_.intern(index.term_text(t));
  b.df_.assign(n_terms, 0);
  b.last_doc_.assign(n_terms, 0);
  b.count_.assign(n_terms, 0);
  return b;
}

Bm25Okapi::Growth Bm25Okapi::grown_by(Builder&& added, double epsilon) const {
  const Bm25Columns& old = c_;
  const size_t old_terms = term_count();
  const size_t n_terms = added.terms_.size();
  const size_t old_docs = corpus_size(), new_docs = added.doc_lengths_.size();
  const size_t n_docs = old_docs + new_docs;
  const bool keep_positions = added.keep_positions_ == Builder::Positions::kKeep;
  Growth g;
  Bm25Arrays<Spliced>& out = g.columns;
  const auto owned = bm25_column_table<ConstSpan>();
  for_each_column(bm25_column_table<Spliced>(), [&](auto i, const auto& column) {
    using T = typename std::remove_cvref_t<decltype(old.*std::get<i>(owned).member)>::value_type;
    out.*column.member = Spliced<T>(old.*std::get<i>(owned).member);
  });
  Bm25Columns& params = g.params;
  params.k1 = old.k1;
  params.b = old.b;
  double total_length = added.total_length_;
  for (const double length : old.doc_lengths) total_length += length;
  const auto n = static_cast<double>(n_docs);
  params.avgdl = n_docs == 0 ? 0.0 : total_length / n;
  // The bounds kept from before stay at their average length (a corpus without documents
  // had none).
  params.bounds_avgdl = old_docs == 0 ? params.avgdl : old.bounds_avgdl;

  auto old_df = [&](size_t t) -> uint64_t {
    return t < old_terms ? old.offsets[t + 1] - old.offsets[t] : 0;
  };
  std::vector<uint64_t> df(n_terms);
  for (size_t t = 0; t < n_terms; ++t) df[t] = old_df(t) + added.df_[t];
  double sum = 0.0;  // the same sum a build takes, terms in id order
  for (size_t t = 0; t < n_terms; ++t) {
    const auto d = static_cast<double>(df[t]);
    sum += std::log(n - d + 0.5) - std::log(d + 0.5);
  }
  params.idf_floor = n_terms == 0 ? 0.0 : epsilon * (sum / static_cast<double>(n_terms));
  const Bm25Weighing weighing(params.k1, params.b, params.avgdl, params.idf_floor, n);
  const Bm25Weighing at_bounds(params.k1, params.b, params.bounds_avgdl, params.idf_floor, n);

  // The new postings by term: a counting sort of the added pairs, documents ascending, with
  // their positions in the same order; the builder's pairs are let go on the way.
  std::vector<uint64_t> added_at(n_terms + 1, 0);
  for (size_t t = 0; t < n_terms; ++t) added_at[t + 1] = added_at[t] + added.df_[t];
  const uint64_t n_new = added_at[n_terms];
  std::vector<uint32_t> fresh_docs(n_new), fresh_tfs(n_new), fresh_lengths(n_new);
  std::vector<uint32_t> new_positions;
  {
    std::vector<uint64_t> fill(added_at.begin(), added_at.end() - 1);
    std::vector<uint64_t> position_fill;  // by term: where its next posting's positions go
    if (keep_positions) {
      position_fill.assign(n_terms + 1, 0);
      for (size_t p = 0; p < added.pair_term_.size(); ++p)
        position_fill[added.pair_term_[p] + 1] += added.pair_tf_[p];
      for (size_t t = 0; t < n_terms; ++t) position_fill[t + 1] += position_fill[t];
      new_positions.resize(position_fill[n_terms]);
    }
    uint64_t position = 0;
    size_t p = 0;
    for (size_t d = 0; d < new_docs; ++d) {
      for (; p < added.doc_pair_end_[d]; ++p) {
        const uint32_t t = added.pair_term_[p], tf = added.pair_tf_[p];
        const uint64_t slot = fill[t]++;
        fresh_docs[slot] = static_cast<uint32_t>(old_docs + d);
        fresh_tfs[slot] = tf;
        fresh_lengths[slot] = static_cast<uint32_t>(added.doc_lengths_[d]);
        if (keep_positions) {
          std::copy_n(added.pair_positions_.begin() + static_cast<ptrdiff_t>(position), tf,
                      new_positions.begin() + static_cast<ptrdiff_t>(position_fill[t]));
          position_fill[t] += tf;
        }
        position += tf;
      }
    }
  }
  std::vector<uint32_t>().swap(added.pair_term_);
  std::vector<uint32_t>().swap(added.pair_tf_);
  std::vector<uint32_t>().swap(added.pair_positions_);
  out.post_docs = Spliced<uint32_t>(old.post_docs, std::move(fresh_docs));
  out.post_tfs = Spliced<uint32_t>(old.post_tfs, std::move(fresh_tfs));
  out.post_lengths = Spliced<uint32_t>(old.post_lengths, std::move(fresh_lengths));
  out.positions = Spliced<uint32_t>(old.positions, std::move(new_positions));
  const std::span<const uint32_t> new_docs_of = out.post_docs.fresh();
  const std::span<const uint32_t> new_tfs_of = out.post_tfs.fresh();
  const std::span<const uint32_t> new_lengths_of = out.post_lengths.fresh();

  bool positive = true;
  const bool usual = params.k1 >= 0.0 && params.b >= 0.0 && params.b <= 1.0;
  uint64_t total = 0, n_blocks = 0, at = 0;
  for (size_t t = 0; t < n_terms; ++t) {
    const uint64_t kept = old_df(t);
    const uint64_t o0 = t < old_terms ? old.offsets[t] : 0;
    const uint64_t a0 = added_at[t], a1 = added_at[t + 1];
    out.offsets.add(total);
    total += df[t];
    out.block_offsets.add(n_blocks);
    n_blocks += (df[t] + kBlock - 1) / kBlock;
    // The term's postings as they stand, then the new ones.
    out.post_docs.keep(o0, o0 + kept);
    out.post_tfs.keep(o0, o0 + kept);
    out.post_lengths.keep(o0, o0 + kept);
    out.post_docs.take(a1 - a0);
    out.post_tfs.take(a1 - a0);
    out.post_lengths.take(a1 - a0);
    // The term's i-th posting, old or new.
    const auto doc = [&](uint64_t i) {
      return i < kept ? old.post_docs[o0 + i] : new_docs_of[a0 + i - kept];
    };
    const auto sat = [&](uint64_t i) {
      return i < kept
                 ? at_bounds.saturation(old.post_tfs[o0 + i], old.post_lengths[o0 + i])
                 : at_bounds.saturation(new_tfs_of[a0 + i - kept], new_lengths_of[a0 + i - kept]);
    };
    // Whole blocks of the old postings keep their maxima; the rest are taken again.
    const uint64_t whole = kept / kBlock;
    const uint64_t b0 = t < old_terms ? old.block_offsets[t] : 0;
    out.block_max.keep(b0, b0 + whole);
    out.block_last.keep(b0, b0 + whole);
    double m = 0.0;
    for (uint64_t b = b0; b < b0 + whole; ++b) m = std::max(m, old.block_max[b]);
    for (uint64_t a = whole * kBlock; a < df[t]; a += kBlock) {
      const uint64_t z = std::min<uint64_t>(a + kBlock, df[t]);
      double bm = sat(a);
      for (uint64_t q = a + 1; q < z; ++q) bm = std::max(bm, sat(q));
      out.block_max.add(bm);
      out.block_last.add(doc(z - 1));
      m = std::max(m, bm);
    }
    out.term_max.add(m);
    // Champions stay; a new posting above the cut joins them (its document is after the
    // cut's), the others may raise the largest saturation of the rest.
    out.champ_offsets.add(out.champ_docs.size());
    const uint64_t c0 = t < old_terms ? old.champ_offsets[t] : 0;
    const uint64_t c1 = t < old_terms ? old.champ_offsets[t + 1] : 0;
    double cut = 0.0, rest = 0.0;
    uint32_t cut_doc = 0;
    if (c1 > c0) {
      out.champ_docs.keep(c0, c1);
      out.champ_tfs.keep(c0, c1);
      out.champ_lengths.keep(c0, c1);
      cut = old.champ_cut[t];
      cut_doc = old.champ_cut_doc[t];
      rest = old.rest_max[t];
      for (uint64_t q = a0; q < a1; ++q) {
        const double s = at_bounds.saturation(new_tfs_of[q], new_lengths_of[q]);
        if (s > cut) {
          out.champ_docs.add(new_docs_of[q]);
          out.champ_tfs.add(new_tfs_of[q]);
          out.champ_lengths.add(new_lengths_of[q]);
        } else {
          rest = std::max(rest, s);
        }
      }
    }
    out.champ_cut.add(cut);
    out.champ_cut_doc.add(cut_doc);
    out.rest_max.add(rest);
    if (keep_positions) {
      out.position_offsets.add(at);
      if (t < old_terms) {
        out.positions.keep(old.position_offsets[t], old.position_offsets[t + 1]);
        at += old.position_offsets[t + 1] - old.position_offsets[t];
      }
      uint64_t n = 0;
      for (uint64_t q = a0; q < a1; ++q) n += new_tfs_of[q];
      out.positions.take(n);
      at += n;
    }
    if (!usual) {
      const double w = weighing.weight_of_df(df[t]);
      for (uint64_t q = 0; q < df[t]; ++q) {
        const uint32_t tf = q < kept ? old.post_tfs[o0 + q] : new_tfs_of[a0 + q - kept];
        const uint32_t dl = q < kept ? old.post_lengths[o0 + q] : new_lengths_of[a0 + q - kept];
        const double c = weighing.contribution(w, tf, dl);
        positive &= c > 0.0 && std::isfinite(c);
      }
    }
  }
  out.offsets.add(total);
  out.block_offsets.add(n_blocks);
  out.champ_offsets.add(out.champ_docs.size());
  if (keep_positions) out.position_offsets.add(at);
  // With the usual parameters every contribution is a positive weight times a positive
  // saturation: positive and finite.
  params.contributions_positive = usual || positive;
  out.doc_lengths.keep(0, old_docs);
  out.doc_lengths.add(added.doc_lengths_);
  // The terms by text: the old order merged with the new terms'.
  const std::vector<uint32_t> old_order =
      old.term_order.empty() ? sorted_term_order()
                             : std::vector<uint32_t>(old.term_order.begin(), old.term_order.end());
  std::vector<uint32_t> new_order(n_terms - old_terms);
  for (size_t i = 0; i < new_order.size(); ++i) new_order[i] = static_cast<uint32_t>(old_terms + i);
  const TermTable& terms = added.terms_;
  const auto by_text = [&](uint32_t x, uint32_t y) { return terms.term(x) < terms.term(y); };
  std::sort(new_order.begin(), new_order.end(), by_text);
  std::vector<uint32_t> order(n_terms);
  std::merge(old_order.begin(), old_order.end(), new_order.begin(), new_order.end(), order.begin(),
             by_text);
  out.term_order.add(order);
  g.terms = std::move(added.terms_);
  return g;
}

Bm25Okapi Bm25Okapi::appended(Builder&& added, double epsilon) const {
  Growth g = grown_by(std::move(added), epsilon);
  auto built = std::make_shared<Built>();
  const auto spliced = bm25_column_table<Spliced>();
  for_each_column(bm25_column_table<Vector>(), [&](auto i, const auto& column) {
    built.get()->*column.member = (g.columns.*std::get<i>(spliced).member).gathered();
  });
  built->terms = std::move(g.terms);
  built->terms.shrink_to_fit();
  return over(std::move(built), g.params);
}

}  // namespace tessary::query
