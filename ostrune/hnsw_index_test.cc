#include "ostrune/hnsw_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <unordered_set>
#include <vector>

#include "ostrune/hnsw_testing.h"

namespace ostrune {
namespace {

using hnsw_testing::check_invariants;
using hnsw_testing::random_vector;
using hnsw_testing::Vec;

TEST(HnswIndexTest, ParametersFromM) {
  struct Case {
    std::size_t m;
    std::size_t m_max0;
    double level_mult;
  };
  const Case cases[] = {
      {16, 32, 0.36067376022224085},
      {0, 2, 1.4426950408889634},
      {1, 2, 1.4426950408889634},
      {2, 4, 1.4426950408889634},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("m=" + std::to_string(c.m));
    HnswIndex index(8, c.m, 50, Distance::Cosine);
    EXPECT_EQ(index.m_max0(), c.m_max0);
    EXPECT_DOUBLE_EQ(index.level_mult(), c.level_mult);
    EXPECT_EQ(index.layer_count(), 0u);
    EXPECT_EQ(index.entry_point(), std::nullopt);
  }
}

TEST(HnswIndexTest, LevelDraw) {
  const double m16 = 1.0 / std::log(16.0);
  const double m1 = 1.0 / std::log(2.0);
  struct Case {
    std::uint64_t r;
    double mult;
    std::uint64_t level;
  };
  const Case cases[] = {
      {0, m16, 64},  // u = 0 becomes the smallest normal: capped
      {0, m1, 64},
      {0, 64.0, 64},
      {~std::uint64_t{0}, m16, 0},        // u just below 1
      {std::uint64_t{1} << 63, m16, 0},   // u = 0.5
      {std::uint64_t{3} << 11, m16, 12},  // u = 3 * 2^-53: -ln u = 35.64
      {std::uint64_t{3} << 11, m1, 51},
      {std::uint64_t{1} << 11, 1.8, 64},   // 36.7 * 1.8 = 66.1: capped
      {std::uint64_t{1} << 11, 1.74, 63},  // 36.7 * 1.74 = 63.9
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("r=" + std::to_string(c.r) + " mult=" + std::to_string(c.mult));
    EXPECT_EQ(HnswIndex::level_for_word(c.r, c.mult), c.level);
  }
}

TEST(HnswIndexTest, FirstInsertBecomesEntryPoint) {
  HnswIndex index(3, 16, 50, Distance::Euclidean);
  index.insert(7, {1, 2, 3});
  ASSERT_EQ(index.entry_point(), 7u);
  const std::uint64_t level = *index.node_level(7);
  ASSERT_EQ(index.layer_count(), level + 1);
  for (std::size_t l = 0; l <= level; ++l) {
    EXPECT_EQ(index.neighbors(7, l), std::vector<HnswNeighbor>{}) << "layer " << l;
    EXPECT_EQ(index.layer_size(l), 1u);
  }
  EXPECT_EQ(index.neighbors(7, level + 1), std::nullopt);
  EXPECT_EQ(index.vector(7), (Vec{1, 2, 3}));
}

TEST(HnswIndexTest, WrongLengthChangesNothing) {
  HnswIndex index(3, 16, 50, Distance::Cosine);
  index.insert(1, {1, 0, 0});
  index.insert(2, {0, 1, 0});
  const HnswSnapshot before = index.snapshot();
  index.insert(1, {1, 0});
  index.insert(3, {1, 0, 0, 0});
  index.insert(4, {});
  EXPECT_EQ(index.snapshot(), before);
  EXPECT_FALSE(index.contains(3));
  EXPECT_FALSE(index.contains(4));
}

TEST(HnswIndexTest, ReinsertReplacesTheNode) {
  HnswIndex index(2, 2, 20, Distance::Euclidean);
  std::map<std::uint64_t, Vec> live;
  for (std::uint64_t id = 1; id <= 20; ++id) {
    live[id] = {static_cast<float>(id), 0.0f};
    index.insert(id, live[id]);
  }
  live[5] = {100.0f, 100.0f};
  index.insert(5, live[5]);
  EXPECT_EQ(check_invariants(index, live), "");
  EXPECT_EQ(index.vector(5), (Vec{100.0f, 100.0f}));
  // Every link to 5 was made after the replacement, so it carries the new distance.
  const HnswSnapshot s = index.snapshot();
  for (const auto& [a, list] : s.layers[0].neighbors) {
    for (const auto& [b, d] : list) {
      if (b != 5) continue;
      const float expected = std::sqrt(std::pow(100.0f - a, 2.0f) + 100.0f * 100.0f);
      EXPECT_NEAR(d, expected, 1e-3) << "link from " << a;
    }
  }
  // Its own list starts from the node nearest to its new place.
  EXPECT_EQ(index.neighbors(5, 0).value().at(0).first, 20u);
}

TEST(HnswIndexTest, RemovingAbsentAndLastNodes) {
  HnswIndex index(2, 4, 20, Distance::Euclidean);
  index.remove(42);
  EXPECT_EQ(index.layer_count(), 0u);
  index.insert(1, {0, 0});
  const std::size_t layers = index.layer_count();
  const HnswSnapshot before = index.snapshot();
  index.remove(42);
  EXPECT_EQ(index.snapshot(), before);
  index.remove(1);
  EXPECT_EQ(index.entry_point(), std::nullopt);
  EXPECT_EQ(index.layer_count(), layers);
  EXPECT_FALSE(index.contains(1));
  EXPECT_EQ(index.size(), 0u);
  EXPECT_EQ(index.layer_size(0), 0u);
  EXPECT_TRUE(index.search(Vec{0, 0}, 3, 10).empty());
  // The emptied index starts over: the next node is the new entry point.
  index.insert(2, {1, 1});
  EXPECT_EQ(index.entry_point(), 2u);
  EXPECT_EQ(index.search(Vec{0, 0}, 3, 10), (std::vector<HnswHit>{{2, std::sqrt(2.0f)}}));
}

TEST(HnswIndexTest, InvariantsHoldThroughRandomInsertsAndRemoves) {
  struct Case {
    std::size_t m;
    std::size_t ef;
    Distance metric;
    std::size_t dim;
  };
  const Case cases[] = {
      {4, 16, Distance::Euclidean, 4}, {1, 8, Distance::Cosine, 3},
      {0, 4, Distance::Manhattan, 2},  {3, 2, Distance::DotProduct, 5},
      {2, 10, Distance::Hamming, 6},  // many equal distances
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("m=" + std::to_string(c.m) + " metric=" + std::string(distance_name(c.metric)));
    std::mt19937_64 rng(c.m * 1000 + c.dim);
    HnswIndex index(c.dim, c.m, c.ef, c.metric);
    std::map<std::uint64_t, Vec> live;
    for (int step = 0; step < 600; ++step) {
      const std::uint64_t id = rng() % 60;
      const int op = static_cast<int>(rng() % 10);
      if (op < 6) {
        Vec v = random_vector(rng, c.dim);
        live[id] = v;
        index.insert(id, std::move(v));
      } else if (op < 9) {
        live.erase(id);
        index.remove(id);
      } else {
        index.insert(id, random_vector(rng, c.dim + 1));  // ignored
      }
      const std::string broken = check_invariants(index, live);
      ASSERT_EQ(broken, "") << "after step " << step;
    }
  }
}

TEST(HnswIndexTest, SearchLayerAndGreedyOnDegenerateInput) {
  HnswIndex index(2, 4, 10, Distance::Euclidean);
  for (std::uint64_t id = 1; id <= 10; ++id) index.insert(id, {static_cast<float>(id), 0.0f});
  const Vec q = {3.2f, 0.0f};
  const std::size_t beyond = index.layer_count();
  // A layer that does not exist yields just the entry, at its true distance.
  const std::vector<HnswHit> only_entry = index.search_layer(q, 9, 5, beyond);
  ASSERT_EQ(only_entry.size(), 1u);
  EXPECT_EQ(only_entry[0].id, 9u);
  EXPECT_NEAR(only_entry[0].distance, 5.8f, 1e-5);
  EXPECT_EQ(index.greedy_search(q, 9, beyond), 9u);
  // An id the index does not know is infinitely far and has no neighbours.
  EXPECT_EQ(index.search_layer(q, 999, 5, 0), (std::vector<HnswHit>{{999, kFarDistance}}));
  EXPECT_EQ(index.greedy_search(q, 999, 0), 999u);
  // On layer 0 the beam finds the nearest nodes, sorted, at most ef of them.
  const std::vector<HnswHit> near = index.search_layer(q, 9, 3, 0);
  ASSERT_EQ(near.size(), 3u);
  EXPECT_EQ(near[0].id, 3u);
  EXPECT_TRUE(std::is_sorted(near.begin(), near.end(), [](const HnswHit& a, const HnswHit& b) {
    return a.distance < b.distance;
  }));
  EXPECT_EQ(index.greedy_search(q, 9, 0), 3u);
  // Queries of the wrong length find nothing.
  EXPECT_TRUE(index.search(Vec{1, 2, 3}, 3, 10).empty());
  EXPECT_TRUE(index.search(q, 0, 10).empty());
}

TEST(HnswIndexTest, SnapshotRoundTripRebuildsBackLinks) {
  std::mt19937_64 rng(3);
  HnswIndex index(6, 3, 12, Distance::Cosine);
  std::map<std::uint64_t, Vec> live;
  for (std::uint64_t id = 1; id <= 150; ++id) {
    live[id * 11] = random_vector(rng, 6);
    index.insert(id * 11, live[id * 11]);
  }
  for (std::uint64_t id = 1; id <= 150; id += 7) {
    live.erase(id * 11);
    index.remove(id * 11);
  }
  const HnswSnapshot snap = index.snapshot();
  HnswIndex copy = HnswIndex::from_snapshot(snap);
  EXPECT_EQ(copy.snapshot(), snap);
  EXPECT_EQ(copy.m(), 3u);
  EXPECT_EQ(copy.m_max0(), 6u);
  EXPECT_DOUBLE_EQ(copy.level_mult(), index.level_mult());
  EXPECT_EQ(check_invariants(copy, live), "");
  for (const auto& [id, v] : live) {
    for (std::size_t l = 0; l < index.layer_count(); ++l) {
      std::vector<std::uint64_t> a = index.back_links(id, l), b = copy.back_links(id, l);
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      ASSERT_EQ(a, b) << "node " << id << " layer " << l;
    }
  }
  // The rebuilt index keeps working, and searches alike.
  const Vec q = random_vector(rng, 6);
  EXPECT_EQ(copy.search(q, 5, 20), index.search(q, 5, 20));
  live[5000] = random_vector(rng, 6);
  copy.insert(5000, live[5000]);
  copy.remove(live.begin()->first);
  live.erase(live.begin());
  EXPECT_EQ(check_invariants(copy, live), "");
}

TEST(HnswIndexTest, FromSnapshotTakesFieldsAsTheyAre) {
  HnswSnapshot s;
  s.layers.resize(2);
  // Node 9 is listed but has no vector (so it is infinitely far); node 1 holds 2 twice.
  s.layers[0].neighbors[1] = {{2, 0.1f}, {2, 0.9f}, {9, 0.3f}};
  s.layers[0].neighbors[2] = {};
  s.layers[1].neighbors[1] = {};
  s.entry_point = 1;
  s.vectors[1] = {0.0f, 0.0f};
  s.vectors[2] = {10.0f, 0.0f};
  s.vectors[3] = {1.0f, 2.0f, 3.0f};  // a length other than dim is kept as it is
  s.node_levels = {{1, 1}, {2, 0}, {3, 0}};
  s.m = 1;
  s.m_max0 = 2;
  s.ef_construction = 8;
  s.dim = 2;
  s.distance = Distance::Euclidean;
  HnswIndex index = HnswIndex::from_snapshot(s);
  EXPECT_EQ(index.snapshot(), s);
  EXPECT_EQ(index.m_max0(), 2u);
  EXPECT_DOUBLE_EQ(index.level_mult(), 1.4426950408889634);
  EXPECT_EQ(index.back_links(2, 0), std::vector<std::uint64_t>{1});
  EXPECT_EQ(index.back_links(9, 0), std::vector<std::uint64_t>{1});
  EXPECT_EQ(index.vector(3), (Vec{1, 2, 3}));

  // Node 1's list overflows (capacity 2): the farther copy of 2 goes, the nearer stays, and so
  // must its back link, or removing 2 would leave a dangling link behind.
  index.insert(4, {0.5f, 0.0f});
  const std::vector<HnswNeighbor> list1 = *index.neighbors(1, 0);
  ASSERT_EQ(list1.size(), 2u);
  EXPECT_EQ(list1[0], (HnswNeighbor{2, 0.1f}));
  EXPECT_EQ(list1[1].second, 0.3f);
  std::vector<std::uint64_t> back2 = index.back_links(2, 0);
  EXPECT_NE(std::find(back2.begin(), back2.end(), 1u), back2.end());
  index.remove(2);
  const HnswSnapshot after = index.snapshot();
  for (const auto& [id, list] : after.layers[0].neighbors) {
    for (const auto& [n, d] : list) EXPECT_NE(n, 2u) << "in the list of " << id;
  }
  EXPECT_TRUE(index.back_links(2, 0).empty());
}

// Recall of search() against brute force on clustered data, the kind of data an index over
// embeddings sees. Centres are N(0, 1) per component and points spread 0.7 around them, so
// clusters touch. (Much tighter, isolated clusters lose the links between them as lists
// overflow and keep only their nearest entries; a query then can land in the wrong cluster.)
TEST(HnswIndexTest, RecallAgainstBruteForce) {
  constexpr std::size_t kDim = 32, kCentres = 100, kCount = 10000, kQueries = 200, kK = 10;
  constexpr float kSpread = 0.7f;
  std::mt19937_64 rng(20261220);
  std::normal_distribution<float> g;
  std::vector<Vec> centres(kCentres);
  for (Vec& c : centres) c = random_vector(rng, kDim);
  std::vector<Vec> data(kCount);
  for (Vec& v : data) {
    const Vec& c = centres[rng() % kCentres];
    v.resize(kDim);
    for (std::size_t i = 0; i < kDim; ++i) v[i] = c[i] + kSpread * g(rng);
  }
  HnswIndex index(kDim, 16, 200, Distance::Cosine);
  for (std::size_t i = 0; i < kCount; ++i) index.insert(i, data[i]);

  std::size_t found = 0;
  for (std::size_t qi = 0; qi < kQueries; ++qi) {
    Vec q(kDim);
    const Vec& c = centres[rng() % kCentres];
    for (std::size_t i = 0; i < kDim; ++i) q[i] = c[i] + kSpread * g(rng);
    std::vector<std::pair<float, std::uint64_t>> all;
    all.reserve(kCount);
    for (std::size_t i = 0; i < kCount; ++i) {
      all.emplace_back(compute_distance(Distance::Cosine, q, data[i]), i);
    }
    std::partial_sort(all.begin(), all.begin() + kK, all.end());
    std::unordered_set<std::uint64_t> truth;
    for (std::size_t i = 0; i < kK; ++i) truth.insert(all[i].second);
    const std::vector<HnswHit> hits = index.search(q, kK, 100);
    ASSERT_EQ(hits.size(), kK);
    for (const HnswHit& h : hits) found += truth.count(h.id);
  }
  const double recall = static_cast<double>(found) / (kQueries * kK);
  EXPECT_GE(recall, 0.95);
  RecordProperty("recall_at_10", std::to_string(recall));
}

}  // namespace
}  // namespace ostrune

namespace ostrune {
namespace {

// Parameters read from a damaged snapshot are taken as they are, but cost no more memory
// than the data that came with them.
TEST(HnswIndexTest, HugeParametersFromASnapshot) {
  HnswSnapshot s;
  s.dim = std::uint64_t{1} << 40;
  s.m = std::uint64_t{1} << 60;
  s.m_max0 = std::uint64_t{1} << 61;
  s.ef_construction = std::uint64_t{1} << 50;
  s.vectors[1] = {1.0f, 2.0f};
  s.node_levels[1] = 0;
  s.layers.resize(1);
  s.layers[0].neighbors[1] = {};
  s.entry_point = 1;
  HnswIndex index = HnswIndex::from_snapshot(s);
  EXPECT_EQ(index.snapshot(), s);
  index.insert(2, {1.0f, 2.0f});  // not of length dim: ignored
  EXPECT_FALSE(index.contains(2));
  EXPECT_TRUE(index.search(Vec{1.0f, 2.0f}, 1, 10).empty());  // nor is this query
  index.remove(1);
  EXPECT_EQ(index.entry_point(), std::nullopt);
}

TEST(HnswIndexTest, DimensionZero) {
  HnswIndex index(0, 4, 10, Distance::Cosine);
  index.insert(1, {});
  index.insert(2, {});
  index.insert(3, {1.0f});  // wrong length
  EXPECT_EQ(index.size(), 2u);
  const std::vector<HnswHit> hits = index.search(Vec{}, 5, 10);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].distance, 1.0f);  // Cosine of empty vectors
}

}  // namespace
}  // namespace ostrune
