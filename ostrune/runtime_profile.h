#pragma once
// What the machine offers (cores, memory, power source, whether Metal is installed) and the
// parallelism settings derived from it. One profile per process, built on first use by
// runtime_profile(), which also sizes the process-wide worker pool (oneTBB) once; later
// callers get the same profile and nothing is probed or configured again.
// Thread-safe: concurrent first callers wait for one builder; the profile never changes
// afterwards except accelerator_state, which is atomic.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "ostrune/base_names.h"
#include "tessary-base/power_report.h"

namespace ostrune {

// The raw answers of the probes; an empty field is a query that failed.
struct SystemProbe {
  std::optional<std::uint64_t> physical_cores;  // "hw.physicalcpu"
  std::optional<std::uint64_t> logical_cores;   // "hw.logicalcpu"
  std::optional<std::uint64_t> total_memory;    // "hw.memsize", bytes
  std::optional<std::uint64_t> page_size;       // "hw.pagesize", bytes
  std::optional<std::uint64_t> free_pages;      // "vm.page_free_count"
  tessary::base::PowerSource power = tessary::base::power::Undetermined{};
  bool metal_framework = false;  // /System/Library/Frameworks/Metal.framework can be stat'ed

  // Runs every probe: five system queries, one child process, one metadata probe.
  static SystemProbe run();
};

// The parallelism settings that follow from a worker count.
struct Parallelism {
  std::size_t worker_threads = 1;
  std::size_t batch_size = 50;         // 50 for 1 worker, 100 for 2-4, 200 for 5-8, 400 beyond
  std::size_t queue_capacity = 64;     // 64 per worker
  std::size_t parallel_threshold = 0;  // 64 with two or more workers, SIZE_MAX with one

  static Parallelism for_workers(std::size_t workers);
};

// Workers: the physical cores, halved (at least 1) on a battery charged below 20%.
std::size_t worker_count(std::size_t physical_cores, const tessary::base::PowerSource& power);

struct RuntimeProfile {
  std::size_t physical_cores = 1;      // 1 when the query fails
  std::size_t logical_cores = 1;       // physical_cores when the query fails
  std::uint64_t total_memory = 0;      // bytes; 0 when the query fails
  std::uint64_t available_memory = 0;  // free pages x page size (16384 when unknown); 0 when
                                       // the free-page query fails
  tessary::base::PowerSource power = tessary::base::power::Undetermined{};
  std::uint8_t accelerator = 2;  // 0: Metal is installed; 2: it is not
  std::atomic<std::uint8_t> accelerator_state{2};
  std::size_t worker_threads = 1;
  std::size_t batch_size = 50;
  std::size_t queue_capacity = 64;
  std::size_t parallel_threshold = SIZE_MAX;

  RuntimeProfile() = default;
  RuntimeProfile(const RuntimeProfile& other);
  RuntimeProfile& operator=(const RuntimeProfile& other);

  // Probes the machine; never fails, every probe has a fallback.
  static RuntimeProfile auto_detect();
  // The profile for given probe answers (the fallbacks applied).
  static RuntimeProfile from_probe(const SystemProbe& probe);
};

// The process-wide profile: built on the first call (auto_detect, then the worker pool is
// configured when the profile has two or more workers), then the same object forever.
const RuntimeProfile& runtime_profile();

// How many times this process ran RuntimeProfile::auto_detect (for tests and diagnostics).
std::size_t runtime_detections();

enum class PoolSetup {
  Configured,         // the pool now runs with the given number of threads
  AlreadyConfigured,  // an earlier call configured it; it is left unchanged
  NotNeeded,          // fewer than two threads asked for; no pool is configured
};

// Configures the process-wide worker pool with exactly `threads` threads, once per process.
PoolSetup configure_worker_pool(std::size_t threads);
// The thread count the pool was configured with, or 0 when it never was.
std::size_t worker_pool_threads();
// The parallelism the worker-pool library reports as allowed now.
std::size_t worker_pool_active_parallelism();

}  // namespace ostrune
