// `tessary import-bib`: reads and checks the whole BibTeX file first, then writes its works
// and authors. A file that cannot be read as text writes nothing; entries that do not
// parse are listed and skipped (with --strict they refuse the file); a file without entries
// says so and writes nothing.

#include <chrono>
#include <iostream>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "tessary-base/error.h"
#include "tessary-cli/commands.h"
#include "tessary-cli/import_tail.h"
#include "tessary-cli/input.h"
#include "tessary-import/bib_import.h"
#include "tessary-import/bibtex_reader.h"

namespace tessary::cli {

tessary::base::Status run_import_bib(const ImportBibArgs& args, std::ostream& out) {
  const auto started = std::chrono::steady_clock::now();

  InputFile input = TRY(InputFile::open(args.file));
  const std::string text = TRY(input.read_all());
  const import::BibFile file = import::read_bibtex(text);
  if (file.unreadable) {
    std::cerr << input.display_name() << ':' << file.unreadable->line << ": "
              << file.unreadable->message << '\n';
    return tessary::base::fail(input.display_name() +
                               " is not a BibTeX text file; nothing was written");
  }
  const import::BibImportPlan plan = import::plan_bib_import(file, source_name(args.file));
  print_problems(std::cerr, input.display_name(), plan.warnings, "warning");
  print_problems(std::cerr, input.display_name(), plan.errors, "error");
  if (!plan.errors.empty() && (args.strict || plan.works.empty())) {
    return tessary::base::fail(std::to_string(plan.errors.size()) +
                               (plan.errors.size() == 1 ? " bad entry" : " bad entries") + " in " +
                               input.display_name() + "; nothing was written");
  }

  // A file of comments and macros only is a valid, empty library: it adds nothing and
  // creates no store.
  const bool empty = plan.works.empty();
  import::BibImportCounts c;
  if (!empty) {
    c = TRY(write_into_store(args.store_dir, "writing",
                             [&](store::TessaryStore& store, const auto& progress) {
                               return import::apply_bib_import(store, plan, progress);
                             }));
  }
  const std::string elapsed = seconds_since(started);

  if (args.json) {
    nlohmann::json doc = {{"file", input.display_name()},
                          {"works", c.works},
                          {"added", c.added},
                          {"merged", c.merged},
                          {"updated", c.updated},
                          {"unchanged", c.unchanged},
                          {"authors_added", c.authors_added},
                          {"skipped", plan.errors.size()},
                          {"warnings", plan.warnings.size()}};
    out << doc.dump() << '\n';
    return {};
  }
  if (empty) {
    report_nothing_to_import(out, input.display_name(), "no entries");
    return {};
  }
  out << "imported " << input.display_name() << ": " << c.works << " works (" << c.added << " new, "
      << c.merged << " merged by DOI, " << c.updated << " updated, " << c.unchanged
      << " unchanged), " << c.authors_added << " new authors";
  if (!plan.errors.empty()) {
    out << ", " << plan.errors.size() << (plan.errors.size() == 1 ? " entry" : " entries")
        << " skipped";
  }
  out << " in " << elapsed << " s\n";
  return {};
}

}  // namespace tessary::cli
