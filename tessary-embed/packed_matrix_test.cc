/*
 * Packs random matrices of awkward shapes with each available kernel and compares every cell of
 * the product with a directly computed sum.
 */
#include "tessary-embed/packed_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace tessary::embed {
namespace {

// Both kernels against a plain triple loop in double precision, over shapes with partial
// row blocks, partial panels and depths across the kernel's depth slices.
TEST(PackedMatrix, BothKernelsAgreeWithAPlainProduct) {
  // The fixed seed gives the same sequence of values on every run.
  std::mt19937 rng(33);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  struct Shape {
    // 7 rows leave one after a block of 6, 33 columns leave one in a third panel, and depth 257
    // leaves one row of W for a second slice. Depth 0 must give the bias alone.
    int rows, depth, cols;
  } shapes[] = {{1, 1, 1},    {6, 16, 16},   {7, 17, 33}, {13, 256, 48},
                {5, 257, 16}, {12, 600, 40}, {3, 0, 20},  {40, 512, 1536}};
  for (MatrixKernel kernel : {MatrixKernel::Portable, MatrixKernel::Avx2}) {
    if (kernel == MatrixKernel::Avx2 && best_matrix_kernel() != MatrixKernel::Avx2) continue;
    for (const Shape& s : shapes) {
      SCOPED_TRACE(::testing::Message() << "kernel " << static_cast<int>(kernel) << " rows "
                                        << s.rows << " depth " << s.depth << " cols " << s.cols);
      std::vector<float> w(size_t(s.depth) * s.cols), b(s.cols), x(size_t(s.rows) * s.depth);
      for (float& v : w) v = value(rng);
      for (float& v : b) v = value(rng);
      for (float& v : x) v = value(rng);
      PackedMatrix m = PackedMatrix::pack(w, b, s.depth, s.cols, kernel);
      EXPECT_EQ(m.kernel(), kernel);
      // NAN makes any cell that multiply() leaves unwritten fail the comparison.
      std::vector<float> y(size_t(s.rows) * s.cols, NAN);
      m.multiply(x.data(), s.rows, y.data());
      for (int r = 0; r < s.rows; ++r) {
        for (int c = 0; c < s.cols; ++c) {
          double want = b[c];
          for (int k = 0; k < s.depth; ++k) want += double{x[r * s.depth + k]} * w[k * s.cols + c];
          // The tolerance grows with depth as rounding errors add up: 0.0001 at depth 0, 0.0017 at
          // depth 256.
          ASSERT_NEAR(y[r * s.cols + c], want, 1e-4 * (1 + std::sqrt(double(s.depth))))
              << "at " << r << "," << c;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tessary::embed
