#pragma once
// Property indexes: for one (node label, property key), the ids of the nodes holding each
// value. Values are mapped to PropIndexKey, ordered Bool < Num < Str: booleans, numbers as
// an exact count of millionths in 128 bits (Int 5 and Float 5.0 share a key), and texts.
// Values that map to no key (Null, Vector, List, NaN, infinities, floats beyond about 1.7e32)
// are simply not indexed. An index is a pre-selection: queries re-check every candidate.
// Numeric keys are kept in order for range lookups; booleans and texts are only ever looked
// up exactly, so they sit in hash tables. Not thread-safe on its own: the graph guards all
// indexes with one reader-writer lock.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "ostrune/flat_text_map.h"
#include "ostrune/ids.h"
#include "ostrune/value.h"

namespace ostrune {

using Int128 = __int128;
inline constexpr Int128 kInt128Max = static_cast<Int128>(~static_cast<unsigned __int128>(0) >> 1);
inline constexpr Int128 kInt128Min = -kInt128Max - 1;

// The indexable form of a Value. std::variant orders by alternative first, then payload,
// which is exactly Bool < Num < Str; texts compare byte by byte (as unsigned bytes).
struct PropIndexKey {
  std::variant<bool, Int128, std::string> key;

  static PropIndexKey boolean(bool b) { return {b}; }
  static PropIndexKey num(Int128 millionths) { return {millionths}; }
  static PropIndexKey str(std::string s) { return {std::move(s)}; }

  // The key of a value, or nothing when the value is not indexable.
  static std::optional<PropIndexKey> from_value(const Value& v);

  friend auto operator<=>(const PropIndexKey&, const PropIndexKey&) = default;
  friend bool operator==(const PropIndexKey&, const PropIndexKey&) = default;
};

// A float times one million, rounded half away from zero. Nothing for NaN, infinities and
// magnitudes above 2^127; exactly 2^127 saturates to the largest 128-bit integer.
std::optional<Int128> float_millionths(double f);
// The same for query thresholds: saturating at both ends instead of failing.
// (The caller has already turned NaN and infinities away.)
Int128 threshold_millionths(double t);

// The node ids of one key. The usual set (one node per unique text) holds up to two ids
// inline, in 32 bytes; larger sets move into a hash set on the heap.
class IdSet {
 public:
  IdSet() = default;
  IdSet(const IdSet& other);
  IdSet& operator=(const IdSet& other);
  IdSet(IdSet&&) noexcept = default;
  IdSet& operator=(IdSet&&) noexcept = default;

  void insert(NodeId id);
  void erase(NodeId id);
  bool empty() const { return size() == 0; }
  size_t size() const { return large_ ? large_->size() : inline_count_; }
  bool contains(NodeId id) const;
  template <class F>
  void for_each(F&& f) const {
    if (large_) {
      for (NodeId id : *large_) f(id);
    } else {
      for (uint32_t i = 0; i < inline_count_; ++i) f(inline_[i]);
    }
  }
  void append_to(std::vector<NodeId>& out) const {
    for_each([&](NodeId id) { out.push_back(id); });
  }

 private:
  static constexpr uint32_t kInline = 2;
  // Exactly one form is in use: large_ when set, else the inline ids.
  NodeId inline_[kInline] = {};
  uint32_t inline_count_ = 0;
  std::unique_ptr<std::unordered_set<NodeId>> large_;
};

// One index: value key to the ids of the nodes holding it; no key is kept with no ids.
class PropertyIndex {
 public:
  void add(const PropIndexKey& key, NodeId id);
  void add(const Value& value, NodeId id);     // ignores values that are not indexable
  void remove(const Value& value, NodeId id);  // ditto; drops the key when it empties
  void remove(const PropIndexKey& key, NodeId id);

  // The ids under `key` (appended to `out`).
  void lookup(const PropIndexKey& key, std::vector<NodeId>& out) const;
  // The ids under the key of `value`; false (nothing appended) when it is not indexable.
  bool lookup(const Value& value, std::vector<NodeId>& out) const;
  // The ids of every numeric key in [lo, hi].
  void lookup_num_range(Int128 lo, Int128 hi, std::vector<NodeId>& out) const;

  // Every key with its ids, in key order (for tests and inspection).
  std::vector<std::pair<PropIndexKey, std::vector<NodeId>>> entries() const;
  // Calls f(text, ids) for every text key, in unspecified order.
  template <class F>
  void for_each_text(F&& f) const {
    for (const auto& e : strs_.entries()) f(std::string_view(e.key), e.value);
  }
  size_t key_count() const {
    return nums_.size() + strs_.size() + !bools_[0].empty() + !bools_[1].empty();
  }

 private:
  IdSet bools_[2];
  std::map<Int128, IdSet> nums_;
  FlatTextMap<IdSet> strs_;
};

}  // namespace ostrune
