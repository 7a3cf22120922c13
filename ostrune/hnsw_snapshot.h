#pragma once
// The persisted form of an HNSW index: its layers, entry point, vectors and levels, and the
// parameters it was made with. Back links and the level multiplier are derived, never stored;
// HnswIndex::from_snapshot rebuilds them. Maps are hash maps; their order never matters.
// Encoded with the record codec: the fields below in declaration order, the metric as its
// variant index (decoding an index of 6 or more fails).

#include <cstdint>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ostrune/distance.h"
#include "ostrune/record_codec.h"

namespace ostrune {

// One entry of a neighbour list: the neighbour's id and the distance measured when the link
// was made (stored, never recomputed).
using HnswNeighbor = std::pair<std::uint64_t, float>;

struct HnswLayer {
  std::unordered_map<std::uint64_t, std::vector<HnswNeighbor>> neighbors;

  bool operator==(const HnswLayer&) const = default;
  static constexpr auto record_fields() { return std::tuple(&HnswLayer::neighbors); }
};

struct HnswSnapshot {
  std::vector<HnswLayer> layers;  // layer 0 first
  std::optional<std::uint64_t> entry_point;
  std::unordered_map<std::uint64_t, std::vector<float>> vectors;
  std::unordered_map<std::uint64_t, std::uint64_t> node_levels;
  std::uint64_t m = 0;
  std::uint64_t m_max0 = 0;
  std::uint64_t ef_construction = 0;
  std::uint64_t dim = 0;
  Distance distance = Distance::Cosine;

  bool operator==(const HnswSnapshot&) const = default;
  static constexpr auto record_fields() {
    return std::tuple(&HnswSnapshot::layers, &HnswSnapshot::entry_point, &HnswSnapshot::vectors,
                      &HnswSnapshot::node_levels, &HnswSnapshot::m, &HnswSnapshot::m_max0,
                      &HnswSnapshot::ef_construction, &HnswSnapshot::dim, &HnswSnapshot::distance);
  }
};

}  // namespace ostrune
