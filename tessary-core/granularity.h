#pragma once
// How specific a claim is, from a bare direction to a measured quantity, inferred from an
// idea's statement and quote with fixed token lists (no model, no statistics). The store
// keeps its text name on every idea. Pure; thread-safe.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessary::core {

enum class Granularity : uint8_t {
  Directional = 1,   // short claim without mechanism or numbers
  Qualitative = 2,   // longer descriptive claim
  Mechanistic = 3,   // names a mechanism, procedure or reason
  Quantitative = 4,  // states a number with a unit, ratio or statistic
};

// "directional", "qualitative", "mechanistic", "quantitative".
std::string_view granularity_name(Granularity g);
// The value with exactly that name, if any.
std::optional<Granularity> granularity_from_name(std::string_view name);
// 1 to 4, in order of specificity.
inline int granularity_number(Granularity g) {
  return static_cast<int>(g);
}

// Probe = lower(statement) + " " + lower(quote), full lower-case mapping. Tokens are plain
// substrings of the probe, with no word boundaries ("ev" matches inside "every"), and a
// token's trailing space is part of it. In order:
//   1. the statement itself holds an ASCII digit and the probe holds "%" or a quantity
//      token -> Quantitative;
//   2. the probe holds a mechanism token -> Mechanistic;
//   3. the statement has more than 8 White_Space-separated words -> Qualitative;
//   4. otherwise Directional.
Granularity infer_granularity(std::string_view statement, std::string_view quote);

}  // namespace tessary::core
