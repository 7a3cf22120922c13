// The snapshot encoding of a graph's node and edge tables, straight from and into the tables.
// The bytes are those of GraphSnapshot: a map of nodes (count, then id key and Node record per
// entry), then a map of edges (id key and Edge record).

#include <mutex>
#include <shared_mutex>

#include "ostrune/graph.h"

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
    e.put_varint(id);  // the map key
    e.put_varint(id);
    e.put_text(*slot.label);
    std::span<const uint8_t> props = slot.props.bytes();
    e.put_raw(props.data(), props.size());
    e.put_byte(slot.embedding ? 1 : 0);
    if (slot.embedding) encode_into(e, *slot.embedding);
    encode_into(e, slot.out_edges);
    encode_into(e, slot.in_edges);
  }
  e.put_varint(g.edges_.size());
  for (const auto& [id, slot] : g.edges_) {
    e.put_varint(id);
    e.put_varint(id);
    e.put_text(*slot.label);
    e.put_varint(slot.from);
    e.put_varint(slot.to);
    std::span<const uint8_t> props = slot.props.bytes();
    e.put_raw(props.data(), props.size());
    e.put_f64(slot.weight);
  }
}

bool Codec<Graph>::decode(Decoder& d, Graph& g) {
  uint64_t count = 0;
  if (!d.get_count(count)) return false;
  g.nodes_.reserve(codec_detail::reserve_for<Graph::NodeSlot>(count));
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t key = 0, id = 0;
    std::string_view label;
    Graph::NodeSlot slot;
    std::optional<std::vector<float>> embedding;
    if (!d.get_varint(key, 64) || !d.get_varint(id, 64) || !d.get_text_view(label) ||
        !take_props(d, slot.props) || !decode_from(d, embedding) ||
        !decode_from(d, slot.out_edges) || !decode_from(d, slot.in_edges)) {
      return false;
    }
    slot.label = g.labels_->intern(label);
    if (embedding) slot.embedding = std::make_unique<std::vector<float>>(std::move(*embedding));
    g.nodes_.insert_or_assign(key, std::move(slot));  // a repeated key: the later entry wins
  }
  if (!d.get_count(count)) return false;
  g.edges_.reserve(codec_detail::reserve_for<Graph::EdgeSlot>(count));
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t key = 0, id = 0;
    std::string_view label;
    Graph::EdgeSlot slot;
    if (!d.get_varint(key, 64) || !d.get_varint(id, 64) || !d.get_text_view(label) ||
        !d.get_varint(slot.from, 64) || !d.get_varint(slot.to, 64) ||
        !take_props(d, slot.props) || !d.get_f64(slot.weight)) {
      return false;
    }
    slot.label = g.labels_->intern(label);
    g.edges_.insert_or_assign(key, std::move(slot));
  }
  g.derive_from_tables();
  return true;
}

}  // namespace ostrune
