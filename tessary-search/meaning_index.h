#pragma once
// The nearest kept vectors to a query vector: every sign code of the file is scanned for its
// Hamming distance to the query's, and the closest `candidates` of them are ranked by the dot
// product of the query with their int8 codes. A flat scan on purpose: at half a million
// ideas it reads 32 MB of sign codes in a few milliseconds, needs no graph in memory, and its
// recall against exact search is measured in bench/meaning_bench.cc. Pure functions over an
// open file; thread-safe.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tessary-search/vector_file.h"

namespace tessary::search {

struct MeaningHit {
  uint32_t entry = 0;  // index in the vector file
  float score = 0;     // approximate cosine similarity, higher is nearer
  bool operator==(const MeaningHit&) const = default;
};

// How many sign-code candidates a query of k hits ranks by its int8 codes.
size_t default_candidates(size_t k);

// The k entries nearest `query` (a unit vector of kVectorDim floats), nearest first. Entries
// whose int8 row is damaged are left out.
std::vector<MeaningHit> nearest_vectors(const VectorFile& file, std::span<const float> query,
                                        size_t k, size_t candidates);

// The same by the int8 codes of every entry, no scan: the oracle the scan is held to.
std::vector<MeaningHit> nearest_vectors_exhaustive(const VectorFile& file,
                                                   std::span<const float> query, size_t k);

}  // namespace tessary::search
