/*
 * Checks that forms of one word get equal stems, that two unrelated words get different ones, and
 * that a language without a stemmer leaves words unchanged.
 */
#include "tessary-search/stemmer.h"

#include <gtest/gtest.h>

namespace tessary::search {
namespace {

TEST(StemmerTest, FormsOfAWordShareAStem) {
  const Stemmer en("en");
  ASSERT_TRUE(en.valid());
  EXPECT_EQ(en.stem("measured"), en.stem("measurements"));
  EXPECT_EQ(en.stem("dissipates"), en.stem("dissipation"));
  EXPECT_NE(en.stem("limit"), en.stem("landauer"));
  EXPECT_TRUE(Stemmer("de").valid());
  const Stemmer none("tlh");  // no stemmer: words stay as they are
  EXPECT_FALSE(none.valid());
  EXPECT_EQ(none.stem("words"), "words");
}

}  // namespace
}  // namespace tessary::search
