#include "tessary-core/granularity.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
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

// A list of tokens searched in one pass over a text: at each byte only the tokens that begin
// with it are compared, instead of one search through the whole text per token.
class TokenSet {
 public:
  template <size_t N>
  explicit TokenSet(const std::string_view (&tokens)[N]) : tokens_(tokens) {
    static_assert(N <= 32, "one bit per token");
    for (size_t i = 0; i < N; ++i) starting_[static_cast<uint8_t>(tokens[i][0])] |= 1u << i;
  }

  bool found_in(std::string_view probe) const {
    for (size_t at = 0; at < probe.size(); ++at) {
      for (uint32_t m = starting_[static_cast<uint8_t>(probe[at])]; m != 0; m &= m - 1) {
        const std::string_view token = tokens_[std::countr_zero(m)];
        if (probe.compare(at, token.size(), token) == 0) return true;
      }
    }
    return false;
  }

 private:
  const std::string_view* tokens_;
  std::array<uint32_t, 256> starting_{};
};

const TokenSet& quantity_tokens() {
  static const TokenSet set(kQuantityTokens);
  return set;
}

const TokenSet& mechanism_tokens() {
  static const TokenSet set(kMechanismTokens);
  return set;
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
  if (has_digit && (probe.find('%') != probe.npos || quantity_tokens().found_in(probe)))
    return Granularity::Quantitative;
  if (mechanism_tokens().found_in(probe)) return Granularity::Mechanistic;
  return split_white_space(statement).size() > 8 ? Granularity::Qualitative
                                                 : Granularity::Directional;
}

}  // namespace tessary::core
