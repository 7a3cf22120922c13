#pragma once
// A weight matrix laid out for multiplying many rows by it: y = x W + b, all row-major.
// On processors with AVX2 and FMA a kernel of our own runs over W packed into panels of 16
// columns (packed once, when the model loads); elsewhere Eigen's portable product does the
// work. Both sum in single precision; their results differ only in the last bits.
// A matrix either owns its packed floats (pack()) or reads them where they lie (view(): a
// mapped weight image, which the caller keeps alive). Immutable once made; multiply() may
// run on several threads at once.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace tessary::embed {

enum class MatrixKernel { Portable, Avx2 };

// The kernel this processor gets: Avx2 when it has AVX2 and FMA (x86-64 only).
MatrixKernel best_matrix_kernel();

class PackedMatrix {
 public:
  PackedMatrix() = default;
  // Moves keep the owned floats where they are, so the spans stay valid; no copies.
  PackedMatrix(PackedMatrix&&) noexcept = default;
  PackedMatrix& operator=(PackedMatrix&&) noexcept = default;
  PackedMatrix(const PackedMatrix&) = delete;
  PackedMatrix& operator=(const PackedMatrix&) = delete;

  // `w` holds depth x cols floats row-major, `bias` cols floats.
  static PackedMatrix pack(std::span<const float> w, std::span<const float> bias, int depth,
                           int cols, MatrixKernel kernel = best_matrix_kernel());

  // A matrix over floats laid out as packed() gives them for this kernel, not copied: they
  // must outlive the matrix. `w` and `bias` must hold packed_sizes() floats.
  static PackedMatrix view(std::span<const float> w, std::span<const float> bias, int depth,
                           int cols, MatrixKernel kernel);
  // The number of floats of the packed weights and of the packed bias of a depth x cols
  // matrix for `kernel`.
  static std::pair<size_t, size_t> packed_sizes(int depth, int cols, MatrixKernel kernel);

  // y (rows x cols) = x (rows x depth) * W + bias; y must not overlap x.
  void multiply(const float* x, int rows, float* y) const;

  int depth() const { return depth_; }
  int cols() const { return cols_; }
  MatrixKernel kernel() const { return kernel_; }
  // The packed floats, as view() takes them.
  std::span<const float> packed_weights() const { return w_; }
  std::span<const float> packed_bias() const { return bias_; }

 private:
  int depth_ = 0, cols_ = 0;
  MatrixKernel kernel_ = MatrixKernel::Portable;
  std::span<const float> w_;             // Portable: W as given; Avx2: panels of 16 columns
  std::span<const float> bias_;          // Avx2: padded to whole panels
  std::vector<float> own_w_, own_bias_;  // what w_ and bias_ read, unless a view
};

namespace detail {
inline constexpr int kPanelWidth = 16;
// The AVX2 kernel over panels (packed_matrix_avx2.cc); false when not built for this CPU.
bool multiply_panels_avx2(const float* panels, const float* bias, int depth, int cols,
                          const float* x, int rows, float* y);
bool avx2_kernel_built();
}  // namespace detail

}  // namespace tessary::embed
