// The snapshot encoding of a graph's node and edge tables, straight from and into the tables.
// The bytes are those of GraphSnapshot: a map of nodes (count, then id key and Node record per
// entry), then a map of edges (id key and Edge record). Large tables decode in runs on the worker
// pool (Codec<Graph>::decode_in_runs), with the serial decoding as the reference.

#include <tbb/parallel_pipeline.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "ostrune/graph.h"
#include "ostrune/runtime_profile.h"
#include "ostrune/snapshot.h"
#include "ostrune/snapshot_walk.h"
#include "ostrune/value_walk.h"
#include "tessary-base/crc32c.h"

namespace ostrune {
namespace {

// The property map at the decoder's position, packed. Maps that adopt() turns down (a
// repeated key, or bytes that do not decode) go through the Props decoder, which resolves a
// repeated key as it always does and reports a bad map.
bool take_props(Decoder& d, PackedProps& out) {
  size_t used = 0;
  if (auto adopted = PackedProps::adopt(d.rest(), used)) {
    std::span<const uint8_t> ignored;
    d.get_bytes_view(used, ignored);
    out = std::move(*adopted);
    return true;
  }
  Props props;
  if (!decode_from(d, props)) return false;
  out = PackedProps::pack(props);
  return true;
}

}  // namespace

void Codec<Graph>::encode(Encoder& e, const Graph& g) {
  std::shared_lock nodes(g.nodes_mutex_);
  std::shared_lock edges(g.edges_mutex_);
  e.put_varint(g.nodes_.size());
  for (const auto& [id, slot] : g.nodes_) {
    e.put_varint(id.value());  // the map key
    e.put_varint(id.value());
    e.put_text(*slot.label);
    std::span<const uint8_t> props = slot.props.bytes();
    e.put_raw(props.data(), props.size());
    e.put_byte(slot.embedding ? 1 : 0);
    if (slot.embedding) encode_into(e, *slot.embedding);
    encode_into(e, slot.edges);  // out_edges, then in_edges
  }
  e.put_varint(g.edges_.size());
  for (const auto& [id, slot] : g.edges_) {
    e.put_varint(id.value());
    e.put_varint(id.value());
    e.put_text(*slot.label);
    e.put_varint(slot.from.value());
    e.put_varint(slot.to.value());
    std::span<const uint8_t> props = slot.props.bytes();
    e.put_raw(props.data(), props.size());
    e.put_f64(slot.weight);
  }
}

namespace {

// Records per run of the pooled decoding, and the fewest nodes for which it is used (smaller
// graphs decode serially).
constexpr size_t kRunRecords = 2048;
constexpr uint64_t kRunsFrom = 4 * kRunRecords;

// One node or edge record, decoded. The slot types are the graph's own (deduced here).
template <class NodeSlot>
bool decode_node(Decoder& d, NodeId& key, std::string_view& label, NodeSlot& slot) {
  uint64_t id = 0;
  std::optional<std::vector<float>> embedding;
  if (!decode_from(d, key) || !d.get_varint(id, 64) || !d.get_text_view(label) ||
      !take_props(d, slot.props) || !decode_from(d, embedding) || !decode_from(d, slot.edges)) {
    return false;
  }
  if (embedding) slot.embedding = std::make_unique<std::vector<float>>(std::move(*embedding));
  return true;
}

template <class EdgeSlot>
bool decode_edge(Decoder& d, EdgeId& key, std::string_view& label, EdgeSlot& slot) {
  uint64_t id = 0;
  return decode_from(d, key) && d.get_varint(id, 64) && d.get_text_view(label) &&
         decode_from(d, slot.from) && decode_from(d, slot.to) && take_props(d, slot.props) &&
         d.get_f64(slot.weight);
}

// ---- stepping over records to find where runs begin. Nothing is checked beyond the bounds:
// each run's decoding must end exactly where the next one begins, or the whole table is read
// again serially.

bool skip_bytes(Decoder& d, uint64_t n) {
  std::span<const uint8_t> ignored;
  return n <= d.remaining() && d.get_bytes_view(static_cast<size_t>(n), ignored);
}

bool skip_counted(Decoder& d, uint64_t width) {
  uint64_t n = 0;
  return d.get_count(n) && n <= d.remaining() / width && skip_bytes(d, n * width);
}

bool skip_varints(Decoder& d) {
  uint64_t n = 0, v = 0;
  if (!d.get_count(n) || n > d.remaining()) return false;
  for (uint64_t i = 0; i < n; ++i) {
    if (!d.get_varint(v, 64)) return false;
  }
  return true;
}

bool skip_value(Decoder& d) {
  return walk_value(d, [](Decoder& d, uint32_t kind) {
    uint64_t n = 0;
    switch (static_cast<Value::Kind>(kind)) {
      case Value::Kind::Null:
      case Value::Kind::List:
        return true;
      case Value::Kind::Bool:
        return skip_bytes(d, 1);
      case Value::Kind::Int:
        return d.get_varint(n, 64);
      case Value::Kind::Float:
        return skip_bytes(d, 8);
      case Value::Kind::String:
        return skip_counted(d, 1);
      case Value::Kind::Vector:
        return skip_counted(d, sizeof(float));
    }
    return false;
  });
}

bool skip_props(Decoder& d) {
  uint64_t n = 0;
  if (!d.get_count(n) || n > d.remaining()) return false;
  for (uint64_t i = 0; i < n; ++i) {
    if (!skip_counted(d, 1) || !skip_value(d)) return false;
  }
  return true;
}

bool skip_node(Decoder& d) {
  uint64_t v = 0;
  bool present = false;
  return d.get_varint(v, 64) && d.get_varint(v, 64) && skip_counted(d, 1) && skip_props(d) &&
         d.get_optional_tag(present) && (!present || skip_counted(d, sizeof(float))) &&
         skip_varints(d) && skip_varints(d);
}

bool skip_edge(Decoder& d) {
  uint64_t v = 0;
  return d.get_varint(v, 64) && d.get_varint(v, 64) && skip_counted(d, 1) && d.get_varint(v, 64) &&
         d.get_varint(v, 64) && skip_props(d) && skip_bytes(d, 8);
}

// The labels met last, most recent first: tables alternate between a few of them, and the
// pool's lookup hashes the text and takes its lock.
class LabelCache {
 public:
  explicit LabelCache(LabelPool& pool) : pool_(pool) {}
  const std::string* intern(std::string_view label) {
    for (size_t i = 0; i < recent_.size(); ++i) {
      if (recent_[i] != nullptr && *recent_[i] == label) {
        const std::string* hit = recent_[i];
        for (size_t j = i; j > 0; --j) recent_[j] = recent_[j - 1];
        return recent_[0] = hit;
      }
    }
    for (size_t j = recent_.size() - 1; j > 0; --j) recent_[j] = recent_[j - 1];
    return recent_[0] = pool_.intern(label);
  }

 private:
  LabelPool& pool_;
  std::array<const std::string*, 4> recent_{};
};

// Decodes `count` records from `d` into `table` in runs on the worker pool: a serial stage
// steps over each run's records to find where the next run begins, and the runs decode side
// by side, each into its own stretch of the table's entries, which then take their places in
// file order. False when any record does not decode or a run does not end where the next
// begins; `table` is then left empty.
template <class Table, class Skip, class DecodeOne>
bool decode_table_in_runs(Decoder& d, uint64_t count, Table& table, LabelPool& labels,
                          const GraphBytesDone& done_with, const Skip& skip,
                          const DecodeOne& decode_one) {
  struct Run {
    std::span<const uint8_t> bytes;
    size_t first = 0;  // index of its first record
    size_t records = 0;
  };
  const uint8_t* const start = d.rest().data();
  Decoder cutter = d;  // steps over the records; `d` moves on once all are decoded
  std::vector<typename Table::value_type> entries(static_cast<size_t>(count));
  size_t cut_so_far = 0;
  std::atomic<bool> failed{false};
  const size_t tokens = std::clamp<size_t>(runtime_profile().worker_threads * 2, 4, 32);

  auto cut = [&](tbb::flow_control& fc) -> Run {
    Run run;
    if (cut_so_far == entries.size() || failed.load(std::memory_order_relaxed)) {
      fc.stop();
      return run;
    }
    const uint8_t* begin = cutter.rest().data();
    run.first = cut_so_far;
    run.records = std::min(entries.size() - cut_so_far, kRunRecords);
    for (size_t i = 0; i < run.records; ++i) {
      if (!skip(cutter)) {
        failed.store(true, std::memory_order_relaxed);
        fc.stop();
        return Run{};
      }
    }
    run.bytes = std::span<const uint8_t>(begin, cutter.rest().data());
    cut_so_far += run.records;
    return run;
  };
  auto decode = [&](Run run) -> Run {
    if (run.records == 0) return run;
    Decoder rd(run.bytes);
    LabelCache cache(labels);
    for (size_t i = run.first; i < run.first + run.records; ++i) {
      auto& [key, slot] = entries[i];
      std::string_view label;
      if (!decode_one(rd, key, label, slot)) {
        failed.store(true, std::memory_order_relaxed);
        return run;
      }
      slot.label = cache.intern(label);
    }
    if (rd.remaining() != 0) failed.store(true, std::memory_order_relaxed);
    return run;
  };
  // Runs finish out of order; this stage sees them in file order, so everything before the
  // end of the run it is given has been decoded.
  auto finish = [&](Run run) {
    if (done_with && run.records != 0) done_with(run.bytes.data() + run.bytes.size());
  };
  tbb::parallel_pipeline(
      tokens, tbb::make_filter<void, Run>(tbb::filter_mode::serial_in_order, cut) &
                  tbb::make_filter<Run, Run>(tbb::filter_mode::parallel, decode) &
                  tbb::make_filter<Run, void>(tbb::filter_mode::serial_in_order, finish));
  if (failed.load() || cut_so_far != entries.size()) return false;
  table.assign(std::move(entries));
  return skip_bytes(d, static_cast<uint64_t>(cutter.rest().data() - start));
}

}  // namespace

bool Codec<Graph>::decode(Decoder& d, Graph& g) {
  return decode(d, g, {});
}

bool Codec<Graph>::decode(Decoder& d, Graph& g, const GraphBytesDone& done_with) {
  if (runtime_profile().worker_threads >= 2) return decode_in_runs(d, g, done_with);
  return decode_serial(d, g);
}

bool Codec<Graph>::decode_serial(Decoder& d, Graph& g) {
  uint64_t count = 0;
  if (!d.get_count(count)) return false;
  g.nodes_.reserve(codec_detail::reserve_for<Graph::NodeSlot>(count));
  for (uint64_t i = 0; i < count; ++i) {
    NodeId key;
    std::string_view label;
    Graph::NodeSlot slot;
    if (!decode_node(d, key, label, slot)) return false;
    slot.label = g.labels_->intern(label);
    g.nodes_.insert_or_assign(key, std::move(slot));  // a repeated key: the later entry wins
  }
  if (!d.get_count(count)) return false;
  g.edges_.reserve(codec_detail::reserve_for<Graph::EdgeSlot>(count));
  for (uint64_t i = 0; i < count; ++i) {
    EdgeId key;
    std::string_view label;
    Graph::EdgeSlot slot;
    if (!decode_edge(d, key, label, slot)) return false;
    slot.label = g.labels_->intern(label);
    g.edges_.insert_or_assign(key, std::move(slot));
  }
  g.derive_from_tables();
  return true;
}

bool Codec<Graph>::decode_in_runs(Decoder& d, Graph& g, const GraphBytesDone& done_with) {
  // The fewest bytes a record takes: a node's two ids, label, property map, embedding tag
  // and two edge lists, one byte each; an edge's five one-byte fields and its weight. A count
  // that the bytes cannot hold is left to the serial decoding, which reports it.
  constexpr uint64_t kMinNodeBytes = 7;
  constexpr uint64_t kMinEdgeBytes = 13;
  const Decoder start = d;
  auto in_runs = [&] {
    uint64_t count = 0;
    if (!d.get_count(count) || count > d.remaining() / kMinNodeBytes ||
        !decode_table_in_runs(d, count, g.nodes_, *g.labels_, done_with, skip_node,
                              decode_node<Graph::NodeSlot>)) {
      return false;
    }
    return d.get_count(count) && count <= d.remaining() / kMinEdgeBytes &&
           decode_table_in_runs(d, count, g.edges_, *g.labels_, done_with, skip_edge,
                                decode_edge<Graph::EdgeSlot>);
  };
  // Small tables and tables that already hold records go the serial way.
  Decoder peek = d;
  uint64_t nodes = 0;
  if (!g.nodes_.empty() || !g.edges_.empty() || !peek.get_count(nodes) || nodes < kRunsFrom) {
    return decode_serial(d, g);
  }
  if (in_runs()) {
    g.derive_from_tables();
    return true;
  }
  // Damaged bytes: read again the serial way, which reports where and what.
  g.nodes_ = {};
  g.edges_ = {};
  d = start;
  return decode_serial(d, g);
}

// ---- single records out of a snapshot file (snapshot_walk.h)

namespace {

// One node record at the decoder's position, its property bytes and edge lists in place.
bool read_node_record(Decoder& d, SnapshotNode& out, EdgeLists& edges) {
  uint64_t id = 0;
  bool has_embedding = false;
  if (!decode_from(d, out.id) || !d.get_varint(id, 64) || !d.get_text_view(out.label)) {
    return false;
  }
  const uint8_t* props = d.rest().data();
  if (!skip_props(d)) return false;
  out.props = std::span<const uint8_t>(props, d.rest().data());
  if (!d.get_optional_tag(has_embedding) || (has_embedding && !skip_counted(d, sizeof(float))) ||
      !decode_from(d, edges)) {
    return false;
  }
  out.out = edges.out();
  out.in = edges.in();
  return true;
}

bool read_edge_record(Decoder& d, SnapshotEdge& out) {
  uint64_t id = 0;
  if (!decode_from(d, out.id) || !d.get_varint(id, 64) || !d.get_text_view(out.label) ||
      !decode_from(d, out.from) || !decode_from(d, out.to)) {
    return false;
  }
  const uint8_t* props = d.rest().data();
  if (!skip_props(d)) return false;
  out.props = std::span<const uint8_t>(props, d.rest().data());
  return d.get_f64(out.weight);
}

// Walks one table of `count` records, cutting runs; false when a record does not decode or
// the ids do not ascend.
template <class Record, class Read, class Visit>
bool walk_table(Decoder& d, std::span<const uint8_t> file, uint64_t count, size_t per_run,
                std::vector<SnapshotRun>& runs, const Read& read, const Visit& visit) {
  uint64_t last = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* begin = d.rest().data();
    Record record;
    if (!read(d, record)) return false;
    const uint64_t id = record.id.value();
    if (i > 0 && id <= last) return false;
    last = id;
    if (i % per_run == 0) {
      runs.push_back(SnapshotRun{id, static_cast<uint64_t>(begin - file.data()), 0, 0});
    }
    if (visit) visit(record);
  }
  const uint64_t end = static_cast<uint64_t>(d.rest().data() - file.data());
  for (size_t i = 0; i < runs.size(); ++i) {
    const uint64_t stop = i + 1 < runs.size() ? runs[i + 1].offset : end;
    const uint64_t length = stop - runs[i].offset;
    if (length > UINT32_MAX) return false;
    runs[i].length = static_cast<uint32_t>(length);
    runs[i].crc = tessary::base::crc32c(file.data() + runs[i].offset, runs[i].length);
  }
  return true;
}

}  // namespace

Result<SnapshotLayout> walk_snapshot(std::span<const uint8_t> bytes, size_t per_run,
                                     const SnapshotNodeVisit& on_node,
                                     const SnapshotEdgeVisit& on_edge) {
  per_run = std::max<size_t>(per_run, 1);
  Decoder d(bytes);
  uint32_t version = 0;
  uint64_t count = 0;
  if (!decode_from(d, version)) return fail("snapshot does not decode", ErrorKind::Corruption);
  if (version != kSnapshotVersion) {
    return fail("db version mismatch: expected " + std::to_string(kSnapshotVersion) + ", got " +
                    std::to_string(version),
                ErrorKind::Corruption);
  }
  SnapshotLayout layout;
  EdgeLists edges;
  auto read_node = [&](Decoder& rd, SnapshotNode& n) { return read_node_record(rd, n, edges); };
  auto read_edge = [](Decoder& rd, SnapshotEdge& e) { return read_edge_record(rd, e); };
  if (!d.get_count(count) || count > d.remaining()) {
    return fail("snapshot does not decode", ErrorKind::Corruption);
  }
  if (!walk_table<SnapshotNode>(d, bytes, count, per_run, layout.node_runs, read_node, on_node)) {
    return fail("snapshot tables are not in id order or do not decode", ErrorKind::Corruption);
  }
  if (!d.get_count(count) || count > d.remaining() ||
      !walk_table<SnapshotEdge>(d, bytes, count, per_run, layout.edge_runs, read_edge, on_edge)) {
    return fail("snapshot tables are not in id order or do not decode", ErrorKind::Corruption);
  }
  HnswSnapshot hnsw;
  if (!decode_from(d, hnsw) || !decode_from(d, layout.checkpoint_lsn)) {
    return fail("snapshot does not decode", ErrorKind::Corruption);
  }
  return layout;
}

bool read_node_run(std::span<const uint8_t> run, const SnapshotNodeVisit& visit) {
  Decoder d(run);
  EdgeLists edges;
  while (d.remaining() > 0) {
    SnapshotNode node;
    if (!read_node_record(d, node, edges)) return false;
    visit(node);
  }
  return true;
}

bool read_edge_run(std::span<const uint8_t> run, const SnapshotEdgeVisit& visit) {
  Decoder d(run);
  while (d.remaining() > 0) {
    SnapshotEdge edge;
    if (!read_edge_record(d, edge)) return false;
    visit(edge);
  }
  return true;
}

}  // namespace ostrune
