#include "ostrune/id_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace ostrune {
namespace {

std::vector<uint64_t> as_vector(const IdList& list) {
  return std::vector<uint64_t>(list.begin(), list.end());
}

// Random appends and removals against std::vector, with copies and moves taken along the way,
// across the change from the inline id to the heap and back to few ids. Few distinct ids make
// repeats (removed all at once) common.
TEST(IdList, AgreesWithAVector) {
  struct Case {
    const char* name;
    uint64_t distinct;
    int steps;
    int erase_one_in;
  };
  const Case cases[] = {
      {"one id, often removed", 1, 200, 2},
      {"three ids with repeats", 3, 500, 3},
      {"growing past the inline id", 1u << 20, 2000, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(42);
    IdList list;
    std::vector<uint64_t> model;
    for (int step = 0; step < c.steps; ++step) {
      const uint64_t id = rng() % c.distinct;
      if (rng() % c.erase_one_in == 0) {
        list.erase_all(id);
        std::erase(model, id);
      } else {
        list.push_back(id);
        model.push_back(id);
      }
      if (step % 7 == 0) {
        IdList copy = list;
        ASSERT_EQ(as_vector(copy), model);
        IdList moved = std::move(copy);
        ASSERT_TRUE(copy.empty());
        list = std::move(moved);
      }
      if (step % 11 == 0) {
        IdList other;
        other.push_back(99);
        other.push_back(98);
        other = list;
        ASSERT_TRUE(other == list);
      }
      ASSERT_EQ(list.size(), model.size());
      ASSERT_EQ(as_vector(list), model);
    }
  }
}

// A list encodes to the bytes of the std::vector<uint64_t> it holds and decodes back from
// them; a damaged list fails to decode as that vector's would.
TEST(IdList, EncodesAsAVectorOfIds) {
  const std::vector<std::vector<uint64_t>> cases = {
      {}, {7}, {1, 2}, {5, 5, 5, 5, 5}, {0, ~uint64_t{0}, 300, 1u << 31}};
  for (const auto& ids : cases) {
    IdList list(ids);
    const std::vector<uint8_t> bytes = encode_record(list);
    EXPECT_EQ(bytes, encode_record(ids));
    auto back = try_decode_record<IdList>(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(as_vector(back->value), ids);
  }
  std::vector<uint8_t> cut = encode_record(std::vector<uint64_t>{1000, 2000, 3000});
  cut.pop_back();
  const std::vector<std::vector<uint8_t>> damaged = {
      cut,  // the last id cut short
      {0x05, 0x01, 0x02},                // more ids counted than bytes left
      {0xFD, 0x01},                      // a count cut short
      {0x02, 0x01, 0xFE},                // an id of no known width
      {0x03, 0x01, 0xFB, 0x05},          // a two-byte id with one byte left
  };
  for (const auto& bytes : damaged) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    auto as_list = try_decode_record<IdList>(bytes);
    auto as_ids = try_decode_record<std::vector<uint64_t>>(bytes);
    ASSERT_FALSE(as_list.has_value());
    ASSERT_FALSE(as_ids.has_value());
    EXPECT_EQ(as_list.error().message(), as_ids.error().message());
  }
}

}  // namespace
}  // namespace ostrune
