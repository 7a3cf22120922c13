/*
 * Calls the index methods directly on hand-made records, with no store involved. The tests pin
 * down who wins when two records claim one key, which spellings a record can be found under, and
 * where lists hold repeats. Several index a second record on purpose, because first-wins and
 * replace rules show only on a clash.
 */
#include "tessary-store/bib_index.h"

#include <gtest/gtest.h>

namespace tessary::store {
namespace {

using Ids = std::vector<std::string>;
using NodeId = ostrune::NodeId;

// Fills just the fields these tests have in common; the optional ones stay unset, so a test
// switches on the keys it is about.
Work work(std::string id, std::string title) {
  Work w;
  w.id = std::move(id);
  w.title = std::move(title);
  w.source = "test";
  return w;
}

// The two titles differ in markup and the authors in form, "Tam Oduya" against "Oduya, T.", yet
// both works yield the key "dual rail logic gates|2017|oduya", so they clash on it as well as on
// DOI and OpenAlex id.
TEST(BibIndexWork, KeysAndFirstWins) {
  BibIndex index;
  Work a = work("w1", "Dual Rail <i>Logic</i> Gates");
  a.doi = "10.1/A";  // kept as stored
  a.openalex_id = "W1";
  a.year = 2017;
  a.author_names = {"Tam Oduya", "Ann Other"};
  a.author_ids = {"au1", "au1"};
  Work b = work("w2", "Dual Rail Logic Gates");
  b.doi = "10.1/A";
  b.openalex_id = "W1";
  b.year = 2017;
  b.author_names = {"Oduya, T."};
  index.index_work(NodeId(10), a);
  index.index_work(NodeId(11), b);

  EXPECT_EQ(index.work_nodes.at("w1"), NodeId(10));
  EXPECT_EQ(index.work_nodes.at("w2"), NodeId(11));
  EXPECT_EQ(index.work_by_doi.at("10.1/A"), "w1");
  // The index does not lower DOIs itself, so a caller that wants matches across spellings must
  // normalise before storing and before looking up.
  EXPECT_FALSE(index.work_by_doi.contains("10.1/a"));
  EXPECT_EQ(index.work_by_openalex.at("W1"), "w1");
  EXPECT_EQ(index.work_by_tyf.at("dual rail logic gates|2017|oduya"), "w1");
  // An author listed twice on a work gives the work twice; author lists are not made unique as
  // terms are.
  EXPECT_EQ(index.works_by_author.at("au1"), (Ids{"w1", "w1"}));

  // A work indexed again under the same id replaces its node.
  index.index_work(NodeId(12), a);
  EXPECT_EQ(index.work_nodes.at("w1"), NodeId(12));
}

TEST(BibIndexWork, ConceptsUnderEveryForm) {
  BibIndex index;
  Work w = work("w1", "T");
  w.concept_ids = {"wd:Q5", "wikidata:Q7", "C9"};
  index.index_work(NodeId(1), w);
  EXPECT_EQ(index.works_by_concept.at("wd:Q5"), (Ids{"w1", "w1"}));
  EXPECT_EQ(index.works_by_concept.at("Q5"), (Ids{"w1"}));
  EXPECT_EQ(index.works_by_concept.at("wikidata:Q7"), (Ids{"w1"}));
  EXPECT_EQ(index.works_by_concept.at("Q7"), (Ids{"w1"}));
  EXPECT_EQ(index.works_by_concept.at("wd:Q7"), (Ids{"w1"}));
  EXPECT_EQ(index.works_by_concept.at("C9"), (Ids{"w1"}));
  // The six keys are "wd:Q5", "Q5", "wikidata:Q7", "Q7", "wd:Q7" and "C9"; an id without a known
  // prefix gets no extra forms.
  EXPECT_EQ(index.works_by_concept.size(), 6u);
}

// The hyphen in "SPIN-orbit" splits it, so "spin" occurs in title and abstract alike and must
// still list the work once. Non-ASCII capitals are lowered as well, which makes "ÉLECTRON" and
// "Électron" one term.
TEST(BibIndexWork, TermsFromTitleAndAbstract) {
  BibIndex index;
  Work w = work("w1", "Spin of an Électron, spin again");
  w.abstract = "The SPIN-orbit ÉLECTRON effect; 42 is ok, 123 counts";
  index.index_work(NodeId(1), w);
  for (const char* term : {"spin", "électron", "again", "the", "orbit", "effect", "123"}) {
    SCOPED_TRACE(term);
    ASSERT_TRUE(index.works_by_term.contains(term));
    EXPECT_EQ(index.works_by_term.at(term), (Ids{"w1"}));  // once per work
  }
  for (const char* dropped : {"of", "an", "42", "is", "ok", "SPIN"}) {
    SCOPED_TRACE(dropped);
    EXPECT_FALSE(index.works_by_term.contains(dropped));
  }
  Work v = work("w2", "Spin");
  index.index_work(NodeId(2), v);
  EXPECT_EQ(index.works_by_term.at("spin"), (Ids{"w1", "w2"}));
}

// The second authority reaches for two names that are taken: its label "Shared" lowers to the
// first one's alias, and its alias "VIAF:1" to the first one's id. Both stay with the first. The
// blank alias must not create an empty key.
TEST(BibIndexAuthority, NamesFirstWinsButIdReplaces) {
  BibIndex index;
  AuthorityRecord a{"VIAF:1", "viaf", " Tam ODUYA ", {"T. Oduya", "  ", "shared"}, {}};
  AuthorityRecord b{"viaf:2", "viaf", "Shared", {"VIAF:1"}, {}};
  index.index_authority(NodeId(5), a);
  index.index_authority(NodeId(6), b);
  EXPECT_EQ(index.authority_by_name.at("viaf:1"), "VIAF:1");
  EXPECT_EQ(index.authority_by_name.at("tam oduya"), "VIAF:1");
  EXPECT_EQ(index.authority_by_name.at("t. oduya"), "VIAF:1");
  EXPECT_EQ(index.authority_by_name.at("shared"), "VIAF:1");  // first wins for names
  EXPECT_EQ(index.authority_by_name.at("viaf:2"), "viaf:2");
  EXPECT_FALSE(index.authority_by_name.contains(""));
  EXPECT_EQ(index.authorities.at("VIAF:1").first, NodeId(5));
  EXPECT_EQ(index.authorities.at("viaf:2").second, b);

  // The id of a later authority replaces an alias entry of an earlier one.
  AuthorityRecord c{"T. Oduya", "local", "x", {}, {}};
  // Here the clash runs the other way: the new record's id equals an older alias once lowered, and
  // the id wins.
  index.index_authority(NodeId(7), c);
  EXPECT_EQ(index.authority_by_name.at("t. oduya"), "T. Oduya");
}

// Both citing spellings reduce to "doi:10.5/x" and both cited ones to "oa:W42", so the two
// citations share their keys while the lists return the sides unaltered, down to the leading
// space.
TEST(BibIndexCitation, SidesByCiteKey) {
  BibIndex index;
  index.index_citation(NodeId(3), "crossref:10.5/X", "W42");
  index.index_citation(NodeId(4), " 10.5/x", "openalex:W42");
  EXPECT_EQ(index.cited_by_citing.at("doi:10.5/x"), (Ids{"W42", "openalex:W42"}));
  EXPECT_EQ(index.citing_by_cited.at("oa:W42"), (Ids{"crossref:10.5/X", " 10.5/x"}));
  EXPECT_EQ(index.citations_by_citing.at("doi:10.5/x"),
            (std::vector<BibNodeId>{NodeId(3), NodeId(4)}));
  EXPECT_EQ(index.citations_by_cited.at("oa:W42"), (std::vector<BibNodeId>{NodeId(3), NodeId(4)}));
}

}  // namespace
}  // namespace tessary::store
