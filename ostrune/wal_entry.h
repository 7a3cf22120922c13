#pragma once
// WalEntry: one change as the write-ahead log records it, a closed union of twelve kinds. The
// position of each kind in `Record` is its encoded variant index and must never change; the
// fields of each kind are encoded in declaration order (record_codec.h). Kinds 6 to 9 are
// reserved: they carry one number, are never written, decode (so a scan can read past them)
// and change nothing when replayed. Plain data.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ostrune/base_names.h"
#include "ostrune/ids.h"
#include "ostrune/record_codec.h"
#include "ostrune/value.h"

namespace ostrune {

// The record kinds, spelled WalEntry::InsertNode and so on.
namespace wal_records {

struct InsertNode {  // 0
  NodeId id;
  std::string label;
  Props props;
  static constexpr auto record_fields() {
    return std::tuple(&InsertNode::id, &InsertNode::label, &InsertNode::props);
  }
  bool operator==(const InsertNode&) const = default;
};
struct RemoveNode {  // 1
  NodeId id;
  static constexpr auto record_fields() { return std::tuple(&RemoveNode::id); }
  bool operator==(const RemoveNode&) const = default;
};
struct UpdateProps {  // 2: merges the given keys into the node's map
  NodeId id;
  Props props;
  static constexpr auto record_fields() {
    return std::tuple(&UpdateProps::id, &UpdateProps::props);
  }
  bool operator==(const UpdateProps&) const = default;
};
struct SetEmbedding {  // 3
  NodeId id;
  std::vector<float> embedding;
  static constexpr auto record_fields() {
    return std::tuple(&SetEmbedding::id, &SetEmbedding::embedding);
  }
  bool operator==(const SetEmbedding&) const = default;
};
struct InsertEdge {  // 4: note from and to come before the label here
  EdgeId id;
  NodeId from;
  NodeId to;
  std::string label;
  Props props;
  double weight = 0.0;
  static constexpr auto record_fields() {
    return std::tuple(&InsertEdge::id, &InsertEdge::from, &InsertEdge::to, &InsertEdge::label,
                      &InsertEdge::props, &InsertEdge::weight);
  }
  bool operator==(const InsertEdge&) const = default;
};
struct RemoveEdge {  // 5
  EdgeId id;
  static constexpr auto record_fields() { return std::tuple(&RemoveEdge::id); }
  bool operator==(const RemoveEdge&) const = default;
};
template <int Index>
struct Reserved {  // 6 to 9
  uint64_t value = 0;
  static constexpr auto record_fields() { return std::tuple(&Reserved::value); }
  bool operator==(const Reserved&) const = default;
};
struct InsertHyperEdge {  // 10
  HyperEdgeId id;
  std::string label;
  std::vector<std::pair<std::string, NodeId>> members;  // (role, node id)
  Props props;
  double weight = 0.0;
  std::optional<int64_t> valid_from;
  std::optional<int64_t> valid_to;
  uint64_t aux = 0;
  static constexpr auto record_fields() {
    return std::tuple(&InsertHyperEdge::id, &InsertHyperEdge::label, &InsertHyperEdge::members,
                      &InsertHyperEdge::props, &InsertHyperEdge::weight,
                      &InsertHyperEdge::valid_from, &InsertHyperEdge::valid_to,
                      &InsertHyperEdge::aux);
  }
  bool operator==(const InsertHyperEdge&) const = default;
};
struct RemoveHyperEdge {  // 11
  HyperEdgeId id;
  static constexpr auto record_fields() { return std::tuple(&RemoveHyperEdge::id); }
  bool operator==(const RemoveHyperEdge&) const = default;
};

// The position of T among the alternatives of a variant.
template <class T, class Variant>
struct VariantIndex;
template <class T, class... Ts>
struct VariantIndex<T, std::variant<Ts...>> {
  static constexpr uint32_t value = [] {
    uint32_t i = 0;
    ((std::is_same_v<T, Ts> ? false : (++i, true)) && ...);
    return i;
  }();
};

}  // namespace wal_records

struct WalEntry {
  using InsertNode = wal_records::InsertNode;
  using RemoveNode = wal_records::RemoveNode;
  using UpdateProps = wal_records::UpdateProps;
  using SetEmbedding = wal_records::SetEmbedding;
  using InsertEdge = wal_records::InsertEdge;
  using RemoveEdge = wal_records::RemoveEdge;
  template <int Index>
  using Reserved = wal_records::Reserved<Index>;
  using InsertHyperEdge = wal_records::InsertHyperEdge;
  using RemoveHyperEdge = wal_records::RemoveHyperEdge;

  using Record = std::variant<InsertNode, RemoveNode, UpdateProps, SetEmbedding, InsertEdge,
                              RemoveEdge, Reserved<6>, Reserved<7>, Reserved<8>, Reserved<9>,
                              InsertHyperEdge, RemoveHyperEdge>;
  static constexpr uint32_t kVariants = std::variant_size_v<Record>;
  // The encoded variant index of record kind R, for writers that put a record's fields
  // together themselves.
  template <class R>
  static constexpr uint32_t kTagOf = wal_records::VariantIndex<R, Record>::value;

  Record record;

  WalEntry() = default;
  template <class R>
  requires std::is_constructible_v<Record, R&&> WalEntry(R&& r) : record(std::forward<R>(r)) {}

  size_t index() const { return record.index(); }
  bool operator==(const WalEntry&) const = default;
};

static_assert(WalEntry::kTagOf<WalEntry::InsertNode> == 0);
static_assert(WalEntry::kTagOf<WalEntry::InsertEdge> == 4);
static_assert(WalEntry::kTagOf<WalEntry::RemoveHyperEdge> == 11);

template <>
struct Codec<WalEntry> {
  static void encode(Encoder& e, const WalEntry& w) { encode_into(e, w.record); }
  static bool decode(Decoder& d, WalEntry& w) { return decode_from(d, w.record); }
};

// Encodes one record as a log payload, appending to `out`. Fails, appending nothing, for a
// record the decoder would not read back: a text that is not valid UTF-8 or Lists nested
// deeper than the decoder allows (check_storable).
Status encode_wal_entry(const WalEntry& entry, std::vector<uint8_t>& out);
// Decodes one log payload; bytes after the record are ignored.
Result<WalEntry> decode_wal_entry(std::span<const uint8_t> payload);
// The same, reporting only whether it decoded (the log scanner needs no message).
bool try_decode_wal_entry(std::span<const uint8_t> payload, WalEntry& out);

}  // namespace ostrune
