#pragma once
// The string hash of every hashed table of texts (property maps, label indexes, key maps,
// the search's term table): eight bytes per multiply-fold step, which beats the library's
// hash on the short keys these tables hold. It is seeded once per process, so bucket order
// and probe sequences differ from run to run: nothing may depend on them, and no hash value
// is ever stored.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tessary::base {

// This process's seed (drawn on first use).
uint64_t string_hash_seed();

namespace string_hash_detail {
inline uint64_t mix(uint64_t a, uint64_t b) {
  const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}
}  // namespace string_hash_detail

// The hash of `s` under `seed`; callers hashing many texts fetch string_hash_seed() once.
inline uint64_t seeded_string_hash(std::string_view s, uint64_t seed) {
  using string_hash_detail::mix;
  const char* p = s.data();
  size_t n = s.size();
  uint64_t h = seed ^ (n * 0x9E3779B97F4A7C15ull);
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = mix(h ^ w, 0xA0761D6478BD642Full);
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = mix(h ^ w, 0xE7037ED1A0B428DBull);
  }
  return mix(h, 0x8EBC6AF09C88C6E3ull);
}

inline uint64_t seeded_string_hash(std::string_view s) {
  return seeded_string_hash(s, string_hash_seed());
}

// The same as a hasher for unordered containers; transparent, so that lookups by
// std::string_view do not allocate.
struct SeededStringHash {
  using is_transparent = void;
  // Deliberately not noexcept: libstdc++ then keeps each entry's hash, so lookups and
  // rehashing never hash a stored key again.
  size_t operator()(std::string_view s) const;
};

}  // namespace tessary::base
