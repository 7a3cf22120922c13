#pragma once
// Puts the notices of the retraction database onto the store's works: each paper DOI gets
// one `Retraction` on the work that has that DOI, or on a work made for it (id the content
// key of "doi:" + DOI, with the row's title, authors and year) when the library does not
// hold the paper, so an audit still finds the notice. When several rows name one paper the
// weightiest notice is kept (a retraction over an expression of concern over a correction,
// the later of two alike), and a reinstatement dated after it replaces it. Rerunning with
// the same file changes nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessary-import/bib_import.h"
#include "tessary-import/retraction_csv.h"
#include "tessary-store/bib_records.h"
#include "tessary-store/tessary_store.h"

namespace tessary::import {

struct PlannedNotice {
  std::string doi;  // the paper's, normalised
  store::Retraction retraction;
  // From the row the notice came from, for a work made for the paper.
  uint64_t line = 0;
  std::string title;
  std::vector<std::string> authors;
  std::optional<int32_t> year;
};

struct RetractionImportPlan {
  std::vector<PlannedNotice> notices;  // one per paper, in order of first row
  uint64_t rows = 0;
  uint64_t rows_without_doi = 0;
};

// `source` names the file; each notice's "source" is it followed by "#" and the record id.
RetractionImportPlan plan_retraction_import(const RetractionCsv& csv, std::string_view source);

struct RetractionImportCounts {
  uint64_t notices = 0;        // papers with a notice
  uint64_t works_updated = 0;  // library works that got (or changed) their notice
  uint64_t works_added = 0;    // works made for papers the library does not hold
  uint64_t unchanged = 0;

  bool operator==(const RetractionImportCounts&) const = default;
};

[[nodiscard]] tessary::base::Result<RetractionImportCounts> apply_retraction_import(
    store::TessaryStore& store, const RetractionImportPlan& plan, std::string_view source,
    const ImportProgress& progress = {});

}  // namespace tessary::import
