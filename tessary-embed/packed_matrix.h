#pragma once
// A weight matrix laid out for multiplying many rows by it: y = x W + b, all row-major.
// On processors with AVX2 and FMA a kernel of our own runs over W packed into panels of 16
// columns (packed once, when the model loads); elsewhere Eigen's portable product does the
// work. Both sum in single precision; their results differ only in the last bits.
// Immutable after pack(); multiply() may run on several threads at once.

#include <cstdint>
#include <span>
#include <vector>

namespace tessary::embed {

enum class MatrixKernel { Portable, Avx2 };

// The kernel this processor gets: Avx2 when it has AVX2 and FMA (x86-64 only).
MatrixKernel best_matrix_kernel();

class PackedMatrix {
 public:
  // `w` holds depth x cols floats row-major, `bias` cols floats.
  static PackedMatrix pack(std::span<const float> w, std::span<const float> bias, int depth,
                           int cols, MatrixKernel kernel = best_matrix_kernel());

  // y (rows x cols) = x (rows x depth) * W + bias; y must not overlap x.
  void multiply(const float* x, int rows, float* y) const;

  int depth() const { return depth_; }
  int cols() const { return cols_; }
  MatrixKernel kernel() const { return kernel_; }

 private:
  int depth_ = 0, cols_ = 0;
  MatrixKernel kernel_ = MatrixKernel::Portable;
  std::vector<float> w_;     // Portable: W as given; Avx2: panels of 16 columns
  std::vector<float> bias_;  // Avx2: padded to whole panels
};

namespace detail {
inline constexpr int kPanelWidth = 16;
// The AVX2 kernel over panels (packed_matrix_avx2.cc); false when not built for this CPU.
bool multiply_panels_avx2(const float* panels, const float* bias, int depth, int cols,
                          const float* x, int rows, float* y);
bool avx2_kernel_built();
}  // namespace detail

}  // namespace tessary::embed
