#pragma once
// Reading single records out of a snapshot file without loading its graph. The node and edge
// tables of "ostrune.bin" (graph_snapshot.cc) are cut into runs of consecutive records; a
// reader that knows where each run begins, and its first id, finds one record by reading its
// run alone. walk_snapshot() visits every record once and says where the runs are; a walk
// that finds a table out of ascending id order, or bytes that do not decode, fails (the runs
// could not be searched by id).

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "ostrune/base_names.h"
#include "ostrune/ids.h"

namespace ostrune {

// Consecutive records of one table: the id of the first, where it begins in the file, how
// many bytes the run takes and their CRC-32C.
struct SnapshotRun {
  uint64_t first_id = 0;
  uint64_t offset = 0;
  uint32_t length = 0;
  uint32_t crc = 0;
  bool operator==(const SnapshotRun&) const = default;
};

// One record as the file holds it; the spans point into the bytes being read.
struct SnapshotNode {
  NodeId id;
  std::string_view label;
  std::span<const uint8_t> props;  // encoded property map, as PackedProps keeps it
  std::span<const EdgeId> out;
  std::span<const EdgeId> in;
};
struct SnapshotEdge {
  EdgeId id;
  std::string_view label;
  NodeId from;
  NodeId to;
  std::span<const uint8_t> props;
  double weight = 0;
};

struct SnapshotLayout {
  std::vector<SnapshotRun> node_runs;
  std::vector<SnapshotRun> edge_runs;
  uint64_t checkpoint_lsn = 0;
};

using SnapshotNodeVisit = std::function<void(const SnapshotNode&)>;
using SnapshotEdgeVisit = std::function<void(const SnapshotEdge&)>;

// Walks the whole of a snapshot file's bytes, `per_run` records a run. Errors: "snapshot
// does not decode", "snapshot tables are not in id order", "db version mismatch".
Result<SnapshotLayout> walk_snapshot(std::span<const uint8_t> bytes, size_t per_run,
                                     const SnapshotNodeVisit& on_node,
                                     const SnapshotEdgeVisit& on_edge);

// Visits the records of one run's bytes (a node run, or an edge run); false when they do not
// decode.
bool read_node_run(std::span<const uint8_t> run, const SnapshotNodeVisit& visit);
bool read_edge_run(std::span<const uint8_t> run, const SnapshotEdgeVisit& visit);

}  // namespace ostrune
