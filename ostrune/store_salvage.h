#pragma once
// Salvage of a damaged store's database files into a new store directory, for
// `tessary salvage`. Everything that still decodes is kept: the snapshot's nodes and edges
// (all of them when it is sound; every entry that can be found when it is not, with the
// previous generation filling in what it lacks), the hyperedges, and every intact log frame,
// also those behind a bad one. When the previous snapshot and the logs that followed it
// carry the whole store, a damaged current snapshot is not used at all. The new store holds
// one log of plain records (ids kept) and opens like any other. The source is only read;
// no lock is taken.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ostrune/base_names.h"

namespace ostrune {

struct SalvageReport {
  uint64_t nodes = 0;  // written to the new store
  uint64_t edges = 0;
  uint64_t hyperedges = 0;
  uint64_t log_records = 0;          // intact log records replayed
  std::vector<std::string> sources;  // what the state was rebuilt from, for a person
  std::vector<std::string> lost;     // what could not be kept, one line each
};

// Writes the salvaged store into `out`, which must not exist or be an empty directory.
// Errors: "salvaging into <out>: ..." for an unusable destination, and the reading and
// writing errors of the files.
Result<SalvageReport> salvage_database(const std::filesystem::path& dir,
                                       const std::filesystem::path& out);

}  // namespace ostrune
