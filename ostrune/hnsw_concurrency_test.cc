// The HNSW index with writers and readers on several threads at once (run under
// ThreadSanitizer too).
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <thread>
#include <vector>

#include "ostrune/hnsw_index.h"
#include "ostrune/hnsw_testing.h"

namespace ostrune {
namespace {

using hnsw_testing::check_invariants;
using hnsw_testing::random_vector;
using hnsw_testing::Vec;

TEST(HnswIndexTest, ConcurrentInsertsAndSearches) {
  constexpr std::size_t kDim = 8, kThreads = 4, kPerThread = 300;
  HnswIndex index(kDim, 6, 40, Distance::Euclidean);
  std::vector<std::vector<Vec>> vectors(kThreads);
  std::mt19937_64 rng(9);
  for (auto& vs : vectors) {
    for (std::size_t i = 0; i < kPerThread; ++i) vs.push_back(random_vector(rng, kDim));
  }
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; i < kPerThread; ++i) {
        index.insert(t * kPerThread + i, vectors[t][i]);
        if (i % 7 == 6) index.remove(t * kPerThread + i - 3);
        if (i % 10 == 0) (void)index.search(vectors[t][i], 5, 20);
        if (i % 50 == 0) (void)index.snapshot();
      }
    });
  }
  for (std::thread& th : threads) th.join();
  std::map<std::uint64_t, Vec> live;
  for (std::size_t t = 0; t < kThreads; ++t) {
    for (std::size_t i = 0; i < kPerThread; ++i) {
      if (i % 7 != 3 || i + 3 >= kPerThread) live[t * kPerThread + i] = vectors[t][i];
    }
  }
  // Writers take turns, so the index ends as some serial order of their calls would leave it.
  EXPECT_EQ(check_invariants(index, live), "");
  std::size_t self_found = 0;
  for (const auto& [id, v] : live) {
    const auto hits = index.search(v, 1, 40);
    self_found += !hits.empty() && hits[0].id == id;
  }
  EXPECT_GT(self_found, live.size() * 9 / 10);
}

}  // namespace
}  // namespace ostrune
