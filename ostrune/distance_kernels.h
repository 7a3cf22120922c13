#pragma once
// The inner loops behind compute_distance, as one table of functions per instruction set.
// Every table computes the same values bit for bit: four lanes, fused multiply-add for
// products, lanes added as (l0 + l1) + (l2 + l3), trailing components one by one.
// Internal to the vector index and its tests; the table in use is picked once per process.

#include <cstddef>
#include <cstdint>

namespace ostrune::detail {

struct DistanceKernels {
  const char* name;
  float (*dot)(const float* a, const float* b, std::size_t n);
  float (*squared_norm)(const float* a, std::size_t n);
  // a.b, |a|^2 and |b|^2 in one pass.
  void (*cosine_sums)(const float* a, const float* b, std::size_t n, float out[3]);
  float (*squared_l2)(const float* a, const float* b, std::size_t n);
  float (*l1)(const float* a, const float* b, std::size_t n);
  float (*linf)(const float* a, const float* b, std::size_t n);
  std::uint64_t (*hamming)(const float* a, const float* b, std::size_t n);
  // out[j] = dot(q, b[j], n) for j < 4; four independent chains in flight at once.
  void (*dot4)(const float* q, const float* const b[4], std::size_t n, float out[4]);
};

// The table for this CPU: AVX2 with FMA where the processor has both, else the portable one.
const DistanceKernels& distance_kernels();
const DistanceKernels& portable_distance_kernels();
// Null when the build or the processor lacks AVX2 and FMA.
const DistanceKernels* avx2_distance_kernels();

}  // namespace ostrune::detail
