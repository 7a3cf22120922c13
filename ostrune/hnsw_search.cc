// The searches of the HNSW index: distances to many stored vectors at once, the greedy
// descent through the upper layers, the beam search of one layer and the choice of a new
// node's neighbours among its results. All read the index under its shared lock.
#include <algorithm>

#include "ostrune/hnsw_impl.h"

namespace ostrune {

using hnsw_detail::FartherOnTop;
using hnsw_detail::kPrefetchStride;
using hnsw_detail::Layer;
using hnsw_detail::NearerOnTop;
using hnsw_detail::NodeList;

HnswIndex::Impl::Query HnswIndex::Impl::query_of_slot(Slot s) const {
  switch (vector_state[s]) {
    case VectorState::Flat:
      return Query{flat.data() + s * dim, dim, norms[s]};
    case VectorState::Odd: {
      const std::vector<float>& v = odd.at(s);
      return query_of(v);
    }
    case VectorState::None:
      break;
  }
  return Query{nullptr, 0, 0.0f};
}

// out[i] = distance_to(q, slots[i]); four at a time where the dot product kernel applies.
// The vectors are read from memory that is mostly out of cache, so the next group's rows
// are prefetched while the current group is computed.
void HnswIndex::Impl::distances_to(const Query& q, const Slot* slots, std::size_t n,
                                   float* out) const {
  const bool dot_metric = distance == Distance::Cosine || distance == Distance::DotProduct;
  if (!dot_metric || q.len != dim || n < 2) {
    for (std::size_t i = 0; i < n; ++i) out[i] = distance_to(q, slots[i]);
    return;
  }
  const std::size_t row_bytes = dim * sizeof(float);
  auto prefetch_rows = [&](std::size_t from) {
    const std::size_t to = std::min(n, from + 4);
    for (std::size_t j = from; j < to; ++j) {
      if (vector_state[slots[j]] != VectorState::Flat) continue;
      const char* p = reinterpret_cast<const char*>(flat.data() + slots[j] * dim);
      for (std::size_t off = 0; off < row_bytes; off += kPrefetchStride) {
        __builtin_prefetch(p + off, 0, 3);
      }
    }
  };
  prefetch_rows(0);
  for (std::size_t i = 0; i < n; i += 4) {
    const std::size_t count = std::min<std::size_t>(4, n - i);
    const Slot* s = slots + i;
    bool all_flat = count >= 2;
    for (std::size_t j = 0; j < count && all_flat; ++j) {
      all_flat = vector_state[s[j]] == VectorState::Flat;
    }
    prefetch_rows(i + 4);
    if (!all_flat) {
      for (std::size_t j = 0; j < count; ++j) out[i + j] = distance_to(q, s[j]);
      continue;
    }
    // A short last group repeats its last row; the extra results are dropped.
    const float* rows[4];
    for (std::size_t j = 0; j < 4; ++j) rows[j] = flat.data() + s[std::min(j, count - 1)] * dim;
    float dots[4];
    kernels.dot4(q.data, rows, dim, dots);
    for (std::size_t j = 0; j < count; ++j) {
      out[i + j] =
          distance == Distance::Cosine ? cosine_from_sums(dots[j], q.norm, norms[s[j]]) : -dots[j];
    }
  }
}

HnswIndex::Impl::Slot HnswIndex::Impl::greedy(const Query& q, Slot entry, std::size_t layer,
                                              Scratch& sc) const {
  Slot cur = entry;
  float d = distance_to(q, cur);
  if (layer >= layers.size() || layers[layer].node_count == 0) return cur;
  const Layer& lay = layers[layer];
  for (;;) {
    const NodeList* list = lay.find(cur);
    if (list == nullptr || list->links.empty()) return cur;
    sc.batch.clear();
    for (const Link& n : list->links) sc.batch.push_back(n.slot);
    sc.batch_distances.resize(sc.batch.size());
    distances_to(q, sc.batch.data(), sc.batch.size(), sc.batch_distances.data());
    bool changed = false;
    for (std::size_t i = 0; i < sc.batch.size(); ++i) {
      if (sc.batch_distances[i] < d) {
        cur = sc.batch[i];
        d = sc.batch_distances[i];
        changed = true;
      }
    }
    if (!changed) return cur;
  }
}

// Leaves the result, sorted by ascending distance, in sc.found.
void HnswIndex::Impl::search_layer(const Query& q, Slot entry, std::size_t ef, std::size_t layer,
                                   Scratch& sc) const {
  sc.begin(id_of.size());
  sc.candidates.clear();
  sc.results.clear();
  sc.visit(entry);
  const float d0 = distance_to(q, entry);
  sc.candidates.push_back({entry, d0});
  sc.results.push_back({entry, d0});
  const Layer* lay =
      layer < layers.size() && layers[layer].node_count > 0 ? &layers[layer] : nullptr;
  while (!sc.candidates.empty()) {
    std::pop_heap(sc.candidates.begin(), sc.candidates.end(), NearerOnTop{});
    const Link c = sc.candidates.back();
    sc.candidates.pop_back();
    if (!sc.results.empty() && c.distance > sc.results.front().distance &&
        sc.results.size() >= ef) {
      break;
    }
    if (lay == nullptr) continue;
    const NodeList* list = lay->find(c.slot);
    if (list == nullptr) continue;
    sc.batch.clear();
    for (const Link& n : list->links) {
      if (!sc.visit(n.slot)) sc.batch.push_back(n.slot);
    }
    // The list of the candidate most likely to come next is read after these distances;
    // start fetching it now.
    if (!sc.candidates.empty()) {
      const NodeList* next = lay->find(sc.candidates.front().slot);
      if (next != nullptr && !next->links.empty()) __builtin_prefetch(next->links.data());
    }
    sc.batch_distances.resize(sc.batch.size());
    distances_to(q, sc.batch.data(), sc.batch.size(), sc.batch_distances.data());
    for (std::size_t i = 0; i < sc.batch.size(); ++i) {
      const float dn = sc.batch_distances[i];
      if (sc.results.size() >= ef && !(dn < sc.results.front().distance)) continue;
      sc.candidates.push_back({sc.batch[i], dn});
      std::push_heap(sc.candidates.begin(), sc.candidates.end(), NearerOnTop{});
      sc.results.push_back({sc.batch[i], dn});
      std::push_heap(sc.results.begin(), sc.results.end(), FartherOnTop{});
      if (sc.results.size() > ef) {
        std::pop_heap(sc.results.begin(), sc.results.end(), FartherOnTop{});
        sc.results.pop_back();
      }
    }
  }
  std::sort_heap(sc.results.begin(), sc.results.end(), FartherOnTop{});
  sc.found.assign(sc.results.begin(), sc.results.end());
}

// Chooses up to `cap` links from sc.found into sc.selected: the nearest candidate first,
// then each candidate that is nearer to the new vector than to every one already chosen,
// then discarded candidates in order until `cap` is reached.
void HnswIndex::Impl::select_neighbors(std::size_t cap, Scratch& sc) const {
  std::vector<Link>& r = sc.selected;
  r.clear();
  if (sc.found.size() <= cap) {
    r = sc.found;
    return;
  }
  sc.discarded.clear();
  float dists[4];
  for (const Link& c : sc.found) {
    if (r.size() >= cap) break;
    if (vector_state[c.slot] == VectorState::None) continue;
    if (r.empty()) {
      r.push_back(c);
      continue;
    }
    const Query cq = query_of_slot(c.slot);
    bool dominated = false;
    for (std::size_t i = 0; i < r.size() && !dominated; i += 4) {
      const std::size_t count = std::min<std::size_t>(4, r.size() - i);
      Slot group[4];
      for (std::size_t j = 0; j < count; ++j) group[j] = r[i + j].slot;
      distances_to(cq, group, count, dists);
      for (std::size_t j = 0; j < count; ++j) {
        if (vector_state[group[j]] == VectorState::None) continue;
        if (dists[j] < c.distance) {
          dominated = true;
          break;
        }
      }
    }
    if (dominated) {
      sc.discarded.push_back(c);
    } else {
      r.push_back(c);
    }
  }
  for (const Link& d : sc.discarded) {
    if (r.size() >= cap) break;
    r.push_back(d);
  }
}

}  // namespace ostrune
