#include "ostrune/edge_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace ostrune {
namespace {

using Ids = std::vector<EdgeId>;

Ids as_ids(std::span<const EdgeId> ids) {
  return Ids(ids.begin(), ids.end());
}

Ids ids(std::initializer_list<uint64_t> numbers) {
  Ids out;
  for (uint64_t n : numbers) out.push_back(EdgeId(n));
  return out;
}

void expect_lists(const EdgeLists& lists, const Ids& out, const Ids& in) {
  ASSERT_EQ(as_ids(lists.out()), out);
  ASSERT_EQ(as_ids(lists.in()), in);
}

// Random appends and removals on both lists against two std::vectors, with copies and moves
// along the way, so that the lists cross between inline and heap storage in both directions
// and through every capacity. Few distinct ids make repeats (removed all at once) common.
TEST(EdgeLists, AgreeWithTwoVectors) {
  struct Case {
    const char* name;
    uint64_t distinct;
    int steps;
    int erase_one_in;
  };
  const Case cases[] = {
      {"around the inline limit", 4, 600, 2},
      {"few ids with repeats", 6, 1000, 3},
      {"growing long lists", 1u << 20, 3000, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(7);
    EdgeLists lists;
    Ids out, in;
    for (int step = 0; step < c.steps; ++step) {
      const EdgeId id(rng() % c.distinct);
      const bool outgoing = rng() % 2 == 0;
      Ids& model = outgoing ? out : in;
      if (rng() % c.erase_one_in == 0) {
        outgoing ? lists.erase_out(id) : lists.erase_in(id);
        std::erase(model, id);
      } else {
        outgoing ? lists.push_out(id) : lists.push_in(id);
        model.push_back(id);
      }
      if (step % 7 == 0) {
        EdgeLists copy = lists;
        expect_lists(copy, out, in);
        EdgeLists moved = std::move(copy);
        expect_lists(copy, {}, {});
        lists = std::move(moved);
      }
      if (step % 11 == 0) {
        EdgeLists other(ids({1, 2, 3, 4, 5}), ids({6}));
        other = lists;
        expect_lists(other, out, in);
      }
      expect_lists(lists, out, in);
    }
  }
}

// The two lists encode as two std::vector<EdgeId> one after the other and decode back from
// them; damaged bytes fail to decode as those vectors' would.
TEST(EdgeLists, EncodeAsTwoVectorsOfIds) {
  const std::vector<std::pair<Ids, Ids>> cases = {
      {ids({}), ids({})},
      {ids({7}), ids({})},
      {ids({}), ids({9})},
      {ids({1, 2}), ids({3})},
      {ids({5, 5, 5, 5, 5}), ids({})},
      {ids({0, ~uint64_t{0}}), ids({300, 1u << 31, 12, 13, 14, 15, 16, 17, 18, 19})},
  };
  for (const auto& [out, in] : cases) {
    EdgeLists lists(out, in);
    const std::vector<uint8_t> bytes = encode_record(lists);
    EXPECT_EQ(bytes, encode_record(std::pair(out, in)));
    auto back = try_decode_record<EdgeLists>(bytes);
    ASSERT_TRUE(back.has_value());
    expect_lists(back->value, out, in);
  }
  std::vector<uint8_t> cut = encode_record(std::pair(ids({1000, 2000}), ids({3000})));
  cut.pop_back();
  const std::vector<std::vector<uint8_t>> damaged = {
      cut,                       // the last id cut short
      {0x05, 0x01, 0x02},        // more ids counted than bytes left
      {0x10, 0x01},              // more than the ids kept without allocating, cut short
      {0xFD, 0x01},              // a count cut short
      {0x02, 0x01, 0xFE},        // an id of no known width
      {0x01, 0x01, 0xFB, 0x05},  // a two-byte count with one byte left
      {0x00},                    // the second list missing
  };
  for (const auto& bytes : damaged) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    auto as_lists = try_decode_record<EdgeLists>(bytes);
    auto as_ids = try_decode_record<std::pair<Ids, Ids>>(bytes);
    ASSERT_FALSE(as_lists.has_value());
    ASSERT_FALSE(as_ids.has_value());
    EXPECT_EQ(as_lists.error().message(), as_ids.error().message());
  }
}

}  // namespace
}  // namespace ostrune
