#pragma once
// Okapi BM25 over documents given as term lists: classic Okapi idf with an epsilon floor for
// negative values, and a smoothed fallback weight at query time for terms whose idf is not
// positive. Built once, then read-only; appended() gives a scorer over more documents
// without working out again what the postings already held.
//
// Layout: terms are interned to dense ids; each term's postings are one slice of flat arrays
// (document index, term frequency, the document's length). A posting's contribution is worked
// out when a query reads it, from the corpus statistics of the scorer (bm25_weighing.h), so
// postings stay what they are as the corpus grows; the largest saturation of every block of
// 64 postings bounds the contributions there. Two ways to answer, with identical results:
//  - exhaustive: term at a time, adding contributions into a dense score array and
//    remembering which documents were touched; costs every posting of the query's terms;
//  - pruned: document at a time over all the query's lists at once, skipping documents and
//    whole blocks whose score bound cannot reach the current k-th score (MaxScore with block
//    maxima; a long term's 256 best postings form a list of their own, so the rest of it
//    has a low bound). Every document that is scored gets its exact sum in query-term
//    order, so ranks and scores match the exhaustive way bit for bit.
// Neither allocates per document. Thread-safe for concurrent queries after construction.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessary-query/bm25_columns.h"
#include "tessary-query/spliced.h"
#include "tessary-query/term_table.h"
#include "tessary-query/tokenizer.h"

namespace tessary::query {

struct ScoredDoc {
  uint32_t doc = 0;  // index in the document list given at construction
  double score = 0.0;
  bool operator==(const ScoredDoc&) const = default;
};

// The postings of one term, in ascending document order.
struct PostingsView {
  std::span<const uint32_t> docs;
  std::span<const uint32_t> tfs;  // occurrences of the term in each document
};

class Bm25Okapi {
 public:
  class Builder;

  Bm25Okapi() = default;
  Bm25Okapi(Bm25Okapi&&) noexcept = default;
  Bm25Okapi& operator=(Bm25Okapi&&) noexcept = default;

  // A scorer over arrays held elsewhere (a mapped file); `keep` owns them and lives as long
  // as the scorer. The columns must be what columns() of a built scorer gave.
  static Bm25Okapi from_columns(const Bm25Columns& columns, std::shared_ptr<const void> keep);
  // This scorer's arrays. A built scorer's term_order is empty: sorted_term_order() gives it.
  Bm25Columns columns() const { return c_; }
  std::vector<uint32_t> sorted_term_order() const;
  std::string_view term_text(uint32_t id) const;

  static Bm25Okapi with_params(const std::vector<std::vector<std::string>>& term_lists, double k1,
                               double b, double epsilon);

  // This scorer's documents followed by those of `added` (a builder made by
  // Builder::after(*this)), with this scorer's k1 and b: it ranks as a scorer built over all
  // of them in one go, same scores to the bit. The postings are copied as they stand and
  // keep their skipping bounds; only the statistics and the new postings are worked out.
  Bm25Okapi appended(Builder&& added, double epsilon) const;
  // The same as columns laid out in runs over this scorer's own and the new elements, for
  // writing out without a copy of what stays: `columns` but for the term texts (`terms`),
  // `params` the statistics. It refers to this scorer's arrays.
  struct Growth {
    Bm25Arrays<Spliced> columns;
    Bm25Columns params;
    TermTable terms;  // every term, by id
  };
  Growth grown_by(Builder&& added, double epsilon) const;

  enum class Strategy {
    kAuto,        // pruned for small k when one long list dominates, exhaustive otherwise
    kExhaustive,  // every posting of every query term
    kPruned,      // skip what cannot reach the top k (falls back when not applicable)
  };

  // The documents with a positive score for these terms (a repeated term counts each time),
  // best first: score descending, then document index ascending; at most k. The strategy
  // changes only the cost, never the result.
  std::vector<ScoredDoc> top_k_positive(std::span<const std::string> query, size_t k,
                                        Strategy strategy = Strategy::kAuto) const;
  std::vector<ScoredDoc> top_k_positive(const TermList& query, size_t k,
                                        Strategy strategy = Strategy::kAuto) const;

  // The same for query terms given as term ids (term_id() of each; kNotFound is skipped).
  std::vector<ScoredDoc> top_k_positive_ids(std::span<const uint32_t> term_ids, size_t k,
                                            Strategy strategy = Strategy::kAuto) const;

  size_t corpus_size() const { return c_.doc_lengths.size(); }
  double avgdl() const { return c_.avgdl; }
  double k1() const { return c_.k1; }
  double b() const { return c_.b; }
  std::span<const double> doc_lengths() const { return c_.doc_lengths; }
  size_t term_count() const { return c_.term_ends.size(); }
  // The dense id of a term of the corpus, or TermTable::kNotFound.
  uint32_t term_id(std::string_view term) const { return find_term(term); }
  // The stored idf (after the floor) of a term of the corpus; nullopt for any other text.
  std::optional<double> idf(std::string_view term) const;
  // Empty for a term that occurs nowhere.
  PostingsView postings(std::string_view term) const;
  // Bytes held by the scorer's own arrays and tables (not counting per-query scratch).
  size_t memory_bytes() const;

 private:
  struct Scratch;
  struct Cursor;
  // A built scorer's own arrays; its term texts live in `terms` (term_arena, term_ends and
  // term_order stay empty).
  struct Built : Bm25Arrays<Vector> {
    TermTable terms;
  };
  // One spare per-query working memory, handed from query to query.
  class SpareScratch {
   public:
    SpareScratch() = default;
    SpareScratch(SpareScratch&& other) noexcept : spare_(other.spare_.exchange(nullptr)) {}
    SpareScratch& operator=(SpareScratch&& other) noexcept;
    ~SpareScratch();
    std::unique_ptr<Scratch> take(const Bm25Columns& c) const;
    void give_back(std::unique_ptr<Scratch> scratch) const;

   private:
    mutable std::atomic<Scratch*> spare_{nullptr};
  };

  template <typename Terms>
  std::vector<ScoredDoc> top_k(const Terms& query, size_t k, Strategy strategy) const;
  void exhaustive(Scratch& s, size_t k, std::vector<ScoredDoc>& out) const;
  void pruned(Scratch& s, size_t k, std::vector<ScoredDoc>& out) const;
  uint32_t find_term(std::string_view term) const;
  static Bm25Okapi over(std::shared_ptr<const Built> built, const Bm25Columns& params);

  std::shared_ptr<const Built> built_;  // null for a scorer over arrays held elsewhere
  std::shared_ptr<const void> keep_;    // what the columns point into
  Bm25Columns c_;                       // what queries read
  SpareScratch spare_;
};

// Collects documents one at a time, then computes the scorer. Memory grows with the number
// of (document, distinct term) pairs.
class Bm25Okapi::Builder {
 public:
  // Whether the scorer keeps where each term occurs (for phrases).
  enum class Positions { kDrop, kKeep };
  explicit Builder(Positions positions = Positions::kDrop) : keep_positions_(positions) {}
  // A builder holding the documents of `index`, to add more to: finishing it gives what a
  // builder fed every document from the start would (same ids, same arithmetic). It keeps
  // positions when the index has them.
  static Builder resume(const Bm25Okapi& index);
  // A builder of documents to follow those of `index` (Bm25Okapi::appended()): it knows the
  // index's terms, and holds only the new documents. It keeps positions when the index has
  // them.
  static Builder after(const Bm25Okapi& index);
  size_t document_count() const { return doc_lengths_.size(); }
  void add_document(const TermList& terms);
  void add_document(std::span<const std::string> terms);
  Bm25Okapi finish(double k1, double b, double epsilon) &&;

 private:
  friend class Bm25Okapi;
  template <typename Terms>
  void add(const Terms& terms);

  TermTable terms_;
  std::vector<uint32_t> df_;         // by term id
  std::vector<uint32_t> last_doc_;   // by term id: last document that counted it, plus one
  std::vector<uint32_t> count_;      // by term id: occurrences in the current document
  std::vector<uint32_t> doc_terms_;  // scratch: distinct term ids of the current document
  std::vector<uint32_t> pair_term_;  // all (document, term) pairs in document order
  std::vector<uint32_t> pair_tf_;
  std::vector<uint64_t> doc_pair_end_;
  std::vector<double> doc_lengths_;
  double total_length_ = 0.0;
  Positions keep_positions_ = Positions::kDrop;
  std::vector<uint32_t> pair_positions_;  // kept: each pair's positions, pairs in order
  std::vector<uint64_t> fill_;            // scratch by term id: next slot of its positions
  std::vector<uint32_t> token_ids_;       // scratch: the current document's terms by id
};

}  // namespace tessary::query
