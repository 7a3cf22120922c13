#pragma once
// A set of ids (64-bit numbers or the typed ids of ids.h) for the graph's label indexes and
// node-to-hyperedge lists, where one set can hold every node of a label. The ids sit in one dense
// vector (iterated as a plain array); a table of positions into it (IdSlots) finds them. Compared
// with a node-based set there is no allocation per id, and growing re-places positions from the
// dense vector instead of walking scattered nodes. Erasing moves the last id into the hole, so
// iteration order is unspecified. Not thread-safe.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ostrune/id_slots.h"

namespace ostrune {

template <class K>
class FlatIdSet {
 public:
  using const_iterator = std::vector<K>::const_iterator;

  size_t size() const { return ids_.size(); }
  bool empty() const { return ids_.empty(); }
  const_iterator begin() const { return ids_.begin(); }
  const_iterator end() const { return ids_.end(); }

  bool contains(K id) const { return slots_.find(id_bits(id), key_at()) != IdSlots::kNone; }

  // False when the id was already there.
  bool insert(K id) {
    slots_.reserve(ids_.size() + 1, ids_.size(), key_at());
    bool found = false;
    size_t s = slots_.probe(id_bits(id), key_at(), found);
    if (found) return false;
    ids_.push_back(id);
    slots_.point(s, ids_.size() - 1);
    return true;
  }

  // False when the id was not there.
  bool erase(K id) {
    size_t s = slots_.find(id_bits(id), key_at());
    if (s == IdSlots::kNone) return false;
    const size_t pos = slots_.position(s);
    const size_t last = ids_.size() - 1;
    if (pos != last) {
      // The last id takes the hole in the dense vector; its slot follows it.
      slots_.point(slots_.find(id_bits(ids_[last]), key_at()), pos);
      ids_[pos] = ids_[last];
    }
    ids_.pop_back();
    slots_.vacate(s, key_at());
    return true;
  }

 private:
  struct KeyAt {
    const std::vector<K>* ids;
    uint64_t operator()(size_t pos) const { return id_bits((*ids)[pos]); }
  };
  KeyAt key_at() const { return {&ids_}; }

  std::vector<K> ids_;  // the members, dense
  IdSlots slots_;
};

}  // namespace ostrune
