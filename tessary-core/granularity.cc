#include "tessary-core/granularity.h"

#include <algorithm>
#include <string>

#include "tessary-core/unicode.h"

namespace tessary::core {

namespace {

// Units, ratios and statistics. "μm" is GREEK SMALL LETTER MU (U+03BC) and m; a MICRO SIGN
// spelling does not match it, as lower-casing keeps the two apart.
constexpr std::string_view kQuantityTokens[] = {
    "\u00B1", "p <", "p=",   "ic50", "kd ",    "khz", "mhz",  "ghz",   "nm",  "\u03BCm", "mm",
    "mg",     "mol", "kcal", "ev",   "kelvin", "ms",  "fold", "ratio", "ci ", "r\u00B2", "\u03C3",
};

// Mechanisms, procedures and reasons.
constexpr std::string_view kMechanismTokens[] = {
    "via ",         "through ",  "mediated by", "binds to", "cleaves",  "inhibits", "activates",
    "phosphorylat", "algorithm", "protocol",    "pathway",  "circuit",  "catalyz",  "induces",
    "suppresses",   "article ",  "section ",    "theorem",  "because ", "due to ",
};

template <size_t N>
bool contains_any(std::string_view probe, const std::string_view (&tokens)[N]) {
  return std::any_of(std::begin(tokens), std::end(tokens),
                     [&](std::string_view token) { return probe.find(token) != probe.npos; });
}

}  // namespace

std::string_view granularity_name(Granularity g) {
  switch (g) {
    case Granularity::Directional:
      return "directional";
    case Granularity::Qualitative:
      return "qualitative";
    case Granularity::Mechanistic:
      return "mechanistic";
    case Granularity::Quantitative:
      return "quantitative";
  }
  return "directional";
}

std::optional<Granularity> granularity_from_name(std::string_view name) {
  for (Granularity g : {Granularity::Directional, Granularity::Qualitative,
                        Granularity::Mechanistic, Granularity::Quantitative})
    if (granularity_name(g) == name) return g;
  return std::nullopt;
}

Granularity infer_granularity(std::string_view statement, std::string_view quote) {
  const std::string probe = to_lower(statement) + " " + to_lower(quote);
  const bool has_digit = std::any_of(statement.begin(), statement.end(),
                                     [](char ch) { return ch >= '0' && ch <= '9'; });
  if (has_digit && (probe.find('%') != probe.npos || contains_any(probe, kQuantityTokens)))
    return Granularity::Quantitative;
  if (contains_any(probe, kMechanismTokens)) return Granularity::Mechanistic;
  return split_white_space(statement).size() > 8 ? Granularity::Qualitative
                                                 : Granularity::Directional;
}

}  // namespace tessary::core
