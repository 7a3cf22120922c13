// `tessary import-bib`: reads and checks the whole BibTeX file first, then writes its works
// and authors. A file that cannot be read as text writes nothing; entries that do not
// parse are listed and skipped (with --strict they refuse the file).

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "ostrune/error.h"
#include "tessary-cli/commands.h"
#include "tessary-cli/input.h"
#include "tessary-cli/progress.h"
#include "tessary-cli/store_access.h"
#include "tessary-store/bib_import.h"
#include "tessary-store/bibtex_reader.h"
#include "tessary-store/idea_search.h"

namespace tessary::cli {

namespace {

constexpr size_t kShownProblems = 20;

void print_problems(const std::string& name, const std::vector<store::BibProblem>& problems,
                    const char* kind) {
  size_t shown = 0;
  for (const store::BibProblem& p : problems) {
    if (++shown > kShownProblems) {
      std::cerr << "... and " << (problems.size() - kShownProblems) << " more " << kind << "s\n";
      break;
    }
    std::cerr << name << ':' << p.line << ": " << kind << ": " << p.message << '\n';
  }
}

// What the works' "source" says: the file's own name, without the directories.
std::string source_name(const std::string& file) {
  if (file == "-") return "stdin";
  return std::filesystem::path(file).filename().string();
}

}  // namespace

ostrune::Status run_import_bib(const ImportBibArgs& args, std::ostream& out) {
  const auto started = std::chrono::steady_clock::now();
  const bool show_progress = ProgressBar::stderr_is_terminal();

  InputFile input = TRY(InputFile::open(args.file));
  const std::string text = TRY(input.read_all());
  const store::BibFile file = store::read_bibtex(text);
  if (file.unreadable) {
    std::cerr << input.display_name() << ':' << file.unreadable->line << ": "
              << file.unreadable->message << '\n';
    return ostrune::fail(input.display_name() + " is not a BibTeX text file; nothing was written");
  }
  const store::BibImportPlan plan = store::plan_bib_import(file, source_name(args.file));
  print_problems(input.display_name(), plan.warnings, "warning");
  print_problems(input.display_name(), plan.errors, "error");
  if (!plan.errors.empty() && (args.strict || plan.works.empty())) {
    return ostrune::fail(std::to_string(plan.errors.size()) +
                         (plan.errors.size() == 1 ? " bad entry" : " bad entries") + " in " +
                         input.display_name() + "; nothing was written");
  }

  auto store = TRY(open_store_for_writing(args.store_dir, MustExist::No));
  ProgressBar bar("writing", show_progress);
  const store::BibImportCounts c = store::apply_bib_import(
      *store, plan, [&](uint64_t done, uint64_t total) { bar.update(done, total, done); });
  bar.finish();
  (void)store::IdeaSearch::for_store(*store);  // the kept search file follows the writes
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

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
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.1f", seconds);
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
