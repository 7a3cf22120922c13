// `tessary salvage`: writes what still decodes of a store into a new one.

#include <ostream>
#include <string>

#include "tessary-base/error.h"
#include "tessary-cli/commands.h"
#include "tessary-cli/store_access.h"
#include "tessary-store/store_repair.h"

namespace tessary::cli {

tessary::base::Status run_salvage(const std::string& store_dir, const std::string& out_dir,
                                  std::ostream& out) {
  auto context = [&] { return "salvage " + store_dir; };
  TRY(with_context(check_store_dir(store_dir), context));
  const ostrune::SalvageReport report =
      TRY(with_context(store::salvage_store(store_dir, out_dir), context));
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
  return {};
}

}  // namespace tessary::cli
