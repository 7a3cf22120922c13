#pragma once
// Ostrune: the database handle. It owns the graph and the HNSW index over node embeddings and
// is either in memory only, or durable: bound to one store directory, holding its exclusive
// LOCK file, rebuilt from the snapshot files and the write-ahead log when opened, and logging
// every change it makes (applied to memory first, logged second). A read-only handle reads a
// directory beside its one writer without the lock and without changing any file.
//
// Store directory: LOCK (never written, never deleted), ostrune.wal, and after a checkpoint
// ostrune.bin and ostrune.hyperedges.
//
// Thread safety: the handle adds no lock of its own. The graph and the index lock internally
// and the log serialises appends, so calls from several threads are safe, but the log order
// of two concurrent writes may differ from the order they reached the graph. Moving a handle
// while other threads use it is not safe.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ostrune/base_names.h"
#include "ostrune/distance.h"
#include "ostrune/filter.h"
#include "ostrune/graph.h"
#include "ostrune/hnsw_index.h"
#include "ostrune/snapshot.h"
#include "ostrune/value.h"
#include "ostrune/wal.h"
#include "tessary-base/fs.h"

namespace ostrune {

// Index parameters used when a store has no snapshot to take them from.
inline constexpr size_t kDefaultM = 16;
inline constexpr size_t kDefaultEfConstruction = 200;

class Ostrune {
 public:
  // An in-memory handle: empty graph, empty index (m 16, ef_construction 200), no files.
  static Ostrune memory(size_t dimension, Distance distance);

  // Opens (creating when missing) the durable store in `dir`: creates the directory, takes
  // its lock, loads the snapshot files, opens the log (cutting a torn tail) and replays the
  // records after the snapshot's checkpoint. The index parameters serve when there is no
  // snapshot; with one, its dimension must equal `dimension`.
  static Result<Ostrune> open_with_sync(const std::filesystem::path& dir, size_t dimension,
                                        size_t m, size_t ef_construction, Distance distance,
                                        SyncMode sync);

  // Reads the store in `dir` as it is on disk, beside a writer that may hold the lock: takes
  // no lock, creates and changes no file. A log that cannot be read to its end (other than
  // by a frame the writer is still appending) is read up to the damage and left as it is;
  // the opening gives the writer's warning (warning.h) and a line saying so, and log_damage()
  // tells the caller. Every write on the handle fails with the read-only error. The
  // directory must exist.
  static Result<Ostrune> open_read_only(const std::filesystem::path& dir, size_t dimension,
                                        size_t m, size_t ef_construction, Distance distance);

  Ostrune(Ostrune&&) noexcept;
  Ostrune& operator=(Ostrune&&) noexcept;
  ~Ostrune();  // closes the log, then the lock file (which releases the lock)

  // Writes. Each checks ensure_writable(), changes the graph, then logs the change. When
  // logging fails the change stays in memory (visible, not durable) and the log's error is
  // returned; the caller decides whether that is fatal.
  Result<NodeId> insert_node(std::string label, Props props);
  // Nothing (and no log record) when either endpoint does not exist.
  Result<std::optional<EdgeId>> insert_weighted_edge(NodeId from, NodeId to, std::string label,
                                                     Props props, double weight);
  // Merges `props` into the node's map; false (nothing logged) when the node does not exist.
  Result<bool> update_props(NodeId id, Props props);
  // Sets the node's embedding and, when its length is the index dimension, (re)indexes it.
  // False (nothing logged) when the node does not exist.
  Result<bool> set_embedding(NodeId id, std::vector<float> embedding);
  // Removes the node with its edges (and drops its vector); nothing when it does not exist.
  Result<std::optional<Node>> remove_node(NodeId id);
  Result<std::optional<Edge>> remove_edge(EdgeId id);

  // Reads, passed straight to the graph.
  std::optional<Node> get_node(NodeId id) const;
  std::vector<Neighbor> neighbors(NodeId id, Direction direction,
                                  const std::optional<std::string>& edge_label) const;
  std::vector<NodeId> find_nodes(const std::optional<std::string>& label,
                                 const std::optional<Filter>& filter) const;

  // Saves the whole state as snapshot files (crash-safely: temporary file, forced, renamed
  // over, directory forced) with the last appended LSN as checkpoint, then empties the log.
  // Appends wait while it runs. A crash at any step leaves a store that opens to the same
  // state. On an in-memory handle it does nothing; on a read-only one it refuses.
  Status checkpoint();

  // Forces the log to the storage device and records in the sums file how far it reaches, so
  // that a later opening can tell a log that lost records from one that did not. Writers call
  // it once before they report success. Nothing to do in memory or when nothing was appended.
  Status sync();

  // Succeeds unless the handle is read-only: "store is open read-only
  // (Ostrune::open_read_only): " + the directory (or "<memory>").
  Status ensure_writable() const;
  // Appends one record to the log of a durable handle; does nothing in memory.
  Status wal_log(const WalEntry& entry);

  // Direct access for the owner (property indexes are created on the graph this way).
  // Changes made here bypass the log.
  Graph& graph() { return *graph_; }
  const Graph& graph() const { return *graph_; }
  HnswIndex& hnsw() { return *hnsw_; }
  const HnswIndex& hnsw() const { return *hnsw_; }

  // The part of the log that the opening could not read: cut off and kept in a side file by a
  // writer's opening, left in place by a read-only one. Empty for a sound log.
  const std::optional<WalDamage>& log_damage() const { return log_damage_; }
  // What else the opening found wrong but read past as the format allows, one sentence each
  // (also printed on standard error, "ostrune: " before each): a log whose LSNs do not run one
  // up or that lost records it once held, a snapshot file its sums do not verify, a hyperedge
  // sidecar that does not read. Empty for a sound store.
  const std::vector<std::string>& warnings() const { return warnings_; }
  // Whether the store has damage of either kind.
  bool damaged() const { return log_damage_.has_value() || !warnings_.empty(); }

  bool is_durable() const { return dir_.has_value(); }
  bool is_read_only() const { return read_only_; }
  const std::optional<std::filesystem::path>& dir() const { return dir_; }
  Wal* wal() { return wal_.get(); }

  // Recovery steps of opening, public for tests and tools.
  struct State {
    std::unique_ptr<Graph> graph;
    std::unique_ptr<HnswIndex> hnsw;
    uint64_t checkpoint_lsn = 0;
    bool has_snapshot = false;
    std::vector<std::string> warnings;  // see warnings()
    bool sidecar_damaged = false;       // present, but it does not read
  };
  static Result<State> load_state(const Storage& storage, size_t dimension, size_t m,
                                  size_t ef_construction, Distance distance);
  // Applies logged records in order; results of the graph operations are ignored.
  static void replay_wal(Graph& graph, HnswIndex& hnsw, std::span<const LoggedEntry> records);
  // Applies one record, taking its label and properties over.
  static void apply_wal_entry(Graph& graph, HnswIndex& hnsw, WalEntry&& entry);

 private:
  Ostrune(std::unique_ptr<Graph> graph, std::unique_ptr<HnswIndex> hnsw);

  // Members are destroyed in reverse order: the log closes before the lock file does.
  fs::File lock_file_;
  std::unique_ptr<Wal> wal_;
  std::optional<std::filesystem::path> dir_;
  std::unique_ptr<Graph> graph_;
  std::unique_ptr<HnswIndex> hnsw_;
  bool read_only_ = false;
  bool sidecar_damaged_ = false;
  std::optional<WalDamage> log_damage_;
  std::vector<std::string> warnings_;
};

// Forces `wal` (the log of the store in `dir`) and records in the sums file how far it
// reaches, when anything was appended since the last call: Ostrune::sync() and the log
// appender's.
Status sync_log(Wal& wal, const std::filesystem::path& dir);

// Opens (creating, never truncating) dir/LOCK and takes an exclusive flock without waiting.
// Errors: "opening lock file: <LOCK>", "store is held by another process: <LOCK> (one writer
// at a time; use Ostrune::open_read_only to read beside it)", "locking <LOCK>".
Result<fs::File> lock_store_exclusive(const std::filesystem::path& dir);

// What every writer's opening does first: creates the directory ("creating db dir: <dir>"),
// takes its lock (lock_store_exclusive) and removes the temporary files a checkpoint killed
// midway left. Returns the open lock file.
Result<fs::File> take_writer_hold(const std::filesystem::path& dir);

}  // namespace ostrune
