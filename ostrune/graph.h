#pragma once
// The in-memory graph: labelled nodes with property maps and optional embeddings, labelled
// weighted directed edges, and hyperedges joining any number of nodes under roles. It hands
// out ids (three separate spaces, each starting at 1), keeps every node's adjacency, a label
// index for nodes and one for edges, and the property indexes, current on every change.
// Persistence is not its business: it is rebuilt with from_snapshot(), load_hyperedges() and
// the log's replay through the *_with_id inserts.
//
// Memory: node and edge properties are held packed (PackedProps, about their encoded size)
// and labels interned, so a record costs little more than its bytes in the log; the node and
// edge tables are flat (FlatIdMap: no allocation per record). Reads unpack them into the plain
// Node and Edge values below.
//
// Thread safety: every operation may be called from several threads. Each of the seven tables
// has its own reader-writer lock; when several are held they are taken in the order
//   nodes, edges, hyperedges, node_hyperedges,
// and nodes before label_index or prop_indexes; the two label indexes and prop_indexes are
// otherwise taken alone, after the table locks are released. Counters are atomics. Reads
// return deep copies, never references into locked tables. A node inserted by one thread can
// briefly be in the node table before its label and property indexes list it.
//
// Definitions: graph.cc (the tables), graph_index.cc (property indexes and node queries),
// graph_snapshot.cc (snapshot reading and writing).

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ostrune/edge_lists.h"
#include "ostrune/filter.h"
#include "ostrune/flat_id_map.h"
#include "ostrune/flat_id_set.h"
#include "ostrune/ids.h"
#include "ostrune/label_pool.h"
#include "ostrune/packed_props.h"
#include "ostrune/property_index.h"
#include "ostrune/record_codec.h"
#include "ostrune/value.h"

namespace ostrune {

// Fields in declaration order, which is also their order in every encoded record.
struct Node {
  NodeId id;
  std::string label;
  Props props;
  std::optional<std::vector<float>> embedding;
  std::vector<EdgeId> out_edges;  // edges whose `from` is this node, in the order added
  std::vector<EdgeId> in_edges;   // edges whose `to` is this node, in the order added

  static constexpr auto record_fields() {
    return std::tuple(&Node::id, &Node::label, &Node::props, &Node::embedding, &Node::out_edges,
                      &Node::in_edges);
  }
};

struct Edge {
  EdgeId id;
  std::string label;
  NodeId from;
  NodeId to;
  Props props;
  double weight = 0;

  static constexpr auto record_fields() {
    return std::tuple(&Edge::id, &Edge::label, &Edge::from, &Edge::to, &Edge::props, &Edge::weight);
  }
};

// One member of a hyperedge: its role and its node. A node may appear more than once.
using HyperEdgeMember = std::pair<std::string, NodeId>;

struct HyperEdge {
  HyperEdgeId id;
  std::string label;
  std::vector<HyperEdgeMember> members;  // order kept
  Props props;
  double weight = 0;
  std::optional<int64_t> valid_from;  // stored and returned, never interpreted
  std::optional<int64_t> valid_to;
  uint64_t aux = 0;  // carried through unchanged

  static constexpr auto record_fields() {
    return std::tuple(&HyperEdge::id, &HyperEdge::label, &HyperEdge::members, &HyperEdge::props,
                      &HyperEdge::weight, &HyperEdge::valid_from, &HyperEdge::valid_to,
                      &HyperEdge::aux);
  }
};

using NodeMap = std::unordered_map<NodeId, Node>;
using EdgeMap = std::unordered_map<EdgeId, Edge>;
using HyperEdgeMap = std::unordered_map<HyperEdgeId, HyperEdge>;

// The persisted form of the graph's nodes and edges (inside the database snapshot). In each
// map the key equals the record's id.
struct GraphSnapshot {
  NodeMap nodes;
  EdgeMap edges;

  static constexpr auto record_fields() {
    return std::tuple(&GraphSnapshot::nodes, &GraphSnapshot::edges);
  }
};

class Graph;

// Told by a graph's decoding that it is done with the bytes before `end`, in file order, so
// that whoever holds them may let them go.
using GraphBytesDone = std::function<void(const uint8_t* end)>;

// A graph's node and edge tables encode exactly as the GraphSnapshot of them would, written
// from and read into the tables directly: no node maps are built on the way, and properties
// travel as their packed bytes. Decoding fills an empty graph (label indexes and counters as
// from_snapshot() sets them; hyperedges and property indexes stay empty).
template <>
struct Codec<Graph> {
  static void encode(Encoder& e, const Graph& graph);
  // Large tables are decoded in runs on the worker pool (decode_in_runs), small ones on the
  // calling thread (decode_serial); both leave the same graph, or the same error.
  static bool decode(Decoder& d, Graph& graph);
  // The same, calling `done_with` as the pooled decoding finishes with its bytes (the serial
  // decoding does not call it; nor do bytes after the tables).
  static bool decode(Decoder& d, Graph& graph, const GraphBytesDone& done_with);
  // One record after another on the calling thread.
  static bool decode_serial(Decoder& d, Graph& graph);
  // A serial pass finds where each run of records begins, the runs are decoded side by side
  // and placed in file order. Bytes that do not decode are read again by decode_serial, so
  // the error reported is the one it reports.
  static bool decode_in_runs(Decoder& d, Graph& graph, const GraphBytesDone& done_with = {});
};

enum class Direction : uint8_t { Outgoing = 0, Incoming = 1, Both = 2 };

// (neighbour node id, edge id)
using Neighbor = std::pair<NodeId, EdgeId>;

class Graph {
  struct StrHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return tessary::base::SeededStringHash{}(s); }
  };
  template <class V>
  using StrMap = std::unordered_map<std::string, V, StrHash, std::equal_to<>>;

 public:
  // An empty graph with all three counters at 1.
  Graph();
  // Takes the snapshot's node and edge tables as they are (adjacency lists included, not
  // recomputed); counters continue after the greatest keys; label indexes are rebuilt;
  // hyperedges and property indexes start empty.
  static Graph from_snapshot(GraphSnapshot snapshot);

  // Moving is for construction only: no other thread may use either graph meanwhile.
  Graph(Graph&& other) noexcept;
  Graph& operator=(Graph&& other) noexcept;
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  // ---- inserts with fresh ids
  NodeId insert_node(std::string_view label, Props props);
  // Nothing when either endpoint is missing; no id is used up then.
  std::optional<EdgeId> insert_edge(NodeId from, NodeId to, std::string_view label, Props props,
                                    double weight);

  // The same with the properties already packed. `unpacked`, when given, must hold the same
  // map: the property indexes then read it instead of searching the packed bytes.
  NodeId insert_node_packed(std::string_view label, PackedProps props,
                            const Props* unpacked = nullptr);
  std::optional<EdgeId> insert_edge_packed(NodeId from, NodeId to, std::string_view label,
                                           PackedProps props, double weight);

  // ---- inserts under ids fixed elsewhere (log replay). Each first raises its counter to at
  // least id + 1, even when it then refuses.
  bool insert_node_with_id(NodeId id, std::string_view label, Props props);
  bool insert_edge_with_id(EdgeId id, NodeId from, NodeId to, std::string_view label, Props props,
                           double weight);
  bool insert_node_with_id_packed(NodeId id, std::string_view label, PackedProps props);
  bool insert_edge_with_id_packed(EdgeId id, NodeId from, NodeId to, std::string_view label,
                                  PackedProps props, double weight);
  // Refuses an empty member list, a member whose node is missing, and a taken id.
  bool insert_hyperedge_with_id(HyperEdgeId id, std::string_view label,
                                std::vector<HyperEdgeMember> members, Props props, double weight,
                                std::optional<int64_t> valid_from, std::optional<int64_t> valid_to,
                                uint64_t aux);

  // Fills a graph that no other thread can reach yet (a store being opened): the inserts of
  // insert_node_with_id_packed() and insert_edge_with_id_packed(), without taking the locks,
  // and remembering the last few labels of each kind. Meanwhile only the loading thread, or
  // threads that follow it in sequence, may use the graph, through the loader or not.
  class Loader {
   public:
    explicit Loader(Graph& graph) : g_(graph) {}
    bool insert_node(NodeId id, std::string_view label, PackedProps props);
    bool insert_edge(EdgeId id, NodeId from, NodeId to, std::string_view label, PackedProps props,
                     double weight);

   private:
    template <class K>
    struct LabelCache {
      const std::string* text = nullptr;
      FlatIdSet<K>* ids = nullptr;  // its entry in a label index (node-based map: stays put)
    };
    // The labels met last, most recent first: a log alternates between a few of them.
    template <class K>
    using LabelCaches = std::array<LabelCache<K>, 4>;
    template <class K>
    const LabelCache<K>& label(std::string_view text, LabelCaches<K>& caches,
                               StrMap<FlatIdSet<K>>& index);
    Graph& g_;
    LabelCaches<NodeId> node_labels_;
    LabelCaches<EdgeId> edge_labels_;
  };

  // ---- reads (deep copies)
  std::optional<Node> get_node(NodeId id) const;
  std::optional<Edge> get_edge(EdgeId id) const;
  std::optional<HyperEdge> get_hyperedge(HyperEdgeId id) const;
  // Walks out_edges (unless Incoming) then in_edges (unless Outgoing) in order, keeping edges
  // of exactly `label` when one is given. Parallel edges give several pairs; with Both a loop
  // edge appears twice. Empty for an id that is not a node.
  std::vector<Neighbor> neighbors(NodeId id, Direction direction,
                                  std::optional<std::string_view> label = std::nullopt) const;
  // The hyperedges that list the node among their members (unspecified order).
  std::vector<HyperEdgeId> hyperedges_of(NodeId id) const;
  // Node ids with the label (unspecified order; empty for an unknown label).
  std::vector<NodeId> nodes_with_label(std::string_view label) const;
  std::vector<EdgeId> edges_with_label(std::string_view label) const;
  size_t node_count() const;
  size_t edge_count() const;
  size_t hyperedge_count() const;

  // ---- removal
  // Cascades: the node's edges go (and leave the other endpoints' lists), it is stripped from
  // every hyperedge, and hyperedges left without members go. Returns the node as it was.
  std::optional<Node> remove_node(NodeId id);
  std::optional<Edge> remove_edge(EdgeId id);
  std::optional<HyperEdge> remove_hyperedge(HyperEdgeId id);

  // ---- changes
  // Merges: each given key is set (added when new); other keys keep their values. False for
  // a missing node.
  bool update_props(NodeId id, Props props);
  // Any length; the graph knows no dimension. False for a missing node.
  bool set_embedding(NodeId id, std::vector<float> embedding);

  // ---- snapshots
  // Installs `hyperedges` in place of the current ones and rebuilds node_hyperedges from
  // their members (members whose nodes do not exist are kept); raises the hyperedge counter
  // past the greatest key.
  void load_hyperedges(HyperEdgeMap hyperedges);
  // Copies of the node and edge tables, and of the hyperedges, as a snapshot writer needs.
  GraphSnapshot snapshot() const;
  HyperEdgeMap hyperedges() const;

  // Makes room for `more` further nodes and as many edges, so that the tables do not move
  // their entries while growing to that size; a guess too high costs only untouched address
  // space.
  void reserve(size_t more);

  // ---- counters
  uint64_t next_node_id() const { return next_node_id_.load(std::memory_order_relaxed); }
  uint64_t next_edge_id() const { return next_edge_id_.load(std::memory_order_relaxed); }
  uint64_t next_hyperedge_id() const { return next_hyperedge_id_.load(std::memory_order_relaxed); }

  // ---- property indexes and queries
  // Builds the index of (label, key) from the current nodes and installs it, replacing one of
  // the same pair. Create indexes before concurrent writing starts: a node inserted by another
  // thread while the index is being built is missing from it.
  void create_property_index(std::string_view label, std::string_view key);
  // The same for several (label, key) pairs at once, the indexes built side by side on the
  // worker pool. A pair given twice is built twice; the later copy stays.
  using IndexSpec = std::pair<std::string_view, std::string_view>;
  void create_property_indexes(std::span<const IndexSpec> specs);
  // Candidate ids for `filter` over nodes of `label`, or nothing when no index can serve it.
  std::optional<std::vector<NodeId>> try_index_lookup(std::string_view label,
                                                      const Filter& filter) const;
  // Ids of the nodes with the label (any label when none is given) that satisfy the filter
  // (all when none is given), in unspecified order. Uses an index when one serves the filter.
  std::vector<NodeId> query_nodes(std::optional<std::string_view> label,
                                  const Filter* filter) const;
  std::vector<NodeId> query_nodes(std::optional<std::string_view> label,
                                  const std::optional<Filter>& filter) const {
    return query_nodes(label, filter ? &*filter : nullptr);
  }
  // Calls read(props) with the node's packed properties while the node table is locked for
  // reading, sparing the deep copy of get_node(); false for a missing node. `read` must not
  // call into the graph.
  template <class F>
  bool read_props(NodeId id, F&& read) const {
    std::shared_lock nodes(nodes_mutex_);
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return false;
    read(static_cast<const PackedProps&>(it->second.props));
    return true;
  }
  // Calls read(index) with the index of (label, key) while the indexes are locked for
  // reading; false when there is no such index. `read` must not call into the graph.
  template <class F>
  bool read_property_index(std::string_view label, std::string_view key, F&& read) const {
    std::shared_lock idx(prop_indexes_mutex_);
    auto label_it = prop_indexes_.find(label);
    if (label_it == prop_indexes_.end()) return false;
    auto it = label_it->second.find(key);
    if (it == label_it->second.end()) return false;
    read(static_cast<const PropertyIndex&>(it->second));
    return true;
  }
  // A copy of the index of (label, key), for tests and inspection.
  std::optional<PropertyIndex> property_index(std::string_view label, std::string_view key) const;

 private:
  friend struct Codec<Graph>;
  // label -> key -> index: one hash lookup finds all indexes of a label.
  using PropIndexTable = StrMap<StrMap<PropertyIndex>>;

  // How the tables hold a node and an edge: label interned, properties packed.
  struct NodeSlot {
    const std::string* label = nullptr;
    PackedProps props;
    std::unique_ptr<std::vector<float>> embedding;  // null when the node has none
    EdgeLists edges;                                // out_edges and in_edges
  };
  struct EdgeSlot {
    const std::string* label = nullptr;
    NodeId from;
    NodeId to;
    double weight = 0;
    PackedProps props;
  };
  static Node to_node(NodeId id, const NodeSlot& slot);
  static Edge to_edge(EdgeId id, const EdgeSlot& slot);

  // After the node and edge tables were filled wholesale (snapshot loading): rebuilds both
  // label indexes and sets the node and edge counters past the greatest keys.
  void derive_from_tables();

  static void raise_to(std::atomic<uint64_t>& counter, uint64_t at_least);
  // The same for a counter that is only ever changed with its table's lock held for writing
  // (the node and edge counters): a plain load and store, no compare-and-swap loop.
  static void raise_locked(std::atomic<uint64_t>& counter, uint64_t at_least);
  // The shared tail of the node inserts, with nodes_mutex_ held for writing.
  void index_new_node_locked(NodeId id, const std::string* label, const PackedProps& props,
                             const Props* unpacked);
  void add_node_label(const std::string& label, NodeId id);
  // The inserts under fixed ids, shared with the Loader: raise the counter, then place the
  // record unless its id is taken (or, for an edge, an endpoint is missing). With the table
  // locks held for writing, or by the Loader.
  bool place_node_locked(NodeId id, const std::string* label, PackedProps&& props);
  bool place_edge_locked(EdgeId id, NodeId from, NodeId to, const std::string* label,
                         PackedProps&& props, double weight);
  // The shared part of the edge inserts, with both table locks held for writing; false when an
  // endpoint is missing.
  bool link_edge_locked(EdgeId id, NodeId from, NodeId to, const std::string* label,
                        PackedProps&& props, double weight);
  // The index of (label, key) over the current nodes, with nodes_mutex_ held (for reading at
  // least); install_index() then puts it in place.
  PropertyIndex build_index_locked(std::string_view label, std::string_view key) const;
  void install_index(std::string_view label, std::string_view key, PropertyIndex index);
  // Index maintenance with prop_indexes_mutex_ held for writing.
  void index_props_locked(NodeId id, std::string_view label, const Props& props);
  void index_packed_locked(NodeId id, std::string_view label, const PackedProps& props);
  void unindex_props_locked(NodeId id, std::string_view label, const Props& props);
  std::optional<std::vector<NodeId>> lookup_locked(const StrMap<PropertyIndex>& indexes,
                                                   const Filter& filter) const;
  void add_edge_label(std::string_view label, EdgeId id);

  std::unique_ptr<LabelPool> labels_ = std::make_unique<LabelPool>();
  mutable std::shared_mutex nodes_mutex_;
  FlatIdMap<NodeId, NodeSlot> nodes_;
  mutable std::shared_mutex edges_mutex_;
  FlatIdMap<EdgeId, EdgeSlot> edges_;
  mutable std::shared_mutex hyperedges_mutex_;
  HyperEdgeMap hyperedges_;
  mutable std::shared_mutex node_hyperedges_mutex_;
  std::unordered_map<NodeId, FlatIdSet<HyperEdgeId>> node_hyperedges_;
  mutable std::shared_mutex label_index_mutex_;
  StrMap<FlatIdSet<NodeId>> label_index_;
  mutable std::shared_mutex edge_label_index_mutex_;
  StrMap<FlatIdSet<EdgeId>> edge_label_index_;
  mutable std::shared_mutex prop_indexes_mutex_;
  PropIndexTable prop_indexes_;
  // Set (under prop_indexes_mutex_) once the first property index exists, never cleared: until
  // then node changes skip prop_indexes_mutex_ altogether.
  std::atomic<bool> has_prop_indexes_{false};

  std::atomic<uint64_t> next_node_id_{1};
  std::atomic<uint64_t> next_edge_id_{1};
  std::atomic<uint64_t> next_hyperedge_id_{1};
};

}  // namespace ostrune
