#pragma once
// PackedProps: a property map held as its encoded bytes, exactly what Props encodes to (a
// count, then key and value per entry). The graph keeps every node's and edge's properties
// this way: one allocation about the size the map takes in the log (its length in front,
// one byte for most maps, so that the value itself is a single pointer), where a Props spends
// a hash node, a bucket and often a text allocation on every entry. find() walks the entries
// and decodes only the value asked for; unpack() rebuilds the Props.
//
// The bytes are always well formed and their keys distinct: they come from pack() or from
// adopt(), which checks them first. A plain value without locks of its own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "ostrune/value.h"

namespace ostrune {

class PackedProps {
 public:
  PackedProps() = default;  // the empty map
  PackedProps(const PackedProps& other);
  PackedProps& operator=(const PackedProps& other);
  PackedProps(PackedProps&&) noexcept = default;
  PackedProps& operator=(PackedProps&&) noexcept = default;

  static PackedProps pack(const Props& props);
  // Copies bytes that encoding a Props just wrote (so well formed, keys distinct). For bytes
  // from anywhere else use adopt().
  static PackedProps copy_encoded(std::span<const uint8_t> bytes) { return copy_of(bytes); }
  // Checks that `bytes` begins with an encoded property map that decoding a Props accepts and
  // whose keys all differ, then copies that map's bytes and sets `consumed` to their number.
  // Nothing for anything else, a repeated key included (decoding keeps the later entry, so
  // such bytes are left to the Props decoder).
  static std::optional<PackedProps> adopt(std::span<const uint8_t> bytes, size_t& consumed);

  // The encoded map (one zero byte for the empty map).
  std::span<const uint8_t> bytes() const;
  bool empty() const { return data_ == nullptr; }
  // The value under `key`, decoded; nothing when absent.
  std::optional<Value> find(std::string_view key) const;
  Props unpack() const;
  // Calls visit(key, value) for every entry in stored order, each value decoded.
  template <class F>
  void for_each(F&& visit) const {
    if (empty()) return;
    Decoder d = Decoder::trusted(bytes());
    uint64_t n = 0;
    d.get_count(n);
    for (uint64_t i = 0; i < n; ++i) {
      std::string_view key;
      Value value;
      d.get_text_view(key);
      Codec<Value>::decode(d, value);
      visit(key, std::move(value));
    }
  }
  // Heap bytes held, for memory accounting.
  size_t heap_bytes() const;

 private:
  // The length in front of the bytes: one byte below kLongSize, else kLongSize and then the
  // length's eight bytes.
  static constexpr uint8_t kLongSize = 0xFF;
  static constexpr size_t kLongHeader = 1 + sizeof(uint64_t);

  explicit PackedProps(std::unique_ptr<uint8_t[]> data) : data_(std::move(data)) {}
  static PackedProps copy_of(std::span<const uint8_t> bytes);
  size_t header_size() const { return data_[0] != kLongSize ? 1 : kLongHeader; }

  std::unique_ptr<uint8_t[]> data_;  // null for the empty map, which allocates nothing
};

}  // namespace ostrune
