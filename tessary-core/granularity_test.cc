/*
 * Checks how a statement and its quote are graded, and that each grade keeps its name and number.
 * The first test is one table run through `infer_granularity`, with many cases set in near pairs
 * that fall on either side of a rule, such as eight words against nine. The second goes from grade
 * to name and number and back from the name.
 */
#include "tessary-core/granularity.h"

#include <gtest/gtest.h>

namespace tessary::core {
namespace {

using G = Granularity;

TEST(GranularityTest, InfersFromTokensDigitsAndWordCount) {
  struct Case {
    const char* label;
    // The statement alone supplies the digit and the word count. It is joined to the quote by one
    // space even when the quote is empty, so "Because" becomes "because " and matches, while
    // "viable" has no space after "via" and does not.
    const char* statement;
    // The quote adds tokens but no digits or words: "p < 0.05" leaves "The effect held"
    // directional, and with "because noise" after it the same statement turns mechanistic.
    const char* quote;
    // The first rule that fits decides, so "Inhibits 50% of uptake" is quantitative although
    // "inhibits" is a mechanism token.
    G expected;
  } cases[] = {
      {"empty", "", "", G::Directional},
      {"8 words", "one two three four five six seven eight", "", G::Directional},
      {"9 words", "one two three four five six seven eight nine", "", G::Qualitative},
      {"words split at Unicode white space", "a\u3000b\u00A0c\u2003d e f g h i", "",
       G::Qualitative},
      {"quote words do not count", "short claim", "one two three four five six seven eight nine",
       G::Directional},
      {"digits and percent", "Binding rose 40% in 2021", "", G::Quantitative},
      {"percent without digits", "Binding rose % in years", "", G::Directional},
      {"percent only in the quote", "Binding rose 4 times", "by 40%", G::Quantitative},
      {"token inside a word (ev in every)", "It fell 3 times every year", "", G::Quantitative},
      {"token inside a word (ms in terms)", "In 2 terms", "", G::Quantitative},
      {"digit only in the quote", "The effect held", "p < 0.05", G::Directional},
      {"digit in the statement, token in the quote", "Effect 2 held", "p < 0.05", G::Quantitative},
      {"quote token ignored, mechanism still counts", "The effect held", "p < 0.05 because noise",
       G::Mechanistic},
      {"capitals lowered", "BECAUSE OF HEAT", "", G::Mechanistic},
      {"joining space completes a trailing token", "Because", "", G::Mechanistic},
      {"token needs its trailing space", "Results are viable", "", G::Directional},
      {"kd followed by a digit", "kd5 was 3", "", G::Directional},
      {"kd followed by a space", "kd 5 nM", "", G::Quantitative},
      {"greek mu", "Width 5 \u03BCm", "", G::Quantitative},
      {"micro sign is not greek mu", "Width 5 \u00B5m", "", G::Directional},
      {"micro sign may still meet another token", "Gap 5 \u00B5mol", "", G::Quantitative},
      {"capital mu lowers to greek mu", "WIDTH 5 \u039CM", "", G::Quantitative},
      {"plus-minus", "5 \u00B1 1", "", G::Quantitative},
      {"r squared", "R\u00B2 of 0.9", "", G::Quantitative},
      {"sigma", "3 \u03A3 above", "", G::Quantitative},
      {"final sigma is another letter", "3 \u0391\u03A3 above", "", G::Directional},
      {"full-width digits are not ASCII digits", "Rose \uFF15\uFF10%", "", G::Directional},
      {"mechanism wins over word count", "The protocol works", "", G::Mechanistic},
      {"mechanism in a long statement",
       "signals travel via many small relays across the whole cortex", "", G::Mechanistic},
      {"quantity wins over mechanism", "Inhibits 50% of uptake", "", G::Quantitative},
      {"digit without token falls through", "In 2021 it was rainy", "", G::Directional},
      {"phosphorylation stem", "Kinase phosphorylates it", "", G::Mechanistic},
  };
  for (const auto& c : cases) {
    // The label is printed with a failure, as the table's cases share one assertion.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(infer_granularity(c.statement, c.quote), c.expected);
  }
}

TEST(GranularityTest, NamesAndNumbers) {
  struct Case {
    G g;
    const char* name;
    int number;
  } cases[] = {
      {G::Directional, "directional", 1},
      {G::Qualitative, "qualitative", 2},
      {G::Mechanistic, "mechanistic", 3},
      {G::Quantitative, "quantitative", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One side is a string_view, so the texts are compared and not the pointers.
    EXPECT_EQ(granularity_name(c.g), c.name);
    EXPECT_EQ(granularity_number(c.g), c.number);
    EXPECT_EQ(granularity_from_name(c.name), c.g);
  }
  // Names match exactly, capitals included; an unknown name gives no value and no default grade.
  EXPECT_EQ(granularity_from_name("Directional"), std::nullopt);
}

}  // namespace
}  // namespace tessary::core
