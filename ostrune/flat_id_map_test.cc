#include "ostrune/flat_id_map.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace ostrune {
namespace {

// Values own heap memory and cannot be copied, like the graph's slots.
using Owned = std::unique_ptr<std::string>;

void expect_same(const FlatIdMap<uint64_t, Owned>& flat,
                 const std::map<uint64_t, std::string>& model) {
  ASSERT_EQ(flat.size(), model.size());
  std::map<uint64_t, std::string> got;
  for (const auto& [id, value] : flat) ASSERT_TRUE(got.emplace(id, *value).second) << id;
  ASSERT_EQ(got, model);
  for (const auto& [id, text] : model) {
    auto it = flat.find(id);
    ASSERT_NE(it, flat.end()) << id;
    ASSERT_EQ(it->first, id);
    ASSERT_EQ(*it->second, text);
  }
}

// Random inserts, replacements and erases (by id and by iterator) against std::map. Small id
// spaces bring ids back after they were erased and crowd the probe runs (the backward shift
// on erase, the last entry moving into the hole); sparse ones, strides that put ids in one
// slot run of their block or each in a block of its own, and ids at the top of the range (0
// included by the first case) exercise growth and the hash.
TEST(FlatIdMap, AgreesWithAnOrderedMap) {
  struct Case {
    const char* name;
    uint64_t space;
    uint64_t base;
    uint64_t stride;
    size_t reserve;
  };
  const Case cases[] = {
      {"three ids", 3, 0, 1, 0},
      {"sixty ids", 60, 0, 1, 0},
      {"five thousand ids, reserved", 5000, 1, 1, 5000},
      {"stride 2", 3000, 1, 2, 0},
      {"stride 16", 3000, 5, 16, 0},
      {"stride 2^20", 3000, 0, 1u << 20, 0},
      {"sparse", 1u << 30, 7, 1, 0},
      {"top of the range", 2000, ~uint64_t{0} - 1999, 1, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(c.space);
    FlatIdMap<uint64_t, Owned> flat;
    flat.reserve(c.reserve);
    std::map<uint64_t, std::string> model;
    for (int step = 0; step < 30000; ++step) {
      uint64_t id = c.base + rng() % c.space * c.stride;
      std::string text = std::to_string(step);
      switch (rng() % 5) {
        case 0:
          ASSERT_EQ(flat.erase(id), model.erase(id)) << id;
          break;
        case 1:
          if (auto it = flat.find(id); it != flat.end()) {
            flat.erase(it);
            model.erase(id);
          }
          break;
        case 2:
          flat.insert_or_assign(id, std::make_unique<std::string>(text));
          model[id] = text;
          break;
        default: {
          auto [it, inserted] = flat.try_emplace(id, std::make_unique<std::string>(text));
          ASSERT_EQ(inserted, model.emplace(id, text).second) << id;
          ASSERT_EQ(it->first, id);
          ASSERT_EQ(*it->second, model[id]);
        }
      }
      if (step % 997 == 0 || c.space <= 60) expect_same(flat, model);
    }
    expect_same(flat, model);
    while (!flat.empty()) flat.erase(flat.begin());
    EXPECT_FALSE(flat.contains(c.base));
    EXPECT_EQ(flat.erase(c.base), 0u);
    EXPECT_TRUE(flat.try_emplace(c.base, std::make_unique<std::string>("back")).second);
    EXPECT_EQ(*flat.find(c.base)->second, "back");
  }
}

// After reserve(n), the first n inserts keep every entry where it is.
TEST(FlatIdMap, ReserveKeepsEntriesInPlace) {
  FlatIdMap<uint64_t, Owned> flat;
  flat.reserve(1000);
  const auto* first = &*flat.try_emplace(1, std::make_unique<std::string>("one")).first;
  for (uint64_t id = 2; id <= 1000; ++id) flat.try_emplace(id, nullptr);
  EXPECT_EQ(&*flat.find(1), first);
  EXPECT_EQ(*first->second, "one");
}

// assign() against inserting the same entries one by one with insert_or_assign: the same
// entries in the same order, repeated ids (next to each other, far apart, three times) included.
TEST(FlatIdMap, AssignAgreesWithInsertingInOrder) {
  const std::vector<std::vector<uint64_t>> cases = {
      {}, {7}, {1, 2, 3, 2, 1, 4}, {5, 5, 5}, {9, 1, 9, 2, 9, 3, ~uint64_t{0}, 0, ~uint64_t{0}},
  };
  std::vector<std::vector<uint64_t>> all = cases;
  std::mt19937_64 rng(11);
  std::vector<uint64_t> many;
  for (int i = 0; i < 5000; ++i) many.push_back(rng() % 3000);
  all.push_back(many);
  for (const auto& ids : all) {
    SCOPED_TRACE(ids.size());
    FlatIdMap<uint64_t, Owned> one_by_one;
    std::vector<FlatIdMap<uint64_t, Owned>::value_type> entries;
    for (size_t i = 0; i < ids.size(); ++i) {
      one_by_one.insert_or_assign(ids[i], std::make_unique<std::string>(std::to_string(i)));
      entries.emplace_back(ids[i], std::make_unique<std::string>(std::to_string(i)));
    }
    FlatIdMap<uint64_t, Owned> assigned;
    assigned.assign(std::move(entries));
    ASSERT_EQ(assigned.size(), one_by_one.size());
    auto it = assigned.begin();
    for (const auto& [id, value] : one_by_one) {
      EXPECT_EQ(it->first, id);
      EXPECT_EQ(*it->second, *value);
      EXPECT_EQ(assigned.find(id), it);
      ++it;
    }
    EXPECT_EQ(assigned.find(123456789), assigned.end());
  }
}

}  // namespace
}  // namespace ostrune
