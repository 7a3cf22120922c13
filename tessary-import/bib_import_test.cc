/*
 * Follows BibTeX text along the import's whole path: read_bibtex parses it, plan_bib_import makes
 * works of the entries, and apply_bib_import writes those to a store. The plan tests need no store
 * and check fields, names, DOIs and how damaged input is reported. The BibImportStore tests import
 * into a temporary directory, often twice or after a reopen, and tell added, merged, updated and
 * unchanged works apart by the returned counts and the nodes present.
 */
#include "tessary-import/bib_import.h"

#include <gtest/gtest.h>

#include "tessary-core/content_key.h"
#include "tessary-store/store_testing.h"

namespace tessary::import {
namespace {

using store::PersonName;
using store::Work;
using store::work_text;
using store::work_venue;
using store::WorkField;

// The hard cases of real libraries in one file.
constexpr const char* kLibrary = R"(Free text before the first entry is a comment.
@string{ jgr = "J. Geophys. " # "Res." }
@comment{ An @comment with {nested} braces }
@preamble{ "\newcommand{\noop}[1]{}" }

@article{Knuth84,
  author  = {Donald E. Knuth and M{\"u}ller, J{\"o}rg and {\'E}mile Zola},
  title   = "The {\TeX}book and {\"a}rger",
  journal = jgr,
  month   = jan,
  year    = 1984,
  doi     = {10.1000/ABC123, https://doi.org/10.2000/second}
}

@inproceedings{Oduya17,
  author    = {Oduya, Tam and van der Berg, Jr., Piet},
  title     = {Dual Rail Logic Gates},
  crossref  = {proc17},
  doi       = {https://dx.doi.org/10.1126%2Fscience.1225829}
}

@proceedings{proc17,
  title     = {Proceedings of the Seventeenth Workshop},
  booktitle = {Proceedings of the Seventeenth Workshop},
  year      = {2017},
  publisher = {ACM}
}

@article{broken,
  title = {Missing its closing brace,
  year  = 1999
)";

// Shares a DOI with Knuth84 once both are normalised, "doi:" dropped and letters lowered, while
// its cite key and so its work id differ. That pairing is what sends it down the merge by DOI.
constexpr const char* kSecondLibrary = R"(@misc{other-key,
  title = {The TeXbook, again},
  author = {Knuth, Donald},
  doi = {doi:10.1000/abc123}
}
)";

// The message is read only when the expectation fails, which is just when unreadable holds a
// value. Planning goes on after such a failure.
BibImportPlan plan_of(const char* text, const char* source = "library.bib") {
  const BibFile file = read_bibtex(text);
  EXPECT_FALSE(file.unreadable) << file.unreadable->message;
  return plan_bib_import(file, source);
}

// Finds a work by its cite key exactly as written, letter case included, and gives null when the
// entry was skipped. The pointer leads into plan.works, so the plan must outlive it.
const PlannedWork* planned(const BibImportPlan& plan, const std::string& key) {
  for (const PlannedWork& p : plan.works) {
    if (p.key == key) return &p;
  }
  return nullptr;
}

TEST(BibImportPlan, HardCasesOfARealLibrary) {
  const BibImportPlan plan = plan_of(kLibrary);
  const PlannedWork* knuth = planned(plan, "Knuth84");
  ASSERT_NE(knuth, nullptr);
  EXPECT_EQ(knuth->work.id, core::id({std::string_view("Knuth84")}));
  EXPECT_EQ(knuth->work.title, "The TeXbook and \u00e4rger");
  EXPECT_EQ(knuth->work.year, 1984);
  EXPECT_EQ(knuth->work.source, "library.bib");
  // Both come out in lower case and without the resolver address; the order of the field decides
  // which one becomes work.doi.
  EXPECT_EQ(knuth->dois, (std::vector<std::string>{"10.1000/abc123", "10.2000/second"}));
  EXPECT_EQ(knuth->work.doi, "10.1000/abc123");
  // The field mixes "First Last" with "Last, First"; both orders must give the same display form,
  // since the author ids are made from it.
  EXPECT_EQ(
      knuth->work.author_names,
      (std::vector<std::string>{"Knuth, Donald E.", "M\u00fcller, J\u00f6rg", "Zola, \u00c9mile"}));
  EXPECT_EQ(knuth->work.author_ids.size(), 3u);

  const PlannedWork* oduya = planned(plan, "Oduya17");
  ASSERT_NE(oduya, nullptr);
  EXPECT_EQ(oduya->work.year, 2017);  // from the crossref
  // The address carries its slash as %2F, which has to be decoded before the DOI can be
  // recognised.
  EXPECT_EQ(oduya->work.doi, "10.1126/science.1225829");
  EXPECT_EQ(oduya->work.author_names,
            (std::vector<std::string>{"Oduya, Tam", "van der Berg, Jr., Piet"}));

  EXPECT_EQ(planned(plan, "broken"), nullptr);
  ASSERT_EQ(plan.errors.size(), 1u);
  EXPECT_EQ(plan.errors.front().line, 29u);  // the entry's "@"
  EXPECT_NE(plan.errors.front().message.find("entry \"broken\" skipped"), std::string::npos)
      << plan.errors.front().message;
}

// A broken entry costs itself only: reading resynchronises at the next line starting with
// "@", and each skipped entry is reported once, by key and line.
TEST(BibImportPlan, ABrokenEntryTakesNoOtherWithIt) {
  // Two kinds of damage: an unclosed brace that would swallow the following entries, and a missing
  // comma between two fields of a single line.
  const BibFile file = read_bibtex(R"(@string{ jgr = "J. Geophys. Res." }
@article{broken,
  title = {Missing its closing brace,
  year  = 1999
}
@article{after-broken, title = {Read after all}, journal = jgr}
@article{no-comma, title = {x} year = 2000}
@article{last, title = {Also read}}
)");
  ASSERT_FALSE(file.unreadable);
  std::vector<std::string> keys;
  for (const BibEntry& e : file.entries) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"after-broken", "last"}));
  // The macro was defined before the broken entry, so this shows that resuming after an error does
  // not lose earlier @string definitions.
  EXPECT_EQ(*file.entries[0].field("journal"), "J. Geophys. Res.");
  EXPECT_EQ(file.entries[1].line, 8u);
  ASSERT_EQ(file.errors.size(), 2u);
  EXPECT_EQ(file.errors[0].line, 2u);
  EXPECT_NE(file.errors[0].message.find("entry \"broken\" skipped"), std::string::npos)
      << file.errors[0].message;
  EXPECT_NE(file.errors[0].message.find("reading goes on at line 6"), std::string::npos)
      << file.errors[0].message;
  EXPECT_EQ(file.errors[1].line, 7u);
  EXPECT_NE(file.errors[1].message.find("entry \"no-comma\" skipped"), std::string::npos)
      << file.errors[1].message;
}

TEST(BibImportPlan, KeepsEveryEntryWhole) {
  const BibImportPlan plan = plan_of(kLibrary);
  const PlannedWork* knuth = planned(plan, "Knuth84");
  ASSERT_NE(knuth, nullptr);
  const Work& w = knuth->work;
  EXPECT_EQ(w.cite_key, "Knuth84");
  EXPECT_EQ(w.entry_type, "article");
  // The raw column has macros expanded but TeX left in place; the text column is the converted
  // form. For "doi" the two agree here, as that field loses only braces and a few escapes.
  const struct {
    const char* name;
    const char* raw;
    const char* text;
  } fields[] = {
      {"author", R"(Donald E. Knuth and M{\"u}ller, J{\"o}rg and {\'E}mile Zola)",
       "Donald E. Knuth and M\u00fcller, J\u00f6rg and \u00c9mile Zola"},
      {"title", R"(The {\TeX}book and {\"a}rger)", "The TeXbook and \u00e4rger"},
      {"journal", "J. Geophys. Res.", "J. Geophys. Res."},  // @string and # expanded
      {"year", "1984", "1984"},                             // the usual order: year before month
      {"month", "January", "January"},
      {"doi", "10.1000/ABC123, https://doi.org/10.2000/second",
       "10.1000/ABC123, https://doi.org/10.2000/second"},
  };
  ASSERT_EQ(w.fields.size(), std::size(fields));
  for (size_t i = 0; i < std::size(fields); ++i) {
    SCOPED_TRACE(fields[i].name);
    EXPECT_EQ(w.fields[i], (WorkField{fields[i].name, fields[i].raw, fields[i].text}));
  }
  EXPECT_EQ(work_venue(w), "J. Geophys. Res.");
  // The parts stand in the order family, given, suffix, literal.
  EXPECT_EQ(w.authors[1], (PersonName{"M\u00fcller", "J\u00f6rg", "", ""}));
  // The crossref lends its fields; names keep their "von" and "Jr." parts.
  const Work& oduya = planned(plan, "Oduya17")->work;
  // The entry has no "booktitle" of its own, so it takes the one of proc17. Its own title stays,
  // because a crossref fills only missing fields.
  EXPECT_EQ(work_venue(oduya), "Proceedings of the Seventeenth Workshop");
  EXPECT_EQ(work_text(oduya, "publisher"), "ACM");
  EXPECT_EQ(oduya.authors[1], (PersonName{"van der Berg", "Piet", "Jr.", ""}));
  // The record reads back as it was written.
  EXPECT_EQ(store::parse_work(store::work_json(w)), w);
  // The outer braces delimit the field and the inner pair stays with the name. Since that pair
  // encloses the whole name, it goes into literal instead of being split into family and given
  // parts.
  const Work corporate =
      plan_of("@report{who, author={{World Health Organization}}, title={T}}").works[0].work;
  EXPECT_EQ(corporate.authors,
            (std::vector<PersonName>{{"", "", "", "World Health Organization"}}));
}

TEST(BibImportPlan, RepeatedKeysAndUndefinedMacros) {
  const BibImportPlan plan = plan_of(R"(@article{A, title={One}, journal = nosuchmacro}
@article{a, title={Two}}
)");
  // Keys are compared in lower case, so "a" repeats "A": the first entry is kept and the second
  // becomes an error. The unknown macro costs a warning, not the entry.
  ASSERT_EQ(plan.works.size(), 1u);
  EXPECT_EQ(plan.works[0].work.title, "One");
  ASSERT_EQ(plan.errors.size(), 1u);
  EXPECT_EQ(plan.errors[0].line, 2u);
  ASSERT_EQ(plan.warnings.size(), 1u);
  EXPECT_NE(plan.warnings[0].message.find("nosuchmacro"), std::string::npos);
}

TEST(BibImportPlan, NamesWithEmptyPartsBetweenCommas) {
  // libbtparse itself reads out of bounds on these; the reader tidies them first.
  const BibImportPlan plan = plan_of(
      "@article{k, title={t}, author = {, Lone and Last, , First and A,,B and "
      "{Corp, Inc.} and Jr., and others}}");
  ASSERT_EQ(plan.works.size(), 1u);
  // Six names go in and five come out, as "others" is no author. The comma within {Corp, Inc.} is
  // shielded by its braces and does not split the name.
  EXPECT_EQ(plan.works[0].work.author_names,
            (std::vector<std::string>{"Lone", "Last, First", "A, B", "Corp, Inc.", "Jr."}));
}

TEST(BibImportPlan, TextThatCannotBeStoredIsRefused) {
  const BibFile latin1 = read_bibtex("@article{a, title={ok}}\n@article{b, title={M\xfcller}}\n");
  ASSERT_TRUE(latin1.unreadable);
  EXPECT_EQ(latin1.unreadable->line, 2u);
  EXPECT_TRUE(latin1.entries.empty());
  // The length is passed explicitly because a view made from the bare literal would stop at the
  // embedded zero byte.
  EXPECT_TRUE(read_bibtex(std::string_view("@article{a,\0 title={x}}", 24)).unreadable);
}

TEST(BibImportPlan, AFileEndingInsideAStringLeavesNoStateForTheNext) {
  const std::string next = "@string{a = \"x\" # b}\n@article{k, title = {T}}\n";
  // The baseline, read before the two unclosed inputs, one open in braces and one in quotes.
  // Reading the same text again afterwards must give equal counts.
  const BibFile alone = read_bibtex(next);
  (void)read_bibtex("@article{open, title = {never closed\n");
  (void)read_bibtex("@article{q, title = \"never closed\n");
  const BibFile after = read_bibtex(next);
  ASSERT_EQ(after.entries.size(), alone.entries.size());
  EXPECT_EQ(after.errors.size(), alone.errors.size());
  EXPECT_EQ(after.entries.size(), 1u);
}

TEST(BibImportPlan, AnEntryThatEndsTheParserIsSkippedAndThisProcessLives) {
  // libbtparse calls exit() on the first one ("bt_postprocess_field: invalid AST node").
  const BibFile file = read_bibtex(
      "@string{ jgr = \"J. Geophys. Res.\" }\n"
      "@srxtk\"= \" # b}\n@articlm{k, aut+or = {{\\\"\\Oz}{g\"u}r}, "
      "title = \\\"{c}, do\n"
      "@article{after, title = {T}, journal = jgr}\n");
  ASSERT_FALSE(file.unreadable);
  ASSERT_FALSE(file.errors.empty());
  EXPECT_EQ(file.errors[0].line, 2u);
  EXPECT_NE(file.errors[0].message.find("gave up"), std::string::npos) << file.errors[0].message;
  ASSERT_FALSE(file.entries.empty());
  // Looks at the last entry only, leaving open what the reader makes of the damaged text before
  // it.
  EXPECT_EQ(file.entries.back().key, "after");
  EXPECT_EQ(*file.entries.back().field("journal"), "J. Geophys. Res.");
  // One more read shows that the reader still works in this process after the parser gave up.
  EXPECT_EQ(read_bibtex("@article{k, title={T}}").entries.size(), 1u);
}

TEST(DoisInField, SeveralAndAddresses) {
  // A comma or semicolon separates DOIs only when another identifier starts right after it. In
  // "10.1/a,10.2/b; doi:10.3/C" the comma is followed by "10.", so it splits; the semicolon ends
  // its word and is trimmed off. In "3.0.CO;2-X" the text after the semicolon is "2-X", so the DOI
  // stays whole. "10.1/a 10.1/A" gives one result because repeats are dropped after normalising.
  const struct {
    const char* field;
    std::vector<std::string> dois;
  } cases[] = {
      {"10.1/a", {"10.1/a"}},
      {"10.1/a 10.2/b", {"10.1/a", "10.2/b"}},
      {"10.1/a,10.2/b; doi:10.3/C", {"10.1/a", "10.2/b", "10.3/c"}},
      {"https://doi.org/10.1/a", {"10.1/a"}},
      {"http://dx.doi.org/10.1000%2Fxyz", {"10.1000/xyz"}},
      {"10.1002/(SICI)1097-4636(199910)47:1<1::AID-JBM1>3.0.CO;2-X",
       {"10.1002/(sici)1097-4636(199910)47:1<1::aid-jbm1>3.0.co;2-x"}},
      {R"(10.1/a\_b)", {"10.1/a_b"}},
      {"10.1/a 10.1/A", {"10.1/a"}},
      {"not a doi", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(dois_in_field(c.field), c.dois);
  }
}

class BibImportStore : public ::testing::Test {
 protected:
  BibImportCounts import(const char* text, const char* source = "library.bib") {
    return apply_bib_import(*store_, plan_of(text, source)).value();
  }
  // Closes the store before opening the same directory again, so what a test reads next comes from
  // what was written there. A failed ASSERT leaves only this helper, not the calling test, and
  // store_ is then null.
  void reopen() {
    store_.reset();
    auto s = store::TessaryStore::open(dir_.path());
    ASSERT_TRUE(s) << s.error().to_string();
    store_ = std::move(*s);
  }
  size_t nodes(const char* label) const {
    return store_->db().find_nodes(std::string(label), std::nullopt).size();
  }

  // Must be declared before store_: the store's initialiser uses the path, and members are
  // destroyed in reverse order, so the store goes before its directory does.
  store::testing::TempDir dir_;
  std::unique_ptr<store::TessaryStore> store_ = std::move(*store::TessaryStore::open(dir_.path()));
};

TEST_F(BibImportStore, WritesWorksAndAuthorsOnceAcrossReopens) {
  const BibImportCounts first = import(kLibrary);
  EXPECT_EQ(first.added, 3u);  // Knuth84, Oduya17, proc17
  // Three authors from Knuth84 and two from Oduya17; proc17 names nobody.
  EXPECT_EQ(first.authors_added, 5u);
  EXPECT_EQ(nodes("work"), 3u);
  EXPECT_EQ(nodes("author"), 5u);
  reopen();
  const store::BibIndex bib = store_->bib();
  EXPECT_EQ(bib.work_by_doi.at("10.1000/abc123"), core::id({std::string_view("Knuth84")}));
  // The key joins title, year and first surname. The year 2017 came from the crossref, so this
  // also shows that lent fields reach the index.
  EXPECT_EQ(bib.work_by_tyf.count("dual rail logic gates|2017|oduya"), 1u);

  const BibImportCounts again = import(kLibrary);
  EXPECT_EQ(again.unchanged, 3u);
  EXPECT_EQ(again.added + again.merged + again.updated + again.authors_added, 0u);
  EXPECT_EQ(nodes("work"), 3u);
}

TEST_F(BibImportStore, SameDoiFromAnotherFileMergesIntoTheStoredWork) {
  import(kLibrary);
  // The id of "other-key" is not stored, so the target is found through the DOI and no fourth work
  // node appears.
  const BibImportCounts second = import(kSecondLibrary, "other.bib");
  EXPECT_EQ(second.merged, 1u);
  EXPECT_EQ(nodes("work"), 3u);
  ASSERT_EQ(nodes("bib_merge"), 1u);
  reopen();
  const store::BibIndex bib = store_->bib();
  const std::string knuth = core::id({std::string_view("Knuth84")});
  EXPECT_EQ(bib.merged_into.at(core::id({std::string_view("other-key")})), knuth);
  const auto merge_node = store_->db().get_node(bib.merge_nodes.begin()->second);
  auto merge = store::parse_bib_merge(*merge_node->props.get("record")->as_string());
  ASSERT_TRUE(merge);
  EXPECT_EQ(merge->rule, store::MatchRule::Doi);
  EXPECT_EQ(merge->canonical, knuth);
  EXPECT_EQ(merge->incoming.source, "other.bib");
  EXPECT_EQ(merge->before.title, "The TeXbook and \u00e4rger");
  // The stored work keeps its own title.
  EXPECT_EQ(store_->work_record(bib.work_nodes.at(knuth))->title, "The TeXbook and \u00e4rger");

  // This time the target comes from merged_into. The merge id is built from the canonical id and
  // the incoming content, so the same entry yields a known id and nothing is written.
  EXPECT_EQ(import(kSecondLibrary, "other.bib").unchanged, 1u);
  EXPECT_EQ(nodes("bib_merge"), 1u);
}

TEST_F(BibImportStore, AnEditedEntryReplacesItsWorkAndKeepsTheOldRecord) {
  import("@article{k, title={Old title}, year=2001}");
  // The same cite key gives the same work id, so the differing title leads to a replacement, with
  // the former record kept in a "same_id" merge.
  const BibImportCounts edited = import("@article{k, title={New title}, year=2001}");
  EXPECT_EQ(edited.updated, 1u);
  EXPECT_EQ(nodes("work"), 1u);
  reopen();
  const store::BibIndex bib = store_->bib();
  const std::string id = core::id({std::string_view("k")});
  EXPECT_EQ(store_->work_record(bib.work_nodes.at(id))->title, "New title");
  // Replacing the work must also take the words of its former title out of the term index.
  EXPECT_EQ(bib.works_by_term.count("old"), 0u);
  auto merge = store::parse_bib_merge(
      *store_->db().get_node(bib.merge_nodes.begin()->second)->props.get("record")->as_string());
  ASSERT_TRUE(merge);
  EXPECT_EQ(merge->rule, store::MatchRule::SameId);
  EXPECT_EQ(merge->before.title, "Old title");
}

TEST_F(BibImportStore, ACopyUnderAnotherNameIsTheSameLibrary) {
  import(kLibrary);
  import(kSecondLibrary, "other.bib");
  const size_t merges = nodes("bib_merge");
  // The source is cleared on both sides before works are compared, so a new file name alone
  // changes nothing.
  const BibImportCounts copy = import(kLibrary, "copy-of-library.bib");
  EXPECT_EQ(copy.unchanged, 3u);
  EXPECT_EQ(copy.added + copy.merged + copy.updated, 0u);
  // The merge id leaves the source out too, so the copy finds the merge recorded for other.bib.
  EXPECT_EQ(import(kSecondLibrary, "second-copy.bib").unchanged, 1u);
  EXPECT_EQ(nodes("bib_merge"), merges);
}

TEST_F(BibImportStore, AChangedFieldUpdatesOnlyThatWork) {
  const std::string library = kLibrary;
  import(library.c_str());
  std::string edited = library;
  // The 14 characters are the length of "year    = 1984". The spacing must match kLibrary exactly,
  // or find returns npos and replace throws.
  edited.replace(edited.find("year    = 1984"), 14, "year    = 1985");
  const BibImportCounts counts = import(edited.c_str(), "edited.bib");
  EXPECT_EQ(counts.updated, 1u);
  // The two other works count as unchanged although the file is now called edited.bib.
  EXPECT_EQ(counts.unchanged, 2u);
  const store::BibIndex bib = store_->bib();
  const Work knuth =
      *store_->work_record(bib.work_nodes.at(core::id({std::string_view("Knuth84")})));
  EXPECT_EQ(knuth.year, 1985);
  // The parsed year and the kept field are stored separately, and a replacement has to bring both
  // up to date.
  EXPECT_EQ(work_text(knuth, "year"), "1985");
  EXPECT_EQ(bib.work_by_cite_key.at("knuth84"), knuth.id);
}

}  // namespace
}  // namespace tessary::import
