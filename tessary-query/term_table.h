#pragma once
// Interns term texts to dense ids 0, 1, 2, ... in order of first appearance. Open addressing
// with linear probing over a power-of-two slot array; the texts live back to back in one
// arena. The hash is seeded once per process, so probe sequences differ between runs while
// ids (first-appearance order) never do.
// Not thread-safe for intern(); find() and term() may run concurrently once interning stops.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::query {

class TermTable {
 public:
  static constexpr uint32_t kNotFound = UINT32_MAX;

  // The id of `term`, adding it when new.
  uint32_t intern(std::string_view term);
  // The id of `term`, or kNotFound.
  uint32_t find(std::string_view term) const;

  size_t size() const { return ends_.size(); }
  std::string_view term(uint32_t id) const {
    const uint64_t begin = id == 0 ? 0 : ends_[id - 1];
    return std::string_view(arena_).substr(begin, ends_[id] - begin);
  }
  // The texts back to back, and the end offset of each id's text in them.
  std::string_view arena() const { return arena_; }
  std::span<const uint64_t> ends() const { return ends_; }
  // Frees spare capacity once interning is done.
  void shrink_to_fit();
  size_t memory_bytes() const;

 private:
  struct Slot {
    uint32_t id_plus_one = 0;  // 0: empty
    uint32_t tag = 0;          // high half of the hash, to skip most text comparisons
  };
  void grow();

  std::vector<Slot> slots_;
  std::string arena_;
  std::vector<uint64_t> ends_;  // by id: end offset of its text in arena_
};

}  // namespace tessary::query
