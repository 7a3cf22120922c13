#pragma once
// A map from ids (64-bit numbers or the typed ids of ids.h) to values for the graph's node and edge
// tables. The entries sit in one dense vector of (id, value) pairs; a table of positions into it
// (IdSlots) finds them, as in FlatIdSet. Compared with a node-based map there is no allocation per
// entry, iteration walks a plain array, and growing re-places positions from the dense vector
// instead of walking scattered nodes.
//
// Contracts that differ from std::unordered_map:
// - Any insert may move every entry (the dense vector grows), so it invalidates all iterators
//   and references into the map; reserve() ahead keeps them for that many inserts.
// - Erasing moves the last entry into the hole: the erased entry's iterator then points at the
//   moved one, and iteration order is unspecified.
// - Keys are stored as plain (non-const) ids; callers must not change them through iterators.
// Not thread-safe.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <tuple>
#include <utility>
#include <vector>

#include "ostrune/id_slots.h"

namespace ostrune {

template <class K, class V>
class FlatIdMap {
 public:
  using value_type = std::pair<K, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  iterator find(K id) {
    size_t s = slots_.find(id_bits(id), key_at());
    return s == IdSlots::kNone ? end() : entries_.begin() + slots_.position(s);
  }
  const_iterator find(K id) const {
    size_t s = slots_.find(id_bits(id), key_at());
    return s == IdSlots::kNone ? end() : entries_.begin() + slots_.position(s);
  }
  bool contains(K id) const { return slots_.find(id_bits(id), key_at()) != IdSlots::kNone; }

  // Inserts (id, V(args...)) unless the id is present; the entry and whether it is new.
  template <class... Args>
  std::pair<iterator, bool> try_emplace(K id, Args&&... args) {
    slots_.reserve(entries_.size() + 1, entries_.size(), key_at());
    bool found = false;
    size_t s = slots_.probe(id_bits(id), key_at(), found);
    if (found) return {entries_.begin() + slots_.position(s), false};
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(id),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    slots_.point(s, entries_.size() - 1);
    return {entries_.end() - 1, true};
  }
  std::pair<iterator, bool> emplace(K id, V value) { return try_emplace(id, std::move(value)); }
  // Sets the id's value, replacing what it held.
  iterator insert_or_assign(K id, V value) {
    auto [it, inserted] = try_emplace(id);
    it->second = std::move(value);
    return it;
  }

  // Removes the entry at `it` (which must be valid); the last entry moves into its place.
  void erase(const_iterator it) {
    const size_t pos = static_cast<size_t>(it - entries_.cbegin());
    const size_t s = slots_.find(id_bits(it->first), key_at());
    const size_t last = entries_.size() - 1;
    if (pos != last) {
      slots_.point(slots_.find(id_bits(entries_[last].first), key_at()), pos);
      entries_[pos] = std::move(entries_[last]);
    }
    entries_.pop_back();
    slots_.vacate(s, key_at());
  }
  // The number of entries removed (0 or 1).
  size_t erase(K id) {
    auto it = find(id);
    if (it == end()) return 0;
    erase(it);
    return 1;
  }

  // Makes `entries` the map's content, in their order, as inserting them one after another
  // with insert_or_assign would: a repeated id keeps the place of its first entry and the
  // value of its last. The map must be empty.
  void assign(std::vector<value_type> entries) {
    entries_ = std::move(entries);
    slots_.reserve(entries_.size(), 0, key_at());
    size_t kept = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
      bool found = false;
      size_t s = slots_.probe(id_bits(entries_[i].first), key_at(), found);
      if (found) {
        entries_[slots_.position(s)].second = std::move(entries_[i].second);
        continue;
      }
      if (kept != i) entries_[kept] = std::move(entries_[i]);
      slots_.point(s, kept++);
    }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(kept), entries_.end());
  }

  // Room for `n` entries in all, so that inserts up to that size neither move entries nor
  // re-place positions.
  void reserve(size_t n) {
    entries_.reserve(n);
    slots_.reserve(n, entries_.size(), key_at());
  }
  // Room for `n` entries in the dense vector only, for a guess at the final size: inserts up
  // to it do not move entries, while the table of positions still grows with the entries
  // present (re-placing them from the dense vector), so a guess too high costs only address
  // space that is never touched.
  void reserve_entries(size_t n) { entries_.reserve(n); }

 private:
  struct KeyAt {
    const std::vector<value_type>* entries;
    uint64_t operator()(size_t pos) const { return id_bits((*entries)[pos].first); }
  };
  KeyAt key_at() const { return {&entries_}; }

  std::vector<value_type> entries_;  // dense
  IdSlots slots_;
};

}  // namespace ostrune
