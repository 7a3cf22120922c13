/*
 * Checks the search over a fixed bibliography of four works, built in memory without a store. A
 * table of queries is compared by cite key and in order, so it covers ranking as well as matching.
 * The other tests look at the contents of a hit and at the rewriting of work: filters into ids.
 */
#include "tessary-search/work_search.h"

#include <gtest/gtest.h>

namespace tessary::search {
namespace {

// Builds a work whose id is "w:" and its cite key, so that tests can tell a match by id from one
// by key. Every author gets the given name "A.".
store::Work work(const std::string& key, const std::string& title, std::vector<std::string> family,
                 int32_t year, const std::string& venue_field, const std::string& venue) {
  store::Work w;
  w.id = "w:" + key;
  w.cite_key = key;
  w.title = title;
  w.year = year;
  for (const std::string& f : family) w.authors.push_back({f, "A.", "", ""});
  w.fields.push_back({venue_field, venue, venue});
  return w;
}

class WorkSearchTest : public ::testing::Test {
 protected:
  // The order of the works matters: a query of filters alone returns them in this order. The word
  // "heat" is in two titles only, Landauer1961 and Okafor2024, which makes it the base for the
  // filter cases.
  void SetUp() override {
    store::Work bennett = work("Bennett1982", "The thermodynamics of computation: a review",
                               {"Bennett"}, 1982, "journal", "Int. J. Theor. Phys.");
    bennett.doi = "10.1007/bf02084158";
    store::Work landauer =
        work("Landauer1961", "Irreversibility and heat generation in the computing process",
             {"Landauer"}, 1961, "journal", "IBM Journal of Research and Development");
    landauer.retraction = store::Retraction{"Retraction", "2025-03-14", "test", {}, {}};
    works_ = WorkSearch::over(
        {bennett, landauer,
         work("Okafor2024", "Measuring heat in reversible machines", {"Okafor", "Lin"}, 2024,
              "booktitle", "Proceedings of Reversible Computation"),
         work("Smith2020", "Landauer limit measurements", {"Smith"}, 2020, "journal", "Nature")});
  }
  // The default k of 10 is above the limit of three, so that limit shows in the results. The text
  // must parse, as the result is used unchecked.
  std::vector<std::string> found(std::string_view text, size_t k = 10) {
    std::vector<std::string> keys;
    for (const WorkHit& h : works_.search(*parse_query(text), k)) keys.push_back(h.key);
    return keys;
  }
  WorkSearch works_;
};

TEST_F(WorkSearchTest, FindsWorksByTheirFields) {
  using Keys = std::vector<std::string>;
  // For "measurements", Smith2020 holds the word itself and Okafor2024 only "Measuring", which
  // shares its form, so Smith2020 comes first. The last query matches all four works, and the
  // limit of three cuts off Okafor2024.
  struct Case {
    const char* query;
    Keys want;
  } cases[] = {
      {"bennett1982", {"Bennett1982"}},                    // the cite key
      {"okafor", {"Okafor2024"}},                          // an author
      {"ibm journal", {"Landauer1961"}},                   // the venue
      {"\"heat generation\"", {"Landauer1961"}},           // a phrase of the title
      {"\"generation heat\"", {}},                         // ... in its order only
      {"measurements", {"Smith2020", "Okafor2024"}},       // the word first, then its forms
      {"heat -reversible", {"Landauer1961"}},              // exclusions
      {"heat from:2000", {"Okafor2024"}},                  // from:/to: compare the year
      {"heat to:1999-12", {"Landauer1961"}},               //
      {"heat speaker:okafor", {}},                         // filters only ideas have
      {"heat kind:video", {}},                             //
      {"heat kind:work", {"Okafor2024", "Landauer1961"}},  // works asked for
      {"kind:work", {"Bennett1982", "Landauer1961", "Okafor2024", "Smith2020"}},
      {"work:landauer1961", {"Landauer1961"}},                       // a cite key, any case
      {"work:w:Smith2020", {"Smith2020"}},                           // an id
      {"work:https://doi.org/10.1007/BF02084158", {"Bennett1982"}},  // a DOI, any spelling
      {"work:nothing", {}},                                          //
      {"nothing-like-this", {}},                                     //
      {"landauer bennett okafor", {"Smith2020", "Landauer1961", "Bennett1982"}},  // 3 of 4
  };
  for (const Case& c : cases) {
    // Names the query in a failure message, as all cases share one expectation.
    SCOPED_TRACE(c.query);
    EXPECT_EQ(found(c.query), c.want);
  }
  // Four works match, so this shows that k still bounds a query that asks for works.
  EXPECT_EQ(found("kind:work", 2).size(), 2u);
  EXPECT_TRUE(works_.search(plain_words("landauer"), 10).empty());  // the plain BM25 of ideas
}

TEST_F(WorkSearchTest, HitsSayWhatTheWorkIs) {
  const std::vector<WorkHit> hits = works_.search(*parse_query("irreversibility"), 10);
  // Stops the test here on a wrong count, so that hits[0] below is not read from an empty list.
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(work_heading(hits[0]),
            "Work \u00b7 Landauer1961 \u00b7 Landauer \u00b7 1961 \u00b7 retracted");
  EXPECT_EQ(hits[0].venue, "IBM Journal of Research and Development");
  EXPECT_EQ(hits[0].notice, "Retraction (2025-03-14)");
  // work_hit() leaves the score at 0, so a positive one must come from the ranking.
  EXPECT_GT(hits[0].score, 0.0);
  EXPECT_EQ(works_.search(*parse_query("bennett"), 1)[0].link,
            "https://doi.org/10.1007/bf02084158");
}

TEST_F(WorkSearchTest, WorkFiltersBecomeTheIdsOfTheWorksTheyName) {
  // One value differs from its cite key in letter case, the other matches exactly; both become
  // ids, in the order given.
  const ParsedQuery q = works_.with_work_ids(*parse_query("heat work:BENNETT1982 work:Smith2020"));
  EXPECT_EQ(q.works, (std::vector<std::string>{"w:Bennett1982", "w:Smith2020"}));
  EXPECT_EQ(q.words, std::vector<std::string>{"heat"});
  // A value that names no work takes nothing, rather than matching ids by chance.
  EXPECT_EQ(works_.with_work_ids(*parse_query("work:nothing")).works, std::vector<std::string>{""});
  EXPECT_TRUE(works_.with_work_ids(*parse_query("heat")).works.empty());
}

}  // namespace
}  // namespace tessary::search
