#pragma once
// A set of 64-bit ids for the graph's label indexes and node-to-hyperedge lists, where one set
// can hold every node of a label. The ids sit in one dense vector (iterated as a plain array);
// a table of positions into it (IdSlots) finds them. Compared with a node-based set there is
// no allocation per id, and growing re-places positions from the dense vector instead of
// walking scattered nodes.
// Erasing moves the last id into the hole, so iteration order is unspecified. Not thread-safe.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ostrune/id_slots.h"

namespace ostrune {

class FlatIdSet {
 public:
  using const_iterator = std::vector<uint64_t>::const_iterator;

  size_t size() const { return ids_.size(); }
  bool empty() const { return ids_.empty(); }
  const_iterator begin() const { return ids_.begin(); }
  const_iterator end() const { return ids_.end(); }

  bool contains(uint64_t id) const { return slots_.find(id, key_at()) != IdSlots::kNone; }

  // False when the id was already there.
  bool insert(uint64_t id) {
    slots_.reserve(ids_.size() + 1, ids_.size(), key_at());
    bool found = false;
    size_t s = slots_.probe(id, key_at(), found);
    if (found) return false;
    ids_.push_back(id);
    slots_.point(s, ids_.size() - 1);
    return true;
  }

  // False when the id was not there.
  bool erase(uint64_t id) {
    size_t s = slots_.find(id, key_at());
    if (s == IdSlots::kNone) return false;
    const size_t pos = slots_.position(s);
    const size_t last = ids_.size() - 1;
    if (pos != last) {
      // The last id takes the hole in the dense vector; its slot follows it.
      slots_.point(slots_.find(ids_[last], key_at()), pos);
      ids_[pos] = ids_[last];
    }
    ids_.pop_back();
    slots_.vacate(s, key_at());
    return true;
  }

 private:
  struct KeyAt {
    const std::vector<uint64_t>* ids;
    uint64_t operator()(size_t pos) const { return (*ids)[pos]; }
  };
  KeyAt key_at() const { return {&ids_}; }

  std::vector<uint64_t> ids_;  // the members, dense
  IdSlots slots_;
};

}  // namespace ostrune
