#pragma once
// EdgeLists: a node's two edge lists (outgoing and incoming edge ids, each in the order
// added) in 32 bytes. Most nodes have at most three edges in all, an idea its two outgoing
// ones, a media item its one incoming one: those stay inline, the outgoing ids first. Beyond
// three, each non-empty list has an array of its own whose capacity follows from its length
// (cap()), so the length is all that needs storing. Where two std::vectors take 48 bytes and
// an allocation of at least 32 bytes for each non-empty list, this allocates nothing for most
// nodes. Each list encodes as a std::vector<EdgeId>. A plain value without locks of its own.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "ostrune/ids.h"
#include "ostrune/record_codec.h"

namespace ostrune {

class EdgeLists {
 public:
  static constexpr size_t kInline = 3;

  EdgeLists() : inline_{} {}
  EdgeLists(std::span<const EdgeId> out, std::span<const EdgeId> in) : inline_{} {
    assign(out, in);
  }
  EdgeLists(const EdgeLists& other) : inline_{} { assign(other.out(), other.in()); }
  EdgeLists& operator=(const EdgeLists& other) {
    if (this != &other) assign(other.out(), other.in());
    return *this;
  }
  EdgeLists(EdgeLists&& other) noexcept : out_n_(other.out_n_), in_n_(other.in_n_) {
    std::memcpy(&inline_, &other.inline_, sizeof inline_);
    other.forget();
  }
  EdgeLists& operator=(EdgeLists&& other) noexcept {
    if (this != &other) {
      free_heap();
      out_n_ = other.out_n_;
      in_n_ = other.in_n_;
      std::memcpy(&inline_, &other.inline_, sizeof inline_);
      other.forget();
    }
    return *this;
  }
  ~EdgeLists() { free_heap(); }

  std::span<const EdgeId> out() const {
    return is_inline() ? std::span<const EdgeId>(inline_, out_n_)
                       : std::span<const EdgeId>(heap_.out, out_n_);
  }
  std::span<const EdgeId> in() const {
    return is_inline() ? std::span<const EdgeId>(inline_ + out_n_, in_n_)
                       : std::span<const EdgeId>(heap_.in, in_n_);
  }

  void push_out(EdgeId id) { push(id, true); }
  void push_in(EdgeId id) { push(id, false); }
  // Removes every occurrence of `id` from the list, keeping the order of the others.
  void erase_out(EdgeId id) { erase(id, true); }
  void erase_in(EdgeId id) { erase(id, false); }

  // Replaces both lists.
  void assign(std::span<const EdgeId> out, std::span<const EdgeId> in) {
    free_heap();
    forget();
    out_n_ = static_cast<uint32_t>(out.size());
    in_n_ = static_cast<uint32_t>(in.size());
    if (is_inline()) {
      std::copy(out.begin(), out.end(), inline_);
      std::copy(in.begin(), in.end(), inline_ + out.size());
      return;
    }
    heap_.out = copy_to_heap(out);
    heap_.in = copy_to_heap(in);
  }

  // Heap bytes held, for memory accounting.
  size_t heap_bytes() const {
    return is_inline() ? 0 : (cap(out_n_) + cap(in_n_)) * sizeof(EdgeId);
  }

 private:
  // The capacity of a list of `n` ids on the heap: none for an empty one, else the next power
  // of two of at least 2.
  static size_t cap(size_t n) { return n == 0 ? 0 : std::bit_ceil(std::max<size_t>(n, 2)); }
  static EdgeId* copy_to_heap(std::span<const EdgeId> ids) {
    if (ids.empty()) return nullptr;
    auto* to = new EdgeId[cap(ids.size())];
    std::copy(ids.begin(), ids.end(), to);
    return to;
  }
  bool is_inline() const { return size_t{out_n_} + in_n_ <= kInline; }
  void free_heap() {
    if (!is_inline()) {
      delete[] heap_.out;
      delete[] heap_.in;
    }
  }
  void forget() {
    out_n_ = in_n_ = 0;
    std::fill(inline_, inline_ + kInline, EdgeId());
  }

  void push(EdgeId id, bool outgoing) {
    const size_t total = size_t{out_n_} + in_n_;
    if (total < kInline) {
      // Stays inline: an outgoing id goes before the incoming ones.
      if (outgoing) {
        std::copy_backward(inline_ + out_n_, inline_ + total, inline_ + total + 1);
        inline_[out_n_++] = id;
      } else {
        inline_[total] = id;
        ++in_n_;
      }
      return;
    }
    if (total == kInline) {
      // The fourth id: both lists move to the heap.
      EdgeId ids[kInline];
      std::copy(inline_, inline_ + kInline, ids);
      const std::span<const EdgeId> out(ids, out_n_), in(ids + out_n_, in_n_);
      EdgeId* o = copy_to_heap(out);
      EdgeId* i = copy_to_heap(in);
      heap_.out = o;
      heap_.in = i;
    }
    EdgeId*& list = outgoing ? heap_.out : heap_.in;
    uint32_t& n = outgoing ? out_n_ : in_n_;
    if (cap(n + size_t{1}) != cap(n)) {
      auto* grown = new EdgeId[cap(n + size_t{1})];
      if (n != 0) std::copy(list, list + n, grown);
      delete[] list;
      list = grown;
    }
    list[n++] = id;
  }

  void erase(EdgeId id, bool outgoing) {
    const std::span<const EdgeId> list = outgoing ? out() : in();
    if (std::find(list.begin(), list.end(), id) == list.end()) return;
    std::vector<EdgeId> kept;
    kept.reserve(list.size());
    for (EdgeId x : list) {
      if (x != id) kept.push_back(x);
    }
    // Rebuilt, so that the layout follows from the new lengths again.
    if (outgoing) {
      const std::vector<EdgeId> in_ids(in().begin(), in().end());
      assign(kept, in_ids);
    } else {
      const std::vector<EdgeId> out_ids(out().begin(), out().end());
      assign(out_ids, kept);
    }
  }

  uint32_t out_n_ = 0;
  uint32_t in_n_ = 0;
  union {
    EdgeId inline_[kInline];  // out_n_ outgoing ids, then in_n_ incoming ones
    struct {
      EdgeId* out;  // cap(out_n_) ids, null when there are none
      EdgeId* in;   // cap(in_n_) ids, null when there are none
    } heap_;
  };
};

namespace edge_lists_detail {

// One list as std::vector<EdgeId> encodes it, into `out` (which keeps up to 8 ids without
// allocating). A damaged list fails as the vector's decoder fails.
struct DecodedIds {
  EdgeId small[8];
  std::vector<EdgeId> large;
  std::span<const EdgeId> ids;
};

inline bool decode_ids(Decoder& d, DecodedIds& out) {
  Decoder peek = d;
  uint64_t n = 0;
  if (!peek.get_count(n) || n > std::size(out.small)) {
    if (!decode_from(d, out.large)) return false;
    out.ids = out.large;
    return true;
  }
  d = peek;
  for (size_t i = 0; i < n; ++i) {
    if (!decode_from(d, out.small[i])) return false;
  }
  out.ids = std::span<const EdgeId>(out.small, static_cast<size_t>(n));
  return true;
}

inline void encode_ids(Encoder& e, std::span<const EdgeId> ids) {
  e.put_varint(ids.size());
  for (EdgeId id : ids) encode_into(e, id);
}

}  // namespace edge_lists_detail

// The two lists one after the other, each encoded as std::vector<EdgeId>.
template <>
struct Codec<EdgeLists> {
  static void encode(Encoder& e, const EdgeLists& lists) {
    edge_lists_detail::encode_ids(e, lists.out());
    edge_lists_detail::encode_ids(e, lists.in());
  }
  static bool decode(Decoder& d, EdgeLists& lists) {
    edge_lists_detail::DecodedIds out, in;
    if (!edge_lists_detail::decode_ids(d, out) || !edge_lists_detail::decode_ids(d, in)) {
      return false;
    }
    lists.assign(out.ids, in.ids);
    return true;
  }
};

}  // namespace ostrune
