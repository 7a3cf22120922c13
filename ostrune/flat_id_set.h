#pragma once
// A set of 64-bit ids for the graph's label indexes and node-to-hyperedge lists, where one set
// can hold every node of a label. The ids sit in one dense vector (iterated as a plain array);
// an open-addressing table of 32-bit positions into it, probed linearly and kept at most half
// full, finds them. Compared with a node-based set there is no allocation per id, and growing
// re-places positions from the dense vector instead of walking scattered nodes.
// Erasing moves the last id into the hole, so iteration order is unspecified. Not thread-safe.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrune {

class FlatIdSet {
 public:
  using const_iterator = std::vector<uint64_t>::const_iterator;

  size_t size() const { return ids_.size(); }
  bool empty() const { return ids_.empty(); }
  const_iterator begin() const { return ids_.begin(); }
  const_iterator end() const { return ids_.end(); }

  bool contains(uint64_t id) const { return find_slot(id) != kNone; }

  // False when the id was already there.
  bool insert(uint64_t id) {
    if ((ids_.size() + 1) * 2 > slots_.size()) grow();
    size_t s = home(id);
    while (slots_[s] != 0) {
      if (ids_[slots_[s] - 1] == id) return false;
      s = (s + 1) & mask_;
    }
    ids_.push_back(id);
    slots_[s] = static_cast<uint32_t>(ids_.size());
    return true;
  }

  // False when the id was not there.
  bool erase(uint64_t id) {
    size_t s = find_slot(id);
    if (s == kNone) return false;
    const size_t pos = slots_[s] - 1;
    const size_t last = ids_.size() - 1;
    if (pos != last) {
      // The last id takes the hole in the dense vector; its slot follows it.
      slots_[find_slot(ids_[last])] = static_cast<uint32_t>(pos + 1);
      ids_[pos] = ids_[last];
    }
    ids_.pop_back();
    // Backward-shift deletion: later entries of the probe run move up into the hole unless
    // their home lies cyclically after the hole, so every lookup still finds its id.
    size_t hole = s;
    for (size_t j = (s + 1) & mask_; slots_[j] != 0; j = (j + 1) & mask_) {
      size_t h = home(ids_[slots_[j] - 1]);
      if (((j - h) & mask_) >= ((j - hole) & mask_)) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    slots_[hole] = 0;
    return true;
  }

 private:
  static constexpr size_t kNone = ~size_t{0};

  size_t home(uint64_t id) const {
    // The finaliser of MurmurHash3: sequential ids spread over the whole table.
    id ^= id >> 33;
    id *= 0xff51afd7ed558ccdULL;
    id ^= id >> 33;
    return static_cast<size_t>(id) & mask_;
  }

  size_t find_slot(uint64_t id) const {
    if (slots_.empty()) return kNone;
    for (size_t s = home(id); slots_[s] != 0; s = (s + 1) & mask_) {
      if (ids_[slots_[s] - 1] == id) return s;
    }
    return kNone;
  }

  void grow() {
    size_t n = slots_.empty() ? 8 : slots_.size() * 2;
    slots_.assign(n, 0);
    mask_ = n - 1;
    for (size_t i = 0; i < ids_.size(); ++i) {
      size_t s = home(ids_[i]);
      while (slots_[s] != 0) s = (s + 1) & mask_;
      slots_[s] = static_cast<uint32_t>(i + 1);
    }
  }

  std::vector<uint64_t> ids_;    // the members, dense
  std::vector<uint32_t> slots_;  // position in ids_ plus one; 0 is an empty slot
  size_t mask_ = 0;              // slots_.size() - 1 (a power of two) once slots_ exists
};

}  // namespace ostrune
