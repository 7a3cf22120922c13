/*
 * Keeps a labelled property graph in memory: tables of nodes, edges and hyperedges, with indexes
 * by label, by property value and from node to hyperedges. A node or edge insert interns the
 * label, writes the table under its lock, then adds the id to the label index under a separate
 * lock. Calls that hold several table locks take them in the order nodes, edges, hyperedges,
 * node-to-hyperedge index, and new code must do the same to avoid deadlock. Reads return copies,
 * so results outlive the locks. Helpers ending in _locked rely on their caller for locking.
 */
#include "ostrune/graph.h"

#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <array>
#include <mutex>

namespace ostrune {

namespace {

using ReadLock = std::shared_lock<std::shared_mutex>;
using WriteLock = std::unique_lock<std::shared_mutex>;

// Gives the next free id for a loaded table: keys 3 and 7 give 8, and an empty table gives 1.
template <class Map>
uint64_t one_past_greatest_key(const Map& m) {
  uint64_t greatest = 0;
  for (const auto& [k, v] : m) greatest = std::max(greatest, k.value());
  return m.empty() ? 1 : greatest + 1;
}

}  // namespace

Graph::Graph() = default;

Graph::Graph(Graph&& other) noexcept {
  *this = std::move(other);
}

// Takes no locks, so neither graph may be in use by another thread during the move.
Graph& Graph::operator=(Graph&& other) noexcept {
  if (this == &other) return *this;
  // Slots point at label text owned by the pool. The pool moves by pointer together with the
  // tables, so those addresses stay valid.
  labels_ = std::move(other.labels_);
  // The moved-from graph gets a fresh pool, since inserts dereference labels_ without a check.
  other.labels_ = std::make_unique<LabelPool>();
  nodes_ = std::move(other.nodes_);
  edges_ = std::move(other.edges_);
  hyperedges_ = std::move(other.hyperedges_);
  node_hyperedges_ = std::move(other.node_hyperedges_);
  label_index_ = std::move(other.label_index_);
  edge_label_index_ = std::move(other.edge_label_index_);
  prop_indexes_ = std::move(other.prop_indexes_);
  // Atomics cannot be moved, so this flag and the id counters are copied by value.
  has_prop_indexes_.store(other.has_prop_indexes_.load());
  next_node_id_.store(other.next_node_id_.load());
  next_edge_id_.store(other.next_edge_id_.load());
  next_hyperedge_id_.store(other.next_hyperedge_id_.load());
  return *this;
}

// Raises the counter to `at_least` without a lock and leaves a higher value alone. A failed
// exchange reloads `cur`: when raising 5 to 9 while another thread stores 12, the loop sees 12 and
// stops.
void Graph::raise_to(std::atomic<uint64_t>& counter, uint64_t at_least) {
  uint64_t cur = counter.load(std::memory_order_relaxed);
  while (cur < at_least &&
         !counter.compare_exchange_weak(cur, at_least, std::memory_order_relaxed)) {
  }
}

// A plain load and store, which could lose an update unless the callers that change this counter
// hold the same exclusive lock. Where no such lock is held, raise_to is needed.
void Graph::raise_locked(std::atomic<uint64_t>& counter, uint64_t at_least) {
  if (counter.load(std::memory_order_relaxed) < at_least) {
    counter.store(at_least, std::memory_order_relaxed);
  }
}

// Builds a self-contained Node: properties are unpacked, and edge lists and embedding copied. The
// slot must stay locked, or be owned by the caller, while this runs.
Node Graph::to_node(NodeId id, const NodeSlot& slot) {
  const std::span<const EdgeId> out = slot.edges.out(), in = slot.edges.in();
  Node node{id,
            *slot.label,
            slot.props.unpack(),
            std::nullopt,
            {out.begin(), out.end()},
            {in.begin(), in.end()}};
  if (slot.embedding) node.embedding = *slot.embedding;
  return node;
}

Edge Graph::to_edge(EdgeId id, const EdgeSlot& slot) {
  return Edge{id, *slot.label, slot.from, slot.to, slot.props.unpack(), slot.weight};
}

void Graph::derive_from_tables() {
  // The two label indexes are built side by side; each remembers the sets of the last few
  // labels it met (interned, so compared by address), since a table's entries alternate
  // between a few labels and looking one up hashes its text.
  auto index_labels = [](const auto& table, auto& index) {
    using IdSet = typename std::remove_reference_t<decltype(index)>::mapped_type;
    // Empty places hold a null label, which matches no slot. The set pointers are kept while
    // further labels are added, so the index must not move its sets when it grows.
    std::array<std::pair<const std::string*, IdSet*>, 4> recent{};
    for (const auto& [key, slot] : table) {
      size_t i = 0;
      while (i < recent.size() && recent[i].first != slot.label) ++i;
      if (i == recent.size()) {
        // On a miss the last place, the least recently used, is overwritten.
        i = recent.size() - 1;
        recent[i] = {slot.label, &index[*slot.label]};
      }
      // Moves the label just met to the front: with A, B, C, D and a hit on C (i = 2) the order
      // becomes C, A, B, D. After a miss that put E in the last place it becomes E, A, B, C.
      std::rotate(recent.begin(), recent.begin() + static_cast<std::ptrdiff_t>(i),
                  recent.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      recent[0].second->insert(key);
    }
  };
  // The two tasks touch separate tables, indexes and counters, so they need no locks between them.
  // The graph must not be shared with other threads yet.
  tbb::parallel_invoke(
      [&] {
        index_labels(nodes_, label_index_);
        next_node_id_.store(one_past_greatest_key(nodes_));
      },
      [&] {
        index_labels(edges_, edge_label_index_);
        next_edge_id_.store(one_past_greatest_key(edges_));
      });
}

// Fills the tables first, since the label indexes and id counters are derived from them. Edge
// lists are taken from the snapshot as they are, not rebuilt from the edges. Hyperedges are loaded
// separately through load_hyperedges.
Graph Graph::from_snapshot(GraphSnapshot snapshot) {
  Graph g;
  g.nodes_.reserve(snapshot.nodes.size());
  for (auto& [key, node] : snapshot.nodes) {
    NodeSlot slot{g.labels_->intern(node.label), PackedProps::pack(node.props), nullptr,
                  EdgeLists(node.out_edges, node.in_edges)};
    if (node.embedding) {
      slot.embedding = std::make_unique<std::vector<float>>(std::move(*node.embedding));
    }
    g.nodes_.emplace(key, std::move(slot));
  }
  g.edges_.reserve(snapshot.edges.size());
  for (auto& [key, edge] : snapshot.edges) {
    g.edges_.emplace(key, EdgeSlot{g.labels_->intern(edge.label), edge.from, edge.to, edge.weight,
                                   PackedProps::pack(edge.props)});
  }
  g.derive_from_tables();
  return g;
}

// ---- nodes

void Graph::add_node_label(const std::string& label, NodeId id) {
  WriteLock labels(label_index_mutex_);
  // Looks up first, so the label text is copied into a new key just the first time a label is
  // seen.
  auto it = label_index_.find(label);
  if (it == label_index_.end()) it = label_index_.emplace(label, FlatIdSet<NodeId>{}).first;
  it->second.insert(id);
}

void Graph::index_new_node_locked(NodeId id, const std::string* label, const PackedProps& props,
                                  const Props* unpacked) {
  // Indexed while the node is locked, so that an update of the new node cannot slip in
  // between and leave its old value behind in an index.
  if (!has_prop_indexes_.load(std::memory_order_acquire)) return;
  WriteLock idx(prop_indexes_mutex_);
  // A caller that still has the unpacked properties passes them to save decoding the packed form;
  // otherwise the packed form is read.
  if (unpacked != nullptr) {
    index_props_locked(id, *label, *unpacked);
  } else {
    index_packed_locked(id, *label, props);
  }
}

// Packs before a lock is taken, and hands on the original properties so that indexing can use them
// directly.
NodeId Graph::insert_node(std::string_view label, Props props) {
  PackedProps packed = PackedProps::pack(props);
  return insert_node_packed(label, std::move(packed), &props);
}

NodeId Graph::insert_node_packed(std::string_view label, PackedProps props, const Props* unpacked) {
  const std::string* text = labels_->intern(label);
  NodeId id;
  {
    WriteLock nodes(nodes_mutex_);
    // A fresh id is only ever taken when a replayed insert raced ahead to it; skip such ids.
    do {
      // fetch_add returns the value before the increment: with the counter at 5 and node 5 already
      // present, the loop takes 5, skips it and settles on 6.
      id = NodeId(next_node_id_.fetch_add(1, std::memory_order_relaxed));
    } while (nodes_.contains(id));
    // `props` has been moved into the slot, so indexing must read the stored copy.
    const PackedProps& stored =
        nodes_.emplace(id, NodeSlot{text, std::move(props), nullptr, {}}).first->second.props;
    index_new_node_locked(id, text, stored, unpacked);
  }
  // Done after the nodes lock is released, so for a moment a reader may find the node by id but
  // not yet under its label.
  add_node_label(*text, id);
  return id;
}

bool Graph::insert_node_with_id(NodeId id, std::string_view label, Props props) {
  return insert_node_with_id_packed(id, label, PackedProps::pack(props));
}

// Inserts under a given id, as replay needs. Expects the exclusive nodes lock, and leaves the
// label index to the caller.
bool Graph::place_node_locked(NodeId id, const std::string* label, PackedProps&& props) {
  // Raised even when the id turns out to be taken: id 41 brings the counter to at least 42, so a
  // later fresh insert does not start on a used id.
  raise_locked(next_node_id_, id.value() + 1);  // the fresh inserts take ids under this lock too
  // try_emplace leaves an existing node untouched, so a repeated insert returns false without
  // changing its label or properties.
  auto [it, inserted] = nodes_.try_emplace(id);
  if (!inserted) return false;
  it->second.label = label;
  it->second.props = std::move(props);
  index_new_node_locked(id, label, it->second.props, nullptr);
  return true;
}

bool Graph::place_edge_locked(EdgeId id, NodeId from, NodeId to, const std::string* label,
                              PackedProps&& props, double weight) {
  raise_locked(next_edge_id_, id.value() + 1);  // the fresh inserts take ids under these locks too
  // The duplicate check has to come first, because link_edge_locked adds the id to both nodes'
  // lists before it touches the edge table. A repeated id would be listed twice.
  return !edges_.contains(id) && link_edge_locked(id, from, to, label, std::move(props), weight);
}

bool Graph::insert_node_with_id_packed(NodeId id, std::string_view label, PackedProps props) {
  const std::string* text = labels_->intern(label);
  {
    WriteLock nodes(nodes_mutex_);
    if (!place_node_locked(id, text, std::move(props))) return false;
  }
  add_node_label(*text, id);
  return true;
}

// Finds the pooled text and id set of a label, trying the recent ones by text before hashing.
// Unlike the cache in derive_from_tables, a hit does not change the order, so the entry added
// first is the one dropped.
template <class K>
const Graph::Loader::LabelCache<K>& Graph::Loader::label(std::string_view text,
                                                         LabelCaches<K>& caches,
                                                         StrMap<FlatIdSet<K>>& index) {
  for (const LabelCache<K>& cache : caches) {
    if (cache.text != nullptr && *cache.text == text) return cache;
  }
  // A label not among the recent ones takes the first place; the oldest drops out.
  std::move_backward(caches.begin(), caches.end() - 1, caches.end());
  LabelCache<K>& cache = caches.front();
  cache.text = g_.labels_->intern(text);
  auto it = index.find(text);
  if (it == index.end()) it = index.emplace(*cache.text, FlatIdSet<K>{}).first;
  cache.ids = &it->second;
  return cache;
}

// Takes no lock itself: the nodes lock and the node label index lock must be held already. The
// label is looked up before placement, so a refused insert can leave an empty id set under a new
// label, which reads as no nodes.
bool Graph::Loader::insert_node(NodeId id, std::string_view label_text, PackedProps props) {
  const auto& cache = label(label_text, node_labels_, g_.label_index_);
  if (!g_.place_node_locked(id, cache.text, std::move(props))) return false;
  cache.ids->insert(id);
  return true;
}

// Needs the nodes, edges and edge label index locks held already. Returns false when the id is
// taken or an end is missing.
bool Graph::Loader::insert_edge(EdgeId id, NodeId from, NodeId to, std::string_view label_text,
                                PackedProps props, double weight) {
  const auto& cache = label(label_text, edge_labels_, g_.edge_label_index_);
  if (!g_.place_edge_locked(id, from, to, cache.text, std::move(props), weight)) return false;
  cache.ids->insert(id);
  return true;
}

std::optional<Node> Graph::get_node(NodeId id) const {
  ReadLock nodes(nodes_mutex_);
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return std::nullopt;
  return to_node(id, it->second);
}

// Removes the node with its edges and its hyperedge memberships, working from the tables to the
// indexes. The returned Node still lists the edge ids that were removed with it.
std::optional<Node> Graph::remove_node(NodeId id) {
  NodeSlot removed;
  std::vector<std::pair<const std::string*, EdgeId>> removed_edges;
  {
    WriteLock nodes(nodes_mutex_);
    auto node_it = nodes_.find(id);
    if (node_it == nodes_.end()) return std::nullopt;
    // The slot is moved out before the erase because its edge lists drive the loops below and its
    // label and properties are needed for the indexes.
    removed = std::move(node_it->second);
    nodes_.erase(node_it);

    WriteLock edges(edges_mutex_);
    auto drop = [&](EdgeId eid) {
      auto it = edges_.find(eid);
      if (it == edges_.end()) return;  // a loop edge seen the second time, or already gone
      EdgeSlot e = std::move(it->second);
      edges_.erase(it);
      // The removed node is already out of the table, so just the node at the other end needs its
      // list corrected.
      if (e.from != id) {
        if (auto f = nodes_.find(e.from); f != nodes_.end()) f->second.edges.erase_out(eid);
      }
      if (e.to != id) {
        if (auto t = nodes_.find(e.to); t != nodes_.end()) t->second.edges.erase_in(eid);
      }
      // Collected here and applied after the table locks are released; the label pointers stay
      // usable because the pool owns the text.
      removed_edges.emplace_back(e.label, eid);
    };
    for (EdgeId eid : removed.edges.out()) drop(eid);
    for (EdgeId eid : removed.edges.in()) drop(eid);

    WriteLock hyper(hyperedges_mutex_);
    WriteLock node_hyper(node_hyperedges_mutex_);
    if (auto nh = node_hyperedges_.find(id); nh != node_hyperedges_.end()) {
      // Moved out first, since erasing the map entry would destroy the set being walked.
      FlatIdSet<HyperEdgeId> hids = std::move(nh->second);
      node_hyperedges_.erase(nh);
      for (HyperEdgeId hid : hids) {
        auto h = hyperedges_.find(hid);
        if (h == hyperedges_.end()) continue;
        // A hyperedge outlives the loss of a member and goes away once none are left. A node
        // listed twice loses both entries.
        std::erase_if(h->second.members, [&](const HyperEdgeMember& m) { return m.second == id; });
        if (h->second.members.empty()) hyperedges_.erase(h);
      }
    }
  }
  {
    WriteLock labels(label_index_mutex_);
    if (auto it = label_index_.find(*removed.label); it != label_index_.end()) {
      it->second.erase(id);
    }
  }
  if (!removed_edges.empty()) {
    WriteLock labels(edge_label_index_mutex_);
    for (const auto& [label, eid] : removed_edges) {
      if (auto it = edge_label_index_.find(*label); it != edge_label_index_.end()) {
        it->second.erase(eid);
      }
    }
  }
  Node node = to_node(id, removed);
  if (has_prop_indexes_.load(std::memory_order_acquire)) {
    WriteLock idx(prop_indexes_mutex_);
    unindex_props_locked(id, node.label, node.props);
  }
  return node;
}

// Merges rather than replaces: given keys overwrite, and the others keep their values. The nodes
// lock is held throughout, so table and property indexes change together for this node.
bool Graph::update_props(NodeId id, Props props) {
  WriteLock nodes(nodes_mutex_);
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return false;
  NodeSlot& node = it->second;
  Props merged = node.props.unpack();
  if (has_prop_indexes_.load(std::memory_order_acquire)) {
    WriteLock idx(prop_indexes_mutex_);
    auto label_it = prop_indexes_.find(*node.label);
    if (label_it != prop_indexes_.end()) {
      for (const auto& [key, value] : props) {
        auto index = label_it->second.find(key);
        if (index == label_it->second.end()) continue;
        // `merged` still holds the old values at this point. Changing an indexed 30 to 31 removes
        // the entry for 30 and adds one for 31; a key the node lacked is just added.
        if (const Value* old = merged.get(key)) index->second.remove(*old, id);
        index->second.add(value, id);
      }
    }
  }
  // Must follow the index update, which needs the old values in `merged` and the new ones in
  // `props`; this loop overwrites the first and moves from the second.
  for (auto& [key, value] : props.map()) merged.set(key, std::move(value));
  node.props = PackedProps::pack(merged);
  return true;
}

bool Graph::set_embedding(NodeId id, std::vector<float> embedding) {
  WriteLock nodes(nodes_mutex_);
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return false;
  // Replaces an earlier embedding. An empty vector is still stored as present, so get_node then
  // returns an empty embedding, not a missing one.
  it->second.embedding = std::make_unique<std::vector<float>>(std::move(embedding));
  return true;
}

std::vector<NodeId> Graph::nodes_with_label(std::string_view label) const {
  ReadLock labels(label_index_mutex_);
  std::vector<NodeId> out;
  if (auto it = label_index_.find(label); it != label_index_.end()) {
    // Copied out so that the caller holds no lock; an unknown label gives an empty list.
    out.assign(it->second.begin(), it->second.end());
  }
  return out;
}

size_t Graph::node_count() const {
  ReadLock nodes(nodes_mutex_);
  return nodes_.size();
}

// ---- edges

void Graph::add_edge_label(std::string_view label, EdgeId id) {
  WriteLock labels(edge_label_index_mutex_);
  auto it = edge_label_index_.find(label);
  if (it == edge_label_index_.end()) {
    it = edge_label_index_.emplace(std::string(label), FlatIdSet<EdgeId>{}).first;
  }
  it->second.insert(id);
}

// Expects the exclusive nodes and edges locks and an unused id. Both ends are checked before the
// first change, so a refusal leaves nothing half linked. For a loop edge, the id goes into both
// the out and the in list of the same node.
bool Graph::link_edge_locked(EdgeId id, NodeId from, NodeId to, const std::string* label,
                             PackedProps&& props, double weight) {
  auto f = nodes_.find(from);
  auto t = nodes_.find(to);
  if (f == nodes_.end() || t == nodes_.end()) return false;
  f->second.edges.push_out(id);
  t->second.edges.push_in(id);
  edges_.emplace(id, EdgeSlot{label, from, to, weight, std::move(props)});
  return true;
}

std::optional<EdgeId> Graph::insert_edge(NodeId from, NodeId to, std::string_view label,
                                         Props props, double weight) {
  return insert_edge_packed(from, to, label, PackedProps::pack(props), weight);
}

std::optional<EdgeId> Graph::insert_edge_packed(NodeId from, NodeId to, std::string_view label,
                                                PackedProps props, double weight) {
  const std::string* text = labels_->intern(label);
  EdgeId id;
  {
    WriteLock nodes(nodes_mutex_);
    // Checked before an id is taken, so an insert with a missing end uses up no id.
    if (!nodes_.contains(from) || !nodes_.contains(to)) return std::nullopt;
    WriteLock edges(edges_mutex_);
    do {
      id = EdgeId(next_edge_id_.fetch_add(1, std::memory_order_relaxed));
    } while (edges_.contains(id));
    // The result can be ignored: both ends were found above, and the nodes lock has been held
    // since.
    link_edge_locked(id, from, to, text, std::move(props), weight);
  }
  add_edge_label(*text, id);
  return id;
}

bool Graph::insert_edge_with_id(EdgeId id, NodeId from, NodeId to, std::string_view label,
                                Props props, double weight) {
  return insert_edge_with_id_packed(id, from, to, label, PackedProps::pack(props), weight);
}

bool Graph::insert_edge_with_id_packed(EdgeId id, NodeId from, NodeId to, std::string_view label,
                                       PackedProps props, double weight) {
  const std::string* text = labels_->intern(label);
  {
    WriteLock nodes(nodes_mutex_);
    WriteLock edges(edges_mutex_);
    if (!place_edge_locked(id, from, to, text, std::move(props), weight)) return false;
  }
  add_edge_label(*text, id);
  return true;
}

std::optional<Edge> Graph::get_edge(EdgeId id) const {
  ReadLock edges(edges_mutex_);
  auto it = edges_.find(id);
  if (it == edges_.end()) return std::nullopt;
  return to_edge(id, it->second);
}

std::optional<Edge> Graph::remove_edge(EdgeId id) {
  EdgeSlot removed;
  {
    // Exclusive although no node is removed, because the edge lists to be changed live in the node
    // slots.
    WriteLock nodes(nodes_mutex_);
    WriteLock edges(edges_mutex_);
    auto it = edges_.find(id);
    if (it == edges_.end()) return std::nullopt;
    removed = std::move(it->second);
    edges_.erase(it);
    if (auto f = nodes_.find(removed.from); f != nodes_.end()) f->second.edges.erase_out(id);
    if (auto t = nodes_.find(removed.to); t != nodes_.end()) t->second.edges.erase_in(id);
  }
  {
    WriteLock labels(edge_label_index_mutex_);
    if (auto it = edge_label_index_.find(*removed.label); it != edge_label_index_.end()) {
      it->second.erase(id);
    }
  }
  return to_edge(id, removed);
}

std::vector<Neighbor> Graph::neighbors(NodeId id, Direction direction,
                                       std::optional<std::string_view> label) const {
  std::vector<Neighbor> out;
  // Both locks are held for the whole walk, so the lists and the edge table belong to the same
  // state.
  ReadLock nodes(nodes_mutex_);
  ReadLock edges(edges_mutex_);
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return out;
  auto walk = [&](std::span<const EdgeId> list, bool outgoing) {
    for (EdgeId eid : list) {
      auto e = edges_.find(eid);
      if (e == edges_.end()) continue;
      // Compares text, not addresses, since the caller's label is not interned.
      if (label && *e->second.label != *label) continue;
      out.emplace_back(outgoing ? e->second.to : e->second.from, eid);
    }
  };
  // A direction that is neither Incoming nor Outgoing walks both lists, and a loop edge then
  // appears twice, once from each.
  if (direction != Direction::Incoming) walk(it->second.edges.out(), true);
  if (direction != Direction::Outgoing) walk(it->second.edges.in(), false);
  return out;
}

std::vector<EdgeId> Graph::edges_with_label(std::string_view label) const {
  ReadLock labels(edge_label_index_mutex_);
  std::vector<EdgeId> out;
  if (auto it = edge_label_index_.find(label); it != edge_label_index_.end()) {
    out.assign(it->second.begin(), it->second.end());
  }
  return out;
}

size_t Graph::edge_count() const {
  ReadLock edges(edges_mutex_);
  return edges_.size();
}

// ---- hyperedges

bool Graph::insert_hyperedge_with_id(HyperEdgeId id, std::string_view label,
                                     std::vector<HyperEdgeMember> members, Props props,
                                     double weight, std::optional<int64_t> valid_from,
                                     std::optional<int64_t> valid_to, uint64_t aux) {
  // Raised before the checks, so a refused insert moves the counter too. No exclusive lock is held
  // yet, hence raise_to.
  raise_to(next_hyperedge_id_, id.value() + 1);
  if (members.empty()) return false;
  // Held to the end: remove_node needs this lock exclusively, so a member cannot vanish between
  // the check and the index update.
  ReadLock nodes(nodes_mutex_);
  for (const auto& m : members) {
    if (!nodes_.contains(m.second)) return false;
  }
  WriteLock hyper(hyperedges_mutex_);
  if (hyperedges_.contains(id)) return false;
  WriteLock node_hyper(node_hyperedges_mutex_);
  // Must run before `members` is moved into the table.
  for (const auto& m : members) node_hyperedges_[m.second].insert(id);
  hyperedges_.emplace(id, HyperEdge{id, std::string(label), std::move(members), std::move(props),
                                    weight, valid_from, valid_to, aux});
  return true;
}

std::optional<HyperEdge> Graph::get_hyperedge(HyperEdgeId id) const {
  ReadLock hyper(hyperedges_mutex_);
  auto it = hyperedges_.find(id);
  if (it == hyperedges_.end()) return std::nullopt;
  return it->second;
}

std::optional<HyperEdge> Graph::remove_hyperedge(HyperEdgeId id) {
  WriteLock hyper(hyperedges_mutex_);
  auto it = hyperedges_.find(id);
  if (it == hyperedges_.end()) return std::nullopt;
  HyperEdge removed = std::move(it->second);
  hyperedges_.erase(it);
  // Taken while the hyperedge lock is still held, so other writers do not see the table and its
  // node index disagree.
  WriteLock node_hyper(node_hyperedges_mutex_);
  for (const auto& m : removed.members) {
    auto nh = node_hyperedges_.find(m.second);
    // A node listed twice may have lost its whole entry on the first pass.
    if (nh == node_hyperedges_.end()) continue;
    nh->second.erase(id);
    // Empty sets are dropped, so nodes that leave their last hyperedge take no space in the index.
    if (nh->second.empty()) node_hyperedges_.erase(nh);
  }
  return removed;
}

std::vector<HyperEdgeId> Graph::hyperedges_of(NodeId id) const {
  ReadLock node_hyper(node_hyperedges_mutex_);
  std::vector<HyperEdgeId> out;
  if (auto it = node_hyperedges_.find(id); it != node_hyperedges_.end()) {
    out.assign(it->second.begin(), it->second.end());
  }
  return out;
}

size_t Graph::hyperedge_count() const {
  ReadLock hyper(hyperedges_mutex_);
  return hyperedges_.size();
}

void Graph::load_hyperedges(HyperEdgeMap hyperedges) {
  // Built from the argument before locking, so readers wait just for the two moves below. The old
  // hyperedges and their index are replaced, not merged.
  std::unordered_map<NodeId, FlatIdSet<HyperEdgeId>> index;
  for (const auto& [hid, h] : hyperedges) {
    for (const auto& m : h.members) index[m.second].insert(hid);
  }
  uint64_t next = one_past_greatest_key(hyperedges);
  {
    WriteLock hyper(hyperedges_mutex_);
    WriteLock node_hyper(node_hyperedges_mutex_);
    hyperedges_ = std::move(hyperedges);
    node_hyperedges_ = std::move(index);
  }
  // Raises and does not set, so ids already handed out are not given again when the loaded table
  // ends lower.
  raise_to(next_hyperedge_id_, next);
}

void Graph::reserve(size_t more) {
  WriteLock nodes(nodes_mutex_);
  WriteLock edges(edges_mutex_);
  // `more` counts on top of the present size, for nodes and edges alike: 100 nodes and `more` = 50
  // reserve room for 150.
  nodes_.reserve_entries(nodes_.size() + more);
  edges_.reserve_entries(edges_.size() + more);
}

// ---- snapshots

GraphSnapshot Graph::snapshot() const {
  // Held with the edges lock for the whole copy, so edge lists and edges match; writers to either
  // table wait meanwhile.
  ReadLock nodes(nodes_mutex_);
  ReadLock edges(edges_mutex_);
  GraphSnapshot out;
  out.nodes.reserve(nodes_.size());
  for (const auto& [id, slot] : nodes_) out.nodes.emplace(id, to_node(id, slot));
  out.edges.reserve(edges_.size());
  for (const auto& [id, slot] : edges_) out.edges.emplace(id, to_edge(id, slot));
  return out;
}

HyperEdgeMap Graph::hyperedges() const {
  // Locked separately from snapshot(), so with writers running the two copies may show different
  // moments.
  ReadLock hyper(hyperedges_mutex_);
  return hyperedges_;
}

}  // namespace ostrune
