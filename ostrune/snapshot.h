#pragma once
// Snapshot files of a store directory and the records in them. "ostrune.bin" holds one
// DbSnapshot (the graph's nodes and edges, the HNSW index and the LSN of the last log record
// it contains); "ostrune.hyperedges" holds the hyperedge map. Each file is one record in the
// binary record encoding from byte 0, no header; bytes after the record are ignored.
// Storage knows the directory and its file names, reads the files and writes them
// crash-safely. Plain value; no state beyond the directory path.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <tuple>

#include "ostrune/error.h"
#include "ostrune/graph.h"
#include "ostrune/hnsw_snapshot.h"
#include "ostrune/record_codec.h"

namespace ostrune {

// The only snapshot version there is.
inline constexpr uint32_t kSnapshotVersion = 1;

struct DbSnapshot {
  uint32_t version = kSnapshotVersion;
  GraphSnapshot graph;
  HnswSnapshot hnsw;
  uint64_t checkpoint_lsn = 0;  // last log record whose effect is included (0: none)

  static constexpr auto record_fields() {
    return std::tuple(&DbSnapshot::version, &DbSnapshot::graph, &DbSnapshot::hnsw,
                      &DbSnapshot::checkpoint_lsn);
  }
};

// What opening takes from "ostrune.bin": the graph built straight from the file (the same
// bytes as a DbSnapshot, read without its node maps), the index snapshot, the checkpoint LSN.
struct LoadedDb {
  std::unique_ptr<Graph> graph;
  HnswSnapshot hnsw;
  uint64_t checkpoint_lsn = 0;
};

class Storage {
 public:
  // Creates the directory with any missing parents: "creating db dir: <dir>" on failure.
  static Result<Storage> open(const std::filesystem::path& dir);
  // The same directory without creating anything.
  static Storage at(std::filesystem::path dir) { return Storage(std::move(dir)); }

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path snapshot_path() const { return dir_ / "ostrune.bin"; }
  std::filesystem::path hyperedges_path() const { return dir_ / "ostrune.hyperedges"; }
  std::filesystem::path wal_path() const { return dir_ / "ostrune.wal"; }
  std::filesystem::path lock_path() const { return dir_ / "LOCK"; }

  // Nothing when there is no snapshot file. Errors: "reading db file: <path>",
  // "deserializing db snapshot", "db version mismatch: expected 1, got <v>".
  Result<std::optional<DbSnapshot>> load() const;
  // The same file and errors, the graph read straight into its tables.
  Result<std::optional<LoadedDb>> load_db() const;
  // Empty when there is no sidecar. Errors: "reading hyperedges file: <path>",
  // "deserializing hyperedges sidecar".
  Result<HyperEdgeMap> load_hyperedges() const;

  // Replace the files crash-safely (temporary file, forced, renamed over, directory forced).
  // Errors: "writing db file: <path>", "writing hyperedges file: <path>".
  Status save(const DbSnapshot& snapshot) const;
  Status save_hyperedges(const HyperEdgeMap& hyperedges) const;
  // Writes what save() writes for a DbSnapshot of `graph`, straight from its tables.
  Status save_db(const Graph& graph, const HnswSnapshot& hnsw, uint64_t checkpoint_lsn) const;

 private:
  explicit Storage(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

}  // namespace ostrune
