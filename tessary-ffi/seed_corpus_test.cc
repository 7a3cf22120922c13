/*
 * Pins the bundled seed lists by count, order and a few chosen fields, so an edit to the corpus
 * that moves or rewords a checked entry fails here.
 */
#include "tessary-ffi/seed_corpus.h"

#include <gtest/gtest.h>

#include "tessary-core/unicode.h"

namespace tessary::ffi {
namespace {

TEST(SeedCorpusTest, IdeasAreTheFixedSixInOrder) {
  const auto docs = bundled_seed_docs();
  // Fatal on purpose: the lines below index up to docs[5], which a shorter list would not have.
  ASSERT_EQ(docs.size(), 6u);
  const char* ids[] = {"seed-trevant-llm-os", "seed-landauer-bound", "seed-ncl-th22",
                       "seed-crispr-rloop",   "seed-cjk-quantum",    "seed-cindral-retraction"};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(docs[i].id, ids[i]);
  // With start position 0, rfind can match only at index 0, so this is a prefix test.
  EXPECT_EQ(docs[1].statement.rfind("Landauer's principle: every logically", 0), 0u);
  EXPECT_EQ(docs[0].t_start, 1120.0);
  EXPECT_EQ(docs[4].media_id, "openalex:W4390012345");
  // The multi-byte dash makes bytes and characters differ.
  EXPECT_GT(docs[0].quote.size(), core::scalar_count(docs[0].quote));
  // The first space is the one before the parenthesis, so the text ahead of it holds none.
  EXPECT_EQ(docs[4].statement.find(' ', 0), docs[4].statement.find(" (qLDPC"));
  EXPECT_EQ(bundled_seed_docs(), docs);  // a fresh, identical list each call
}

TEST(SeedCorpusTest, CommentsLinkTheSeedVideos) {
  const auto comments = bundled_seed_comments();
  ASSERT_EQ(comments.size(), 5u);
  EXPECT_NE(comments[0].text.find("https://www.youtube.com/watch?v=zjkBMFhNj_g"),
            std::string::npos);
  // Same video id as in comments[0], in the short link form.
  EXPECT_NE(comments[1].text.find("https://youtu.be/zjkBMFhNj_g"), std::string::npos);
  EXPECT_EQ(comments[0].doi, comments[1].doi);
  EXPECT_EQ(comments[0].topic, comments[1].topic);
  EXPECT_FALSE(comments[4].doi.has_value());  // absent, not empty
  EXPECT_EQ(comments[4].topic, "Hardware & Formal");
  EXPECT_EQ(comments[3].date, "2026-11-02");
}

}  // namespace
}  // namespace tessary::ffi
