// The distance kernels for processors with AVX2 and FMA. This file alone is compiled with
// -mavx2 -mfma; the rest of the build stays portable, and distance_kernels() hands these out
// only after asking the processor. The lanes are 128 bits wide on purpose: lane k of one
// register is lane k of the portable loops, so every result has the same bits.

#include "ostrune/distance_kernels.h"

#if defined(__x86_64__) && defined(__AVX2__) && defined(__FMA__)

#include <immintrin.h>

#include <cmath>

namespace ostrune::detail {
namespace {

inline float lanes_sum(__m128 v) {
  // (l0 + l1) + (l2 + l3), the same association as the portable loops.
  const __m128 pairs = _mm_add_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_movehl_ps(pairs, pairs)));
}

inline float fma1(float a, float b, float c) {
  return _mm_cvtss_f32(_mm_fmadd_ss(_mm_set_ss(a), _mm_set_ss(b), _mm_set_ss(c)));
}

float dot_avx2(const float* a, const float* b, std::size_t n) {
  __m128 acc = _mm_setzero_ps();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) acc = _mm_fmadd_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i), acc);
  float s = lanes_sum(acc);
  for (; i < n; ++i) s = fma1(a[i], b[i], s);
  return s;
}

float squared_norm_avx2(const float* a, std::size_t n) {
  return dot_avx2(a, a, n);
}

void cosine_sums_avx2(const float* a, const float* b, std::size_t n, float out[3]) {
  __m128 d = _mm_setzero_ps(), na = _mm_setzero_ps(), nb = _mm_setzero_ps();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 va = _mm_loadu_ps(a + i);
    const __m128 vb = _mm_loadu_ps(b + i);
    d = _mm_fmadd_ps(va, vb, d);
    na = _mm_fmadd_ps(va, va, na);
    nb = _mm_fmadd_ps(vb, vb, nb);
  }
  float sd = lanes_sum(d), sa = lanes_sum(na), sb = lanes_sum(nb);
  for (; i < n; ++i) {
    sd = fma1(a[i], b[i], sd);
    sa = fma1(a[i], a[i], sa);
    sb = fma1(b[i], b[i], sb);
  }
  out[0] = sd;
  out[1] = sa;
  out[2] = sb;
}

float squared_l2_avx2(const float* a, const float* b, std::size_t n) {
  __m128 acc = _mm_setzero_ps();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 d = _mm_sub_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i));
    acc = _mm_fmadd_ps(d, d, acc);
  }
  float s = lanes_sum(acc);
  for (; i < n; ++i) {
    const float d = a[i] - b[i];
    s = fma1(d, d, s);
  }
  return s;
}

inline __m128 abs_ps(__m128 v) {
  return _mm_andnot_ps(_mm_set1_ps(-0.0f), v);
}

float l1_avx2(const float* a, const float* b, std::size_t n) {
  __m128 acc = _mm_setzero_ps();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    acc = _mm_add_ps(acc, abs_ps(_mm_sub_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i))));
  }
  float s = lanes_sum(acc);
  for (; i < n; ++i) {
    s += std::fabs(a[i] - b[i]);
  }
  return s;
}

float linf_avx2(const float* a, const float* b, std::size_t n) {
  // maxps(x, m) yields m unless x > m, so a NaN difference is passed over as in the portable
  // loop; the maximum of the rest does not depend on the lane it went through.
  __m128 m = _mm_setzero_ps();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    m = _mm_max_ps(abs_ps(_mm_sub_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i))), m);
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, m);
  float r = 0.0f;
  for (float x : lanes) {
    if (x > r) r = x;
  }
  for (; i < n; ++i) {
    const float ad = std::fabs(a[i] - b[i]);
    if (ad > r) r = ad;
  }
  return r;
}

std::uint64_t hamming_avx2(const float* a, const float* b, std::size_t n) {
  const __m128 half = _mm_set1_ps(0.5f);
  std::uint64_t count = 0;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 sa = _mm_cmp_ps(_mm_loadu_ps(a + i), half, _CMP_GE_OQ);
    const __m128 sb = _mm_cmp_ps(_mm_loadu_ps(b + i), half, _CMP_GE_OQ);
    count += __builtin_popcount(_mm_movemask_ps(_mm_xor_ps(sa, sb)));
  }
  for (; i < n; ++i) count += (a[i] >= 0.5f) != (b[i] >= 0.5f);
  return count;
}

void dot4_avx2(const float* q, const float* const b[4], std::size_t n, float out[4]) {
  __m128 acc0 = _mm_setzero_ps(), acc1 = _mm_setzero_ps();
  __m128 acc2 = _mm_setzero_ps(), acc3 = _mm_setzero_ps();
  const float* b0 = b[0];
  const float* b1 = b[1];
  const float* b2 = b[2];
  const float* b3 = b[3];
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 vq = _mm_loadu_ps(q + i);
    acc0 = _mm_fmadd_ps(vq, _mm_loadu_ps(b0 + i), acc0);
    acc1 = _mm_fmadd_ps(vq, _mm_loadu_ps(b1 + i), acc1);
    acc2 = _mm_fmadd_ps(vq, _mm_loadu_ps(b2 + i), acc2);
    acc3 = _mm_fmadd_ps(vq, _mm_loadu_ps(b3 + i), acc3);
  }
  float s0 = lanes_sum(acc0), s1 = lanes_sum(acc1), s2 = lanes_sum(acc2), s3 = lanes_sum(acc3);
  for (; i < n; ++i) {
    s0 = fma1(q[i], b0[i], s0);
    s1 = fma1(q[i], b1[i], s1);
    s2 = fma1(q[i], b2[i], s2);
    s3 = fma1(q[i], b3[i], s3);
  }
  out[0] = s0;
  out[1] = s1;
  out[2] = s2;
  out[3] = s3;
}

constexpr DistanceKernels kAvx2 = {
    "avx2-fma", dot_avx2,  squared_norm_avx2, cosine_sums_avx2, squared_l2_avx2,
    l1_avx2,    linf_avx2, hamming_avx2,      dot4_avx2,
};

}  // namespace

const DistanceKernels* avx2_distance_kernels() {
  static const bool usable = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return usable ? &kAvx2 : nullptr;
}

}  // namespace ostrune::detail

#else

namespace ostrune::detail {
const DistanceKernels* avx2_distance_kernels() {
  return nullptr;
}
}  // namespace ostrune::detail

#endif
