/*
 * Chooses the multiplication kernel, lays weights out for it and runs the product. The layout and
 * the kernel are fixed together when a matrix is made, and multiply() relies on that match: panels
 * for AVX2, plain row-major for Eigen.
 */
#include "tessary-embed/packed_matrix.h"

#include <Eigen/Core>
#include <algorithm>
#include <cassert>

namespace tessary::embed {

namespace {

using Matrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using Row = Eigen::Matrix<float, 1, Eigen::Dynamic>;

}  // namespace

MatrixKernel best_matrix_kernel() {
#if defined(__x86_64__)
  // Asked once and kept. The build must contain the kernel and the processor must have both
  // features, since the kernel uses fused multiply-add too.
  static const bool avx2 = detail::avx2_kernel_built() && __builtin_cpu_supports("avx2") &&
                           __builtin_cpu_supports("fma");
  if (avx2) return MatrixKernel::Avx2;
#endif
  return MatrixKernel::Portable;
}

// Columns round up to whole panels. For depth 17 and 33 columns, Avx2 needs 3 panels: 3 * 17 * 16
// = 816 weights and 48 bias floats; Portable needs 561 and 33.
std::pair<size_t, size_t> PackedMatrix::packed_sizes(int depth, int cols, MatrixKernel kernel) {
  if (kernel == MatrixKernel::Portable) return {size_t(depth) * cols, size_t(cols)};
  constexpr int P = detail::kPanelWidth;
  const size_t panels = (size_t(cols) + P - 1) / P;
  return {panels * depth * P, panels * P};
}

PackedMatrix PackedMatrix::pack(std::span<const float> w, std::span<const float> bias, int depth,
                                int cols, MatrixKernel kernel) {
  assert(w.size() == static_cast<size_t>(depth) * cols && bias.size() == size_t(cols));
  PackedMatrix m;
  m.depth_ = depth;
  m.cols_ = cols;
  // A request for Avx2 in a build without it becomes Portable, so kernel() tells which layout was
  // really made.
  m.kernel_ =
      kernel == MatrixKernel::Avx2 && detail::avx2_kernel_built() ? kernel : MatrixKernel::Portable;
  if (m.kernel_ == MatrixKernel::Portable) {
    m.own_w_.assign(w.begin(), w.end());
    m.own_bias_.assign(bias.begin(), bias.end());
  } else {
    constexpr int P = detail::kPanelWidth;
    const int panels = (cols + P - 1) / P;
    // The zeros fill the last panel, letting the kernel load 16 floats at a time. With 33 columns
    // the third panel has one real column and 15 of zeros.
    m.own_w_.assign(static_cast<size_t>(panels) * depth * P, 0.0f);
    m.own_bias_.assign(static_cast<size_t>(panels) * P, 0.0f);
    std::copy(bias.begin(), bias.end(), m.own_bias_.begin());
    for (int p = 0; p < panels; ++p) {
      float* panel = m.own_w_.data() + static_cast<size_t>(p) * depth * P;
      for (int k = 0; k < depth; ++k) {
        for (int j = 0; j < P && p * P + j < cols; ++j) {
          panel[k * P + j] = w[static_cast<size_t>(k) * cols + p * P + j];
        }
      }
    }
  }
  // Set only after the vectors have their final size, as a later reallocation would leave the
  // spans dangling.
  m.w_ = m.own_w_;
  m.bias_ = m.own_bias_;
  return m;
}

PackedMatrix PackedMatrix::view(std::span<const float> w, std::span<const float> bias, int depth,
                                int cols, MatrixKernel kernel) {
  assert(kernel == MatrixKernel::Portable || detail::avx2_kernel_built());
  assert(std::pair(w.size(), bias.size()) == packed_sizes(depth, cols, kernel));
  PackedMatrix m;
  m.depth_ = depth;
  m.cols_ = cols;
  m.kernel_ = kernel;
  m.w_ = w;
  m.bias_ = bias;
  return m;
}

void PackedMatrix::multiply(const float* x, int rows, float* y) const {
  if (rows <= 0) return;
  // pack() keeps Avx2 only where the kernel is built, and a built kernel returns true, so a matrix
  // from pack() that reaches Eigen is never in panels.
  if (kernel_ == MatrixKernel::Avx2 &&
      detail::multiply_panels_avx2(w_.data(), bias_.data(), depth_, cols_, x, rows, y)) {
    return;
  }
  Eigen::Map<const Matrix> xm(x, rows, depth_);
  Eigen::Map<const Matrix> wm(w_.data(), depth_, cols_);
  Eigen::Map<Matrix> ym(y, rows, cols_);
  ym.noalias() = xm * wm;
  ym.rowwise() += Eigen::Map<const Row>(bias_.data(), cols_);
}

}  // namespace tessary::embed
