#pragma once
// The lookup half of FlatIdSet and FlatIdMap: an open-addressing table of 32-bit positions
// (plus one; 0 is an empty slot) into the caller's dense array of entries keyed by 64-bit ids,
// probed linearly and kept at most half full. The table does not hold the ids: every
// operation takes `key_at`, a function from a position to the id of the entry there.
//
// Where an id goes: ids are hashed in blocks of 16 consecutive ids. The block number is
// mixed and picks an aligned run of 16 slots; the id's low four bits pick its slot in the run.
// Ids handed out one after another (as the graph does) therefore fill 64 bytes of slots
// before moving to the next, while ids with a stride or none still scatter over the table as
// with a plain hash (at most 16 ids share a block).
// Not thread-safe.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrune {

// The number behind a key of the flat id tables; typed ids (ids.h) give their own.
constexpr uint64_t id_bits(uint64_t id) {
  return id;
}

class IdSlots {
 public:
  static constexpr size_t kNone = ~size_t{0};

  // The slot holding `id`, or kNone.
  template <class KeyAt>
  size_t find(uint64_t id, const KeyAt& key_at) const {
    if (slots_.empty()) return kNone;
    for (size_t s = home(id); slots_[s] != 0; s = (s + 1) & mask_) {
      if (key_at(slots_[s] - 1) == id) return s;
    }
    return kNone;
  }
  // The slot holding `id`, or the empty slot where it would go (then `found` is false). The
  // table must have room (reserve() for one more entry first).
  template <class KeyAt>
  size_t probe(uint64_t id, const KeyAt& key_at, bool& found) const {
    size_t s = home(id);
    while (slots_[s] != 0) {
      if (key_at(slots_[s] - 1) == id) {
        found = true;
        return s;
      }
      s = (s + 1) & mask_;
    }
    found = false;
    return s;
  }

  size_t position(size_t slot) const { return slots_[slot] - 1; }
  void point(size_t slot, size_t position) { slots_[slot] = static_cast<uint32_t>(position + 1); }

  // Room for `n` entries; when the table grows, the `count` present ones are re-placed.
  template <class KeyAt>
  void reserve(size_t n, size_t count, const KeyAt& key_at) {
    if (n * 2 <= slots_.size()) return;
    size_t size = slots_.empty() ? 16 : slots_.size() * 2;
    while (size < n * 2) size *= 2;
    slots_.assign(size, 0);
    mask_ = size - 1;
    for (size_t i = 0; i < count; ++i) {
      size_t s = home(key_at(i));
      while (slots_[s] != 0) s = (s + 1) & mask_;
      slots_[s] = static_cast<uint32_t>(i + 1);
    }
  }

  // Empties `slot` after its entry left the dense array. Backward-shift deletion: later
  // entries of the probe run move up into the hole unless their home lies cyclically after
  // the hole, so every lookup still finds its id.
  template <class KeyAt>
  void vacate(size_t slot, const KeyAt& key_at) {
    size_t hole = slot;
    for (size_t j = (slot + 1) & mask_; slots_[j] != 0; j = (j + 1) & mask_) {
      size_t h = home(key_at(slots_[j] - 1));
      if (((j - h) & mask_) >= ((j - hole) & mask_)) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    slots_[hole] = 0;
  }

 private:
  size_t home(uint64_t id) const {
    // The finaliser of MurmurHash3 on the block number, then the id's place in its block.
    uint64_t block = id >> 4;
    block ^= block >> 33;
    block *= 0xff51afd7ed558ccdULL;
    block ^= block >> 33;
    return static_cast<size_t>((block << 4) | (id & 15)) & mask_;
  }

  std::vector<uint32_t> slots_;  // position plus one; 0 is an empty slot
  size_t mask_ = 0;              // slots_.size() - 1 (a power of two) once slots_ exists
};

}  // namespace ostrune
