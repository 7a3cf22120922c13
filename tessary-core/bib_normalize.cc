/*
 * Reduces DOIs, OpenAlex ids, titles and author names to canonical strings, so that different
 * spellings of one work compare equal. cite_key tries an identifier as a DOI, then as an OpenAlex
 * id, and otherwise keeps the trimmed text. tyf_key builds a key from title, year and first
 * author, using normalize_title and surname, which itself ends in normalize_title. The functions
 * share no state, and those returning an optional give nothing when the input does not fit.
 */
#include "tessary-core/bib_normalize.h"

#include <array>
#include <vector>

#include "tessary-core/ascii_text.h"
#include "tessary-core/hosts.h"
#include "tessary-core/unicode.h"

namespace tessary::core {
namespace {

using core::trim_white_space;

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.starts_with(prefix);
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// The first scalar of the full lowercase mapping of `c`.
char32_t first_lower(char32_t c) {
  // ASCII is mapped directly, without the round trip through UTF-8. Beyond it a lowercase mapping
  // can be several scalars long: U+0130 becomes "i" and a combining dot, of which only the "i" is
  // kept.
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
  std::string one;
  core::append_utf8(one, c);
  std::u32string lowered = core::decode_utf8(core::to_lower(one));
  return lowered.empty() ? c : lowered.front();
}

bool is_letter_or_digit(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  return core::is_alphabetic(c) || core::is_number(c);
}

}  // namespace

std::optional<std::string> normalize_doi(std::string_view text) {
  // Lowercasing comes first, so the prefixes below match in any letter case and the result is
  // always lowercase: "DOI:10.1000/ABC" gives "10.1000/abc".
  std::string lowered = ascii_lower(trim_white_space(text));
  const std::string resolver(core::hosts::kDoiResolverHost);
  const std::string legacy(core::hosts::kDoiLegacyHost);
  const std::array<std::string, 6> prefixes = {"https://" + resolver + "/",
                                               "http://" + resolver + "/",
                                               "https://" + legacy + "/",
                                               "http://" + legacy + "/",
                                               resolver + "/",
                                               "doi:"};
  std::string_view rest = lowered;
  for (const std::string& p : prefixes) {
    if (starts_with(rest, p)) {
      rest.remove_prefix(p.size());
      break;
    }
  }
  // Trims again for text such as "doi: 10.1000/x", where a space follows the prefix.
  rest = trim_white_space(rest);
  if (starts_with(rest, "10.") && rest.find('/') != std::string_view::npos) {
    return std::string(rest);
  }
  return std::nullopt;
}

std::optional<std::string> normalize_openalex(std::string_view text) {
  std::string_view part = trim_white_space(text);
  // Keeps what follows the last slash, so the URL of a work is reduced to its id.
  if (size_t slash = part.rfind('/'); slash != std::string_view::npos) {
    part.remove_prefix(slash + 1);
  }
  constexpr std::string_view kPrefix = "openalex:";
  if (part.size() > 8 && starts_with(part, kPrefix)) {
    part.remove_prefix(kPrefix.size());
    if (part.empty()) return std::nullopt;
  }
  // Needs a W in either case and at least one character after it, all of them digits: "w42" gives
  // "W42", while "W" and "W4a" give nothing.
  if (part.size() < 2 || (part[0] != 'W' && part[0] != 'w')) return std::nullopt;
  std::string_view digits = part.substr(1);
  for (char c : digits) {
    if (!is_ascii_digit(c)) return std::nullopt;
  }
  return "W" + std::string(digits);
}

std::string normalize_title(std::string_view title) {
  std::string mapped;
  mapped.reserve(title.size());
  bool in_tag = false;
  for (char32_t c : core::decode_utf8(title)) {
    if (c == '<') {
      in_tag = true;
      continue;
    }
    if (c == '>') {
      in_tag = false;
      continue;
    }
    // Tags vanish without leaving a space, so "H<sub>2</sub>O" becomes "h2o"; other punctuation
    // separates words, so "Deep-Learning" becomes "deep learning".
    if (in_tag) continue;
    if (is_letter_or_digit(c)) {
      core::append_utf8(mapped, first_lower(c));
    } else {
      mapped.push_back(' ');
    }
  }
  std::string out;
  out.reserve(mapped.size());
  for (std::string_view word : core::split_white_space(mapped)) {
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  return out;
}

// Takes the part before a comma, or else the last word: "Smith, Jo" and "Jo Smith" both give
// "smith". A blank name gives an empty string.
std::string surname(std::string_view name) {
  std::string_view trimmed = trim_white_space(name);
  std::string_view picked;
  if (size_t comma = trimmed.find(','); comma != std::string_view::npos) {
    picked = trimmed.substr(0, comma);
  } else {
    std::vector<std::string_view> words = core::split_white_space(trimmed);
    if (!words.empty()) picked = words.back();
  }
  return normalize_title(picked);
}

std::optional<std::string> tyf_key(std::string_view title, std::optional<int32_t> year,
                                   std::optional<std::string_view> first_author) {
  if (!first_author || !year) return std::nullopt;
  std::string t = normalize_title(title);
  std::string s = surname(*first_author);
  // Normalized titles have single spaces between words and none at the ends, so two spaces mean
  // three words. Shorter titles get no key.
  size_t spaces = 0;
  for (char c : t) spaces += (c == ' ');
  if (spaces < 2 || s.empty()) return std::nullopt;
  // Normalizing turns "|" into a space in both the title and the surname, so the separators stay
  // unambiguous: "a short title|2017|smith".
  return t + "|" + std::to_string(*year) + "|" + s;
}

std::string cite_key(std::string_view text) {
  std::string_view trimmed = trim_white_space(text);
  std::string_view doi_part = trimmed;
  constexpr std::string_view kCrossref = "crossref:";
  if (doi_part.size() > 8 && starts_with(doi_part, kCrossref)) {
    doi_part.remove_prefix(kCrossref.size());
  }
  // The DOI has to be tried first: normalize_openalex looks only behind the last slash and would
  // read "10.1000/w12" as W12.
  if (std::optional<std::string> doi = normalize_doi(doi_part)) return "doi:" + *doi;

  constexpr std::string_view kOpenAlex = "openalex:";
  std::optional<std::string> oa;
  if (trimmed.size() > 8 && starts_with(trimmed, kOpenAlex)) {
    oa = normalize_openalex(trimmed.substr(kOpenAlex.size()));
    if (!oa) oa = normalize_openalex(trimmed);
  } else {
    oa = normalize_openalex(trimmed);
  }
  if (oa) return "oa:" + *oa;
  // Text of neither kind keeps its letter case and gets no prefix.
  return std::string(trimmed);
}

}  // namespace tessary::core
