#pragma once
// The arrays a BM25 scorer answers from, declared once: `Bm25Arrays<Vector>` is what a
// built scorer owns, `Bm25Columns` the same arrays by reference (a built scorer's vectors or
// a mapped kept file). `kBm25ColumnTable` lists every array with what its length counts; the
// scorer's copying and memory count, and the kept file's writing, reading and checking, all
// loop over it, so a column is added in one place.

#include <cstddef>
#include <cstdint>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

namespace tessary::query {

template <typename T>
using ConstSpan = std::span<const T>;
template <typename T>
using Vector = std::vector<T>;

template <template <typename> class Array>
struct Bm25Arrays {
  Array<char> term_arena;        // term texts back to back
  Array<uint64_t> term_ends;     // by term id: end of its text in term_arena
  Array<uint32_t> term_order;    // term ids, texts ascending byte-wise (kept copies only)
  Array<uint64_t> offsets;       // by term id: its postings are [offsets[t], offsets[t+1])
  Array<uint32_t> post_docs;     // all postings, grouped by term, docs ascending
  Array<uint32_t> post_tfs;      // occurrences of the term in the document
  Array<uint32_t> post_lengths;  // the length of the posting's document
  // Bounds for skipping, as saturations (a posting's contribution over its term's weight,
  // see bm25_weighing.h) at `bounds_avgdl`.
  Array<uint64_t> block_offsets;  // by term id: its blocks are [block_offsets[t], ...[t+1])
  Array<double> block_max;        // largest saturation in each block of postings
  Array<uint32_t> block_last;     // last document of each block
  Array<double> term_max;         // by term id: largest saturation of the term
  // Long terms also keep their best postings apart (in document order), and the largest
  // saturation among the others.
  Array<uint64_t> champ_offsets;
  Array<uint32_t> champ_docs;
  Array<uint32_t> champ_tfs;
  Array<uint32_t> champ_lengths;
  Array<double> champ_cut;        // by term id: saturation of the last champion
  Array<uint32_t> champ_cut_doc;  // and its document
  Array<double> rest_max;         // by term id: largest saturation of a non-champion
  Array<double> doc_lengths;      // terms of each document, by document
  // Where each term occurs, for scorers built to keep it (empty otherwise): a term's
  // postings' positions follow each other from position_offsets[t], each posting's `tf`
  // positions ascending (0 the document's first term).
  Array<uint64_t> position_offsets;  // by term id, plus one
  Array<uint32_t> positions;
};

// The scorer's arrays by reference, with its parameters: what a kept copy holds and what
// queries read. Terms are found by binary search over `term_order`.
struct Bm25Columns : Bm25Arrays<ConstSpan> {
  double avgdl = 0.0;
  double k1 = 1.5;
  double b = 0.75;
  // What a negative idf is raised to: epsilon times the mean idf of all terms.
  double idf_floor = 0.0;
  // The average document length the saturation bounds were taken at.
  double bounds_avgdl = 0.0;
  // Every contribution positive and finite: a zero score means "not touched yet", and
  // per-term maxima bound document scores (the pruned way needs both).
  bool contributions_positive = true;
};

// What a column's length counts, so that a reader can check every column's shape.
enum class Extent : uint8_t {
  kFree,        // nothing the others fix (the term texts)
  kTerms,       // one element per term
  kTermBounds,  // one per term, plus one: slice bounds into the column that follows
  kPostings,
  kBlocks,
  kChampions,
  kDocuments,
};

// How a query reads a column: the slices of its terms, checked before they are read.
enum class QueryRead : uint8_t {
  kNone,       // not read per term, or read through its own checked probes (term lookup)
  kTermSlice,  // the term's own element(s)
  kPostings,   // the term's postings
  kBlocks,     // the term's blocks
  kChampions,  // the term's champions
};

template <typename Member>
struct ColumnSpec {
  Member member;
  Extent extent;
  QueryRead read;
};

template <template <typename> class Array>
constexpr auto bm25_column_table() {
  using A = Bm25Arrays<Array>;
  using E = Extent;
  using Q = QueryRead;
  return std::tuple{
      ColumnSpec{&A::term_arena, E::kFree, Q::kNone},
      ColumnSpec{&A::term_ends, E::kTerms, Q::kNone},
      ColumnSpec{&A::term_order, E::kTerms, Q::kNone},
      ColumnSpec{&A::offsets, E::kTermBounds, Q::kTermSlice},
      ColumnSpec{&A::post_docs, E::kPostings, Q::kPostings},
      ColumnSpec{&A::post_tfs, E::kPostings, Q::kPostings},
      ColumnSpec{&A::post_lengths, E::kPostings, Q::kPostings},
      ColumnSpec{&A::block_offsets, E::kTermBounds, Q::kTermSlice},
      ColumnSpec{&A::block_max, E::kBlocks, Q::kBlocks},
      ColumnSpec{&A::block_last, E::kBlocks, Q::kBlocks},
      ColumnSpec{&A::term_max, E::kTerms, Q::kTermSlice},
      ColumnSpec{&A::champ_offsets, E::kTermBounds, Q::kTermSlice},
      ColumnSpec{&A::champ_docs, E::kChampions, Q::kChampions},
      ColumnSpec{&A::champ_tfs, E::kChampions, Q::kChampions},
      ColumnSpec{&A::champ_lengths, E::kChampions, Q::kChampions},
      ColumnSpec{&A::champ_cut, E::kTerms, Q::kTermSlice},
      ColumnSpec{&A::champ_cut_doc, E::kTerms, Q::kTermSlice},
      ColumnSpec{&A::rest_max, E::kTerms, Q::kTermSlice},
      ColumnSpec{&A::doc_lengths, E::kDocuments, Q::kNone},
      ColumnSpec{&A::position_offsets, E::kFree, Q::kNone},
      ColumnSpec{&A::positions, E::kFree, Q::kNone},
  };
}

inline constexpr size_t kBm25ColumnCount =
    std::tuple_size_v<decltype(bm25_column_table<ConstSpan>())>;

// Calls f(i, column) for each column of `table` in order, i as a compile-time constant.
template <typename Table, typename F>
constexpr void for_each_column(const Table& table, F&& f) {
  [&]<size_t... I>(std::index_sequence<I...>) {
    (f(std::integral_constant<size_t, I>{}, std::get<I>(table)), ...);
  }
  (std::make_index_sequence<std::tuple_size_v<Table>>{});
}

}  // namespace tessary::query
