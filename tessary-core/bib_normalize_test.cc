/*
 * Pins the exact output of the bibliographic normalisers with tables of input and expected text.
 * Each table test walks its rows through one function, while the title-year-author key is checked
 * call by call. The rows cover accepted spellings, rejected near misses, and empty or blank input.
 * The key tests also depend on the simpler normalisers' rules, so a change to DOI or surname
 * handling can show up in several tests.
 */
#include "tessary-core/bib_normalize.h"

#include <gtest/gtest.h>

namespace tessary::core {
namespace {

using Opt = std::optional<std::string>;

TEST(NormalizeDoi, Cases) {
  struct Case {
    std::string input;
    Opt expected;
  };
  // A DOI needs both the "10." start and a slash, so "10.1000" and "11.1/a" give nothing. The last
  // row shows that trimming covers Unicode spaces, here U+00A0 and U+3000.
  const Case cases[] = {
      {"  DOI:10.1000/XYZ  ", "10.1000/xyz"},
      {"10.1000", std::nullopt},
      {"https://doi.org/10.1/a", "10.1/a"},
      {"http://doi.org/10.1/a", "10.1/a"},
      {"https://dx.doi.org/10.1/a", "10.1/a"},
      {"HTTP://DX.DOI.ORG/10.1/A", "10.1/a"},
      {"doi.org/10.2/b", "10.2/b"},
      {"doi: 10.3/c ", "10.3/c"},
      // Only one prefix is removed.
      {"doi:https://doi.org/10.1/a", std::nullopt},
      {"https://doi.org/doi:10.1/a", std::nullopt},
      {"11.1/a", std::nullopt},
      {"", std::nullopt},
      {"\u00a010.5/x\u3000", "10.5/x"},
  };
  for (const Case& c : cases) {
    // Names the input in a failure message, since EXPECT_EQ lets the loop run on to later rows.
    SCOPED_TRACE(c.input);
    EXPECT_EQ(normalize_doi(c.input), c.expected);
  }
}

TEST(NormalizeOpenAlex, Cases) {
  struct Case {
    std::string input;
    Opt expected;
  };
  // At least one ASCII digit must follow the W and nothing else may: "W12a" and "W-1" are refused
  // whole, not cut to their valid part.
  const Case cases[] = {
      {"https://openalex.org/W123", "W123"},
      {"openalex:w77", "W77"},
      {" w5 ", "W5"},
      {"W", std::nullopt},
      {"W12a", std::nullopt},
      {"openalex:", std::nullopt},
      {"openalex:W", std::nullopt},
      {"", std::nullopt},
      {"A123", std::nullopt},
      {"https://openalex.org/works/", std::nullopt},
      {"W-1", std::nullopt},
      {"W\u0661", std::nullopt},  // a non-ASCII digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(normalize_openalex(c.input), c.expected);
  }
}

TEST(NormalizeTitle, Cases) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // A lone ">" is just a word break, but a "<" that is never closed drops the rest of the text.
  const Case cases[] = {
      {"Dual Rail <i>Logic</i> Gates", "dual rail logic gates"},
      {"Dual Rail Logic Gates", "dual rail logic gates"},
      {"  Spin-orbit: a   REVIEW!  ", "spin orbit a review"},
      {"a > b", "a b"},
      {"x <unclosed tag", "x"},
      {"\u00c9cole \u0130stanbul", "\u00e9cole istanbul"},  // first scalar of each lowering
      {"\u03a3\u039f\u03a6\u0399\u0391", "\u03c3\u03bf\u03c6\u03b9\u03b1"},
      {"\u2167 2\u00bd", "\u2177 2\u00bd"},  // numeric letters and fractions stay
      {"", ""},
      {"<b></b>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(normalize_title(c.input), c.expected);
  }
}

TEST(Surname, Cases) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // With a comma, everything before it is the surname, so "van der Berg" keeps its three words;
  // without one, the last word is taken.
  const Case cases[] = {
      {"Oduya, Tam", "oduya"},
      {"Tam Oduya", "oduya"},
      {"  Oduya  ", "oduya"},
      {"van der Berg, Ann", "van der berg"},
      {"", ""},
      {"   ", ""},
      {"O'Brien", "o brien"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(surname(c.input), c.expected);
  }
}

TEST(TyfKey, Cases) {
  EXPECT_EQ(tyf_key("Dual Rail Logic Gates", 2017, "Tam Oduya"),
            "dual rail logic gates|2017|oduya");
  EXPECT_EQ(tyf_key("Dual Rail", 2017, "Tam Oduya"), std::nullopt);
  EXPECT_EQ(tyf_key("Three Word Title", 2017, "Tam Oduya"), "three word title|2017|oduya");
  EXPECT_EQ(tyf_key("Dual Rail Logic Gates", std::nullopt, "Tam Oduya"), std::nullopt);
  EXPECT_EQ(tyf_key("Dual Rail Logic Gates", 2017, std::nullopt), std::nullopt);
  // A blank author normalises to an empty surname and counts as no author, so no key ends in a
  // bare "|".
  EXPECT_EQ(tyf_key("Dual Rail Logic Gates", 2017, "  "), std::nullopt);
  EXPECT_EQ(tyf_key("Old Dual Rail", -44, "Caesar"), "old dual rail|-44|caesar");
}

TEST(CiteKey, Cases) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // "crossref:" is dropped only in front of a DOI; before a work id the text stays whole. The
  // fallback keeps its case, as in "Smith 2020".
  const Case cases[] = {
      {"crossref:10.5/x", "doi:10.5/x"},
      {"10.5/X", "doi:10.5/x"},
      {"https://doi.org/10.5/x", "doi:10.5/x"},
      {"W42", "oa:W42"},
      {"openalex:W42", "oa:W42"},
      {"https://openalex.org/W42", "oa:W42"},
      {"  Smith 2020 ", "Smith 2020"},
      {"crossref:W42", "crossref:W42"},
      {"crossref:", "crossref:"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(cite_key(c.input), c.expected);
  }
}

}  // namespace
}  // namespace tessary::core
