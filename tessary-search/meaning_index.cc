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

// The scan's inner loop, also built for processors with the POPCNT instruction, since the
// portable build's popcount is a library call per word. The build is picked on the first call
// rather than by the loader (an ifunc), whose resolver runs before a sanitizer's runtime is up.
inline void hamming_distances_with(const uint64_t* query, const uint64_t* signs, size_t count,
                                   uint16_t* out) {
  for (size_t i = 0; i < count; ++i) {
    const uint64_t* s = signs + i * kSignWords;
    uint32_t d = 0;
    for (size_t w = 0; w < kSignWords; ++w)
      d += static_cast<uint32_t>(std::popcount(query[w] ^ s[w]));
    out[i] = static_cast<uint16_t>(d);
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("popcnt"))) void hamming_distances_popcnt(const uint64_t* query,
                                                                const uint64_t* signs, size_t count,
                                                                uint16_t* out) {
  hamming_distances_with(query, signs, count, out);
}
#endif

void hamming_distances_portable(const uint64_t* query, const uint64_t* signs, size_t count,
                                uint16_t* out) {
  hamming_distances_with(query, signs, count, out);
}

void hamming_distances(const uint64_t* query, const uint64_t* signs, size_t count, uint16_t* out) {
  using Kernel = void (*)(const uint64_t*, const uint64_t*, size_t, uint16_t*);
#if defined(__x86_64__) && defined(__GNUC__)
  static const Kernel kernel =
      __builtin_cpu_supports("popcnt") ? hamming_distances_popcnt : hamming_distances_portable;
#else
  static const Kernel kernel = hamming_distances_portable;
#endif
  kernel(query, signs, count, out);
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

  // The Hamming distance of every entry (at most kVectorDim, so 16 bits), and how many
  // entries lie at each distance.
  const std::span<const uint64_t> signs = file.sign_codes();
  std::vector<uint16_t> distance(file.size());
  std::vector<uint32_t> at_distance(kVectorDim + 1, 0);
  hamming_distances(q.data(), signs.data(), file.size(), distance.data());
  for (uint16_t d : distance) ++at_distance[d];
  const size_t n = std::min(candidates, distance.size());
  if (n == 0) return {};
  // The candidates are the n entries of least (distance, entry): every entry nearer than the
  // distance where the count reaches n, and the first ones at that distance.
  size_t below = 0;
  uint32_t cut = 0;
  while (below + at_distance[cut] < n) below += at_distance[cut++];
  size_t at_cut = n - below;
  std::vector<uint32_t> chosen;
  chosen.reserve(n);
  for (size_t i = 0; i < distance.size(); ++i) {
    if (distance[i] < cut) {
      chosen.push_back(static_cast<uint32_t>(i));
    } else if (distance[i] == cut && at_cut > 0) {
      chosen.push_back(static_cast<uint32_t>(i));
      --at_cut;
    }
  }
  std::vector<MeaningHit> ranked;
  ranked.reserve(n);
  for (const uint32_t entry : chosen) {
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
