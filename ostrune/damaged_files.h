#pragma once
// Readers that get what they can out of damaged database files, for checking and salvaging
// a store. Unlike the opening's readers they do not stop at the first bad byte: the log
// reader looks for the next intact frame behind a bad one, and the snapshot reader, where the
// record stops decoding, looks for the next node or edge entry it can decode. Both read the
// whole file into memory and change nothing on disk. Plain functions; thread-compatible.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ostrune/base_names.h"
#include "ostrune/graph.h"
#include "ostrune/snapshot.h"
#include "ostrune/wal.h"

namespace ostrune {

// A byte range [begin, end) of a file that gave nothing back.
using ByteRange = std::pair<uint64_t, uint64_t>;

struct SalvagedLog {
  bool present = false;
  uint64_t file_len = 0;
  uint64_t valid_len = 0;            // the intact prefix, as the opening reads it
  std::vector<LoggedEntry> records;  // every intact frame, in file order, also after damage
  uint64_t records_in_prefix = 0;    // how many of them lie in the intact prefix
  std::vector<ByteRange> bad;        // ranges between intact frames that hold none
};

// A frame behind damage is taken when its whole payload is there, matches its checksum and
// decodes, and its LSN follows the last one taken. A missing file reads as absent. Errors:
// "reading WAL: <path>".
Result<SalvagedLog> salvage_log(const std::filesystem::path& path);

// Whether an intact frame, as salvage_log() takes them, starts anywhere after byte `from`
// of the log (`last_lsn`: that of the last intact frame before it, 0 when none). Damage with
// such a frame behind it is no torn tail. Reads only the file's bytes after `from`. Errors:
// "reading WAL: <path>".
Result<bool> intact_frame_behind(const std::filesystem::path& path, uint64_t from,
                                 uint64_t last_lsn);

struct SalvagedSnapshot {
  bool present = false;
  uint64_t file_len = 0;
  SumCheck sum = SumCheck::Unlisted;   // against the sums file's lines for its name
  bool whole = false;                  // the record decoded from start to end
  std::optional<uint64_t> damaged_at;  // where decoding first failed
  std::string problem;                 // the decoding error, or the version found
  std::optional<uint64_t> declared_nodes;
  std::optional<uint64_t> declared_edges;
  std::map<NodeId, Node> nodes;  // every entry that decoded
  std::map<EdgeId, Edge> edges;
  std::optional<uint64_t> checkpoint_lsn;  // when the record decoded to its end

  // Sound: decoded whole, version 1, and not contradicted by the sums file.
  bool sound() const { return whole && sum != SumCheck::Differs && problem.empty(); }
};

// Reads a db file ("ostrune.bin" or its ".prev") checked against `sums`. Errors: "reading
// db file: <path>".
Result<SalvagedSnapshot> salvage_snapshot(const std::filesystem::path& path,
                                          const std::vector<FileSum>& sums);

struct SalvagedHyperedges {
  bool present = false;
  uint64_t file_len = 0;
  SumCheck sum = SumCheck::Unlisted;
  std::optional<uint64_t> damaged_at;
  std::string problem;
  HyperEdgeMap hyperedges;  // empty unless the file decoded

  bool sound() const { return problem.empty() && sum != SumCheck::Differs; }
};

// Reads a hyperedge sidecar checked against `sums`. Errors: "reading hyperedges file: <path>".
Result<SalvagedHyperedges> salvage_hyperedges(const std::filesystem::path& path,
                                              const std::vector<FileSum>& sums);

}  // namespace ostrune
