/*
 * Turns a metric and two vectors into one distance: a kernel table does the summing, and the code
 * here finishes the result with a root, a negation, the cosine division or a cast.
 * compute_distance settles unequal lengths first, then gets the table from distance_kernels() and
 * dispatches on the metric. That table is picked on the first call and shared by later ones, the
 * AVX2 set winning whenever avx2_distance_kernels() offers it. Both sets must give equal bits, so
 * a change to the order of operations in a loop here has to be made in its AVX2 twin too.
 */
#include "ostrune/distance.h"

#include <cmath>

#include "ostrune/distance_kernels.h"

namespace ostrune {
namespace detail {
namespace {

// The portable kernels. std::fma is exact on every platform; on x86-64 without FMA in the
// baseline it is a library call, which is why the AVX2 table exists.

inline float lanes_sum(const float l[4]) {
  // Float addition is not associative, so the parentheses are part of the result: lanes 1e8, 1,
  // -1e8, 1 give 0 here but 1 when added from left to right.
  return (l[0] + l[1]) + (l[2] + l[3]);
}

float dot_portable(const float* a, const float* b, std::size_t n) {
  float l[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (int k = 0; k < 4; ++k) l[k] = std::fma(a[i + k], b[i + k], l[k]);
  }
  float s = lanes_sum(l);
  // The tail is added to the finished lane sum, not fed back into the lanes. With n = 6,
  // components 0 to 3 go through the lanes and 4 and 5 are added here.
  for (; i < n; ++i) s = std::fma(a[i], b[i], s);
  return s;
}

float squared_norm_portable(const float* a, std::size_t n) {
  return dot_portable(a, a, n);
}

// Each of the three sums has its own lanes and follows the order of dot_portable, so it has the
// same bits as a separate dot or squared_norm call. Cached norms depend on this.
void cosine_sums_portable(const float* a, const float* b, std::size_t n, float out[3]) {
  float d[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float na[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float nb[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (int k = 0; k < 4; ++k) {
      d[k] = std::fma(a[i + k], b[i + k], d[k]);
      na[k] = std::fma(a[i + k], a[i + k], na[k]);
      nb[k] = std::fma(b[i + k], b[i + k], nb[k]);
    }
  }
  float sd = lanes_sum(d), sa = lanes_sum(na), sb = lanes_sum(nb);
  for (; i < n; ++i) {
    sd = std::fma(a[i], b[i], sd);
    sa = std::fma(a[i], a[i], sa);
    sb = std::fma(b[i], b[i], sb);
  }
  out[0] = sd;
  out[1] = sa;
  out[2] = sb;
}

float squared_l2_portable(const float* a, const float* b, std::size_t n) {
  float l[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (int k = 0; k < 4; ++k) {
      const float d = a[i + k] - b[i + k];
      l[k] = std::fma(d, d, l[k]);
    }
  }
  float s = lanes_sum(l);
  for (; i < n; ++i) {
    const float d = a[i] - b[i];
    s = std::fma(d, d, s);
  }
  return s;
}

float l1_portable(const float* a, const float* b, std::size_t n) {
  float l[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (int k = 0; k < 4; ++k) l[k] += std::fabs(a[i + k] - b[i + k]);
  }
  float s = lanes_sum(l);
  for (; i < n; ++i) s += std::fabs(a[i] - b[i]);
  return s;
}

float linf_portable(const float* a, const float* b, std::size_t n) {
  // A NaN difference never compares greater, so it is passed over; the maximum of the rest
  // does not depend on the order of visiting.
  float m = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const float d = std::fabs(a[i] - b[i]);
    if (d > m) m = d;
  }
  return m;
}

std::uint64_t hamming_portable(const float* a, const float* b, std::size_t n) {
  std::uint64_t count = 0;
  // A NaN component fails the comparison and so counts as not set.
  for (std::size_t i = 0; i < n; ++i) count += (a[i] >= 0.5f) != (b[i] >= 0.5f);
  return count;
}

void dot4_portable(const float* q, const float* const b[4], std::size_t n, float out[4]) {
  for (int j = 0; j < 4; ++j) out[j] = dot_portable(q, b[j], n);
}

constexpr DistanceKernels kPortable = {
    "portable",  dot_portable,  squared_norm_portable, cosine_sums_portable, squared_l2_portable,
    l1_portable, linf_portable, hamming_portable,      dot4_portable,
};

const DistanceKernels& pick_kernels() {
  if (const DistanceKernels* k = avx2_distance_kernels()) return *k;
  return kPortable;
}

}  // namespace

const DistanceKernels& portable_distance_kernels() {
  return kPortable;
}

const DistanceKernels& distance_kernels() {
  // Initialization of a local static runs once even if several threads make the first call
  // together.
  static const DistanceKernels& chosen = pick_kernels();
  return chosen;
}

}  // namespace detail

std::optional<Distance> distance_from_index(std::uint32_t index) {
  if (index >= kDistanceVariantCount) return std::nullopt;
  return static_cast<Distance>(index);
}

std::string_view distance_name(Distance d) {
  switch (d) {
    case Distance::Cosine:
      return "Cosine";
    case Distance::Euclidean:
      return "Euclidean";
    case Distance::DotProduct:
      return "DotProduct";
    case Distance::Manhattan:
      return "Manhattan";
    case Distance::Hamming:
      return "Hamming";
    case Distance::Chebyshev:
      return "Chebyshev";
  }
  return "unknown";
}

float cosine_from_sums(float dot, float norm_a, float norm_b) {
  const float s = std::sqrt(norm_a * norm_b);
  // Keeps zero and tiny vectors from dividing by almost nothing. Two vectors {1e-4, 0} have norms
  // of 1e-8, a root of 1e-8, and so distance 1 although they are equal.
  if (s < 1.1920929e-7f) return 1.0f;
  return 1.0f - dot / s;
}

float squared_norm(std::span<const float> v) {
  return detail::distance_kernels().squared_norm(v.data(), v.size());
}

float compute_distance(Distance metric, std::span<const float> a, std::span<const float> b) {
  // The kernels take one length for both pointers, so this must come before any component is read.
  if (a.size() != b.size()) return kFarDistance;
  const detail::DistanceKernels& k = detail::distance_kernels();
  const float* pa = a.data();
  const float* pb = b.data();
  const std::size_t n = a.size();
  switch (metric) {
    case Distance::Cosine: {
      float sums[3];
      k.cosine_sums(pa, pb, n, sums);
      return cosine_from_sums(sums[0], sums[1], sums[2]);
    }
    case Distance::Euclidean:
      return std::sqrt(k.squared_l2(pa, pb, n));
    case Distance::DotProduct:
      // Negated because a larger product means nearer, while callers expect smaller to be nearer.
      return -k.dot(pa, pb, n);
    case Distance::Manhattan:
      return k.l1(pa, pb, n);
    case Distance::Hamming:
      return static_cast<float>(k.hamming(pa, pb, n));
    case Distance::Chebyshev:
      return k.linf(pa, pb, n);
  }
  return kFarDistance;
}

std::string_view distance_kernel_name() {
  return detail::distance_kernels().name;
}

}  // namespace ostrune
