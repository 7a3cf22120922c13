/*
 * Draws one random seed per process in a function-local static, which C++ initializes once even
 * when threads race, and hashes container keys with it.
 */
#include "tessary-base/string_hash.h"

#include <random>

namespace tessary::base {

uint64_t string_hash_seed() {
  static const uint64_t seed = [] {
    std::random_device rd;
    return (static_cast<uint64_t>(rd()) << 32) ^ rd() ^ 0x9E3779B97F4A7C15ull;
  }();
  return seed;
}

size_t SeededStringHash::operator()(std::string_view s) const {
  static const uint64_t seed = string_hash_seed();
  return static_cast<size_t>(seeded_string_hash(s, seed));
}

}  // namespace tessary::base
