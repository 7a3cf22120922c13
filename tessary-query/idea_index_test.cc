/*
 * Runs whole searches through TessaryIndex, from idea text to the ids returned, and looks inside
 * its BM25 scorer where ids alone would not show how the text was cut. Term counts in doc_lengths
 * and tfs reveal whether statement and quote were joined and counted as intended.
 */
#include "tessary-query/idea_index.h"

#include <gtest/gtest.h>

#include "tessary-ffi/seed_corpus.h"

namespace tessary::query {
namespace {

using Ids = std::vector<std::string>;

core::IdeaDoc idea(std::string id, std::string statement, std::string quote) {
  core::IdeaDoc d;
  d.id = std::move(id);
  d.statement = std::move(statement);
  d.quote = std::move(quote);
  return d;
}

TEST(IdeaIndexTest, SeedCorpusQueries) {
  const TessaryIndex index = TessaryIndex::from_docs(ffi::bundled_seed_docs());
  EXPECT_EQ(index.ids().size(), 6u);
  EXPECT_EQ(index.ids()[2], "seed-ncl-th22");
  struct Case {
    std::string query;
    std::string first;
  } cases[] = {
      {"Landauer", "seed-landauer-bound"},
      {"LANDAUER bit erasure", "seed-landauer-bound"},
      {"量子誤り訂正", "seed-cjk-quantum"},
      {"シンドローム", "seed-cjk-quantum"},
      {"qLDPC", "seed-cjk-quantum"},
      {"kernel syscalls", "seed-trevant-llm-os"},
      {"retraction watch zombie", "seed-cindral-retraction"},
      {"PAM R-loop", "seed-crispr-rloop"},
      {"null convention logic", "seed-ncl-th22"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Ids hits = index.sparse(c.query, 6);
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits[0], c.first);
  }
}

TEST(IdeaIndexTest, NothingMatches) {
  const TessaryIndex index = TessaryIndex::from_docs(ffi::bundled_seed_docs());
  // The empty, blank and punctuation-only queries give no terms, so sparse returns before scoring;
  // the last two do give a term, one the index lacks.
  for (const char* q : {"", "   ", "?!.,;—", "xylophone", "東"}) {
    SCOPED_TRACE(q);
    EXPECT_TRUE(index.sparse(q, 6).empty());
  }
  EXPECT_TRUE(index.sparse("Landauer", 0).empty());
  EXPECT_TRUE(TessaryIndex::from_docs({}).sparse("anything", 6).empty());
}

TEST(IdeaIndexTest, StatementAndQuoteJoinWithOneSpace) {
  // "東" and "京" sit on either side of the joining space: no "東京" bigram may appear, and
  // "foo" + "bar" must not fuse.
  const TessaryIndex index =
      TessaryIndex::from_docs({idea("x", "foo 東", "京 bar"), idea("y", "other", "")});
  const Bm25Okapi& bm = index.bm25();
  EXPECT_TRUE(bm.postings("東京").docs.empty());
  EXPECT_TRUE(bm.postings("foobar").docs.empty());
  // The terms are foo, 東, 京 and bar. Joined without the space, the pair would yield 東京 as well as
  // both single characters, making 5.
  EXPECT_EQ(bm.doc_lengths()[0], 4.0);
  EXPECT_EQ(bm.doc_lengths()[1], 1.0);  // an empty quote leaves only a trailing space
  // "bar" is in one of two documents, so its idf is exactly 0 and the hit rests on the positive
  // fallback weight.
  EXPECT_EQ(index.sparse("bar", 6), Ids{"x"});
}

TEST(IdeaIndexTest, QuoteRepeatingStatementCountsTwice) {
  const TessaryIndex index =
      TessaryIndex::from_docs({idea("x", "Heat engine", "heat engine"), idea("y", "cold", "")});
  const Bm25Okapi& bm = index.bm25();
  EXPECT_EQ(bm.doc_lengths()[0], 4.0);
  ASSERT_EQ(bm.postings("heat").tfs.size(), 1u);
  EXPECT_EQ(bm.postings("heat").tfs[0], 2u);
}

TEST(IdeaIndexTest, KeepsAtMostKAndSharedIdsStaySeparate) {
  std::vector<core::IdeaDoc> docs;
  for (int i = 0; i < 9; ++i)
    docs.push_back(idea("id" + std::to_string(i), "common word " + std::to_string(i), ""));
  docs.push_back(idea("id0", "common twin", ""));
  docs.push_back(idea("z", "unrelated", ""));
  const TessaryIndex index = TessaryIndex::from_docs(docs);
  EXPECT_EQ(index.sparse("common", 6).size(), 6u);
  const Ids all = index.sparse("common", 100);
  // Ten of the eleven documents hold "common", including both with id0. The twin has 2 terms and
  // the numbered ones 3, which puts the twin first.
  ASSERT_EQ(all.size(), 10u);
  EXPECT_EQ(all[0], "id0");  // the shortest document ranks first
  EXPECT_EQ(std::count(all.begin(), all.end(), "id0"), 2);
  EXPECT_EQ(index.sparse("COMMON Twin", 1), Ids{"id0"});
}

}  // namespace
}  // namespace tessary::query
