// `tessary salvage`: writes what still decodes of a store into a new one.

#include <filesystem>
#include <ostream>
#include <string>

#include "tessary-base/error.h"
#include "tessary-cli/commands.h"
#include "tessary-cli/store_access.h"
#include "tessary-store/store_repair.h"

namespace tessary::cli {

namespace {

// Salvages a store either into a directory the caller names or in place, and reports what was kept
// and what was lost. Both runners check the store directory, call the store library, and put
// "salvage" and the directory before any error. They share print_report, which gets the directory
// that now holds the salvaged store.
void print_report(const ostrune::SalvageReport& report, const std::string& out_dir,
                  std::ostream& out) {
  out << "salvaged into " << out_dir << ": " << report.nodes << " nodes, " << report.edges
      << " edges, " << report.hyperedges << " hyperedges\n";
  out << "from:";
  for (const std::string& source : report.sources) out << "\n  " << source;
  out << "\n" << report.log_records << " log records replayed\n";
  if (report.lost.empty()) {
    out << "nothing was lost\n";
  } else {
    out << "could not keep:\n";
    for (const std::string& line : report.lost) out << "  " << line << '\n';
  }
}

}  // namespace

tessary::base::Status run_salvage(const std::string& store_dir, const std::string& out_dir,
                                  std::ostream& out) {
  auto context = [&] { return "salvage " + store_dir; };
  TRY(with_context(check_store_dir(store_dir), context));
  const ostrune::SalvageReport report =
      TRY(with_context(store::salvage_store(store_dir, out_dir), context));
  print_report(report, out_dir, out);
  return {};
}

tessary::base::Status run_salvage_in_place(const std::string& store_dir, std::ostream& out) {
  auto context = [&] { return "salvage " + store_dir; };
  // A missing directory may be a salvage stopped before its last step, which finishes it.
  std::error_code ec;
  // Only a path known to be missing skips the check. When exists() itself fails it returns false
  // and sets `ec`, and check_store_dir then reports the cause, such as a symlink loop.
  if (std::filesystem::exists(store_dir, ec) || ec) {
    TRY(with_context(check_store_dir(store_dir), context));
  }
  const store::InPlaceSalvage done =
      TRY(with_context(store::salvage_store_in_place(store_dir), context));
  // A run that only completed an earlier one returns here, without printing a report or where the
  // damaged store is kept.
  if (done.finished_earlier_run) {
    out << "finished an earlier salvage: " << store_dir << " holds the salvaged store\n";
    return {};
  }
  print_report(done.report, store_dir, out);
  out << "the damaged store is kept in " << done.damaged_kept_in.string() << '\n';
  return {};
}

}  // namespace tessary::cli
