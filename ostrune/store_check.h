#pragma once
// Verification of the database files of a store directory, for `tessary check`: every frame
// of the log (and of the previous generation's log), the snapshot files against their sums,
// the sums file itself, and whether the log follows on from the snapshot. It takes no lock
// and changes nothing, so it runs beside a writer (a last frame that is still growing is read
// again rather than taken for damage). Plain functions; thread-compatible.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ostrune/base_names.h"

namespace ostrune {

// What the check found in one file.
struct FileReport {
  std::string name;  // relative to the store directory
  uint64_t length = 0;
  std::string counts;  // what the file holds, for a person ("12 frames, LSN 1 to 12")
  std::optional<uint64_t> damaged_at;  // first damaged byte, when it can be told
  std::string problem;                 // empty when the file is sound
  // Files that record past damage (bytes an opening cut off the log) are listed but are no
  // damage of the store.
  bool informational = false;

  bool sound() const { return problem.empty(); }
};

// The database files present in `dir`, in a fixed order. Errors only for a directory that
// cannot be listed: "checking store: <dir>".
Result<std::vector<FileReport>> check_database_files(const std::filesystem::path& dir);

}  // namespace ostrune
