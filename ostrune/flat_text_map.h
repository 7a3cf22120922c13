#pragma once
// An open-addressing hash map from text to V for the text entries of property indexes, where
// a node insert adds one new key to a table of hundreds of thousands. Compared with a
// node-based map it keeps the probe in one compact slot array (one cache line per lookup in
// the common case) and the entries in one dense vector, with no allocation per key beyond the
// text itself. Slots hold the full 64-bit hash, so texts are compared only on a hash match.
// Erasing moves the last entry into the hole. Not thread-safe; iteration order is unspecified.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrune/value.h"

namespace ostrune {

template <class V>
class FlatTextMap {
 public:
  struct Entry {
    std::string key;
    uint64_t hash;
    V value;
  };

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::vector<Entry>& entries() const { return entries_; }

  static uint64_t hash_of(std::string_view key) { return tessary::base::SeededStringHash{}(key); }

  V* find(std::string_view key) {
    size_t s = find_slot(key, hash_of(key));
    return s == kNone ? nullptr : &entries_[slots_[s].entry].value;
  }
  const V* find(std::string_view key) const { return const_cast<FlatTextMap*>(this)->find(key); }

  // The value under `key`, default-constructed first when absent.
  V& get_or_insert(std::string_view key) {
    uint64_t h = hash_of(key);
    size_t s = find_slot(key, h);
    if (s != kNone) return entries_[slots_[s].entry].value;
    if ((entries_.size() + tombstones_ + 1) * 4 > slots_.size() * 3) grow();
    size_t i = h & mask();
    while (slots_[i].entry < kTombstone) i = (i + 1) & mask();
    if (slots_[i].entry == kTombstone) --tombstones_;
    slots_[i] = Slot{h, static_cast<uint32_t>(entries_.size())};
    entries_.push_back(Entry{std::string(key), h, V{}});
    return entries_.back().value;
  }

  bool erase(std::string_view key) {
    size_t s = find_slot(key, hash_of(key));
    if (s == kNone) return false;
    uint32_t e = slots_[s].entry;
    slots_[s].entry = kTombstone;
    ++tombstones_;
    uint32_t last = static_cast<uint32_t>(entries_.size() - 1);
    if (e != last) {
      // Point the last entry's slot at the hole it moves into.
      size_t i = entries_[last].hash & mask();
      while (slots_[i].entry != last) i = (i + 1) & mask();
      slots_[i].entry = e;
      entries_[e] = std::move(entries_[last]);
    }
    entries_.pop_back();
    return true;
  }

 private:
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
  static constexpr uint32_t kTombstone = 0xFFFFFFFEu;
  static constexpr size_t kNone = ~size_t{0};
  struct Slot {
    uint64_t hash = 0;
    uint32_t entry = kEmpty;
  };

  size_t mask() const { return slots_.size() - 1; }

  size_t find_slot(std::string_view key, uint64_t h) const {
    if (slots_.empty()) return kNone;
    for (size_t i = h & mask();; i = (i + 1) & mask()) {
      const Slot& s = slots_[i];
      if (s.entry == kEmpty) return kNone;
      if (s.entry != kTombstone && s.hash == h && entries_[s.entry].key == key) return i;
    }
  }

  void grow() {
    size_t n = slots_.empty() ? 16 : slots_.size();
    while ((entries_.size() + 1) * 2 > n) n *= 2;  // at most half full after a rebuild
    slots_.assign(n, Slot{});
    tombstones_ = 0;
    for (uint32_t e = 0; e < entries_.size(); ++e) {
      size_t i = entries_[e].hash & mask();
      while (slots_[i].entry != kEmpty) i = (i + 1) & mask();
      slots_[i] = Slot{entries_[e].hash, e};
    }
  }

  std::vector<Slot> slots_;
  std::vector<Entry> entries_;
  size_t tombstones_ = 0;
};

}  // namespace ostrune
