#pragma once
// Checking and salvaging a whole store directory: the database files (ostrune/store_check.h,
// ostrune/store_salvage.h) and the vector spaces files under "spaces". Neither takes the
// directory's lock or changes the store. Plain functions; thread-compatible.

#include <filesystem>
#include <string>
#include <vector>

#include "ostrune/store_check.h"
#include "ostrune/store_salvage.h"
#include "tessary-base/error.h"

namespace tessary::store {

// Every database file and every spaces file present, in a fixed order; names relative to
// the store directory ("spaces/vision_vl.hnsw").
tessary::base::Result<std::vector<ostrune::FileReport>> check_store(
    const std::filesystem::path& dir);

// Salvages the database into `out` (see salvage_database) and copies every spaces file that
// decodes; a spaces file that does not is reported as lost.
tessary::base::Result<ostrune::SalvageReport> salvage_store(const std::filesystem::path& dir,
                                                            const std::filesystem::path& out);

// The result of salvaging a store in place.
struct InPlaceSalvage {
  ostrune::SalvageReport report;
  std::filesystem::path damaged_kept_in;  // where the damaged store now is
  bool finished_earlier_run = false;      // only a stopped run's last step was left to do
};

// Salvages the store in `dir` in its place, keeping the damaged store beside it. Holding the
// store's lock, it writes the salvaged store to "<dir>.salvaging" (renamed "<dir>.salvaged" once
// complete and forced), moves the damaged store to "<dir>.damaged-N" (the first free N from 1)
// and the salvaged one to `dir`. Every step leaves the damaged store or the salvaged one
// whole; a run stopped between the last two renames leaves no `dir`, and the next run only
// finishes them. Other files of the directory (not the database's, the spaces' or the kept
// search file's) are linked into the salvaged store. Errors: those of salvage_store, the lock
// error, and "salvaging <dir> in place: ..." for a rename that fails.
tessary::base::Result<InPlaceSalvage> salvage_store_in_place(const std::filesystem::path& dir);

}  // namespace tessary::store
