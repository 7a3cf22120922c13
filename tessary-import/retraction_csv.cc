/*
 * Reads a CSV export of retraction notices into rows with cleaned fields, normalised DOIs and ISO
 * dates. The text goes through libcsv one line at a time, and a Collector gathers the fields into
 * rows with their line numbers. Then the header row is matched against the known column names, and
 * each later row is read through that mapping, whatever the columns' order. An error ends the
 * reading and leaves no rows, while a date that does not read only adds a warning and stays unset.
 */
#include "tessary-import/retraction_csv.h"

#include <csv.h>

#include <cstdio>
#include <map>

#include "tessary-core/ascii_text.h"
#include "tessary-core/bib_normalize.h"
#include "tessary-core/unicode.h"

namespace tessary::import {
namespace {

// Every field is one line of text: a quoted field's line breaks become spaces, and control
// characters U+FFFD.
std::string trimmed(std::string_view s) {
  return core::single_line(s);
}

// Splits at semicolons and drops empty items. With `reasons` set, one leading '+' is removed from
// each item: "+Error in Data;+Plagiarism;" gives "Error in Data" and "Plagiarism".
std::vector<std::string> split_list(std::string_view s, bool reasons) {
  std::vector<std::string> out;
  size_t start = 0;
  // `<=` lets an empty text go round once, which adds nothing. After the last item start becomes
  // s.size() + 1 and ends the loop.
  while (start <= s.size()) {
    size_t end = s.find(';', start);
    if (end == std::string_view::npos) end = s.size();
    std::string item = core::single_line(s.substr(start, end - start));
    if (reasons && item.starts_with('+')) item = core::single_line(item.substr(1));
    if (!item.empty()) out.push_back(std::move(item));
    start = end + 1;
  }
  return out;
}

std::optional<std::string> doi_field(std::string_view s) {
  const std::string t = trimmed(s);
  // An empty field and the word "unavailable" in any letter case both mean that there is no DOI.
  if (t.empty() || core::ascii_lower(t) == "unavailable") return std::nullopt;
  return core::normalize_doi(t);
}

// Rows as lists of fields, with the line each starts on, collected by libcsv's callbacks.
struct Collector {
  std::vector<std::pair<uint64_t, std::vector<std::string>>> rows;
  std::vector<std::string> fields;
  uint64_t line = 1;       // the line being fed
  uint64_t row_start = 1;  // the line the current row began on
  bool row_open = false;

  // Called by libcsv at the end of each field; `self` is the Collector given to csv_parse. Null
  // data is stored as an empty field, not skipped, so that the fields after it keep their column.
  static void on_field(void* data, size_t size, void* self) {
    auto* c = static_cast<Collector*>(self);
    if (!c->row_open) {
      c->row_open = true;
    }
    c->fields.emplace_back(data ? static_cast<const char*>(data) : "", data ? size : 0);
  }
  static void on_row(int, void* self) {
    auto* c = static_cast<Collector*>(self);
    c->rows.emplace_back(c->row_start, std::move(c->fields));
    // A moved-from vector has no specified content, so it is cleared before the next row fills it.
    c->fields.clear();
    c->row_open = false;
    c->row_start = c->line + 1;
  }
};

// Indexes into the header mapping, not positions in the file; kColumnCount gives that array its
// size.
enum Column {
  kRecordId,
  kTitle,
  kJournal,
  kAuthor,
  kRetractionDate,
  kRetractionDoi,
  kPaperDate,
  kPaperDoi,
  kNature,
  kReason,
  kColumnCount
};

// The names are in lower case because the header's names are lowered before they are compared.
constexpr std::pair<const char*, Column> kColumns[] = {{"record id", kRecordId},
                                                       {"title", kTitle},
                                                       {"journal", kJournal},
                                                       {"author", kAuthor},
                                                       {"retractiondate", kRetractionDate},
                                                       {"retractiondoi", kRetractionDoi},
                                                       {"originalpaperdate", kPaperDate},
                                                       {"originalpaperdoi", kPaperDoi},
                                                       {"retractionnature", kNature},
                                                       {"reason", kReason}};

}  // namespace

// Reads "2020-01-31", alone or followed by a space or 'T' and a time, and the month-first
// "1/31/2020", alone or followed by a space and a time. Both give "2020-01-31"; other forms give
// nothing.
std::optional<std::string> notice_date(std::string_view text) {
  const std::string t = trimmed(text);
  unsigned a = 0, b = 0, c = 0;
  int used = 0;
  char buf[16];
  auto valid = [](unsigned y, unsigned m, unsigned d) {
    return y >= 1000 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= 31;
  };
  // %n stores how many characters were read and does not add to the result, so 3 means all three
  // numbers were found. Testing used against the size first keeps the index after it in range.
  if (std::sscanf(t.c_str(), "%4u-%2u-%2u%n", &a, &b, &c, &used) == 3 && valid(a, b, c) &&
      (static_cast<size_t>(used) == t.size() || t[static_cast<size_t>(used)] == ' ' ||
       t[static_cast<size_t>(used)] == 'T')) {
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", a, b, c);
    return std::string(buf);
  }
  // The order is month, day, year, so valid gets (c, a, b): "1/31/2020" passes, while "31/1/2020"
  // fails on month 31.
  if (std::sscanf(t.c_str(), "%2u/%2u/%4u%n", &a, &b, &c, &used) == 3 && valid(c, a, b) &&
      (static_cast<size_t>(used) == t.size() || t[static_cast<size_t>(used)] == ' ')) {
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", c, a, b);
    return std::string(buf);
  }
  return std::nullopt;
}

RetractionCsv read_retraction_csv(std::string_view text) {
  RetractionCsv out;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte order mark

  csv_parser parser;
  // Strict mode makes misplaced quotes an error, and CSV_STRICT_FINI makes csv_fini fail when the
  // text ends inside a quoted field.
  if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_APPEND_NULL) != 0) {
    out.error = CsvProblem{0, "out of memory"};
    return out;
  }
  Collector collector;
  // Fed one line at a time, so that the callbacks know the line they are on.
  size_t start = 0;
  while (start < text.size() && !out.error) {
    size_t end = text.find('\n', start);
    // The line keeps its line feed, which libcsv needs to end the row or to carry on a quoted
    // field. The last line may have none.
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(start, end - start);
    // Checking line by line is sound because a line feed byte never occurs inside a multi-byte
    // UTF-8 character.
    if (!core::is_valid_utf8(line)) {
      out.error = CsvProblem{collector.line, "not UTF-8 text"};
    } else if (csv_parse(&parser, line.data(), line.size(), Collector::on_field, Collector::on_row,
                         &collector) != line.size()) {
      out.error = CsvProblem{collector.line, std::string("malformed CSV (") +
                                                 csv_strerror(csv_error(&parser)) +
                                                 "): a quote inside an unquoted field, or "
                                                 "text after a closing quote"};
    }
    ++collector.line;
    start = end;
  }
  // Also delivers the last row when the text has no final line feed. The error names the line
  // where the open row began, as the current line is by now the end of the text.
  if (!out.error && csv_fini(&parser, Collector::on_field, Collector::on_row, &collector) != 0) {
    out.error = CsvProblem{collector.row_start, "a quoted field is never closed"};
  }
  // Comes before the error return, so the parser's buffer is freed on both paths.
  csv_free(&parser);
  if (out.error) return out;

  auto& rows = collector.rows;
  if (rows.empty()) {
    out.error = CsvProblem{1, "empty file: no header line"};
    return out;
  }
  // The header: names compare without letter case and surrounding spaces.
  const auto& header = rows.front().second;
  // Trailing blank header names, as left by extra commas at the line's end, do not count as
  // columns.
  size_t width = header.size();
  while (width > 0 && core::is_blank(header[width - 1])) --width;
  std::optional<size_t> index[kColumnCount];
  for (size_t i = 0; i < width; ++i) {
    const std::string name = core::ascii_lower(trimmed(header[i]));
    for (const auto& [known, column] : kColumns) {
      // When a name occurs twice, the first column with it is used.
      if (name == known && !index[column]) index[column] = i;
    }
  }
  // Only these two columns are required. The others may be absent, and their fields then stay
  // empty.
  for (Column needed : {kPaperDoi, kNature}) {
    if (!index[needed]) {
      out.error = CsvProblem{rows.front().first,
                             std::string("the header has no ") +
                                 (needed == kPaperDoi ? "OriginalPaperDOI" : "RetractionNature") +
                                 " column; is this the retraction database's CSV export?"};
      return out;
    }
  }

  for (size_t r = 1; r < rows.size(); ++r) {
    const auto& [line, fields] = rows[r];
    bool blank = true;
    for (const std::string& f : fields) blank = blank && core::is_blank(f);
    if (blank) continue;
    // Surplus fields are forgiven when blank: under a header of 20 columns, a row of 21 whose last
    // is blank counts as 20. A row of 19 is an error, as is one with text in field 21.
    size_t used = fields.size();
    while (used > width && core::is_blank(fields[used - 1])) --used;
    if (used != width) {
      // Drops the rows read so far, so a caller gets either the complete list or an error.
      out.rows.clear();
      out.warnings.clear();
      out.error = CsvProblem{line, std::to_string(fields.size()) + " fields where the header has " +
                                       std::to_string(width)};
      return out;
    }
    // The views point into the collector's rows, which outlive the loop. A column the header lacks
    // reads as empty.
    auto get = [&](Column c) -> std::string_view {
      return index[c] && *index[c] < fields.size() ? std::string_view(fields[*index[c]])
                                                   : std::string_view();
    };
    NoticeRow row;
    row.line = line;
    row.record_id = trimmed(get(kRecordId));
    row.title = trimmed(get(kTitle));
    row.journal = trimmed(get(kJournal));
    row.authors = split_list(get(kAuthor), false);
    row.notice_doi = doi_field(get(kRetractionDoi));
    row.paper_doi = doi_field(get(kPaperDoi));
    row.nature = trimmed(get(kNature));
    row.reasons = split_list(get(kReason), true);
    // The targets are pointers into `row`, so the dates must be filled in before the row is moved
    // into out.rows.
    for (auto [column, target] :
         {std::pair{kRetractionDate, &row.notice_date}, std::pair{kPaperDate, &row.paper_date}}) {
      const std::string value = trimmed(get(column));
      // An empty date is simply absent and gives no warning.
      if (value.empty()) continue;
      *target = notice_date(value);
      if (!*target)
        out.warnings.push_back(CsvProblem{line, "date \"" + value + "\" does not read"});
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

}  // namespace tessary::import
