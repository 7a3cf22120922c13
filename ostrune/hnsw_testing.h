#pragma once
// Helpers of the HNSW index's tests: random vectors and a check of every structural
// invariant against what the index must hold.

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ostrune/hnsw_index.h"

namespace ostrune::hnsw_testing {

using Vec = std::vector<float>;

inline Vec random_vector(std::mt19937_64& rng, std::size_t dim) {
  std::normal_distribution<float> g;
  Vec v(dim);
  for (float& x : v) x = g(rng);
  return v;
}

// Checks every structural invariant of the index and returns the first violation, if any.
// `live` is what the index must hold: the ids inserted and not removed, with their vectors.
inline std::string check_invariants(const HnswIndex& index,
                                    const std::map<std::uint64_t, Vec>& live) {
  const HnswSnapshot s = index.snapshot();
  if (s.layers.size() != index.layer_count()) return "layer count";
  if (s.vectors.size() != live.size()) return "vector count";
  if (s.node_levels.size() != live.size()) return "level count";
  if (index.size() != live.size()) return "size()";
  for (const auto& [id, v] : live) {
    auto it = s.vectors.find(id);
    if (it == s.vectors.end() || it->second != v) return "vector of " + std::to_string(id);
    if (!s.node_levels.contains(id)) return "level of " + std::to_string(id);
    if (!index.contains(id)) return "contains " + std::to_string(id);
  }
  // The entry point is a node of the highest level, and absent exactly when empty.
  if (live.empty() != !s.entry_point.has_value()) return "entry point presence";
  if (s.entry_point) {
    std::uint64_t top = 0;
    for (const auto& [id, level] : s.node_levels) top = std::max(top, level);
    auto it = s.node_levels.find(*s.entry_point);
    if (it == s.node_levels.end() || it->second != top) return "entry point level";
    if (s.layers.size() <= top) return "layers below the top level";
  }
  for (std::size_t l = 0; l < s.layers.size(); ++l) {
    const std::size_t cap = l == 0 ? index.m_max0() : std::max<std::size_t>(index.m(), 1);
    std::map<std::uint64_t, std::set<std::uint64_t>> expected_back;
    for (const auto& [a, list] : s.layers[l].neighbors) {
      const std::string where =
          " (layer " + std::to_string(l) + ", node " + std::to_string(a) + ")";
      if (!live.contains(a)) return "list of a removed node" + where;
      if (s.node_levels.at(a) < l) return "list above the node's level" + where;
      if (list.size() > cap) return "list over capacity" + where;
      std::set<std::uint64_t> seen;
      for (const auto& [b, d] : list) {
        if (!live.contains(b)) return "link to a removed node" + where;
        if (b == a) return "self link" + where;
        if (!seen.insert(b).second) return "duplicate link" + where;
        expected_back[b].insert(a);
      }
    }
    // Back links are exactly the reverse of the lists.
    std::set<std::uint64_t> nodes;
    for (const auto& [id, v] : live) nodes.insert(id);
    for (std::uint64_t b : nodes) {
      std::vector<std::uint64_t> got = index.back_links(b, l);
      std::set<std::uint64_t> got_set(got.begin(), got.end());
      if (got_set.size() != got.size()) return "back link set holds duplicates";
      if (got_set != expected_back[b]) {
        return "back links of " + std::to_string(b) + " in layer " + std::to_string(l);
      }
    }
  }
  return "";
}

}  // namespace ostrune::hnsw_testing
