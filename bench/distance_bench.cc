// Distance kernels at dimension 384: Cosine and the other metrics through compute_distance
// (the AVX2+FMA kernels where the processor has them), the portable kernels for comparison,
// the four-at-once dot product the index uses with stored norms, and hnswlib's inner product
// (SSE, built with the same portable flags) as an outside baseline. GFLOP/s counts a
// multiply-add as two operations: Cosine is 3 multiply-adds per component.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "ostrune/distance.h"
#include "ostrune/distance_kernels.h"

#if defined(TESSARY_BENCH_HNSWLIB)
#include <hnswlib/hnswlib.h>
#endif

namespace {

constexpr std::size_t kDim = 384;
constexpr std::size_t kPool = 64;  // vectors cycled through, all in L1/L2

const std::vector<std::vector<float>>& pool() {
  static const std::vector<std::vector<float>> p = [] {
    std::mt19937_64 rng(1);
    std::normal_distribution<float> g;
    std::vector<std::vector<float>> out(kPool, std::vector<float>(kDim));
    for (auto& v : out) {
      for (float& x : v) x = g(rng);
    }
    return out;
  }();
  return p;
}

void set_rate(benchmark::State& state, double flops_per_call) {
  state.counters["GFLOP/s"] = benchmark::Counter(
      flops_per_call * static_cast<double>(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
}

void BM_Metric(benchmark::State& state, ostrune::Distance metric, double flops_per_component) {
  const auto& p = pool();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ostrune::compute_distance(metric, p[i], p[(i + 1) % kPool]));
    i = (i + 1) % kPool;
  }
  set_rate(state, flops_per_component * kDim);
}
BENCHMARK_CAPTURE(BM_Metric, Cosine, ostrune::Distance::Cosine, 6.0);
BENCHMARK_CAPTURE(BM_Metric, Euclidean, ostrune::Distance::Euclidean, 3.0);
BENCHMARK_CAPTURE(BM_Metric, DotProduct, ostrune::Distance::DotProduct, 2.0);
BENCHMARK_CAPTURE(BM_Metric, Manhattan, ostrune::Distance::Manhattan, 3.0);
BENCHMARK_CAPTURE(BM_Metric, Hamming, ostrune::Distance::Hamming, 3.0);
BENCHMARK_CAPTURE(BM_Metric, Chebyshev, ostrune::Distance::Chebyshev, 3.0);

void BM_CosinePortable(benchmark::State& state) {
  const auto& k = ostrune::detail::portable_distance_kernels();
  const auto& p = pool();
  std::size_t i = 0;
  for (auto _ : state) {
    float sums[3];
    k.cosine_sums(p[i].data(), p[(i + 1) % kPool].data(), kDim, sums);
    benchmark::DoNotOptimize(ostrune::cosine_from_sums(sums[0], sums[1], sums[2]));
    i = (i + 1) % kPool;
  }
  set_rate(state, 6.0 * kDim);
}
BENCHMARK(BM_CosinePortable);

// Cosine as the index computes it: the norms are stored, one dot product per pair, four pairs
// at once. Rates are per pair.
void BM_CosineStoredNorms4(benchmark::State& state) {
  const auto& k = ostrune::detail::distance_kernels();
  const auto& p = pool();
  std::vector<float> norms;
  for (const auto& v : p) norms.push_back(ostrune::squared_norm(v));
  std::size_t i = 0;
  for (auto _ : state) {
    const float* rows[4] = {p[(i + 1) % kPool].data(), p[(i + 2) % kPool].data(),
                            p[(i + 3) % kPool].data(), p[(i + 4) % kPool].data()};
    float dots[4];
    k.dot4(p[i].data(), rows, kDim, dots);
    for (int j = 0; j < 4; ++j) {
      benchmark::DoNotOptimize(
          ostrune::cosine_from_sums(dots[j], norms[i], norms[(i + 1 + j) % kPool]));
    }
    i = (i + 1) % kPool;
  }
  state.SetItemsProcessed(4 * state.iterations());
  set_rate(state, 4 * 2.0 * kDim);
}
BENCHMARK(BM_CosineStoredNorms4);

#if defined(TESSARY_BENCH_HNSWLIB)
void BM_HnswlibInnerProduct(benchmark::State& state) {
  hnswlib::InnerProductSpace space(kDim);
  auto fn = space.get_dist_func();
  void* param = space.get_dist_func_param();
  const auto& p = pool();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn(p[i].data(), p[(i + 1) % kPool].data(), param));
    i = (i + 1) % kPool;
  }
  set_rate(state, 2.0 * kDim);
}
BENCHMARK(BM_HnswlibInnerProduct);
#endif

}  // namespace

BENCHMARK_MAIN();
