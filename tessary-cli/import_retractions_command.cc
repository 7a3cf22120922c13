// `tessary import-retractions`: reads and checks the whole CSV export first (a bad file
// writes nothing), then puts one notice on the work of every paper it names; a file that
// names none says so and writes nothing.

#include <chrono>
#include <iostream>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "tessary-base/error.h"
#include "tessary-cli/commands.h"
#include "tessary-cli/import_tail.h"
#include "tessary-cli/input.h"
#include "tessary-import/retraction_csv.h"
#include "tessary-import/retraction_import.h"

namespace tessary::cli {

namespace {

// Joins a number with its noun: 1 gives "1 row", while 0 and 2 give "0 rows" and "2 rows".
std::string counted(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

tessary::base::Status run_import_retractions(const ImportRetractionsArgs& args, std::ostream& out) {
  const auto started = std::chrono::steady_clock::now();

  InputFile input = TRY(InputFile::open(args.file));
  const std::string text = TRY(input.read_all());
  const import::RetractionCsv csv = import::read_retraction_csv(text);
  if (csv.error) {
    std::cerr << input.display_name() << ':' << csv.error->line << ": " << csv.error->message
              << '\n';
    return tessary::base::fail("bad CSV in " + input.display_name() + "; nothing was written");
  }
  print_problems(std::cerr, input.display_name(), csv.warnings, "warning");
  const std::string source = source_name(args.file);
  const import::RetractionImportPlan plan = import::plan_retraction_import(csv, source);

  // A header without rows, or rows that name no paper, is valid and adds nothing: no store
  // is created for it.
  const bool empty = plan.notices.empty();
  import::RetractionImportCounts c;
  if (!empty) {
    c = TRY(write_into_store(
        args.store_dir, "writing", [&](store::TessaryStore& store, const auto& progress) {
          return import::apply_retraction_import(store, plan, source, progress);
        }));
  }
  const std::string elapsed = seconds_since(started);

  if (args.json) {
    nlohmann::json doc = {{"file", input.display_name()},
                          {"rows", plan.rows},
                          {"rows_without_doi", plan.rows_without_doi},
                          {"notices", c.notices},
                          {"works_updated", c.works_updated},
                          {"works_added", c.works_added},
                          {"unchanged", c.unchanged},
                          {"warnings", csv.warnings.size()}};
    out << doc.dump() << '\n';
    return {};
  }
  if (empty) {
    report_nothing_to_import(
        out, input.display_name(),
        plan.rows == 0 ? std::string("no rows")
                       : counted(plan.rows, "row", "rows") + " but none with a paper DOI");
    return {};
  }
  out << "imported " << input.display_name() << ": " << counted(plan.rows, "row", "rows") << ", "
      << counted(c.notices, "paper", "papers") << " with a notice ("
      << counted(c.works_updated, "library work", "library works") << " updated, "
      << counted(c.works_added, "work", "works") << " added for papers not in the library, "
      << c.unchanged << " unchanged)";
  if (plan.rows_without_doi > 0) {
    out << ", " << counted(plan.rows_without_doi, "row", "rows") << " without a paper DOI skipped";
  }
  out << " in " << elapsed << " s\n";
  return {};
}

}  // namespace tessary::cli
