#include "tessary-search/phrase.h"

#include <gtest/gtest.h>

namespace tessary::search {
namespace {

TEST(PhraseTest, PatternsOfWordsAndSpaceFreeRuns) {
  struct Case {
    const char* phrase;
    std::vector<PhrasePattern> want;
  } cases[] = {
      {"", {}},
      {"Landauer limit", {{{"landauer", "limit"}, {0, 1}}}},
      // A run alone: its bigrams side by side, whatever the indexed run lists after them.
      {"东京大学", {{{"东京", "京大", "大学"}, {0, 1, 2}}}},
      {"东", {{{"东"}, {0}}}},
      // Words before the run: the indexed run is this one, its two units listed.
      {"ai 东京 x", {{{"ai", "东京", "x"}, {0, 1, 4}}}},
      // A run first may be the end of a longer one: of more than four units (none listed),
      // or of two, three or four, its last unit just before the word.
      {"东京 x",
       {{{"东京", "x"}, {0, 1}},
        {{"东京", "京", "x"}, {0, 2, 3}},
        {{"东京", "京", "x"}, {0, 3, 4}},
        {{"东京", "京", "x"}, {0, 4, 5}}}},
      {"大学院生です x", {{{"大学", "学院", "院生", "生で", "です", "x"}, {0, 1, 2, 3, 4, 5}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phrase);
    EXPECT_EQ(phrase_patterns(c.phrase), c.want);
  }
}

}  // namespace
}  // namespace tessary::search
