#include "tessary-search/meaning_index.h"

#include <algorithm>
#include <bit>

#include "ostrune/quantization.h"

namespace tessary::search {

namespace {

float int8_dot(std::span<const float> query, std::span<const int8_t> code, float scale) {
  float sum = 0;
  for (size_t j = 0; j < kVectorDim; ++j) sum += query[j] * float(code[j]);
  return sum * scale;
}

bool nearer(const MeaningHit& a, const MeaningHit& b) {
  return a.score != b.score ? a.score > b.score : a.entry < b.entry;
}

std::vector<MeaningHit> best(std::vector<MeaningHit> hits, size_t k) {
  const size_t n = std::min(k, hits.size());
  std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(n), hits.end(),
                    nearer);
  hits.resize(n);
  return hits;
}

}  // namespace

size_t default_candidates(size_t k) {
  return std::max<size_t>(1000, 40 * k);
}

std::vector<MeaningHit> nearest_vectors(const VectorFile& file, std::span<const float> query,
                                        size_t k, size_t candidates) {
  if (k == 0 || query.size() != kVectorDim || file.size() == 0) return {};
  ostrune::BinaryQuantizer quantizer;
  quantizer.dim = kVectorDim;
  quantizer.thresholds.assign(file.thresholds().begin(), file.thresholds().end());
  const std::vector<uint64_t> q = quantizer.encode(query);

  // Hamming distances of every entry, packed with the entry so that one sort key orders them.
  const std::span<const uint64_t> signs = file.sign_codes();
  std::vector<uint64_t> keyed(file.size());
  for (size_t i = 0; i < file.size(); ++i) {
    const uint64_t* s = signs.data() + i * kSignWords;
    uint32_t d = 0;
    for (size_t w = 0; w < kSignWords; ++w) d += std::popcount(q[w] ^ s[w]);
    keyed[i] = (uint64_t{d} << 32) | i;
  }
  const size_t n = std::min(candidates, keyed.size());
  if (n == 0) return {};
  std::nth_element(keyed.begin(), keyed.begin() + static_cast<std::ptrdiff_t>(n - 1), keyed.end());
  std::vector<MeaningHit> ranked;
  ranked.reserve(n);
  for (size_t c = 0; c < n; ++c) {
    const uint32_t entry = static_cast<uint32_t>(keyed[c]);
    std::span<const int8_t> code = file.int8_row(entry);
    if (code.empty()) continue;
    ranked.push_back({entry, int8_dot(query, code, file.scale(entry))});
  }
  return best(std::move(ranked), k);
}

std::vector<MeaningHit> nearest_vectors_exhaustive(const VectorFile& file,
                                                   std::span<const float> query, size_t k) {
  if (query.size() != kVectorDim) return {};
  std::vector<MeaningHit> all;
  for (uint32_t i = 0; i < file.size(); ++i) {
    std::span<const int8_t> code = file.int8_row(i);
    if (!code.empty()) all.push_back({i, int8_dot(query, code, file.scale(i))});
  }
  return best(std::move(all), k);
}

}  // namespace tessary::search
