/*
 * Checks the path from CSV text through the plan to a store on disk. The reader is tested on a
 * good file, on odd characters, on malformed files and on single dates; the plan and import tests
 * then reuse the same five-row sample. The import test opens a real store in a temporary
 * directory, closes it and opens it again, so its lookups run against what was saved.
 */
#include "tessary-import/retraction_import.h"

#include <gtest/gtest.h>

#include "tessary-core/bib_normalize.h"
#include "tessary-core/content_key.h"
#include "tessary-store/store_testing.h"

namespace tessary::import {
namespace {

using namespace std::string_literals;

// Made up for these tests, in the export's shape: a trailing comma after the header, CRLF
// line ends, quoted fields holding commas, doubled quotes and line breaks, ";" lists.
constexpr const char* kHeader =
    "Record ID,Title,Subject,Journal,Author,RetractionDate,RetractionDOI,OriginalPaperDate,"
    "OriginalPaperDOI,RetractionNature,Reason,Notes,\r\n";
const std::string kNotices =
    std::string(kHeader) +
    "1,\"Gates, Revisited\",(PHY);,J. Imag.,Tam Oduya;Piet van der Berg,3/14/2025 0:00,"
    "10.9/N.1,6/1/2017 0:00,10.5/DUAL,Retraction,+Duplication of Image;+Paper Mill;,"
    "\"She said \"\"no\"\",\nthen left\"\r\n"
    "2,\"Gates, Revisited\",(PHY);,J. Imag.,Tam Oduya,1/10/2026 0:00,10.9/c.1,6/1/2017 0:00,"
    "10.5/dual,Correction,+Error in Figures;,\r\n"
    "3,Reinstated,(HSC);,J. Med.,C. Writer,2/2/2020 0:00,unavailable,1/15/2018 0:00,10.8/fm,"
    "Retraction,+Investigation;,\r\n"
    "4,Reinstated,(HSC);,J. Med.,C. Writer,5/5/2021 0:00,,1/15/2018 0:00,10.8/FM,"
    "Reinstatement,,\r\n"
    "5,No DOI,(SOC);,J. Soc.,D. Nobody,not a date,,,unavailable,Expression of concern,,\r\n";

TEST(RetractionCsv, ReadsQuotedListsDatesAndDois) {
  const RetractionCsv csv = read_retraction_csv(kNotices);
  ASSERT_FALSE(csv.error) << csv.error->line << ": " << csv.error->message;
  ASSERT_EQ(csv.rows.size(), 5u);
  const NoticeRow& first = csv.rows[0];
  EXPECT_EQ(first.line, 2u);
  EXPECT_EQ(first.title, "Gates, Revisited");
  EXPECT_EQ(first.authors, (std::vector<std::string>{"Tam Oduya", "Piet van der Berg"}));
  EXPECT_EQ(first.reasons, (std::vector<std::string>{"Duplication of Image", "Paper Mill"}));
  EXPECT_EQ(first.notice_date, "2025-03-14");
  EXPECT_EQ(first.paper_doi, "10.5/dual");
  EXPECT_EQ(first.notice_doi, "10.9/n.1");
  EXPECT_EQ(csv.rows[1].line, 4u);       // the quoted line break moved it down one
  EXPECT_FALSE(csv.rows[2].notice_doi);  // "unavailable"
  EXPECT_FALSE(csv.rows[4].paper_doi);
  // Row 5's "not a date" is the one warning; its empty paper date gives none.
  ASSERT_EQ(csv.warnings.size(), 1u);
  EXPECT_EQ(csv.warnings[0].line, 7u);
}

// The `s` suffix on the literal keeps the NUL after "Cy", where a plain C string would end. A tab
// or a CRLF becomes one space, and a CRLF followed by a space still gives one, while the NUL turns
// into U+FFFD.
TEST(RetractionCsv, FieldsAreOneLineOfText) {
  const RetractionCsv csv =
      read_retraction_csv(std::string(kHeader) +
                          "1,\"A title\r\nover two lines\",,J.\tImag.,\"Ann\r\nBo;Cy\0\",,,,10.1/x,"
                          "Retraction,\"+Error\r\n in data\",\r\n"s);
  ASSERT_FALSE(csv.error) << csv.error->message;
  ASSERT_EQ(csv.rows.size(), 1u);
  EXPECT_EQ(csv.rows[0].title, "A title over two lines");
  EXPECT_EQ(csv.rows[0].journal, "J. Imag.");
  EXPECT_EQ(csv.rows[0].authors, (std::vector<std::string>{"Ann Bo", "Cy\uFFFD"}));
  EXPECT_EQ(csv.rows[0].reasons, (std::vector<std::string>{"Error in data"}));
}

TEST(RetractionCsv, BadFilesNameTheLine) {
  const struct {
    std::string text;
    uint64_t line;
    const char* says;
  } cases[] = {
      {std::string(kHeader) + "1,a\"b\"c,,,,,,,10.1/x,Retraction,,\r\n", 2, "malformed"},
      {std::string(kHeader) + "1,\"never closed,,,\n\n", 2, "never closed"},
      {std::string(kHeader) + "1,too,few\r\n", 2, "fields"},
      {std::string(kHeader) + "1,t,,,,,,,10.1/x,Retraction,,,extra\r\n", 2, "fields"},
      {"Title,DOI\r\nx,10.1/y\r\n", 1, "OriginalPaperDOI"},
      {std::string(kHeader) + "1,M\xfcller,,,,,,,10.1/x,Retraction,,\r\n", 2, "UTF-8"},
      {"", 1, "empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const RetractionCsv csv = read_retraction_csv(c.text);
    ASSERT_TRUE(csv.error);
    EXPECT_EQ(csv.error->line, c.line);
    EXPECT_NE(csv.error->message.find(c.says), std::string::npos) << csv.error->message;
    EXPECT_TRUE(csv.rows.empty());
  }
}

// The month comes first, so 13 is refused there, and so is a two-digit year.
TEST(RetractionCsv, Dates) {
  EXPECT_EQ(notice_date("8/7/2026 0:00"), "2026-08-07");
  EXPECT_EQ(notice_date("12/31/1999"), "1999-12-31");
  EXPECT_EQ(notice_date("2026-08-07"), "2026-08-07");
  EXPECT_FALSE(notice_date("13/1/2020 0:00"));
  EXPECT_FALSE(notice_date("yesterday"));
  EXPECT_FALSE(notice_date("1/1/20"));
}

TEST(RetractionPlan, OneNoticePerPaperTheWeightiestOrALaterReinstatement) {
  const RetractionImportPlan plan =
      plan_retraction_import(read_retraction_csv(kNotices), "notices.csv");
  EXPECT_EQ(plan.rows, 5u);
  EXPECT_EQ(plan.rows_without_doi, 1u);
  ASSERT_EQ(plan.notices.size(), 2u);
  EXPECT_EQ(plan.notices[0].doi, "10.5/dual");
  EXPECT_EQ(plan.notices[0].retraction.kind, "Retraction");  // over the later correction
  EXPECT_EQ(plan.notices[0].retraction.source, "notices.csv#1");
  EXPECT_EQ(plan.notices[1].retraction.kind, "Reinstatement");
  // A reinstatement is stored as a notice like the others, but it does not count as retracting the
  // paper.
  EXPECT_FALSE(notice_retracts(plan.notices[1].retraction));
}

TEST(RetractionImport, OntoLibraryWorksAndNewWorksOnceOnly) {
  store::testing::TempDir dir;
  auto store = std::move(*store::TessaryStore::open(dir.path()));
  apply_bib_import(
      *store,
      plan_bib_import(read_bibtex("@article{g, title={Gates}, doi={10.5/DUAL}}"), "lib.bib"))
      .value();
  const RetractionImportPlan plan =
      plan_retraction_import(read_retraction_csv(kNotices), "notices.csv");
  const RetractionImportCounts first = apply_retraction_import(*store, plan, "notices.csv").value();
  // Two notices: 10.5/dual updates the work that came from the BibTeX entry, and 10.8/fm, which
  // the library lacks, adds one.
  EXPECT_EQ(first, (RetractionImportCounts{2, 1, 1, 0}));
  // The first store is released before its directory is opened again, so the checks that follow
  // read saved data.
  store.reset();
  store = std::move(*store::TessaryStore::open(dir.path()));
  // A full address in mixed case must find the work stored under the plain lower-case DOI.
  auto retracted = store->retraction_for_doi("https://doi.org/10.5/Dual");
  ASSERT_TRUE(retracted);
  EXPECT_TRUE(notice_retracts(*retracted));
  EXPECT_EQ(retracted->reasons, (std::vector<std::string>{"Duplication of Image", "Paper Mill"}));
  const store::BibIndex bib = store->bib();
  const std::string made = core::id({std::string_view("doi:10.8/fm")});
  ASSERT_EQ(bib.work_by_doi.count("10.8/fm"), 1u);
  EXPECT_EQ(bib.work_by_doi.at("10.8/fm"), made);
  EXPECT_EQ(store->work_record(bib.work_nodes.at(made))->title, "Reinstated");
  EXPECT_TRUE(store->has_retraction_notices());

  // The same plan again finds both notices already in place, so neither work is written and the
  // number of work nodes stays at two.
  EXPECT_EQ(apply_retraction_import(*store, plan, "notices.csv").value(),
            (RetractionImportCounts{2, 0, 0, 2}));
  EXPECT_EQ(store->db().find_nodes(std::string("work"), std::nullopt).size(), 2u);
}

}  // namespace
}  // namespace tessary::import
