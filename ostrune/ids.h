#pragma once
// The graph's ids: nodes, edges and hyperedges are numbered in three separate spaces, so each
// gets its own type and passing one where another is wanted does not compile. An id is a
// plain 64-bit number underneath: it is built from one explicitly, read back with value(),
// encodes in records as that number would (same bytes) and hashes as it would (same order
// in hashed containers). 0 is never handed out; a default id is 0.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>

#include "ostrune/record_codec.h"

namespace ostrune {

template <class Tag>
class Id {
 public:
  constexpr Id() = default;
  constexpr explicit Id(uint64_t value) : value_(value) {}

  constexpr uint64_t value() const { return value_; }

  friend constexpr auto operator<=>(Id, Id) = default;
  friend constexpr bool operator==(Id, Id) = default;

  // For the flat id tables (FlatIdMap, FlatIdSet), which key on the number.
  friend constexpr uint64_t id_bits(Id id) { return id.value_; }

  friend std::ostream& operator<<(std::ostream& os, Id id) { return os << id.value_; }
  // JSON (nlohmann::json finds this by argument-dependent lookup): the number.
  template <class Json>
  friend void to_json(Json& j, Id id) {
    j = id.value_;
  }

 private:
  uint64_t value_ = 0;
};

struct NodeIdTag;
struct EdgeIdTag;
struct HyperEdgeIdTag;
using NodeId = Id<NodeIdTag>;
using EdgeId = Id<EdgeIdTag>;
using HyperEdgeId = Id<HyperEdgeIdTag>;

// Literals for ids written out by hand (tests, fixed fixtures): 3_node, 1_edge, 2_hyperedge.
namespace id_literals {
constexpr NodeId operator""_node(unsigned long long v) {
  return NodeId(v);
}
constexpr EdgeId operator""_edge(unsigned long long v) {
  return EdgeId(v);
}
constexpr HyperEdgeId operator""_hyperedge(unsigned long long v) {
  return HyperEdgeId(v);
}
}  // namespace id_literals

// In records an id is its number.
template <class Tag>
struct Codec<Id<Tag>> {
  static void encode(Encoder& e, Id<Tag> id) { e.put_varint(id.value()); }
  static bool decode(Decoder& d, Id<Tag>& id) {
    uint64_t v = 0;
    if (!d.get_varint(v, 64)) return false;
    id = Id<Tag>(v);
    return true;
  }
};

}  // namespace ostrune

template <class Tag>
struct std::hash<ostrune::Id<Tag>> {
  size_t operator()(ostrune::Id<Tag> id) const noexcept {
    return std::hash<uint64_t>{}(id.value());
  }
};
