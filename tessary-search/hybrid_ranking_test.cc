/*
 * Checks the fused order, the meaning-only flag, the cut at k and one exact score on small
 * hand-made rankings.
 */
#include "tessary-search/hybrid_ranking.h"

#include <gtest/gtest.h>

namespace tessary::search {
namespace {

std::vector<query::ScoredDoc> ranking(std::vector<uint32_t> docs) {
  std::vector<query::ScoredDoc> out;
  // The equal scores are harmless, since the fusion reads positions and not scores.
  for (uint32_t d : docs) out.push_back({d, 1.0});
  return out;
}

std::vector<uint32_t> docs_of(const std::vector<FusedDoc>& fused) {
  std::vector<uint32_t> out;
  for (const FusedDoc& f : fused) out.push_back(f.doc);
  return out;
}

TEST(FuseRankings, OrdersByReciprocalRanks) {
  // In the third case 3 scores 1/63 + 1/61, about 0.032, ahead of 1 with 1/61, about 0.016; 2 and
  // 8 tie at 1/62, and 2 wins by its word rank.
  struct Case {
    const char* name;
    std::vector<uint32_t> words, meaning, expected;
  } cases[] = {
      {"words alone keep their order", {4, 2, 9}, {}, {4, 2, 9}},
      {"meaning alone keeps its order", {}, {7, 1}, {7, 1}},
      {"a doc in both rises above either alone", {1, 2, 3}, {3, 8}, {3, 1, 2, 8}},
      {"the top word match that is also near stays first", {5, 6}, {9, 5}, {5, 9, 6}},
      // Equal fused scores: the better word rank wins, a meaning-only doc after.
      {"ties go to words", {1}, {2}, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(docs_of(fuse_rankings(ranking(c.words), ranking(c.meaning), 10)), c.expected);
  }
}

TEST(FuseRankings, MarksMeaningOnlyHitsAndCutsAtK) {
  auto fused = fuse_rankings(ranking({1, 2, 3}), ranking({3, 4}), 4);
  // Fatal on a mismatch, so the indexing below cannot run past a shorter result.
  ASSERT_EQ(docs_of(fused), (std::vector<uint32_t>{3, 1, 2, 4}));
  EXPECT_FALSE(fused[0].meaning_only);
  EXPECT_FALSE(fused[2].meaning_only);
  EXPECT_TRUE(fused[3].meaning_only);
  EXPECT_EQ(fuse_rankings(ranking({1, 2, 3}), ranking({3, 4}), 2).size(), 2u);
  // Document 3 is third by words and first by meaning.
  EXPECT_DOUBLE_EQ(fused[0].score, 1 / (kFusionOffset + 3) + 1 / (kFusionOffset + 1));
  EXPECT_TRUE(fuse_rankings(ranking({1}), ranking({2}), 0).empty());
}

}  // namespace
}  // namespace tessary::search
