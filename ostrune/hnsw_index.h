#pragma once
// A hierarchical navigable small-world graph over fixed-length float vectors keyed by 64-bit
// ids. The index keeps its own copy of every vector, the top layer drawn for every node, the
// neighbour lists of every layer and, per layer, back links (who lists a node) so that removal
// unlinks a node without scanning the layer. Nothing here reports an error: a vector of the
// wrong length is ignored, an id without a vector is infinitely far (kFarDistance).
//
// Thread safety: every operation may be called from several threads at once. Writers
// (insert, remove) take turns on one writer lock; one reader-writer lock guards the data.
// Readers share it; an insert holds it exclusively to record the vector, shared while it
// searches for the neighbours (so searches go on meanwhile) and exclusively again to link
// them, so a concurrent reader may see a vector before it is linked.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ostrune/distance.h"
#include "ostrune/hnsw_snapshot.h"

namespace ostrune {

struct HnswHit {
  std::uint64_t id = 0;
  float distance = 0.0f;

  bool operator==(const HnswHit&) const = default;
};

class HnswIndex {
 public:
  // An empty index: no layers, no entry point. Upper layers hold max(m, 1) neighbours per
  // node, layer 0 holds 2 * max(m, 1); levels are drawn with multiplier 1 / ln(max(m, 2)).
  HnswIndex(std::size_t dim, std::size_t m, std::size_t ef_construction, Distance distance);
  // Takes the record's fields as they are (no validation; lists keep whatever they hold),
  // recomputes the level multiplier from m and rebuilds the back links.
  static HnswIndex from_snapshot(HnswSnapshot snapshot);

  HnswIndex(HnswIndex&& other) noexcept;
  HnswIndex& operator=(HnswIndex&& other) noexcept;
  ~HnswIndex();

  // Links the vector under `id`, first removing an existing entry for the id. A vector whose
  // length is not dim() is dropped and nothing changes. The descent starts at the entry
  // point's own level (layers above it are left over from removed nodes), so a node whose
  // level exceeds the entry point's takes over as entry point, and no node is ever linked in
  // a layer above its own level.
  void insert(std::uint64_t id, std::vector<float> vector);
  // Unlinks the id from every layer; neighbours that lose a link are not reconnected. An
  // absent id is a no-op. Layers are never removed.
  void remove(std::uint64_t id);
  bool contains(std::uint64_t id) const;
  std::size_t size() const;  // the number of stored vectors

  // The k nearest stored vectors to `query`, nearest first: a greedy descent to layer 1, then
  // a beam search of width max(ef, k) on layer 0. Empty for an empty index, k = 0, or a query
  // whose length is not dim().
  std::vector<HnswHit> search(std::span<const float> query, std::size_t k, std::size_t ef) const;

  // The two routines that insertion is built from, exposed for tests. search_layer returns
  // up to max(ef, 1) ids of `layer` near `query`, found by a beam search from `entry`, sorted
  // by ascending distance; greedy_search walks from `entry` to a local minimum of `layer`.
  std::vector<HnswHit> search_layer(std::span<const float> query, std::uint64_t entry,
                                    std::size_t ef, std::size_t layer) const;
  std::uint64_t greedy_search(std::span<const float> query, std::uint64_t entry,
                              std::size_t layer) const;

  // A copy of the persisted fields (back links and the level multiplier are left out).
  HnswSnapshot snapshot() const;

  // The parameters (fixed at construction; no lock), then inspection, mostly for tests and
  // statistics.
  std::size_t dim() const;
  std::size_t m() const;
  std::size_t m_max0() const;
  std::size_t ef_construction() const;
  double level_mult() const;
  Distance distance() const;
  std::optional<std::uint64_t> entry_point() const;
  std::size_t layer_count() const;
  std::optional<std::uint64_t> node_level(std::uint64_t id) const;
  std::optional<std::vector<float>> vector(std::uint64_t id) const;
  // The node's list in `layer`, or nothing when it has none there.
  std::optional<std::vector<HnswNeighbor>> neighbors(std::uint64_t id, std::size_t layer) const;
  // The nodes whose list in `layer` holds `id`, in no particular order.
  std::vector<std::uint64_t> back_links(std::uint64_t id, std::size_t layer) const;
  // The number of nodes with a list in `layer` (0 for a layer that does not exist).
  std::size_t layer_size(std::size_t layer) const;

  // The level for one uniform 64-bit word r: floor(-ln(u) * level_mult) with u = (r >> 11) *
  // 2^-53 raised to the smallest normal double, capped at kMaxLevel. insert() draws r from a
  // per-thread generator seeded by the operating system.
  static std::uint64_t level_for_word(std::uint64_t r, double level_mult);
  static constexpr std::uint64_t kMaxLevel = 64;

 private:
  struct Impl;
  explicit HnswIndex(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;  // hnsw_impl.h
};

}  // namespace ostrune
