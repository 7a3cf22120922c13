#pragma once
// Reads the retraction database's CSV export with libcsv: one notice per row, columns found
// by their header names in any order (Record ID, Title, Journal, Author, RetractionDate,
// RetractionDOI, OriginalPaperDate, OriginalPaperDOI, RetractionNature, Reason, ...), so a
// copy with extra columns or a trailing comma after the header still reads. Fields may be
// quoted and then hold commas, doubled quotes and line breaks (which become spaces, since
// every field is one line of text; control characters become U+FFFD); ";"-separated lists
// are split, the "+" in front of each reason dropped, DOIs normalised ("unavailable" and empty
// ones are none), dates turned from "month/day/year h:mm" into YYYY-MM-DD.
//
// The file is read whole before anything is returned: malformed quoting, a row whose field
// count does not match the header, a header without the OriginalPaperDOI or
// RetractionNature column, and text that is not UTF-8 are errors naming the line. A date
// that does not read is a warning and the notice keeps no date. Pure; thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::import {

struct NoticeRow {
  uint64_t line = 0;  // where the row starts
  std::string record_id;
  std::string title;
  std::string journal;
  std::vector<std::string> authors;
  std::optional<std::string> notice_date;  // YYYY-MM-DD
  std::optional<std::string> notice_doi;
  std::optional<std::string> paper_date;
  std::optional<std::string> paper_doi;
  std::string nature;  // "Retraction", "Correction", "Expression of concern", "Reinstatement"
  std::vector<std::string> reasons;
};

struct CsvProblem {
  uint64_t line = 0;
  std::string message;
};

struct RetractionCsv {
  std::vector<NoticeRow> rows;
  std::vector<CsvProblem> warnings;
  std::optional<CsvProblem> error;  // set (with no rows) when the file does not read
};

RetractionCsv read_retraction_csv(std::string_view text);

// "8/7/2026 0:00" (month/day/year, time optional) or "2026-08-07" as "2026-08-07".
std::optional<std::string> notice_date(std::string_view text);

}  // namespace tessary::import
