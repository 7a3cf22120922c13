/*
 * Checks the derivation of the settings with made-up probe answers, and the once-only behaviour
 * with the real machine. Most cases go through pure functions and from_probe(), which neither
 * count as a detection nor touch the pool. The process-wide case expects exactly one detection, so
 * a test added to this binary must not call auto_detect() itself or configure a pool of two or
 * more threads.
 */
#include "ostrune/runtime_profile.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace ostrune {
namespace {

TEST(RuntimeProfileTest, WorkerCount) {
  struct Case {
    const char* name;
    std::size_t cores;
    tessary::base::PowerSource power;
    std::size_t workers;
  };
  // The rows pin both sides of the 20% limit: 20 keeps all 8 cores, 19 halves 10 to 5. They also
  // cover rounding, where 3 cores become 1, and the floor of one worker.
  const Case cases[] = {
      {"on AC", 8, tessary::base::power::Ac{}, 8},
      {"undetermined", 8, tessary::base::power::Undetermined{}, 8},
      {"battery at 15%", 8, tessary::base::power::Battery{15}, 4},
      {"battery at 15%, one core", 1, tessary::base::power::Battery{15}, 1},
      {"battery at 15%, odd cores", 5, tessary::base::power::Battery{15}, 2},
      {"battery at 20% is not low", 8, tessary::base::power::Battery{20}, 8},
      {"battery at 19%", 10, tessary::base::power::Battery{19}, 5},
      {"empty battery", 3, tessary::base::power::Battery{0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(worker_count(c.cores, c.power), c.workers);
  }
}

TEST(RuntimeProfileTest, ParallelismFollowsWorkers) {
  struct Case {
    std::size_t workers, batch, queue, threshold;
  };
  // Worker counts sit on both sides of each batch step: 1 and 2, 4 and 5, 8 and 9. The queue is 64
  // per worker, so 10 workers get 640.
  const Case cases[] = {
      {1, 50, 64, SIZE_MAX}, {2, 100, 128, 64}, {4, 100, 256, 64},  {5, 200, 320, 64},
      {8, 200, 512, 64},     {9, 400, 576, 64}, {10, 400, 640, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("workers=" + std::to_string(c.workers));
    const Parallelism p = Parallelism::for_workers(c.workers);
    EXPECT_EQ(p.worker_threads, c.workers);
    EXPECT_EQ(p.batch_size, c.batch);
    EXPECT_EQ(p.queue_capacity, c.queue);
    EXPECT_EQ(p.parallel_threshold, c.threshold);
  }
}

TEST(RuntimeProfileTest, FallbacksOfFailedProbes) {
  // A default SystemProbe has every query empty, undetermined power and no Metal, so each value
  // below is a fallback.
  const RuntimeProfile none = RuntimeProfile::from_probe(SystemProbe{});
  EXPECT_EQ(none.physical_cores, 1u);
  EXPECT_EQ(none.logical_cores, 1u);
  EXPECT_EQ(none.total_memory, 0u);
  EXPECT_EQ(none.available_memory, 0u);
  EXPECT_EQ(none.power, tessary::base::PowerSource(tessary::base::power::Undetermined{}));
  EXPECT_EQ(none.accelerator, 2);
  EXPECT_EQ(none.accelerator_state.load(), 2);
  EXPECT_EQ(none.worker_threads, 1u);
  EXPECT_EQ(none.batch_size, 50u);
  EXPECT_EQ(none.queue_capacity, 64u);
  EXPECT_EQ(none.parallel_threshold, SIZE_MAX);

  // A partly answered probe: the logical count falls back to the 6 physical cores, and the low
  // battery halves the workers to 3, which lands in the batch step of 100.
  SystemProbe p;
  p.physical_cores = 6;
  p.free_pages = 10;  // the page size query failed: 16384 bytes per page
  p.metal_framework = true;
  p.power = tessary::base::power::Battery{15};
  const RuntimeProfile r = RuntimeProfile::from_probe(p);
  EXPECT_EQ(r.logical_cores, 6u);
  EXPECT_EQ(r.available_memory, 163840u);
  EXPECT_EQ(r.accelerator, 0);
  EXPECT_EQ(r.accelerator_state.load(), 0);
  EXPECT_EQ(r.worker_threads, 3u);
  EXPECT_EQ(r.batch_size, 100u);

  // The same probe with the gaps filled: 10 pages of 4096 bytes make 40960, and mains power
  // restores all 6 workers, hence a queue of 64 * 6 = 384.
  p.page_size = 4096;
  p.logical_cores = 12;
  p.total_memory = std::uint64_t{1} << 34;
  p.power = tessary::base::power::Ac{};
  const RuntimeProfile full = RuntimeProfile::from_probe(p);
  EXPECT_EQ(full.logical_cores, 12u);
  EXPECT_EQ(full.available_memory, 40960u);
  EXPECT_EQ(full.total_memory, std::uint64_t{1} << 34);
  EXPECT_EQ(full.worker_threads, 6u);
  EXPECT_EQ(full.queue_capacity, 384u);

  p.physical_cores = 0;  // a zero answer counts as a failed query
  EXPECT_EQ(RuntimeProfile::from_probe(p).physical_cores, 1u);
}

TEST(RuntimeProfileTest, BuiltOncePerProcess) {
  std::vector<const RuntimeProfile*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The vector already has its full size and each thread writes its own element, so the writes
    // need no lock; i is captured by value because the loop goes on changing it.
    threads.emplace_back([&seen, i] { seen[i] = &runtime_profile(); });
  }
  // Joining first makes the threads' writes visible before the pointers are compared.
  for (std::thread& t : threads) t.join();
  const RuntimeProfile& profile = runtime_profile();
  for (const RuntimeProfile* p : seen) EXPECT_EQ(p, &profile);
  EXPECT_EQ(runtime_detections(), 1u);
  EXPECT_GE(profile.physical_cores, 1u);
  EXPECT_GE(profile.logical_cores, profile.physical_cores);
#if !defined(__APPLE__)
  EXPECT_EQ(profile.accelerator, 2) << "no Metal framework off macOS";
#endif

  // The pool has the profile's worker count and keeps it when asked again.
  if (profile.worker_threads >= 2) {
    EXPECT_EQ(worker_pool_threads(), profile.worker_threads);
    EXPECT_EQ(worker_pool_active_parallelism(), profile.worker_threads);
    // Asks for one thread more than configured, so that a pool that was wrongly resized would show
    // in the two checks after it.
    EXPECT_EQ(configure_worker_pool(profile.worker_threads + 1), PoolSetup::AlreadyConfigured);
    EXPECT_EQ(worker_pool_threads(), profile.worker_threads);
    EXPECT_EQ(worker_pool_active_parallelism(), profile.worker_threads);
  } else {
    EXPECT_EQ(worker_pool_threads(), 0u);
  }
  (void)runtime_profile();
  EXPECT_EQ(runtime_detections(), 1u);
}

TEST(RuntimeProfileTest, OneWorkerConfiguresNoPool) {
  // The pool may already be configured by another test in this process, so the count is compared
  // with its earlier value and not with 0.
  const std::size_t before = worker_pool_threads();
  EXPECT_EQ(configure_worker_pool(1), PoolSetup::NotNeeded);
  EXPECT_EQ(configure_worker_pool(0), PoolSetup::NotNeeded);
  EXPECT_EQ(worker_pool_threads(), before);
}

TEST(RuntimeProfileTest, ProfileCopiesTheAtomicState) {
  RuntimeProfile a;
  // 7 differs from the default of 2, so a copy that skipped the atomic would be caught.
  a.accelerator_state.store(7);
  a.worker_threads = 3;
  RuntimeProfile b = a;
  EXPECT_EQ(b.accelerator_state.load(), 7);
  EXPECT_EQ(b.worker_threads, 3u);
}

}  // namespace
}  // namespace ostrune
