#pragma once
// Number texts shared by citation addresses, content keys, scenes and reports: fixed
// decimals rounded exactly, shortest round-trip text, and float-to-integer conversions that
// never invoke undefined behaviour. All functions are pure and thread-safe.
//
// Non-finite values are always spelt "NaN", "inf" and "-inf" (never C's "nan"), and a
// negative value that rounds to zero keeps its sign ("-0.0"), as the exact value is negative.

#include <concepts>
#include <cstdint>
#include <limits>
#include <string>

namespace tessary::core {

// Fixed notation with exactly `decimals` digits after the point (no point when 0), rounded
// from the exact binary value of `value` to the nearest such decimal, an exact tie going to
// the even digit: 8.75 -> "8.8", 26.25 -> "26.2", 2.5 with 0 decimals -> "2". A negative
// `decimals` counts as 0. A float argument widens to double exactly, so floats round from
// their own exact value too.
std::string format_fixed(double value, int decimals);

// The shortest decimal text that reads back as the same double, in plain positional
// notation without an exponent (12.5 -> "12.5", 12 -> "12", 1e21 -> "1" and 21 zeros).
std::string format_shortest(double value);

// The IEEE maxNum operation: a NaN operand is ignored in favour of the other one (NaN only
// when both are NaN).
double max_num(double a, double b);

// Truncates toward zero into the integer type T; NaN gives 0 and values beyond the range of
// T saturate at its limits (so +inf gives max, -inf gives min).
template <std::integral T>
T truncate_saturating(double value) {
  if (value != value) return 0;
  // Both limits of every integral type up to 64 bits are exact powers of two (or zero)
  // apart from max, so compare against max + 1, which is exact as a double.
  constexpr double kMin = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double kMaxPlusOne = static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
  if (value >= kMaxPlusOne) return std::numeric_limits<T>::max();
  if (value <= kMin) return std::numeric_limits<T>::min();
  return static_cast<T>(value);
}

// Whole seconds of a time: truncation toward zero, NaN -> 0, saturation at the signed
// 64-bit limits.
inline int64_t whole_seconds(double seconds) {
  return truncate_saturating<int64_t>(seconds);
}

}  // namespace tessary::core
