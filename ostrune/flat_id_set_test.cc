#include "ostrune/flat_id_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace ostrune {
namespace {

void expect_same(const FlatIdSet<uint64_t>& flat, const std::set<uint64_t>& model) {
  ASSERT_EQ(flat.size(), model.size());
  ASSERT_EQ(flat.empty(), model.empty());
  std::vector<uint64_t> got(flat.begin(), flat.end());
  std::sort(got.begin(), got.end());
  ASSERT_EQ(got, std::vector<uint64_t>(model.begin(), model.end()));
  for (uint64_t id : model) ASSERT_TRUE(flat.contains(id)) << id;
}

// Random inserts and erases against std::set. Small id spaces make ids come back after being
// erased and keep probe runs crowded (the backward shift on erase); large and sparse ones,
// and ids near both ends of the range (0 included), exercise growth and the hash.
TEST(FlatIdSet, AgreesWithAnOrderedSet) {
  struct Case {
    const char* name;
    uint64_t space;
    uint64_t base;
    int erase_one_in;
  };
  const Case cases[] = {
      {"three ids", 3, 0, 2},
      {"sixty ids, erase heavy", 60, 0, 2},
      {"five thousand ids", 5000, 1, 3},
      {"sparse", 1u << 30, 7, 4},
      {"top of the range", 2000, ~uint64_t{0} - 1999, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(c.space);
    FlatIdSet<uint64_t> flat;
    std::set<uint64_t> model;
    for (int step = 0; step < 40000; ++step) {
      uint64_t id = c.base + rng() % c.space;
      if (rng() % static_cast<uint64_t>(c.erase_one_in) == 0) {
        ASSERT_EQ(flat.erase(id), model.erase(id) == 1) << id;
      } else {
        ASSERT_EQ(flat.insert(id), model.insert(id).second) << id;
      }
      if (step % 997 == 0 || c.space <= 60) expect_same(flat, model);
    }
    expect_same(flat, model);
    // Emptied completely, the set works as before.
    for (uint64_t id : std::vector<uint64_t>(model.begin(), model.end()))
      ASSERT_TRUE(flat.erase(id));
    EXPECT_TRUE(flat.empty());
    EXPECT_FALSE(flat.contains(c.base));
    EXPECT_FALSE(flat.erase(c.base));
    EXPECT_TRUE(flat.insert(c.base));
    EXPECT_TRUE(flat.contains(c.base));
  }
}

TEST(FlatIdSet, SequentialIdsAsTheLabelIndexGetsThem) {
  FlatIdSet<uint64_t> flat;
  EXPECT_FALSE(flat.contains(1));
  EXPECT_FALSE(flat.erase(1));
  for (uint64_t id = 1; id <= 100000; ++id) ASSERT_TRUE(flat.insert(id));
  EXPECT_FALSE(flat.insert(5000));
  EXPECT_EQ(flat.size(), 100000u);
  for (uint64_t id = 2; id <= 100000; id += 2) ASSERT_TRUE(flat.erase(id));
  EXPECT_EQ(flat.size(), 50000u);
  for (uint64_t id = 1; id <= 100000; ++id) ASSERT_EQ(flat.contains(id), id % 2 == 1) << id;
  // Moved from and copied, the contents go along.
  FlatIdSet copy = flat;
  FlatIdSet moved = std::move(flat);
  EXPECT_EQ(copy.size(), 50000u);
  EXPECT_EQ(moved.size(), 50000u);
  EXPECT_TRUE(moved.contains(99999));
  EXPECT_TRUE(copy.erase(99999));
  EXPECT_TRUE(moved.contains(99999));
}

}  // namespace
}  // namespace ostrune
