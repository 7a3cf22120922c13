// The AVX2+FMA kernel of PackedMatrix. This file alone is compiled with -mavx2 -mfma; the
// rest of the build stays portable, and best_matrix_kernel() hands this kernel out only
// after asking the processor.
//
// W is packed in panels of 16 columns: panel p holds, row after row of W, its 16 columns
// 16p..16p+15 (zeros past the last column). A block of up to 6 rows of x times one panel
// keeps its 6 x 16 sums in 12 registers while the depth runs; the depth is cut into slices
// of 256 so that the slice of a panel (16 KiB) stays in the first-level cache while every
// row block passes over it.

#include "tessary-embed/packed_matrix.h"

#if defined(__x86_64__) && defined(__AVX2__) && defined(__FMA__)

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace tessary::embed::detail {
namespace {

constexpr int P = kPanelWidth;
constexpr int kRowBlock = 6;
constexpr int kDepthSlice = 256;

template <int R>
void rows_times_panel(const float* x, int depth, const float* panel, const float* bias, int k0,
                      int k1, float* y, int cols, int col0) {
  __m256 acc[R][2];
  const int width = std::min(P, cols - col0);
  alignas(32) float tmp[R][P];
  if (k0 == 0) {
    const __m256 b0 = _mm256_loadu_ps(bias + col0), b1 = _mm256_loadu_ps(bias + col0 + 8);
#pragma GCC unroll 6
    for (int r = 0; r < R; ++r) {
      acc[r][0] = b0;
      acc[r][1] = b1;
    }
  } else {
#pragma GCC unroll 6
    for (int r = 0; r < R; ++r) {
      const float* from = y + r * cols + col0;
      if (width < P) {
        std::memset(tmp[r], 0, sizeof tmp[r]);
        std::memcpy(tmp[r], from, sizeof(float) * width);
        from = tmp[r];
      }
      acc[r][0] = _mm256_loadu_ps(from);
      acc[r][1] = _mm256_loadu_ps(from + 8);
    }
  }
  const float* xk = x + k0;
  const float* bk = panel + k0 * P;
  for (int k = k0; k < k1; ++k, ++xk, bk += P) {
    const __m256 b0 = _mm256_loadu_ps(bk);
    const __m256 b1 = _mm256_loadu_ps(bk + 8);
#pragma GCC unroll 6
    for (int r = 0; r < R; ++r) {
      const __m256 a = _mm256_broadcast_ss(xk + r * depth);
      acc[r][0] = _mm256_fmadd_ps(a, b0, acc[r][0]);
      acc[r][1] = _mm256_fmadd_ps(a, b1, acc[r][1]);
    }
  }
#pragma GCC unroll 6
  for (int r = 0; r < R; ++r) {
    float* to = width < P ? tmp[r] : y + r * cols + col0;
    _mm256_storeu_ps(to, acc[r][0]);
    _mm256_storeu_ps(to + 8, acc[r][1]);
    if (width < P) std::memcpy(y + r * cols + col0, tmp[r], sizeof(float) * width);
  }
}

using BlockFn = void (*)(const float*, int, const float*, const float*, int, int, float*, int, int);
constexpr BlockFn kBlocks[kRowBlock + 1] = {nullptr,
                                            rows_times_panel<1>,
                                            rows_times_panel<2>,
                                            rows_times_panel<3>,
                                            rows_times_panel<4>,
                                            rows_times_panel<5>,
                                            rows_times_panel<6>};

}  // namespace

bool avx2_kernel_built() {
  return true;
}

bool multiply_panels_avx2(const float* panels, const float* bias, int depth, int cols,
                          const float* x, int rows, float* y) {
  const int n_panels = (cols + P - 1) / P;
  for (int k0 = 0; k0 < depth || k0 == 0; k0 += kDepthSlice) {
    const int k1 = std::min(depth, k0 + kDepthSlice);
    for (int p = 0; p < n_panels; ++p) {
      const float* panel = panels + static_cast<size_t>(p) * depth * P;
      for (int r0 = 0; r0 < rows; r0 += kRowBlock) {
        const int n = std::min(kRowBlock, rows - r0);
        kBlocks[n](x + static_cast<size_t>(r0) * depth, depth, panel, bias, k0, k1,
                   y + static_cast<size_t>(r0) * cols, cols, p * P);
      }
    }
    if (depth == 0) break;
  }
  return true;
}

}  // namespace tessary::embed::detail

#else

namespace tessary::embed::detail {
bool avx2_kernel_built() {
  return false;
}
bool multiply_panels_avx2(const float*, const float*, int, int, const float*, int, float*) {
  return false;
}
}  // namespace tessary::embed::detail

#endif
