/*
 * Turns property maps into one heap block of encoded bytes behind a length header, and reads them
 * back. pack() encodes a Props and adopt() checks bytes from elsewhere; both end in copy_of(),
 * which writes the header that bytes() later strips. find() and unpack() decode what bytes()
 * yields, so they rely on the map having been well formed when it was stored.
 */
#include "ostrune/packed_props.h"

#include "ostrune/value_walk.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace ostrune {
namespace {

constexpr uint8_t kEmptyMap[1] = {0};
constexpr uint32_t kValueKinds = std::variant_size_v<Value::Payload>;

// Steps over one value of bytes known to be well formed.
void skip_value(Decoder& d) {
  (void)walk_value(d, [](Decoder& d, uint32_t kind) {
    uint64_t n = 0;
    std::span<const uint8_t> ignored;
    switch (static_cast<Value::Kind>(kind)) {
      case Value::Kind::Null:
      case Value::Kind::List:
        return true;
      case Value::Kind::Bool:
        return d.get_bytes_view(1, ignored);
      case Value::Kind::Int:
        return d.get_varint(n, 64);
      case Value::Kind::Float:
        return d.get_bytes_view(8, ignored);
      case Value::Kind::String:
        return d.get_count(n) && d.get_bytes_view(static_cast<size_t>(n), ignored);
      case Value::Kind::Vector:
        return d.get_count(n) && d.get_bytes_view(static_cast<size_t>(n) * sizeof(float), ignored);
    }
    return false;
  });
}

// Checks one value the way Codec<Value>::decode reads it, without building it.
bool check_scalar(Decoder& d, uint32_t kind) {
  switch (static_cast<Value::Kind>(kind)) {
    case Value::Kind::Null:
    case Value::Kind::List:
      return true;
    case Value::Kind::Bool: {
      bool b;
      return d.get_bool(b);
    }
    case Value::Kind::Int: {
      int64_t i;
      return d.get_signed(i, 64);
    }
    case Value::Kind::Float: {
      double f;
      return d.get_f64(f);
    }
    case Value::Kind::String: {
      std::string_view s;
      return d.get_text_view(s);
    }
    case Value::Kind::Vector: {
      uint64_t n = 0;
      if (!d.get_count(n)) return false;
      std::span<const uint8_t> ignored;
      // Dividing the bytes left, instead of multiplying n, keeps a huge count from overflowing.
      // With 10 bytes left and n = 3, 10 / 4 gives 2, so the vector does not fit and the call asks
      // for 11 bytes.
      if (n > d.remaining() / sizeof(float)) {
        return d.get_bytes_view(d.remaining() + 1, ignored);  // fails as decoding would
      }
      return d.get_bytes_view(static_cast<size_t>(n) * sizeof(float), ignored);
    }
  }
  return false;
}

bool check_value(Decoder& d) {
  return walk_value(d, check_scalar);
}

// Up to 16 keys are compared pairwise, at most 120 comparisons; more are sorted so that equal keys
// end up side by side. Sorting reorders the caller's vector, which adopt() does not use
// afterwards.
bool keys_distinct(std::vector<std::string_view>& keys) {
  if (keys.size() <= 16) {
    for (size_t i = 1; i < keys.size(); ++i) {
      for (size_t j = 0; j < i; ++j) {
        if (keys[i] == keys[j]) return false;
      }
    }
    return true;
  }
  std::sort(keys.begin(), keys.end());
  return std::adjacent_find(keys.begin(), keys.end()) == keys.end();
}

}  // namespace

PackedProps::PackedProps(const PackedProps& other) : PackedProps(copy_of(other.bytes())) {}

PackedProps& PackedProps::operator=(const PackedProps& other) {
  // The copy is built in full before it is moved in, so a failed allocation leaves the old map in
  // place.
  if (this != &other) *this = PackedProps(other);
  return *this;
}

// The empty map must become a null pointer, since empty() tests just that. A map of 254 bytes
// takes a block of 255, its length in the first byte; one of 255 bytes takes 264, because 0xFF in
// that byte marks the long form with eight more bytes of length.
PackedProps PackedProps::copy_of(std::span<const uint8_t> bytes) {
  if (bytes.size() == 1 && bytes[0] == 0) return PackedProps();
  const size_t n = bytes.size();
  const size_t header = n < kLongSize ? 1 : kLongHeader;
  auto data = std::make_unique_for_overwrite<uint8_t[]>(header + n);
  if (header == 1) {
    data[0] = static_cast<uint8_t>(n);
  } else {
    data[0] = kLongSize;
    const uint64_t length = n;
    std::memcpy(data.get() + 1, &length, sizeof length);
  }
  std::memcpy(data.get() + header, bytes.data(), n);
  return PackedProps(std::move(data));
}

size_t PackedProps::heap_bytes() const {
  return empty() ? 0 : header_size() + bytes().size();
}

PackedProps PackedProps::pack(const Props& props) {
  if (props.empty()) return PackedProps();
  // Encoded in this thread's scratch buffer, which keeps its capacity between calls, so that
  // packing makes exactly one allocation: the result's.
  thread_local Encoder scratch;
  scratch.bytes().clear();
  encode_into(scratch, props);
  return copy_of(scratch.bytes());
}

std::optional<PackedProps> PackedProps::adopt(std::span<const uint8_t> bytes, size_t& consumed) {
  Decoder d(bytes);
  uint64_t n = 0;
  if (!d.get_count(n)) return std::nullopt;
  std::vector<std::string_view> keys;
  // The count comes from unchecked input, so it may reserve room for 64 keys at most; the vector
  // grows as real keys arrive.
  keys.reserve(static_cast<size_t>(std::min<uint64_t>(n, 64)));
  for (uint64_t i = 0; i < n; ++i) {
    std::string_view key;
    if (!d.get_text_view(key) || !check_value(d)) return std::nullopt;
    keys.push_back(key);
  }
  if (!keys_distinct(keys)) return std::nullopt;
  consumed = d.consumed();
  return copy_of(bytes.first(consumed));
}

// The span points into this object's block, or at a static byte for the empty map, and so must not
// be used after the map is destroyed or assigned to.
std::span<const uint8_t> PackedProps::bytes() const {
  if (empty()) return kEmptyMap;
  if (data_[0] != kLongSize) return std::span<const uint8_t>(data_.get() + 1, data_[0]);
  uint64_t length = 0;
  std::memcpy(&length, data_.get() + 1, sizeof length);
  return std::span<const uint8_t>(data_.get() + kLongHeader, static_cast<size_t>(length));
}

std::optional<Value> PackedProps::find(std::string_view key) const {
  if (empty()) return std::nullopt;
  Decoder d = Decoder::trusted(bytes());
  uint64_t n = 0;
  d.get_count(n);
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t len = 0;
    std::span<const uint8_t> k;
    d.get_count(len);
    d.get_bytes_view(static_cast<size_t>(len), k);
    if (std::string_view(reinterpret_cast<const char*>(k.data()), k.size()) == key) {
      Value v;
      Codec<Value>::decode(d, v);
      return v;
    }
    // Steps past the whole value; otherwise the next key's length would be read from the middle of
    // it.
    skip_value(d);
  }
  return std::nullopt;
}

Props PackedProps::unpack() const {
  Props props;
  if (empty()) return props;
  Decoder d = Decoder::trusted(bytes());
  if (!decode_from(d, props)) {
    // The bytes came from pack() or adopt(); a map that does not decode is memory gone bad,
    // and handing out part of it as the whole would be worse than stopping.
    std::fprintf(stderr, "ostrune: a stored property map does not decode (%s)\n",
                 d.error().message().c_str());
    std::abort();
  }
  return props;
}

}  // namespace ostrune
