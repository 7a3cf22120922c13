#pragma once
// The kept places file, "tessary.places" beside a store: where the records of the snapshot
// file "ostrune.bin" lie, so that a reader can take a few nodes and edges out of it without
// loading the graph (ostrune/snapshot_walk.h). It holds the runs of each table (first id,
// offset, length, CRC-32C of the run's bytes), the nodes every such reader needs whatever it
// asks for (those outside the media, idea and entity kinds, media items that present a work,
// and ideas without an "in_media" edge), and what names the snapshot it was made from: the
// file's identity, size and modification time and its line in "ostrune.sums". Derived data,
// written by `compact` right after the snapshot; a file that is missing, damaged, of another
// version or made for another snapshot is not used, and the reader opens the store in full.
// The bytes are described in docs/formats.md.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "ostrune/ids.h"
#include "ostrune/snapshot.h"
#include "ostrune/snapshot_walk.h"
#include "tessary-base/error.h"
#include "tessary-base/fs.h"

namespace tessary::store {

inline constexpr const char* kPlacesFileName = "tessary.places";
inline constexpr uint32_t kPlacesVersion = 1;

struct NodePlaces {
  // The snapshot the file describes.
  tessary::base::fs::FileIdentity snapshot;
  uint64_t snapshot_size = 0;
  int64_t snapshot_mtime_ns = 0;
  std::optional<ostrune::FileSum> snapshot_sum;    // its line in the sums file, when listed
  std::optional<ostrune::FileSum> hyperedges_sum;  // the sidecar's line, when listed
  uint64_t hyperedges_size = 0;                    // 0 when there is no sidecar
  int64_t hyperedges_mtime_ns = 0;
  uint64_t checkpoint_lsn = 0;
  // Whether no two nodes of the snapshot share a content key.
  bool unique_keys = false;
  std::vector<ostrune::SnapshotRun> node_runs;
  std::vector<ostrune::SnapshotRun> edge_runs;
  std::vector<ostrune::NodeId> always;  // ascending

  bool operator==(const NodePlaces&) const = default;
};

// Walks the snapshot of `dir`, read from the storage device rather than from cached pages,
// and describes it: so a success also verifies the file (its CRC-32C is the one its sums
// line holds, and every record decodes). `distinct_keys` is how many content keys the
// store holds (so that the walk can tell whether two nodes share one). Errors: no snapshot,
// one that the sums file does not verify, or one that does not walk.
tessary::base::Result<NodePlaces> describe_snapshot(const std::filesystem::path& dir,
                                                    uint64_t distinct_keys);

// The file's bytes and their reading back; an error for bytes that are not such a file.
std::vector<uint8_t> encode_places(const NodePlaces& places);
tessary::base::Result<NodePlaces> decode_places(std::span<const uint8_t> bytes);

// Writes dir/tessary.places crash-safely: "writing places file: <path>".
tessary::base::Status write_places(const std::filesystem::path& dir, const NodePlaces& places);
// The file of `dir` when it reads and still describes the snapshot and sidecar in place (by
// identity, size, time and sums line); an error saying why not otherwise.
tessary::base::Result<NodePlaces> read_current_places(const std::filesystem::path& dir);

}  // namespace tessary::store
