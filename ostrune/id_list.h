#pragma once
// IdList: a short sequence of 64-bit ids, in the order added, for a node's edge lists. Most
// nodes have no edge or one in each direction, so a list holds one id inline and allocates
// only from the second; it takes 16 bytes where a std::vector takes 24 plus an allocation of
// at least 32 bytes for its first id. Encodes exactly as std::vector<uint64_t> does. A plain
// value without locks of its own.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "ostrune/record_codec.h"

namespace ostrune {

class IdList {
 public:
  IdList() : one_(0) {}
  explicit IdList(std::span<const uint64_t> ids) : one_(0) { assign(ids); }
  IdList(const IdList& other) : one_(0) { assign(other.span()); }
  IdList& operator=(const IdList& other) {
    if (this != &other) assign(other.span());
    return *this;
  }
  IdList(IdList&& other) noexcept : one_(other.one_), size_(other.size_), capacity_(other.capacity_) {
    other.release();
  }
  IdList& operator=(IdList&& other) noexcept {
    if (this != &other) {
      free_heap();
      one_ = other.one_;
      size_ = other.size_;
      capacity_ = other.capacity_;
      other.release();
    }
    return *this;
  }
  ~IdList() { free_heap(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const uint64_t* begin() const { return data(); }
  const uint64_t* end() const { return data() + size_; }
  std::span<const uint64_t> span() const { return {data(), size_}; }
  std::vector<uint64_t> to_vector() const { return {begin(), end()}; }

  void push_back(uint64_t id) {
    if (capacity_ == 0 && size_ == 0) {
      one_ = id;
      size_ = 1;
      return;
    }
    if (size_ == capacity_ || capacity_ == 0) grow(size_ + 1);
    many_[size_++] = id;
  }

  // Removes every occurrence of `id`, keeping the order of the others.
  void erase_all(uint64_t id) {
    uint64_t* d = mutable_data();
    uint32_t kept = 0;
    for (uint32_t i = 0; i < size_; ++i) {
      if (d[i] != id) d[kept++] = d[i];
    }
    size_ = kept;
  }

  // Replaces the content with `ids`, allocating exactly their number beyond one.
  void assign(std::span<const uint64_t> ids) {
    free_heap();
    release();
    if (ids.size() <= 1) {
      if (!ids.empty()) one_ = ids[0];
      size_ = static_cast<uint32_t>(ids.size());
      return;
    }
    many_ = new uint64_t[ids.size()];
    std::memcpy(many_, ids.data(), ids.size() * sizeof(uint64_t));
    size_ = capacity_ = static_cast<uint32_t>(ids.size());
  }

  // Makes the list `n` ids long (exactly that many held) with unspecified values, for the
  // decoder to fill through mutable_data().
  void resize_for_decoding(size_t n) {
    free_heap();
    release();
    if (n > 1) {
      many_ = new uint64_t[n];
      capacity_ = static_cast<uint32_t>(n);
    }
    size_ = static_cast<uint32_t>(n);
  }
  uint64_t* mutable_data() { return capacity_ == 0 ? &one_ : many_; }

  // Heap bytes held, for memory accounting.
  size_t heap_bytes() const { return capacity_ * sizeof(uint64_t); }

  friend bool operator==(const IdList& a, const IdList& b) {
    return a.size_ == b.size_ && std::memcmp(a.data(), b.data(), a.size_ * sizeof(uint64_t)) == 0;
  }

 private:
  const uint64_t* data() const { return capacity_ == 0 ? &one_ : many_; }
  void free_heap() {
    if (capacity_ != 0) delete[] many_;
  }
  void release() {
    one_ = 0;
    size_ = 0;
    capacity_ = 0;
  }
  void grow(size_t at_least) {
    // Three ids take the allocator's smallest block, as two would.
    size_t capacity = capacity_ == 0 ? 3 : size_t{capacity_} * 2;
    while (capacity < at_least) capacity *= 2;
    auto* many = new uint64_t[capacity];
    std::memcpy(many, data(), size_ * sizeof(uint64_t));
    free_heap();
    many_ = many;
    capacity_ = static_cast<uint32_t>(capacity);
  }

  union {
    uint64_t one_;     // the id while capacity_ is 0 and size_ is 1
    uint64_t* many_;   // capacity_ ids on the heap otherwise
  };
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;  // 0 while the list is inline
};

// The bytes of std::vector<uint64_t>: a count, then each id. Decoding goes through the
// vector's own decoder, so a damaged list fails exactly as it would there.
template <>
struct Codec<IdList> {
  static void encode(Encoder& e, const IdList& list) {
    e.put_varint(list.size());
    for (uint64_t id : list) encode_into(e, id);
  }
  static bool decode(Decoder& d, IdList& list) {
    Decoder peek = d;
    uint64_t n = 0;
    if (!peek.get_count(n) || n > peek.remaining()) {
      // Not a list the bytes can hold (every id takes a byte at least): the vector's decoder
      // reports it.
      std::vector<uint64_t> ids;
      if (!decode_from(d, ids)) return false;
      list.assign(ids);
      return true;
    }
    d = peek;
    list.resize_for_decoding(static_cast<size_t>(n));
    uint64_t* ids = list.mutable_data();
    for (size_t i = 0; i < n; ++i) {
      if (!decode_from(d, ids[i])) return false;
    }
    return true;
  }
};

}  // namespace ostrune
