#include "tessary-query/bm25.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <map>
#include <random>
#include <thread>

namespace tessary::query {
namespace {

using Docs = std::vector<std::vector<std::string>>;
using Query = std::vector<std::string>;

// Three documents of lengths 2, 2 and 1, with k1 1.5, b 0.75 and epsilon 0.25. Documents 0 and 1
// have the same length and both hold "a" once, which gives the exact tie the later tests rely on.
Bm25Okapi example() {
  return Bm25Okapi::with_params({{"a", "b"}, {"a", "c"}, {"a"}}, 1.5, 0.75, 0.25);
}

TEST(Bm25Test, WorkedExampleIdfAndShape) {
  const Bm25Okapi bm = example();
  EXPECT_EQ(bm.corpus_size(), 3u);
  EXPECT_DOUBLE_EQ(bm.avgdl(), 5.0 / 3.0);
  EXPECT_EQ(std::vector<double>(bm.doc_lengths().begin(), bm.doc_lengths().end()),
            (std::vector<double>{2, 2, 1}));
  EXPECT_EQ(bm.term_count(), 3u);
  // Raw values are ln 0.5 - ln 3.5 = -1.9459 for "a" and ln 2.5 - ln 1.5 = 0.5108 for "b" and "c".
  // Their mean is -0.3081, and a quarter of it replaces the negative value of "a".
  EXPECT_NEAR(*bm.idf("a"), -0.0770216, 1e-7);  // 0.25 x the mean of all raw values
  EXPECT_NEAR(*bm.idf("b"), 0.5108256, 1e-7);
  EXPECT_NEAR(*bm.idf("c"), 0.5108256, 1e-7);
  EXPECT_FALSE(bm.idf("d").has_value());
  const PostingsView a = bm.postings("a");
  EXPECT_EQ(std::vector<uint32_t>(a.docs.begin(), a.docs.end()), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(std::vector<uint32_t>(a.tfs.begin(), a.tfs.end()), (std::vector<uint32_t>{1, 1, 1}));
  EXPECT_TRUE(bm.postings("zzz").docs.empty());
}

TEST(Bm25Test, MovedScorersAnswerAsBefore) {
  // The worked example's term texts are short enough to live inside a string's own bytes,
  // which move with it; a scorer must answer the same wherever it was moved to.
  const Bm25Okapi original = example();
  const auto want = original.top_k_positive(Query{"a", "b"}, 10);
  Bm25Okapi moved(example());
  EXPECT_EQ(moved.top_k_positive(Query{"a", "b"}, 10), want);
  EXPECT_EQ(moved.term_text(moved.term_id("c")), "c");
  Bm25Okapi assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.top_k_positive(Query{"a", "b"}, 10), want);
  assigned = Bm25Okapi::with_params({{"x"}}, 1.5, 0.75, 0.25);  // the old arrays are freed
  EXPECT_EQ(assigned.top_k_positive(Query{"x"}, 10).size(), 1u);
  EXPECT_TRUE(assigned.top_k_positive(Query{"a"}, 10).empty());
  EXPECT_GT(assigned.memory_bytes(), 0u);
}

// A single occurrence in document 2, whose length ratio is 0.6, is scaled by 2.5 / (1 + 1.5 *
// (0.25 + 0.75 * 0.6)) = 1.2195; in documents 0 and 1, with ratio 1.2, by 2.5 / 2.725 = 0.9174. So
// "a" scores ln 2 * 1.2195 = 0.8453 in document 2.
TEST(Bm25Test, WorkedExampleScoresAndTieOrder) {
  const Bm25Okapi bm = example();
  struct Case {
    Query query;
    std::vector<ScoredDoc> want;
  } cases[] = {
      {{"a"}, {{2, 0.8453014}, {0, 0.6359148}, {1, 0.6359148}}},  // fallback weight ln 2
      {{"b"}, {{0, 0.4686474}}},
      {{"b", "b"}, {{0, 0.9372947}}},    // a repeated term counts twice
      {{"c", "zzz"}, {{1, 0.4686474}}},  // unknown terms add nothing
      {{"zzz"}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.query));
    const auto got = bm.top_k_positive(c.query, 10);
    // Stops the test on a size mismatch, because the loop below uses got's index to read want.
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].doc, c.want[i].doc) << i;
      EXPECT_NEAR(got[i].score, c.want[i].score, 1e-7) << i;
    }
  }
  // The tie between documents 0 and 1 is exact, and broken by index.
  const auto a = bm.top_k_positive(Query{"a"}, 3);
  EXPECT_EQ(a[1].score, a[2].score);
  EXPECT_EQ(bm.top_k_positive(Query{"b", "b"}, 1)[0].score,
            2 * bm.top_k_positive(Query{"b"}, 1)[0].score);
}

TEST(Bm25Test, KLimits) {
  const Bm25Okapi bm = example();
  EXPECT_TRUE(bm.top_k_positive(Query{"a"}, 0).empty());
  const auto one = bm.top_k_positive(Query{"a"}, 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].doc, 2u);
  const auto two = bm.top_k_positive(Query{"a"}, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].doc, 0u);  // of the tied pair, the lower index survives the cut
  EXPECT_EQ(bm.top_k_positive(Query{"a"}, 1000).size(), 3u);
}

TEST(Bm25Test, HalfOfDocumentsHasIdfZeroAndUsesTheFallback) {
  // "t" in 2 of 4 documents: ln 2.5 - ln 2.5 = 0, kept (not negative) but not positive.
  const Bm25Okapi bm =
      Bm25Okapi::with_params({{"t", "x"}, {"t", "y"}, {"u"}, {"v"}}, 1.5, 0.75, 0.25);
  EXPECT_EQ(*bm.idf("t"), 0.0);
  // A weight of 0 would drop both documents, so the fallback ln((n + 0.5) / (df + 0.5) + 1)
  // applies with n 4 and df 2, giving ln 2.8 = 1.0296. With length 2 against an average of 1.5,
  // the score comes to 1.0296 * 2.5 / 2.875 = 0.8953.
  const double w = std::log(4.5 / 2.5 + 1.0);
  const double avgdl = 6.0 / 4.0;
  const double want = w * (1 * 2.5) / (1 + 1.5 * (1 - 0.75 + 0.75 * 2 / avgdl));
  const auto got = bm.top_k_positive(Query{"t"}, 6);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].doc, 0u);
  EXPECT_EQ(got[1].doc, 1u);
  EXPECT_DOUBLE_EQ(got[0].score, want);
}

TEST(Bm25Test, EmptyCorpusAndEmptyDocuments) {
  const Bm25Okapi none = Bm25Okapi::with_params({}, 1.5, 0.75, 0.25);
  EXPECT_EQ(none.corpus_size(), 0u);
  EXPECT_EQ(none.avgdl(), 0.0);
  EXPECT_TRUE(none.top_k_positive(Query{"a"}, 5).empty());
  const Bm25Okapi blank = Bm25Okapi::with_params({{}, {}}, 1.5, 0.75, 0.25);
  EXPECT_EQ(blank.avgdl(), 0.0);
  EXPECT_TRUE(blank.top_k_positive(Query{"a"}, 5).empty());
  // An empty document among others only lowers the average length.
  const Bm25Okapi mixed = Bm25Okapi::with_params({{}, {"a"}, {"b"}}, 1.5, 0.75, 0.25);
  EXPECT_EQ(mixed.avgdl(), 2.0 / 3.0);
  ASSERT_EQ(mixed.top_k_positive(Query{"a"}, 5).size(), 1u);
  EXPECT_EQ(mixed.top_k_positive(Query{"a"}, 5)[0].doc, 1u);
}

TEST(Bm25Test, OnlyPositiveScoresAreReturned) {
  // b = 10 makes the length normalisation negative for the short document, so its
  // contribution is negative and it must not be listed; a zero-sum document neither.
  const Docs docs = {{"a"}, {"a", "x", "x", "x", "x", "x"}, {"b", "y", "y", "y", "y", "y"}};
  // The average length is 13 / 3, so document 0 gets the denominator 1 + 1.5 * (1 - 10 + 10 * 3 /
  // 13) = -9.04, while the six-term documents get 8.27. The weight of "a" is itself positive: its
  // negative idf is replaced by 0.25 * 0.2554 = 0.0639.
  const Bm25Okapi bm = Bm25Okapi::with_params(docs, 1.5, 10.0, 0.25);
  for (const auto& hit : bm.top_k_positive(Query{"a", "b"}, 10)) {
    SCOPED_TRACE(hit.doc);
    EXPECT_GT(hit.score, 0.0);
    EXPECT_NE(hit.doc, 0u);
  }
  // Two queries in a row leave no trace of each other.
  const auto first = bm.top_k_positive(Query{"a", "b"}, 10);
  EXPECT_EQ(bm.top_k_positive(Query{"a", "b"}, 10), first);
}

// A plain, obviously correct scorer: maps and a full sort, nothing shared with the index.
struct OracleBm25 {
  std::map<std::string, std::vector<std::pair<uint32_t, uint32_t>>> postings;
  std::map<std::string, double> idf;
  std::vector<double> lengths;
  double avgdl = 0, k1, b;

  OracleBm25(const Docs& docs, double k1_, double b_, double epsilon) : k1(k1_), b(b_) {
    std::vector<std::string> first_seen;  // summation order of the idf mean
    double total = 0;
    for (uint32_t i = 0; i < docs.size(); ++i) {
      std::map<std::string, uint32_t> counts;
      for (const auto& t : docs[i]) {
        // postings gets a document's terms only after the whole document is counted, so counts has
        // to be checked too. In {"a", "a"} the second "a" is in counts alone, and without that
        // check it would enter the mean twice.
        if (!postings.count(t) && !counts.count(t)) first_seen.push_back(t);
        ++counts[t];
      }
      for (const auto& [t, c] : counts) postings[t].push_back({i, c});
      lengths.push_back(static_cast<double>(docs[i].size()));
      total += static_cast<double>(docs[i].size());
    }
    const double n = static_cast<double>(docs.size());
    avgdl = docs.empty() ? 0 : total / n;
    double sum = 0;
    std::vector<std::string> negative;
    for (const auto& t : first_seen) {
      const double df = static_cast<double>(postings[t].size());
      idf[t] = std::log(n - df + 0.5) - std::log(df + 0.5);
      // Sums the raw values, negative ones included. Replacing those has to wait for the second
      // loop, as the replacement depends on the finished mean.
      sum += idf[t];
      if (idf[t] < 0) negative.push_back(t);
    }
    if (!first_seen.empty()) {
      const double mean = sum / static_cast<double>(first_seen.size());
      for (const auto& t : negative) idf[t] = epsilon * mean;
    }
  }

  std::vector<ScoredDoc> top(const Query& query, size_t k) const {
    // With documents present, avgdl is 0 only when none of them holds a term, so returning early
    // loses no match and keeps the division by avgdl below away from 0.
    if (k == 0 || lengths.empty() || avgdl == 0) return {};
    const double n = static_cast<double>(lengths.size());
    std::map<uint32_t, double> scores;
    for (const auto& q : query) {
      auto it = postings.find(q);
      if (it == postings.end()) continue;
      const double v = idf.at(q);
      const double df = static_cast<double>(it->second.size());
      // df never exceeds n, so the fallback is at least ln 2 and a term found in most documents
      // still carries a positive weight.
      const double w = v > 0 ? v : std::log((n + 0.5) / (df + 0.5) + 1);
      for (auto [i, tf_count] : it->second) {
        const double tf = tf_count, dl = lengths[i];
        scores[i] += w * (tf * (k1 + 1)) / (tf + k1 * (1 - b + b * dl / avgdl));
      }
    }
    std::vector<ScoredDoc> out;
    // Filters sums rather than single contributions: a negative share from one term may be
    // outweighed by another term.
    for (auto [i, s] : scores)
      if (s > 0) out.push_back({i, s});
    // std::strong_order ranks all doubles totally, so the comparator is a valid ordering for every
    // value. Swapped arguments put the higher score first, and equal scores go to the lower index.
    std::sort(out.begin(), out.end(), [](const ScoredDoc& x, const ScoredDoc& y) {
      const auto order = std::strong_order(y.score, x.score);
      return order < 0 || (order == 0 && x.doc < y.doc);
    });
    if (out.size() > k) out.resize(k);
    return out;
  }
};

TEST(Bm25Test, AgreesWithPlainScorerOnRandomCorpora) {
  std::mt19937 rng(9);
  // The sets include b 0, where length plays no part; k1 0, where tf cancels and each match scores
  // its bare weight; and b 10, where denominators can turn negative.
  struct Params {
    double k1, b, epsilon;
  } params[] = {{1.5, 0.75, 0.25}, {1.2, 0.0, 0.5}, {0.0, 1.0, 0.25}, {1.5, 10.0, 0.25}};
  for (int round = 0; round < 240; ++round) {
    // The cycles of 4 and 3 share no factor, so 240 rounds pair every parameter set with every
    // size limit 20 times. Skewed words, used in odd rounds, fall on the second and fourth set.
    const Params p = params[round % 4];
    // Some corpora are large enough for many blocks of postings per term, with skewed term
    // frequencies so that lists differ widely in length and weight.
    const size_t sizes[] = {60, 200, 6000};
    // vocab is at least 1, as word() takes a remainder by it. n_docs and max_len may be 0, which
    // brings in empty corpora and corpora of empty documents.
    const size_t vocab = 1 + rng() % 40, n_docs = rng() % sizes[round % 3], max_len = rng() % 15;
    auto word = [&] {
      const size_t a = rng() % vocab, b = rng() % vocab;
      // The smaller of two draws favours low numbers: with a vocab of 2, "w0" comes up three times
      // in four.
      return "w" + std::to_string(round % 2 ? std::min(a, b) : a);
    };
    Docs docs(n_docs);
    for (auto& d : docs)
      for (size_t n = rng() % (max_len + 1); n > 0; --n) d.push_back(word());
    const Bm25Okapi bm = Bm25Okapi::with_params(docs, p.k1, p.b, p.epsilon);
    const OracleBm25 oracle(docs, p.k1, p.b, p.epsilon);
    for (int q = 0; q < 20; ++q) {
      Query query;
      for (size_t n = rng() % 5; n > 0; --n) query.push_back(rng() % 8 ? word() : "absent");
      const size_t ks[] = {0, 1, 2, 3, 6, 7, 40, 100};
      const size_t k = ks[rng() % 8];
      SCOPED_TRACE(testing::Message() << "round " << round << " query "
                                      << testing::PrintToString(query) << " k " << k);
      const auto want = oracle.top(query, k);
      const auto exhaustive = bm.top_k_positive(query, k, Bm25Okapi::Strategy::kExhaustive);
      ASSERT_EQ(exhaustive.size(), want.size());
      for (size_t i = 0; i < exhaustive.size(); ++i) {
        ASSERT_EQ(exhaustive[i].doc, want[i].doc) << i;
        ASSERT_NEAR(exhaustive[i].score, want[i].score, 1e-12 * std::abs(want[i].score)) << i;
      }
      // Pruning changes the cost only: the same documents with bit-identical scores.
      ASSERT_EQ(bm.top_k_positive(query, k, Bm25Okapi::Strategy::kPruned), exhaustive);
      ASSERT_EQ(bm.top_k_positive(query, k, Bm25Okapi::Strategy::kAuto), exhaustive);
    }
  }
}

// A scorer over its own columns held elsewhere (as a mapped file holds them), and one resumed
// from a built scorer and fed the rest of the corpus, answer exactly as one built in one go.
TEST(Bm25Test, ColumnsAndResumedBuildersAnswerAsAFreshBuild) {
  std::mt19937 rng(5);
  for (int round = 0; round < 60; ++round) {
    const size_t vocab = 1 + rng() % 30, n_docs = rng() % 3000;
    Docs docs(n_docs);
    for (auto& d : docs)
      for (size_t n = rng() % 12; n > 0; --n) d.push_back("w" + std::to_string(rng() % vocab));
    const Bm25Okapi whole = Bm25Okapi::with_params(docs, 1.5, 0.75, 0.25);
    // The cut may fall at either end: 0 resumes from an empty scorer, and n_docs leaves nothing
    // more to add.
    const size_t cut = n_docs == 0 ? 0 : rng() % (n_docs + 1);
    Bm25Okapi::Builder first;
    for (size_t d = 0; d < cut; ++d) first.add_document(std::span<const std::string>(docs[d]));
    const Bm25Okapi head = std::move(first).finish(1.5, 0.75, 0.25);
    Bm25Okapi::Builder rest = Bm25Okapi::Builder::resume(head);
    EXPECT_EQ(rest.document_count(), cut);
    for (size_t d = cut; d < n_docs; ++d) rest.add_document(std::span<const std::string>(docs[d]));
    const Bm25Okapi resumed = std::move(rest).finish(1.5, 0.75, 0.25);
    // The columns again, with the sorted term order a kept copy carries.
    auto order = std::make_shared<std::vector<uint32_t>>(whole.sorted_term_order());
    Bm25Columns columns = whole.columns();
    columns.term_order = *order;
    const Bm25Okapi viewed = Bm25Okapi::from_columns(columns, order);
    for (int q = 0; q < 15; ++q) {
      Query query;
      for (size_t n = 1 + rng() % 4; n > 0; --n)
        query.push_back(rng() % 6 ? "w" + std::to_string(rng() % vocab) : "absent");
      SCOPED_TRACE(testing::Message() << "round " << round << " cut " << cut << " query "
                                      << testing::PrintToString(query));
      const auto want = whole.top_k_positive(query, 10);
      EXPECT_EQ(resumed.top_k_positive(query, 10), want);  // ScoredDoc compares scores exactly
      EXPECT_EQ(viewed.top_k_positive(query, 10), want);
      std::vector<uint32_t> ids;
      // An absent word has its id passed on too, and it must add nothing, just as its text does.
      for (const std::string& t : query) ids.push_back(viewed.term_id(t));
      EXPECT_EQ(viewed.top_k_positive_ids(ids, 10), want);
    }
  }
}

// Documents appended in batches to a scorer (a mapped one among them) rank as a scorer built
// over all of them in one go, under every strategy, while the corpus' average length and
// its frequent terms move far from where the first batch's skipping bounds were taken.
TEST(Bm25Test, AppendedBatchesAnswerAsAFreshBuild) {
  std::mt19937 rng(17);
  for (int round = 0; round < 12; ++round) {
    const size_t vocab = 2 + rng() % 40;
    const size_t n_docs = round % 3 == 0 ? rng() % 40 : 3000 + rng() % 6000;
    // Lengths and word mix change from batch to batch: short documents of frequent words
    // first, then longer ones (or the other way round), new words coming in.
    const bool growing = round % 2 == 0;
    Docs docs(n_docs);
    for (size_t d = 0; d < n_docs; ++d) {
      const bool late = d * 3 > n_docs * 2;
      const size_t len = (late == growing ? 10 : 1) + rng() % 6;
      for (size_t n = 0; n < len; ++n) {
        const size_t a = rng() % vocab, b = rng() % vocab;
        docs[d].push_back("w" + std::to_string(late ? a + vocab / 2 : std::min(a, b)));
      }
    }
    const Bm25Okapi whole = Bm25Okapi::with_params(docs, 1.5, 0.75, 0.25);
    // Three batches at random cuts; the first scorer is read through its columns, as the
    // kept file gives it.
    size_t cuts[] = {n_docs == 0 ? 0 : rng() % (n_docs + 1), 0};
    cuts[1] = cuts[0] + (n_docs - cuts[0] == 0 ? 0 : rng() % (n_docs - cuts[0] + 1));
    Bm25Okapi::Builder first;
    for (size_t d = 0; d < cuts[0]; ++d) first.add_document(std::span<const std::string>(docs[d]));
    const Bm25Okapi built = std::move(first).finish(1.5, 0.75, 0.25);
    auto order = std::make_shared<std::vector<uint32_t>>(built.sorted_term_order());
    Bm25Columns columns = built.columns();
    columns.term_order = *order;
    Bm25Okapi grown = Bm25Okapi::from_columns(columns, order);
    for (const auto& [from, to] : {std::pair{cuts[0], cuts[1]}, std::pair{cuts[1], n_docs}}) {
      Bm25Okapi::Builder batch = Bm25Okapi::Builder::after(grown);
      for (size_t d = from; d < to; ++d) batch.add_document(std::span<const std::string>(docs[d]));
      grown = grown.appended(std::move(batch), 0.25);
    }
    SCOPED_TRACE(testing::Message() << "round " << round << " cuts " << cuts[0] << " " << cuts[1]);
    ASSERT_EQ(grown.corpus_size(), n_docs);
    EXPECT_EQ(grown.avgdl(), whole.avgdl());
    for (size_t v = 0; v < vocab + vocab / 2; ++v) {
      const std::string t = "w" + std::to_string(v);
      EXPECT_EQ(grown.idf(t), whole.idf(t)) << t;
      const PostingsView a = grown.postings(t), b = whole.postings(t);
      EXPECT_TRUE(std::ranges::equal(a.docs, b.docs) && std::ranges::equal(a.tfs, b.tfs)) << t;
    }
    for (int q = 0; q < 40; ++q) {
      Query query;
      for (size_t n = 1 + rng() % 4; n > 0; --n)
        query.push_back(rng() % 8 ? "w" + std::to_string(rng() % (vocab + vocab / 2)) : "absent");
      const size_t ks[] = {1, 3, 10, 32, 100};
      const size_t k = ks[rng() % 5];
      SCOPED_TRACE(testing::Message() << "query " << testing::PrintToString(query) << " k " << k);
      const auto want = whole.top_k_positive(query, k, Bm25Okapi::Strategy::kExhaustive);
      for (const auto strategy : {Bm25Okapi::Strategy::kExhaustive, Bm25Okapi::Strategy::kPruned,
                                  Bm25Okapi::Strategy::kAuto}) {
        ASSERT_EQ(grown.top_k_positive(query, k, strategy), want);
      }
    }
  }
}

TEST(Bm25Test, LongQueriesWithManyRepeats) {
  // A pasted paragraph: hundreds of terms, most repeated, some absent.
  std::mt19937 rng(12);
  Docs docs(3000);
  for (auto& d : docs)
    for (size_t n = 1 + rng() % 12; n > 0; --n) d.push_back("w" + std::to_string(rng() % 30));
  const Bm25Okapi bm = Bm25Okapi::with_params(docs, 1.5, 0.75, 0.25);
  const OracleBm25 oracle(docs, 1.5, 0.75, 0.25);
  for (size_t len : {17u, 300u}) {
    SCOPED_TRACE(len);
    Query query;
    // Documents use w0 to w29 and queries w0 to w39, so about a quarter of the query terms are
    // unknown. At length 300 there are at most 40 distinct terms, hence at least 260 repeats.
    for (size_t i = 0; i < len; ++i) query.push_back("w" + std::to_string(rng() % 40));
    const auto want = oracle.top(query, 6);
    const auto got = bm.top_k_positive(query, 6, Bm25Okapi::Strategy::kExhaustive);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].doc, want[i].doc);
      EXPECT_NEAR(got[i].score, want[i].score, 1e-12 * want[i].score);
    }
    EXPECT_EQ(bm.top_k_positive(query, 6, Bm25Okapi::Strategy::kPruned), got);
  }
}

TEST(Bm25Test, ConcurrentQueriesAgreeWithSerialOnes) {
  // Queries share per-query working memory through a hand-off slot; concurrent callers must
  // never see each other's partial scores.
  std::mt19937 rng(4);
  Docs docs(3000);
  for (auto& d : docs)
    for (size_t n = 1 + rng() % 10; n > 0; --n) d.push_back("w" + std::to_string(rng() % 50));
  const Bm25Okapi bm = Bm25Okapi::with_params(docs, 1.5, 0.75, 0.25);
  std::vector<Query> queries;
  // The pattern repeats every 50 queries, and where i is a multiple of 25 both words are the same,
  // as 25 * 7 = 175 leaves 25.
  for (int i = 0; i < 200; ++i)
    queries.push_back({"w" + std::to_string(i % 50), "w" + std::to_string((i * 7) % 50)});
  std::vector<std::vector<ScoredDoc>> serial;
  for (const auto& q : queries) serial.push_back(bm.top_k_positive(q, 6));
  // One counter for each thread, so no two threads write the same element; they are read only
  // after the joins.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round)
        for (size_t i = 0; i < queries.size(); ++i)
          mismatches[t] += bm.top_k_positive(queries[i], 6) != serial[i];
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, (std::vector<int>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace tessary::query

namespace tessary::query {
namespace {

// Where each term of each document stands, as the kept positions give them.
std::map<std::pair<std::string, uint32_t>, std::vector<uint32_t>> kept_positions(
    const Bm25Okapi& bm) {
  std::map<std::pair<std::string, uint32_t>, std::vector<uint32_t>> out;
  const Bm25Columns c = bm.columns();
  for (uint32_t t = 0; t < bm.term_count(); ++t) {
    uint64_t at = c.position_offsets[t];
    for (uint64_t p = c.offsets[t]; p < c.offsets[t + 1]; ++p) {
      auto& list = out[{std::string(bm.term_text(t)), c.post_docs[p]}];
      for (uint32_t i = 0; i < c.post_tfs[p]; ++i) list.push_back(c.positions[at++]);
    }
    EXPECT_EQ(at, c.position_offsets[t + 1]);
  }
  return out;
}

TEST(Bm25Test, KeptPositionsNameEveryOccurrenceAlsoAfterResuming) {
  std::mt19937 rng(5);
  for (int round = 0; round < 20; ++round) {
    Docs docs(1 + rng() % 60);
    for (auto& d : docs)
      for (size_t n = rng() % 10; n > 0; --n) d.push_back("w" + std::to_string(rng() % 8));
    std::map<std::pair<std::string, uint32_t>, std::vector<uint32_t>> want;
    for (uint32_t d = 0; d < docs.size(); ++d)
      for (uint32_t i = 0; i < docs[d].size(); ++i) want[{docs[d][i], d}].push_back(i);
    const size_t cut = rng() % (docs.size() + 1);
    Bm25Okapi::Builder first(Bm25Okapi::Builder::Positions::kKeep);
    for (size_t d = 0; d < cut; ++d) first.add_document(std::span<const std::string>(docs[d]));
    const Bm25Okapi head = std::move(first).finish(1.5, 0.75, 0.25);
    Bm25Okapi::Builder rest = Bm25Okapi::Builder::resume(head);
    for (size_t d = cut; d < docs.size(); ++d)
      rest.add_document(std::span<const std::string>(docs[d]));
    const Bm25Okapi whole = std::move(rest).finish(1.5, 0.75, 0.25);
    SCOPED_TRACE(testing::Message() << "round " << round << " cut " << cut);
    EXPECT_EQ(kept_positions(head).size(), [&] {
      size_t n = 0;
      for (const auto& [key, list] : want) n += key.second < cut;
      return n;
    }());
    EXPECT_EQ(kept_positions(whole), want);
    // Appended rather than resumed: the same positions.
    Bm25Okapi::Builder more = Bm25Okapi::Builder::after(head);
    for (size_t d = cut; d < docs.size(); ++d)
      more.add_document(std::span<const std::string>(docs[d]));
    EXPECT_EQ(kept_positions(head.appended(std::move(more), 0.25)), want);
  }
  // Without asking, nothing is kept.
  EXPECT_TRUE(Bm25Okapi::with_params({{"a", "b"}}, 1.5, 0.75, 0.25).columns().positions.empty());
}

}  // namespace
}  // namespace tessary::query
