// The graph's property indexes: building, installing and keeping them current, and the
// node queries that use them.
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>

#include "ostrune/graph.h"
#include "ostrune/property_index.h"

namespace ostrune {

namespace {

using ReadLock = std::shared_lock<std::shared_mutex>;
using WriteLock = std::unique_lock<std::shared_mutex>;

}  // namespace

// Takes just the label lock itself and reads nodes_ without one, so the caller must hold
// nodes_mutex_. Nodes that lack the key add nothing to the index.
PropertyIndex Graph::build_index_locked(std::string_view label, std::string_view key) const {
  PropertyIndex index;
  std::vector<NodeId> ids;
  {
    // The ids are copied so that the label lock is released before the node reads start.
    ReadLock labels(label_index_mutex_);
    if (auto it = label_index_.find(label); it != label_index_.end()) {
      ids.assign(it->second.begin(), it->second.end());
    }
  }
  for (NodeId id : ids) {
    auto it = nodes_.find(id);
    // The label set and the node table have separate locks, so an id without a node is skipped
    // rather than treated as an error.
    if (it == nodes_.end()) continue;
    if (std::optional<Value> v = it->second.props.find(key)) index.add(*v, id);
  }
  return index;
}

void Graph::install_index(std::string_view label, std::string_view key, PropertyIndex index) {
  WriteLock idx(prop_indexes_mutex_);
  auto label_it = prop_indexes_.find(label);
  if (label_it == prop_indexes_.end()) {
    // The owning string for the label is built only when the label has no entry yet; the search
    // itself works on the view.
    label_it = prop_indexes_.emplace(std::string(label), StrMap<PropertyIndex>{}).first;
  }
  // An index already held for the pair is replaced whole, not merged.
  label_it->second.insert_or_assign(std::string(key), std::move(index));
  // Stored after the map update with release order, so a thread that reads true with an acquire
  // load also sees the new entry.
  has_prop_indexes_.store(true, std::memory_order_release);
}

void Graph::create_property_index(std::string_view label, std::string_view key) {
  // The spec holds views, not strings, which is enough because the call below finishes before this
  // function returns.
  const IndexSpec wanted{label, key};
  create_property_indexes(std::span(&wanted, 1));
}

// Builds all indexes in parallel under one shared node lock, then installs them one at a time. An
// empty list does nothing, and if a pair is listed twice the later one stays installed.
void Graph::create_property_indexes(std::span<const IndexSpec> specs) {
  // Sized up front so that each task writes its own slot and the tasks need no lock between them.
  std::vector<PropertyIndex> built(specs.size());
  {
    // The pool's threads only read the tables, which this shared lock keeps writers out of.
    ReadLock nodes(nodes_mutex_);
    tbb::parallel_for(size_t{0}, specs.size(), [&](size_t i) {
      built[i] = build_index_locked(specs[i].first, specs[i].second);
    });
  }
  for (size_t i = 0; i < specs.size(); ++i) {
    install_index(specs[i].first, specs[i].second, std::move(built[i]));
  }
}

// Takes no lock although it changes the indexes, so the caller must hold prop_indexes_mutex_
// exclusively.
void Graph::index_props_locked(NodeId id, std::string_view label, const Props& props) {
  if (prop_indexes_.empty()) return;
  auto label_it = prop_indexes_.find(label);
  if (label_it == prop_indexes_.end()) return;
  auto& indexes = label_it->second;
  // Walks the smaller side and searches the other. With 2 indexes and 5 properties it makes 2
  // searches; with 3 indexes and 1 property it makes 1.
  if (indexes.size() < props.size()) {
    for (auto& [key, index] : indexes) {
      if (const Value* v = props.get(key)) index.add(*v, id);
    }
  } else {
    for (const auto& [key, value] : props) {
      if (auto it = indexes.find(key); it != indexes.end()) it->second.add(value, id);
    }
  }
}

void Graph::index_packed_locked(NodeId id, std::string_view label, const PackedProps& props) {
  if (prop_indexes_.empty() || props.empty()) return;
  auto label_it = prop_indexes_.find(label);
  if (label_it == prop_indexes_.end()) return;
  // The packed form is searched once per indexed key, so properties without an index are not
  // visited here.
  for (auto& [key, index] : label_it->second) {
    if (std::optional<Value> v = props.find(key)) index.add(*v, id);
  }
}

// Entries are removed by value and id, so props must hold the values that were indexed, not their
// replacements.
void Graph::unindex_props_locked(NodeId id, std::string_view label, const Props& props) {
  auto label_it = prop_indexes_.find(label);
  if (label_it == prop_indexes_.end()) return;
  for (auto& [key, index] : label_it->second) {
    if (const Value* v = props.get(key)) index.remove(*v, id);
  }
}

// Returns a copy made under the lock, which the caller can read after the lock is gone. An index
// without entries still gives an engaged result; nullopt means the pair has no index.
std::optional<PropertyIndex> Graph::property_index(std::string_view label,
                                                   std::string_view key) const {
  ReadLock idx(prop_indexes_mutex_);
  auto label_it = prop_indexes_.find(label);
  if (label_it == prop_indexes_.end()) return std::nullopt;
  auto it = label_it->second.find(key);
  if (it == label_it->second.end()) return std::nullopt;
  return it->second;
}

// ---- Graph: queries

std::optional<std::vector<NodeId>> Graph::lookup_locked(const StrMap<PropertyIndex>& indexes,
                                                        const Filter& filter) const {
  // The pointer refers into the map, so it is valid only while the caller keeps
  // prop_indexes_mutex_ held.
  auto index_for = [&](const std::string& key) -> const PropertyIndex* {
    auto it = indexes.find(key);
    return it == indexes.end() ? nullptr : &it->second;
  };
  auto range = [&](const std::string& key, double t,
                   bool upward) -> std::optional<std::vector<NodeId>> {
    const PropertyIndex* index = index_for(key);
    // NaN and the infinities have no usable position among the integer keys, so such thresholds go
    // to the scan.
    if (index == nullptr || !std::isfinite(t)) return std::nullopt;
    // The threshold's own key is always a candidate: values on both sides of the threshold
    // can round to it. The final filter check sorts them out.
    Int128 x = threshold_millionths(t);
    std::vector<NodeId> out;
    // Gt and Gte share this range, as Lt and Lte share the other. Values 1.0000001 and 1.0000002
    // are less than a millionth apart and can share a key, so Gt 1.0000001 must include that key
    // to find the second.
    if (upward) {
      index->lookup_num_range(x, kInt128Max, out);
    } else {
      index->lookup_num_range(kInt128Min, x, out);
    }
    return out;
  };
  return std::visit(
      [&](const auto& f) -> std::optional<std::vector<NodeId>> {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, Eq>) {
          const PropertyIndex* index = index_for(f.key);
          // nullopt makes query_nodes scan, whereas an engaged but empty vector is an answer: no
          // candidates.
          if (index == nullptr) return std::nullopt;
          std::vector<NodeId> out;
          if (!index->lookup(f.value, out)) return std::nullopt;  // not indexable: scan
          return out;
        } else if constexpr (std::is_same_v<F, Gt> || std::is_same_v<F, Gte>) {
          return range(f.key, f.threshold, true);
        } else if constexpr (std::is_same_v<F, Lt> || std::is_same_v<F, Lte>) {
          return range(f.key, f.threshold, false);
        } else if constexpr (std::is_same_v<F, In>) {
          const PropertyIndex* index = index_for(f.key);
          if (index == nullptr) return std::nullopt;
          std::vector<NodeId> all;
          for (const Value& v : f.values) index->lookup(v, all);  // skips unindexable ones
          // A node can be found more than once: for In {1, 1}, node 7 holding 1 is appended twice.
          // Without this step query_nodes would return it twice.
          std::sort(all.begin(), all.end());
          all.erase(std::unique(all.begin(), all.end()), all.end());
          return all;
        } else if constexpr (std::is_same_v<F, And>) {
          for (const Filter& x : f.filters) {
            // The first element an index can serve supplies the candidates, with no comparison of
            // sizes. The other elements are tested later, when query_nodes applies the whole
            // filter.
            if (auto r = lookup_locked(indexes, x)) return r;
          }
          return std::nullopt;
        } else {
          return std::nullopt;  // Contains, Exists, Not, Or: no index serves them
        }
      },
      filter.node);
}

std::optional<std::vector<NodeId>> Graph::try_index_lookup(std::string_view label,
                                                           const Filter& filter) const {
  // The lock ends with this call, so the ids may be out of date by the time the caller looks at
  // the nodes.
  ReadLock idx(prop_indexes_mutex_);
  if (prop_indexes_.empty()) return std::nullopt;
  auto label_it = prop_indexes_.find(label);
  if (label_it == prop_indexes_.end()) return std::nullopt;
  return lookup_locked(label_it->second, filter);
}

std::vector<NodeId> Graph::query_nodes(std::optional<std::string_view> label,
                                       const Filter* filter) const {
  std::vector<NodeId> out;
  // Indexes are grouped by label, so a filter without a label goes straight to the scan.
  if (label && filter != nullptr) {
    if (auto candidates = try_index_lookup(*label, *filter)) {
      ReadLock nodes(nodes_mutex_);
      for (NodeId id : *candidates) {
        auto it = nodes_.find(id);
        // Between the two locks a node may have been removed, or its id reused under another
        // label, so both are checked against the present table.
        if (it == nodes_.end() || *it->second.label != *label) continue;
        if (filter->matches(it->second.props)) out.push_back(id);
      }
      return out;
    }
  }
  ReadLock nodes(nodes_mutex_);
  if (label) {
    std::vector<NodeId> candidates;
    {
      // Taken while nodes_mutex_ is held, the same order as when indexes are built; keep that
      // order to avoid deadlock.
      ReadLock labels(label_index_mutex_);
      if (auto it = label_index_.find(*label); it != label_index_.end()) {
        candidates.assign(it->second.begin(), it->second.end());
      }
    }
    for (NodeId id : candidates) {
      auto it = nodes_.find(id);
      if (it == nodes_.end()) continue;
      // A null filter accepts every node of the label.
      if (filter == nullptr || filter->matches(it->second.props)) out.push_back(id);
    }
  } else {
    for (const auto& [id, node] : nodes_) {
      if (filter == nullptr || filter->matches(node.props)) out.push_back(id);
    }
  }
  return out;
}

}  // namespace ostrune
