#include "tessary-base/string_hash.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_map>

namespace tessary::base {
namespace {

// Every byte and the length count: texts one byte apart (in the folded words, in the tail,
// or only by a trailing zero byte) hash apart.
TEST(StringHash, EveryByteAndTheLengthCount) {
  const uint64_t seed = string_hash_seed();
  std::set<uint64_t> seen;
  size_t texts = 0;
  for (size_t len = 0; len <= 24; ++len) {
    std::string base(len, 'a');
    seen.insert(seeded_string_hash(base, seed));
    ++texts;
    for (size_t i = 0; i < len; ++i) {
      std::string changed = base;
      changed[i] = 'b';
      seen.insert(seeded_string_hash(changed, seed));
      ++texts;
    }
    seen.insert(seeded_string_hash(base + '\0', seed));
    ++texts;
  }
  EXPECT_EQ(seen.size(), texts);
}

TEST(StringHash, HasherAgreesWithTheFunctionAndLooksUpByView) {
  EXPECT_EQ(SeededStringHash{}("a key of some length"),
            static_cast<size_t>(seeded_string_hash("a key of some length")));
  std::unordered_map<std::string, int, SeededStringHash, std::equal_to<>> map;
  map.emplace("label", 1);
  EXPECT_EQ(map.find(std::string_view("label"))->second, 1);
}

}  // namespace
}  // namespace tessary::base
