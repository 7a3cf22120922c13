/*
 * Checks both codes against small tables of hand-worked results, with the edge cases named in each
 * row. Bit codes are written as binary literals, so component 0 is the rightmost digit.
 */
#include "ostrune/quantization.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ostrune {
namespace {

using Vec = std::vector<float>;
using Words = std::vector<std::uint64_t>;
using Bytes = std::vector<std::int8_t>;

TEST(BinaryQuantizerTest, SignCodes) {
  struct Case {
    const char* name;
    std::size_t dim;
    Vec input;
    Words expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // With dim 70 the first word is full and the second holds 70 - 64 = 6 bits, which is 63.
  const Case cases[] = {
      {"dim 0 encodes to nothing", 0, {1, 2, 3}, {}},
      {"dim 70, all positive", 70, Vec(70, 1.0f), {~std::uint64_t{0}, 63}},
      {"bit order from the least significant", 4, {1, -1, -1, 2}, {0b1001}},
      {"zero and minus zero at the threshold stay 0", 3, {0.0f, -0.0f, 1e-30f}, {0b100}},
      {"NaN never sets its bit", 2, {nan, 1}, {0b10}},
      {"components past dim are ignored", 2, {1, 1, 1, 1}, {0b11}},
      {"a short vector leaves the rest 0", 65, {1, 1}, {0b11, 0}},
      {"empty vector", 5, {}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BinaryQuantizer::sign(c.dim).encode(c.input), c.expected);
  }
}

TEST(BinaryQuantizerTest, ThresholdsAreStrict) {
  BinaryQuantizer q{{0.5f, -1.0f, 2.0f}, 5};
  // Components 3 and 4 have no threshold of their own and compare with 0.0.
  EXPECT_EQ(q.encode(Vec{0.5f, -0.5f, 2.0f, 0.1f, 0.0f}), Words{0b01010});
  EXPECT_EQ(q.encode(Vec{0.6f, -1.0f, 3.0f, -0.1f, 7.0f}), Words{0b10101});
}

TEST(BinaryQuantizerTest, Int8Codes) {
  struct Case {
    const char* name;
    Vec input;
    Bytes expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // In the first row the scale is 127 / 0.5 = 254, so -0.25 becomes -63.5 and rounds away from
  // zero to -64.
  const Case cases[] = {
      {"halves round away from zero", {0.5f, -0.25f, 0.0f}, {127, -64, 0}},
      {"largest magnitude negative", {-2.0f, 1.0f}, {-127, 64}},  // 63.5 -> 64
      {"empty", {}, {}},
      {"all zero", {0, 0, -0.0f}, {0, 0, 0}},
      {"below 1e-9", {5e-10f, -9e-10f}, {0, 0}},
      {"all NaN", {nan, nan}, {0, 0}},
      {"NaN components give 0, the rest scale", {nan, 1.0f, -0.5f}, {0, 127, -64}},
      {"infinite magnitude", {inf, 3.0f, -inf}, {127, 0, -127}},
      {"no normalisation to unit length", {10.0f, 5.0f}, {127, 64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BinaryQuantizer::encode_int8_unit(c.input), c.expected);
  }
}

TEST(BinaryQuantizerTest, Int8NeverGivesMinus128) {
  Vec v;
  // The values are symmetric around 0, so the largest magnitude also occurs with a minus sign and
  // has to land on -127, although the byte could hold -128.
  for (int i = -300; i <= 300; ++i) v.push_back(static_cast<float>(i) / 300.0f * 1.0000001f);
  for (std::int8_t b : BinaryQuantizer::encode_int8_unit(v)) EXPECT_GE(b, -127);
}

}  // namespace
}  // namespace ostrune
