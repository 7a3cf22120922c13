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

}  // namespace tessary::store
