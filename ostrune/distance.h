#pragma once
// The six metrics of the vector index. Every metric maps two float vectors to a float where
// smaller means nearer; vectors of different lengths are kFarDistance apart whatever they hold.
// Sums run in single precision over four lanes (lane k takes components k, k+4, ...), products
// accumulate with fused multiply-add, the lanes are added as (l0 + l1) + (l2 + l3) and the
// trailing components one by one after that. Every code path (the portable one and the AVX2
// one chosen at run time) follows this order, so results are identical to the last bit.
// Thread-safe: pure functions.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ostrune/record_codec.h"

namespace ostrune {

// The encoded form of a metric is its position in this list (0 to 5).
enum class Distance : std::uint32_t {
  Cosine = 0,      // 1 - a.b / sqrt(|a|^2 |b|^2); exactly 1 when that root is below 2^-23
  Euclidean = 1,   // sqrt(sum (a_i - b_i)^2)
  DotProduct = 2,  // -(a.b)
  Manhattan = 3,   // sum |a_i - b_i|
  Hamming = 4,     // positions where (a_i >= 0.5) != (b_i >= 0.5), as a float
  Chebyshev = 5,   // max |a_i - b_i|, 0 for empty vectors; NaN differences are passed over
};

inline constexpr std::uint32_t kDistanceVariantCount = 6;
// Records encode a metric as its variant index.
template <>
inline constexpr std::uint32_t kEnumVariants<Distance> = kDistanceVariantCount;

// The largest finite float: the distance of vectors of different lengths, and of a node
// that has no stored vector.
inline constexpr float kFarDistance = 3.4028235e38f;

// The metric with encoded index `index`, or nothing when it is not below kDistanceVariantCount.
std::optional<Distance> distance_from_index(std::uint32_t index);
inline std::uint32_t distance_index(Distance d) {
  return static_cast<std::uint32_t>(d);
}
std::string_view distance_name(Distance d);

float compute_distance(Distance metric, std::span<const float> a, std::span<const float> b);

// Sum of squares of `v` in the lane order above; Cosine divides by the root of the product of
// two of these, so an index may keep them per stored vector without changing any result.
float squared_norm(std::span<const float> v);

// Cosine from its three sums, exactly as compute_distance(Cosine, ...) combines them.
float cosine_from_sums(float dot, float norm_a, float norm_b);

// The name of the kernel set in use ("avx2-fma" or "portable"), for benchmark reports.
std::string_view distance_kernel_name();

}  // namespace ostrune
