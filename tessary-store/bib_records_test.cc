/*
 * Checks the JSON records from both sides: which texts the parsers accept or refuse, and whether
 * what the writers emit reads back equal. Accepting tests stop at an ASSERT with the parser's
 * message before they look inside the result. The longer refusal tests loop over whole texts and
 * trace each one, so a failure shows which text got through. The tests share no changing state and
 * can run in any order.
 */
#include "tessary-store/bib_records.h"

#include <gtest/gtest.h>

namespace tessary::store {
namespace {

// Holds just the three members that a work must have.
constexpr const char* kMinimalWork = R"({"id":"w1","title":"T","source":"openalex"})";

TEST(WorkRecord, MinimalAndFull) {
  auto minimal = parse_work(kMinimalWork);
  ASSERT_TRUE(minimal) << minimal.error().to_string();
  EXPECT_EQ(minimal->id, "w1");
  EXPECT_TRUE(minimal->author_ids.empty());
  EXPECT_FALSE(minimal->year);

  // Besides filling the members, this text uses the second spelling of the abstract, a member that
  // no record defines and a null date in the nested notice; all three must be accepted.
  auto full = parse_work(R"({
    "id":"w2","doi":"10.1/a","openalex_id":"W9","pmid":"77","title":"Full",
    "abstract_text":"About it","year":2017,"language":"en","citation_count":9000000000,
    "author_ids":["a1","a2"],"author_names":["Tam Oduya"],"venue_id":"v1",
    "concept_ids":["wd:Q1"],"source":"crossref","unknown_member":[1,2,3],
    "retraction":{"kind":"retraction","date":null,"source":"rw","reasons":["fraud"]}})");
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(full->abstract, "About it");
  EXPECT_EQ(full->year, 2017);
  // Too large for 32 bits, so this fails if the count is ever narrowed.
  EXPECT_EQ(full->citation_count, 9000000000);
  EXPECT_EQ(full->author_ids, (std::vector<std::string>{"a1", "a2"}));
  ASSERT_TRUE(full->retraction);
  EXPECT_EQ(full->retraction->reasons, std::vector<std::string>{"fraud"});
  EXPECT_FALSE(full->retraction->date);
}

TEST(WorkRecord, RejectsWhatDoesNotFitTheType) {
  // Only refusal is asserted, not the message, so a new text should be valid in all but the point
  // it tests. Among the less obvious ones, 18446744073709551615 is the largest unsigned 64-bit
  // number and exceeds the signed count, and a null author_names is refused because lists, unlike
  // optional members, may not be null.
  const char* cases[] = {
      R"({"id":"w1","title":"T"})",               // no source
      R"({"title":"T","source":"s"})",            // no id
      R"({"id":"w1","source":"s"})",              // no title
      R"({"id":null,"title":"T","source":"s"})",  // required and null
      R"({"id":1,"title":"T","source":"s"})",
      R"({"id":"w1","title":"T","source":"s","doi":5})",
      R"({"id":"w1","title":"T","source":"s","year":2017.5})",
      R"({"id":"w1","title":"T","source":"s","year":"2017"})",
      R"({"id":"w1","title":"T","source":"s","year":3000000000})",  // beyond 32 bits
      R"({"id":"w1","title":"T","source":"s","citation_count":18446744073709551615})",
      R"({"id":"w1","title":"T","source":"s","author_ids":"a1"})",
      R"({"id":"w1","title":"T","source":"s","author_ids":["a1",2]})",
      R"({"id":"w1","title":"T","source":"s","author_names":null})",
      R"({"id":"w1","title":"T","source":"s","retraction":{"kind":"r"}})",
      R"({"id":"w1","title":"T","source":"s","abstract":"a","abstract_text":"b"})",
      R"(["id","w1"])",
      R"({"id":"w1","title":"T","source":"s")",  // cut short
      "",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_work(text));
  }
}

TEST(WorkRecord, OptionalMembersMayBeNull) {
  // Null must leave each optional member unset rather than fail. The count of -3 shows that the
  // sign is not checked.
  auto w = parse_work(
      R"({"id":"w1","title":"T","source":"s","doi":null,"year":null,"retraction":null,
          "abstract":null,"citation_count":-3})");
  ASSERT_TRUE(w) << w.error().to_string();
  EXPECT_FALSE(w->doi);
  EXPECT_FALSE(w->retraction);
  EXPECT_EQ(w->citation_count, -3);
}

TEST(AuthorityRecord, ParsesAndRejects) {
  auto a = parse_authority_record(
      R"({"id":"A1","authority":"viaf","preferred_label":"Tam Oduya",
          "aliases":["T. Oduya"],"external_ids":{"orcid":"0000"}})");
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(a->external_ids.at("orcid"), "0000");
  // Lacks preferred_label, which has no default.
  EXPECT_FALSE(parse_authority_record(R"({"id":"A1","authority":"viaf"})"));
  // The values of the map must be strings, so the number 1 fails the record.
  EXPECT_FALSE(parse_authority_record(
      R"({"id":"A1","authority":"v","preferred_label":"L","external_ids":{"x":1}})"));
  // An empty array is still not an object, so it does not pass for an empty map.
  EXPECT_FALSE(parse_authority_record(
      R"({"id":"A1","authority":"v","preferred_label":"L","external_ids":[]})"));
}

TEST(BibMergeRecord, ParsesWithRuleAndDefaults) {
  auto m = parse_bib_merge(R"({"id":"m1","canonical":"w1",
      "incoming":{"id":"w2","title":"T","source":"s"},
      "before":{"id":"w1","title":"T","source":"s"},"rule":"title_year_author"})");
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->rule, MatchRule::TitleYearAuthor);
  EXPECT_FALSE(m->undone);
  EXPECT_EQ(m->incoming.id, "w2");

  // Leaving out the rule is allowed and reads as no rule, not as one of the variants.
  auto without_rule = parse_bib_merge(R"({"id":"m1","canonical":"w1","undone":true,
      "incoming":{"id":"w2","title":"T","source":"s"},
      "before":{"id":"w1","title":"T","source":"s"}})");
  ASSERT_TRUE(without_rule);
  EXPECT_FALSE(without_rule->rule);
  EXPECT_TRUE(without_rule->undone);
}

TEST(BibMergeRecord, RejectsBadParts) {
  // A defect in a nested work or in the rule must fail the whole merge, as must a flag given as a
  // string.
  const char* cases[] = {
      // incoming work without source
      R"({"id":"m","canonical":"w1","incoming":{"id":"w2","title":"T"},
          "before":{"id":"w1","title":"T","source":"s"}})",
      // no before
      R"({"id":"m","canonical":"w1","incoming":{"id":"w2","title":"T","source":"s"}})",
      R"({"id":"m","canonical":"w1","rule":"fuzzy",
          "incoming":{"id":"w2","title":"T","source":"s"},
          "before":{"id":"w1","title":"T","source":"s"}})",
      R"({"id":"m","canonical":"w1","undone":"yes",
          "incoming":{"id":"w2","title":"T","source":"s"},
          "before":{"id":"w1","title":"T","source":"s"}})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_bib_merge(text));
  }
}

TEST(MatchRule, NamesEveryVariantAndNamesTheUnknownOne) {
  for (MatchRule r :
       {MatchRule::OpenalexId, MatchRule::Doi, MatchRule::TitleYearAuthor, MatchRule::SameId}) {
    // The parser takes JSON text rather than a bare word, so the name is put in quotes first. A
    // rule added to the enumeration has to be added to this loop by hand.
    std::string text = "\"" + std::string(match_rule_name(r)) + "\"";
    EXPECT_EQ(parse_match_rule(text), r);
  }
  auto bad = parse_match_rule(R"("fuzzy")");
  ASSERT_FALSE(bad);
  // The message must quote the unknown name, so that a reader can tell which value was refused.
  EXPECT_NE(bad.error().to_string().find("fuzzy"), std::string::npos);
}

TEST(Retraction, RequiresKindAndSource) {
  // Date and reasons are left out here, which is allowed.
  EXPECT_TRUE(parse_retraction(R"({"kind":"k","source":"s","notice_doi":"10.1/n"})"));
  EXPECT_FALSE(parse_retraction(R"({"kind":"k"})"));
  // A null is no more allowed inside the list than in place of it.
  EXPECT_FALSE(parse_retraction(R"({"kind":"k","source":"s","reasons":[null]})"));
}

}  // namespace
}  // namespace tessary::store

namespace tessary::store {
namespace {

TEST(RecordWriters, ReadBackAsWritten) {
  Work full;
  full.id = "w2";
  full.doi = "10.1/a";
  full.openalex_id = "W9";
  full.pmid = "77";
  // The umlaut and the quotes make the round trip cover both UTF-8 output and escaping.
  full.title = "Full \u00e4 \"quoted\"";
  full.abstract = "About it";
  full.year = 2017;
  full.language = "en";
  full.citation_count = 9000000000;
  full.author_ids = {"a1", "a2"};
  full.author_names = {"Oduya, Tam"};
  full.venue_id = "v1";
  full.concept_ids = {"wd:Q1"};
  full.source = "lib.bib";
  full.retraction = Retraction{"Retraction", "2026-01-02", "n.csv#1", {"Paper Mill"}, "10.9/n"};
  // The title stays empty on purpose: an empty string is still written and satisfies the required
  // member.
  Work minimal;
  minimal.id = "w1";
  minimal.source = "lib.bib";
  for (const Work& w : {full, minimal}) {
    SCOPED_TRACE(w.id);
    auto back = parse_work(work_json(w));
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, w);
  }
  // Compares the exact text, which fixes the sorted keys, the empty lists that are written anyway
  // and the optional members that are left out.
  EXPECT_EQ(
      work_json(minimal),
      R"({"author_ids":[],"author_names":[],"concept_ids":[],"id":"w1","source":"lib.bib","title":""})");
  // Values follow the declaration order of BibMerge. The surviving work is "w2", so `full` is its
  // state before the merge and `minimal` the work merged into it.
  const BibMerge merge{"m1", "w2", minimal, MatchRule::Doi, full, {"media1"}, false};
  auto back = parse_bib_merge(bib_merge_json(merge));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, merge);
}

}  // namespace
}  // namespace tessary::store
