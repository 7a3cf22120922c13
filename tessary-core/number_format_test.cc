/*
 * Pins down the exact texts and integers produced by number_format.h, mostly through tables of a
 * value and its expected result. The cases concentrate on the edges: exact ties, values that only
 * look like ties in decimal, signed zero, NaN and infinities, the largest and smallest doubles,
 * and the limits of integer types. Each test stands alone; they share just the two constants
 * below.
 */
#include "tessary-core/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessary::core {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A tie exists only when the binary value lies exactly halfway. 8.75 and 26.25 are exact in
// binary, so the even-digit rule decides them; 0.15 is stored slightly low and simply rounds down.
TEST(NumberFormatTest, FixedRoundsExactValueTiesToEven) {
  struct Case {
    double value;
    int decimals;
    const char* out;
  } cases[] = {
      {8.75, 1, "8.8"},    // exact tie, 7 is odd: up
      {26.25, 1, "26.2"},  // exact tie, 2 is even: stays
      {0.125, 2, "0.12"},
      {0.375, 2, "0.38"},
      {2.5, 0, "2"},
      {3.5, 0, "4"},     // no point with 0 decimals
      {0.15, 1, "0.1"},  // 0.15 is really 0.1499999...: no tie at all
      {0.35, 1, "0.3"},  // 0.34999...
      {1.0, 2, "1.00"},
      {-1.25, 1, "-1.2"},
      {-0.04, 1, "-0.0"},  // negative, so the sign stays
      {1e22, 0, "10000000000000000000000"},
      {12.0, -3, "12"},  // negative decimals count as 0
      {kNaN, 1, "NaN"},
      {kInf, 2, "inf"},
      {-kInf, 0, "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " with " << c.decimals);
    EXPECT_EQ(format_fixed(c.value, c.decimals), c.out);
  }
}

TEST(NumberFormatTest, FloatsRoundFromTheirOwnExactValue) {
  EXPECT_EQ(format_fixed(35.05f, 1), "35.0");  // 35.04999923...
  EXPECT_EQ(format_fixed(0.1f, 1), "0.1");
  EXPECT_EQ(format_fixed(1.125f, 2), "1.12");
  EXPECT_EQ(format_fixed(std::numeric_limits<float>::quiet_NaN(), 1), "NaN");
}

TEST(NumberFormatTest, ExtremeMagnitudesFit) {
  const std::string big = format_fixed(std::numeric_limits<double>::max(), 2);
  // The largest double has 309 integer digits; the point and two decimals add three characters.
  EXPECT_EQ(big.size(), 309u + 3u);
  EXPECT_TRUE(big.ends_with(".00"));
  const std::string tiny = format_shortest(std::numeric_limits<double>::denorm_min());
  // The smallest subnormal prints as "0.", 323 zeros and a single "5", because one digit is enough
  // to identify it.
  EXPECT_EQ(tiny.size(), 2u + 323u + 1u);
  EXPECT_TRUE(tiny.starts_with("0.000") && tiny.ends_with("5"));
  EXPECT_EQ(format_fixed(std::numeric_limits<double>::denorm_min(), 3), "0.000");
}

TEST(NumberFormatTest, ShortestIsPositionalAndRoundTrips) {
  struct Case {
    double value;
    const char* out;
  } cases[] = {
      {12.5, "12.5"},
      {12.0, "12"},
      {0.1, "0.1"},
      {-3.25, "-3.25"},
      {1e21, "1000000000000000000000"},
      {1.5e-7, "0.00000015"},
      {kNaN, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(format_shortest(c.value), c.out);
  }
  // These values have no short exact decimal. 0.1 + 0.2, for example, must print as
  // 0.30000000000000004, since "0.3" would read back as a different double.
  for (double v : {0.1 + 0.2, 1.0 / 3.0, 123456.789e-3}) {
    SCOPED_TRACE(v);
    // Exact equality is intended: the text must restore the very same double, not a close one.
    EXPECT_EQ(std::stod(format_shortest(v)), v);
  }
}

// Doubles just below 2^63 are 1024 apart, so the largest one that still fits is 2^63 - 1024 =
// 9223372036854774784. The next double is 2^63 itself, one more than the int64_t maximum, and must
// saturate before any cast.
TEST(NumberFormatTest, WholeSecondsTruncateAndSaturate) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    double value;
    int64_t out;
  } cases[] = {
      {754.9, 754},
      {-1.9, -1},
      {-0.5, 0},
      {0.0, 0},
      {kNaN, 0},
      {kInf, kMax},
      {-kInf, kMin},
      {0x1p63, kMax},   // first double past the limit
      {-0x1p63, kMin},  // exactly the limit
      {-0x1p64, kMin},
      {9.3e18, kMax},
      {0x1p62, int64_t{1} << 62},
      {9223372036854774784.0, 9223372036854774784},  // largest double below 2^63
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(whole_seconds(c.value), c.out);
  }
}

TEST(NumberFormatTest, TruncationToOtherIntegerTypes) {
  EXPECT_EQ(truncate_saturating<uint32_t>(-5.0), 0u);
  EXPECT_EQ(truncate_saturating<uint32_t>(5e9), 4294967295u);
  // Above the maximum but below 2^32, so it is not saturated: the cast drops the .5 and lands on
  // the maximum anyway.
  EXPECT_EQ(truncate_saturating<uint32_t>(4294967295.5), 4294967295u);
  EXPECT_EQ(truncate_saturating<uint32_t>(4294967294.9), 4294967294u);
  EXPECT_EQ(truncate_saturating<uint32_t>(kNaN), 0u);
  // 2^64 is the first double beyond uint64_t. The maximum itself, 2^64 - 1, has no exact double,
  // which is why the limit check works with max + 1.
  EXPECT_EQ(truncate_saturating<uint64_t>(0x1p64), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(truncate_saturating<int8_t>(-200.0), -128);
  // 127.9 is below 128, so it truncates to 127 without saturating.
  EXPECT_EQ(truncate_saturating<int8_t>(127.9), 127);
}

TEST(NumberFormatTest, MaxNumIgnoresNaN) {
  EXPECT_EQ(max_num(kNaN, 1.0), 1.0);
  EXPECT_EQ(max_num(1.0, kNaN), 1.0);
  EXPECT_EQ(max_num(-3.0, 0.0), 0.0);
  // NaN compares unequal even to itself, so EXPECT_EQ could not check this case.
  EXPECT_TRUE(std::isnan(max_num(kNaN, kNaN)));
}

}  // namespace
}  // namespace tessary::core
