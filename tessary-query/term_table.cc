/*
 * Looks up and adds terms by probing from the hash's low bits until a text matches or an empty
 * slot ends the search. Slots hold ids, so texts are compared through term(). At least half the
 * slots stay empty, so every probe ends.
 */
#include "tessary-query/term_table.h"

#include "tessary-base/string_hash.h"

namespace tessary::query {

uint32_t TermTable::find(std::string_view term) const {
  // Without slots, the mask below would wrap around and index nothing.
  if (slots_.empty()) return kNotFound;
  const uint64_t h = tessary::base::seeded_string_hash(term);
  const uint32_t tag = static_cast<uint32_t>(h >> 32);
  const size_t mask = slots_.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.id_plus_one == 0) return kNotFound;
    if (s.tag == tag && this->term(s.id_plus_one - 1) == term) return s.id_plus_one - 1;
  }
}

uint32_t TermTable::intern(std::string_view term) {
  // With 64 slots, the 33rd term gives 66 > 64 and doubles them first.
  if (2 * (ends_.size() + 1) > slots_.size()) grow();
  const uint64_t h = tessary::base::seeded_string_hash(term);
  const uint32_t tag = static_cast<uint32_t>(h >> 32);
  const size_t mask = slots_.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.id_plus_one == 0) {
      arena_.append(term);
      ends_.push_back(arena_.size());
      // Read after the push, so the first term stores 1 and gets id 0.
      s.id_plus_one = static_cast<uint32_t>(ends_.size());
      s.tag = tag;
      return s.id_plus_one - 1;
    }
    if (s.tag == tag && this->term(s.id_plus_one - 1) == term) return s.id_plus_one - 1;
  }
}

void TermTable::grow() {
  const size_t size = slots_.empty() ? 64 : slots_.size() * 2;
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(size, Slot{});
  const size_t mask = size - 1;
  const uint64_t seed = tessary::base::string_hash_seed();
  for (const Slot& s : old) {
    if (s.id_plus_one == 0) continue;
    const uint64_t h = tessary::base::seeded_string_hash(term(s.id_plus_one - 1), seed);
    // Stored terms are distinct, so the first empty slot will do.
    size_t i = h & mask;
    while (slots_[i].id_plus_one != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

// Leaves slots_ alone, since probing depends on its size.
void TermTable::shrink_to_fit() {
  arena_.shrink_to_fit();
  ends_.shrink_to_fit();
}

size_t TermTable::memory_bytes() const {
  return slots_.capacity() * sizeof(Slot) + arena_.capacity() + ends_.capacity() * sizeof(uint64_t);
}

}  // namespace tessary::query
