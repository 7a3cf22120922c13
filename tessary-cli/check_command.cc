// `tessary check`: verifies every file of a store without taking its lock.

#include <ostream>
#include <string>

#include "tessary-base/error.h"
#include "tessary-cli/commands.h"
#include "tessary-cli/store_access.h"
#include "tessary-store/store_repair.h"

namespace tessary::cli {

// Turns the reports of store::check_store into a line per file and one verdict. A damaged file
// does not stop the loop: it is counted, and the Status is decided after the last report, so the
// whole list is on `out` before an error returns. A failure of check_store_dir or check_store
// itself leaves early through TRY with "check DIR" as its context.
tessary::base::Status run_check(const std::string& store_dir, std::ostream& out) {
  auto context = [&] { return "check " + store_dir; };
  TRY(with_context(check_store_dir(store_dir), context));
  const auto reports = TRY(with_context(store::check_store(store_dir), context));
  size_t damaged = 0;
  for (const ostrune::FileReport& r : reports) {
    out << r.name << ": " << r.length << " bytes";
    if (!r.counts.empty()) out << ", " << r.counts;
    if (r.sound()) {
      // An informational file ends its line without a verdict, yet it still counts in the totals
      // below.
      out << (r.informational ? "\n" : ": sound\n");
      continue;
    }
    ++damaged;
    out << ": DAMAGED";
    if (r.damaged_at) out << " from byte " << *r.damaged_at;
    out << ": " << r.problem << '\n';
  }
  if (damaged == 0) {
    out << "sound: " << reports.size() << (reports.size() == 1 ? " file" : " files")
        << " checked\n";
    return {};
  }
  return tessary::base::fail(
      "the store in " + store_dir + " is damaged: " + std::to_string(damaged) + " of " +
      std::to_string(reports.size()) + " files (`tessary salvage " + store_dir +
      " NEW_DIR` writes a new store with everything that still "
      "decodes)");
}

}  // namespace tessary::cli
