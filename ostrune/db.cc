#include "ostrune/db.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>

#include "ostrune/base_names.h"
#include "ostrune/insert_record.h"
#include "ostrune/lsn_order.h"
#include "ostrune/replay_record.h"
#include "ostrune/runtime_profile.h"
#include "ostrune/wal_reader.h"
#include "tessary-base/platform.h"
#include "tessary-base/warning.h"

namespace ostrune {
namespace {

constexpr const char* kLockName = "LOCK";

// Log bytes per node and per edge assumed when making room before a replay: an estimate that
// errs towards too few (a table then grows as usual), as an estimate too high costs buckets.
constexpr uint64_t kReserveBytesPerRecord = 256;

// Ensures the process-wide runtime profile (and its worker pool) exists before the first
// handle does anything else.
void ensure_runtime() {
  (void)runtime_profile();
}

// The property bytes of an insert's payload, packed: the graph stores what the log gets
// without encoding the map twice.
PackedProps packed_props(std::span<const uint8_t> encoded, const Props& props) {
  if (props.empty()) return PackedProps();
  return PackedProps::copy_encoded(encoded);
}

// Applies a record of the opening replay to a graph that is not shared yet: packed inserts go
// straight into the tables through `loader`.
void apply_replay_record(Graph& graph, Graph::Loader& loader, HnswIndex& hnsw,
                         ReplayRecord&& record) {
  std::visit(
      [&](auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, PackedNodeInsert>) {
          loader.insert_node(r.id, r.label, std::move(r.props));
        } else if constexpr (std::is_same_v<R, PackedEdgeInsert>) {
          loader.insert_edge(r.id, r.from, r.to, r.label, std::move(r.props), r.weight);
        } else {
          Ostrune::apply_wal_entry(graph, hnsw, std::move(r));
        }
      },
      record);
}

// A checkpoint killed while it wrote a snapshot file leaves the temporary file it was to
// rename over it. Nothing reads such a file, and with the lock held no checkpoint can still
// be writing one, so a writer's opening removes it rather than leave it to the next one.
void remove_leftover_temporaries(const Storage& storage) {
  for (std::filesystem::path path :
       {storage.snapshot_path(), storage.hyperedges_path(), storage.sums_path(),
        previous_of(storage.snapshot_path()), previous_of(storage.hyperedges_path()),
        storage.wal_path(), previous_of(storage.wal_path())}) {
    path += ".tmp";
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
}

// The warnings of an opening about the log: LSNs that do not run as our writer writes them,
// and records the log once held (by the sums file's record of how far it reached) that
// neither it nor the snapshot holds now.
void add_log_warnings(const Storage& storage, const SumsFile& sums, const LsnOrder& order,
                      bool has_snapshot, std::vector<std::string>& warnings) {
  const std::string log = "the log " + storage.wal_path().string() + " ";
  if (std::optional<std::string> problem = order.problem(has_snapshot)) {
    warnings.push_back(log + *problem);
  }
  if (std::optional<FileSum> reach = sums.log_reach()) {
    const uint64_t held = std::max(order.checkpoint(), order.highest());
    if (held < *reach->checkpoint_lsn) {
      warnings.push_back(log + "holds records up to LSN " + std::to_string(held) +
                         ", but it reached LSN " + std::to_string(*reach->checkpoint_lsn) +
                         " when a writer last forced it: records " + std::to_string(held + 1) +
                         " to " + std::to_string(*reach->checkpoint_lsn) + " are missing");
    }
  }
}

void print_warnings(const std::vector<std::string>& warnings) {
  for (const std::string& w : warnings) tessary::base::warn("ostrune: " + w);
}

std::unique_ptr<HnswIndex> new_index(size_t dimension, size_t m, size_t ef_construction,
                                     Distance distance) {
  return std::make_unique<HnswIndex>(dimension, m, ef_construction, distance);
}

}  // namespace

Result<fs::File> lock_store_exclusive(const std::filesystem::path& dir) {
  const std::filesystem::path lock_path = dir / kLockName;
  fs::File file = TRY(with_context(fs::File::open(lock_path, O_RDWR | O_CREAT, 0666),
                                   [&] { return "opening lock file: " + lock_path.string(); }));
  auto outcome = fs::try_lock_exclusive(file);
  if (!outcome) {
    return fail(std::move(outcome.error()).context("locking " + lock_path.string()));
  }
  if (*outcome == fs::LockOutcome::HeldElsewhere) {
    return fail("store is held by another process: " + lock_path.string() +
                    " (one writer at a time; use Ostrune::open_read_only to read beside it)",
                ErrorKind::Locked);
  }
  return file;
}

Result<fs::File> take_writer_hold(const std::filesystem::path& dir) {
  Storage storage = TRY(Storage::open(dir));
  fs::File lock = TRY(lock_store_exclusive(dir));
  remove_leftover_temporaries(storage);
  return lock;
}

Ostrune::Ostrune(std::unique_ptr<Graph> graph, std::unique_ptr<HnswIndex> hnsw)
    : graph_(std::move(graph)), hnsw_(std::move(hnsw)) {}

Ostrune::Ostrune(Ostrune&&) noexcept = default;
Ostrune& Ostrune::operator=(Ostrune&&) noexcept = default;
Ostrune::~Ostrune() = default;

Ostrune Ostrune::memory(size_t dimension, Distance distance) {
  ensure_runtime();
  return Ostrune(std::make_unique<Graph>(),
                 new_index(dimension, kDefaultM, kDefaultEfConstruction, distance));
}

Result<Ostrune::State> Ostrune::load_state(const Storage& storage, size_t dimension, size_t m,
                                           size_t ef_construction, Distance distance) {
  std::optional<LoadedDb> snapshot = TRY(storage.load_db());
  if (!snapshot) {
    State state;
    state.graph = std::make_unique<Graph>();
    state.hnsw = new_index(dimension, m, ef_construction, distance);
    return state;
  }
  if (snapshot->hnsw.dim != dimension && snapshot->hnsw.vectors.empty()) {
    // An index without vectors holds nothing that the dimension applies to: the store opens
    // with the one asked for, as a store without a snapshot does.
    HnswSnapshot& index = snapshot->hnsw;
    snapshot->hnsw = HnswIndex(dimension, static_cast<size_t>(index.m),
                               static_cast<size_t>(index.ef_construction), index.distance)
                         .snapshot();
  }
  if (snapshot->hnsw.dim != dimension) {
    return fail("dimension mismatch: " + storage.dir().string() + " holds " +
                    std::to_string(snapshot->hnsw.dim) + "-dim vectors but " +
                    std::to_string(dimension) +
                    " was requested (the first insert or search would panic)",
                ErrorKind::InvalidInput);
  }
  State state;
  state.graph = std::move(snapshot->graph);
  state.has_snapshot = true;
  if (snapshot->unverified) {
    state.warnings.push_back("the snapshot " + storage.snapshot_path().string() +
                             " is not verified: " + *snapshot->unverified +
                             "; it is read as it is (the next compaction writes its sums again)");
  }
  // A sidecar that does not read leaves the graph without hyperedges; the opening goes on,
  // warns, and keeps a checkpoint from replacing the file (see checkpoint()).
  std::optional<std::string> sidecar_unverified;
  auto hyperedges = storage.load_hyperedges(&sidecar_unverified);
  if (hyperedges && !hyperedges->empty()) {
    state.graph->load_hyperedges(std::move(*hyperedges));
  } else if (!hyperedges) {
    state.sidecar_damaged = true;
    state.warnings.push_back("the hyperedge sidecar does not read (" +
                             hyperedges.error().debug_string() +
                             "); the store opens without hyperedges");
  }
  if (hyperedges && sidecar_unverified) {
    state.warnings.push_back("the hyperedge sidecar " + storage.hyperedges_path().string() +
                             " is not verified: " + *sidecar_unverified + "; it is read as it is");
  }
  state.hnsw = std::make_unique<HnswIndex>(HnswIndex::from_snapshot(std::move(snapshot->hnsw)));
  state.checkpoint_lsn = snapshot->checkpoint_lsn;
  return state;
}

void Ostrune::apply_wal_entry(Graph& graph, HnswIndex& hnsw, WalEntry&& entry) {
  std::visit(
      [&](auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, WalEntry::InsertNode>) {
          graph.insert_node_with_id(r.id, r.label, std::move(r.props));
        } else if constexpr (std::is_same_v<R, WalEntry::RemoveNode>) {
          graph.remove_node(r.id);
          hnsw.remove(r.id.value());
        } else if constexpr (std::is_same_v<R, WalEntry::UpdateProps>) {
          graph.update_props(r.id, std::move(r.props));
        } else if constexpr (std::is_same_v<R, WalEntry::SetEmbedding>) {
          graph.set_embedding(r.id, r.embedding);
          if (r.embedding.size() == hnsw.dim()) {
            if (hnsw.contains(r.id.value())) hnsw.remove(r.id.value());
            hnsw.insert(r.id.value(), std::move(r.embedding));
          }
        } else if constexpr (std::is_same_v<R, WalEntry::InsertEdge>) {
          graph.insert_edge_with_id(r.id, r.from, r.to, r.label, std::move(r.props), r.weight);
        } else if constexpr (std::is_same_v<R, WalEntry::RemoveEdge>) {
          graph.remove_edge(r.id);
        } else if constexpr (std::is_same_v<R, WalEntry::InsertHyperEdge>) {
          graph.insert_hyperedge_with_id(r.id, r.label, std::move(r.members), std::move(r.props),
                                         r.weight, r.valid_from, r.valid_to, r.aux);
        } else if constexpr (std::is_same_v<R, WalEntry::RemoveHyperEdge>) {
          graph.remove_hyperedge(r.id);
        }
        // The reserved kinds change nothing.
      },
      entry.record);
}

void Ostrune::replay_wal(Graph& graph, HnswIndex& hnsw, std::span<const LoggedEntry> records) {
  for (const auto& logged : records) {
    WalEntry copy = logged.second;
    apply_wal_entry(graph, hnsw, std::move(copy));
  }
}

Result<Ostrune> Ostrune::open_with_sync(const std::filesystem::path& dir, size_t dimension,
                                        size_t m, size_t ef_construction, Distance distance,
                                        SyncMode sync) {
  ensure_runtime();
  Storage storage = Storage::at(dir);
  fs::File lock = TRY(take_writer_hold(dir));
  State state = TRY(load_state(storage, dimension, m, ef_construction, distance));
  // The lock keeps other writers out, so the records the log's opening scan finds are the
  // file's content: they are applied as that scan decodes them, and the log is read once.
  Graph& graph = *state.graph;
  HnswIndex& hnsw = *state.hnsw;
  const uint64_t checkpoint_lsn = state.checkpoint_lsn;
  // Room in the tables for about as many records as the log can hold, so that the replay
  // does not keep moving them as they grow.
  std::error_code ec;
  if (uint64_t log_bytes = std::filesystem::file_size(storage.wal_path(), ec); !ec) {
    graph.reserve(static_cast<size_t>(log_bytes / kReserveBytesPerRecord));
  }
  // The graph is this function's alone until it returns; the replay's records reach it one
  // after another (on pool threads, in sequence), so the loader may skip the locks.
  Graph::Loader loader(graph);
  LsnOrder order(checkpoint_lsn);
  const SumsFile sums = storage.read_sums();
  const std::optional<FileSum> reach = sums.log_reach();
  std::unique_ptr<Wal> wal = TRY(Wal::open_replaying(
      storage.wal_path(), sync, checkpoint_lsn,
      [&](uint64_t lsn, ReplayRecord&& record) {
        order.see(lsn);
        if (lsn > checkpoint_lsn) apply_replay_record(graph, loader, hnsw, std::move(record));
      },
      reach ? reach->length : 0));
  add_log_warnings(storage, sums, order, state.has_snapshot, state.warnings);
  print_warnings(state.warnings);

  Ostrune db(std::move(state.graph), std::move(state.hnsw));
  db.lock_file_ = std::move(lock);
  db.log_damage_ = wal->tail_cut();
  db.wal_ = std::move(wal);
  db.dir_ = dir;
  db.warnings_ = std::move(state.warnings);
  db.sidecar_damaged_ = state.sidecar_damaged;
  // The log's read buffers and the records decoded from it are gone now.
  platform::release_free_memory();
  return db;
}

Result<Ostrune> Ostrune::open_read_only(const std::filesystem::path& dir, size_t dimension,
                                        size_t m, size_t ef_construction, Distance distance) {
  ensure_runtime();
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    int err = ec ? ec.value() : (std::filesystem::exists(dir) ? ENOTDIR : ENOENT);
    return fail(Error::from_errno(err).context("opening store read-only: " + dir.string()));
  }
  Storage storage = Storage::at(dir);
  // How far the log reached is read before the log: a writer records it after appending, so
  // the log read afterwards reaches at least as far (or a checkpoint took its records).
  const SumsFile sums = storage.read_sums();
  // A checkpoint of the writer replaces the snapshot, then empties the log. Reading the
  // snapshot first could pair an old snapshot with an already emptied log and miss records.
  // So the log is read first: whatever checkpoint happens meanwhile, the snapshot read
  // afterwards is at least as new as the one the log's records follow, so the two leave no
  // gap (records the snapshot already holds are skipped by their LSN).
  //
  // One more window: a checkpoint that empties the log while it is being read, followed by
  // new appends that happen to put a frame boundary where the reading continues, would splice
  // the start of the old log to the end of the new one. LSNs of one log follow each other
  // (+1), so such a splice shows as a jump; the log is then read again. A jump that stays
  // (an append that failed after taking its LSN leaves one) is accepted after a few reads.
  //
  // A reading that stops short of the end is damage, unless the frame it stopped at runs past
  // the end and the file then grows: that is a writer in the middle of an append, and the
  // log is read again.
  std::vector<std::pair<uint64_t, ReplayRecord>> records;
  WalReadSummary read;
  for (int attempt = 1;; ++attempt) {
    records.clear();
    bool contiguous = true;
    auto collect = [&](uint64_t lsn, ReplayRecord&& record) {
      if (!records.empty() && lsn != records.back().first + 1) contiguous = false;
      records.emplace_back(lsn, std::move(record));
    };
    read = TRY(Wal::read_file_replaying(storage.wal_path(), collect));
    bool appending = read.valid_len < read.file_len &&
                     frame_runs_past_end(storage.wal_path(), read.valid_len, read.file_len) &&
                     file_grows_beyond(storage.wal_path(), read.file_len);
    if ((contiguous && !appending) || attempt == 3) break;
  }
  std::optional<WalDamage> damage;
  if (read.valid_len < read.file_len) {
    damage = WalDamage{read.valid_len, read.file_len, read.last_lsn, {}};
    tessary::base::warn(torn_tail_warning(storage.wal_path(), *damage));
    tessary::base::warn(
        "ostrune: opened read-only, so the log is left as it is; the next writer's opening cuts "
        "it there and keeps the cut bytes in a side file");
  }
  State state = TRY(load_state(storage, dimension, m, ef_construction, distance));
  LsnOrder order(state.checkpoint_lsn);
  for (const auto& record : records) order.see(record.first);
  add_log_warnings(storage, sums, order, state.has_snapshot, state.warnings);
  print_warnings(state.warnings);
  Graph::Loader loader(*state.graph);
  for (auto& [lsn, record] : records) {
    if (lsn > state.checkpoint_lsn) {
      apply_replay_record(*state.graph, loader, *state.hnsw, std::move(record));
    }
  }
  records = {};
  Ostrune db(std::move(state.graph), std::move(state.hnsw));
  db.dir_ = dir;
  db.read_only_ = true;
  db.log_damage_ = std::move(damage);
  db.warnings_ = std::move(state.warnings);
  db.sidecar_damaged_ = state.sidecar_damaged;
  // The log's bytes and the records decoded from it are gone now.
  platform::release_free_memory();
  return db;
}

Status Ostrune::ensure_writable() const {
  if (!read_only_) return {};
  return fail("store is open read-only (Ostrune::open_read_only): " +
                  (dir_ ? dir_->string() : std::string("<memory>")),
              ErrorKind::ReadOnly);
}

Status Ostrune::wal_log(const WalEntry& entry) {
  if (!wal_) return {};
  TRY(wal_->append(entry));
  return {};
}

Result<NodeId> Ostrune::insert_node(std::string label, Props props) {
  TRY(ensure_writable());
  TRY(check_insert("a node", label, props));
  if (!wal_) return graph_->insert_node(label, std::move(props));
  // The record is encoded first and its property bytes are what the graph stores; only the
  // id, known after the insert, is put in front afterwards.
  NodeInsertPayload record;
  record.put_tail(label, props);
  PackedProps packed = packed_props(record.field_bytes<2>(), props);
  NodeId id = graph_->insert_node_packed(label, std::move(packed), &props);
  TRY(wal_->append_encoded(record.finish(id)));
  return id;
}

Result<std::optional<EdgeId>> Ostrune::insert_weighted_edge(NodeId from, NodeId to,
                                                            std::string label, Props props,
                                                            double weight) {
  TRY(ensure_writable());
  TRY(check_insert("an edge", label, props));
  if (!wal_) return graph_->insert_edge(from, to, label, std::move(props), weight);
  EdgeInsertPayload record;
  record.put_tail(label, props, weight);
  PackedProps packed = packed_props(record.field_bytes<4>(), props);
  std::optional<EdgeId> id = graph_->insert_edge_packed(from, to, label, std::move(packed), weight);
  if (!id) return std::optional<EdgeId>();
  TRY(wal_->append_encoded(record.finish(*id, from, to)));
  return id;
}

Result<bool> Ostrune::update_props(NodeId id, Props props) {
  TRY(ensure_writable());
  TRY(check_insert("properties", "", props));
  if (!graph_->update_props(id, props)) return false;
  TRY(wal_log(WalEntry::UpdateProps{id, std::move(props)}));
  return true;
}

Result<bool> Ostrune::set_embedding(NodeId id, std::vector<float> embedding) {
  TRY(ensure_writable());
  if (!graph_->set_embedding(id, embedding)) return false;
  if (embedding.size() == hnsw_->dim()) hnsw_->insert(id.value(), embedding);
  TRY(wal_log(WalEntry::SetEmbedding{id, std::move(embedding)}));
  return true;
}

Result<std::optional<Node>> Ostrune::remove_node(NodeId id) {
  TRY(ensure_writable());
  std::optional<Node> removed = graph_->remove_node(id);
  if (!removed) return removed;
  hnsw_->remove(id.value());
  TRY(wal_log(WalEntry::RemoveNode{id}));
  return removed;
}

Result<std::optional<Edge>> Ostrune::remove_edge(EdgeId id) {
  TRY(ensure_writable());
  std::optional<Edge> removed = graph_->remove_edge(id);
  if (!removed) return removed;
  TRY(wal_log(WalEntry::RemoveEdge{id}));
  return removed;
}

std::optional<Node> Ostrune::get_node(NodeId id) const {
  return graph_->get_node(id);
}

std::vector<Neighbor> Ostrune::neighbors(NodeId id, Direction direction,
                                         const std::optional<std::string>& edge_label) const {
  std::optional<std::string_view> label;
  if (edge_label) label = *edge_label;
  return graph_->neighbors(id, direction, label);
}

std::vector<NodeId> Ostrune::find_nodes(const std::optional<std::string>& label,
                                        const std::optional<Filter>& filter) const {
  std::optional<std::string_view> l;
  if (label) l = *label;
  return graph_->query_nodes(l, filter);
}

Status sync_log(Wal& wal, const std::filesystem::path& dir) {
  std::optional<LogReach> reach = TRY(wal.sync());
  if (!reach) return {};
  return Storage::at(dir).record_log_reach(reach->length, reach->last_checksum, reach->last_lsn);
}

Status Ostrune::sync() {
  if (!wal_) return {};
  return sync_log(*wal_, *dir_);
}

Status Ostrune::checkpoint() {
  TRY(ensure_writable());
  if (!wal_) return {};
  Storage storage = Storage::at(*dir_);
  if (sidecar_damaged_) {
    // The new generation would hold no hyperedges, and the damaged file would be gone after
    // the checkpoint that follows.
    return fail("the hyperedge sidecar " + storage.hyperedges_path().string() +
                " does not read, and a checkpoint would replace it; " +
                std::string(kSalvageKeepsFrames) + " and what still reads of it");
  }
  // Appends wait on the log while the hold lives, and every write reaches the graph before
  // its append, so the graph holds at least the effect of every record up to last_lsn. A
  // write caught between the two steps is in the snapshot and in the new log; replaying it
  // again is refused or repeats the same change.
  Wal::AppendHold hold = wal_->hold_appends();
  HyperEdgeMap hyperedges = graph_->hyperedges();
  const bool with_sidecar = !hyperedges.empty() || fs::exists(storage.hyperedges_path());
  TRY(storage.save_generation(*graph_, hnsw_->snapshot(), with_sidecar ? &hyperedges : nullptr,
                              hold.last_lsn()));
  return wal_->empty_after_checkpoint(hold);
}

}  // namespace ostrune
