/*
 * Checks the distances at three levels: expected values through compute_distance, the exact
 * summation order, and bitwise agreement between the kernel tables. Value tests go through
 * whichever table the processor selects, while the agreement test fetches both tables directly and
 * is skipped where the AVX2 one is unavailable. Random inputs come from fixed seeds, so a failure
 * can be repeated with the same standard library.
 */
#include "ostrune/distance.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "ostrune/distance_kernels.h"

namespace ostrune {
namespace {

using Vec = std::vector<float>;

struct MetricCase {
  const char* name;
  Distance metric;
  Vec a;
  Vec b;
  float expected;
};

TEST(DistanceTest, ValuesOnSmallVectors) {
  const float inv_sqrt2 = 1.0f / std::sqrt(2.0f);
  // The longer rows exercise both the lanes and the tail. Manhattan has differences 1, 4, 0, 1 in
  // the lanes, which add to 6, and a trailing 5 makes 11. The six-component dot product gets (1 +
  // 2) + (3 + 4) = 10 from the lanes, then 15 and 21 from the tail.
  const MetricCase cases[] = {
      {"cosine of equal directions", Distance::Cosine, {1, 2, 3}, {2, 4, 6}, 0.0f},
      {"cosine of opposite directions", Distance::Cosine, {1, 0}, {-1, 0}, 2.0f},
      {"cosine of orthogonal vectors", Distance::Cosine, {1, 0, 0, 0, 0}, {0, 0, 0, 0, 3}, 1.0f},
      {"cosine of an all-zero vector", Distance::Cosine, {0, 0, 0}, {1, 2, 3}, 1.0f},
      {"cosine of two zero vectors", Distance::Cosine, {0, 0}, {0, 0}, 1.0f},
      {"cosine with root just below 2^-23", Distance::Cosine, {1e-4f, 0}, {1e-4f, 0}, 1.0f},
      {"cosine of empty vectors", Distance::Cosine, {}, {}, 1.0f},
      {"euclidean 3-4-5", Distance::Euclidean, {0, 0}, {3, 4}, 5.0f},
      {"euclidean of empty vectors", Distance::Euclidean, {}, {}, 0.0f},
      {"dot product of equal unit vectors",
       Distance::DotProduct,
       {inv_sqrt2, inv_sqrt2},
       {inv_sqrt2, inv_sqrt2},
       -1.0f},
      {"dot product with trailing components",
       Distance::DotProduct,
       {1, 2, 3, 4, 5, 6},
       {1, 1, 1, 1, 1, 1},
       -21.0f},
      {"manhattan", Distance::Manhattan, {1, -2, 3, 0, 5}, {0, 2, 3, -1, 0}, 11.0f},
      {"hamming counts 0.5 as set",
       Distance::Hamming,
       {0.5f, 0.49f, 1.0f, 0.0f},
       {0.49f, 0.5f, 0.7f, -3.0f},
       2.0f},
      {"hamming: NaN is not set", Distance::Hamming, {NAN, 0.6f}, {0.0f, 0.6f}, 0.0f},
      {"chebyshev", Distance::Chebyshev, {1, 5, -2}, {2, 1, 0}, 4.0f},
      {"chebyshev of empty vectors", Distance::Chebyshev, {}, {}, 0.0f},
  };
  for (const MetricCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Allows a few units in the last place, since roots and divisions round; results that must be
    // exact are tested separately below.
    EXPECT_FLOAT_EQ(compute_distance(c.metric, c.a, c.b), c.expected);
  }
}

TEST(DistanceTest, ExactValuesAtTheEdges) {
  // Exactly 1.0 and exactly -1.0, not merely close.
  EXPECT_EQ(
      std::bit_cast<std::uint32_t>(compute_distance(Distance::Cosine, Vec{0, 0, 0}, Vec{5, 6, 7})),
      std::bit_cast<std::uint32_t>(1.0f));
  EXPECT_EQ(compute_distance(Distance::DotProduct, Vec{1, 0, 0}, Vec{1, 0, 0}), -1.0f);
  // Two components never reach the lanes, so the tail loop does everything: the first step rounds
  // 0.6 * 0.6, the second fuses 0.8 * 0.8 onto it. The expected value repeats those two roundings.
  EXPECT_EQ(compute_distance(Distance::DotProduct, Vec{0.6f, 0.8f}, Vec{0.6f, 0.8f}),
            -std::fma(0.8f, 0.8f, 0.6f * 0.6f));
}

TEST(DistanceTest, DifferentLengthsAreFarForEveryMetric) {
  // Going through the indexes brings a newly added metric under this test once
  // kDistanceVariantCount is raised.
  for (std::uint32_t i = 0; i < kDistanceVariantCount; ++i) {
    const Distance d = *distance_from_index(i);
    SCOPED_TRACE(distance_name(d));
    EXPECT_EQ(compute_distance(d, Vec{1, 2, 3}, Vec{1, 2}), kFarDistance);
    EXPECT_EQ(compute_distance(d, Vec{}, Vec{0}), kFarDistance);
    // The NaN has no effect because lengths are compared before contents.
    EXPECT_EQ(compute_distance(d, Vec{NAN}, Vec{}), kFarDistance);
  }
  EXPECT_EQ(kFarDistance, std::numeric_limits<float>::max());
}

TEST(DistanceTest, VariantIndexes) {
  EXPECT_EQ(distance_from_index(0), Distance::Cosine);
  EXPECT_EQ(distance_from_index(5), Distance::Chebyshev);
  EXPECT_EQ(distance_from_index(6), std::nullopt);
  EXPECT_EQ(distance_index(Distance::Hamming), 4u);
}

TEST(DistanceTest, LaneOrderOfTheSums) {
  // Four lanes, summed as (l0 + l1) + (l2 + l3), then the tail one by one. With these
  // magnitudes a sequential sum gives a different float, so the order shows in the result.
  const Vec a = {1e8f, 1.0f, -1e8f, 1.0f, 1.0f};
  const Vec ones = {1, 1, 1, 1, 1};
  // lanes: 1e8, 1, -1e8, 1 -> (1e8 + 1) + (-1e8 + 1) = 1e8 + -1e8 (both round) = 0, then + 1.
  const float lanes = (1e8f + 1.0f) + (-1e8f + 1.0f) + 1.0f;
  // Added from left to right, the products would give 2: 1e8 + 1 rounds to 1e8, taking away 1e8
  // leaves 0, and two ones follow. The lane order gives 1, negated to -1.
  EXPECT_EQ(compute_distance(Distance::DotProduct, a, ones), -lanes);
  EXPECT_EQ(compute_distance(Distance::Manhattan, a, Vec(5, 0.0f)),
            (1e8f + 1.0f) + (1e8f + 1.0f) + 1.0f);
}

TEST(DistanceTest, CachedNormsGiveTheSameCosine) {
  std::mt19937 rng(7);
  std::normal_distribution<float> g;
  // Lengths 1 and 3 use only the tail, 4 and 384 only the lanes, and 17 both.
  for (std::size_t n : {1u, 3u, 4u, 17u, 384u}) {
    Vec a(n), b(n);
    for (float& x : a) x = g(rng);
    for (float& x : b) x = g(rng);
    const auto& k = detail::distance_kernels();
    // Takes the three sums from separate calls, as an index with stored norms would, whereas
    // compute_distance gets them from one cosine_sums pass.
    const float via_norms =
        cosine_from_sums(k.dot(a.data(), b.data(), n), squared_norm(a), squared_norm(b));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(via_norms),
              std::bit_cast<std::uint32_t>(compute_distance(Distance::Cosine, a, b)))
        << "n=" << n;
  }
}

// Every kernel table must give the same bits; the tables differ only in speed.
TEST(DistanceTest, KernelsAgreeBitForBit) {
  const detail::DistanceKernels* fast = detail::avx2_distance_kernels();
  if (fast == nullptr) GTEST_SKIP() << "no AVX2+FMA on this machine";
  const detail::DistanceKernels& slow = detail::portable_distance_kernels();
  std::mt19937 rng(42);
  std::normal_distribution<float> g(0.0f, 3.0f);
  // Comparing bit patterns lets equal NaNs match, which == would reject, and tells 0.0 from -0.0.
  auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
  // Covers empty input, each tail length from 0 to 3, and up to ten full rounds of four.
  for (std::size_t n = 0; n <= 41; ++n) {
    for (int trial = 0; trial < 20; ++trial) {
      Vec a(n), b(n), c(n), d(n), e(n);
      for (Vec* v : {&a, &b, &c, &d, &e}) {
        // Every fifth trial uses multiples of 0.25, which makes ties, zeros and components of
        // exactly 0.5, the Hamming threshold, likely.
        for (float& x : *v) x = trial % 5 == 0 ? std::round(g(rng)) * 0.25f : g(rng);
      }
      // Index 1 falls in the tail when n is 3 and in a lane from 4 on, so both paths meet a NaN.
      if (n > 2 && trial == 3) a[1] = NAN;
      SCOPED_TRACE("n=" + std::to_string(n) + " trial=" + std::to_string(trial));
      EXPECT_EQ(bits(fast->dot(a.data(), b.data(), n)), bits(slow.dot(a.data(), b.data(), n)));
      EXPECT_EQ(bits(fast->squared_norm(a.data(), n)), bits(slow.squared_norm(a.data(), n)));
      EXPECT_EQ(bits(fast->squared_l2(a.data(), b.data(), n)),
                bits(slow.squared_l2(a.data(), b.data(), n)));
      EXPECT_EQ(bits(fast->l1(a.data(), b.data(), n)), bits(slow.l1(a.data(), b.data(), n)));
      EXPECT_EQ(bits(fast->linf(a.data(), b.data(), n)), bits(slow.linf(a.data(), b.data(), n)));
      EXPECT_EQ(fast->hamming(a.data(), b.data(), n), slow.hamming(a.data(), b.data(), n));
      float fs[3], ss[3];
      fast->cosine_sums(a.data(), b.data(), n, fs);
      slow.cosine_sums(a.data(), b.data(), n, ss);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(bits(fs[i]), bits(ss[i]));
      const float* rows[4] = {b.data(), c.data(), d.data(), e.data()};
      float f4[4], s4[4];
      fast->dot4(a.data(), rows, n, f4);
      slow.dot4(a.data(), rows, n, s4);
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(bits(f4[i]), bits(s4[i]));
        // Also ties dot4 to the single dot, so a caller may batch rows without changing a
        // distance.
        EXPECT_EQ(bits(f4[i]), bits(slow.dot(a.data(), rows[i], n)));
      }
    }
  }
}

TEST(DistanceTest, ChebyshevPassesOverNaN) {
  // The NaN sits in the first group of four and the 7 in the tail, so the maximum must survive the
  // step from lanes to tail.
  EXPECT_EQ(compute_distance(Distance::Chebyshev, Vec{NAN, 1, 0, 0, 7}, Vec{0, 0, 0, 0, 0}), 7.0f);
  EXPECT_EQ(compute_distance(Distance::Chebyshev, Vec{NAN}, Vec{0}), 0.0f);
}

}  // namespace
}  // namespace ostrune
