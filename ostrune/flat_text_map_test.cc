/*
 * Checks FlatTextMap through its public calls. One test applies the same random operations to the
 * map and to a std::map and compares them, the other covers the empty key and keys sharing a
 * prefix.
 */
#include "ostrune/flat_text_map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace ostrune {
namespace {

// Random inserts and erases against std::map, with a key space small enough that keys come
// back after being erased (exercising tombstones and the move of the last entry).
TEST(FlatTextMap, AgreesWithAnOrderedMap) {
  for (int keys : {3, 40, 3000}) {
    SCOPED_TRACE(keys);
    // Seeded with the key count, so a failing run repeats exactly.
    std::mt19937_64 rng(keys);
    FlatTextMap<int> flat;
    std::map<std::string, int> model;
    for (int step = 0; step < 40000; ++step) {
      std::string k = "key-" + std::to_string(rng() % keys);
      if (rng() % 3 == 0) {
        ASSERT_EQ(flat.erase(k), model.erase(k) == 1);
      } else {
        int v = static_cast<int>(rng() % 1000);
        flat.get_or_insert(k) = v;
        model[k] = v;
      }
      // A full comparison walks both maps, so the larger key spaces get one per 997 steps, while
      // three keys are checked after each step.
      if (step % 997 == 0 || keys == 3) {
        ASSERT_EQ(flat.size(), model.size());
        for (const auto& [mk, mv] : model) {
          const int* got = flat.find(mk);
          ASSERT_NE(got, nullptr) << mk;
          ASSERT_EQ(*got, mv);
        }
        for (const auto& e : flat.entries()) ASSERT_TRUE(model.contains(e.key));
      }
    }
    for (const auto& [mk, mv] : model) ASSERT_TRUE(flat.erase(mk));
    EXPECT_TRUE(flat.empty());
    EXPECT_EQ(flat.find("key-1"), nullptr);
  }
}

TEST(FlatTextMap, EmptyAndPrefixKeysAreDistinct) {
  FlatTextMap<int> m;
  EXPECT_EQ(m.find(""), nullptr);
  EXPECT_FALSE(m.erase("a"));
  m.get_or_insert("") = 1;
  m.get_or_insert("a") = 2;
  m.get_or_insert("ab") = 3;
  // The explicit length 3 keeps the zero byte; built from the bare literal, the string would stop
  // at "a" and overwrite the value 2.
  m.get_or_insert(std::string("a\0b", 3)) = 4;
  EXPECT_EQ(*m.find(""), 1);
  EXPECT_EQ(*m.find("a"), 2);
  EXPECT_EQ(*m.find("ab"), 3);
  EXPECT_EQ(*m.find(std::string("a\0b", 3)), 4);
  EXPECT_EQ(m.size(), 4u);
}

}  // namespace
}  // namespace ostrune
