/*
 * Maps property values to ordered keys and keeps, for each key, the ids of the nodes that hold it.
 * A text goes straight to the text map, while other values pass through from_value(), and the
 * alternative held by the key picks the store: two fixed sets for booleans, an ordered map for
 * numbers, a hash table for texts. The index does not remember which value a node had, so a change
 * of value needs a remove() with the old value as well as an add() with the new one. Lookups
 * append to the caller's vector and never clear it.
 */
#include "ostrune/property_index.h"

#include <algorithm>
#include <cmath>

namespace ostrune {

namespace {

// The largest Int128, 2^127 - 1, has no exact double, so the range checks compare with 2^127,
// which has one.
constexpr double kTwoTo127 = 170141183460469231731687303715884105728.0;  // 2^127

}  // namespace

// ---- keys

std::optional<Int128> float_millionths(double f) {
  if (!std::isfinite(f)) return std::nullopt;
  // The product can overflow to infinity for a finite f such as 1e305; the magnitude check below
  // then rejects it.
  double x = std::round(f * 1e6);  // halves away from zero
  if (std::fabs(x) > kTwoTo127) return std::nullopt;
  // 2^127 is one more than Int128 holds, so casting it would be undefined. -2^127 is exactly
  // kInt128Min and needs no such case.
  if (x == kTwoTo127) return kInt128Max;
  return static_cast<Int128>(x);
}

Int128 threshold_millionths(double t) {
  // A NaN would fail both comparisons below and reach the cast, hence the caller's duty to filter
  // it out.
  double x = std::round(t * 1e6);
  if (x >= kTwoTo127) return kInt128Max;
  if (x <= -kTwoTo127) return kInt128Min;
  return static_cast<Int128>(x);
}

std::optional<PropIndexKey> PropIndexKey::from_value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Bool:
      return boolean(*v.as_bool());
    case Value::Kind::Int:
      // Widened before multiplying: an int64 times a million can need about 83 bits.
      return num(static_cast<Int128>(*v.as_int()) * 1'000'000);
    case Value::Kind::Float: {
      auto x = float_millionths(*v.as_float());
      if (!x) return std::nullopt;
      return num(*x);
    }
    case Value::Kind::String:
      return str(*v.as_string());
    case Value::Kind::Null:
    case Value::Kind::Vector:
    case Value::Kind::List:
      return std::nullopt;
  }
  return std::nullopt;
}

// ---- IdSet

IdSet::IdSet(const IdSet& other)
    : inline_{other.inline_[0], other.inline_[1]},
      inline_count_(other.inline_count_),
      large_(other.large_ ? std::make_unique<std::unordered_set<NodeId>>(*other.large_) : nullptr) {
}

IdSet& IdSet::operator=(const IdSet& other) {
  // The copy is finished before the move assignment touches this set, so a failed allocation
  // leaves it unchanged.
  if (this != &other) *this = IdSet(other);
  return *this;
}

void IdSet::insert(NodeId id) {
  if (large_) {
    large_->insert(id);
    return;
  }
  for (uint32_t i = 0; i < inline_count_; ++i) {
    if (inline_[i] == id) return;
  }
  if (inline_count_ < kInline) {
    inline_[inline_count_++] = id;
    return;
  }
  // Reached by the third distinct id: with {1, 2} inline, inserting 3 builds {1, 2} on the heap
  // and then adds 3.
  large_ = std::make_unique<std::unordered_set<NodeId>>(inline_, inline_ + inline_count_);
  large_->insert(id);
  inline_count_ = 0;
}

void IdSet::erase(NodeId id) {
  if (large_) {
    large_->erase(id);
    // Back to the inline form once small again.
    if (large_->size() <= kInline) {
      // Moving the pointer out leaves large_ null, which is what makes the inline form the active
      // one; the old set lives until the copy is done.
      auto ids = std::move(large_);
      inline_count_ = 0;
      for (NodeId x : *ids) inline_[inline_count_++] = x;
    }
    return;
  }
  for (uint32_t i = 0; i < inline_count_; ++i) {
    if (inline_[i] == id) {
      // The last id fills the gap, so order is not kept: erasing 7 from {7, 9} leaves {9}.
      inline_[i] = inline_[--inline_count_];
      return;
    }
  }
}

bool IdSet::contains(NodeId id) const {
  if (large_) return large_->contains(id);
  for (uint32_t i = 0; i < inline_count_; ++i) {
    if (inline_[i] == id) return true;
  }
  return false;
}

// ---- PropertyIndex

void PropertyIndex::add(const PropIndexKey& key, NodeId id) {
  switch (key.key.index()) {
    case 0:
      bools_[std::get<0>(key.key)].insert(id);
      break;
    case 1:
      nums_[std::get<1>(key.key)].insert(id);
      break;
    default: {
      const std::string& s = std::get<2>(key.key);
      strs_.get_or_insert(s).insert(id);
    }
  }
}

void PropertyIndex::add(const Value& value, NodeId id) {
  // Texts, the common case, are looked up without building a key.
  if (const std::string* s = value.as_string()) {
    strs_.get_or_insert(*s).insert(id);
    return;
  }
  if (auto key = PropIndexKey::from_value(value)) add(*key, id);
}

void PropertyIndex::remove(const PropIndexKey& key, NodeId id) {
  switch (key.key.index()) {
    case 0:
      bools_[std::get<0>(key.key)].erase(id);
      break;
    case 1: {
      auto it = nums_.find(std::get<1>(key.key));
      if (it == nums_.end()) return;
      it->second.erase(id);
      // Dropping the emptied entry keeps key_count() and entries() from reporting a key without
      // ids.
      if (it->second.empty()) nums_.erase(it);
      break;
    }
    default: {
      const std::string& s = std::get<2>(key.key);
      IdSet* ids = strs_.find(s);
      if (ids == nullptr) return;
      ids->erase(id);
      if (ids->empty()) strs_.erase(s);
    }
  }
}

void PropertyIndex::remove(const Value& value, NodeId id) {
  if (const std::string* s = value.as_string()) {
    IdSet* ids = strs_.find(*s);
    if (ids == nullptr) return;
    ids->erase(id);
    if (ids->empty()) strs_.erase(*s);
    return;
  }
  if (auto key = PropIndexKey::from_value(value)) remove(*key, id);
}

void PropertyIndex::lookup(const PropIndexKey& key, std::vector<NodeId>& out) const {
  switch (key.key.index()) {
    case 0:
      bools_[std::get<0>(key.key)].append_to(out);
      break;
    case 1:
      if (auto it = nums_.find(std::get<1>(key.key)); it != nums_.end()) it->second.append_to(out);
      break;
    default:
      if (const IdSet* ids = strs_.find(std::get<2>(key.key))) ids->append_to(out);
  }
}

bool PropertyIndex::lookup(const Value& value, std::vector<NodeId>& out) const {
  if (const std::string* s = value.as_string()) {
    if (const IdSet* ids = strs_.find(*s)) ids->append_to(out);
    // True even when no id was found: the index has answered, and the answer is empty.
    return true;
  }
  auto key = PropIndexKey::from_value(value);
  if (!key) return false;
  lookup(*key, out);
  return true;
}

void PropertyIndex::lookup_num_range(Int128 lo, Int128 hi, std::vector<NodeId>& out) const {
  if (lo > hi) return;
  // Both ends are inclusive, and distinct floats can round to one key, so a strict comparison has
  // to be settled on the real values by the caller.
  for (auto it = nums_.lower_bound(lo); it != nums_.end() && it->first <= hi; ++it) {
    it->second.append_to(out);
  }
}

std::vector<std::pair<PropIndexKey, std::vector<NodeId>>> PropertyIndex::entries() const {
  std::vector<std::pair<PropIndexKey, std::vector<NodeId>>> out;
  auto put = [&](PropIndexKey k, const IdSet& ids) {
    std::vector<NodeId> v;
    ids.append_to(v);
    std::sort(v.begin(), v.end());
    out.emplace_back(std::move(k), std::move(v));
  };
  for (bool b : {false, true}) {
    if (!bools_[b].empty()) put(PropIndexKey::boolean(b), bools_[b]);
  }
  for (const auto& [n, ids] : nums_) put(PropIndexKey::num(n), ids);
  size_t first_str = out.size();
  for (const auto& e : strs_.entries()) put(PropIndexKey::str(e.key), e.value);
  // The hash table yields texts in no order, so only this tail needs sorting; booleans and numbers
  // were already put in key order.
  std::sort(out.begin() + first_str, out.end());
  return out;
}

}  // namespace ostrune
