// HNSW insertion throughput and recall: 20,000 random unit vectors of dimension 384, m 16,
// ef_construction 200, Cosine, one thread, our index and hnswlib side by side on the same
// data in the same run. Recall@10 is measured at ef 64 against brute force over 200 random
// unit queries. Times are the thread's CPU time. (On i.i.d. directions in 384 dimensions every
// graph index has low recall; the figure compares the two indexes, it does not rate either.)
//
//   hnsw_bench [--count=N] [--queries=N] plus Google Benchmark flags

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "ostrune/distance.h"
#include "ostrune/hnsw_index.h"

#if defined(TESSARY_BENCH_HNSWLIB)
#include <hnswlib/hnswlib.h>
#endif

namespace {

constexpr std::size_t kDim = 384, kM = 16, kEfConstruction = 200, kK = 10, kEfSearch = 64;
std::size_t g_count = 20000;
std::size_t g_queries = 200;

struct Data {
  std::vector<std::vector<float>> points;
  std::vector<std::vector<float>> queries;
  std::vector<std::unordered_set<std::size_t>> truth;  // the 10 nearest of each query
};

std::vector<float> unit_vector(std::mt19937_64& rng) {
  std::normal_distribution<float> g;
  std::vector<float> v(kDim);
  double norm = 0;
  for (float& x : v) {
    x = g(rng);
    norm += double(x) * x;
  }
  const float inv = static_cast<float>(1.0 / std::sqrt(norm));
  for (float& x : v) x *= inv;
  return v;
}

const Data& data() {
  static const Data d = [] {
    Data out;
    std::mt19937_64 rng(384);
    for (std::size_t i = 0; i < g_count; ++i) out.points.push_back(unit_vector(rng));
    for (std::size_t i = 0; i < g_queries; ++i) out.queries.push_back(unit_vector(rng));
    for (const auto& q : out.queries) {
      std::vector<std::pair<float, std::size_t>> all;
      all.reserve(out.points.size());
      for (std::size_t i = 0; i < out.points.size(); ++i) {
        all.emplace_back(ostrune::compute_distance(ostrune::Distance::Cosine, q, out.points[i]), i);
      }
      std::partial_sort(all.begin(), all.begin() + kK, all.end());
      std::unordered_set<std::size_t> t;
      for (std::size_t i = 0; i < kK; ++i) t.insert(all[i].second);
      out.truth.push_back(std::move(t));
    }
    return out;
  }();
  return d;
}

struct Figures {
  double inserts_per_second = 0;
  double recall = 0;
  double queries_per_second = 0;
};
Figures g_ours, g_hnswlib;

// The calling thread's CPU time: the machine may be shared, and a thread waiting for a core
// should not count against either index.
struct Clock {
  using time_point = double;
  static double now() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  }
};
double seconds_since(double t) {
  return Clock::now() - t;
}

// Both indexes are built in alternating chunks of kChunk insertions, each chunk timed on its
// own, so that a change in the machine's load during the run weighs on both alike. Searches
// alternate the same way, query by query.
constexpr std::size_t kChunk = 500;

void BM_InsertSideBySide(benchmark::State& state) {
  const Data& d = data();
  for (auto _ : state) {
    ostrune::HnswIndex ours(kDim, kM, kEfConstruction, ostrune::Distance::Cosine);
#if defined(TESSARY_BENCH_HNSWLIB)
    // Cosine on unit vectors is 1 - a.b: hnswlib's inner-product space.
    hnswlib::InnerProductSpace space(kDim);
    hnswlib::HierarchicalNSW<float> theirs(&space, d.points.size(), kM, kEfConstruction);
    theirs.setEf(kEfSearch);
#endif
    double ours_s = 0, theirs_s = 0;
    for (std::size_t begin = 0; begin < d.points.size(); begin += kChunk) {
      const std::size_t end = std::min(d.points.size(), begin + kChunk);
      auto t0 = Clock::now();
      for (std::size_t i = begin; i < end; ++i) ours.insert(i, d.points[i]);
      ours_s += seconds_since(t0);
#if defined(TESSARY_BENCH_HNSWLIB)
      t0 = Clock::now();
      for (std::size_t i = begin; i < end; ++i) theirs.addPoint(d.points[i].data(), i);
      theirs_s += seconds_since(t0);
#endif
    }
    state.SetIterationTime(ours_s + theirs_s);
    std::size_t ours_found = 0, theirs_found = 0;
    double ours_q = 0, theirs_q = 0;
    for (std::size_t q = 0; q < d.queries.size(); ++q) {
      auto t0 = Clock::now();
      const std::vector<ostrune::HnswHit> hits = ours.search(d.queries[q], kK, kEfSearch);
      ours_q += seconds_since(t0);
      for (const ostrune::HnswHit& h : hits) ours_found += d.truth[q].count(h.id);
#if defined(TESSARY_BENCH_HNSWLIB)
      t0 = Clock::now();
      auto result = theirs.searchKnn(d.queries[q].data(), kK);
      theirs_q += seconds_since(t0);
      for (; !result.empty(); result.pop()) theirs_found += d.truth[q].count(result.top().second);
#endif
    }
    const double n = static_cast<double>(d.points.size());
    const double nq = static_cast<double>(d.queries.size());
    g_ours = {n / ours_s, ours_found / (nq * kK), nq / ours_q};
    if (theirs_s > 0) g_hnswlib = {n / theirs_s, theirs_found / (nq * kK), nq / theirs_q};
  }
  state.counters["ours_inserts_per_s"] = g_ours.inserts_per_second;
  state.counters["ours_recall_at_10"] = g_ours.recall;
  if (g_hnswlib.inserts_per_second > 0) {
    state.counters["hnswlib_inserts_per_s"] = g_hnswlib.inserts_per_second;
    state.counters["hnswlib_recall_at_10"] = g_hnswlib.recall;
  }
}
BENCHMARK(BM_InsertSideBySide)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--count=", 8) == 0) {
      g_count = std::stoul(argv[i] + 8);
    } else if (std::strncmp(argv[i], "--queries=", 10) == 0) {
      g_queries = std::stoul(argv[i] + 10);
    } else {
      rest.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  std::printf("distance kernels: %s; %zu points, %zu queries\n",
              std::string(ostrune::distance_kernel_name()).c_str(), g_count, g_queries);
  (void)data();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ours.inserts_per_second > 0 && g_hnswlib.inserts_per_second > 0) {
    std::printf(
        "same run: inserts/s ours %.0f, hnswlib %.0f, ratio %.2fx; recall@10 at ef %zu "
        "ours %.4f, hnswlib %.4f, difference %+.4f; queries/s ratio %.2fx\n",
        g_ours.inserts_per_second, g_hnswlib.inserts_per_second,
        g_ours.inserts_per_second / g_hnswlib.inserts_per_second, kEfSearch, g_ours.recall,
        g_hnswlib.recall, g_ours.recall - g_hnswlib.recall,
        g_ours.queries_per_second / g_hnswlib.queries_per_second);
  }
  return 0;
}
