/*
 * Pins the byte layout of a persisted index, then checks that decoding rejects bad input and that
 * a real index survives the trip. The first two tests work on hand-built records without an index.
 * The last one builds an index with removals, encodes and decodes its snapshot, rebuilds a second
 * index from it and compares the two by fields, back links and search results.
 */
#include "ostrune/hnsw_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ostrune/hnsw_index.h"
#include "ostrune/record_codec.h"

namespace ostrune {
namespace {

TEST(HnswSnapshotTest, BytesOfASmallIndex) {
  HnswSnapshot s;
  s.layers.resize(1);
  s.layers[0].neighbors[7] = {{8, 0.5f}};
  s.entry_point = 7;
  s.vectors[7] = {1.0f};
  s.node_levels[7] = 0;
  s.m = 16;
  s.m_max0 = 32;
  s.ef_construction = 300;
  s.dim = 1;
  s.distance = Distance::Euclidean;
  // Each map holds a single entry, so hash order cannot change these bytes. Small integers take
  // one byte; 300 takes the marker 0xFB and two little-endian bytes, 0x2C + 0x01 * 256.
  const std::vector<std::uint8_t> expected = {
      0x01,                                            // one layer
      0x01, 0x07, 0x01, 0x08, 0x00, 0x00, 0x00, 0x3F,  // {7: [(8, 0.5)]}
      0x01, 0x07,                                      // entry point 7
      0x01, 0x07, 0x01, 0x00, 0x00, 0x80, 0x3F,        // vectors {7: [1.0]}
      0x01, 0x07, 0x00,                                // levels {7: 0}
      0x10, 0x20, 0xFB, 0x2C, 0x01, 0x01,              // m, m_max0, ef_construction (300), dim
      0x01,                                            // Euclidean
  };
  EXPECT_EQ(encode_record(s), expected);
  auto back = decode_record<HnswSnapshot>(expected);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(back->value, s);
  EXPECT_EQ(back->consumed, expected.size());
}

TEST(HnswSnapshotTest, MetricOutOfRangeFails) {
  HnswSnapshot s;
  s.distance = Distance::Chebyshev;
  std::vector<std::uint8_t> bytes = encode_record(s);
  // The metric is the last field, so the final byte can be altered without disturbing the others;
  // 6 is the first index past Chebyshev.
  ASSERT_EQ(bytes.back(), 0x05);
  bytes.back() = 0x06;
  auto r = decode_record<HnswSnapshot>(bytes);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("variant index 0 <= i < 6"), std::string::npos)
      << r.error().message();
  // Without its metric byte the record ends early, which must fail too.
  bytes.pop_back();
  EXPECT_FALSE(decode_record<HnswSnapshot>(bytes).has_value());
}

// An index written out and read back through the encoder is the same index: same lists,
// back links rebuilt, same answers.
TEST(HnswSnapshotTest, RoundTripThroughTheEncoder) {
  std::mt19937_64 rng(11);
  std::normal_distribution<float> g;
  HnswIndex index(12, 5, 30, Distance::Cosine);
  for (std::uint64_t id = 1; id <= 400; ++id) {
    std::vector<float> v(12);
    for (float& x : v) x = g(rng);
    index.insert(id * 1000003, std::move(v));
  }
  // Drops 45 of the 400 nodes (3, 12, ..., 399), so the snapshot also covers lists that lost
  // links.
  for (std::uint64_t id = 3; id <= 400; id += 9) index.remove(id * 1000003);
  const HnswSnapshot snap = index.snapshot();
  auto decoded = decode_record<HnswSnapshot>(encode_record(snap));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
  ASSERT_EQ(decoded->value, snap);
  // The move gives up the decoded value, so it has to follow the comparison above.
  HnswIndex copy = HnswIndex::from_snapshot(std::move(decoded->value));
  EXPECT_EQ(copy.snapshot(), snap);
  for (const auto& [id, v] : snap.vectors) {
    for (std::size_t l = 0; l < snap.layers.size(); ++l) {
      std::vector<std::uint64_t> a = index.back_links(id, l), b = copy.back_links(id, l);
      // back_links promises no order, so both sides are sorted before comparing.
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      ASSERT_EQ(a, b) << "node " << id << " layer " << l;
    }
  }
  for (int q = 0; q < 20; ++q) {
    std::vector<float> v(12);
    for (float& x : v) x = g(rng);
    EXPECT_EQ(copy.search(v, 10, 40), index.search(v, 10, 40));
  }
}

}  // namespace
}  // namespace ostrune
