#pragma once
// The state of one HnswIndex and the routines insertion, removal and search are built from,
// private to the index's implementation. The parameters are fixed at construction; every
// other member is guarded by `mutex` (shared for reading, exclusive for writing), which the
// public operations in hnsw_index.cc take; the routines here assume it is held as their
// comments say. `writer_mutex` serialises insert and remove, so that an insertion can search
// under the shared lock and link under the exclusive one without another writer between.
// Lock order: writer_mutex, mutex, pool_mutex.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "ostrune/distance.h"
#include "ostrune/distance_kernels.h"
#include "ostrune/hnsw_graph.h"
#include "ostrune/hnsw_index.h"

namespace ostrune {

struct HnswIndex::Impl {
  using Slot = hnsw_detail::Slot;
  using Link = hnsw_detail::Link;
  using Query = hnsw_detail::Query;
  using Scratch = hnsw_detail::Scratch;
  using VectorState = hnsw_detail::VectorState;

  Impl(std::size_t dim, std::size_t m, std::size_t m_max0, std::size_t ef_construction,
       Distance distance);

  // The parameters, as given (a snapshot's included).
  const std::size_t dim;
  const std::size_t m;
  const std::size_t m_max0;
  const std::size_t ef_construction;
  const Distance distance;
  const double level_mult;  // 1 / ln(max(m, 2))
  const detail::DistanceKernels& kernels;

  std::mutex writer_mutex;
  mutable std::shared_mutex mutex;

  // The id table and the vectors.
  std::unordered_map<std::uint64_t, Slot> slot_of;
  std::vector<std::uint64_t> id_of;
  std::vector<Slot> free_slots;
  std::vector<VectorState> vector_state;
  std::vector<float> flat;   // dim floats per slot, for vectors of length dim
  std::vector<float> norms;  // squared norms of the flat vectors (Cosine only)
  std::unordered_map<Slot, std::vector<float>> odd;  // other lengths (only from snapshots)
  std::size_t vector_count = 0;
  // The levels drawn.
  std::vector<std::uint64_t> levels;
  std::vector<std::uint8_t> has_level;
  // The layers and their back links (always as many of each).
  std::vector<hnsw_detail::Layer> layers;
  std::vector<hnsw_detail::BackLinkLayer> back_links;
  std::optional<std::uint64_t> entry_point;

  // Scratch spaces, each leased by one search at a time.
  mutable std::mutex pool_mutex;
  mutable std::vector<std::unique_ptr<Scratch>> pool;

  struct ScratchLease {
    const Impl* owner;
    std::unique_ptr<Scratch> scratch;
    ~ScratchLease();
    Scratch& operator*() { return *scratch; }
  };
  ScratchLease lease() const;

  std::size_t upper_capacity() const { return m > 0 ? m : 1; }
  std::size_t capacity(std::size_t layer) const { return layer == 0 ? m_max0 : upper_capacity(); }

  // --- ids, vectors, levels and layers (hnsw_links.cc; exclusive lock) ---
  Slot slot_for(std::uint64_t id);
  std::optional<Slot> find_slot(std::uint64_t id) const;  // shared lock
  void store_vector(Slot s, std::vector<float>&& v);
  void drop_vector(Slot s);
  void set_level(Slot s, std::uint64_t level);
  void grow_layers(std::size_t count);
  // Links `s` to `chosen` in `layer`, trimming the lists that grow past capacity.
  void link(Slot s, std::size_t layer, const std::vector<Link>& chosen);
  // Gives `s` an empty list in layers 0..top.
  void reset_lists(Slot s, std::size_t top);
  // Everything remove() does: unlinks the id from every layer, hands the entry point on to
  // the node of the highest level, frees the slot when nothing refers to it.
  void remove_node(std::uint64_t id);
  void release_if_unused(std::uint64_t id);

  // --- distances (shared lock) ---
  Query query_of(std::span<const float> v) const {
    return Query{v.data(), v.size(), distance == Distance::Cosine ? squared_norm(v) : 0.0f};
  }
  Query query_of_slot(Slot s) const;
  float distance_to(const Query& q, Slot s) const {
    switch (vector_state[s]) {
      case VectorState::None:
        return kFarDistance;
      case VectorState::Flat: {
        if (q.len != dim) return kFarDistance;
        const float* v = flat.data() + s * dim;
        switch (distance) {
          case Distance::Cosine:
            return cosine_from_sums(kernels.dot(q.data, v, dim), q.norm, norms[s]);
          case Distance::DotProduct:
            return -kernels.dot(q.data, v, dim);
          default:
            return compute_distance(distance, std::span(q.data, q.len), std::span(v, dim));
        }
      }
      case VectorState::Odd:
        return compute_distance(distance, std::span(q.data, q.len), odd.at(s));
    }
    return kFarDistance;
  }
  // out[i] = distance_to(q, slots[i]).
  void distances_to(const Query& q, const Slot* slots, std::size_t n, float* out) const;

  // --- the searches (hnsw_search.cc; shared lock) ---
  Slot greedy(const Query& q, Slot entry, std::size_t layer, Scratch& sc) const;
  // Leaves the result, sorted by ascending distance, in sc.found.
  void search_layer(const Query& q, Slot entry, std::size_t ef, std::size_t layer,
                    Scratch& sc) const;
  // Chooses up to `cap` links from sc.found into sc.selected.
  void select_neighbors(std::size_t cap, Scratch& sc) const;
};

}  // namespace ostrune
